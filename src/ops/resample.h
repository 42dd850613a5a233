// Convolution resampler for 8-bit images of one to four interleaved channels:
// separable box ("area"), Catmull-Rom and Lanczos-3 filters over a fractional
// source crop box. Weights are the filter at source pixel centres; when
// shrinking, the filter widens by the scale factor, so the box averages the
// pixels whose centres lie in the footprint, and on enlargement it copies the
// nearest source pixel. Fixed point: the
// weights of every output position are Q14 integers summing exactly to one
// (a constant image stays constant); a vertical pass makes a Q6 row, a
// horizontal pass makes the bytes. The AVX2 passes give the portable bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "resample_kernels.h"

namespace vorns_core::ops::resample {

enum class Filter : std::uint8_t { Area, CatmullRom, Lanczos3 };

// Source region in pixels; fractional edges are allowed.
struct CropBox {
    double left, top, width, height;
};

// The taps of one axis.
struct AxisTaps {
    // Source pixels [lo, hi): every pixel the box touches.
    std::size_t lo = 0, hi = 0;
    // Taps per output position: the widest window, rounded up to even;
    // a narrower window has zero weights after its end.
    std::size_t taps = 0;
    // First source pixel of each window, counted from lo.
    std::vector<std::size_t> start;
    // n_out x taps weights; each row sums to exactly 1 << kWeightBits.
    std::vector<std::int16_t> weights;
};

// Taps of an axis of n_src pixels resampled from [box_start, box_start +
// box_len) to n_out positions; none when the sizes or the box are unusable
// (empty, outside the axis, not finite) or a weight would leave 16 bits.
std::optional<AxisTaps> axis_taps(std::size_t n_src, double box_start, double box_len,
                                  std::size_t n_out, Filter filter);

// Resamples the box of a row-major h x w x c source into the out_h x out_w x c
// destination. Returns false, writing nothing, when it refuses: c outside
// 1..4, an empty size, or a box the taps refuse. The row loops run in their
// AVX2 build when simd::avx2_available() (same bytes).
bool resample_u8(const std::uint8_t* src, std::size_t h, std::size_t w, std::size_t c, CropBox box,
                 std::uint8_t* dst, std::size_t out_h, std::size_t out_w, Filter filter);

}  // namespace vorns_core::ops::resample
