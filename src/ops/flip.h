// Flips, transposition, quarter turns, crop and pad of row-major H x W x C
// buffers, for uint8, uint16, int32 and float32. Pure element moves (only the
// pad's fill pixel is converted); results are new arrays, the same bytes on
// every processor path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../border.h"
#include "../buffer.h"

namespace vorns_core::ops::flip {

template <class T>
Array3<T> hflip(const Array3<T>& src);
template <class T>
Array3<T> vflip(const Array3<T>& src);
// W x H x C with out[x][y] = in[y][x].
template <class T>
Array3<T> transpose(const Array3<T>& src);
// (k mod 4) quarter turns counter-clockwise.
template <class T>
Array3<T> rot90(const Array3<T>& src, std::uint8_t k);
// Copy of the half-open rectangle; the caller keeps it inside the array.
template <class T>
Array3<T> crop(const Array3<T>& src, std::size_t x_min, std::size_t y_min, std::size_t x_max,
               std::size_t y_max);
// (H + top + bottom) x (W + left + right); outside positions follow the border
// mode, or take the fill pixel under the constant mode.
template <class T>
Array3<T> pad(const Array3<T>& src, std::size_t top, std::size_t bottom, std::size_t left,
              std::size_t right, BorderMode mode, std::span<const double> fill);

}  // namespace vorns_core::ops::flip
