// Family file of Normalize: the image and the extra images become float32
// values (x - mean) / std, with fixed or per-image statistics.
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;


}  // namespace

Status rules(const Checker& c, const rec::Normalize& r) {
    if (r.mean.empty() || r.std.empty())
        return fault(format("{}: mean/std must not be empty", c.name));
    bool zero = r.max_pixel_value == 0.0;
    for (double s : r.std) zero = zero || s == 0.0;
    if (zero) return fault(format("{}: std and max_pixel_value must be non-zero", c.name));
    bool finite = std::isfinite(r.max_pixel_value);
    for (double m : r.mean) finite = finite && std::isfinite(m);
    for (double s : r.std) finite = finite && std::isfinite(s);
    if (!finite)
        return fault(format("{}: mean, std and max_pixel_value must be finite", c.name));
    return {};
}

Status step(const rec::Normalize&, Sample&, Rng&, bool) { return not_built("Normalize"); }

}  // namespace vorns_core::transforms
