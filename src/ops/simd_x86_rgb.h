// Eight three-channel byte pixels (24 bytes) spread into 32-bit lanes, one
// vector per channel: the load shared by the colour kernels' AVX2 builds.
// Included only by AVX2 builds, each of which keeps its own copy (internal
// linkage).
#pragma once

#if !VORNS_TARGET_AVX2 || !defined(__AVX2__)
#error "simd_x86_rgb.h belongs to the AVX2 builds"
#endif

#include <immintrin.h>

#include <cstdint>

namespace vorns_core::ops::simd::x86 {
namespace {

// Channels 0, 1 and 2 of eight pixels, each value 0..255 in a 32-bit lane.
struct Rgb8 {
    __m256i r, g, b;
};

// Reads exactly 24 bytes.
inline Rgb8 load_rgb8(const std::uint8_t* in) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
    const auto pick = [&](__m128i from_lo, __m128i from_hi) {
        return _mm256_cvtepu8_epi32(
            _mm_or_si128(_mm_shuffle_epi8(lo, from_lo), _mm_shuffle_epi8(hi, from_hi)));
    };
    return {pick(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1)),
            pick(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1)),
            pick(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                 _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1))};
}

}  // namespace
}  // namespace vorns_core::ops::simd::x86
