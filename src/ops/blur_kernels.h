// The entry points of the Gaussian blur's two builds: the portable one
// (blur.cpp) and the one compiled for AVX2 and FMA (blur_avx2.cpp), both from
// blur_body.h. Both builds see the same plan and index tables, made once per
// call by blur.cpp, which picks one table of entry points per call.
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

// q holds the fixed-point taps (each at most 256, summing to 256); kernel
// the float taps. The float32 path returns its sums through the element rule.
struct Kernels {
    void (*blur_u8)(const BlurPlan& plan, const std::uint16_t* q, const std::uint8_t* src,
                    std::uint8_t* dst, const U8Work& work);
    void (*float_u8)(const BlurPlan& plan, const float* kernel, const std::uint8_t* src,
                     std::uint8_t* dst, const FloatWork& work);
    void (*float_u16)(const BlurPlan& plan, const float* kernel, const std::uint16_t* src,
                      std::uint16_t* dst, const FloatWork& work);
    void (*float_i32)(const BlurPlan& plan, const float* kernel, const std::int32_t* src,
                      std::int32_t* dst, const FloatWork& work);
    void (*float_f32)(const BlurPlan& plan, const float* kernel, const float* src, float* dst,
                      const FloatWork& work);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::blur
