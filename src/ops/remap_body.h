// The row loops of the remap, compiled once into the portable build
// (remap.cpp) and once into the AVX2 build (remap_avx2.cpp). Include with
// VORNS_TARGET defined; everything but the table has internal linkage. Per
// output row: the map's float64 source positions, made safe (NaN to
// -2000000, clamp to +-2000000), split into indices and fractions, then
// sampled. No floating-point step is contracted, so both builds give the
// same bytes.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including remap_body.h"
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../border.h"
#include "../geometry.h"
#include "blend_rows.h"
#include "remap_kernels.h"
#include "sampling.h"

#if VORNS_TARGET_AVX2
#include "simd_x86_warp.h"
#endif

namespace vorns_core::ops::remap::VORNS_TARGET {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Output sides never exceed 2^20, so the coordinate loops count in int; each
// handles a vector of lanes at a time and the scalar rule for the rest.

// Source positions of output pixels (from, y) to (from + n - 1, y), from the
// inverse homography.
void map_row(const HomographyMap& map, std::size_t y, std::size_t from, std::size_t n, double* xs,
             double* ys) {
    using namespace sampling;
    const Homography& g = map.inv;
    const double u = static_cast<double>(y) + 0.5;
    const double ax = g.h01 * u, ay = g.h11 * u, aw = g.h21 * u;
    // At or behind the horizon (w <= 1e-12) a pixel has no source; NaN stands for it.
    const int count = static_cast<int>(n), base = static_cast<int>(from);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const F64xN v = ramp(base + x) + 0.5;
        const F64xN w = (g.h20 * v + aw) + g.h22;
        const I64xN none = w <= 1e-12;
        const F64xN sx = ((g.h00 * v + ax) + g.h02) / w - 0.5;
        const F64xN sy = ((g.h10 * v + ay) + g.h12) / w - 0.5;
        store_lanes(xs + x, none ? splat(kNaN) : sx);
        store_lanes(ys + x, none ? splat(kNaN) : sy);
    }
    for (; x < count; ++x) {
        const double v = static_cast<double>(base + x) + 0.5;
        const double w = (g.h20 * v + aw) + g.h22;
        const bool none = w <= 1e-12;
        xs[x] = none ? kNaN : ((g.h00 * v + ax) + g.h02) / w - 0.5;
        ys[x] = none ? kNaN : ((g.h10 * v + ay) + g.h12) / w - 0.5;
    }
}

// Source positions of output pixels (from, y) to (from + n - 1, y), from the
// displacement field. A row the field does not cover (a caller's fault)
// reads as NaN offsets rather than past the field's end.
void map_row(const DisplacementMap& map, std::size_t y, std::size_t from, std::size_t n, double* xs,
             double* ys) {
    using namespace sampling;
    const bool covered =
        from + n <= map.w && (y + 1) * map.w <= map.dx.size() && (y + 1) * map.w <= map.dy.size();
    if (!covered) {
        for (std::size_t x = 0; x < n; ++x) xs[x] = ys[x] = kNaN;
        return;
    }
    const float* dx = map.dx.data() + y * map.w + from;
    const float* dy = map.dy.data() + y * map.w + from;
    const double yy = static_cast<double>(y);
    const int count = static_cast<int>(n), base = static_cast<int>(from);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        store_lanes(xs + x,
                    __builtin_convertvector(load_lanes<F32xN>(dx + x), F64xN) + ramp(base + x));
        store_lanes(ys + x, __builtin_convertvector(load_lanes<F32xN>(dy + x), F64xN) + yy);
    }
    for (; x < count; ++x) {
        xs[x] = static_cast<double>(dx[x]) + static_cast<double>(base + x);
        ys[x] = static_cast<double>(dy[x]) + yy;
    }
}

// NaN goes far left/up (it fails the first comparison); everything else is
// clamped to +-2000000.
inline double safe(double s) {
    const double v = s > -sampling::kPosLimit ? s : -sampling::kPosLimit;
    return v < sampling::kPosLimit ? v : sampling::kPosLimit;
}
inline sampling::F64xN safe(sampling::F64xN s) {
    using sampling::splat;
    const sampling::F64xN v = s > -sampling::kPosLimit ? s : splat(-sampling::kPosLimit);
    return v < sampling::kPosLimit ? v : splat(sampling::kPosLimit);
}

