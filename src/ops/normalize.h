// The Normalize kernel: channel c of every pixel becomes
// (x - mean_c * max) / (std_c * max) in a new float32 buffer of the same shape.
// Three arithmetic paths, each identical on every processor form but not to
// each other in the last bit: three-channel uint8 in float32 (multiply by the
// rounded scale, then add the rounded offset), other uint8 through a
// per-channel table rounded once, uint16/int32/float32 in float64 rounded once.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "../buffer.h"
#include "../error.h"

namespace vorns_core::ops::normalize {

// One value repeated `channels` times, or exactly `channels` values copied;
// any other count is the parameter fault
// "Normalize: {name} has {n} values but the image has {channels} channels".
Result<std::vector<double>> per_channel(std::span<const double> values, std::size_t channels,
                                        std::string_view name);

// The normalised float32 copy of image. Faults (parameter kind): a mean or std
// list that fits neither 1 nor C (mean judged first); a channel whose
// std * max_pixel_value is zero or not finite, or whose inverse overflows
// float32; a channel whose mean * max_pixel_value is not finite.
Result<Array3<float>> normalize(const Buf& image, std::span<const double> mean,
                                std::span<const double> std, double max_pixel_value);

}  // namespace vorns_core::ops::normalize
