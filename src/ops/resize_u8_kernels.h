// The entry points of the uint8 linear resize kernel's two builds: the
// portable one (resize_u8.cpp) and the one compiled for AVX2 and FMA
// (resize_u8_avx2.cpp), both from resize_u8_body.h. The fixed-point bilinear
// and the exact halving take plans over raw storage: resize.cpp builds the
// taps and weights once per call, the bodies only loop over integers, so the
// two builds give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resize_rows.h"

namespace vorns_core::ops::resize::u8 {

struct LinearPlan {
    const std::uint8_t* src = nullptr;
    std::size_t src_len = 0;  // elements of the whole source
    std::size_t src_w = 0, c = 0;
    std::uint8_t* dst = nullptr;
    std::size_t out_h = 0, out_w = 0;
    // Per output column: element offsets of the two source pixels within a
    // source row, and their 11-bit weights.
    const std::size_t* off0 = nullptr;
    const std::size_t* off1 = nullptr;
    const std::int32_t* w0 = nullptr;
    const std::int32_t* w1 = nullptr;
    // Per output row: the two absolute source rows and their 11-bit weights.
    const std::size_t* row0 = nullptr;
    const std::size_t* row1 = nullptr;
    const std::int32_t* wy0 = nullptr;
    const std::int32_t* wy1 = nullptr;
    // Set for three channels when the whole source fits 32-bit offsets: the
    // column offsets as 32-bit values, for the AVX2 build, whose horizontal
    // rows are then planar, one run of out_w values per channel. The portable
    // build leaves them unread.
    const std::int32_t* off0_32 = nullptr;
    const std::int32_t* off1_32 = nullptr;
    // out_w values each: the offsets of one row from the start of the source.
    std::int32_t* abs0 = nullptr;
    std::int32_t* abs1 = nullptr;
    // Two horizontal-row buffers of out_w * c values each.
    std::int32_t* upper = nullptr;
    std::int32_t* lower = nullptr;
};

// An exact halving of both axes, where the bilinear taps are all (2i, 2i + 1,
// 0.5) and every output byte is (p00 + p01 + p10 + p11 + 2) >> 2 of its 2 x 2
// source block.
struct HalvePlan {
    const std::uint8_t* src = nullptr;
    std::size_t src_w = 0, c = 0;
    std::size_t x_min = 0, y_min = 0;
    std::uint8_t* dst = nullptr;
    std::size_t out_h = 0, out_w = 0;
};

struct Kernels {
    void (*linear)(const LinearPlan& plan);
    void (*halve)(const HalvePlan& plan);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::resize::u8
