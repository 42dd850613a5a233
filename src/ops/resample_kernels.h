// The entry points of the convolution resampler's two builds: the portable
// one (resample.cpp) and the one compiled for AVX2 and FMA
// (resample_avx2.cpp), both from resample_body.h. resample.cpp builds the tap
// tables and weights once per call, the bodies only loop over integers, so the
// two builds give identical bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::resample {

// One is 1 << kWeightBits in a weight; one level is 1 << kMidBits in the
// intermediate row, which holds [kMidMin, kMidMax] (ringing room either side
// of [0, 255]).
constexpr int kWeightBits = 14;
constexpr int kMidBits = 6;
constexpr std::int32_t kMidMin = -8192;
constexpr std::int32_t kMidMax = 24575;

// The rows of the convolution resampler: for each output row, a vertical
// pass from the source rows of its window into one Q6 row (mid), then a
// horizontal pass from mid to bytes. Tap tables as resample::AxisTaps.
struct FirJob {
    const std::uint8_t* src = nullptr;  // source pixel (row 0, column x_lo)
    std::ptrdiff_t src_stride = 0;      // bytes from one source row to the next
    std::size_t c = 0;
    std::size_t n_mid = 0;  // values of a vertical row: (x_hi - x_lo) * c
    std::size_t out_h = 0, out_w = 0;
    std::uint8_t* dst = nullptr;  // out_h rows of out_w * c bytes, packed
    // Rows: first source row y_lo, n_rows of them; per output row the first
    // row of its window (from y_lo) and y_taps weights.
    std::size_t y_lo = 0, n_rows = 0, y_taps = 0;
    const std::size_t* y_start = nullptr;
    const std::int16_t* y_weights = nullptr;
    // Columns: per output pixel the first column of its window (from x_lo)
    // and x_taps weights; pair_weights is their layout for the AVX2 build's
    // horizontal pass (the portable build leaves it unread).
    std::size_t x_taps = 0;
    const std::size_t* x_start = nullptr;
    const std::int16_t* x_weights = nullptr;
    const std::int32_t* pair_weights = nullptr;
    // Work storage: rows holds y_taps pointers, acc n_mid values, mid the
    // vertical row with zero padding past n_mid (16 values at least, and
    // x_taps + 4 pixels).
    const std::uint8_t** rows = nullptr;
    std::int32_t* acc = nullptr;
    std::int16_t* mid = nullptr;
};

struct Kernels {
    void (*fir_rows)(const FirJob& job);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::resample
