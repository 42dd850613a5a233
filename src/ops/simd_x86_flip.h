// Explicit AVX2 routines of the flips and quarter turns: the pixel order of a
// row reversed sixteen pixels at a time with byte shuffles, and 8 x 8-pixel
// blocks transposed in registers. Pure byte moves, so the results equal the
// portable loops'; callers reach them only when avx2_available().
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::simd::x86::avx2 {

// For x < the returned count (16 * floor(w / 16), or 0 when pixel_bytes is
// not 1, 2, 3, 4, 6, 8, 12 or 16), writes pixel x of dst as pixel w - 1 - x of src, pixels
// being pixel_bytes bytes long. Reads and writes only those pixels; the
// caller moves pixels from the returned count on.
std::size_t reverse_pixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t w,
                           std::size_t pixel_bytes);

// Transposes a strip of 8 x n_px pixels of pixel_bytes bytes: for j < the
// returned count (8 * floor(n_px / 8), or 0 when pixel_bytes is not 1, 2, 3,
// 4 or 8) and i < 8, pixel j of output row i (output rows dst_stride bytes
// apart) is pixel i of source row j (source rows src_stride bytes apart);
// either stride may be negative. Reads and writes only those pixels.
std::size_t transpose_strip(const std::uint8_t* src, std::ptrdiff_t src_stride, std::uint8_t* dst,
                            std::ptrdiff_t dst_stride, std::size_t n_px, std::size_t pixel_bytes);

}  // namespace vorns_core::ops::simd::x86::avx2
