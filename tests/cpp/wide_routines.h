// The AVX2 routines that the kernels run inlined, each on its own, for the
// tests of which inputs they accept and which bytes they leave untouched.
// Compiled for AVX2 and FMA (wide_routines_avx2.cpp) outside the kernels'
// tables; call only when simd::cpu_has_avx2_fma().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorns_test::wide {

// One group of the affine warp's three-channel uint8 blend (simd_x86_warp.h):
// blends eight pixels of a row-major W x H x 3 source from their positions
// x8, y8 (1/256 pixel, biased by 2^21 pixels) and writes 24 bytes to dst.
// Returns false and writes nothing when any of the eight needs a tap outside
// the source, or would read within 3W + 7 bytes of its end.
bool warp_rgb8_group(const std::uint8_t* src, std::size_t src_len, std::int32_t w, std::int32_t h,
                     const std::int32_t* x8, const std::int32_t* y8, std::uint8_t* dst);

// The uint8 resize's horizontal gather and vertical blend
// (simd_x86_resize.h, which states what they compute).
bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
               std::span<const std::int32_t, 8> off1, std::span<const std::int32_t, 8> w0,
               std::span<const std::int32_t, 8> w1, std::span<std::int32_t, 8> out0,
               std::span<std::int32_t, 8> out1, std::span<std::int32_t, 8> out2);

using PlanarRows = std::array<std::span<const std::int32_t>, 3>;

void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0, std::int32_t wy1,
              std::span<std::uint8_t> out);

}  // namespace vorns_test::wide