// floor of a safe position (|s| <= 2000000.5) as int32, without a libm call.
inline std::int32_t floor_i32(double s) {
    const std::int32_t i = static_cast<std::int32_t>(s);
    return i - (static_cast<double>(i) > s);
}
// The same, lane-wise, as a whole double; its int32 conversion is exact. The
// AVX2 build rounds down in one instruction, which is exact too.
inline sampling::F64xN floor_lanes(sampling::F64xN s) {
    using namespace sampling;
#if VORNS_TARGET_AVX2
    return std::bit_cast<F64xN>(_mm256_floor_pd(std::bit_cast<__m256d>(s)));
#else
    const F64xN t = __builtin_convertvector(__builtin_convertvector(s, I32xN), F64xN);
    return t - (t > s ? splat(1.0) : splat(0.0));
#endif
}

// Nearest integer with halves away from zero, for |v| < 2^31; the fraction
// v - trunc(v) is exact.
inline std::int32_t round_i32(double v) {
    const std::int32_t i = static_cast<std::int32_t>(v);
    const double f = v - static_cast<double>(i);
    return i + (f >= 0.5) - (f <= -0.5);
}
// Lane-wise for |v| <= 2^29: below 0.5 in magnitude the result is 0, and
// above it v + copysign(0.5, v) is exact or rounds within the same unit, so
// truncating it rounds halves away from zero.
inline sampling::I32xN round_i32(sampling::F64xN v) {
    using namespace sampling;
    I64xN sign_bit;
    for (int i = 0; i < kLanes; ++i) sign_bit[i] = kI64Min;
    const I64xN bits = std::bit_cast<I64xN>(v);
    const F64xN half = std::bit_cast<F64xN>((bits & sign_bit) | std::bit_cast<I64xN>(splat(0.5)));
    const F64xN magnitude = std::bit_cast<F64xN>(bits & ~sign_bit);
    return __builtin_convertvector(magnitude < 0.5 ? splat(0.0) : v + half, I32xN);
}

void nearest_index(const double* s, std::size_t n, std::int32_t* out) {
    using namespace sampling;
    const int count = static_cast<int>(n);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes)
        store_lanes(out + x, __builtin_convertvector(
                                 floor_lanes(safe(load_lanes<F64xN>(s + x)) + 0.5), I32xN));
    for (; x < count; ++x) out[x] = floor_i32(safe(s[x]) + 0.5);
}

void split_float(const double* s, std::size_t n, std::int32_t* i0, float* f) {
    using namespace sampling;
    const int count = static_cast<int>(n);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const F64xN v = safe(load_lanes<F64xN>(s + x));
        const F64xN t = floor_lanes(v);
        store_lanes(i0 + x, __builtin_convertvector(t, I32xN));
        store_lanes(f + x, __builtin_convertvector(v - t, F32xN));
    }
    for (; x < count; ++x) {
        const double v = safe(s[x]);
        const std::int32_t i = floor_i32(v);
        i0[x] = i;
        f[x] = static_cast<float>(v - static_cast<double>(i));
    }
}

// Positions in 1/256 pixel, biased by 2^21 pixels like the affine warp's so
// that the eight-pixel routine serves both: the top-left tap is
// (v >> 8) - 2^21 and the fraction v & 255. The biased value lies in
// [2.5e7, 1.1e9].
constexpr std::int32_t kSubBias = static_cast<std::int32_t>(sampling::kBias) << 8;

void split_u8(const double* s, std::size_t n, std::int32_t* out) {
    using namespace sampling;
    const int count = static_cast<int>(n);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes)
        store_lanes(out + x, round_i32(safe(load_lanes<F64xN>(s + x)) * 256.0) + kSubBias);
    for (; x < count; ++x) out[x] = round_i32(safe(s[x]) * 256.0) + kSubBias;
}

