// The entry points of the colour kernels' two builds: the portable one
// (color.cpp) and the one compiled for AVX2 and FMA (color_avx2.cpp), both
// from color_body.h. The functions of color.h pick one table per call.
// Kernels read src and write dst, which may be the same storage (an edit in
// place) or separate arrays of the same shape; kernels of channels 0 to 2
// write only those channels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::color {

struct Kernels {
    // dst[i] = table[src[i]] for n elements.
    void (*lookup)(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                   const std::uint8_t* table);
    // Sum of the Q15 gray values of channels 0 to 2 of `pixels` pixels of c >= 3
    // channels.
    std::uint64_t (*gray_sum)(const std::uint8_t* p, std::size_t pixels, std::size_t c);
    // The Q12 saturation blend of channels 0 to 2 with weight a (|a| <= 2^23).
    void (*saturation)(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                       std::size_t c, std::int32_t a);
    // dst[i] = clamp(src[i] * f + t, 0, 1) in float32.
    void (*affine_f32)(const float* src, float* dst, std::size_t n, float f, float t);
    // dst[i] = clamp(src[i] * f, 0, 1) in float32.
    void (*scale_f32)(const float* src, float* dst, std::size_t n, float f);
    void (*saturation_f32)(const float* src, float* dst, std::size_t pixels, std::size_t c,
                           float f);
    // s6: the shift in sixths of a turn.
    void (*hue_f32)(const float* src, float* dst, std::size_t pixels, std::size_t c, float s6);
    void (*multiply_add_f32)(const float* src, float* dst, std::size_t n, double alpha,
                             double beta);
    void (*gamma_f32)(const float* src, float* dst, std::size_t n, float g);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::color
