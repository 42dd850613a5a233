// Family file of CoarseDropout: rectangular holes filled in the image, the
// extra images and (with a mask fill) the masks; boxes and keypoints under
// the holes are shrunk, lowered in visibility or removed.
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

constexpr std::size_t kMaxHoles = 4096;

}  // namespace

Status rules(const Checker& c, const rec::CoarseDropout& r) {
    const auto [holes_lo, holes_hi] = r.num_holes_range;
    if (holes_lo > holes_hi) return fault(format("{}.num_holes_range: lo > hi", c.name));
    if (holes_hi > kMaxHoles)
        return fault(format("{}.num_holes_range: at most {} holes", c.name, kMaxHoles));
    const auto* values = std::get_if<DropoutFill::Value>(&r.fill.v);
    if (values) VORNS_TRY(Checker::fill(c.name, values->values));
    if (r.fill_mask) VORNS_TRY(c.mask_fill(*r.fill_mask));
    VORNS_TRY(c.range("hole_height_range", r.hole_height_range));
    VORNS_TRY(c.range("hole_width_range", r.hole_width_range));
    if (!(r.hole_height_range[0] >= 0.0 && r.hole_width_range[0] >= 0.0))
        return fault(format("{}: hole sizes must be >= 0", c.name));
    if (const auto* mode = std::get_if<DropoutFill::Mode>(&r.fill.v)) {
        if (mode->name != "random" && mode->name != "random_uniform")
            return fault(format(
                "{}.fill: unsupported mode {} (use a value, \"random\" or \"random_uniform\")",
                c.name, text::debug_quoted(mode->name)));
    }
    return {};
}

Status step(const rec::CoarseDropout&, Sample&, Rng&, bool) { return not_built("CoarseDropout"); }

}  // namespace vorns_core::transforms
