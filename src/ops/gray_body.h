// The loops of the gray conversion, compiled once into the portable build
// (gray.cpp) and once into the AVX2 build (gray_avx2.cpp). Include with
// VORNS_TARGET defined. The loops are plain integer and float32 arithmetic
// without contraction, so both builds give the same bits; the float32 sums
// write every NaN as one quiet NaN (quiet_nan.h), since +inf and -inf in one
// pixel make NaNs whose bits would otherwise depend on the form.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including gray_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gray_kernels.h"
#include "quiet_nan.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::color::gray::VORNS_TARGET {
namespace {

constexpr float kFloatMax = 3.4028235e38f;

inline std::uint8_t q15(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((9798 * r + 19235 * g + 3735 * b + 16384) >> 15);
}

// The most common shapes get loops with constant strides, which vectorise.
template <std::size_t C, std::size_t N>
void weighted_u8_fixed(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = q15(src[i * C], src[i * C + 1], src[i * C + 2]);
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = g;
    }
}

template <std::size_t N>
void copy_channel0_u8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t c) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = src[i * c];
}

std::uint8_t gray_u8(const std::uint8_t* px, std::size_t c, int method) {
    switch (method) {
        case 0:
            return c >= 3 ? q15(px[0], px[1], px[2]) : px[0];
        case 1: {
            std::uint8_t mn = px[0], mx = px[0];
            for (std::size_t k = 1; k < c; ++k) {
                mn = px[k] < mn ? px[k] : mn;
                mx = px[k] > mx ? px[k] : mx;
            }
            // (mn + mx) * 0.5 truncated, exact in integers.
            return static_cast<std::uint8_t>((static_cast<unsigned>(mn) + mx) >> 1);
        }
        case 2: {
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < c; ++k) sum += px[k];
            // floor(sum / C) in float64 equals the integer quotient.
            return static_cast<std::uint8_t>(sum / c);
        }
        default: {
            std::uint8_t mx = px[0];
            for (std::size_t k = 1; k < c; ++k) mx = px[k] > mx ? px[k] : mx;
            return mx;
        }
    }
}

#if VORNS_TARGET_AVX2
// Weighted averages of eight three-channel pixels per step (n_out 1 or 3);
// returns the number of pixels done. Each 128-bit half holds four pixels
// (bytes 0..15 and 12..27 of the step, so a step needs 28 readable bytes);
// madd forms 9798 r + 19235 g and 3735 b + 16384 * 1 in 32 bits.
std::size_t weighted_u8_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                            std::size_t n_out) {
    const __m256i rg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                        0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i b1 = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1,
                                        -1, 2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1,
                                        -1, -1);
    const __m256i one_hi = _mm256_set1_epi32(1 << 16);
    const __m256i w_rg = _mm256_set1_epi32((19235 << 16) | 9798);
    const __m256i w_b1 = _mm256_set1_epi32((16384 << 16) | 3735);
    // Byte 0 of every 32-bit lane: three times each (n_out 3) or once.
    const __m256i triple = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,
                                            0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256i single = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1);
    std::size_t i = 0;
    for (; 3 * i + 28 <= 3 * n; i += 8) {
        const std::uint8_t* p = src + 3 * i;
        const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                              reinterpret_cast<const __m128i*>(p));
        const __m256i sum =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, rg), w_rg),
                             _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(x, b1), one_hi), w_b1));
        const __m256i gray = _mm256_srli_epi32(sum, 15);
        alignas(32) std::uint8_t tmp[32];
        if (n_out == 3) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), _mm256_shuffle_epi8(gray, triple));
            std::memcpy(dst + 3 * i, tmp, 12);
            std::memcpy(dst + 3 * i + 12, tmp + 16, 12);
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), _mm256_shuffle_epi8(gray, single));
            std::memcpy(dst + i, tmp, 4);
            std::memcpy(dst + i + 4, tmp + 16, 4);
        }
    }
    return i;
}

