// Gaussian blur: a normalised 1-D Gaussian kernel applied separably (rows,
// then columns) with reflect-101 borders. uint8 runs in 8-bit fixed point
// (taps scaled to 256); uint16, int32 and float32 share one float32 path whose
// sums run tap by tap in index order, without fused multiply-adds. Both have a
// second build for AVX2 chosen at run time, with identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "../border.h"
#include "../buffer.h"

namespace vorns_core::ops::blur {

// 2r + 1 float32 taps with r = ksize / 2, summing to 1 up to rounding. ksize 0
// takes the size from sigma (2 * trunc(3.5 * sigma)); sigma <= 0 takes sigma
// from the size. The caller bounds the size: a kernel is held in memory.
std::vector<float> gaussian_kernel_1d(std::size_t ksize, double sigma);

// The taps of the uint8 blur: each float tap times 256 rounded half away from
// zero (saturated to uint32; NaN and negatives give 0), the centre tap (index
// n / 2) then raised or lowered, never below 0, so that all sum to 256. For
// very flat kernels the off-centre taps alone exceed 256 and the sum stays
// above it.
std::vector<std::uint32_t> fixed_point_taps(std::span<const float> kernel);

// The uint8 blur. Any list of taps is accepted: r = n / 2 and tap k applies at
// offset k - r. When the fixed-point taps sum to 256 the blur runs in integers
// (16-bit horizontal values, 32-bit vertical sums, (sum + 32768) >> 16);
// otherwise the 16-bit path would overflow, so it takes the float32 path of
// gaussian_blur with the element rule. H = 0, W = 0 or n <= 1 give a copy.
Array3<std::uint8_t> gaussian_blur_u8(const Array3<std::uint8_t>& src,
                                      std::span<const float> kernel);

// The float32 blur of uint16, int32 and float32 arrays: every element becomes
// float32, both passes accumulate kernel[k] * value from 0 in tap order, and
// the sums return through the element rule (uint16: + 0.5, clamp, truncate;
// int32: round half away from zero, saturate; NaN gives 0). Positions past
// the edges follow `border`, any mode but constant (reflect-101 unless asked
// otherwise).
template <class T>
Array3<T> gaussian_blur(const Array3<T>& src, std::span<const float> kernel,
                        BorderMode border = BorderMode::Reflect101);

extern template Array3<std::uint16_t> gaussian_blur(const Array3<std::uint16_t>&,
                                                    std::span<const float>, BorderMode);
extern template Array3<std::int32_t> gaussian_blur(const Array3<std::int32_t>&,
                                                   std::span<const float>, BorderMode);
extern template Array3<float> gaussian_blur(const Array3<float>&, std::span<const float>,
                                            BorderMode);

// The blur a buffer's element type calls for: gaussian_blur_u8 for uint8,
// gaussian_blur otherwise. A new buffer of the same type and shape.
Buf gaussian_blur_buf(const Buf& src, std::span<const float> kernel);

}  // namespace vorns_core::ops::blur
