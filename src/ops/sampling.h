// Sampling helpers shared by the affine warps and the remap: fixed-point
// source positions, the border rule resolved inline on one axis, and the row
// loops that turn per-pixel source indices and fractions into output pixels
// (nearest copies, the float32 bilinear blend, the 1/256-pixel uint8 blend).
// A float32 blend of taps that mix +inf, -inf and NaN makes NaNs whose bits
// depend on the form, so every NaN it writes is the one quiet NaN
// (quiet_nan.h); copied pixels and fill pixels keep their bits.
// Everything here has internal linkage: the portable and the AVX2 build of a
// kernel each compile their own copy, so neither build can end up running
// the other's machine code through a shared out-of-line instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "../border.h"
#include "element.h"
#include "quiet_nan.h"

namespace vorns_core::ops::sampling {
namespace {

// Source positions are limited to +-2000000 pixels. Fixed-point positions
// carry a bias of 2^21 pixels so that every clamped value is positive and a
// right shift is a floor.
constexpr double kPosLimit = 2000000.0;
constexpr std::int64_t kBias = 2097152;
constexpr double kBiasF = 2097152.0;
constexpr double kFixedScale = 4294967296.0;
constexpr std::int64_t kFixedLo = (kBias - 2000000) << 32;
constexpr std::int64_t kFixedHi = (kBias + 2000000) << 32;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Nearest integer with halves away from zero, saturated to int64; NaN gives 0.
inline std::int64_t round_sat_i64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0) return kI64Max;
    if (v < -9223372036854775808.0) return kI64Min;
    // Below 2^63 every double at or above 2^52 is whole, so nothing rounds up
    // out of range.
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    const double f = v - t;  // exact: the fraction of v
    std::int64_t r = static_cast<std::int64_t>(t);
    if (f >= 0.5)
        ++r;
    else if (f <= -0.5)
        --r;
    return r;
}

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
    return r;
}

inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kI64Min : kI64Max;
    return r;
}

inline std::int64_t clamp_fixed(std::int64_t q) {
    return q < kFixedLo ? kFixedLo : (q > kFixedHi ? kFixedHi : q);
}

// Vectors for the coordinate loops: two doubles in the portable build, four
// in the AVX2 build. Lane-wise arithmetic and conversions are the scalar
// IEEE ones (double to int32 truncates, double to float rounds to nearest),
// and a comparison used as a select leaves no branch, where the compiler
// keeps one for scalar floating-point selects and then does not vectorise.
#if VORNS_TARGET_AVX2
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
typedef double F64xN __attribute__((vector_size(8 * kLanes)));
typedef std::int64_t I64xN __attribute__((vector_size(8 * kLanes)));
typedef std::int32_t I32xN __attribute__((vector_size(4 * kLanes)));
typedef float F32xN __attribute__((vector_size(4 * kLanes)));

