// Point operations of the colour transforms: brightness, contrast, saturation,
// hue and gamma, each editing one uint8 or float32 image in place with factors
// given as float64. uint8 brightness and contrast go through a 256-entry table,
// uint8 saturation runs in fixed point (Q15 gray, Q12 blend); the float32
// kernels are single passes in float32 (multiply-add in float64). Every kernel
// has a second build for AVX2 chosen at run time, with identical bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../buffer.h"

namespace vorns_core::ops::color {

using Table = std::array<std::uint8_t, 256>;

// The Q15 gray value of an RGB triple: the weights sum to 32768, so white
// gives 255.
constexpr std::int32_t gray_q15(std::int32_t r, std::int32_t g, std::int32_t b) {
    return (9798 * r + 19235 * g + 3735 * b + 16384) >> 15;
}

// The float gray value: float32 products and sums in this order.
inline float gray_f32(float r, float g, float b) {
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}

// The nearest float32 of a float64 value, ties to even: beyond the float32
// range that is +-inf (a plain conversion of such a value is undefined
// behaviour in C++); NaN stays NaN.
inline float nearest_f32(double v) {
    constexpr double kEdge = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (v >= kEdge) return std::numeric_limits<float>::infinity();
    if (v <= -kEdge) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Every element x of every channel becomes table[x].
void apply_table(Array3<std::uint8_t>& image, const Table& table);

// Table entry i = i * f + 0.5 in float64, clamped to [0, 255] and truncated
// (NaN gives 0). f = 1.0 leaves the image untouched.
void brightness_u8(Array3<std::uint8_t>& image, double f);
// Mean gray value m (Q15 gray for C >= 3, channel 0 otherwise; 0 for no
// pixels), then table entry i = (i * f + (1 - f) * m) + 0.5 on every channel.
// f = 1.0 leaves the image untouched.
void contrast_u8(Array3<std::uint8_t>& image, double f);
// Channels 0 to 2 blended with the pixel's Q15 gray value in Q12 fixed point:
// a = round(f * 4096), c' = clamp((a * c + (4096 - a) * g + 2048) >> 12, 0, 255).
// Factors beyond +-2048 give the same bytes as +-2048 (every channel is
// already at 0, 255 or its gray value), so a is held within +-2^23 and the
// arithmetic stays within 32 bits. f = 1.0 or C < 3 leaves the image untouched.
void saturation_u8(Array3<std::uint8_t>& image, double f);

// x <- clamp(x * F + (1 - F) * M, 0, 1) in float32, F and M the factor and the
// mean gray value rounded to float32. NaN elements stay NaN.
void contrast_f32(Array3<float>& image, double f);
// Channels 0 to 2: c <- clamp(c * F + g * (1 - F), 0, 1) with g the float gray
// value. C < 3 leaves the image untouched.
void saturation_f32(Array3<float>& image, double f);
// Hue of channels 0 to 2 turned by shift (in turns), value and chroma kept; no
// clamp. A shift of 0 or C < 3 leaves the image untouched.
void hue_f32(Array3<float>& image, double shift);
// x <- clamp(x * F, 0, 1) in float32.
void brightness_f32(Array3<float>& image, double f);
// x <- clamp(x * alpha + beta, 0, 1) in float64, rounded to float32.
void multiply_add_f32(Array3<float>& image, double alpha, double beta);
// x <- powf(max(x, 0), G); NaN elements become 0; no upper clamp.
void gamma_f32(Array3<float>& image, double gamma);

// The float64 mean of all elements: uint8 summed exactly, other types widened
// to float64 and summed in row-major order; 0 for an empty buffer.
double mean_all(const Buf& buf);

}  // namespace vorns_core::ops::color
