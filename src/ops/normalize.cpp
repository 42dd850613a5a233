// Normalize kernel: the per-channel statistics, the checks that the affine map
// stays finite, the tables of the uint8 paths and the choice of build; the
// per-image statistics and map.
#define VORNS_TARGET portable
#include "normalize_body.h"
#undef VORNS_TARGET

#include "normalize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../text.h"
#include "simd.h"

namespace vorns_core::ops::normalize {

namespace {

// A value as ranges show it in messages: 1e-200 rather than 200 zeros.
std::string number(double v) {
    std::string out;
    text::append_float_debug(out, v);
    return out;
}

// The lanes of the per-image loops for c channels: each lane must hold one
// channel.
std::size_t lanes_for(std::size_t c) { return kLanes % c == 0 ? kLanes : c; }

// Elements of a non-float32 buffer converted to float32 at a time: 24 KiB,
// which a 32 KiB first-level data cache holds while the kernel reads it.
constexpr std::size_t kBlockElements = 6144;

// Calls f(x, count, offset) over the buffer's elements as float32, in blocks
// that start at multiples of `lanes`: a float32 buffer in one block, others
// converted a block at a time.
template <class F>
void for_blocks(const Buf& image, std::size_t lanes, F&& f) {
    buffer::visit(image, [&](const auto& a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        const T* src = a.data();
        const std::size_t n = a.size();
        if constexpr (std::is_same_v<T, float>) {
            f(src, n, std::size_t{0});
        } else {
            const std::size_t len = std::max<std::size_t>(1, kBlockElements / lanes) * lanes;
            std::vector<float> block(std::min(len, n));
            for (std::size_t off = 0; off < n; off += len) {
                const std::size_t m = std::min(len, n - off);
                for (std::size_t i = 0; i < m; ++i) block[i] = static_cast<float>(src[off + i]);
                f(block.data(), m, off);
            }
        }
    });
}

// Runs sum(acc, x) over each group's elements in order, acc starting at -0.0:
// one accumulator per group, held in a register for one or three groups.
template <class Step>
void accumulate(const Buf& image, std::size_t groups, std::span<double> out, Step step) {
    std::fill(out.begin(), out.end(), -0.0);
    for_blocks(image, lanes_for(image.c()), [&](const float* x, std::size_t m, std::size_t) {
        if (groups == 1) {
            double s = out[0];
            for (std::size_t i = 0; i < m; ++i) s = step(s, x[i], 0);
            out[0] = s;
        } else if (groups == 3) {
            double s0 = out[0], s1 = out[1], s2 = out[2];
            for (std::size_t i = 0; i < m; i += 3) {
                s0 = step(s0, x[i], 0);
                s1 = step(s1, x[i + 1], 1);
                s2 = step(s2, x[i + 2], 2);
            }
            out[0] = s0;
            out[1] = s1;
            out[2] = s2;
        } else {
            for (std::size_t i = 0; i < m; i += groups)
                for (std::size_t g = 0; g < groups; ++g) out[g] = step(out[g], x[i + g], g);
        }
    });
}

}  // namespace

void sums(const Buf& image, std::size_t groups, std::span<double> out) {
    accumulate(image, groups, out,
               [](double s, float x, std::size_t) { return s + static_cast<double>(x); });
}

void squared_deviations(const Buf& image, std::size_t groups, std::span<const double> mean,
                        std::span<double> out) {
    accumulate(image, groups, out, [&](double s, float x, std::size_t g) {
        const double d = static_cast<double>(x) - mean[g];
        return s + d * d;
    });
}

void extremes(const Buf& image, std::size_t groups, std::span<double> lo, std::span<double> hi) {
    const std::size_t c = image.c(), lanes = lanes_for(c);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lane_lo(lanes, inf), lane_hi(lanes, -inf);
    const Kernels& kern = simd::pick(portable::table, avx2::table);
    for_blocks(image, lanes, [&](const float* x, std::size_t m, std::size_t) {
        kern.extremes(x, m, lanes, lane_lo.data(), lane_hi.data());
    });
    std::fill(lo.begin(), lo.end(), inf);
    std::fill(hi.begin(), hi.end(), -inf);
    for (std::size_t j = 0; j < lanes; ++j) {
        const std::size_t g = j % groups;
        lo[g] = lane_lo[j] < lo[g] ? lane_lo[j] : lo[g];
        hi[g] = lane_hi[j] > hi[g] ? lane_hi[j] : hi[g];
    }
    // Equal values other than zeros have the same bits. A zero end takes the
    // sign of the group's first zero, as a fold in element order gives; only
    // float32 holds -0.
    const auto* a = image.get_if<float>();
    if (a == nullptr) return;
    const float* f = a->data();
    const std::size_t n = a->size();
    for (std::size_t g = 0; g < groups; ++g) {
        if (lo[g] != 0.0 && hi[g] != 0.0) continue;
        std::size_t i = g;
        while (i < n && f[i] != 0.0f) i += groups;
        if (i >= n) continue;
        if (lo[g] == 0.0) lo[g] = f[i];
        if (hi[g] == 0.0) hi[g] = f[i];
    }
}

Array3<float> per_image_map(const Buf& image, std::size_t groups, std::span<const double> centre,
                            std::span<const double> scale, bool clamp) {
    const std::size_t c = image.c(), lanes = lanes_for(c);
    Array3<float> out(image.h(), image.w(), c);
    const std::size_t n = out.size();
    if (n == 0) return out;
    std::vector<double> lane_centre(lanes), lane_scale(lanes);
    for (std::size_t j = 0; j < lanes; ++j) {
        const std::size_t g = j % groups;
        lane_centre[j] = centre[g];
        lane_scale[j] = scale[g];
    }
    const Kernels& kern = simd::pick(portable::table, avx2::table);
    float* dst = out.data();
    for_blocks(image, lanes, [&](const float* x, std::size_t m, std::size_t off) {
        kern.per_image_map(x, dst + off, m, lanes, lane_centre.data(), lane_scale.data(), clamp);
    });
    for (std::size_t g = 0; g < groups; ++g) {
        if (scale[g] != 0.0) continue;
        for (std::size_t i = g; i < n; i += groups) dst[i] = 0.0f;
    }
    return out;
}

Result<std::vector<double>> per_channel(std::span<const double> values, std::size_t channels,
                                        std::string_view name) {
    if (values.size() == 1) return std::vector<double>(channels, values[0]);
    if (values.size() == channels) return std::vector<double>(values.begin(), values.end());
    return error::param(text::format("Normalize: {} has {} values but the image has {} channels",
                                     name, values.size(), channels));
}

Result<Array3<float>> normalize(const Buf& image, std::span<const double> mean,
                                std::span<const double> std, double max_pixel_value) {
    const std::size_t c = image.c();
    auto means = per_channel(mean, c, "mean");
    if (!means) return std::move(means).error();
    auto stds = per_channel(std, c, "std");
    if (!stds) return std::move(stds).error();

    // Validation sees std and max_pixel_value one by one; their product can
    // still underflow to 0 or overflow, and the float32 paths need an inverse
    // that float32 holds. Such a channel would come out inf or NaN, so it is
    // refused with the range it leaves.
    std::vector<double> k(c), m(c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        const double sd = (*stds)[ch], mn = (*means)[ch];
        const double scale = sd * max_pixel_value;
        const auto refuse = [&](std::string_view what) {
            return error::param(
                text::format("Normalize: channel {}: std {} times max_pixel_value {} {}", ch,
                             number(sd), number(max_pixel_value), what));
        };
        if (scale == 0.0) return refuse("underflows to zero");
        if (!std::isfinite(scale)) return refuse("is beyond float64's range");
        k[ch] = 1.0 / scale;
        if (!(std::fabs(k[ch]) <= std::numeric_limits<float>::max()))
            return refuse(
                text::format("is {}, whose inverse is beyond float32's range", number(scale)));
        m[ch] = mn * max_pixel_value;
        if (!std::isfinite(m[ch]))
            return error::param(text::format(
                "Normalize: channel {}: mean {} times max_pixel_value {} is beyond float64's range",
                ch, number(mn), number(max_pixel_value)));
    }

    Array3<float> out(image.h(), image.w(), c);
    const std::size_t n = out.size();
    if (n == 0) return out;
    const Kernels& kern = simd::pick(portable::table, avx2::table);
    float* dst = out.data();
    buffer::visit(image, [&](const auto& src) {
        using T = typename std::decay_t<decltype(src)>::value_type;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            if (c == 3) {
                float scale[12], offset[12];
                for (std::size_t j = 0; j < 12; ++j) {
                    scale[j] = static_cast<float>(k[j % 3]);
                    offset[j] = static_cast<float>(k[j % 3] * -m[j % 3]);
                }
                kern.affine_u8x12(src.data(), dst, n, scale, offset);
            } else if (c > n / 256) {
                // Fewer than 256 pixels, so fewer elements per channel than
                // its table would hold: the same values computed per element.
                kern.go_u8(src.data(), dst, n, c, m.data(), k.data());
            } else {
                std::vector<float> table(buffer::checked_mul(c, 256));
                for (std::size_t ch = 0; ch < c; ++ch)
                    for (std::size_t v = 0; v < 256; ++v)
                        table[ch * 256 + v] =
                            static_cast<float>((static_cast<double>(v) - m[ch]) * k[ch]);
                kern.lookup_u8(src.data(), dst, n, c, table.data());
            }
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            kern.go_u16(src.data(), dst, n, c, m.data(), k.data());
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            kern.go_i32(src.data(), dst, n, c, m.data(), k.data());
        } else {
            kern.go_f32(src.data(), dst, n, c, m.data(), k.data());
        }
    });
    return out;
}

}  // namespace vorns_core::ops::normalize
