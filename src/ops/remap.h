// Remap: every output pixel samples the source at a position a map gives, in
// pixel-index units (integers are pixel centres), nearest or bilinear like the
// affine warp. Two maps: the inverse of a homography, and a per-pixel
// displacement field. All four element types and border modes; positions are
// limited to +-2000000 pixels (NaN to -2000000). The AVX2 forms give the same
// bytes as the portable ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../border.h"
#include "../buffer.h"
#include "../geometry.h"
#include "remap_kernels.h"
#include "resize.h"

namespace vorns_core::ops::remap {

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const HomographyMap& map);

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const DisplacementMap& map);

}  // namespace vorns_core::ops::remap