#if VORNS_TARGET_AVX2
// map_row and split_u8 of a homography in one pass, four pixels at a time,
// the positions kept in registers: the same float64 operations in the same
// order (maxpd and minpd are the two comparisons of safe(), NaN going to the
// low limit), so the same values.
void homography_u8_row(const HomographyMap& map, std::size_t y, std::size_t from, std::size_t n,
                       std::int32_t* ix, std::int32_t* iy) {
    const Homography& g = map.inv;
    const double u = static_cast<double>(y) + 0.5;
    const double ax = g.h01 * u, ay = g.h11 * u, aw = g.h21 * u;
    const int count = static_cast<int>(n), base = static_cast<int>(from);
    const __m256d h00 = _mm256_set1_pd(g.h00), h10 = _mm256_set1_pd(g.h10),
                  h20 = _mm256_set1_pd(g.h20);
    const __m256d vax = _mm256_set1_pd(ax), vay = _mm256_set1_pd(ay), vaw = _mm256_set1_pd(aw);
    const __m256d h02 = _mm256_set1_pd(g.h02), h12 = _mm256_set1_pd(g.h12),
                  h22 = _mm256_set1_pd(g.h22);
    const __m256d horizon = _mm256_set1_pd(1e-12), half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_set1_pd(-sampling::kPosLimit);
    const __m256d hi = _mm256_set1_pd(sampling::kPosLimit);
    const __m256d scale = _mm256_set1_pd(256.0), sign = _mm256_set1_pd(-0.0);
    // The double just below 1/2.
    const __m256d below_half = _mm256_set1_pd(0.49999999999999994);
    const __m128i bias = _mm_set1_epi32(kSubBias);
    // safe(), times 256, rounded with halves away from zero, biased. For
    // |z| < 2^29, z + copysign(0.49999999999999994, z) rounds to a value
    // whose truncation is round_i32(z): below a half the sum stays short of
    // the next whole number by more than half its spacing, from a half on it
    // reaches it (at exactly 0.5, 1 - 2^-54 ties to the even 1).
    auto sub = [&](__m256d s) {
        const __m256d z = _mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(s, lo), hi), scale);
        const __m256d away = _mm256_or_pd(_mm256_and_pd(z, sign), below_half);
        return _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(z, away)), bias);
    };
    // w is monotone in v (each rounded step is), so when it is ahead of the
    // horizon at both ends of the span it is everywhere between.
    auto w_at = [&](int x) { return (g.h20 * (static_cast<double>(base + x) + 0.5) + aw) + g.h22; };
    const bool all_ahead = count > 0 && w_at(0) > 1e-12 && w_at(count - 1) > 1e-12;
    auto run = [&](auto check_horizon) {
        int x = 0;
        __m256d v = _mm256_add_pd(
            _mm256_add_pd(_mm256_set1_pd(static_cast<double>(base)),
                          _mm256_setr_pd(0.0, 1.0, 2.0, 3.0)),
            half);
        const __m256d step = _mm256_set1_pd(4.0);  // v stays a whole number plus a half: exact
        for (; x + 4 <= count; x += 4, v = _mm256_add_pd(v, step)) {
            const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h20, v), vaw), h22);
            __m256d sx = _mm256_sub_pd(
                _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h00, v), vax), h02), w),
                half);
            __m256d sy = _mm256_sub_pd(
                _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h10, v), vay), h12), w),
                half);
            if constexpr (decltype(check_horizon)::value) {
                // At or behind the horizon: NaN (all bits set), which safe()
                // sends far left/up.
                const __m256d none = _mm256_cmp_pd(w, horizon, _CMP_LE_OQ);
                sx = _mm256_or_pd(sx, none);
                sy = _mm256_or_pd(sy, none);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ix + x), sub(sx));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(iy + x), sub(sy));
        }
        return x;
    };
    int x = all_ahead ? run(std::false_type{}) : run(std::true_type{});
    for (; x < count; ++x) {
        const double v = static_cast<double>(base + x) + 0.5;
        const double w = (g.h20 * v + aw) + g.h22;
        const bool none = w <= 1e-12;
        const double sx = none ? kNaN : ((g.h00 * v + ax) + g.h02) / w - 0.5;
        const double sy = none ? kNaN : ((g.h10 * v + ay) + g.h12) / w - 0.5;
        ix[x] = round_i32(safe(sx) * 256.0) + kSubBias;
        iy[x] = round_i32(safe(sy) * 256.0) + kSubBias;
    }
}
#endif

