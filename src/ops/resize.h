// Resize of a source rectangle to an output size. uint16, int32 and float32:
// nearest, or bilinear in float32 with pixel centres aligned. uint8: nearest,
// fixed-point bilinear, and convolution resampling (Catmull-Rom, box,
// Lanczos-3) for cubic, area and lanczos.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../buffer.h"

namespace vorns_core::ops::resize {

enum class Interp : std::uint8_t { Nearest = 0, Linear = 1, Cubic = 2, Area = 3, Lanczos = 4 };

// Half-open source rectangle in whole pixels, inside the buffer.
struct Rect {
    std::size_t x_min, y_min, x_max, y_max;
};

// uint16, int32 and float32 instances.
template <class T>
Array3<T> resize(const Array3<T>& src, Rect rect, std::size_t out_h, std::size_t out_w,
                 Interp interp);

Array3<std::uint8_t> resize_u8(const Array3<std::uint8_t>& src, Rect rect, std::size_t out_h,
                               std::size_t out_w, Interp interp);

}  // namespace vorns_core::ops::resize

namespace vorns_core {
using ops::resize::Interp;
}
