// The loops of the colour kernels, compiled once into the portable build
// (color.cpp) and once into the AVX2 build (color_avx2.cpp). Include with
// VORNS_TARGET defined. The loops are written once; with no contraction into
// fused multiply-adds both builds give the same bits. The AVX2 build adds
// explicit eight-lane routines (table lookup, three-channel gray sum and
// saturation, the float multiply-add and hue turn); each computes the portable
// loop's values step by step in the same order.
// The float32 kernels write every NaN as one quiet NaN (quiet_nan.h) wherever
// two NaNs can meet: in the saturation and hue of a pixel that mixes NaN and
// both infinities, and under a NaN shift.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including color_body.h"
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "color.h"
#include "color_kernels.h"
#include "quiet_nan.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>

#include "simd_x86_rgb.h"
#endif

namespace vorns_core::ops::color::VORNS_TARGET {
namespace {

// clamp(v, 0, 1) that keeps NaN (both comparisons fail) and -0.
template <class V>
inline V unit_clamp(V v) {
    v = v < V(0) ? V(0) : v;
    return V(1) < v ? V(1) : v;
}

// The larger and smaller of two values, passing over a NaN operand (as fmax
// and fmin do).
inline float max_num(float a, float b) { return ((b > a) | (a != a)) ? b : a; }
inline float min_num(float a, float b) { return ((b < a) | (a != a)) ? b : a; }

// Nearest integer, ties to even, for |x| < 2^22: adding and removing 1.5 * 2^23
// leaves the rounded value (NaN stays NaN).
inline float round_even(float x) { return (x + 12582912.0f) - 12582912.0f; }

// Pixels per chunk: the channel arrays stay in the first-level cache.
constexpr std::size_t kChunk = 64;

#if VORNS_TARGET_AVX2
// ---------------------------------------------------------------------------
// Explicit AVX2 routines. Each handles whole groups of 8 pixels or 32 bytes
// and returns how many elements (or pixels) it handled.

// A 256-entry table as 16 rows of 16 bytes (row: the element's high nibble,
// column: its low nibble), each row stored as its difference (XOR) from the
// row before within its half. In the lower half, shuffling with v - 16k picks
// row k's difference while v - 16k lies in 0..127 (rows 0 to v's own) and
// gives 0 once it turns negative (bit 7 set), so the XOR of the eight
// shuffles is v's entry; the upper half does the same with v - 128, and the
// sign of v picks the half.
std::size_t lookup_wide(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                        const std::uint8_t* table) {
    __m256i diff[16];
    for (int k = 0; k < 16; ++k) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k));
        if (k % 8 != 0)
            row = _mm_xor_si128(
                row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * (k - 1))));
        diff[k] = _mm256_broadcastsi128_si256(row);
    }
    const __m256i step = _mm256_set1_epi8(16), top = _mm256_set1_epi8(static_cast<char>(0x80));
    const std::size_t blocks = n / 32;
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * i));
        __m256i lo_idx = v, hi_idx = _mm256_xor_si256(v, top);
        __m256i lo = _mm256_shuffle_epi8(diff[0], lo_idx);
        __m256i hi = _mm256_shuffle_epi8(diff[8], hi_idx);
        for (int k = 1; k < 8; ++k) {
            lo_idx = _mm256_sub_epi8(lo_idx, step);
            hi_idx = _mm256_sub_epi8(hi_idx, step);
            lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(diff[k], lo_idx));
            hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(diff[8 + k], hi_idx));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * i), _mm256_blendv_epi8(lo, hi, v));
    }
    return 32 * blocks;
}

using simd::x86::load_rgb8;
using simd::x86::Rgb8;

