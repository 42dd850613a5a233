// The entry points of the gray conversion's two builds: the portable one
// (gray.cpp) and the one compiled for AVX2 and FMA (gray_avx2.cpp), both from
// gray_body.h. to_gray_u8 and to_gray_f32 pick one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::color::gray {

struct Kernels {
    // n pixels of c channels in, n pixels of n_out channels out; method is the
    // index of GrayMethod. In the AVX2 build the explicit eight-pixel routines
    // take three-channel weighted averages.
    void (*u8)(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t c,
               std::size_t n_out, int method);
    void (*f32)(const float* src, float* dst, std::size_t n, std::size_t c, std::size_t n_out,
                int method);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::color::gray