// The float32 weighted average of eight three-channel pixels per step, the
// products and sums in the order of weighted_f32. The 24 floats come in three
// loads; two blends and a permute collect each channel.
std::size_t weighted_f32_wide(const float* src, float* dst, std::size_t n, std::size_t n_out) {
    const __m256i r_at = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i g_at = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i b_at = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i o0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i o1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i o2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f),
                 wb = _mm256_set1_ps(0.114f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* p = src + 3 * i;
        const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8),
                     c = _mm256_loadu_ps(p + 16);
        const __m256 r = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), r_at);
        const __m256 g = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), g_at);
        const __m256 bl = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), b_at);
        const __m256 gray = quiet_nan8(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(r, wr), _mm256_mul_ps(g, wg)), _mm256_mul_ps(bl, wb)));
        if (n_out == 3) {
            float* q = dst + 3 * i;
            _mm256_storeu_ps(q, _mm256_permutevar8x32_ps(gray, o0));
            _mm256_storeu_ps(q + 8, _mm256_permutevar8x32_ps(gray, o1));
            _mm256_storeu_ps(q + 16, _mm256_permutevar8x32_ps(gray, o2));
        } else {
            _mm256_storeu_ps(dst + i, gray);
        }
    }
    return i;
}
#endif

void u8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t c, std::size_t n_out,
        int method) {
#if VORNS_TARGET_AVX2
    if (method == 0 && c == 3 && (n_out == 3 || n_out == 1)) {
        const std::size_t done = weighted_u8_rgb(src, dst, n, n_out);
        src += 3 * done;
        dst += n_out * done;
        n -= done;
    }
#endif
    if (method == 0) {
        if (c == 3 && n_out == 3) return weighted_u8_fixed<3, 3>(src, dst, n);
        if (c == 3 && n_out == 1) return weighted_u8_fixed<3, 1>(src, dst, n);
        if (c == 4 && n_out == 3) return weighted_u8_fixed<4, 3>(src, dst, n);
        if (c < 3 && n_out == 3) return copy_channel0_u8<3>(src, dst, n, c);
        if (c < 3 && n_out == 1) return copy_channel0_u8<1>(src, dst, n, c);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = gray_u8(src + i * c, c, method);
        std::uint8_t* out = dst + i * n_out;
        for (std::size_t k = 0; k < n_out; ++k) out[k] = g;
    }
}

inline float weighted_f32(float r, float g, float b) {
    const float a = r * 0.299f;
    const float m = g * 0.587f;
    const float s = a + m;
    const float bb = b * 0.114f;
    return quiet_nan(s + bb);
}

float gray_f32(const float* px, std::size_t c, int method) {
    switch (method) {
        case 0:
            return c >= 3 ? weighted_f32(px[0], px[1], px[2]) : px[0];
        case 1: {
            float mx = -kFloatMax, mn = kFloatMax;
            for (std::size_t k = 0; k < c; ++k) {
                // A NaN channel fails both tests and is passed over.
                if (px[k] > mx) mx = px[k];
                if (px[k] < mn) mn = px[k];
            }
            float v = (mx + mn) * 0.5f;
            v = v > 0.0f ? v : 0.0f;
            return v < 1.0f ? v : 1.0f;
        }
        case 2: {
            float sum = 0.0f;
            for (std::size_t k = 0; k < c; ++k) sum += px[k];
            return quiet_nan(sum / static_cast<float>(c));
        }
        default: {
            float mx = -kFloatMax;
            for (std::size_t k = 0; k < c; ++k)
                if (px[k] > mx) mx = px[k];
            return mx;
        }
    }
}

template <std::size_t N>
void weighted_f32_rgb(const float* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float g = weighted_f32(src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = g;
    }
}

void f32(const float* src, float* dst, std::size_t n, std::size_t c, std::size_t n_out,
         int method) {
#if VORNS_TARGET_AVX2
    if (method == 0 && c == 3 && (n_out == 3 || n_out == 1)) {
        const std::size_t done = weighted_f32_wide(src, dst, n, n_out);
        src += 3 * done;
        dst += n_out * done;
        n -= done;
    }
#endif
    if (method == 0 && c == 3 && n_out == 3) return weighted_f32_rgb<3>(src, dst, n);
    if (method == 0 && c == 3 && n_out == 1) return weighted_f32_rgb<1>(src, dst, n);
    for (std::size_t i = 0; i < n; ++i) {
        const float g = gray_f32(src + i * c, c, method);
        float* out = dst + i * n_out;
        for (std::size_t k = 0; k < n_out; ++k) out[k] = g;
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{u8, f32};

}  // namespace vorns_core::ops::color::gray::VORNS_TARGET
