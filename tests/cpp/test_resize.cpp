/*
 * Checks image resizing for uint8, uint16, int32 and float32 by comparing it with slow reference
 * code that works out one output element at a time. The reference half builds axis taps, blends
 * them in float32 or 11-bit fixed point, and models the convolution filters in float64. The tests
 * then go from the axis tables, through whole resizes on the wide and portable paths, down to the
 * AVX2 row routines and the convolution resampler. Images come from seeded generators, so a
 * failure repeats from run to run. Nearest and bilinear results must match bit for bit, while most
 * filter comparisons with float64 means allow a small rounding tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ops/element.h"
#include "ops/resample.h"
#include "ops/resize.h"
#include "ops/simd.h"
#include "paths.h"
#include "wide_routines.h"

using vorns_core::Array3;
using vorns_core::Interp;
namespace rs = vorns_core::ops::resize;
namespace rsm = vorns_core::ops::resample;
namespace simd = vorns_core::ops::simd;
namespace wide = vorns_test::wide;
using rs::Rect;

namespace {

// The same seed and shape give the same pixels again, which lets a test rebuild its input. Integer
// types are rounded with llround before the cast, so lo and hi must lie inside the range of T; the
// defaults suit uint8. Values are drawn in storage order, so changing the shape or the channel
// count changes which pixel gets which value.
template <class T>
Array3<T> random_image(std::size_t h, std::size_t w, std::size_t c, std::uint32_t seed,
                       double lo = 0.0, double hi = 255.0) {
    Array3<T> a(h, w, c);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            a.data()[i] = static_cast<float>(d(rng));
        else
            a.data()[i] = static_cast<T>(std::llround(d(rng)));
    }
    return a;
}

template <class T>
Array3<T> constant_image(std::size_t h, std::size_t w, std::size_t c, T v) {
    Array3<T> a(h, w, c);
    std::fill(a.data(), a.data() + a.size(), v);
    return a;
}

// Compares bit patterns rather than values: 0.0 and -0.0 count as different, and two NaNs match
// when their bits do. The shapes are compared first because the element loop indexes both arrays
// by the size of a. The unary plus in the message promotes a uint8 to int, so that it prints as a
// number and not as a character.
template <class T>
::testing::AssertionResult same_bytes(const Array3<T>& a, const Array3<T>& b) {
    if (a.h() != b.h() || a.w() != b.w() || a.c() != b.c())
        return ::testing::AssertionFailure() << "shape " << a.h() << "x" << a.w() << "x" << a.c()
                                             << " vs " << b.h() << "x" << b.w() << "x" << b.c();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a.data()[i], &b.data()[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << +a.data()[i] << " vs " << +b.data()[i];
    return ::testing::AssertionSuccess();
}

// ---- Reference rules, recomputed from their definitions ----------------

struct RefTap {
    // Both indices count from the start of the cropped extent, not of the whole image, so users
    // add the rectangle's minimum. frac is the weight of i1, and i0 gets 1 - frac.
    std::size_t i0, i1;
    float frac;
};

// Bilinear tap: sample position (i + 0.5) / (n_out / n_in) - 0.5 taken to
// float32, clamped at both ends.
RefTap ref_tap(std::size_t n_in, std::size_t n_out, std::size_t i) {
    // The scale is formed as output over input and then inverted, two roundings in float64, and
    // the position is cut to float32 only at the end. The tests compare frac for exact equality,
    // so n_in / n_out computed directly could differ in the last bit and fail them.
    const double inv = 1.0 / (double(n_out) / double(n_in));
    const float x = float((double(i) + 0.5) * inv - 0.5);
    const float f = std::floor(x);
    // The right-hand clamp comes first and uses max(f, 0), so a one-pixel extent returns {0, 0, 0}
    // even for a negative position. For 2 -> 4, output 3 sits at 3.5 * 0.5 - 0.5 = 1.25; its floor
    // 1 is the last index, so both taps become pixel 1 with fraction 0.
    if (std::max(f, 0.0f) >= float(n_in - 1)) return {n_in - 1, n_in - 1, 0.0f};
    // A position left of the first pixel centre takes pixel 0 with fraction 0. For 2 -> 4, output
    // 0 sits at -0.25, whose floor is -1, and gives {0, 1, 0}: i1 is still the next pixel although
    // it has no weight.
    const std::size_t i0 = f < 0 ? 0 : std::size_t(f);
    return {i0, std::min(i0 + 1, n_in - 1), f < 0 ? 0.0f : x - f};
}

// Takes the source pixel under the centre of the output pixel. For 7 -> 3 the scaled centres are
// 1.17, 3.5 and 5.83, giving pixels 1, 3 and 5. The min keeps the index inside the extent should
// the product round up to n_in.
std::size_t ref_nearest(std::size_t n_in, std::size_t n_out, std::size_t i) {
    const double s = std::floor((double(i) + 0.5) * (double(n_in) / double(n_out)));
    return std::min(std::size_t(s), n_in - 1);
}

// Turns a weight in 0..1 into units of 1/2048. rint sends ties to the even integer in the default
// rounding mode, so 1843.5 becomes 1844. The two weights of a tap are rounded separately and can
// therefore add up to 2049 instead of 2048.
std::int32_t ref_w(float v) { return static_cast<std::int32_t>(std::rint(v * 2048.0f)); }

// Blends along x in both source rows and then along y, in float32 throughout, and converts to T
// once at the end. The order of the passes and the form (b - a) * frac + a are part of the
// expected result, because the comparison is bitwise and another arrangement would round
// differently. Tap indices are relative to r, so no pixel outside the crop takes part.
template <class T>
Array3<T> ref_resize_generic(const Array3<T>& src, Rect r, std::size_t oh, std::size_t ow,
                             bool nearest) {
    Array3<T> out(oh, ow, src.c());
    const std::size_t nx = r.x_max - r.x_min, ny = r.y_max - r.y_min;
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x)
            for (std::size_t c = 0; c < src.c(); ++c) {
                if (nearest) {
                    out.at(y, x, c) = src.at(r.y_min + ref_nearest(ny, oh, y),
                                             r.x_min + ref_nearest(nx, ow, x), c);
                    continue;
                }
                const RefTap ty = ref_tap(ny, oh, y), tx = ref_tap(nx, ow, x);
                // Even at fraction 0 the second tap is multiplied in, so a NaN or an infinity in
                // s1 still reaches the result. For int32 the conversion to float already rounds
                // values beyond 2^24.
                auto row = [&](std::size_t sy) {
                    const float s0 = float(src.at(r.y_min + sy, r.x_min + tx.i0, c));
                    const float s1 = float(src.at(r.y_min + sy, r.x_min + tx.i1, c));
                    return (s1 - s0) * tx.frac + s0;
                };
                const float a = row(ty.i0), b = row(ty.i1);
                out.at(y, x, c) = vorns_core::ops::to_element<T>((b - a) * ty.frac + a);
            }
    return out;
}

// The 11-bit fixed-point bilinear, one output byte at a time.
Array3<std::uint8_t> ref_linear_u8(const Array3<std::uint8_t>& src, Rect r, std::size_t oh,
                                   std::size_t ow) {
    Array3<std::uint8_t> out(oh, ow, src.c());
    const std::size_t nx = r.x_max - r.x_min, ny = r.y_max - r.y_min;
    for (std::size_t y = 0; y < oh; ++y) {
        const RefTap ty = ref_tap(ny, oh, y);
        // The row weights depend only on y, so they are worked out once per output row. A kept
        // height gives fraction 0 and the weights 2048 and 0, which takes the lower row out of the
        // sum.
        const std::int32_t wy0 = ref_w(1.0f - ty.frac), wy1 = ref_w(ty.frac);
        for (std::size_t x = 0; x < ow; ++x) {
            const RefTap tx = ref_tap(nx, ow, x);
            const std::int32_t w0 = ref_w(1.0f - tx.frac), w1 = ref_w(tx.frac);
            for (std::size_t c = 0; c < src.c(); ++c) {
                auto h = [&](std::size_t sy) {
                    return w0 * src.at(r.y_min + sy, r.x_min + tx.i0, c) +
                           w1 * src.at(r.y_min + sy, r.x_min + tx.i1, c);
                };
                // Each row is shifted down on its own before the two are added, so the truncation
                // happens twice; adding first would give other bytes. With 100 above 200 at equal
                // weights, 204800 >> 4 = 12800, times 1024, >> 16 gives 200, the other row gives
                // 400, and (600 + 2) >> 2 = 150. The result carries two extra bits until that last
                // shift, and the clamp catches weights that add up to 2049.
                const std::int32_t v =
                    (((h(ty.i0) >> 4) * wy0) >> 16) + (((h(ty.i1) >> 4) * wy1) >> 16);
                out.at(y, x, c) = std::uint8_t(std::clamp((v + 2) >> 2, 0, 255));
            }
        }
    }
    return out;
}

// The resampler's filters in plain float64: every source pixel of the box
// weighed, the weights normalised, no windows and no fixed point.
double ref_filter_weight(rsm::Filter f, double px, double centre, double fs) {
    // The interval is open on the left and closed on the right, so a centre lying on a pixel edge
    // picks one pixel and not two. With fs = 1 and centre 3, pixel 2 has offset -0.5 and is left
    // out, while pixel 3 has offset 0.5 and counts.
    if (f == rsm::Filter::Area) {
        // The box: pixel centres within half the widened scale, right edge in.
        const double off = px + 0.5 - centre;
        return off > -fs / 2 && off <= fs / 2 ? 1.0 : 0.0;
    }
    // Distance is measured in units of the widened scale, so when shrinking by 4 the cubic's reach
    // of 2 covers 8 source pixels to each side. The cubic is negative between 1 and 2, which is
    // how weighted sums can leave the range 0..255.
    const double d = std::fabs((px + 0.5 - centre) / fs);
    if (f == rsm::Filter::CatmullRom) {
        if (d < 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
        if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
        return 0;
    }
    if (d >= 3) return 0;
    // The limit of sin(pi v) / (pi v) at zero is given by hand, since the formula would divide 0
    // by 0 for a pixel lying exactly on the centre.
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return sinc(d) * sinc(d / 3);
}

// Returns a full table, one row per output pixel and one column per source pixel, with zeros
// outside the box. The box must lie inside the source, because hi indexes the row directly. Partly
// covered pixels at the ends take part: a box from 2.5 of length 14.5 uses pixels 2 to 16.
std::vector<std::vector<double>> ref_axis(std::size_t n_src, double b0, double len,
                                          std::size_t n_out, rsm::Filter f) {
    std::vector<std::vector<double>> w(n_out, std::vector<double>(n_src, 0.0));
    // fs never drops below 1: shrinking widens the filter to cover the pixels it merges, while
    // enlarging keeps its natural width. Without this floor an enlarging filter would grow
    // narrower than the pixel spacing and could find no pixel at all.
    const double scale = len / double(n_out), fs = std::max(scale, 1.0);
    const auto lo = std::size_t(std::floor(b0)), hi = std::size_t(std::ceil(b0 + len));
    for (std::size_t i = 0; i < n_out; ++i) {
        const double centre = b0 + (double(i) + 0.5) * scale;
        double sum = 0;
        for (std::size_t x = lo; x < hi; ++x)
            sum += w[i][x] = ref_filter_weight(f, double(x), centre, fs);
        // Dividing by the sum makes up for the part of the filter that the box cuts off, so flat
        // areas keep their level right up to the box edges.
        for (auto& v : w[i]) v /= sum;
    }
    return w;
}

// Multiplies the two axis tables and sums over the whole source, which is why the tests that use
// it keep their images small. The result is neither rounded nor clamped: the negative lobes can
// leave it below 0 or above 255, and the caller has to clamp before comparing with bytes.
Array3<double> ref_resample(const Array3<std::uint8_t>& src, rsm::CropBox box, std::size_t oh,
                            std::size_t ow, rsm::Filter f) {
    const auto wx = ref_axis(src.w(), box.left, box.width, ow, f);
    const auto wy = ref_axis(src.h(), box.top, box.height, oh, f);
    Array3<double> out = Array3<double>::zeros(oh, ow, src.c());
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x)
            for (std::size_t sy = 0; sy < src.h(); ++sy) {
                if (wy[y][sy] == 0) continue;
                for (std::size_t sx = 0; sx < src.w(); ++sx)
                    for (std::size_t c = 0; c < src.c(); ++c)
                        out.at(y, x, c) += wy[y][sy] * wx[x][sx] * src.at(sy, sx, c);
            }
    return out;
}

constexpr Interp kAllModes[] = {Interp::Nearest, Interp::Linear, Interp::Cubic, Interp::Area,
                                Interp::Lanczos};
// For uint8 with up to four channels these are the modes served by the convolution resampler. For
// the other element types, and for more channels, they give the bilinear result.
constexpr Interp kFirModes[] = {Interp::Cubic, Interp::Area, Interp::Lanczos};

// h and w are the size of the whole source, rect the part that is resized, and oh and ow the
// output size. Rect lists x_min, y_min, x_max, y_max with the maxima exclusive, so {2, 3, 15, 14}
// is 13 wide and 11 high.
struct Geometry {
    std::size_t h, w;
    Rect rect;
    std::size_t oh, ow;
};

// Enlarging, shrinking, mixed, thin and crop boxes, odd widths, groups of
// eight output pixels that reach the source's last pixel.
const Geometry kGeometries[] = {
    {1, 1, {0, 0, 1, 1}, 3, 17},      {1, 1, {0, 0, 1, 1}, 1, 2},
    {1, 9, {0, 0, 9, 1}, 4, 20},      {9, 1, {0, 0, 1, 9}, 20, 3},
    {5, 7, {0, 0, 7, 5}, 10, 14},     {8, 8, {0, 0, 8, 8}, 4, 4},
    {13, 17, {0, 0, 17, 13}, 5, 9},   {16, 19, {2, 3, 15, 14}, 7, 25},
    {12, 40, {5, 1, 37, 12}, 12, 16}, {31, 29, {0, 0, 29, 31}, 31, 33},
    {7, 3, {1, 2, 3, 7}, 23, 9},      {20, 24, {0, 0, 24, 20}, 20, 8},
    {2, 64, {0, 0, 64, 2}, 2, 129},   {10, 30, {3, 1, 29, 9}, 4, 13},
    {14, 44, {3, 2, 41, 12}, 5, 19},  {30, 50, {0, 0, 50, 30}, 9, 21},
    {8, 46, {3, 1, 43, 7}, 3, 20},
};

}  // namespace

// ---- Tap rules ---------------------------------------------------------

TEST(LinAxis, HandWorkedTaps) {
    struct Case {
        std::size_t n_in, n_out;
        std::vector<RefTap> want;
    };
    // For 7 -> 3 the step is 7/3 and the positions are 0.667, 3.0 and 5.333. The last fraction is
    // written 0.3333335 because it is what remains after taking 5 from a float32 near 5.33, where
    // the spacing is coarser than near 0.33. A fraction of 0 keeps the next pixel as i1 unless i0
    // is already the last one, as in 3 -> 3.
    const Case cases[] = {
        {4, 1, {{1, 2, 0.5f}}},
        {5, 1, {{2, 3, 0.0f}}},
        {2, 4, {{0, 1, 0.0f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.0f}}},
        {4, 2, {{0, 1, 0.5f}, {2, 3, 0.5f}}},
        {7, 3, {{0, 1, 0.6666667f}, {3, 4, 0.0f}, {5, 6, 0.3333335f}}},
        {1, 3, {{0, 0, 0.0f}, {0, 0, 0.0f}, {0, 0, 0.0f}}},
        {3, 3, {{0, 1, 0.0f}, {1, 2, 0.0f}, {2, 2, 0.0f}}},
    };
    for (const auto& c : cases) {
        const auto got = rs::lin_axis(c.n_in, c.n_out);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].i0, c.want[i].i0) << c.n_in << "->" << c.n_out << " i " << i;
            EXPECT_EQ(got[i].i1, c.want[i].i1) << c.n_in << "->" << c.n_out << " i " << i;
            EXPECT_EQ(got[i].frac, c.want[i].frac) << c.n_in << "->" << c.n_out << " i " << i;
        }
    }
}

TEST(LinAxis, MatchesDefinitionAndKeepsExtent) {
    for (std::size_t n_in : {1, 2, 3, 7, 10, 33, 100, 1000})
        for (std::size_t n_out : {1, 2, 3, 5, 7, 10, 64, 99, 1000, 1537}) {
            const auto got = rs::lin_axis(n_in, n_out);
            for (std::size_t i = 0; i < n_out; ++i) {
                const RefTap t = ref_tap(n_in, n_out, i);
                ASSERT_EQ(got[i].i0, t.i0);
                ASSERT_EQ(got[i].i1, t.i1);
                ASSERT_EQ(got[i].frac, t.frac);
                // i1 is the larger of the two indices, so this one bound shows that neither tap
                // leaves the source.
                ASSERT_LT(got[i].i1, n_in);
                // With equal extents the scale is exactly 1 and the position is exactly i, so an
                // axis that keeps its size must pass its pixels through with no blending.
                if (n_in == n_out) {
                    ASSERT_EQ(got[i].i0, i);
                    ASSERT_EQ(got[i].frac, 0.0f);
                }
            }
        }
}

TEST(NearestAxis, HandWorkedPicks) {
    struct Case {
        std::size_t n_in, n_out;
        std::vector<std::size_t> want;
    };
    // Halving 4 -> 2 takes pixels 1 and 3, the right one of each pair, because the scaled centres
    // fall on the whole numbers 1 and 3. The 7 -> 3 case has centres 1.17, 3.5 and 5.83, which are
    // floored and not rounded.
    const Case cases[] = {
        {2, 4, {0, 0, 1, 1}}, {4, 2, {1, 3}}, {7, 3, {1, 3, 5}},
        {4, 1, {2}},          {5, 1, {2}},    {1, 4, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(rs::nearest_axis(c.n_in, c.n_out), c.want);
}

TEST(FixedWeights, HandWorked) {
    struct Case {
        float frac;
        std::int32_t w0, w1;
    };
    // The last case guards the separate rounding of the two weights. The fraction times 2048 lies
    // just above 204.5 and goes to 205, while its complement lands on the tie 1843.5 and goes to
    // 1844, so the pair adds up to 2049. Deriving w0 as 2048 - w1 would give 1843 and fail here.
    const Case cases[] = {
        {0.0f, 2048, 0},
        {0.25f, 1536, 512},
        {0.5f, 1024, 1024},
        {0.75f, 512, 1536},
        // 1 - frac rounds to 3687/4096 in float32; 1843.5 goes to even.
        {409.0f / 4096.0f + std::ldexp(1.0f, -27), 1844, 205},
    };
    for (const auto& c : cases) {
        const auto fw = rs::fixed_weights(c.frac);
        EXPECT_EQ(fw.w0, c.w0) << c.frac;
        EXPECT_EQ(fw.w1, c.w1) << c.frac;
    }
}

// ---- uint16, int32, float32 ---------------------------------------------

template <class T>
class ResizeGeneric : public ::testing::Test {};
using GenericTypes = ::testing::Types<std::uint16_t, std::int32_t, float>;
// uint8 is not in the list because it has its own entry, resize_u8, with fixed-point arithmetic;
// these three types share the float32 blend.
TYPED_TEST_SUITE(ResizeGeneric, GenericTypes);

TYPED_TEST(ResizeGeneric, MatchesReference) {
    using T = TypeParam;
    // uint16 covers its full range. The others stay within a million either way, below 2^24, so
    // int32 pixels convert to float32 without loss and a mismatch here points at the taps or the
    // blend.
    const double hi = std::is_same_v<T, std::uint16_t> ? 65535.0 : 1e6;
    const double lo = std::is_same_v<T, std::uint16_t> ? 0.0 : -1e6;
    std::uint32_t seed = 1;
    for (const auto& g : kGeometries)
        for (std::size_t c : {1, 2, 3, 4, 5}) {
            const auto src = random_image<T>(g.h, g.w, c, seed++, lo, hi);
            const auto want_near = ref_resize_generic(src, g.rect, g.oh, g.ow, true);
            const auto want_lin = ref_resize_generic(src, g.rect, g.oh, g.ow, false);
            for (bool scalar : {false, true})
                for (Interp m : kAllModes) {
                    // The scope object has to outlive the resize call, since the path is switched
                    // only while it exists. Declaring it inside the loop restores the setting
                    // before the next mode runs.
                    const vorns_test::ScalarScope scope(scalar);
                    const auto got = rs::resize(src, g.rect, g.oh, g.ow, m);
                    // cubic, area and lanczos are the bilinear for these types.
                    EXPECT_TRUE(same_bytes(got, m == Interp::Nearest ? want_near : want_lin))
                        << g.h << "x" << g.w << "x" << c << " -> " << g.oh << "x" << g.ow
                        << " mode " << int(m) << (scalar ? " portable" : "");
                }
        }
}

TYPED_TEST(ResizeGeneric, SourceExtentOneRepeats) {
    using T = TypeParam;
    const auto src = random_image<T>(1, 5, 2, 3, 0, 1000);
    for (Interp m : {Interp::Nearest, Interp::Linear}) {
        // One source row: every output row equals the first.
        const auto got = rs::resize(src, Rect{0, 0, 5, 1}, 6, 5, m);
        // The output keeps the source width of 5, so the column taps have fraction 0 as well and
        // each row must equal the 5 * 2 source elements exactly. Values up to 1000 are exact in
        // float32 for all three types.
        for (std::size_t y = 0; y < 6; ++y)
            for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(got.row(y)[i], src.data()[i]);
    }
}

// Infinities, not-a-numbers and huge values take the same steps in both
// builds of the float32 bilinear: the same bits, except that a not-a-number
// made from two others may carry either one's sign (the compiler orders the
// operands of an addition freely).
TEST(ResizeGeneric, Float32BuildsAgreeOnSpecialValues) {
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 3.4e38f, -3.4e38f, 1e-45f,
                              -0.0f};
    std::mt19937 rng(17);
    for (std::size_t c : {1, 3, 4}) {
        auto src = random_image<float>(21, 37, c, std::uint32_t(40 + c), -1e3, 1e3);
        // The step is drawn again each time, from 1 to 11 elements, so special values land in
        // different channels and at different places within a vector group, sometimes side by
        // side.
        for (std::size_t i = 0; i < src.size(); i += 1 + rng() % 11)
            src.data()[i] = specials[rng() % std::size(specials)];
        for (auto [oh, ow] : {std::pair<std::size_t, std::size_t>{10, 18}, {45, 80}, {21, 9}}) {
            const auto wide = rs::resize(src, Rect{0, 0, 37, 21}, oh, ow, Interp::Linear);
            // The lambda limits the forced portable mode to this one call, so the next size in the
            // loop again starts with the wide path.
            const auto portable = [&] {
                const vorns_test::ScalarScope scope(true);
                return rs::resize(src, Rect{0, 0, 37, 21}, oh, ow, Interp::Linear);
            }();
            ASSERT_EQ(wide.size(), portable.size());
            for (std::size_t i = 0; i < wide.size(); ++i) {
                const float a = wide.data()[i], b = portable.data()[i];
                if (std::isnan(a) || std::isnan(b))
                    ASSERT_TRUE(std::isnan(a) && std::isnan(b)) << "element " << i;
                else
                    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                        << "element " << i << ": " << a << " vs " << b << " c " << c;
            }
        }
    }
}

TEST(ResizeGeneric, ExtremeValuesSurviveTheFloatPath) {
    const auto u = rs::resize(constant_image<std::uint16_t>(3, 4, 2, 65535), Rect{0, 0, 4, 3}, 7, 5,
                              Interp::Linear);
    for (std::size_t i = 0; i < u.size(); ++i) ASSERT_EQ(u.data()[i], 65535);
    // 2147483647 passes through float32 as 2^31 and saturates back.
    const auto s = rs::resize(constant_image<std::int32_t>(3, 4, 1, 2147483647), Rect{0, 0, 4, 3},
                              2, 9, Interp::Linear);
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s.data()[i], 2147483647);
    // An axis that keeps its extent passes values, rounded to float32.
    Array3<std::int32_t> big(1, 2, 1);
    // Both values need more than 24 significant bits. 16777217 lies halfway between two float32
    // values and goes to the even one, 16777216; near 2^25 the spacing is 4, so -33554435 goes to
    // -33554436.
    big.data()[0] = 16777217;  // 2^24 + 1
    big.data()[1] = -33554435;
    const auto b = rs::resize(big, Rect{0, 0, 2, 1}, 3, 2, Interp::Linear);
    for (std::size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(b.at(y, 0, 0), 16777216);
        EXPECT_EQ(b.at(y, 1, 0), -33554436);
    }
    // float32 stores the blend unconverted: not-a-number stays.
    Array3<float> f(1, 2, 1);
    f.data()[0] = 1.0f;
    f.data()[1] = std::numeric_limits<float>::quiet_NaN();
    const auto g = rs::resize(f, Rect{0, 0, 2, 1}, 2, 2, Interp::Linear);
    EXPECT_TRUE(std::isnan(g.at(1, 1, 0)));
}

// ---- uint8: nearest and fixed-point bilinear ------------------------------

TEST(ResizeU8, NearestPicks) {
    Array3<std::uint8_t> row(1, 4, 1);
    for (int i = 0; i < 4; ++i) row.data()[i] = std::uint8_t(10 + i);
    const auto half = rs::resize_u8(row, Rect{0, 0, 4, 1}, 1, 2, Interp::Nearest);
    EXPECT_EQ(half.data()[0], 11);
    EXPECT_EQ(half.data()[1], 13);
    // The crop holds only the first two pixels of the row. If the clamp used the image width
    // instead of the crop width, pixels 12 or 13 could show up in the output.
    const auto dbl = rs::resize_u8(row, Rect{0, 0, 2, 1}, 1, 4, Interp::Nearest);
    EXPECT_EQ(std::vector<int>(dbl.data(), dbl.data() + 4), (std::vector<int>{10, 10, 11, 11}));
}

TEST(ResizeU8, LinearHalvingIsRoundedBlockMean) {
    for (std::size_t c : {1, 3, 4, 6}) {
        const auto src = random_image<std::uint8_t>(6, 10, c, 40 + std::uint32_t(c));
        vorns_test::for_both_paths([&](bool) {
            // An exact halving puts every tap at fraction 0.5, with the weights 1024 and 1024. A
            // row sum is then 1024 * (a + b); shifted by 4, multiplied by 1024 and shifted by 16
            // it is a + b with nothing lost, so the fixed-point formula reduces to (sum of four +
            // 2) >> 2. That is what allows a separate halving kernel to give identical bytes.
            const auto got = rs::resize_u8(src, Rect{0, 0, 10, 6}, 3, 5, Interp::Linear);
            for (std::size_t y = 0; y < 3; ++y)
                for (std::size_t x = 0; x < 5; ++x)
                    for (std::size_t k = 0; k < c; ++k) {
                        const int sum = src.at(2 * y, 2 * x, k) + src.at(2 * y, 2 * x + 1, k) +
                                        src.at(2 * y + 1, 2 * x, k) +
                                        src.at(2 * y + 1, 2 * x + 1, k);
                        ASSERT_EQ(got.at(y, x, k), (sum + 2) >> 2) << "c " << c;
                    }
        });
    }
}

// Every width through the halving kernel's groups and tails, from a crop.
TEST(ResizeU8, HalvingEveryWidthAndAreaAgree) {
    for (std::size_t c = 1; c <= 5; ++c)
        for (std::size_t ow = 1; ow <= 24; ++ow) {
            const auto src =
                random_image<std::uint8_t>(7, 2 * ow + 3, c, std::uint32_t(ow * 7 + c));
            // The crop starts at column 1 and row 2 and leaves two columns and one row over at the
            // far sides. A kernel that drifts outside its box therefore picks up random neighbours
            // and changes the result. The height of 4 halves to 2 rows.
            const Rect rect{1, 2, 1 + 2 * ow, 6};
            vorns_test::for_both_paths([&](bool) {
                const auto lin = rs::resize_u8(src, rect, 2, ow, Interp::Linear);
                const auto area = rs::resize_u8(src, rect, 2, ow, Interp::Area);
                for (std::size_t y = 0; y < 2; ++y)
                    for (std::size_t x = 0; x < ow; ++x)
                        for (std::size_t k = 0; k < c; ++k) {
                            const int sum =
                                src.at(2 + 2 * y, 1 + 2 * x, k) + src.at(2 + 2 * y, 2 + 2 * x, k) +
                                src.at(3 + 2 * y, 1 + 2 * x, k) + src.at(3 + 2 * y, 2 + 2 * x, k);
                            ASSERT_EQ(lin.at(y, x, k), (sum + 2) >> 2) << "c " << c << " ow " << ow;
                        }
                EXPECT_TRUE(same_bytes(lin, area));
                // The resampler's general passes give the same bytes for area.
                if (c <= 4) {
                    // Calls the resampler directly, so the bytes come from its weight tables
                    // whatever shortcut resize_u8 takes for a halving. The guard on c is needed
                    // because the resampler refuses more than four channels.
                    Array3<std::uint8_t> general(2, ow, c);
                    ASSERT_TRUE(rsm::resample_u8(src.data(), src.h(), src.w(), c,
                                                 {1, 2, double(2 * ow), 4}, general.data(), 2, ow,
                                                 rsm::Filter::Area));
                    EXPECT_TRUE(same_bytes(general, area)) << "c " << c << " ow " << ow;
                }
            });
        }
}

TEST(ResizeU8, FracZeroReproducesSourceBytes) {
    // Height kept: each output row comes from its source row alone; where the
    // column tap has frac 0 as well, the byte is the source byte.
    const auto src = random_image<std::uint8_t>(4, 2, 3, 9);
    vorns_test::for_both_paths([&](bool) {
        const auto got = rs::resize_u8(src, Rect{0, 0, 2, 4}, 4, 4, Interp::Linear);
        // Widening 2 -> 4 gives the column fractions 0, 0.25, 0.75 and 0, so output columns 0 and
        // 3 are plain copies. A byte v survives the arithmetic: 2048v >> 4 = 128v, times 2048, >>
        // 16 is 4v, and (4v + 2) >> 2 = v.
        for (std::size_t y = 0; y < 4; ++y)
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(got.at(y, 0, k), src.at(y, 0, k));
                EXPECT_EQ(got.at(y, 3, k), src.at(y, 1, k));
                // Weights (1536, 512): 0.75 and 0.25 of the two source bytes.
                const int h = 1536 * src.at(y, 0, k) + 512 * src.at(y, 1, k);
                EXPECT_EQ(got.at(y, 1, k),
                          std::clamp(((((h >> 4) * 2048) >> 16) + 2) >> 2, 0, 255));
            }
    });
}

TEST(ResizeU8, NearestAndLinearMatchReferenceOnEveryPath) {
    std::uint32_t seed = 500;
    for (const auto& g : kGeometries)
        for (std::size_t c : {1, 2, 3, 4, 5}) {
            const auto src = random_image<std::uint8_t>(g.h, g.w, c, seed++);
            const auto want_lin = ref_linear_u8(src, g.rect, g.oh, g.ow);
            vorns_test::for_both_paths([&](bool) {
                const auto lin = rs::resize_u8(src, g.rect, g.oh, g.ow, Interp::Linear);
                EXPECT_TRUE(same_bytes(lin, want_lin))
                    << g.h << "x" << g.w << "x" << c << " -> " << g.oh << "x" << g.ow;
                const auto near = rs::resize_u8(src, g.rect, g.oh, g.ow, Interp::Nearest);
                const auto want_near = ref_resize_generic(src, g.rect, g.oh, g.ow, true);
                EXPECT_TRUE(same_bytes(near, want_near));
            });
        }
}

// Three channels, many widths: groups of eight columns through the gather,
// the tail and the refused last group all agree.
TEST(ResizeU8, ThreeChannelPathsAgreeOverManySizes) {
    std::mt19937 rng(77);
    for (int i = 0; i < 120; ++i) {
        const std::size_t h = 1 + rng() % 24, w = 1 + rng() % 40;
        const std::size_t x0 = rng() % w, y0 = rng() % h;
        // Each maximum is at least one past its minimum and at most the image extent, so a crop is
        // never empty and never leaves the image. The braces evaluate left to right, which keeps
        // the random sequence, and with it the test cases, fixed.
        const Rect rect{x0, y0, x0 + 1 + rng() % (w - x0), y0 + 1 + rng() % (h - y0)};
        const std::size_t oh = 1 + rng() % 30, ow = 1 + rng() % 50;
        const auto src = random_image<std::uint8_t>(h, w, 3, 1000 + i);
        const auto want = ref_linear_u8(src, rect, oh, ow);
        vorns_test::for_both_paths([&](bool) {
            ASSERT_TRUE(same_bytes(rs::resize_u8(src, rect, oh, ow, Interp::Linear), want))
                << h << "x" << w << " -> " << oh << "x" << ow;
        });
    }
}

// Random crops, every channel count, every path: the halving shortcut (forced
// on every third case), the interleaved and planar rows and nearest all give
// the one-pixel-at-a-time formulas, for random and for extreme (0 / 255) bytes.
TEST(ResizeU8, RandomCropsEveryChannelCountMatchReference) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 150; ++i) {
        const std::size_t c = 1 + i % 6;
        const std::size_t h = 1 + rng() % 20, w = 1 + rng() % 45;
        const std::size_t x0 = rng() % w, y0 = rng() % h;
        Rect rect{x0, y0, x0 + 1 + rng() % (w - x0), y0 + 1 + rng() % (h - y0)};
        std::size_t oh = 1 + rng() % 25, ow = 1 + rng() % 40;
        // The shortcut needs both extents to be exactly twice the output. Extents below 2 are
        // skipped because they would give an output size of 0, and odd ones are trimmed: a crop 7
        // wide becomes 6 wide with an output width of 3.
        if (i % 3 == 0 && rect.x_max - rect.x_min >= 2 && rect.y_max - rect.y_min >= 2) {
            ow = (rect.x_max - rect.x_min) / 2;
            oh = (rect.y_max - rect.y_min) / 2;
            rect.x_max = rect.x_min + 2 * ow;
            rect.y_max = rect.y_min + 2 * oh;
        }
        auto src = random_image<std::uint8_t>(h, w, c, 7000 + std::uint32_t(i));
        // The low bit of each random byte decides between 0 and 255, so neighbouring pixels often
        // differ by the full range and the blend sees its largest sums.
        if (i % 2)
            for (std::size_t k = 0; k < src.size(); ++k)
                src.data()[k] = (src.data()[k] & 1) ? 255 : 0;
        const auto want_lin = ref_linear_u8(src, rect, oh, ow);
        const auto want_near = ref_resize_generic(src, rect, oh, ow, true);
        vorns_test::for_both_paths([&](bool) {
            ASSERT_TRUE(same_bytes(rs::resize_u8(src, rect, oh, ow, Interp::Linear), want_lin))
                << h << "x" << w << "x" << c << " -> " << oh << "x" << ow;
            ASSERT_TRUE(same_bytes(rs::resize_u8(src, rect, oh, ow, Interp::Nearest), want_near));
        });
    }
}

TYPED_TEST(ResizeGeneric, RandomCropsMatchReference) {
    using T = TypeParam;
    // int32 spans its whole range (values beyond 2^24 round through float32).
    const double hi = std::is_same_v<T, std::uint16_t> ? 65535.0 : 2.1e9;
    // 2.1e9 stays just inside the int32 limit of 2147483647, so the cast in random_image does not
    // overflow.
    const double lo = std::is_same_v<T, std::uint16_t> ? 0.0 : -2.1e9;
    std::mt19937 rng(99);
    for (int i = 0; i < 60; ++i) {
        const std::size_t c = 1 + i % 6;
        const std::size_t h = 1 + rng() % 20, w = 1 + rng() % 30;
        const std::size_t x0 = rng() % w, y0 = rng() % h;
        const Rect rect{x0, y0, x0 + 1 + rng() % (w - x0), y0 + 1 + rng() % (h - y0)};
        const std::size_t oh = 1 + rng() % 25, ow = 1 + rng() % 25;
        const auto src = random_image<T>(h, w, c, 8000 + std::uint32_t(i), lo, hi);
        ASSERT_TRUE(same_bytes(rs::resize(src, rect, oh, ow, Interp::Linear),
                               ref_resize_generic(src, rect, oh, ow, false)));
        ASSERT_TRUE(same_bytes(rs::resize(src, rect, oh, ow, Interp::Nearest),
                               ref_resize_generic(src, rect, oh, ow, true)));
    }
}

// The public entry picks its paths from the switches; forcing the portable
// forms changes no byte.
TEST(ResizeU8, ForceScalarGivesSameBytes) {
    const auto src = random_image<std::uint8_t>(37, 45, 3, 5);
    for (Interp m : kAllModes) {
        Array3<std::uint8_t> wide, narrow;
        // The flag passed to the lambda tells which path is active and so which array receives the
        // result; the two are compared only after both runs. The crop is 41 x 36 and goes to 29 x
        // 50, so the width shrinks while the height grows.
        vorns_test::for_both_paths([&](bool scalar) {
            (scalar ? narrow : wide) = rs::resize_u8(src, Rect{3, 1, 44, 37}, 50, 29, m);
        });
        EXPECT_TRUE(same_bytes(wide, narrow)) << "mode " << int(m);
    }
}

// ---- The AVX2 routines --------------------------------------------------

class Avx2Routines : public ::testing::Test {
protected:
    // The tests of this fixture call the wide routines directly, with no dispatch in between, so
    // the processor has to be checked first. A skip inside SetUp keeps the test body from running
    // at all.
    void SetUp() override {
        if (!simd::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 on this processor";
    }
};

TEST_F(Avx2Routines, HresRefusesReadsPastTheEnd) {
    const std::int32_t w0[8] = {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048};
    const std::int32_t w1[8] = {};
    std::int32_t o0[8], o1[8], o2[8];
    // A value that no weighted sum of bytes can give here, so an unchanged entry shows that the
    // routine refused before storing anything. A caller that falls back to other code relies on
    // this.
    std::fill(o0, o0 + 8, -7);
    // A 1 x 1 three-channel image: three bytes, any four-byte read passes the end.
    const std::uint8_t tiny[3] = {1, 2, 3};
    const std::int32_t zero[8] = {};
    EXPECT_FALSE(wide::hres_rgb8(
        std::span<const std::uint8_t>(tiny, 3), std::span<const std::int32_t, 8>(zero, 8),
        std::span<const std::int32_t, 8>(zero, 8), std::span<const std::int32_t, 8>(w0, 8),
        std::span<const std::int32_t, 8>(w1, 8), std::span<std::int32_t, 8>(o0, 8),
        std::span<std::int32_t, 8>(o1, 8), std::span<std::int32_t, 8>(o2, 8)));
    EXPECT_EQ(o0[0], -7);  // nothing written

    // 8 pixels: the last pixel's read ends one byte past the source.
    std::vector<std::uint8_t> src(24);
    for (std::size_t i = 0; i < 24; ++i) src[i] = std::uint8_t(i * 9);
    std::int32_t off[8];
    for (int i = 0; i < 8; ++i) off[i] = 3 * i;
    const std::span<const std::int32_t, 8> offs(off, 8);
    auto call = [&](std::size_t len) {
        return wide::hres_rgb8(std::span<const std::uint8_t>(src.data(), len), offs, offs,
                               std::span<const std::int32_t, 8>(w0, 8),
                               std::span<const std::int32_t, 8>(w1, 8),
                               std::span<std::int32_t, 8>(o0, 8), std::span<std::int32_t, 8>(o1, 8),
                               std::span<std::int32_t, 8>(o2, 8));
    };
    // The last offset is 21 and a pixel is fetched with a four-byte read, so 25 bytes are needed
    // although the pixels themselves end at 24. One byte of padding is enough to turn the refusal
    // into a success.
    EXPECT_FALSE(call(24));
    src.push_back(0);
    EXPECT_TRUE(call(25));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(o0[i], 2048 * src[3 * i]);
        EXPECT_EQ(o1[i], 2048 * src[3 * i + 1]);
        EXPECT_EQ(o2[i], 2048 * src[3 * i + 2]);
    }
}

// Neighbours side by side, with the source ending exactly at the last
// four-byte read (one byte short of an eight-byte read at the first offsets)
// and one byte longer: the same sums either way.
TEST_F(Avx2Routines, HresAdjacentNeighboursAtTheEnd) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> src(29);
    for (auto& b : src) b = std::uint8_t(rng());
    std::int32_t off0[8], off1[8], w0[8], w1[8];
    // The last right-hand neighbour starts at 24, and 24 + 4 = 28 is the shorter length tried.
    // Reading both neighbours at once from offset 21 would need 21 + 8 = 29, the longer one. The
    // weights run from (2048, 0) to (256, 1793), and odd entries add up to 2049 as separately
    // rounded weights can.
    for (int i = 0; i < 8; ++i) {
        off0[i] = 3 * i;
        off1[i] = 3 * i + 3;
        w0[i] = 2048 - 256 * i;
        w1[i] = 256 * i + (i & 1);
    }
    for (std::size_t len : {28, 29}) {
        std::int32_t o[3][8];
        ASSERT_TRUE(wide::hres_rgb8(
            std::span<const std::uint8_t>(src.data(), len),
            std::span<const std::int32_t, 8>(off0, 8), std::span<const std::int32_t, 8>(off1, 8),
            std::span<const std::int32_t, 8>(w0, 8), std::span<const std::int32_t, 8>(w1, 8),
            std::span<std::int32_t, 8>(o[0], 8), std::span<std::int32_t, 8>(o[1], 8),
            std::span<std::int32_t, 8>(o[2], 8)));
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(o[k][i], w0[i] * src[off0[i] + k] + w1[i] * src[off1[i] + k]) << len;
    }
}

TEST_F(Avx2Routines, VresHandWorked) {
    struct Case {
        std::int32_t upper, lower, wy0, wy1;
        int want;
    };
    // The fourth case gives 1020 for each row after the shifts, so (2040 + 2) >> 2 = 510 must be
    // clamped to 255. The fifth gives -400, and (-400 + 2) >> 2 = -100 must be clamped to 0 and
    // not wrap round to a large byte.
    const Case cases[] = {
        {100 * 2048, 200 * 2048, 1024, 1024, 150},
        {255 * 2048, 0, 2048, 0, 255},
        {0, 255 * 2048, 2048, 0, 0},
        {255 * 2049, 255 * 2049, 2049, 2049, 255},  // above 255 after the shift
        {-100 * 2048, 0, 2048, 0, 0},               // negative
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> u(8, c.upper), l(8, c.lower);
        const wide::PlanarRows ur = {std::span<const std::int32_t>(u),
                                     std::span<const std::int32_t>(u),
                                     std::span<const std::int32_t>(u)};
        const wide::PlanarRows lr = {std::span<const std::int32_t>(l),
                                     std::span<const std::int32_t>(l),
                                     std::span<const std::int32_t>(l)};
        // 24 bytes are exactly one group of eight three-channel pixels. The preset 77 is not an
        // expected result of any case, so a byte that was left unwritten fails the comparison.
        std::vector<std::uint8_t> out(24, 77);
        wide::vres_rgb(ur, lr, c.wy0, c.wy1, out);
        for (auto v : out) EXPECT_EQ(v, c.want) << c.upper << " " << c.lower;
    }
}

TEST_F(Avx2Routines, VresMatchesFormulaAndLeavesTheTail) {
    std::mt19937 rng(3);
    // Two full groups of eight and one pixel over: the routine handles whole groups and leaves the
    // rest for its caller.
    const std::size_t n = 17;
    std::vector<std::int32_t> rows[6];
    for (auto& r : rows) {
        r.resize(n);
        for (auto& v : r) v = std::int32_t(rng() % (1u << 20));
    }
    // These are views, so the larger values stored in the rows further down are seen through them
    // too. The rows must not be resized after this point, as that could leave the views pointing
    // at freed memory.
    const wide::PlanarRows u = {std::span<const std::int32_t>(rows[0]),
                                std::span<const std::int32_t>(rows[1]),
                                std::span<const std::int32_t>(rows[2])};
    const wide::PlanarRows l = {std::span<const std::int32_t>(rows[3]),
                                std::span<const std::int32_t>(rows[4]),
                                std::span<const std::int32_t>(rows[5])};
    // Values past 2^20 in the second group, and weights outside the 11-bit
    // range (products still within 32 bits).
    for (std::size_t i = 8; i < 16; i += 3) rows[i % 6][i] = std::int32_t((1u << 20) + rng() % (1u << 20));
    // (1844, 205) is a pair that adds up to 2049, while (9000, 9000) and (-3, 2051) force results
    // beyond both ends of the byte range for many inputs. The largest product stays below 2^17 *
    // 9000 = 1179648000, which fits in a signed 32-bit value.
    for (auto [wy0, wy1] : {std::pair{2048, 0}, {1536, 512}, {1844, 205}, {1, 2047}, {9000, 9000},
                            {-3, 2051}}) {
        std::vector<std::uint8_t> out(51, 0xab);
        wide::vres_rgb(u, l, wy0, wy1, out);
        for (std::size_t i = 0; i < 16; ++i)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::int32_t v =
                    (((rows[c][i] >> 4) * wy0) >> 16) + (((rows[3 + c][i] >> 4) * wy1) >> 16);
                ASSERT_EQ(out[3 * i + c], std::clamp((v + 2) >> 2, 0, 255));
            }
        for (std::size_t i = 48; i < 51; ++i) EXPECT_EQ(out[i], 0xab);  // pixel 16 untouched
    }
    // 23 bytes is one short of a full group, so nothing at all may be written, even though the
    // input rows hold enough values.
    std::vector<std::uint8_t> short_out(23, 0xab);
    wide::vres_rgb(u, l, 1024, 1024, short_out);
    for (auto v : short_out) EXPECT_EQ(v, 0xab);
}

// ---- The convolution resampler ------------------------------------------

TEST(Resampler, TapWeightsSumToOne) {
    std::mt19937 rng(11);
    for (rsm::Filter f : {rsm::Filter::Area, rsm::Filter::CatmullRom, rsm::Filter::Lanczos3})
        for (int i = 0; i < 200; ++i) {
            const std::size_t n = 1 + rng() % 300;
            // The start stays at least 0.01 below n and the length runs from 0.01 up to what is
            // left, so the boxes are valid, and some are much smaller than one pixel.
            const double start = std::uniform_real_distribution<double>(0, n - 0.01)(rng);
            const double len = std::uniform_real_distribution<double>(0.01, n - start)(rng);
            const std::size_t n_out = 1 + rng() % 400;
            const auto taps = rsm::axis_taps(n, start, len, n_out, f);
            ASSERT_TRUE(taps.has_value());
            ASSERT_EQ(taps->taps % 2, 0u);
            for (std::size_t o = 0; o < n_out; ++o) {
                std::int32_t sum = 0;
                // The weights form one flat table in which output pixel o owns the taps entries
                // from o * taps onward. The count is shared by all output pixels, so pixels that
                // need fewer taps carry zero weights, and those are exempt from the bounds check
                // below.
                for (std::size_t t = 0; t < taps->taps; ++t) {
                    const std::int16_t w = taps->weights[o * taps->taps + t];
                    sum += w;
                    // A weight never reaches a pixel outside the box.
                    if (w != 0) {
                        ASSERT_LT(taps->lo + taps->start[o] + t, taps->hi);
                    }
                }
                // The sum has to be exact and not merely close: a total off by a few units would
                // shift the level of flat areas, which ConstantImagesStayConstant would then show.
                ASSERT_EQ(sum, 1 << rsm::kWeightBits);
            }
        }
}

TEST(Resampler, RefusesUnusableBoxes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t n;
        double start, len;
        std::size_t n_out;
    };
    // In order: a start before the image, an end at 11 of 10 pixels, a zero and a negative length,
    // NaN in either place, an empty source and an empty output. NaN compares false with
    // everything, so a check that only looks for start < 0 or len <= 0 would let it through.
    const Case cases[] = {{10, -1, 5, 3},  {10, 6, 5, 3},   {10, 0, 0, 3}, {10, 0, -2, 3},
                          {10, nan, 5, 3}, {10, 0, nan, 3}, {0, 0, 1, 3},  {10, 0, 10, 0}};
    for (const auto& c : cases)
        EXPECT_FALSE(
            rsm::axis_taps(c.n, c.start, c.len, c.n_out, rsm::Filter::Lanczos3).has_value())
            << c.n << " " << c.start << " " << c.len << " " << c.n_out;
    // The same eight bytes serve as source and destination, which works because the channel counts
    // 5 and 0 must be refused before any pixel is read or written.
    std::uint8_t px[8] = {};
    EXPECT_FALSE(rsm::resample_u8(px, 1, 1, 5, {0, 0, 1, 1}, px, 1, 1, rsm::Filter::Area));
    EXPECT_FALSE(rsm::resample_u8(px, 1, 1, 0, {0, 0, 1, 1}, px, 1, 1, rsm::Filter::Area));
}

TEST(Resampler, ConstantImagesStayConstant) {
    std::uint8_t v = 0;
    for (const auto& g : kGeometries)
        for (std::size_t c = 1; c <= 4; ++c)
            for (Interp m : kFirModes) {
                // Arithmetic modulo 256 walks through 101, 254, 27 and so on. This sequence visits
                // all 256 bytes before repeating, so the 204 combinations of geometry, channel
                // count and mode each get a different level.
                v = std::uint8_t(v * 37 + 101);
                const auto src = constant_image<std::uint8_t>(g.h, g.w, c, v);
                vorns_test::for_both_paths([&](bool) {
                    const auto got = rs::resize_u8(src, g.rect, g.oh, g.ow, m);
                    for (std::size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got.data()[i], v) << "mode " << int(m) << " c " << c;
                });
            }
    // The end values have no room on one side: a rounding slip at 255 could wrap to 0 if the clamp
    // were missing, and one at 0 could turn negative.
    for (std::uint8_t e : {0, 255})
        for (Interp m : kFirModes) {
            const auto got = rs::resize_u8(constant_image<std::uint8_t>(9, 11, 3, e),
                                           Rect{0, 0, 11, 9}, 31, 4, m);
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got.data()[i], e);
        }
}

TEST(Resampler, AreaShrinkIsBlockMean) {
    for (std::size_t f : {2, 3, 4, 5, 8})
        for (std::size_t c = 1; c <= 4; ++c) {
            const std::size_t oh = 3, ow = 5;
            const auto src =
                random_image<std::uint8_t>(oh * f + 1, ow * f + 2, c, std::uint32_t(f * 10 + c));
            const Rect rect{1, 1, 1 + ow * f, 1 + oh * f};
            vorns_test::for_both_paths([&](bool) {
                const auto got = rs::resize_u8(src, rect, oh, ow, Interp::Area);
                for (std::size_t y = 0; y < oh; ++y)
                    for (std::size_t x = 0; x < ow; ++x)
                        for (std::size_t k = 0; k < c; ++k) {
                            long sum = 0;
                            for (std::size_t dy = 0; dy < f; ++dy)
                                for (std::size_t dx = 0; dx < f; ++dx)
                                    sum += src.at(1 + y * f + dy, 1 + x * f + dx, k);
                            const long n = long(f * f);
                            // A weight such as 1/4 is exact in binary fixed point and 1/3 is not.
                            // For exact weights, (2 * sum + n) / (2 * n) is integer rounding half
                            // up: a sum of 6 over 4 pixels gives 16 / 8 = 2. The other factors are
                            // allowed 0.55, the usual half level plus a little for the rounded
                            // weights.
                            if ((f & (f - 1)) == 0) {
                                // Power-of-two factors: weights are exact, the
                                // mean is rounded half up.
                                ASSERT_EQ(got.at(y, x, k), (2 * sum + n) / (2 * n))
                                    << "factor " << f;
                            } else {
                                ASSERT_LE(std::fabs(got.at(y, x, k) - double(sum) / double(n)),
                                          0.55)
                                    << "factor " << f;
                            }
                        }
            });
        }
}

// Enlarging, the box holds one source pixel centre: each output pixel copies
// source pixel floor((i + 1/2) * n_in / n_out) of each axis, ties (a centre on
// a pixel edge) going right. An axis that shrinks by a whole factor at the
// same time averages its blocks.
TEST(Resampler, AreaEnlargementCopiesNearestPixel) {
    struct Case {
        std::size_t h, w;
        Rect rect;
        std::size_t oh, ow;
    };
    const Case cases[] = {
        {2, 2, {0, 0, 2, 2}, 3, 3},    {3, 4, {0, 0, 4, 3}, 7, 9},   {5, 7, {1, 2, 6, 5}, 8, 11},
        {1, 6, {0, 0, 6, 1}, 4, 17},   {9, 9, {0, 0, 9, 9}, 10, 29}, {4, 3, {0, 0, 3, 4}, 12, 9},
        {6, 20, {0, 2, 20, 5}, 9, 64},
    };
    auto pick = [](std::size_t i, std::size_t n_in, std::size_t n_out) {
        // Whole-number arithmetic for floor((i + 1/2) * n_in / n_out), so ties carry no rounding
        // error. For 2 -> 3 it gives 2/6, 6/6 and 10/6, that is pixels 0, 1 and 1; the middle
        // centre lies on the edge between the pixels and goes right.
        return (2 * i + 1) * n_in / (2 * n_out);
    };
    std::uint32_t seed = 70;
    for (const auto& cs : cases)
        for (std::size_t c = 1; c <= 4; ++c) {
            const auto src = random_image<std::uint8_t>(cs.h, cs.w, c, seed++);
            const std::size_t in_h = cs.rect.y_max - cs.rect.y_min,
                              in_w = cs.rect.x_max - cs.rect.x_min;
            vorns_test::for_both_paths([&](bool) {
                const auto got = rs::resize_u8(src, cs.rect, cs.oh, cs.ow, Interp::Area);
                for (std::size_t y = 0; y < cs.oh; ++y)
                    for (std::size_t x = 0; x < cs.ow; ++x)
                        for (std::size_t k = 0; k < c; ++k)
                            ASSERT_EQ(got.at(y, x, k),
                                      src.at(cs.rect.y_min + pick(y, in_h, cs.oh),
                                             cs.rect.x_min + pick(x, in_w, cs.ow), k))
                                << cs.h << "x" << cs.w << " -> " << cs.oh << "x" << cs.ow << " c "
                                << c << " at " << y << "," << x;
            });
        }
    // Rows enlarged 2 -> 5, columns shrunk 12 -> 4 (blocks of three).
    const auto src = random_image<std::uint8_t>(2, 12, 1, 5);
    const auto got = rs::resize_u8(src, Rect{0, 0, 12, 2}, 5, 4, Interp::Area);
    for (std::size_t y = 0; y < 5; ++y)
        for (std::size_t x = 0; x < 4; ++x) {
            const std::size_t sy = pick(y, 2, 5);
            const double mean =
                (src.at(sy, 3 * x, 0) + src.at(sy, 3 * x + 1, 0) + src.at(sy, 3 * x + 2, 0)) / 3.0;
            // The five output rows copy source rows 0, 0, 1, 1, 1, so only the columns are
            // averaged. A mean of three bytes is a whole number of thirds and never falls on a
            // half, so correct rounding is off by at most 1/3 and the limit leaves room for
            // inexact weights.
            EXPECT_LE(std::fabs(got.at(y, x, 0) - mean), 0.5 + 1e-9) << y << "," << x;
        }
}

// A box of the output's own size resamples to a copy of the box in every
// mode: the filters are interpolating (1 at 0, 0 at the other integers).
TEST(Resampler, SameSizeBoxIsACopy) {
    const auto src = random_image<std::uint8_t>(9, 13, 4, 8);
    for (Interp m : kFirModes)
        vorns_test::for_both_paths([&](bool) {
            for (std::size_t c : {1, 2, 3, 4}) {
                Array3<std::uint8_t> img(9, 13, c);
                // Fills the image from the first bytes of src, whose four channels provide enough
                // for every smaller count. The bytes are regrouped into other pixels, which does
                // not matter because the output is compared with img.
                for (std::size_t i = 0; i < img.size(); ++i) img.data()[i] = src.data()[i];
                // The box is 10 wide and 7 high, the same as the output, so the scale is 1 and
                // each output centre falls on a source pixel centre. Taps at whole distances then
                // have zero weight apart from the middle one.
                const auto got = rs::resize_u8(img, Rect{2, 1, 12, 8}, 7, 10, m);
                for (std::size_t y = 0; y < 7; ++y)
                    for (std::size_t x = 0; x < 10; ++x)
                        for (std::size_t k = 0; k < c; ++k)
                            ASSERT_EQ(got.at(y, x, k), img.at(y + 1, x + 2, k))
                                << "mode " << int(m);
            }
        });
}

// Against the filters in plain float64: the fixed point stays within one
// level, so the filter shapes, their widening and the box are right.
TEST(Resampler, CloseToFloatReference) {
    struct Case {
        std::size_t h, w;
        rsm::CropBox box;
        std::size_t oh, ow;
    };
    // CropBox holds left, top, width and height, unlike Rect with its maxima. The fractional boxes
    // exercise partly covered pixels: {2.5, 3.25, 14.5, 9.5} ends at 17 and 12.75, so the bottom
    // edge cuts through row 12. One of them is only 4.5 x 3.5 and is enlarged.
    const Case cases[] = {
        {12, 16, {0, 0, 16, 12}, 5, 7},         {6, 5, {0, 0, 5, 6}, 13, 11},
        {20, 20, {2.5, 3.25, 14.5, 9.5}, 6, 9}, {1, 9, {0, 0, 9, 1}, 3, 4},
        {17, 3, {0, 0, 3, 17}, 40, 2},          {10, 10, {1, 1, 8, 8}, 3, 21},
        {20, 20, {2.5, 3.25, 4.5, 3.5}, 9, 11}, {8, 9, {0.75, 0.5, 7.5, 7.25}, 16, 4},
    };
    std::uint32_t seed = 900;
    for (const auto& cs : cases)
        for (rsm::Filter f : {rsm::Filter::Area, rsm::Filter::CatmullRom, rsm::Filter::Lanczos3})
            for (std::size_t c : {1, 3}) {
                const auto src = random_image<std::uint8_t>(cs.h, cs.w, c, seed++);
                const auto want = ref_resample(src, cs.box, cs.oh, cs.ow, f);
                Array3<std::uint8_t> got(cs.oh, cs.ow, c);
                ASSERT_TRUE(rsm::resample_u8(src.data(), cs.h, cs.w, c, cs.box, got.data(), cs.oh,
                                             cs.ow, f));
                // The reference is clamped here because its float64 sums may overshoot where the
                // lobes are negative, while the bytes have already been limited to 0..255. The
                // allowance of one level covers the rounding of the weights and of the two passes.
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_LE(std::fabs(got.data()[i] - std::clamp(want.data()[i], 0.0, 255.0)),
                              1.0)
                        << "filter " << int(f) << " element " << i;
            }
}

TEST(Resampler, Avx2AndPortableAgree) {
    if (!simd::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(21);
    for (int i = 0; i < 150; ++i) {
        const std::size_t c = 1 + rng() % 4;
        // Every third image is at most 3 high and every fourth at most 2 wide, so filters are
        // often wider than the source and have to be cut at both ends.
        const std::size_t h = 1 + rng() % (i % 3 == 0 ? 3 : 60),
                          w = 1 + rng() % (i % 4 == 0 ? 2 : 70);
        // Half of the boxes start at the very edge. The others start no later than 0.5 before the
        // far edge, which keeps the lower limit 0.5 of the size drawn next within the space that
        // is left.
        const double left =
            (rng() % 2) ? 0.0 : std::uniform_real_distribution<double>(0, w - 0.5)(rng);
        const double top =
            (rng() % 2) ? 0.0 : std::uniform_real_distribution<double>(0, h - 0.5)(rng);
        const rsm::CropBox box{left, top,
                               std::uniform_real_distribution<double>(0.5, w - left)(rng),
                               std::uniform_real_distribution<double>(0.5, h - top)(rng)};
        const std::size_t oh = 1 + rng() % 80, ow = 1 + rng() % 90;
        auto src = random_image<std::uint8_t>(h, w, c, 3000 + i);
        // Every other image only 0 and 255, where the negative lobes push the
        // sums furthest.
        if (i % 2)
            for (std::size_t k = 0; k < src.size(); ++k)
                src.data()[k] = src.data()[k] < 128 ? 0 : 255;
        for (rsm::Filter f : {rsm::Filter::Area, rsm::Filter::CatmullRom, rsm::Filter::Lanczos3}) {
            Array3<std::uint8_t> a(oh, ow, c), b(oh, ow, c);
            vorns_test::for_both_paths([&](bool scalar) {
                // A failed assertion inside the lambda leaves only the lambda, not the test. The
                // two results are therefore compared after both paths have run, from arrays that
                // live outside it.
                ASSERT_TRUE(
                    rsm::resample_u8(src.data(), h, w, c, box, (scalar ? a : b).data(), oh, ow, f));
            });
            ASSERT_TRUE(same_bytes(a, b))
                << h << "x" << w << "x" << c << " -> " << oh << "x" << ow << " filter " << int(f);
        }
    }
}

// Beyond four channels the resampler refuses and the bilinear stands in.
TEST(Resampler, FiveChannelsFallBackToLinear) {
    const auto src = random_image<std::uint8_t>(7, 9, 5, 4);
    // An empty result is the signal for refusal, and resize_u8 answers it by running the bilinear,
    // which is why all three filter modes must give the same bytes as Linear below.
    EXPECT_FALSE(rs::resize_fir(src, Rect{0, 0, 9, 7}, 3, 4, Interp::Cubic).has_value());
    const auto lin = rs::resize_u8(src, Rect{0, 0, 9, 7}, 3, 4, Interp::Linear);
    for (Interp m : kFirModes)
        EXPECT_TRUE(same_bytes(rs::resize_u8(src, Rect{0, 0, 9, 7}, 3, 4, m), lin));
    // The same size with four channels has to succeed, which places the limit exactly between four
    // and five and shows that the refusal above is not caused by the geometry.
    EXPECT_TRUE(rs::resize_fir(random_image<std::uint8_t>(7, 9, 4, 4), Rect{0, 0, 9, 7}, 3, 4,
                               Interp::Lanczos)
                    .has_value());
}
