// The core's error value and the Result type every fallible operation returns.
// Errors are plain values passed up unchanged; nothing in the core throws for
// a reported fault, and nothing logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorns_core::error {

struct AugError {
    enum class Kind : std::uint8_t { InvalidParameter = 0, InvalidInput = 1 };

    Kind kind;
    std::string message;

    // "invalid parameter: {}" or "invalid input: {}" with the message unchanged.
    std::string display() const;

    bool operator==(const AugError&) const = default;
};

AugError input(std::string_view message);
AugError param(std::string_view message);

// Either a value or one AugError.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(AugError err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    AugError& error() & { return std::get<1>(v_); }
    const AugError& error() const& { return std::get<1>(v_); }
    AugError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AugError> v_;
};

// Success with no value, or one AugError.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(AugError err) : err_(std::move(err)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    AugError& error() & { return err_; }
    const AugError& error() const& { return err_; }
    AugError&& error() && { return std::move(err_); }

private:
    AugError err_{AugError::Kind::InvalidInput, {}};
    bool failed_ = false;
};

}  // namespace vorns_core::error

namespace vorns_core {
using error::AugError;
using error::Result;
using error::Status;
}  // namespace vorns_core

// Return early with the error of a Status or Result expression.
#define VORNS_TRY(expr)                                   \
    do {                                                  \
        auto&& vorns_try_r_ = (expr);                     \
        if (!vorns_try_r_.ok())                           \
            return std::move(vorns_try_r_).error();       \
    } while (0)