// Lanes of values 0..255 back to 24 interleaved bytes.
inline void store_rgb8(std::uint8_t* out, __m256i r, __m256i g, __m256i b) {
    const __m256i rg = _mm256_packs_epi32(r, g);  // per lane: r0..3 g0..3 | r4..7 g4..7
    const __m256i bb = _mm256_packs_epi32(b, b);
    const __m256i bytes = _mm256_packus_epi16(rg, bb);  // r g b b per lane, 4 each
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,
                                           0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    const __m256i px = _mm256_shuffle_epi8(bytes, order);
    const __m128i first = _mm256_castsi256_si128(px), second = _mm256_extracti128_si256(px, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(first, _mm_slli_si128(second, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(second, 4));
}

inline __m256i gray8(const Rgb8& c) {
    const __m256i s = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(c.r, _mm256_set1_epi32(9798)),
                         _mm256_mullo_epi32(c.g, _mm256_set1_epi32(19235))),
        _mm256_add_epi32(_mm256_mullo_epi32(c.b, _mm256_set1_epi32(3735)),
                         _mm256_set1_epi32(16384)));
    return _mm256_srai_epi32(s, 15);
}

// Sum of the gray values of the first 8 * (pixels / 8) three-channel pixels;
// each lane adds at most 255 per group, 2^23 groups before a 32-bit lane could
// overflow, so the lanes are emptied every 4096 groups.
std::uint64_t gray_sum_rgb(const std::uint8_t* p, std::size_t pixels) {
    const std::size_t groups = pixels / 8;
    std::uint64_t total = 0;
    for (std::size_t g0 = 0; g0 < groups; g0 += 4096) {
        const std::size_t end = std::min(groups, g0 + 4096);
        __m256i lanes = _mm256_setzero_si256();
        for (std::size_t g = g0; g < end; ++g)
            lanes = _mm256_add_epi32(lanes, gray8(load_rgb8(p + 24 * g)));
        alignas(32) std::uint32_t l[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(l), lanes);
        for (std::uint32_t v : l) total += v;
    }
    return total;
}

inline __m256i blend8(__m256i a, __m256i c, __m256i t) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, c), t), 12);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

std::size_t saturation_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                           std::int32_t a) {
    const std::size_t groups = pixels / 8;
    const __m256i va = _mm256_set1_epi32(a), keep = _mm256_set1_epi32(4096 - a),
                  half = _mm256_set1_epi32(2048);
    for (std::size_t g = 0; g < groups; ++g) {
        const Rgb8 c = load_rgb8(src + 24 * g);
        const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(keep, gray8(c)), half);
        store_rgb8(dst + 24 * g, blend8(va, c.r, t), blend8(va, c.g, t), blend8(va, c.b, t));
    }
    return 8 * groups;
}

// max_num and min_num of the portable loop: b where b is beyond a or a is NaN.
inline __m256 max_num8(__m256 a, __m256 b) {
    const __m256 take = _mm256_or_ps(_mm256_cmp_ps(b, a, _CMP_GT_OQ), _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
    return _mm256_blendv_ps(a, b, take);
}
inline __m256 min_num8(__m256 a, __m256 b) {
    const __m256 take = _mm256_or_ps(_mm256_cmp_ps(b, a, _CMP_LT_OQ), _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
    return _mm256_blendv_ps(a, b, take);
}
// unit_clamp: max_ps(0, v) is (0 > v ? 0 : v), min_ps(1, v) is (1 < v ? 1 : v).
inline __m256 unit_clamp8(__m256 v) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}
inline __m256d unit_clamp4(__m256d v) {
    return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), v));
}

inline __m256 hue_channel8(__m256 h, float n, __m256 mx, __m256 d) {
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    const __m256 x = _mm256_add_ps(h, _mm256_set1_ps(n));
    const __m256 y = _mm256_sub_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.16666667f)), _mm256_set1_ps(0.5f));
    const __m256 q = _mm256_sub_ps(_mm256_add_ps(y, magic), magic);
    const __m256 k = _mm256_sub_ps(x, _mm256_mul_ps(_mm256_set1_ps(6.0f), q));
    // std::min(k, 4 - k) is (4 - k < k ? 4 - k : k), min_ps(4 - k, k).
    const __m256 w = _mm256_min_ps(_mm256_sub_ps(_mm256_set1_ps(4.0f), k), k);
    return quiet_nan8(_mm256_sub_ps(mx, _mm256_mul_ps(d, unit_clamp8(w))));
}

