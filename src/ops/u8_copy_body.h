// The loops of the uint8 round trip, compiled once into the portable build
// (u8_copy.cpp) and once into the AVX2 build (u8_copy_avx2.cpp), which adds
// an explicit 32-element routine for the way in. Include with VORNS_TARGET
// defined. Same bits in every form.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including u8_copy_body.h"
#endif

#include <cstddef>
#include <cstdint>

#include "u8_copy.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::u8_copy::VORNS_TARGET {
namespace {

inline std::uint8_t one_to_u8(float x) {
    float y = x * 255.0f;
    if (!(y > 0.0f)) return 0;  // NaN too
    if (y >= 255.0f) return 255;
    const auto k = static_cast<std::int32_t>(y);  // y - k is exact
    return static_cast<std::uint8_t>(k + (y - static_cast<float>(k) >= 0.5f ? 1 : 0));
}

#if VORNS_TARGET_AVX2
inline __m256i round_block(const float* p) {
    __m256 y = _mm256_mul_ps(_mm256_loadu_ps(p), _mm256_set1_ps(255.0f));
    y = _mm256_max_ps(y, _mm256_setzero_ps());  // NaN gives the second operand, 0
    y = _mm256_min_ps(y, _mm256_set1_ps(255.0f));
    const __m256i k = _mm256_cvttps_epi32(y);
    const __m256 frac = _mm256_sub_ps(y, _mm256_cvtepi32_ps(k));
    return _mm256_sub_epi32(
        k, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

std::size_t to_u8_wide(const float* src, std::uint8_t* dst, std::size_t n) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_packs_epi32(round_block(src + i), round_block(src + i + 8));
        const __m256i b = _mm256_packs_epi32(round_block(src + i + 16), round_block(src + i + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    return i;
}
#endif

void to_u8(const float* src, std::uint8_t* dst, std::size_t n) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    i = to_u8_wide(src, dst, n);
#endif
    for (; i < n; ++i) dst[i] = one_to_u8(src[i]);
}

void from_u8(const std::uint8_t* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
}

}  // namespace

extern const Kernels table;
const Kernels table{to_u8, from_u8};

}  // namespace vorns_core::ops::u8_copy::VORNS_TARGET
