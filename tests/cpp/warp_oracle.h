// Reference implementations of the affine warp and the remap for the tests:
// one output pixel at a time, written straight from the sampling rules with
// no shortcut (no interior fast path, no tables, no shared code with the
// kernels beyond the border rule and the element conversion).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "border.h"
#include "buffer.h"
#include "geometry.h"
#include "ops/element.h"

namespace oracle {

using vorns_core::Affine2;
using vorns_core::Array3;
using vorns_core::BorderMode;
using vorns_core::Homography;

// Of these modes the samplers below name only Constant, for pixels whose taps all lie outside the
// source; in the other modes border_index settles each index.
inline constexpr BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate,
                                        BorderMode::Reflect, BorderMode::Wrap,
                                        BorderMode::Reflect101};
// homography_pos returns this where a pixel has no usable source position, and remap then moves it
// to -2000000.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills the array in the storage order of data(). A list that is too short throws from at();
// surplus values are ignored.
template <class T>
Array3<T> make(std::size_t h, std::size_t w, std::size_t c, const std::vector<T>& v) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = v.at(i);
    return a;
}

// Draws from rng in storage order, so the same generator state and shape repeat the same image.
// Float images hold finite values only; a test that needs NaN or infinity must put it in itself.
template <class T>
Array3<T> random_image(std::mt19937_64& rng, std::size_t h, std::size_t w, std::size_t c) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if constexpr (std::is_same_v<T, float>) {
            a.data()[i] = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            // Beyond 2^24 the taps lose bits as float32.
            a.data()[i] = static_cast<std::int32_t>(rng());
        } else {
            a.data()[i] = static_cast<T>(rng());
        }
    }
    return a;
}

// Equal elements; float32 NaNs count as equal to each other.
template <class T>
bool same(T a, T b) {
    // Comparing bits makes +0.0 and -0.0 differ, which == would not show, while two NaNs match
    // whatever their payload.
    if constexpr (std::is_same_v<T, float>)
        return (std::isnan(a) && std::isnan(b)) ||
               std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    else
        return a == b;
}

// First differing element as "(y, x, c): got vs want", or "" when equal.
template <class T>
std::string diff(const Array3<T>& got, const Array3<T>& want) {
    // Checked first because the loops index both arrays with the shape of got.
    if (got.h() != want.h() || got.w() != want.w() || got.c() != want.c()) return "shape differs";
    for (std::size_t y = 0; y < got.h(); ++y)
        for (std::size_t x = 0; x < got.w(); ++x)
            for (std::size_t c = 0; c < got.c(); ++c)
                if (!same(got.at(y, x, c), want.at(y, x, c))) {
                    std::string out = "(";
                    out.append(std::to_string(y)).append(", ").append(std::to_string(x));
                    out.append(", ").append(std::to_string(c)).append("): got ");
                    out.append(std::to_string(+got.at(y, x, c))).append(" want ");
                    return out.append(std::to_string(+want.at(y, x, c)));
                }
    return "";
}

// ---- arithmetic of the rules ----

inline std::int64_t R(double v) {
    // Casting NaN or an out-of-range double to int64 is undefined, so those cases are settled
    // before the cast. The upper test uses 2^63 because the int64 maximum has no exact double.
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(v));
}

