// The two passes of the Gaussian blur over raw row-major storage, shared by
// the portable build (blur.cpp) and the AVX2 build (blur_avx2.cpp) of the same
// body. Both builds see the same plan and tables, made once per call by
// blur.cpp; the bodies only loop, so the two builds give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::blur {

// Geometry of one blur call. With n taps and r = n / 2, tap k reads offset
// k - r, so a padded line has n - 1 more entries than the image line.
struct BlurPlan {
    std::size_t h = 0, w = 0, c = 0;
    std::size_t n = 0, r = 0;
    // Source column of padded column j (W + n - 1 entries, reflect-101).
    const std::size_t* cols = nullptr;
    // Source row of padded row j = y + k (H + n - 1 entries, reflect-101).
    const std::size_t* rows = nullptr;
    // Horizontal rows kept in a ring of n slots indexed by padded row (each
    // padded row computed once, border rows twice); otherwise one slot per
    // source row, each computed once, which wins when the kernel is long
    // against the image height.
    bool ring = false;
};

// Work storage, allocated by the caller: padded holds (W + n - 1) * C values
// (uint8 widened to 16 bits in the fixed-point path),
// hrows (ring ? n : H) rows of W * C values, taprows n pointers, acc W * C
// floats (float path with a non-float element only).
struct U8Work {
    std::uint16_t* padded;
    std::uint16_t* hrows;
    const std::uint16_t** taprows;
};
struct FloatWork {
    float* padded;
    float* hrows;
    const float** taprows;
    float* acc;
};

// Turns a row of float32 sums into elements; defined in the portable build so
// that the element rule is compiled once.
template <class T>
using StoreRow = void (*)(const float* acc, T* out, std::size_t len);

// Entry points, one set per build (blur_passes_impl.h). q holds the
// fixed-point taps (each at most 256, summing to 256); kernel the float taps;
// store is unused for float32.
namespace portable {
void gaussian_blur_u8_impl(const BlurPlan& plan, const std::uint16_t* q, const std::uint8_t* src,
                           std::uint8_t* dst, const U8Work& work);
void blur_float(const BlurPlan& plan, const float* kernel, const std::uint8_t* src,
                std::uint8_t* dst, const FloatWork& work, StoreRow<std::uint8_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const std::uint16_t* src,
                std::uint16_t* dst, const FloatWork& work, StoreRow<std::uint16_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const std::int32_t* src,
                std::int32_t* dst, const FloatWork& work, StoreRow<std::int32_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const float* src, float* dst,
                const FloatWork& work, StoreRow<float> store);
}  // namespace portable

namespace avx2 {
void gaussian_blur_u8_impl(const BlurPlan& plan, const std::uint16_t* q, const std::uint8_t* src,
                           std::uint8_t* dst, const U8Work& work);
void blur_float(const BlurPlan& plan, const float* kernel, const std::uint8_t* src,
                std::uint8_t* dst, const FloatWork& work, StoreRow<std::uint8_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const std::uint16_t* src,
                std::uint16_t* dst, const FloatWork& work, StoreRow<std::uint16_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const std::int32_t* src,
                std::int32_t* dst, const FloatWork& work, StoreRow<std::int32_t> store);
void blur_float(const BlurPlan& plan, const float* kernel, const float* src, float* dst,
                const FloatWork& work, StoreRow<float> store);
}  // namespace avx2

}  // namespace vorns_core::ops::blur
