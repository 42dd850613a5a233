// The fixed-point bilinear of the uint8 resize as a plan over raw storage,
// shared by the portable build (resize.cpp) and the AVX2 build
// (resize_avx2.cpp) of the same row loops. resize.cpp builds the tap tables
// and the weights once per call; the bodies only loop over integers, so the
// two builds give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // Set for the three-channel AVX2 form only: the column offsets as 32-bit
    // values (the whole source then fits 32-bit offsets). Its horizontal rows
    // are planar, one run of out_w values per channel.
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
    // Three channels through the explicit AVX2 routine.
    bool rgb_routine = false;
};

namespace portable {
void resize_u8_impl(const LinearPlan& plan);
void halve_u8(const HalvePlan& plan);
}  // namespace portable
namespace avx2 {
void resize_u8_impl(const LinearPlan& plan);
void halve_u8(const HalvePlan& plan);
}  // namespace avx2

}  // namespace vorns_core::ops::resize::u8
