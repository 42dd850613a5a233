// The loops of the Normalize kernel, compiled once into the portable build
// (normalize.cpp) and once into the AVX2 build (normalize_avx2.cpp). Include
// with VORNS_TARGET defined. Every loop keeps its rounding steps (float32
// multiply then add for three-channel uint8; one rounding from float64
// otherwise), so both builds, and the explicit AVX2 routine, give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including normalize_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "normalize_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::normalize::VORNS_TARGET {
namespace {

#if VORNS_TARGET_AVX2
// Blocks of 24 elements (8 pixels), three groups of eight lanes: lanes of the
// second group take table entries 8..11 then 0..3, those of the third 4..11,
// so every element meets the entry of its channel. Writes
// min(src_len / 24, dst_len / 24) blocks and returns their count.
std::size_t affine_u8_rgb(const std::uint8_t* src, std::size_t src_len, float* dst,
                          std::size_t dst_len, const float* scale, const float* offset) {
    const std::size_t blocks = src_len < dst_len ? src_len / 24 : dst_len / 24;
    if (blocks == 0) return 0;
    float s24[24], o24[24];
    for (std::size_t j = 0; j < 24; ++j) {
        s24[j] = scale[j % 12];
        o24[j] = offset[j % 12];
    }
    __m256 s[3], o[3];
    for (int g = 0; g < 3; ++g) {
        s[g] = _mm256_loadu_ps(s24 + 8 * g);
        o[g] = _mm256_loadu_ps(o24 + 8 * g);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* in = src + 24 * b;
        float* out = dst + 24 * b;
        for (int g = 0; g < 3; ++g) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g));
            const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
            // Multiply and add stay two roundings: no fused multiply-add.
            _mm256_storeu_ps(out + 8 * g, _mm256_add_ps(_mm256_mul_ps(v, s[g]), o[g]));
        }
    }
    return blocks;
}
#endif

void affine_u8x12(const std::uint8_t* src, float* dst, std::size_t n, const float* scale,
                  const float* offset) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    i = 24 * affine_u8_rgb(src, n, dst, n, scale, offset);
#endif
    // Four pixels per block, each block starting on table entry 0.
    for (; i + 12 <= n; i += 12)
        for (std::size_t j = 0; j < 12; ++j)
            dst[i + j] = static_cast<float>(src[i + j]) * scale[j] + offset[j];
    for (std::size_t j = 0; i < n; ++i, ++j)
        dst[i] = static_cast<float>(src[i]) * scale[j] + offset[j];
}

void lookup_u8(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
               const float* table) {
    if (c == 1) {
        for (std::size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
        return;
    }
    for (std::size_t i = 0; i < n; i += c)
        for (std::size_t ch = 0; ch < c; ++ch) dst[i + ch] = table[ch * 256 + src[i + ch]];
}

// The element widened to float64; int32 passes through the nearest float32
// first, so magnitudes beyond 2^24 lose their low bits.
template <class T>
inline double widen(T x) {
    if constexpr (std::is_same_v<T, std::int32_t>)
        return static_cast<double>(static_cast<float>(x));
    else
        return static_cast<double>(x);
}

// mean and scale are finite (the pipeline refuses anything else), so a NaN
// in the output is a NaN element carried through with its bits.
template <class T>
void go(const T* src, float* dst, std::size_t n, std::size_t c, const double* m,
        const double* k) {
    if (c == 1) {
        const double m0 = m[0], k0 = k[0];
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>((widen(src[i]) - m0) * k0);
    } else {
        for (std::size_t i = 0; i < n; i += c)
            for (std::size_t ch = 0; ch < c; ++ch)
                dst[i + ch] = static_cast<float>((widen(src[i + ch]) - m[ch]) * k[ch]);
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{affine_u8x12, lookup_u8, go<std::uint8_t>, go<std::uint16_t>, go<std::int32_t>, go<float>};

}  // namespace vorns_core::ops::normalize::VORNS_TARGET
