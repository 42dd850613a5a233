// The entry points of the flip kernels' two builds: the portable one
// (flip.cpp) and the one compiled for AVX2 and FMA (flip_avx2.cpp), both from
// flip_body.h. The kernels are byte moves, so they work on pixels of any
// size in bytes; hflip, rot90 and transpose pick one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::flip {

// Rows with their pixel order reversed: output row y (dst + y * dst_stride)
// holds the pixels of source row src + y * src_stride (the stride may be
// negative) from last to first.
struct ReverseJob {
    const std::uint8_t* src;
    std::ptrdiff_t src_stride;
    std::uint8_t* dst;
    std::size_t dst_stride;
    std::size_t h, w, px;  // rows, pixels per row, bytes per pixel
};

// A transposition: the out_h x out_w result (rows packed, px bytes per
// pixel) whose row y starts at source pixel first + y * row_step and steps
// `step` bytes per output pixel. The source pixel after the last of every
// source row is read only where row_step < 0 for output row 0 and where
// row_step > 0 for the last output row; both are copied exactly.
struct TransposeJob {
    const std::uint8_t* first;
    std::ptrdiff_t row_step, step;
    std::uint8_t* dst;
    std::size_t out_h, out_w, px;
};

struct Kernels {
    void (*reverse_rows)(const ReverseJob& job);
    void (*transpose)(const TransposeJob& job);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::flip
