// The Normalize kernel: channel c of every pixel becomes
// (x - mean_c * max) / (std_c * max) in a new float32 buffer of the same shape;
// and the per-image statistics and map.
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

// The statistics and the map of the per-image modes. Elements are taken as
// float32 (int32 through its nearest float32), then as float64. `groups` must
// be 1 (all channels together) or the channel count (each channel alone), so
// that element i belongs to group i % groups; each span holds one value per
// group. The buffer must be dense.

// Each group's float64 sum, left to right from -0.0.
void sums(const Buf& image, std::size_t groups, std::span<double> out);
// Each group's sum of (x - mean)^2, in the same order.
void squared_deviations(const Buf& image, std::size_t groups, std::span<const double> mean,
                        std::span<double> out);
// Each group's least and greatest element, the first of equal ones (which
// decides a zero's sign). NaNs are passed over: a group of NaNs gives +inf
// and -inf.
void extremes(const Buf& image, std::size_t groups, std::span<double> lo, std::span<double> hi);
// float32((x - centre) / scale) in float64, clamped to [-20, 20] before the
// rounding when `clamp`; a group whose scale is 0 gives 0. Every NaN written
// is the quiet NaN 0x7fc00000: a sum over a group holding NaNs makes its
// centre NaN, and where that NaN meets a NaN element, which one's bits come
// out depends on the compiler's operand order.
Array3<float> per_image_map(const Buf& image, std::size_t groups, std::span<const double> centre,
                            std::span<const double> scale, bool clamp);

}  // namespace vorns_core::ops::normalize