inline std::int64_t sat(__int128 v) {
    const __int128 lo = std::numeric_limits<std::int64_t>::min();
    const __int128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Saturating r + x k, then the +-2000000-pixel clamp of the 32.32 position.
inline std::int64_t fixed_pos(std::int64_t r, std::int64_t x, std::int64_t k) {
    // The product is saturated on its own before r is added, and that order shows in the result:
    // with r at the int64 minimum and a product above the maximum, the sum is -1 and ends at lo,
    // not at hi.
    const std::int64_t prod = sat(static_cast<__int128>(x) * k);
    std::int64_t q = sat(static_cast<__int128>(r) + prod);
    // Positions carry a bias of 2097152 pixels, so the limits are 2097152 - 2000000 = 97152 and
    // 2097152 + 2000000 = 4097152. Everything that leaves here is positive, and a right shift is
    // then a plain floor.
    const std::int64_t lo = std::int64_t(97152) << 32, hi = std::int64_t(4097152) << 32;
    return q < lo ? lo : (q > hi ? hi : q);
}

// C++ division truncates toward zero, so negative values need the +255 to round down: -1 gives -1,
// -256 gives -1 and -257 gives -2.
inline std::int64_t floor_div256(std::int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Turns an empty result of border_index into -1, which the callers test as "use the fill" for that
// tap.
inline std::int64_t bidx(std::int64_t i, std::size_t n, BorderMode m) {
    auto r = vorns_core::border::border_index(i, n, m);
    return r ? static_cast<std::int64_t>(*r) : -1;
}

// The fill taken through float32 first (the affine warps).
template <class T>
T fill_via_f32(const std::vector<double>& fill, std::size_t c) {
    // The cast to float rounds a fill that float32 cannot hold: 16777217 reaches to_element as
    // 16777216. For int32 images this can differ from fill_via_f64.
    return vorns_core::ops::to_element<T>(
        static_cast<float>(vorns_core::ops::channel_fill(fill, c)));
}

// The fill as remap takes it, without the rounding through float32.
template <class T>
T fill_via_f64(const std::vector<double>& fill, std::size_t c) {
    return vorns_core::ops::to_element<T>(vorns_core::ops::channel_fill(fill, c));
}

// Interpolates along x in both rows, then along y between them. For taps 10, 20, 30, 40 with fx =
// 0.25 and fy = 0.5 the rows give 12.5 and 32.5, and the result is 22.5. Each weight multiplies a
// difference, so a NaN or infinite tap can turn the result into NaN even where its weight is zero.
inline float blend(float p00, float p01, float p10, float p11, float fx, float fy) {
    volatile float h0 = (p01 - p00) * fx;  // volatile: no contraction, whatever the flags
    volatile float t0 = h0 + p00;
    volatile float h1 = (p11 - p10) * fx;
    volatile float t1 = h1 + p10;
    volatile float v = (t1 - t0) * fy;
    return v + t0;
}

// ---- affine warp, uint16 / int32 / float32 ----

template <class T>
Array3<T> warp(const Array3<T>& src, const Affine2& m, std::size_t oh, std::size_t ow, bool nearest,
               BorderMode mode, const std::vector<double>& fill) {
    const std::size_t H = src.h(), W = src.w(), C = src.c();
    Array3<T> out(oh, ow, C);
    // Pixel centres sit at +0.5 in both images, so the constant part is the matrix applied to
    // (0.5, 0.5) less 0.5. With m00 = 2 and the other terms zero, cx is 0.5 and output column 0
    // samples halfway between source columns 0 and 1. The grouping of the sums fixes how they
    // round.
    const double cx = ((0.5 * m.m00 + 0.5 * m.m01) + m.m02) - 0.5;
    const double cy = ((0.5 * m.m10 + 0.5 * m.m11) + m.m12) - 0.5;
    for (std::size_t y = 0; y < oh; ++y) {
        const double yd = static_cast<double>(y);
        for (std::size_t x = 0; x < ow; ++x) {
            const double xd = static_cast<double>(x);
            if (nearest) {
                // The step per output column in 32.32 fixed point. Rounding it once and
                // multiplying by x gives other low bits than evaluating the matrix in double for
                // each pixel, as the bilinear branch does.
                const std::int64_t DX = R(m.m00 * 4294967296.0), DY = R(m.m10 * 4294967296.0);
                // The 2097152 is the bias that fixed_pos expects, and the 0.5 makes the later
                // shift pick the nearest pixel, with halves going up: position 1.5 becomes 2. A
                // NaN becomes 0 in R and is then clamped to the lower limit.
                const std::int64_t RX = R((((yd * m.m01 + cx) + 2097152.0) + 0.5) * 4294967296.0);
                const std::int64_t RY = R((((yd * m.m11 + cy) + 2097152.0) + 0.5) * 4294967296.0);
                const std::int64_t ix = (fixed_pos(RX, x, DX) >> 32) - 2097152;
                const std::int64_t iy = (fixed_pos(RY, x, DY) >> 32) - 2097152;
                const std::int64_t jx = bidx(ix, W, mode), jy = bidx(iy, H, mode);
                for (std::size_t c = 0; c < C; ++c)
                    out.at(y, x, c) =
                        (jx < 0 || jy < 0) ? fill_via_f32<T>(fill, c) : src.at(jy, jx, c);
                continue;
            }
            // Splits a position into the index of its left or upper tap and the fraction past it.
            // NaN gives index -2097152 and a NaN fraction, so it is filled under Constant and
            // reaches blend as NaN in the other modes.
            auto split = [](double s, std::int64_t& i0, float& f) {
                double sc = std::isnan(s) ? s : std::clamp(s, -2000000.0, 2000000.0);
                // With the bias added, trunc acts as floor: -0.25 gives index -1 and fraction
                // 0.75. The sum also rounds, so -1e-12 is absorbed and gives index 0 with a tiny
                // negative fraction.
                i0 = (std::isnan(sc) ? 0 : static_cast<std::int64_t>(std::trunc(sc + 2097152.0))) -
                     2097152;
                f = static_cast<float>(sc - static_cast<double>(i0));
            };
            std::int64_t x0, y0;
            float fx, fy;
            split(xd * m.m00 + (yd * m.m01 + cx), x0, fx);
            split(xd * m.m10 + (yd * m.m11 + cy), y0, fy);
            const std::int64_t x1 = x0 + 1, y1 = y0 + 1;
            const auto Wi = static_cast<std::int64_t>(W), Hi = static_cast<std::int64_t>(H);
            // True only when no tap touches the source: x0 = -1 still blends with column 0, while
            // x0 = -2 or x0 = W is pure fill. Blending four equal fills instead would give NaN for
            // an infinite fill or a NaN fraction.
            if (mode == BorderMode::Constant && (x1 < 0 || y1 < 0 || x0 >= Wi || y0 >= Hi)) {
                for (std::size_t c = 0; c < C; ++c) out.at(y, x, c) = fill_via_f32<T>(fill, c);
                continue;
            }
            const std::int64_t cx0 = bidx(x0, W, mode), cx1 = bidx(x1, W, mode);
            const std::int64_t cy0 = bidx(y0, H, mode), cy1 = bidx(y1, H, mode);
            for (std::size_t c = 0; c < C; ++c) {
                // In the blend the fill stays a float and is not converted to T first, so a fill
                // of 0.5 counts as 0.5 next to uint16 samples.
                const float tf = static_cast<float>(vorns_core::ops::channel_fill(fill, c));
                auto tap = [&](std::int64_t r, std::int64_t q) {
                    return (r < 0 || q < 0) ? tf : static_cast<float>(src.at(r, q, c));
                };
                out.at(y, x, c) = vorns_core::ops::to_element<T>(
                    blend(tap(cy0, cx0), tap(cy0, cx1), tap(cy1, cx0), tap(cy1, cx1), fx, fy));
            }
        }
    }
    return out;
}

// ---- affine warp, uint8 ----

inline Array3<std::uint8_t> warp_u8(const Array3<std::uint8_t>& src, const Affine2& m,
                                    std::size_t oh, std::size_t ow, bool nearest, BorderMode mode,
                                    const std::vector<double>& fill) {
    const std::size_t H = src.h(), W = src.w(), C = src.c();
    Array3<std::uint8_t> out(oh, ow, C);
    const double ox = ((m.m00 * 0.5 + m.m01 * 0.5) + m.m02) - 0.5;
    const double oy = ((m.m10 * 0.5 + m.m11 * 0.5) + m.m12) - 0.5;
    const std::int64_t kx = R(m.m00 * 4294967296.0), ky = R(m.m10 * 4294967296.0);
    // Nearest needs the half pixel before its floor; bilinear keeps the plain position and rounds
    // it to 1/256 pixel further down.
    const double half = nearest ? 0.5 : 0.0;
    for (std::size_t y = 0; y < oh; ++y) {
        const double yd = static_cast<double>(y);
        const std::int64_t rx = R(((((m.m01 * yd) + ox) + 2097152.0) + half) * 4294967296.0);
        const std::int64_t ry = R(((((m.m11 * yd) + oy) + 2097152.0) + half) * 4294967296.0);
        for (std::size_t x = 0; x < ow; ++x) {
            const std::int64_t X = fixed_pos(rx, x, kx), Y = fixed_pos(ry, x, ky);
            // Writing through o[c] relies on the channels of a pixel being adjacent in the array.
            std::uint8_t* o = &out.at(y, x, 0);
            if (nearest) {
                const std::int64_t xi = (X >> 32) - 2097152, yi = (Y >> 32) - 2097152;
                const std::int64_t bx = bidx(xi, W, mode), by = bidx(yi, H, mode);
                for (std::size_t c = 0; c < C; ++c)
                    o[c] = (bx < 0 || by < 0) ? fill_via_f32<std::uint8_t>(fill, c)
                                              : src.at(by, bx, c);
                continue;
            }
            // Rounds the 32 fraction bits to 8 by adding half of 2^24 before the shift. The carry
            // may reach the integer part: a fraction of 0.999 becomes 256/256, which is the next
            // pixel with fx = 0.
            const std::int64_t X8 = (X + (std::int64_t(1) << 23)) >> 24;
            const std::int64_t Y8 = (Y + (std::int64_t(1) << 23)) >> 24;
            const std::int64_t x0 = (X8 >> 8) - 2097152, y0 = (Y8 >> 8) - 2097152;
            const std::uint32_t fx = static_cast<std::uint32_t>(X8 & 255);
            const std::uint32_t fy = static_cast<std::uint32_t>(Y8 & 255);
            // The four weights sum to 65536. With fx = 64 and fy = 128 they are 24576, 8192, 24576
            // and 8192.
            const std::uint32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy),
                                w10 = (256 - fx) * fy, w11 = fx * fy;
            const auto Wi = static_cast<std::int64_t>(W), Hi = static_cast<std::int64_t>(H);
            std::int64_t cx0, cx1, cy0, cy1;
            // The bound is W - 1 because the tap at x0 + 1 must also lie inside; the last column
            // and row go through bidx.
            if (x0 >= 0 && x0 < Wi - 1 && y0 >= 0 && y0 < Hi - 1) {
                cx0 = x0, cx1 = x0 + 1, cy0 = y0, cy1 = y0 + 1;
            } else if (mode == BorderMode::Constant &&
                       (x0 < -1 || x0 >= Wi || y0 < -1 || y0 >= Hi)) {
                for (std::size_t c = 0; c < C; ++c) o[c] = fill_via_f32<std::uint8_t>(fill, c);
                continue;
            } else {
                cx0 = bidx(x0, W, mode), cx1 = bidx(x0 + 1, W, mode);
                cy0 = bidx(y0, H, mode), cy1 = bidx(y0 + 1, H, mode);
            }
            for (std::size_t c = 0; c < C; ++c) {
                auto tap = [&](std::int64_t r, std::int64_t q) -> std::uint32_t {
                    // Here the fill is already a uint8 when it is weighted, unlike the float fill
                    // in warp.
                    return (r < 0 || q < 0) ? fill_via_f32<std::uint8_t>(fill, c) : src.at(r, q, c);
                };
                // Adding 32768, half of the weight sum, rounds halves up: taps 10, 20, 30, 40 with
                // the weights above give 22.5, stored as 23. The largest sum, 255 * 65536 + 32768,
                // fits in 32 bits.
                o[c] =
                    static_cast<std::uint8_t>((tap(cy0, cx0) * w00 + tap(cy0, cx1) * w01 +
                                               tap(cy1, cx0) * w10 + tap(cy1, cx1) * w11 + 32768) >>
                                              16);
            }
        }
    }
    return out;
}

// ---- remap ----

// Source position of output pixel (x, y) under the inverse homography.
inline std::pair<double, double> homography_pos(const Homography& g, std::size_t x, std::size_t y) {
    // Here u runs along the rows (y) and v along the columns (x), so v pairs with the first matrix
    // column.
    const double u = static_cast<double>(y) + 0.5, v = static_cast<double>(x) + 0.5;
    const double w = (g.h20 * v + g.h21 * u) + g.h22;
    // Zero, negative and tiny denominators have no usable projection. A NaN denominator fails this
    // test but still yields NaN through the divisions.
    if (w <= 1e-12) return {kNaN, kNaN};
    return {((g.h00 * v + g.h01 * u) + g.h02) / w - 0.5,
            ((g.h10 * v + g.h11 * u) + g.h12) / w - 0.5};
}

// Samples src wherever pos(x, y) points; pos takes the column first and returns a pair (sx, sy) in
// source pixels, as homography_pos does.
template <class T, class Pos>
Array3<T> remap(const Array3<T>& src, std::size_t oh, std::size_t ow, bool nearest, BorderMode mode,
                const std::vector<double>& fill, Pos pos) {
    const std::size_t H = src.h(), W = src.w(), C = src.c();
    const auto Wi = static_cast<std::int64_t>(W), Hi = static_cast<std::int64_t>(H);
    Array3<T> out(oh, ow, C);
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x) {
            auto [sx, sy] = pos(x, y);
            // NaN goes to the far negative end, so Constant mode fills it and the other modes
            // apply their border rule there. The clamp also brings infinities into a range where
            // the casts to int64 are defined.
            auto safe = [](double s) {
                return std::isnan(s) ? -2000000.0 : std::clamp(s, -2000000.0, 2000000.0);
            };
            sx = safe(sx);
            sy = safe(sy);
            T* o = &out.at(y, x, 0);
            if (nearest) {
                const auto ix = static_cast<std::int64_t>(std::floor(sx + 0.5));
                const auto iy = static_cast<std::int64_t>(std::floor(sy + 0.5));
                const std::int64_t jx = bidx(ix, W, mode), jy = bidx(iy, H, mode);
                for (std::size_t c = 0; c < C; ++c)
                    o[c] = (jx < 0 || jy < 0) ? fill_via_f64<T>(fill, c) : src.at(jy, jx, c);
                continue;
            }
            std::int64_t x0, y0;
            float fx = 0, fy = 0;
            std::uint32_t bx = 0, by = 0;
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                // std::round takes halves away from zero, so -2.5/256 becomes -3/256, where the
                // biased shift in warp_u8 would give -2/256.
                const auto X = static_cast<std::int64_t>(std::round(sx * 256.0));
                const auto Y = static_cast<std::int64_t>(std::round(sy * 256.0));
                x0 = floor_div256(X), y0 = floor_div256(Y);
                // Floor division keeps this remainder in 0..255 for negative positions too: X = -3
                // gives x0 = -1 and bx = 253.
                bx = static_cast<std::uint32_t>(X - x0 * 256);
                by = static_cast<std::uint32_t>(Y - y0 * 256);
            } else {
                x0 = static_cast<std::int64_t>(std::floor(sx));
                y0 = static_cast<std::int64_t>(std::floor(sy));
                // The narrowing can round a fraction just below one up to 1.0f, and blend then
                // weights the right tap fully while x0 stays put.
                fx = static_cast<float>(sx - std::floor(sx));
                fy = static_cast<float>(sy - std::floor(sy));
            }
            if (mode == BorderMode::Constant &&
                (x0 + 1 < 0 || y0 + 1 < 0 || x0 >= Wi || y0 >= Hi)) {
                for (std::size_t c = 0; c < C; ++c) o[c] = fill_via_f64<T>(fill, c);
                continue;
            }
            const std::int64_t cx0 = bidx(x0, W, mode), cx1 = bidx(x0 + 1, W, mode);
            const std::int64_t cy0 = bidx(y0, H, mode), cy1 = bidx(y0 + 1, H, mode);
            for (std::size_t c = 0; c < C; ++c) {
                // The fill becomes a T before any blending, also for the float arithmetic below;
                // warp blends the unconverted float.
                const T fp = fill_via_f64<T>(fill, c);
                if constexpr (std::is_same_v<T, std::uint8_t>) {
                    auto tap = [&](std::int64_t r, std::int64_t q) -> std::int32_t {
                        return (r < 0 || q < 0) ? fp : src.at(r, q, c);
                    };
                    // Same weights and rounding as warp_u8, in signed arithmetic; the sum stays
                    // below 2^24, so int32 is wide enough.
                    const std::int32_t gx = 256 - static_cast<std::int32_t>(bx),
                                       gy = 256 - static_cast<std::int32_t>(by);
                    const std::int32_t ix = static_cast<std::int32_t>(bx),
                                       iy = static_cast<std::int32_t>(by);
                    const std::int32_t s = tap(cy0, cx0) * gx * gy + tap(cy0, cx1) * ix * gy +
                                           tap(cy1, cx0) * gx * iy + tap(cy1, cx1) * ix * iy;
                    o[c] = static_cast<std::uint8_t>((s + 32768) >> 16);
                } else {
                    auto tap = [&](std::int64_t r, std::int64_t q) {
                        return static_cast<float>((r < 0 || q < 0) ? fp : src.at(r, q, c));
                    };
                    o[c] = vorns_core::ops::to_element<T>(
                        blend(tap(cy0, cx0), tap(cy0, cx1), tap(cy1, cx0), tap(cy1, cx1), fx, fy));
                }
            }
        }
    return out;
}

}  // namespace oracle
