// ElasticTransform: a smooth random displacement field built from noise on a
// grid (coarser than the image for large sigma), blurred in float32 with the
// taps in a fixed order, scaled, and resized bilinearly to the image.
#include <algorithm>
#include <cmath>
#include <limits>

#include "../ops/element.h"
#include "../ops/blur.h"
#include "../ops/noise.h"
#include "../ops/resize.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

}  // namespace

buffer::Vec<float> blur_plane(const buffer::Vec<float>& plane, std::size_t rows,
                              std::size_t cols, std::span<const float> kernel) {
    const std::size_t k = kernel.size(), r = k / 2;
    buffer::Vec<float> t(rows * cols, 0.0f);
    std::vector<float> ext(cols + 2 * r);
    for (std::size_t y = 0; y < rows; ++y) {
        const float* row = plane.data() + y * cols;
        for (std::size_t i = 0; i < ext.size(); ++i) {
            const std::int64_t c = std::clamp<std::int64_t>(static_cast<std::int64_t>(i) -
                                                                static_cast<std::int64_t>(r),
                                                            0, static_cast<std::int64_t>(cols) - 1);
            ext[i] = row[c];
        }
        float* out = t.data() + y * cols;
        for (std::size_t j = 0; j < k; ++j) {
            const float tap = kernel[j];
            const float* src = ext.data() + j;
            for (std::size_t x = 0; x < cols; ++x) out[x] = src[x] * tap + out[x];
        }
    }
    buffer::Vec<float> o(rows * cols, 0.0f);
    for (std::size_t y = 0; y < rows; ++y) {
        float* out = o.data() + y * cols;
        for (std::size_t j = 0; j < k; ++j) {
            const std::int64_t i = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(y + j) - static_cast<std::int64_t>(r), 0,
                static_cast<std::int64_t>(rows) - 1);
            const float* src = t.data() + static_cast<std::size_t>(i) * cols;
            const float tap = kernel[j];
            for (std::size_t x = 0; x < cols; ++x) out[x] = src[x] * tap + out[x];
        }
    }
    return o;
}

buffer::Vec<float> upsample_plane(const buffer::Vec<float>& plane, std::size_t rows,
                                  std::size_t cols, std::size_t out_h, std::size_t out_w) {
    Array3<float> src(rows, cols, 1);
    std::copy(plane.begin(), plane.end(), src.data());
    Array3<float> big =
        ops::resize::resize(src, ops::resize::Rect{0, 0, cols, rows}, out_h, out_w, Interp::Linear);
    return buffer::Vec<float>(big.data(), big.data() + big.size());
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

    const std::size_t n_planes = same_dxdy ? 1 : 2;
    std::vector<buffer::Vec<float>> planes(n_planes, buffer::Vec<float>(gh * gw));
    for (auto& plane : planes) {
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
        for (const auto& plane : planes)
            for (float v : plane)
                if (!std::isnan(v)) m = std::max(m, std::fabs(v));
        if (m > 1e-6f) {
            for (auto& plane : planes)
                for (float& v : plane) v = v / m;
        }
    }
    const float s = static_cast<float>(std::clamp(alpha / f, -1e9, 1e9));
    for (auto& plane : planes) {
        buffer::Vec<float> b = blur_plane(plane, gh, gw, kernel);
        for (float& v : b) v = v * s;
        if (gh != H || gw != W) b = upsample_plane(b, gh, gw, H, W);
        plane = std::move(b);
    }
    ElasticField field;
    field.dx = std::move(planes[0]);
    field.dy = same_dxdy ? field.dx : std::move(planes[1]);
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
    s.record("ElasticTransform", json::Object{{"alpha", r.alpha}, {"sigma", r.sigma}});
    geo::Displacement op;
    op.field = geo::DispField{std::move(field.dx), std::move(field.dy), H, W};
    op.fill = r.fill;
    op.fill_mask = r.fill_mask;
    op.interpolation = r.interpolation;
    op.mask_interpolation = r.mask_interpolation;
    op.border_mode = r.border_mode;
    return geo::apply_geo(s, op, remove_invisible);
}

}  // namespace vorns_core::transforms
