// ElasticTransform: a smooth random displacement field built from noise on a
// grid (coarser than the image for large sigma), blurred in float32 with the
// taps in a fixed order, scaled, and resized bilinearly to the image.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>

#include "../ops/element.h"
#include "../ops/blur.h"
#include "../ops/noise.h"
#include "../ops/resize.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

// The largest |v| of the plane and m (m >= 0), NaN values passed over. With
// the sign bit cleared, non-negative floats order as their bit patterns do
// (as signed integers too, the top bit being clear) and NaNs lie above
// infinity, so the search runs on integers, which the compiler widens to
// vector lanes.
float max_abs(std::span<const float> plane, float m) {
    constexpr std::int32_t kInfBits = 0x7f800000;
    std::int32_t best = std::bit_cast<std::int32_t>(m);
    for (const float v : plane) {
        const std::int32_t u = std::bit_cast<std::int32_t>(v) & 0x7fffffff;
        const std::int32_t keep = u > kInfBits ? 0 : u;
        best = keep > best ? keep : best;
    }
    return std::bit_cast<float>(best);
}

}  // namespace

Array3<float> blur_plane(const Array3<float>& plane, std::span<const float> kernel) {
    // Each pass sums tap * value from 0 in tap order; a single tap still
    // runs both passes (v * tap + 0, twice).
    if (kernel.size() <= 1) {
        const float tap = kernel.empty() ? 0.0f : kernel[0];
        Array3<float> o(plane.h(), plane.w(), 1);
        const float* in = plane.data();
        float* out = o.data();
        for (std::size_t i = 0; i < o.size(); ++i) out[i] = (in[i] * tap + 0.0f) * tap + 0.0f;
        return o;
    }
    // The separable blur kernel with the border replicated: the same sums in
    // the same order, in its wide form where the processor has one.
    return ops::blur::gaussian_blur(plane, kernel, BorderMode::Replicate);
}

Array3<float> upsample_plane(const Array3<float>& plane, std::size_t out_h, std::size_t out_w) {
    return ops::resize::resize(plane, ops::resize::Rect{0, 0, plane.w(), plane.h()}, out_h, out_w,
                               Interp::Linear);
}

ElasticField elastic_field(double alpha, double sigma, bool approximate, bool same_dxdy,
                           NoiseDistribution noise, std::size_t H, std::size_t W, Rng& rng) {
    const double f = (approximate || sigma <= 8.0) ? 1.0 : sigma * 0.25;
    const std::size_t gh = std::max<std::size_t>(1, ops::trunc_sat_u64(std::ceil(static_cast<double>(H) / f)));
    const std::size_t gw = std::max<std::size_t>(1, ops::trunc_sat_u64(std::ceil(static_cast<double>(W) / f)));
    std::size_t ksize = approximate ? 17 : (ops::trunc_sat_u64(std::round(8.0 * (sigma / f) + 1.0)) | 1);
    const std::size_t limit = 2 * std::max(gh, gw) + 1;
    ksize = std::min(ksize, limit);
    const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(ksize, sigma / f);

    // Every plane is an array from its kernel, moved along rather than copied.
    const std::size_t n_planes = same_dxdy ? 1 : 2;
    std::array<Array3<float>, 2> planes;
    for (std::size_t k = 0; k < n_planes; ++k) {
        planes[k] = Array3<float>(gh, gw, 1);
        const std::span<float> plane = planes[k].span();
        if (noise == NoiseDistribution::Gaussian) {
            ops::noise::fill_normal(rng, plane, 0.0f, 1.0f);
        } else {
            for (float& v : plane) {
                const float u = static_cast<float>(rng.next_u64() >> 40) * 0x1.0p-24f;
                v = 2.0f * u - 1.0f;
            }
        }
    }
    if (noise == NoiseDistribution::Gaussian) {
        float m = 0.0f;
        for (std::size_t k = 0; k < n_planes; ++k) m = max_abs(std::as_const(planes[k]).span(), m);
        if (m > 1e-6f) {
            for (std::size_t k = 0; k < n_planes; ++k)
                for (float& v : planes[k].span()) v = v / m;
        }
    }
    const float s = static_cast<float>(std::clamp(alpha / f, -1e9, 1e9));
    for (std::size_t k = 0; k < n_planes; ++k) {
        Array3<float> b = blur_plane(planes[k], kernel);
        for (float& v : b.span()) v = v * s;
        if (gh != H || gw != W) b = upsample_plane(b, H, W);
        planes[k] = std::move(b);
    }
    ElasticField field;
    field.dx = std::move(planes[0]);
    field.dy = same_dxdy ? field.dx.clone() : std::move(planes[1]);
    return field;
}

Status rules(const Checker& c, const rec::ElasticTransform& r) {
    // A subnormal sigma is positive and passes.
    if (!(std::isfinite(r.alpha) && std::isfinite(r.sigma) && r.sigma > 0.0))
        return fault(format(
            "{}: alpha must be finite and sigma finite and > 0 (got alpha={}, sigma={})",
            c.name, r.alpha, r.sigma));
    return c.fills(r.fill, r.fill_mask);
}

Status step(const rec::ElasticTransform& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    ElasticField field = elastic_field(r.alpha, r.sigma, r.approximate, r.same_dxdy,
                                       r.noise_distribution, H, W, rng);
    s.record("ElasticTransform",
             [&] { return json::Object{{"alpha", r.alpha}, {"sigma", r.sigma}}; });
    geo::Displacement op;
    op.field = geo::DispField{std::move(field.dx), std::move(field.dy), H, W};
    op.fill = r.fill;
    op.fill_mask = r.fill_mask;
    op.interpolation = r.interpolation;
    op.mask_interpolation = r.mask_interpolation;
    op.border_mode = r.border_mode;
    // Moved into the operation value: the planes are the image's size.
    return geo::apply_geo(s, geo::Geo{std::move(op)}, remove_invisible);
}

}  // namespace vorns_core::transforms
