// The bilinear rows shared by the affine warp and the remap: per-pixel taps
// (and, for the float32 blend, fractions) to output pixels. Three-channel
// spans go through the AVX2 eight-pixel blends when the caller offers a wide
// source, everything else, and every group those refuse, through the
// one-pixel loops. Included by the warp and remap bodies, with
// VORNS_TARGET_AVX2 set as there; internal linkage, like sampling.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sampling.h"

#if VORNS_TARGET_AVX2
#include "simd_x86_warp.h"
#endif

namespace vorns_core::ops::sampling {
namespace {

#if VORNS_TARGET_AVX2
using WideRgb8 = simd::x86::Rgb8Source;
using WideRgbF32 = simd::x86::RgbF32Source;
#else
struct WideRgb8 {};
struct WideRgbF32 {};
#endif

// The uint8 blend of pixels 0 to n - 1 from their positions ix, iy (1/256
// pixel, biased); wide: the AVX2 source of a three-channel image, or null.
inline void u8_blend_row(const Source<std::uint8_t>& s, const WideRgb8* wide,
                         const std::int32_t* ix, const std::int32_t* iy, std::size_t n,
                         std::uint8_t* out) {
#if VORNS_TARGET_AVX2
    if (wide) {
        simd::x86::bilinear_rgb8_row(*wide, ix, iy, n, out, [&](std::size_t a, std::size_t b) {
            u8_bilinear_row<3>(s, ix, iy, a, b, out);
        });
        return;
    }
#else
    (void)wide;
#endif
    with_channels<1, 3, 4>(s.c, [&](auto k) {
        u8_bilinear_row<decltype(k)::value>(s, ix, iy, 0, n, out);
    });
}

// The three-channel float32 blend of pixels a to b - 1, one by one: what the
// eight-pixel routines hand back as one_by_one(a, b).
template <class T>
inline auto rgb_one_by_one(const Source<T>& s, const std::int32_t* x0, const float* fx,
                           const std::int32_t* y0, const float* fy, T* out) {
    return [&s, x0, fx, y0, fy, out](std::size_t a, std::size_t b) {
        bilinear_row<3>(s, x0 + a, fx + a, y0 + a, fy + a, b - a, out + 3 * a);
    };
}

// The float32 blend of pixels 0 to n - 1 from their top-left taps x0, y0 and
// fractions fx, fy; wide (float32 elements only): as above.
template <class T>
inline void float_blend_row(const Source<T>& s, const WideRgbF32* wide, const std::int32_t* x0,
                            const float* fx, const std::int32_t* y0, const float* fy,
                            std::size_t n, T* out) {
#if VORNS_TARGET_AVX2
    if constexpr (std::is_same_v<T, float>) {
        if (wide) {
            simd::x86::bilinear_rgbf32_row(*wide, x0, fx, y0, fy, n, out,
                                           rgb_one_by_one(s, x0, fx, y0, fy, out));
            return;
        }
    }
#else
    (void)wide;
#endif
    with_channels<1, 3>(s.c, [&](auto k) {
        bilinear_row<decltype(k)::value>(s, x0, fx, y0, fy, n, out);
    });
}

}  // namespace
}  // namespace vorns_core::ops::sampling
