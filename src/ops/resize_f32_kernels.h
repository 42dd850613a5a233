// The entry points of the float32 bilinear resize kernel's two builds: the
// portable one (resize_f32.cpp) and the one compiled for AVX2 and FMA
// (resize_f32_avx2.cpp), both from resize_f32_body.h. resize.cpp builds the
// taps once per call.
#pragma once

#include <cstddef>

#include "resize_rows.h"

namespace vorns_core::ops::resize::f32 {

// The float32 bilinear of float32 buffers: per output row, the horizontal
// rows of its two source rows ((s1 - s0) * fx + s0 per column and channel),
// then (lower - upper) * fy + upper; every step rounded to float32 on its own.
struct LinearPlan {
    const float* src = nullptr;     // source row 0
    std::ptrdiff_t src_stride = 0;  // elements from one source row to the next
    std::size_t row_elems = 0;      // elements of a source row
    std::size_t c = 0;
    float* dst = nullptr;  // out_h rows of out_w * c values, packed
    std::size_t out_h = 0, out_w = 0;
    // Per output column: element offsets of the two source pixels within a
    // source row, and the weight of the second.
    const std::size_t* off0 = nullptr;
    const std::size_t* off1 = nullptr;
    const float* fx = nullptr;
    // fx with every value repeated four times: the weights of one pixel's
    // four lanes.
    const float* fx4 = nullptr;
    // Per output row: the two absolute source rows and the weight of the second.
    const std::size_t* row0 = nullptr;
    const std::size_t* row1 = nullptr;
    const float* fy = nullptr;
    // Two horizontal-row buffers of out_w * c values each.
    float* upper = nullptr;
    float* lower = nullptr;
};

struct Kernels {
    void (*linear)(const LinearPlan& plan);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::resize::f32
