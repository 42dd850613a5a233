// The convolution resampler: per-axis tap tables (computed once per call in
// float64, then quantised to Q14 by cumulative rounding so that every
// position's weights sum exactly to one), a vertical pass from source rows
// into one Q6 intermediate row per output row, and a horizontal pass from
// that row to bytes. Vertical first keeps the scratch memory to one row
// whatever the scale factors. The AVX2 passes compute the same integers.
#define VORNS_TARGET portable
#include "resample_body.h"
#undef VORNS_TARGET

#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#include "../buffer.h"
#include "simd.h"

namespace vorns_core::ops::resample {

namespace {

constexpr std::int64_t kOne = std::int64_t{1} << kWeightBits;
// The weights of one position may add up, in magnitude, to four; this keeps
// every 32-bit sum of both passes (and every 16-bit multiply-add pair) clear
// of overflow: 65536 * 24575 < 2^31.
constexpr std::int64_t kMaxAbsSum = 4 * kOne;

double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    x = std::fabs(x);
    return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double support(Filter f) {
    switch (f) {
        case Filter::CatmullRom:
            return 2.0;
        case Filter::Lanczos3:
            return 3.0;
        case Filter::Area:
            break;
    }
    return 0.5;
}

// One position's window before it joins the table.
struct Window {
    std::size_t first = 0;  // absolute source index
    std::vector<std::int16_t> q;
};

// Quantises real weights to Q14 integers that sum exactly to kOne: each
// integer is the step of the rounded running sum, so the rounding errors do
// not pile up and the last step closes the sum. False when the weights are
// unusable.
bool quantise(std::span<const double> w, std::vector<std::int16_t>& q) {
    double total = 0.0, abs_total = 0.0;
    for (double v : w) {
        total += v;
        abs_total += std::fabs(v);
    }
    if (!(total > 0.0) || !std::isfinite(abs_total) || abs_total / total > 4.0) return false;
    q.resize(w.size());
    double run = 0.0;
    std::int64_t prev = 0, abs_sum = 0;
    for (std::size_t t = 0; t < w.size(); ++t) {
        run += w[t];
        const std::int64_t cur =
            t + 1 == w.size() ? kOne : std::llround(run / total * static_cast<double>(kOne));
        const std::int64_t step = cur - prev;
        if (step < -32768 || step > 32767) return false;
        q[t] = static_cast<std::int16_t>(step);
        abs_sum += step < 0 ? -step : step;
        prev = cur;
    }
    return abs_sum <= kMaxAbsSum;
}

// The box filter: 1 for a source pixel centre in the half-open interval
// (-1/2, 1/2] of the widened support, 0 elsewhere. The interval is closed on
// the right, so that on enlargement (one pixel in every window) a centre on
// a pixel edge takes the pixel right of it, as the nearest-neighbour rule
// floor(centre) does.
double box(double d) { return d > -0.5 && d <= 0.5 ? 1.0 : 0.0; }

// w is scratch storage, kept between calls.
bool make_window(double centre, double scale, std::int64_t lo, std::int64_t hi, Filter filter,
                 Window& out, std::vector<double>& w) {
    const double fs = std::max(scale, 1.0);
    const double s = support(filter) * fs;
    std::int64_t x0 = static_cast<std::int64_t>(std::floor(centre - s));
    std::int64_t x1 = static_cast<std::int64_t>(std::ceil(centre + s));  // inclusive
    x0 = std::max(x0, lo);
    x1 = std::min(x1, hi - 1);

    w.clear();
    for (std::int64_t x = x0; x <= x1; ++x) {
        const double d = (static_cast<double>(x) + 0.5 - centre) / fs;
        double v;
        switch (filter) {
            case Filter::Area:
                v = box(d);
                break;
            case Filter::CatmullRom:
                v = catmull_rom(d);
                break;
            default:
                v = lanczos3(d);
                break;
        }
        w.push_back(v);
    }
    // Zero weights at the ends only widen the window.
    std::size_t b = 0, e = w.size();
    while (b < e && w[b] == 0.0) ++b;
    while (e > b && w[e - 1] == 0.0) --e;
    if (b < e) {
        // A window whose weights cancel out is refused rather than guessed.
        if (!quantise(std::span<const double>(w).subspan(b, e - b), out.q)) return false;
        out.first = static_cast<std::size_t>(x0 + static_cast<std::int64_t>(b));
        return true;
    }
    // No usable weight at all: the pixel under the centre.
    const auto px = std::clamp(static_cast<std::int64_t>(std::floor(centre)), lo, hi - 1);
    out.first = static_cast<std::size_t>(px);
    out.q.assign(1, static_cast<std::int16_t>(kOne));
    return true;
}

// Two adjacent 16-bit weights as one 32-bit value, the first in the low half.
std::int32_t weight_pair(const std::int16_t* w) {
    std::int32_t v;
    std::memcpy(&v, w, sizeof v);
    return v;
}

// Lays out an n_out x taps table of 16-bit weights for the AVX2 horizontal
// pass: pixels go in pairs (x, x + 1), the last pixel doubled when n_out is
// odd; for pair b and tap pair q, eight 32-bit values at (b * taps / 2 + q) *
// 8: four copies of (w(2b, 2q), w(2b, 2q + 1)) as the low and high halves,
// then four of the same for pixel 2b + 1.
std::vector<std::int32_t> pair_weights(const std::int16_t* weights, std::size_t taps,
                                       std::size_t n_out) {
    const std::size_t pairs = taps / 2;
    std::vector<std::int32_t> out(
        buffer::checked_mul(buffer::checked_mul((n_out + 1) / 2, pairs), 8));
    for (std::size_t b = 0; 2 * b < n_out; ++b) {
        const std::size_t px[2] = {2 * b, 2 * b + 1 < n_out ? 2 * b + 1 : 2 * b};
        for (std::size_t q = 0; q < pairs; ++q)
            for (int half = 0; half < 2; ++half) {
                const std::int32_t v = weight_pair(weights + px[half] * taps + 2 * q);
                for (int i = 0; i < 4; ++i) out[(b * pairs + q) * 8 + 4 * half + i] = v;
            }
    }
    return out;
}

}  // namespace

std::optional<AxisTaps> axis_taps(std::size_t n_src, double box_start, double box_len,
                                  std::size_t n_out, Filter filter) {
    if (n_src == 0 || n_out == 0) return std::nullopt;
    if (!std::isfinite(box_start) || !std::isfinite(box_len) || !(box_len > 0.0) || box_start < 0.0)
        return std::nullopt;
    const double box_end = box_start + box_len;
    if (box_end > static_cast<double>(n_src)) return std::nullopt;

    AxisTaps at;
    at.lo = static_cast<std::size_t>(std::floor(box_start));
    at.hi = std::min(static_cast<std::size_t>(std::ceil(box_end)), n_src);
    if (at.hi <= at.lo) return std::nullopt;
    const auto lo = static_cast<std::int64_t>(at.lo), hi = static_cast<std::int64_t>(at.hi);
    const double scale = box_len / static_cast<double>(n_out);

    std::vector<Window> windows(n_out);
    std::vector<double> scratch;
    std::size_t widest = 1;
    for (std::size_t i = 0; i < n_out; ++i) {
        const double centre = box_start + (static_cast<double>(i) + 0.5) * scale;
        if (!make_window(centre, scale, lo, hi, filter, windows[i], scratch))
            return std::nullopt;
        widest = std::max(widest, windows[i].q.size());
    }
    at.taps = widest + (widest & 1);
    at.start.resize(n_out);
    at.weights.assign(buffer::checked_mul(n_out, at.taps), 0);
    for (std::size_t i = 0; i < n_out; ++i) {
        at.start[i] = windows[i].first - at.lo;
        std::copy(windows[i].q.begin(), windows[i].q.end(), at.weights.begin() + i * at.taps);
    }
    return at;
}

bool resample_u8(const std::uint8_t* src, std::size_t h, std::size_t w, std::size_t c, CropBox box,
                 std::uint8_t* dst, std::size_t out_h, std::size_t out_w, Filter filter) {
    if (c < 1 || c > 4 || h == 0 || w == 0 || out_h == 0 || out_w == 0) return false;
    const auto tx = axis_taps(w, box.left, box.width, out_w, filter);
    // A square resize of a square box has the same table on both axes.
    const bool same = h == w && box.top == box.left && box.height == box.width && out_h == out_w;
    const auto ty = same ? tx : axis_taps(h, box.top, box.height, out_h, filter);
    if (!tx || !ty) return false;

    using buffer::checked_add;
    using buffer::checked_mul;
    const std::size_t n_px = tx->hi - tx->lo;
    const std::size_t n_mid = checked_mul(n_px, c);
    // Zero padding past the row's pixels: the windows of the last positions
    // run over it (with zero weights), and the AVX2 pass reads 16 values at a
    // time.
    std::vector<std::int16_t> mid(checked_add(checked_mul(checked_add(n_px, tx->taps + 4), c), 16),
                                  0);
    std::vector<std::int32_t> acc(n_mid);
    std::vector<const std::uint8_t*> rows(ty->taps);
    // The AVX2 build's layout of the column weights (the portable build leaves
    // it unread).
    const std::vector<std::int32_t> pairs = pair_weights(tx->weights.data(), tx->taps, out_w);

    FirJob job;
    job.src = src + tx->lo * c;
    job.src_stride = static_cast<std::ptrdiff_t>(w * c);
    job.c = c;
    job.n_mid = n_mid;
    job.out_h = out_h;
    job.out_w = out_w;
    job.dst = dst;
    job.y_lo = ty->lo;
    job.n_rows = ty->hi - ty->lo;
    job.y_taps = ty->taps;
    job.y_start = ty->start.data();
    job.y_weights = ty->weights.data();
    job.x_taps = tx->taps;
    job.x_start = tx->start.data();
    job.x_weights = tx->weights.data();
    job.pair_weights = pairs.data();
    job.rows = rows.data();
    job.acc = acc.data();
    job.mid = mid.data();
    simd::pick(portable::table, avx2::table).fir_rows(job);
    return true;
}

}  // namespace vorns_core::ops::resample
