// Affine warp: output pixel (x, y) samples the source at
// M (x + 0.5, y + 0.5) - 0.5 in pixel-index units, M mapping output to source;
// nearest or bilinear, taps outside the source resolved by the border mode or
// the fill value. All four element types; positions limited to +-2000000
// pixels. The AVX2 forms give the same bytes as the portable ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../border.h"
#include "../buffer.h"
#include "../geometry.h"
#include "resize.h"

namespace vorns_core::ops::warp {

// uint16, int32 and float32 instances. `inv` maps output to source. Float32
// blend; runs its AVX2 build when simd::avx2_available(), and there blends
// three-channel float32 rows eight pixels at a time.
template <class T>
Array3<T> warp_affine(const Array3<T>& src, const Affine2& inv, std::size_t out_h,
                      std::size_t out_w, Interp interp, BorderMode mode,
                      std::span<const double> fill);

// uint8: fixed-point positions and a 1/256-pixel integer blend. Runs its AVX2
// build when simd::avx2_available(), and there blends three-channel rows
// eight pixels at a time.
Array3<std::uint8_t> warp_affine_u8(const Array3<std::uint8_t>& src, const Affine2& inv,
                                    std::size_t out_h, std::size_t out_w, Interp interp,
                                    BorderMode mode, std::span<const double> fill);

}  // namespace vorns_core::ops::warp
