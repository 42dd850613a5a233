// Gray conversion: one gray value per pixel by one of four methods, written
// into every channel of a new image with the requested channel count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../buffer.h"

namespace vorns_core::ops::color {

using buffer::Array3;

// weighted_average: BT.601 weights of channels 0, 1, 2 (channel 0 alone below
// three channels); desaturation: mean of the smallest and largest channel;
// average: mean of all channels; max: the largest channel.
enum class GrayMethod : std::uint8_t { WeightedAverage = 0, Desaturation = 1, Average = 2, Max = 3 };

// Integer weights: (9798 c0 + 19235 c1 + 3735 c2 + 16384) >> 15 (they sum to
// 32768, so white stays 255). Desaturation and average truncate.
Array3<std::uint8_t> to_gray_u8(const Array3<std::uint8_t>& src, GrayMethod method,
                                std::size_t n_out);

// float32 arithmetic: (0.299 c0 + 0.587 c1) + 0.114 c2, the channel sum over C,
// the largest channel (NaN passed over); desaturation alone clamps to [0, 1].
Array3<float> to_gray_f32(const Array3<float>& src, GrayMethod method, std::size_t n_out);

}  // namespace vorns_core::ops::color
