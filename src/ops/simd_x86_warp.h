// Explicit AVX2 routine of the uint8 affine warp: the bilinear blend of eight
// three-channel pixels at once, byte-identical to the one-pixel loop. Call it
// only when avx2_available() is true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::simd::x86::avx2 {

// Blends eight pixels of a row-major W x H x 3 source from their positions x8,
// y8 (1/256 pixel, biased by 2^21 pixels) and writes 24 bytes to dst. Returns
// false and writes nothing when any of the eight needs a tap outside the
// source, or would read within 3W + 7 bytes of its end.
bool warp_bilinear_rgb8(const std::uint8_t* src, std::size_t src_len, std::int32_t w,
                        std::int32_t h, const std::int32_t* x8, const std::int32_t* y8,
                        std::uint8_t* dst);

}  // namespace vorns_core::ops::simd::x86::avx2
