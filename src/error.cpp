// Display texts of the core's error value.
#include "error.h"

namespace vorns_core::error {

// Both makers copy the caller's text into the error and set its kind; the prefix is chosen only on
// display, so the stored message stays bare.
std::string AugError::display() const {
    std::string out = kind == Kind::InvalidParameter ? "invalid parameter: " : "invalid input: ";
    out += message;
    return out;
}

AugError input(std::string_view message) {
    return AugError{AugError::Kind::InvalidInput, std::string(message)};
}

AugError param(std::string_view message) {
    return AugError{AugError::Kind::InvalidParameter, std::string(message)};
}

}  // namespace vorns_core::error
