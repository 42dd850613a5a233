// The three-channel bilinear steps of the uint8 resize (horizontal gather of
// eight pixels, vertical blend to interleaved bytes) as routines of their
// own. Each runs in its AVX2 form when avx2_available() is true and in the
// portable form otherwise; both give exactly the integers below. The resize
// itself calls its build's forms directly (resize_u8_body.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorns_core::ops::simd::x86 {

// Horizontal bilinear of eight three-channel pixels: for pixel p and channel
// k, out_k[p] = w0[p] * src[off0[p] + k] + w1[p] * src[off1[p] + k], offsets
// in bytes from the start of src. Reads four bytes at each offset, so it
// refuses (returns false, writes nothing) when a read would pass the end.
bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
               std::span<const std::int32_t, 8> off1, std::span<const std::int32_t, 8> w0,
               std::span<const std::int32_t, 8> w1, std::span<std::int32_t, 8> out0,
               std::span<std::int32_t, 8> out1, std::span<std::int32_t, 8> out2);

// Channels R, G, B of one horizontal row, held as three planar rows.
using PlanarRows = std::array<std::span<const std::int32_t>, 3>;

// Vertical bilinear step: for every pixel i of the first 8 * floor(n / 8),
// n = out.size() / 3, and channel c, byte 3i + c of out =
// clamp((((U_c[i] >> 4) * wy0 >> 16) + ((L_c[i] >> 4) * wy1 >> 16) + 2) >> 2,
// 0, 255). Later bytes are left untouched; only the row starts are read.
void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0, std::int32_t wy1,
              std::span<std::uint8_t> out);

}  // namespace vorns_core::ops::simd::x86