// The hue turn of m planar pixels, 8 at a time; returns the count handled.
std::size_t hue_planes(float* r, float* g, float* b, std::size_t m, float s6) {
    const std::size_t done = m / 8 * 8;
    for (std::size_t k = 0; k < done; k += 8) {
        const __m256 vr = _mm256_loadu_ps(r + k), vg = _mm256_loadu_ps(g + k),
                     vb = _mm256_loadu_ps(b + k);
        const __m256 mx = max_num8(max_num8(vr, vg), vb);
        const __m256 mn = min_num8(min_num8(vr, vg), vb);
        const __m256 d = _mm256_sub_ps(mx, mn);
        // std::max(d, 1e-6) is (d < 1e-6 ? 1e-6 : d), max_ps(1e-6, d).
        const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_set1_ps(0.000001f), d));
        const __m256 from_r = _mm256_mul_ps(_mm256_sub_ps(vg, vb), inv);
        const __m256 from_g = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vb, vr), inv), _mm256_set1_ps(2.0f));
        const __m256 from_b = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vr, vg), inv), _mm256_set1_ps(4.0f));
        const __m256 h6 = _mm256_blendv_ps(_mm256_blendv_ps(from_b, from_g, _mm256_cmp_ps(vg, mx, _CMP_EQ_OQ)),
                                           from_r, _mm256_cmp_ps(mx, vr, _CMP_EQ_OQ));
        const __m256 h = _mm256_add_ps(_mm256_add_ps(h6, _mm256_set1_ps(s6)), _mm256_set1_ps(12.0f));
        _mm256_storeu_ps(r + k, hue_channel8(h, 5.0f, mx, d));
        _mm256_storeu_ps(g + k, hue_channel8(h, 3.0f, mx, d));
        _mm256_storeu_ps(b + k, hue_channel8(h, 1.0f, mx, d));
    }
    return done;
}

std::size_t multiply_add_wide(const float* src, float* dst, std::size_t n, double alpha,
                              double beta) {
    const __m256d va = _mm256_set1_pd(alpha), vb = _mm256_set1_pd(beta);
    const std::size_t done = n / 8 * 8;
    for (std::size_t i = 0; i < done; i += 8) {
        const __m256 x = _mm256_loadu_ps(src + i);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
        const __m128 ylo = _mm256_cvtpd_ps(unit_clamp4(_mm256_add_pd(_mm256_mul_pd(lo, va), vb)));
        const __m128 yhi = _mm256_cvtpd_ps(unit_clamp4(_mm256_add_pd(_mm256_mul_pd(hi, va), vb)));
        _mm256_storeu_ps(dst + i, _mm256_set_m128(yhi, ylo));
    }
    return done;
}
#endif

// ---------------------------------------------------------------------------
// The loops.

void lookup(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, const std::uint8_t* table) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    i = lookup_wide(src, dst, n, table);
#endif
    for (; i + 8 <= n; i += 8) {
        const std::uint8_t a0 = table[src[i]], a1 = table[src[i + 1]], a2 = table[src[i + 2]],
                           a3 = table[src[i + 3]], a4 = table[src[i + 4]], a5 = table[src[i + 5]],
                           a6 = table[src[i + 6]], a7 = table[src[i + 7]];
        dst[i] = a0, dst[i + 1] = a1, dst[i + 2] = a2, dst[i + 3] = a3;
        dst[i + 4] = a4, dst[i + 5] = a5, dst[i + 6] = a6, dst[i + 7] = a7;
    }
    for (; i < n; ++i) dst[i] = table[src[i]];
}

