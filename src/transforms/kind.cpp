// Kind names and the probability shared by every record.
#include "records.h"

namespace vorns_core::transforms {

std::string_view kind_name(Kind k) { return KIND_NAMES[static_cast<std::size_t>(k)]; }

double Transform::p() const {
    return std::visit([](const auto& r) { return r.p; }, record);
}

}  // namespace vorns_core::transforms
