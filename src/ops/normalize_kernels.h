// The entry points of the Normalize kernel's two builds: the portable one
// (normalize.cpp) and the one compiled for AVX2 and FMA (normalize_avx2.cpp),
// both from normalize_body.h. normalize() picks one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::normalize {

struct Kernels {
    // Three-channel uint8: dst[i] = float(src[i]) * scale[i % 12] + offset[i % 12]
    // in float32, n elements from a pixel boundary. In the AVX2 build the
    // explicit eight-lane routine takes the 24-element blocks.
    void (*affine_u8x12)(const std::uint8_t* src, float* dst, std::size_t n, const float* scale,
                         const float* offset);
    // uint8, any channel count: dst[i] = table[(i % c) * 256 + src[i]].
    void (*lookup_u8)(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
                      const float* table);
    // float32((x - m[c]) * k[c]) in float64, n elements of c channels. The
    // uint8 instance gives the lookup table's values without the table.
    void (*go_u8)(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
                  const double* m, const double* k);
    void (*go_u16)(const std::uint16_t* src, float* dst, std::size_t n, std::size_t c,
                   const double* m, const double* k);
    void (*go_i32)(const std::int32_t* src, float* dst, std::size_t n, std::size_t c,
                   const double* m, const double* k);
    void (*go_f32)(const float* src, float* dst, std::size_t n, std::size_t c, const double* m,
                   const double* k);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::normalize