std::uint64_t gray_sum(const std::uint8_t* p, std::size_t pixels, std::size_t c) {
    std::uint64_t total = 0;
    std::size_t k0 = 0;
#if VORNS_TARGET_AVX2
    if (c == 3) {
        total = gray_sum_rgb(p, pixels);
        k0 = pixels / 8 * 8;
    }
#endif
    for (; k0 < pixels; k0 += kChunk) {
        const std::size_t m = std::min(kChunk, pixels - k0);
        const std::uint8_t* q = p + k0 * c;
        // At most 64 values of at most 255: no overflow in 32 bits.
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < m; ++k)
            sum += static_cast<std::uint32_t>(gray_q15(q[k * c], q[k * c + 1], q[k * c + 2]));
        total += sum;
    }
    return total;
}

void saturation(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, std::size_t c,
                std::int32_t a) {
    std::size_t k0 = 0;
#if VORNS_TARGET_AVX2
    if (c == 3) k0 = saturation_rgb(src, dst, pixels, a);
#endif
    const std::int32_t keep = 4096 - a;
    std::int32_t r[kChunk], g[kChunk], b[kChunk];
    for (; k0 < pixels; k0 += kChunk) {
        const std::size_t m = std::min(kChunk, pixels - k0);
        const std::uint8_t* in = src + k0 * c;
        std::uint8_t* q = dst + k0 * c;
        for (std::size_t k = 0; k < m; ++k) {
            r[k] = in[k * c];
            g[k] = in[k * c + 1];
            b[k] = in[k * c + 2];
        }
        for (std::size_t k = 0; k < m; ++k) {
            const std::int32_t t = keep * gray_q15(r[k], g[k], b[k]) + 2048;
            r[k] = std::clamp((a * r[k] + t) >> 12, 0, 255);
            g[k] = std::clamp((a * g[k] + t) >> 12, 0, 255);
            b[k] = std::clamp((a * b[k] + t) >> 12, 0, 255);
        }
        for (std::size_t k = 0; k < m; ++k) {
            q[k * c] = static_cast<std::uint8_t>(r[k]);
            q[k * c + 1] = static_cast<std::uint8_t>(g[k]);
            q[k * c + 2] = static_cast<std::uint8_t>(b[k]);
        }
    }
}

void affine_f32(const float* src, float* dst, std::size_t n, float f, float t) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = unit_clamp(src[i] * f + t);
    // A NaN t (the mean of an image holding NaN or both infinities) meets the
    // NaN elements.
    if (t != t) quiet_nans(dst, n);
}

void scale_f32(const float* src, float* dst, std::size_t n, float f) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = unit_clamp(src[i] * f);
}

void saturation_f32(const float* src, float* dst, std::size_t pixels, std::size_t c, float f) {
    const float keep = 1.0f - f;
    for (std::size_t k = 0; k < pixels; ++k) {
        const float* in = src + k * c;
        float* q = dst + k * c;
        const float r = in[0], g = in[1], b = in[2];
        const float gray = gray_f32(r, g, b) * keep;
        q[0] = quiet_nan(unit_clamp(r * f + gray));
        q[1] = quiet_nan(unit_clamp(g * f + gray));
        q[2] = quiet_nan(unit_clamp(b * f + gray));
    }
}

// The channel of sector offset n under the turned hue h (in sixths of a turn,
// shifted by 12 so it is positive): k = (h + n) mod 6, taken as x - 6q with q
// the nearest integer (ties to even) to x / 6 - 0.5. h stays within a few
// turns for any input (|h6| <= 1 + rounding, or NaN), so round_even holds.
inline float hue_channel(float h, float n, float mx, float d) {
    const float x = h + n;
    const float q = round_even(x * 0.16666667f - 0.5f);
    const float k = x - 6.0f * q;
    return quiet_nan(mx - d * unit_clamp(std::min(k, 4.0f - k)));
}