template <class T, class Map>
void remap_body(const RemapJob<T>& j, const Map& map) {
    const sampling::Source<T> s(j.src, j.h, j.w, j.c, j.mode, j.fill_px, j.tap_fill);
    constexpr bool bytes = std::is_same_v<T, std::uint8_t>;
#if VORNS_TARGET_AVX2
    const bool wide = bytes && !j.nearest && j.c == 3 && j.w >= 2 && j.h >= 2;
    // Read only when the elements are bytes; the fill pixel (three bytes)
    // only when wide.
    const simd::x86::Rgb8Source rgb(reinterpret_cast<const std::uint8_t*>(j.src), j.h * j.w * j.c,
                                    static_cast<std::int32_t>(j.w),
                                    static_cast<std::int32_t>(j.h),
                                    wide && s.constant
                                        ? reinterpret_cast<const std::uint8_t*>(j.fill_px)
                                        : nullptr);
    constexpr bool floats = std::is_same_v<T, float>;
    const bool wide_f32 = floats && !j.nearest && j.c == 3 && j.w >= 2 && j.h >= 2;
    // Read only when the elements are float32; the fill pixel only when wide.
    const simd::x86::RgbF32Source rgbf(reinterpret_cast<const float*>(j.src), j.h * j.w * j.c,
                                       static_cast<std::int32_t>(j.w),
                                       static_cast<std::int32_t>(j.h),
                                       wide_f32 && s.constant
                                           ? reinterpret_cast<const float*>(j.fill_px)
                                           : nullptr);
    const sampling::WideRgb8* rgb_wide = wide ? &rgb : nullptr;
    const sampling::WideRgbF32* rgbf_wide = wide_f32 ? &rgbf : nullptr;
#else
    const sampling::WideRgb8* rgb_wide = nullptr;
    const sampling::WideRgbF32* rgbf_wide = nullptr;
#endif
    for (std::size_t y = 0; y < j.out_h; ++y) {
        T* const line = j.dst + y * j.out_w * j.c;
        for (std::size_t from = 0; from < j.out_w; from += kChunk) {
            const std::size_t n = j.out_w - from < kChunk ? j.out_w - from : kChunk;
            T* const row = line + from * j.c;
#if VORNS_TARGET_AVX2
            if constexpr (bytes && std::is_same_v<Map, HomographyMap>) {
                if (wide) {
                    homography_u8_row(map, y, from, n, j.ix, j.iy);
                    sampling::u8_blend_row(s, rgb_wide, j.ix, j.iy, n, row);
                    continue;
                }
            }
#endif
            map_row(map, y, from, n, j.xs, j.ys);
            if (j.nearest) {
                nearest_index(j.xs, n, j.ix);
                nearest_index(j.ys, n, j.iy);
                sampling::with_channels<1, 3>(j.c, [&](auto k) {
                    sampling::nearest_row<decltype(k)::value>(s, j.ix, j.iy, n, row);
                });
            } else if constexpr (bytes) {
                // Three-channel rows eight interior pixels at a time through
                // the affine warp's AVX2 blend, whose arithmetic is this one.
                split_u8(j.xs, n, j.ix);
                split_u8(j.ys, n, j.iy);
                sampling::u8_blend_row(s, rgb_wide, j.ix, j.iy, n, row);
            } else {
                split_float(j.xs, n, j.ix, j.fx);
                split_float(j.ys, n, j.iy, j.fy);
                sampling::float_blend_row(s, rgbf_wide, j.ix, j.fx, j.iy, j.fy, n, row);
            }
        }
    }
}

}  // namespace

extern const Kernels table;
template <class T>
constexpr MapRows<T> rows{remap_body<T, HomographyMap>, remap_body<T, DisplacementMap>};

const Kernels table{rows<std::uint8_t>, rows<std::uint16_t>, rows<std::int32_t>, rows<float>};

}  // namespace vorns_core::ops::remap::VORNS_TARGET
