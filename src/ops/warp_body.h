// The row loops of the affine warp, compiled once into the portable build
// (warp.cpp) and once into the AVX2 build (warp_avx2.cpp). Include with
// VORNS_TARGET defined; everything but the table has internal linkage, so
// neither build can run the other's machine code. Nearest sampling and the
// uint8 blend use fixed-point positions (32 fraction bits, clamped to
// +-2000000 pixels); the float32 blend of the other types splits float64
// positions per pixel. No floating-point step is contracted, so both builds
// give the same bytes.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including warp_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "../border.h"
#include "../geometry.h"
#include "blend_rows.h"
#include "sampling.h"
#include "warp_kernels.h"

#if VORNS_TARGET_AVX2
#include "simd_x86_warp.h"
#endif

namespace vorns_core::ops::warp::VORNS_TARGET {
namespace {

// Source position of output pixel (0, 0), index units.
inline double origin_x(const Affine2& m) { return ((0.5 * m.m00 + 0.5 * m.m01) + m.m02) - 0.5; }
inline double origin_y(const Affine2& m) { return ((0.5 * m.m10 + 0.5 * m.m11) + m.m12) - 0.5; }

// Fixed-point row start: R(((r + 2^21) + half) 2^32), half = 0.5 for nearest
// (so that the floor of the position is floor(s + 0.5)), 0 for bilinear.
inline std::int64_t fixed_start(double r, bool nearest) {
    double v = r + sampling::kBiasF;
    if (nearest) v = v + 0.5;
    return sampling::round_sat_i64(v * sampling::kFixedScale);
}

// Index and fraction of one float32-blend coordinate: the position is
// clamped to +-2000000 (NaN kept), the index truncated from the biased
// position (NaN gives the bias itself) and the fraction rounded to float32.
inline void split_affine(double s, std::int32_t& i0, float& f) {
    const double lo = s < -sampling::kPosLimit ? -sampling::kPosLimit : s;
    const double c = lo > sampling::kPosLimit ? sampling::kPosLimit : lo;
    const double t = c + sampling::kBiasF;
    const double safe = t == t ? t : 0.0;  // in [97152, 4097152] or 0
    const std::int32_t i =
        static_cast<std::int32_t>(safe) - static_cast<std::int32_t>(sampling::kBias);
    i0 = i;
    f = static_cast<float>(c - static_cast<double>(i));
}

// Whether every position x k + r, x = from + i, i < n (n > 0), lies strictly
// within +-2000000: rounding is monotone, so x k + r lies between its values
// at the two ends of the span.
inline bool in_range(double k, double r, std::size_t from, std::size_t n) {
    using sampling::kPosLimit;
    const double first = static_cast<double>(from) * k + r;
    const double last = static_cast<double>(from + n - 1) * k + r;
    return first > -kPosLimit && first < kPosLimit && last > -kPosLimit && last < kPosLimit;
}

// Positions x k + r for x = from + i, i < n, split as above into i0[i] and
// f[i], a vector of lanes at a time. Output sides stay below 2^21, so the
// columns fit an int.
inline void split_affine_row(double k, double r, std::size_t from, std::size_t n, std::int32_t* i0,
                             float* f) {
    using namespace sampling;
    const int count = static_cast<int>(n), base = static_cast<int>(from);
    if (count == 0) return;
    int x = 0;
    // Rounding is monotone, so x k + r lies between its values at the two
    // ends of the span; when both are inside the position range, so is every
    // position, and clamping and the NaN test change nothing.
    if (in_range(k, r, from, n)) {
        for (; x + kLanes <= count; x += kLanes) {
            const F64xN s = ramp(base + x) * k + r;
            const I32xN i =
                __builtin_convertvector(s + kBiasF, I32xN) - static_cast<std::int32_t>(kBias);
            store_lanes(i0 + x, i);
            store_lanes(f + x,
                        __builtin_convertvector(s - __builtin_convertvector(i, F64xN), F32xN));
        }
    }
    for (; x + kLanes <= count; x += kLanes) {
        const F64xN s = ramp(base + x) * k + r;
        const F64xN lo = s < -kPosLimit ? splat(-kPosLimit) : s;
        const F64xN c = lo > kPosLimit ? splat(kPosLimit) : lo;
        const F64xN t = c + kBiasF;
        const F64xN safe = t == t ? t : splat(0.0);
        const I32xN i = __builtin_convertvector(safe, I32xN) - static_cast<std::int32_t>(kBias);
        store_lanes(i0 + x, i);
        store_lanes(f + x, __builtin_convertvector(c - __builtin_convertvector(i, F64xN), F32xN));
    }
    for (; x < count; ++x) split_affine(static_cast<double>(base + x) * k + r, i0[x], f[x]);
}

// Output of wider elements is produced in tiles of 64 x 64 pixels, so that
// the source pixels a tile reads stay in the cache whatever the angle of the
// map (a 30-degree float32 rotation runs about 8% faster than whole rows,
// even with the rows' lines fetched ahead); byte rows are short enough to go
// whole. Every pixel depends only on its own position, so the order changes
// no value.
template <class T>
constexpr bool kWholeRows = sizeof(T) == 1;
template <class T>
constexpr std::size_t kTileRows = kWholeRows<T> ? 1 : 64;
template <class T>
constexpr std::size_t kTileCols = kWholeRows<T> ? std::size_t(1) << 40 : 64;

// Calls span(y, from, n) for every output row y and column span
// [from, from + n), tile by tile.
template <class T, class Span>
inline void for_tiles(std::size_t out_h, std::size_t out_w, Span&& span) {
    constexpr std::size_t rows = kTileRows<T>, cols = kTileCols<T>;
    for (std::size_t y0 = 0; y0 < out_h; y0 += rows) {
        const std::size_t y1 = out_h - y0 < rows ? out_h : y0 + rows;
        for (std::size_t from = 0; from < out_w; from += cols) {
            const std::size_t n = out_w - from < cols ? out_w - from : cols;
            for (std::size_t y = y0; y < y1; ++y) span(y, from, n);
        }
    }
}

// Nearest sampling; whole pixels are copied.
template <class T>
inline void warp_nearest(const sampling::Source<T>& s, const WarpJob<T>& j) {
    const double ox = origin_x(j.m), oy = origin_y(j.m);
    const std::int64_t kx = sampling::round_sat_i64(j.m.m00 * sampling::kFixedScale);
    const std::int64_t ky = sampling::round_sat_i64(j.m.m10 * sampling::kFixedScale);
    auto to_index = [](std::int64_t q) {
        return static_cast<std::int32_t>((q >> 32) - sampling::kBias);
    };
    for_tiles<T>(j.out_h, j.out_w, [&](std::size_t y, std::size_t from, std::size_t n) {
        const double fy = static_cast<double>(y);
        const std::int64_t rx = fixed_start(fy * j.m.m01 + ox, true);
        const std::int64_t ry = fixed_start(fy * j.m.m11 + oy, true);
        sampling::fixed_row(rx, kx, from, n,
                            [&](std::size_t i, std::int64_t q) { j.row_x[i] = to_index(q); });
        sampling::fixed_row(ry, ky, from, n,
                            [&](std::size_t i, std::int64_t q) { j.row_y[i] = to_index(q); });
        T* out = j.dst + (y * j.out_w + from) * j.c;
        sampling::with_channels<1, 3>(j.c, [&](auto k) {
            sampling::nearest_row<decltype(k)::value>(s, j.row_x, j.row_y, n, out);
        });
    });
}

#if VORNS_TARGET_AVX2
// The source lines a row's taps read are mostly new to the cache; they are
// fetched while the row kAheadRows above is blended.
constexpr double kAheadRows = 8;
// Bytes from the taps of output pixel (x, y) to about those of (x, y + rows):
// the source moves by (m01, m11) pixels per output row. 0 when far or not finite.
inline std::ptrdiff_t rows_ahead(const Affine2& m, std::size_t w, double rows) {
    const double dx = m.m01 * rows, dy = m.m11 * rows;
    if (!(dx > -64.0 && dx < 64.0 && dy > -64.0 && dy < 64.0)) return 0;
    const auto ix = static_cast<std::ptrdiff_t>(dx), iy = static_cast<std::ptrdiff_t>(dy);
    return 3 * (iy * static_cast<std::ptrdiff_t>(w) + ix);
}
#endif

// The uint8 blend: positions rounded to 1/256 pixel, three-channel spans
// offered eight pixels at a time to the AVX2 routine.
inline void warp_u8_bilinear(const sampling::Source<std::uint8_t>& s,
                             const WarpJob<std::uint8_t>& j) {
    const double ox = origin_x(j.m), oy = origin_y(j.m);
    const std::int64_t kx = sampling::round_sat_i64(j.m.m00 * sampling::kFixedScale);
    const std::int64_t ky = sampling::round_sat_i64(j.m.m10 * sampling::kFixedScale);
#if VORNS_TARGET_AVX2
    const bool wide = j.c == 3 && j.w >= 2 && j.h >= 2;
    // The fill pixel (three bytes) is read only when wide.
    simd::x86::Rgb8Source rgb(j.src, j.h * j.w * j.c, static_cast<std::int32_t>(j.w),
                              static_cast<std::int32_t>(j.h),
                              wide && s.constant ? j.fill_px : nullptr);
    rgb.ahead = rows_ahead(j.m, j.w, kAheadRows);
    const sampling::WideRgb8* rgb_wide = wide ? &rgb : nullptr;
#else
    const sampling::WideRgb8* rgb_wide = nullptr;
#endif
    // Round to 1/256 pixel, ties upward; the biased value stays below 2^31.
    auto to_sub = [](std::int64_t q) {
        return static_cast<std::int32_t>((q + (std::int64_t(1) << 23)) >> 24);
    };
    const auto span = [&](std::size_t y, std::size_t from, std::size_t n) {
        const double fy = static_cast<double>(y);
        const std::int64_t rx = fixed_start(fy * j.m.m01 + ox, false);
        const std::int64_t ry = fixed_start(fy * j.m.m11 + oy, false);
        sampling::fixed_row(rx, kx, from, n,
                            [&](std::size_t i, std::int64_t q) { j.row_x[i] = to_sub(q); });
        sampling::fixed_row(ry, ky, from, n,
                            [&](std::size_t i, std::int64_t q) { j.row_y[i] = to_sub(q); });
        std::uint8_t* out = j.dst + (y * j.out_w + from) * j.c;
        sampling::u8_blend_row(s, rgb_wide, j.row_x, j.row_y, n, out);
    };
    for_tiles<std::uint8_t>(j.out_h, j.out_w, span);
}

// The float32 blend of uint16, int32 and float32 buffers.
template <class T>
inline void warp_float_bilinear(const sampling::Source<T>& s, const WarpJob<T>& j) {
    const double ox = origin_x(j.m), oy = origin_y(j.m);
#if VORNS_TARGET_AVX2
    constexpr bool floats = std::is_same_v<T, float>;
    const bool wide = floats && j.c == 3 && j.w >= 2 && j.h >= 2;
    // Read only when the elements are float32; the fill pixel only when wide.
    simd::x86::RgbF32Source rgb(reinterpret_cast<const float*>(j.src), j.h * j.w * j.c,
                                static_cast<std::int32_t>(j.w), static_cast<std::int32_t>(j.h),
                                wide && s.constant ? reinterpret_cast<const float*>(j.fill_px)
                                                   : nullptr);
    rgb.ahead = rows_ahead(j.m, j.w, kAheadRows);
    const sampling::WideRgbF32* rgb_wide = wide ? &rgb : nullptr;
    // Every row's positions start from the same products x m00 and x m10.
    std::vector<double> prod_x, prod_y;
    if (wide) {
        prod_x.resize(j.out_w);
        prod_y.resize(j.out_w);
        for (std::size_t x = 0; x < j.out_w; ++x) {
            prod_x[x] = static_cast<double>(x) * j.m.m00;
            prod_y[x] = static_cast<double>(x) * j.m.m10;
        }
    }
#else
    const sampling::WideRgbF32* rgb_wide = nullptr;
#endif
    for_tiles<T>(j.out_h, j.out_w, [&](std::size_t y, std::size_t from, std::size_t n) {
        const double yy = static_cast<double>(y);
        const double rx = yy * j.m.m01 + ox, ry = yy * j.m.m11 + oy;
        T* out = j.dst + (y * j.out_w + from) * j.c;
#if VORNS_TARGET_AVX2
        if constexpr (floats) {
            if (wide && in_range(j.m.m00, rx, from, n) && in_range(j.m.m10, ry, from, n)) {
                simd::x86::affine_rgbf32_row(
                    rgb, prod_x.data() + from, rx, prod_y.data() + from, ry, n, j.row_x,
                    j.frac_x, j.row_y, j.frac_y, out,
                    sampling::rgb_one_by_one(s, j.row_x, j.frac_x, j.row_y, j.frac_y, out));
                return;
            }
        }
#endif
        split_affine_row(j.m.m00, rx, from, n, j.row_x, j.frac_x);
        split_affine_row(j.m.m10, ry, from, n, j.row_y, j.frac_y);
        sampling::float_blend_row(s, rgb_wide, j.row_x, j.frac_x, j.row_y, j.frac_y, n, out);
    });
}

template <class T>
void warp_body(const WarpJob<T>& j) {
    const sampling::Source<T> s(j.src, j.h, j.w, j.c, j.mode, j.fill_px, j.tap_fill);
    if (j.nearest)
        warp_nearest(s, j);
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        warp_u8_bilinear(s, j);
    else
        warp_float_bilinear(s, j);
}

}  // namespace

extern const Kernels table;
const Kernels table{
    {warp_body<std::uint8_t>, warp_body<std::uint16_t>, warp_body<std::int32_t>, warp_body<float>}};

}  // namespace vorns_core::ops::warp::VORNS_TARGET
