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
#include "resize.h"

namespace vorns_core::ops::remap {

// Output pixel (x, y) samples the source at G (x + 0.5, y + 0.5) - 0.5, G the
// inverse (output to source) homography; no source where w <= 1e-12.
struct HomographyMap {
    Homography inv;
};

// Output pixel (x, y) samples the source at (x + dx[y w + x], y + dy[y w + x]).
struct DisplacementMap {
    std::span<const float> dx;
    std::span<const float> dy;
    std::size_t w;
};

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const HomographyMap& map);

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const DisplacementMap& map);

}  // namespace vorns_core::ops::remap