template <class V, class E>
inline V load_lanes(const E* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class E>
inline void store_lanes(E* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

inline F64xN splat(double v) {
    F64xN r;
    for (int i = 0; i < kLanes; ++i) r[i] = v;
    return r;
}

// x, x + 1, ... as doubles (exact: x stays below 2^31).
inline F64xN ramp(int x) {
    F64xN steps;
    for (int i = 0; i < kLanes; ++i) steps[i] = static_cast<double>(i);
    return splat(static_cast<double>(x)) + steps;
}

// Calls emit(i, q) for i < n with q = r + x k at x = from + i, the product
// and the sum saturating at the int64 limits, then clamped to the
// +-2000000-pixel range.
template <class Emit>
inline void fixed_row(std::int64_t r, std::int64_t k, std::size_t from, std::size_t n,
                      Emit&& emit) {
    if (n == 0) return;
    const __int128 k128 = k;
    const __int128 first = static_cast<__int128>(r) + k128 * static_cast<__int128>(from);
    const __int128 far = k128 * static_cast<__int128>(from + n - 1);
    const __int128 last = static_cast<__int128>(r) + far;
    if (far >= kI64Min && far <= kI64Max && first >= kI64Min && first <= kI64Max &&
        last >= kI64Min && last <= kI64Max) {
        // x k never overflows for x up to from + n - 1, and r + x k lies
        // between its values at the two ends, so nothing saturates and
        // stepping by k gives the same values. The step is unsigned so that
        // the one after the last value cannot overflow.
        std::uint64_t q = static_cast<std::uint64_t>(static_cast<std::int64_t>(first));
        if (first >= kFixedLo && first <= kFixedHi && last >= kFixedLo && last <= kFixedHi) {
            // Both ends inside the range: so is every value, unclamped.
            for (std::size_t i = 0; i < n; ++i) {
                emit(i, static_cast<std::int64_t>(q));
                q += static_cast<std::uint64_t>(k);
            }
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            emit(i, clamp_fixed(static_cast<std::int64_t>(q)));
            q += static_cast<std::uint64_t>(k);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            emit(i, clamp_fixed(sat_add(r, sat_mul(static_cast<std::int64_t>(from + i), k))));
    }
}

// The border rule of one axis, for any position within +-2^22 of the origin
// (the kernels never form one beyond 2^21 + 1). The period and a bias that
// makes every dividend non-negative are fixed once per call, so a periodic
// mode costs one unsigned division, 32-bit for every legal image size.
struct AxisBorder {
    std::int64_t n = 0;
    BorderMode mode = BorderMode::Constant;
    std::uint64_t period = 0;
    std::uint64_t bias = 0;
    bool narrow = true;

    AxisBorder(std::size_t len, BorderMode m) : n(static_cast<std::int64_t>(len)), mode(m) {
        const std::uint64_t u = len;
        switch (m) {
            case BorderMode::Reflect:
                period = 2 * u;
                break;
            case BorderMode::Wrap:
                period = u;
                break;
            case BorderMode::Reflect101:
                period = u > 1 ? 2 * u - 2 : 0;
                break;
            default:
                break;
        }
        if (period) {
            constexpr std::uint64_t reach = std::uint64_t(1) << 22;
            bias = period * ((reach + period - 1) / period);
            narrow = bias + reach + period < (std::uint64_t(1) << 32);
        }
    }

    // Source index for position i, or -1 when the fill value stands in.
    std::int64_t operator()(std::int64_t i) const {
        if (static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(n)) return i;
        return outside(i);
    }

    std::int64_t outside(std::int64_t i) const {
        if (n == 0) return -1;
        switch (mode) {
            case BorderMode::Constant:
                return -1;
            case BorderMode::Replicate:
                return i < 0 ? 0 : n - 1;
            case BorderMode::Reflect101:
                if (n == 1) return 0;
                break;
            case BorderMode::Reflect:
            case BorderMode::Wrap:
                break;
            default:
                return -1;
        }
        const std::uint64_t d = static_cast<std::uint64_t>(i) + bias;
        const std::int64_t r = narrow
                                   ? static_cast<std::int64_t>(static_cast<std::uint32_t>(d) %
                                                               static_cast<std::uint32_t>(period))
                                   : static_cast<std::int64_t>(d % period);
        switch (mode) {
            case BorderMode::Wrap:
                return r;
            case BorderMode::Reflect:
                return r < n ? r : 2 * n - 1 - r;
            default:
                return r < n ? r : 2 * n - 2 - r;
        }
    }
};

// What one call samples from and what stands in outside the source.
template <class T>
struct Source {
    const T* px;
    std::int64_t h, w;
    std::size_t c;
    std::size_t len;  // h w c elements
    AxisBorder bx, by;
    bool constant;
    const T* fill_px;       // fills whole output pixels
    const float* tap_fill;  // a lone outside tap of the float32 blend, per channel

    Source(const T* data, std::size_t rows, std::size_t cols, std::size_t channels, BorderMode mode,
           const T* fill_pixel, const float* tap_fill_values)
        : px(data),
          h(static_cast<std::int64_t>(rows)),
          w(static_cast<std::int64_t>(cols)),
          c(channels),
          len(rows * cols * channels),
          bx(cols, mode),
          by(rows, mode),
          constant(mode == BorderMode::Constant),
          fill_px(fill_pixel),
          tap_fill(tap_fill_values) {}

    // Whole-pixel test for the bilinear interior: x0, x0 + 1, y0, y0 + 1 all inside.
    bool interior2(std::int64_t x0, std::int64_t y0) const {
        return x0 >= 0 && y0 >= 0 && x0 < w - 1 && y0 < h - 1;
    }
    // No tap of the 2x2 block lies inside the source.
    bool beyond2(std::int64_t x0, std::int64_t y0) const {
        return x0 < -1 || y0 < -1 || x0 >= w || y0 >= h;
    }
};

// Calls f with std::integral_constant<int, K> for the channel counts that
// have loops of their own (K = 0 is the general loop).
template <int... Ks, class F>
inline void with_channels(std::size_t c, F&& f) {
    bool done = false;
    ((!done && c == static_cast<std::size_t>(Ks)
          ? (f(std::integral_constant<int, Ks>{}), done = true)
          : false),
     ...);
    if (!done) f(std::integral_constant<int, 0>{});
}

template <int K, class T>
inline void copy_pixel(T* dst, const T* src, std::size_t c) {
    if constexpr (K > 0) {
        for (int k = 0; k < K; ++k) dst[k] = src[k];
    } else {
        std::memcpy(dst, src, c * sizeof(T));
    }
}

// Nearest sampling of one output row from per-pixel source columns and rows.
template <int K, class T>
inline void nearest_row(const Source<T>& s, const std::int32_t* ix, const std::int32_t* iy,
                        std::size_t n, T* out) {
    const std::size_t c = K > 0 ? static_cast<std::size_t>(K) : s.c;
    const std::size_t stride = static_cast<std::size_t>(s.w) * c;
    for (std::size_t x = 0; x < n; ++x) {
        std::int64_t jx = ix[x], jy = iy[x];
        const T* p;
        if (static_cast<std::uint64_t>(jx) < static_cast<std::uint64_t>(s.w) &&
            static_cast<std::uint64_t>(jy) < static_cast<std::uint64_t>(s.h)) {
            p = s.px + static_cast<std::size_t>(jy) * stride + static_cast<std::size_t>(jx) * c;
        } else {
            jx = s.bx(jx);
            jy = s.by(jy);
            p = (jx < 0 || jy < 0) ? s.fill_px
                                   : s.px + static_cast<std::size_t>(jy) * stride +
                                         static_cast<std::size_t>(jx) * c;
        }
        copy_pixel<K>(out + x * c, p, c);
    }
}

// The float32 blend of four taps, each step rounded on its own.
inline float lerp2(float p00, float p01, float p10, float p11, float fx, float fy) {
    const float h0 = (p01 - p00) * fx + p00;
    const float h1 = (p11 - p10) * fx + p10;
    return (h1 - h0) * fy + h0;
}

// A float32 blend's value as an element of type T: for float32 elements,
// NaN written as the one quiet NaN; integer taps and finite fills make none.
template <class T>
inline T blended(float v) {
    if constexpr (std::is_same_v<T, float>)
        return quiet_nan(v);
    else
        return to_element<T>(v);
}

// One bilinear pixel whose taps may leave the source (float32 blend). Kept
// out of the row loops so that their interior path keeps its registers.
template <class T>
__attribute__((noinline)) void bilinear_edge_px(const Source<T>& s, std::int64_t x0,
                                                std::int64_t y0, float fx, float fy, T* o) {
    const std::size_t c = s.c;
    if (s.constant && s.beyond2(x0, y0)) {
        copy_pixel<0>(o, s.fill_px, c);
        return;
    }
    const std::int64_t cx0 = s.bx(x0), cx1 = s.bx(x0 + 1);
    const std::int64_t cy0 = s.by(y0), cy1 = s.by(y0 + 1);
    const std::size_t stride = static_cast<std::size_t>(s.w) * c;
    const T* r0 = cy0 < 0 ? nullptr : s.px + static_cast<std::size_t>(cy0) * stride;
    const T* r1 = cy1 < 0 ? nullptr : s.px + static_cast<std::size_t>(cy1) * stride;
    for (std::size_t k = 0; k < c; ++k) {
        const float fill = s.tap_fill[k];
        auto tap = [&](const T* r, std::int64_t cx) {
            return (r == nullptr || cx < 0)
                       ? fill
                       : static_cast<float>(r[static_cast<std::size_t>(cx) * c + k]);
        };
        o[k] = blended<T>(lerp2(tap(r0, cx0), tap(r0, cx1), tap(r1, cx0), tap(r1, cx1), fx, fy));
    }
}

// The channels of one float32 pixel and the next channel, as lanes.
typedef float F32x4 __attribute__((vector_size(16)));

// Bilinear sampling (float32 blend) of one output row from per-pixel top-left
// tap indices and fractions.
template <int K, class T>
inline void bilinear_row(const Source<T>& s, const std::int32_t* x0s, const float* fxs,
                         const std::int32_t* y0s, const float* fys, std::size_t n, T* out) {
    const std::size_t c = K > 0 ? static_cast<std::size_t>(K) : s.c;
    const std::size_t stride = static_cast<std::size_t>(s.w) * c;
    // float32 pixels of 3 or 4 channels blend all channels at once: four
    // loads of four lanes hold the 2 x 2 taps (for 3 channels the fourth
    // lane is the next pixel's, blended and dropped). The last lane read
    // past the lower right tap must still lie inside the source.
    constexpr bool lanes = std::is_same_v<T, float> && (K == 3 || K == 4);
    const std::size_t lane_end = s.len >= 4 ? s.len - 4 : 0;
    for (std::size_t x = 0; x < n; ++x) {
        const std::int64_t x0 = x0s[x], y0 = y0s[x];
        const float fx = fxs[x], fy = fys[x];
        T* o = out + x * c;
        if (s.interior2(x0, y0)) {
            const std::size_t at =
                static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * c;
            const T* a = s.px + at;
            const T* b = a + stride;
            if constexpr (lanes) {
                if (at + stride + c <= lane_end) {
                    const F32x4 l0 = load_lanes<F32x4>(a), r0 = load_lanes<F32x4>(a + c);
                    const F32x4 l1 = load_lanes<F32x4>(b), r1 = load_lanes<F32x4>(b + c);
                    const F32x4 h0 = (r0 - l0) * fx + l0;
                    const F32x4 h1 = (r1 - l1) * fx + l1;
                    const F32x4 v = quiet_nan_lanes((h1 - h0) * fy + h0);
                    // A fourth lane spills onto the next pixel, written next.
                    if (K == 4 || x + 1 < n) {
                        store_lanes(o, v);
                    } else {
                        o[0] = v[0];
                        o[1] = v[1];
                        o[2] = v[2];
                    }
                    continue;
                }
            }
            for (std::size_t k = 0; k < c; ++k)
                o[k] = blended<T>(lerp2(static_cast<float>(a[k]), static_cast<float>(a[c + k]),
                                        static_cast<float>(b[k]), static_cast<float>(b[c + k]), fx,
                                        fy));
        } else if (s.constant && s.beyond2(x0, y0)) {
            // Large areas outside the source: the fill pixel, copied inline.
            copy_pixel<K>(o, s.fill_px, c);
        } else {
            bilinear_edge_px(s, x0, y0, fx, fy, o);
        }
    }
}

// One uint8 bilinear pixel whose taps may leave the source; an outside tap
// takes the fill pixel's byte of its channel. Out of line like the above.
__attribute__((noinline)) void u8_edge_px(const Source<std::uint8_t>& s, std::int64_t x0,
                                          std::int64_t y0, std::uint32_t fx, std::uint32_t fy,
                                          std::uint8_t* o) {
    const std::size_t c = s.c;
    if (s.constant && s.beyond2(x0, y0)) {
        copy_pixel<0>(o, s.fill_px, c);
        return;
    }
    const std::int64_t cx0 = s.bx(x0), cx1 = s.bx(x0 + 1);
    const std::int64_t cy0 = s.by(y0), cy1 = s.by(y0 + 1);
    const std::size_t stride = static_cast<std::size_t>(s.w) * c;
    const std::uint8_t* r0 = cy0 < 0 ? nullptr : s.px + static_cast<std::size_t>(cy0) * stride;
    const std::uint8_t* r1 = cy1 < 0 ? nullptr : s.px + static_cast<std::size_t>(cy1) * stride;
    const std::uint32_t gx = 256 - fx, gy = 256 - fy;
    const std::uint32_t w00 = gx * gy, w01 = fx * gy, w10 = gx * fy, w11 = fx * fy;
    for (std::size_t k = 0; k < c; ++k) {
        const std::uint32_t fill = s.fill_px[k];
        auto tap = [&](const std::uint8_t* r, std::int64_t cx) -> std::uint32_t {
            return (r == nullptr || cx < 0) ? fill : r[static_cast<std::size_t>(cx) * c + k];
        };
        o[k] = static_cast<std::uint8_t>((tap(r0, cx0) * w00 + tap(r0, cx1) * w01 +
                                          tap(r1, cx0) * w10 + tap(r1, cx1) * w11 + 32768) >>
                                         16);
    }
}

// uint8 bilinear sampling of output pixels from to to - 1 of a row. xv and yv
// hold positions in 1/256 pixel biased by 2^21 pixels: the top-left tap is
// (v >> 8) - 2^21 and the fraction v & 255.
template <int K>
inline void u8_bilinear_row(const Source<std::uint8_t>& s, const std::int32_t* xv,
                            const std::int32_t* yv, std::size_t from, std::size_t to,
                            std::uint8_t* out) {
    const std::size_t c = K > 0 ? static_cast<std::size_t>(K) : s.c;
    const std::size_t stride = static_cast<std::size_t>(s.w) * c;
    for (std::size_t x = from; x < to; ++x) {
        const std::int64_t x0 = (xv[x] >> 8) - kBias, y0 = (yv[x] >> 8) - kBias;
        const std::uint32_t fx = static_cast<std::uint32_t>(xv[x]) & 255u;
        const std::uint32_t fy = static_cast<std::uint32_t>(yv[x]) & 255u;
        std::uint8_t* o = out + x * c;
        if (s.interior2(x0, y0)) {
            const std::uint8_t* a =
                s.px + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * c;
            const std::uint8_t* b = a + stride;
            const std::uint32_t gx = 256 - fx, gy = 256 - fy;
            const std::uint32_t w00 = gx * gy, w01 = fx * gy, w10 = gx * fy, w11 = fx * fy;
            for (std::size_t k = 0; k < c; ++k)
                o[k] = static_cast<std::uint8_t>(
                    (a[k] * w00 + a[c + k] * w01 + b[k] * w10 + b[c + k] * w11 + 32768u) >> 16);
        } else if (s.constant && s.beyond2(x0, y0)) {
            copy_pixel<K>(o, s.fill_px, c);
        } else {
            u8_edge_px(s, x0, y0, fx, fy, o);
        }
    }
}

}  // namespace
}  // namespace vorns_core::ops::sampling
