// Family file of GaussianBlur and GaussNoise.
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

constexpr std::size_t kMaxBlurKernel = 1023;
// The sigma shown beside the blur kernel limit: 3.5 * 146 = 511 taps per side.
constexpr std::size_t kMaxBlurSigmaShown = 146;
constexpr double kMaxBlurHalfWidth = static_cast<double>((kMaxBlurKernel - 1) / 2);

}  // namespace

Status rules(const Checker& c, const rec::GaussianBlur& r) {
    const auto [blur_lo, blur_hi] = r.blur_limit;
    if (blur_lo > blur_hi) return fault(format("{}.blur_limit: lo > hi", c.name));
    VORNS_TRY(c.range("sigma_limit", r.sigma_limit));
    const auto [sigma_lo, sigma_hi] = r.sigma_limit;
    if (!(sigma_lo >= 0.0 && (blur_hi != 0 || sigma_hi > 0.0)))
        return fault(format("{}: need sigma > 0 when blur_limit is (0, 0)", c.name));
    if (blur_hi > kMaxBlurKernel)
        return fault(format("{}.blur_limit: kernel sizes up to {}", c.name, kMaxBlurKernel));
    // The half-width derived from sigma, compared as a float so that a huge
    // (finite) sigma cannot overflow a conversion to an integer.
    if (blur_hi == 0 && std::trunc(3.5 * sigma_hi) > kMaxBlurHalfWidth)
        return fault(format("{}.sigma_limit: the kernel size derived from sigma "
                            "(blur_limit=0) must stay <= {} (sigma <= {})",
                            c.name, kMaxBlurKernel, kMaxBlurSigmaShown));
    return {};
}

Status step(const rec::GaussianBlur&, Sample&, Rng&, bool) { return not_built("GaussianBlur"); }

Status rules(const Checker& c, const rec::GaussNoise& r) {
    VORNS_TRY(c.range("std_range", r.std_range));
    VORNS_TRY(c.range("mean_range", r.mean_range));
    if (!(r.std_range[0] >= 0.0 && r.noise_scale_factor > 0.0 && r.noise_scale_factor <= 1.0))
        return fault(
            format("{}: std must be >= 0 and noise_scale_factor in (0, 1]", c.name));
    return {};
}

Status step(const rec::GaussNoise&, Sample&, Rng&, bool) { return not_built("GaussNoise"); }

}  // namespace vorns_core::transforms
