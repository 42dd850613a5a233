// Explicit AVX2 routines of the uint8 resize: the three-channel bilinear
// passes (horizontal gather of eight pixels, vertical blend to interleaved
// bytes) and the two passes of the convolution resampler. Each gives exactly
// the integers of the portable loops it stands in for; callers reach them only
// when avx2_available() is true.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorns_core::ops::simd::x86::avx2 {

// Horizontal bilinear of eight three-channel pixels: for pixel p and channel
// k, out_k[p] = w0[p] * src[off0[p] + k] + w1[p] * src[off1[p] + k], offsets
// in bytes from the start of src. Reads four bytes at each offset, so it
// refuses (returns false, writes nothing) when a read would pass the end.
bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
               std::span<const std::int32_t, 8> off1, std::span<const std::int32_t, 8> w0,
               std::span<const std::int32_t, 8> w1, std::span<std::int32_t, 8> out0,
               std::span<std::int32_t, 8> out1, std::span<std::int32_t, 8> out2);

// Channels R, G, B of one horizontal row, held as three planar rows.
using PlanarRows = std::array<std::span<const std::int32_t>, 3>;

// Vertical bilinear step: for every pixel i of the first 8 * floor(n / 8),
// n = out.size() / 3, and channel c, byte 3i + c of out =
// clamp((((U_c[i] >> 4) * wy0 >> 16) + ((L_c[i] >> 4) * wy1 >> 16) + 2) >> 2,
// 0, 255). Later bytes are left untouched; only the row starts are read.
void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0, std::int32_t wy1,
              std::span<std::uint8_t> out);

// Halving of a three-channel row pair: for output pixel x < the returned
// count and channel c, out[3x + c] = (a[6x + c] + a[6x + 3 + c] + b[6x + c] +
// b[6x + 3 + c] + 2) >> 2. Reads only the 6 * out_w bytes of each row; the
// caller computes the pixels from the returned count on.
std::size_t halve_rgb8(const std::uint8_t* a, const std::uint8_t* b, std::size_t out_w,
                       std::uint8_t* out);

// Vertical pass of the convolution resampler for the first 16 * floor(n / 16)
// values: out[j] = clamp((sum_t weights[t] * rows[t][j] + 128) >> 8, -8192,
// 24575), t < taps (an even count). Returns how many values it wrote.
std::size_t fir_vertical_u8(const std::uint8_t* const* rows, const std::int16_t* weights,
                            std::size_t taps, std::size_t n, std::int16_t* out);

// Horizontal pass of the convolution resampler for n_out pixels of
// `channels` (1..4) values: channel c of pixel x =
// clamp((sum_t w(x, t) * mid[(starts[x] + t) * channels + c] + 2^19) >> 20,
// 0, 255), t < taps (an even count). The weights come as pair_weights (see
// fir_pair_weights); mid must stay readable 16 bytes past the last tap of
// every pixel.
void fir_horizontal_i16(const std::int16_t* mid, std::size_t channels, const std::size_t* starts,
                        const std::int32_t* pair_weights, std::size_t taps, std::size_t n_out,
                        std::uint8_t* out);

// Lays out an n_out x taps table of 16-bit weights for fir_horizontal_i16:
// pixels go in pairs (x, x + 1), the last pixel doubled when n_out is odd;
// for pair b and tap pair q, eight 32-bit values at (b * taps / 2 + q) * 8:
// four copies of (w(2b, 2q), w(2b, 2q + 1)) as the low and high halves, then
// four of the same for pixel 2b + 1. out must hold
// ((n_out + 1) / 2) * (taps / 2) * 8 values.
void fir_pair_weights(const std::int16_t* weights, std::size_t taps, std::size_t n_out,
                      std::int32_t* out);

}  // namespace vorns_core::ops::simd::x86::avx2
