// Normalize: every image and extra image becomes float32 through a
// per-channel affine map, with fixed statistics (the standard mode, through
// the Normalize kernel) or statistics measured on each buffer. Draws nothing.
#include "../ops/normalize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../text.h"
#include "photometric.h"

namespace vorns_core::transforms {

namespace {

using text::format;

}  // namespace

Array3<float> normalize_per_image(const Buf& buf, NormMode mode) {
    const std::size_t c = buf.c(), n = buf.h() * buf.w() * c;
    if (n == 0) return Array3<float>(buf.h(), buf.w(), c);
    const double eps =
        mode == NormMode::ImagePerChannel && buf.dtype() != Dtype::U8 ? 0.0 : 0.0001;
    const bool per_channel =
        (mode == NormMode::ImagePerChannel || mode == NormMode::MinMaxPerChannel) && c > 1;
    const std::size_t groups = per_channel ? c : 1;
    const double count = static_cast<double>(n / groups);
    std::vector<double> centre(groups), scale(groups);
    bool clamp = true;
    if (mode == NormMode::Image || mode == NormMode::ImagePerChannel) {
        ops::normalize::sums(buf, groups, centre);
        for (double& mean : centre) mean /= count;
        ops::normalize::squared_deviations(buf, groups, centre, scale);
        for (double& s : scale) s = std::sqrt(s / count) + eps;
    } else {
        std::vector<double> hi(groups);
        ops::normalize::extremes(buf, groups, centre, hi);
        for (std::size_t g = 0; g < groups; ++g) {
            const double range = hi[g] - centre[g];
            scale[g] = per_channel ? range + eps : std::max(range, 2.2250738585072014e-308);
        }
        clamp = per_channel;
    }
    // A constant group with no eps (image_per_channel on a non-uint8 buffer)
    // has scale 0 and comes out 0, where 0 / 0 would fill it with NaN: every
    // other mode gives a constant group 0.
    return ops::normalize::per_image_map(buf, groups, centre, scale, clamp);
}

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

Status step(const rec::Normalize& r, Sample& s, Rng&, bool) {
    s.record("Normalize", [] { return json::Object{}; });
    return s.for_each_image([&](Buf& b) -> Status {
        if (r.normalization == NormMode::Standard) {
            auto out = ops::normalize::normalize(b, r.mean, r.std, r.max_pixel_value);
            if (!out) return std::move(out).error();
            b = Buf(std::move(out).value());
        } else {
            b = Buf(normalize_per_image(b, r.normalization));
        }
        return {};
    });
}

}  // namespace vorns_core::transforms
