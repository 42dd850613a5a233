// Resize of a source rectangle to an output size. uint16, int32 and float32:
// nearest, or bilinear in float32 with pixel centres aligned. uint8: nearest,
// 11-bit fixed-point bilinear, and convolution resampling (Catmull-Rom, box,
// Lanczos-3) for cubic, area and lanczos. The loops run in their AVX2 builds
// when simd::avx2_available(); both builds give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "../buffer.h"

namespace vorns_core::ops::resize {

enum class Interp : std::uint8_t { Nearest = 0, Linear = 1, Cubic = 2, Area = 3, Lanczos = 4 };

// Half-open source rectangle in whole pixels, non-empty and inside the buffer.
struct Rect {
    std::size_t x_min, y_min, x_max, y_max;
};

// uint16, int32 and float32 instances.
template <class T>
Array3<T> resize(const Array3<T>& src, Rect rect, std::size_t out_h, std::size_t out_w,
                 Interp interp);

Array3<std::uint8_t> resize_u8(const Array3<std::uint8_t>& src, Rect rect, std::size_t out_h,
                               std::size_t out_w, Interp interp);

// Bilinear sampling rule of one output index: the i0 sample moved towards the
// i1 sample by frac. Indices count from the rectangle's first column or row.
struct Tap {
    std::size_t i0, i1;
    float frac;
};

// The n_out bilinear taps of an axis of n_in source pixels (n_in >= 1).
std::vector<Tap> lin_axis(std::size_t n_in, std::size_t n_out);

// The n_out nearest-neighbour source indices of an axis (n_in >= 1).
std::vector<std::size_t> nearest_axis(std::size_t n_in, std::size_t n_out);

// 11-bit weights of a tap: w0 from 1 - frac, w1 from frac, each rounded to
// nearest-even on its own, so their sum may be 2047, 2048 or 2049.
struct FixedWeights {
    std::int32_t w0, w1;
};
FixedWeights fixed_weights(float frac);

// The convolution resampler's result for cubic, area and lanczos, or none when
// it refuses (a channel count outside 1..4); resize_u8 then falls back to the
// fixed-point bilinear.
std::optional<Array3<std::uint8_t>> resize_fir(const Array3<std::uint8_t>& src, Rect rect,
                                               std::size_t out_h, std::size_t out_w, Interp interp);

}  // namespace vorns_core::ops::resize

namespace vorns_core {
using ops::resize::Interp;
}