inline void hue_pixel(float r, float g, float b, float* out, float s6) {
    const float mx = max_num(max_num(r, g), b);
    const float mn = min_num(min_num(r, g), b);
    const float d = mx - mn;
    const float inv = 1.0f / std::max(d, 0.000001f);
    const float from_r = (g - b) * inv, from_g = (b - r) * inv + 2.0f,
                from_b = (r - g) * inv + 4.0f;
    const float h6 = mx == r ? from_r : (g == mx ? from_g : from_b);
    const float h = (h6 + s6) + 12.0f;
    out[0] = hue_channel(h, 5.0f, mx, d);
    out[1] = hue_channel(h, 3.0f, mx, d);
    out[2] = hue_channel(h, 1.0f, mx, d);
}

void hue_f32(const float* src, float* dst, std::size_t pixels, std::size_t c, float s6) {
#if VORNS_TARGET_AVX2
    // Channels gathered into planes a chunk at a time, turned 8 pixels at
    // a time, written back.
    float r[kChunk], g[kChunk], b[kChunk];
    for (std::size_t k0 = 0; k0 < pixels; k0 += kChunk) {
        const std::size_t m = std::min(kChunk, pixels - k0);
        const float* in = src + k0 * c;
        float* q = dst + k0 * c;
        for (std::size_t k = 0; k < m; ++k) {
            r[k] = in[k * c];
            g[k] = in[k * c + 1];
            b[k] = in[k * c + 2];
        }
        for (std::size_t k = hue_planes(r, g, b, m, s6); k < m; ++k) {
            float out[3];
            hue_pixel(r[k], g[k], b[k], out, s6);
            r[k] = out[0];
            g[k] = out[1];
            b[k] = out[2];
        }
        for (std::size_t k = 0; k < m; ++k) {
            q[k * c] = r[k];
            q[k * c + 1] = g[k];
            q[k * c + 2] = b[k];
        }
    }
#else
    for (std::size_t k = 0; k < pixels; ++k) {
        const float* in = src + k * c;
        hue_pixel(in[0], in[1], in[2], dst + k * c, s6);
    }
#endif
}

void multiply_add_f32(const float* src, float* dst, std::size_t n, double alpha, double beta) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    i = multiply_add_wide(src, dst, n, alpha, beta);
#endif
    for (; i < n; ++i)
        dst[i] = static_cast<float>(unit_clamp(static_cast<double>(src[i]) * alpha + beta));
    // A NaN beta (from the mean of an image holding NaN or both infinities)
    // meets the NaN elements.
    if (alpha != alpha || beta != beta) quiet_nans(dst, n);
}

// powf is costly and images often hold few distinct values (8-bit data scaled
// to [0, 1]): results are remembered in a small table keyed by the input's
// bits, the slot taken from the low exponent bits and the high mantissa bits
// (256 levels of one scale land in distinct slots). The key 0xffffffff is a
// NaN, never looked up: inputs are max(x, 0).
void gamma_f32(const float* src, float* dst, std::size_t n, float g) {
    constexpr unsigned kBits = 11;
    std::uint32_t keys[1u << kBits];
    float results[1u << kBits];
    std::fill(std::begin(keys), std::end(keys), 0xffffffffu);
    for (std::size_t i = 0; i < n; ++i) {
        // max(x, 0) on the bits: x > 0 exactly when its bits lie in
        // [1, 0x7f800000] (positive subnormal to +inf); NaN and -0 give +0.
        std::uint32_t bits = std::bit_cast<std::uint32_t>(src[i]);
        bits &= 0u - static_cast<std::uint32_t>(bits - 1u < 0x7f800000u);
        const float x = std::bit_cast<float>(bits);
        const std::uint32_t slot = (bits >> 15) & ((1u << kBits) - 1);
        if (keys[slot] != bits) {
            keys[slot] = bits;
            results[slot] = std::pow(x, g);
        }
        dst[i] = results[slot];
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{lookup,     gray_sum,         saturation, affine_f32, scale_f32,
                    saturation_f32, hue_f32, multiply_add_f32, gamma_f32};

}  // namespace vorns_core::ops::color::VORNS_TARGET
