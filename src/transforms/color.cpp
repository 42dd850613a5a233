// Family file of the tone kinds: ColorJitter, RandomBrightnessContrast and
// RandomGamma. Their kernels change the pixel values of the image and of each
// extra image with the same drawn values.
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

Status rules(const Checker& c, const rec::ColorJitter& r) {
    const std::pair<std::string_view, const Pair*> factors[] = {
        {"brightness", &r.brightness}, {"contrast", &r.contrast}, {"saturation", &r.saturation}};
    for (const auto& [field, range] : factors) {
        VORNS_TRY(c.range(field, *range));
        if (!((*range)[0] >= 0.0))
            return fault(format("{}.{}: factors must be >= 0", c.name, field));
    }
    VORNS_TRY(c.range("hue", r.hue));
    if (!(r.hue[0] >= -0.5 && r.hue[1] <= 0.5))
        return fault(format("{}.hue must lie in [-0.5, 0.5]", c.name));
    return {};
}

Status step(const rec::ColorJitter&, Sample&, Rng&, bool) { return not_built("ColorJitter"); }

Status rules(const Checker& c, const rec::RandomBrightnessContrast& r) {
    VORNS_TRY(c.range("brightness_limit", r.brightness_limit));
    return c.range("contrast_limit", r.contrast_limit);
}

Status step(const rec::RandomBrightnessContrast&, Sample&, Rng&, bool) { return not_built("RandomBrightnessContrast"); }

Status rules(const Checker& c, const rec::RandomGamma& r) {
    VORNS_TRY(c.range("gamma_limit", r.gamma_limit));
    if (!(r.gamma_limit[0] > 0.0)) return fault(format("{}.gamma_limit must be > 0", c.name));
    return {};
}

Status step(const rec::RandomGamma&, Sample&, Rng&, bool) { return not_built("RandomGamma"); }

}  // namespace vorns_core::transforms
