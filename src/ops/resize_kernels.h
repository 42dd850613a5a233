// The entry points of the uint8 resize kernel's two builds: the portable one
// (resize.cpp) and the one compiled for AVX2 and FMA (resize_avx2.cpp), both
// from resize_body.h. The fixed-point bilinear, the exact halving and the
// convolution resampler's passes take plans over raw storage: resize.cpp and
// resample.cpp build the tap tables and weights once per call, the bodies
// only loop over integers, so the two builds give identical bytes.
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

}  // namespace vorns_core::ops::resample

namespace vorns_core::ops::resize::u8 {

// The two horizontal-row buffers of a bilinear resize. Each remembers the
// source row it holds, so a row shared by neighbouring output rows is
// computed once: for output row (a, b), the upper buffer keeps a if it holds
// it, else the buffers swap when the lower one holds a, else a is computed
// into the upper one; then b is computed into the lower one unless it holds b.
template <class V>
class RowPair {
public:
    RowPair(V* upper, V* lower) : upper_(upper), lower_(lower) {}
    // make(r, buf) computes the horizontal row of source row r into buf.
    template <class Make>
    void hold(std::size_t a, std::size_t b, Make&& make) {
        if (held_upper_ != a) {
            if (held_lower_ == a) {
                V* t = upper_;
                upper_ = lower_;
                lower_ = t;
                held_lower_ = held_upper_;
            } else {
                make(a, upper_);
            }
            held_upper_ = a;
        }
        if (held_lower_ != b) {
            make(b, lower_);
            held_lower_ = b;
        }
    }
    const V* upper() const { return upper_; }
    const V* lower() const { return lower_; }

private:
    V* upper_;
    V* lower_;
    // Source rows held; none at first.
    std::size_t held_upper_ = static_cast<std::size_t>(-1);
    std::size_t held_lower_ = static_cast<std::size_t>(-1);
};

struct LinearPlan {
    const std::uint8_t* src = nullptr;
    std::size_t src_len = 0;  // elements of the whole source
    std::size_t src_w = 0, c = 0;
    std::uint8_t* dst = nullptr;
    std::size_t out_h = 0, out_w = 0;
    // Per output column: element offsets of the two source pixels within a
    // source row, and their 11-bit weights.
    const std::size_t* off0 = nullptr;
    const std::size_t* off1 = nullptr;
    const std::int32_t* w0 = nullptr;
    const std::int32_t* w1 = nullptr;
    // Per output row: the two absolute source rows and their 11-bit weights.
    const std::size_t* row0 = nullptr;
    const std::size_t* row1 = nullptr;
    const std::int32_t* wy0 = nullptr;
    const std::int32_t* wy1 = nullptr;
    // Set for the three-channel AVX2 form only: the column offsets as 32-bit
    // values (the whole source then fits 32-bit offsets). Its horizontal rows
    // are planar, one run of out_w values per channel.
    const std::int32_t* off0_32 = nullptr;
    const std::int32_t* off1_32 = nullptr;
    // out_w values each: the offsets of one row from the start of the source.
    std::int32_t* abs0 = nullptr;
    std::int32_t* abs1 = nullptr;
    // Two horizontal-row buffers of out_w * c values each.
    std::int32_t* upper = nullptr;
    std::int32_t* lower = nullptr;
};

// An exact halving of both axes, where the bilinear taps are all (2i, 2i + 1,
// 0.5) and every output byte is (p00 + p01 + p10 + p11 + 2) >> 2 of its 2 x 2
// source block.
struct HalvePlan {
    const std::uint8_t* src = nullptr;
    std::size_t src_w = 0, c = 0;
    std::size_t x_min = 0, y_min = 0;
    std::uint8_t* dst = nullptr;
    std::size_t out_h = 0, out_w = 0;
    // Three channels through the explicit AVX2 routine.
    bool rgb_routine = false;
};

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
    // and x_taps weights; pair_weights is their layout for the AVX2 pass.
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
    // The explicit AVX2 passes may run (pair_weights is then set).
    bool wide = false;
};

// The float32 bilinear of float32 buffers: per output row, the horizontal
// rows of its two source rows ((s1 - s0) * fx + s0 per column and channel),
// then (lower - upper) * fy + upper; every step rounded to float32 on its own.
struct F32LinearPlan {
    const float* src = nullptr;     // source row 0
    std::ptrdiff_t src_stride = 0;  // elements from one source row to the next
    std::size_t row_elems = 0;      // elements of a source row
    std::size_t c = 0;
    float* dst = nullptr;  // out_h rows of out_w * c values, packed
    std::size_t out_h = 0, out_w = 0;
    // Per output column: element offsets of the two source pixels within a
    // source row, and the weight of the second.
    const std::size_t* off0 = nullptr;
    const std::size_t* off1 = nullptr;
    const float* fx = nullptr;
    // fx with every value repeated four times: the weights of one pixel's
    // four lanes.
    const float* fx4 = nullptr;
    // Per output row: the two absolute source rows and the weight of the second.
    const std::size_t* row0 = nullptr;
    const std::size_t* row1 = nullptr;
    const float* fy = nullptr;
    // Two horizontal-row buffers of out_w * c values each.
    float* upper = nullptr;
    float* lower = nullptr;
};

// Channels R, G, B of one horizontal row, held as three planar rows.
struct PlanarRows3 {
    const std::int32_t* rows[3];
};

struct Kernels {
    void (*resize_u8_impl)(const LinearPlan& plan);
    void (*halve_u8)(const HalvePlan& plan);
    void (*fir_rows)(const FirJob& job);
    void (*linear_f32)(const F32LinearPlan& plan);
    // The routines of simd_x86_resize.h, in this build's form.
    bool (*hres_rgb8)(const std::uint8_t* src, std::size_t src_len, const std::int32_t* off0,
                      const std::int32_t* off1, const std::int32_t* w0, const std::int32_t* w1,
                      std::int32_t* out0, std::int32_t* out1, std::int32_t* out2);
    void (*vres_rgb)(const PlanarRows3& upper, const PlanarRows3& lower, std::int32_t wy0,
                     std::int32_t wy1, std::uint8_t* out, std::size_t out_len);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::resize::u8
