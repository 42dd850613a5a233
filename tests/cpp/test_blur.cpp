// Gaussian kernel and blur: taps against hand-worked values, every element
// type against a plain per-pixel reference written from the formulas (both
// builds of the passes), borders, flat kernels and saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "buffer.h"
#include "ops/blur.h"
#include "ops/simd.h"
#include "transforms/steps.h"
#include "paths.h"

using vorns_core::Array3;
using vorns_core::Buf;
namespace blur = vorns_core::ops::blur;
namespace simd = vorns_core::ops::simd;

namespace {

const float kNaNf = std::numeric_limits<float>::quiet_NaN();

// ---- reference ----------------------------------------------------------

std::size_t refl101(std::int64_t p, std::size_t n) {
    // With one element the period below would be 2 * 1 - 2 = 0, and p % 0 is undefined, so this
    // length has to return first.
    if (n == 1) return 0;
    const std::int64_t period = 2 * static_cast<std::int64_t>(n) - 2;
    // C++ % keeps the sign of p, so a negative remainder is moved up by one period before the
    // upper half folds back. With n = 4 the period is 6: p = -1 gives m = 5 and index 1, p = 4
    // gives m = 4 and index 2. The edge element itself is not repeated.
    std::int64_t m = p % period;
    if (m < 0) m += period;
    return static_cast<std::size_t>(m < static_cast<std::int64_t>(n) ? m : period - m);
}

// Turns float taps into whole multiples of 1/256 without calling fixed_point_taps, so the uint8
// reference stays independent of it. The kernel must hold at least one tap, because q[mid] is read
// without a check.
std::vector<std::uint32_t> ref_fixed(const std::vector<float>& kernel) {
    std::vector<std::uint32_t> q;
    std::int64_t sum = 0;
    for (float t : kernel) {
        const double v = std::round(static_cast<double>(t) * 256.0);
        // NaN fails v > 0 and becomes 0 like the negative values; it must not reach the cast,
        // which is undefined for it.
        q.push_back(v > 0 ? static_cast<std::uint32_t>(v) : 0);
        sum += q.back();
    }
    const std::size_t mid = kernel.size() / 2;
    // The centre takes whatever the other taps leave of 256. Taps 0.5/256, 1.5/256, 0.5 and 0.25
    // round to 1, 2, 128 and 64, sum 195, so index 2 becomes 128 + 256 - 195 = 189.
    const std::int64_t centre = static_cast<std::int64_t>(q[mid]) + 256 - sum;
    // If the other taps alone pass 256 the centre stops at 0 and the total stays too large.
    // ref_u8_blur detects that and switches to float sums.
    q[mid] = centre > 0 ? static_cast<std::uint32_t>(centre) : 0;
    return q;
}

// The last step of the float reference, from a float32 sum to the element type. Integer types
// clamp before the cast, since casting a float that is out of range or NaN is undefined. Halves
// round away from zero for int32 (-2.5 gives -3) and upwards for the unsigned types.
template <class T>
T ref_convert(float v) {
    if constexpr (std::is_same_v<T, float>) {
        // Every NaN is written as the quiet NaN 0x7fc00000.
        return v != v ? std::bit_cast<float>(0x7fc00000u) : v;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        if (v != v) return 0;
        const float r = std::round(v);
        // The largest int32 has no exact float32 form, so the upper test is against 2^31 with >=.
        // The lower bound -2^31 is exact and may go through the cast, hence the strict < there.
        if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
        if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(r);
    } else {
        const float hi = static_cast<float>(std::numeric_limits<T>::max());
        float s = v + 0.5f;
        // Written as a negated >= so that NaN, which fails every ordered comparison, also returns
        // 0. For uint8, 254.6 becomes 255.1, is cut to 255 by the next test and casts to 255.
        if (!(s >= 0.0f)) return 0;
        if (s > hi) s = hi;
        return static_cast<T>(s);
    }
}

// Straight from the formulas: float32 sums from 0, taps in order.
template <class T>
Array3<T> ref_float_blur(const Array3<T>& src, const std::vector<float>& kernel) {
    const std::size_t h = src.h(), w = src.w(), c = src.c(), n = kernel.size();
    // The anchor is tap n / 2, also for even lengths: with 4 taps the offsets are -2, -1, 0 and 1,
    // one more to the left than to the right.
    const auto r = static_cast<std::int64_t>(n / 2);
    // The horizontal result stays in float32, unrounded and unclamped, so ref_convert is applied
    // once, after the vertical pass. Converting between the passes would change integer results.
    std::vector<float> mid(h * w * c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                float v = 0.0f;
                for (std::size_t k = 0; k < n; ++k) {
                    // The cast to a signed type comes before r is subtracted; in std::size_t a
                    // position left of the image would wrap to a huge value instead of turning
                    // negative for refl101.
                    const std::size_t sx = refl101(static_cast<std::int64_t>(x + k) - r, w);
                    v = v + kernel[k] * static_cast<float>(src.at(y, sx, ch));
                }
                mid[(y * w + x) * c + ch] = v;
            }
    Array3<T> out(h, w, c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                float v = 0.0f;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t sy = refl101(static_cast<std::int64_t>(y + k) - r, h);
                    v = v + kernel[k] * mid[(sy * w + x) * c + ch];
                }
                out.at(y, x, ch) = ref_convert<T>(v);
            }
    return out;
}

// The uint8 reference: integer sums when the fixed-point taps total exactly 256, the float
// reference otherwise. The blur under test has to make the same choice to match it to the bit.
Array3<std::uint8_t> ref_u8_blur(const Array3<std::uint8_t>& src,
                                 const std::vector<float>& kernel) {
    const std::size_t h = src.h(), w = src.w(), c = src.c(), n = kernel.size();
    const auto q = ref_fixed(kernel);
    std::uint64_t total = 0;
    for (auto v : q) total += v;
    // The total of 256 also bounds the integers below. A horizontal sum is at most 256 * 255 =
    // 65280, which fits the uint16 plane, and a vertical sum is at most 256 * 65280 = 16711680,
    // well inside 32 bits.
    if (total != 256) return ref_float_blur(src, kernel);
    const auto r = static_cast<std::int64_t>(n / 2);
    std::vector<std::uint16_t> mid(h * w * c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint32_t a = 0;
                for (std::size_t k = 0; k < n; ++k)
                    a += q[k] * src.at(y, refl101(static_cast<std::int64_t>(x + k) - r, w), ch);
                mid[(y * w + x) * c + ch] = static_cast<std::uint16_t>(a);
            }
    Array3<std::uint8_t> out(h, w, c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                std::uint32_t a = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t sy = refl101(static_cast<std::int64_t>(y + k) - r, h);
                    a += q[k] * mid[(sy * w + x) * c + ch];
                }
                // Each pass scales by 256, so the sum carries a factor of 65536, and adding half
                // of that before the shift rounds halves up. White gives (16711680 + 32768) >> 16
                // = 255, so no clamp is needed.
                out.at(y, x, ch) = static_cast<std::uint8_t>((a + 32768) >> 16);
            }
    return out;
}

// ---- helpers --------------------------------------------------------------

std::uint64_t lcg(std::uint64_t& s) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence is the same on every
    // platform. The state advances through the reference, and the caller gets the upper 31 bits.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
}

// The seed is taken by value: equal seeds give equal images, and the caller's own seed does not
// move. Floats fall in -0.5 up to just under 1.5, int32 values within 2000000 of zero, which
// float32 holds exactly, and the smaller types take the low bits of the draw.
template <class T>
Array3<T> random_image(std::size_t h, std::size_t w, std::size_t c, std::uint64_t seed) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t v = lcg(seed);
        if constexpr (std::is_same_v<T, float>)
            a.data()[i] = static_cast<float>(v % 100000) / 50000.0f - 0.5f;
        else if constexpr (std::is_same_v<T, std::int32_t>)
            a.data()[i] = static_cast<std::int32_t>(v % 4000001) - 2000000;
        else
            a.data()[i] = static_cast<T>(v);
    }
    return a;
}

template <class T>
Array3<T> constant_image(std::size_t h, std::size_t w, std::size_t c, T v) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = v;
    return a;
}

// Fills in storage order. Nothing checks the length of v, so it must hold at least h * w * c
// values.
template <class T>
Array3<T> from_values(std::size_t h, std::size_t w, std::size_t c, const std::vector<T>& v) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = v[i];
    return a;
}

// Bit-for-bit (so NaN equals NaN and -0 differs from +0), with the first
// differing element in the message.
template <class T>
::testing::AssertionResult same_bytes(const Array3<T>& a, const Array3<T>& b) {
    if (a.h() != b.h() || a.w() != b.w() || a.c() != b.c())
        return ::testing::AssertionFailure() << "shape differs";
    // The equal shapes checked above make i valid in both arrays. The unary plus in the message
    // promotes uint8 to int, so that it prints as a number and not as a character.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a.data()[i], &b.data()[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << +a.data()[i] << " vs " << +b.data()[i];
    return ::testing::AssertionSuccess();
}

// Sends uint8 to its own entry point and the other types to the template, which lets the typed
// tests share one body.
template <class T>
Array3<T> run_blur(const Array3<T>& src, const std::vector<float>& kernel) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return blur::gaussian_blur_u8(src, kernel);
    else
        return blur::gaussian_blur(src, kernel);
}

// Runs the blur with the wide build (when the processor has it) and with the
// portable build.
template <class T>
std::pair<Array3<T>, Array3<T>> both_forms(const Array3<T>& src, const std::vector<float>& kernel) {
    // The portable run comes first, then the wide one; the conditional picks which array receives
    // the result. On a processor without the wide forms both hold portable results, and the
    // comparisons still stand.
    Array3<T> wide, portable;
    vorns_test::for_both_paths(
        [&](bool scalar) { (scalar ? portable : wide) = run_blur(src, kernel); });
    return {std::move(wide), std::move(portable)};
}

struct Shape {
    std::size_t h, w, c;
};

// One-row, one-column and one-pixel images, kernels longer than the image,
// lines whose length is no multiple of the vector blocks, images short
// against the kernel (one slot per source row) and tall ones (ring of rows).
const Shape kShapes[] = {{1, 1, 1},  {1, 9, 3},   {9, 1, 2},   {2, 2, 3},   {3, 3, 1},
                         {5, 37, 3}, {40, 23, 4}, {13, 70, 3}, {64, 50, 1}, {30, 6, 2}};

// Callers refer to these by position: ConstantUint8StaysConstant skips index 6, so a new kernel
// belongs at the end. Index 6 rounds to 256, 0 and 64, whose total of 320 sends uint8 through the
// float sums, as the flat kernel at index 7 does.
std::vector<std::vector<float>> test_kernels() {
    return {
        blur::gaussian_kernel_1d(3, 0.0),
        blur::gaussian_kernel_1d(7, 1.0),
        blur::gaussian_kernel_1d(0, 2.0),
        blur::gaussian_kernel_1d(31, 6.0),
        {0.1f, 0.2f, 0.3f, 0.4f},  // even length, lopsided
        {0.05f, 0.15f, 0.6f, 0.15f, 0.05f},
        {1.0f, -0.25f, 0.25f},                  // a negative tap
        blur::gaussian_kernel_1d(301, 1000.0),  // flat: fixed point over 256
    };
}

template <class T>
void check_against_reference(std::uint64_t seed) {
    const auto kernels = test_kernels();
    for (const Shape& s : kShapes) {
        // The seed grows by one per shape, so the ten shapes get different images. A test started
        // at 100 uses seeds 100 to 109.
        const Array3<T> src = random_image<T>(s.h, s.w, s.c, seed++);
        for (std::size_t ki = 0; ki < kernels.size(); ++ki) {
            SCOPED_TRACE("shape " + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
                         std::to_string(s.c) + " kernel " + std::to_string(ki));
            Array3<T> want;
            if constexpr (std::is_same_v<T, std::uint8_t>)
                want = ref_u8_blur(src, kernels[ki]);
            else
                want = ref_float_blur(src, kernels[ki]);
            // Both forms are held against the reference and not merely against each other, so a
            // mistake that the two share still shows.
            auto [wide, portable] = both_forms(src, kernels[ki]);
            EXPECT_TRUE(same_bytes(wide, want));
            EXPECT_TRUE(same_bytes(portable, want));
        }
    }
}

}  // namespace

// ---- kernel ---------------------------------------------------------------

TEST(GaussianKernel, SizesFromSizeAndSigma) {
    // A ksize of 0 asks for a size from sigma, 2 * trunc(3.5 * sigma) + 1: sigma 0.2 gives
    // trunc(0.7) = 0 and thus one tap. With ksize 0, a sigma that is zero, negative or NaN also
    // means one tap. A ksize above 0 decides the count whatever sigma is, as in {1, 5.0}.
    struct {
        std::size_t ksize;
        double sigma;
        std::size_t taps;
    } cases[] = {
        {0, 1.0, 7},  // 2 * trunc(3.5) = 6, r = 3
        {4, 1.0, 5},  // even sizes round up to the next odd count
        {3, 0.0, 3},        {0, 0.2, 1},          {1, 5.0, 1},  {0, 0.0, 1},
        {0, -3.0, 1},       {0, std::nan(""), 1}, {0, 2.0, 15},  // 2 * trunc(7.0) = 14
        {0, 0.99, 7},                                            // trunc(3.465) = 3
        // 3.5 * (2 - 2^-52) is 7 - 2^-50 in float64: 13 taps (float32 would give 15).
        {0, std::nextafter(2.0, 0.0), 13},
        {301, 1000.0, 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ksize) + " " + std::to_string(c.sigma));
        EXPECT_EQ(blur::gaussian_kernel_1d(c.ksize, c.sigma).size(), c.taps);
    }
}

TEST(GaussianKernel, TapsFollowTheFormula) {
    // Independent float64 evaluation of exp(-(i / sigma)^2 / 2) / sum.
    struct {
        std::size_t ksize;
        double sigma;
        // The sigma the taps must come from. It equals the given one when that is positive;
        // otherwise it follows the size, and the values here fit 0.8 + 0.3 * (r - 1): 0.8 for r =
        // 1, 1.1 for r = 2 and 1.4 for r = 3.
        double used_sigma;
    } cases[] = {{3, 0.0, 0.8}, {5, 0.0, 1.1}, {7, -1.0, 1.4}, {0, 1.0, 1.0},
                 {9, 2.5, 2.5}, {4, 0.7, 0.7}, {31, 6.0, 6.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ksize);
        const auto taps = blur::gaussian_kernel_1d(c.ksize, c.sigma);
        // The radius comes from the returned length and not from ksize, because an even size
        // grows: ksize 4 returns 5 taps, so r = 2.
        const std::int64_t r = static_cast<std::int64_t>(taps.size() / 2);
        double sum = 0;
        std::vector<double> w;
        for (std::int64_t i = -r; i <= r; ++i) {
            const double x = static_cast<double>(i) / c.used_sigma;
            w.push_back(std::exp(x * x * -0.5));
            sum += w.back();
        }
        for (std::size_t k = 0; k < taps.size(); ++k) {
            // Exact equality is intended: weights and sum stay in float64, added from -r to r, and
            // only the quotient is rounded to float32. Summing in another order could change the
            // last bit.
            EXPECT_EQ(taps[k], static_cast<float>(w[k] / sum)) << k;
            EXPECT_EQ(taps[k], taps[taps.size() - 1 - k]);
        }
    }
}

TEST(GaussianKernel, HandWorkedValues) {
    // sigma 0.8: w1 = exp(-0.78125) = 0.4578333, sum 1.9156666.
    const auto k3 = blur::gaussian_kernel_1d(3, 0.0);
    // Fatal on purpose, since the lines below index three taps and would read past a shorter
    // result.
    ASSERT_EQ(k3.size(), 3u);
    EXPECT_NEAR(k3[0], 0.238994, 1e-6);
    EXPECT_NEAR(k3[1], 0.522011, 1e-6);
    EXPECT_NEAR(k3[2], 0.238994, 1e-6);
    EXPECT_EQ(blur::gaussian_kernel_1d(0, 0.2), std::vector<float>{1.0f});
    // sigma 1, 7 taps: 0.004433, 0.054006, 0.242036, 0.399050.
    const auto k7 = blur::gaussian_kernel_1d(0, 1.0);
    EXPECT_NEAR(k7[0], 0.00443305, 1e-7);
    EXPECT_NEAR(k7[1], 0.05400558, 1e-7);
    EXPECT_NEAR(k7[2], 0.24203623, 1e-7);
    EXPECT_NEAR(k7[3], 0.39905028, 1e-7);
}

TEST(FixedPointTaps, HandWorkedValues) {
    using V = std::vector<std::uint32_t>;
    // The rounded taps already total 2 * (1 + 14 + 62) + 102 = 256, so the centre needs no
    // correction here.
    EXPECT_EQ(blur::fixed_point_taps(blur::gaussian_kernel_1d(7, 1.0)),
              (V{1, 14, 62, 102, 62, 14, 1}));
    EXPECT_EQ(blur::fixed_point_taps(blur::gaussian_kernel_1d(3, 0.8)), (V{61, 134, 61}));
    // 27 + 201 + 27 = 255: the centre takes the missing unit.
    EXPECT_EQ(blur::fixed_point_taps(blur::gaussian_kernel_1d(3, 0.5)), (V{27, 202, 27}));
    // Halves round away from zero; NaN and negatives give 0; the centre is
    // index n / 2 for even lengths too.
    EXPECT_EQ(blur::fixed_point_taps(std::vector<float>{0.5f / 256, 1.5f / 256, 0.5f, 0.25f}),
              (V{1, 2, 189, 64}));
    // NaN and -0.5 both turn into 0, the middle tap is 256, and the sum of 256 leaves the centre
    // as it is.
    EXPECT_EQ(blur::fixed_point_taps(std::vector<float>{kNaNf, 1.0f, -0.5f}), (V{0, 256, 0}));
    // Without taps there is no centre to correct, so an empty kernel has to come back empty.
    EXPECT_EQ(blur::fixed_point_taps(std::vector<float>{}), V{});
}

TEST(FixedPointTaps, FlatKernelsExceed256) {
    // 301 taps at sigma 1000: every tap rounds to 1, the centre cannot absorb
    // the excess and drops to 0.
    const auto q = blur::fixed_point_taps(blur::gaussian_kernel_1d(301, 1000.0));
    std::uint64_t sum = 0;
    for (auto v : q) sum += v;
    // A tap is about 256 / 301 = 0.85 and rounds to 1. The centre would be 1 + 256 - 301 = -44 and
    // is held at 0, which leaves 300 from the other taps.
    EXPECT_EQ(q[150], 0u);
    EXPECT_EQ(sum, 300u);
}

// ---- blur against the reference -------------------------------------------

TEST(GaussianBlur, Uint8MatchesReference) { check_against_reference<std::uint8_t>(1); }
TEST(GaussianBlur, Uint16MatchesReference) { check_against_reference<std::uint16_t>(100); }
TEST(GaussianBlur, Int32MatchesReference) { check_against_reference<std::int32_t>(200); }
TEST(GaussianBlur, Float32MatchesReference) { check_against_reference<float>(300); }

TEST(GaussianBlur, RandomKernelsMatchReference) {
    // Random taps: negative ones, even counts, kernels longer than the image,
    // fixed-point sums of 256 and above; extreme pixel values.
    std::uint64_t seed = 555;
    for (int it = 0; it < 150; ++it) {
        // Declarators are evaluated from left to right, so the draws have a fixed order and a
        // reported case number reproduces. Sizes reach 12 rows, 40 columns and 4 channels.
        const std::size_t h = 1 + lcg(seed) % 12, w = 1 + lcg(seed) % 40, c = 1 + lcg(seed) % 4;
        std::vector<float> k;
        // At least two taps, because a one-tap kernel copies the image instead of blurring it.
        // Every third case allows up to 61 taps, longer than the widest image; the others stop at
        // 13.
        const std::size_t n = 2 + lcg(seed) % (it % 3 == 0 ? 60 : 12);
        // Odd cases draw taps from -0.05 to 0.325, even ones from -0.2 to 0.799, so both signs
        // occur and the fixed-point total often misses 256.
        for (std::size_t i = 0; i < n; ++i)
            k.push_back(it % 2 ? static_cast<float>(lcg(seed) % 97) / 256.0f - 0.05f
                               : static_cast<float>(lcg(seed) % 1000) / 1000.0f - 0.2f);
        SCOPED_TRACE("case " + std::to_string(it));
        Array3<std::uint8_t> u8 = random_image<std::uint8_t>(h, w, c, seed);
        for (std::size_t i = 0; i < u8.size(); i += 3) u8.data()[i] = (lcg(seed) & 1) ? 255 : 0;
        auto [w8, p8] = both_forms(u8, k);
        const auto want8 = ref_u8_blur(u8, k);
        EXPECT_TRUE(same_bytes(w8, want8));
        EXPECT_TRUE(same_bytes(p8, want8));
        Array3<float> f = random_image<float>(h, w, c, seed + 1);
        // Values near the float32 maximum can overflow to infinity, and infinities of opposite
        // sign add up to NaN. The byte comparison still works, because ref_convert writes NaN with
        // a single bit pattern. The other value, -1e-40, is subnormal and shows whether a form
        // flushes such numbers to zero.
        for (std::size_t i = 0; i < f.size(); i += 7) f.data()[i] = (i & 8) ? 3e38f : -1e-40f;
        auto [wf, pf] = both_forms(f, k);
        const auto wantf = ref_float_blur(f, k);
        EXPECT_TRUE(same_bytes(wf, wantf));
        EXPECT_TRUE(same_bytes(pf, wantf));
        const Array3<std::uint16_t> u16 = random_image<std::uint16_t>(h, w, c, seed + 2);
        auto [w16, p16] = both_forms(u16, k);
        const auto want16 = ref_float_blur(u16, k);
        EXPECT_TRUE(same_bytes(w16, want16));
        EXPECT_TRUE(same_bytes(p16, want16));
    }
}

TEST(GaussianBlur, LargeImageBothFormsAgree) {
    // Long enough lines for every block width, and extreme uint8 values.
    const auto k = blur::gaussian_kernel_1d(9, 2.0);
    Array3<std::uint8_t> u8 = random_image<std::uint8_t>(67, 203, 3, 7);
    // Every fifth element alternates between 0 and 255: index 0 is black, 5 white, 10 black.
    for (std::size_t i = 0; i < u8.size(); i += 5) u8.data()[i] = (i / 5) % 2 ? 255 : 0;
    auto [w8, p8] = both_forms(u8, k);
    EXPECT_TRUE(same_bytes(w8, p8));
    EXPECT_TRUE(same_bytes(w8, ref_u8_blur(u8, k)));
    const Array3<float> f = random_image<float>(67, 203, 3, 8);
    auto [wf, pf] = both_forms(f, k);
    EXPECT_TRUE(same_bytes(wf, pf));
}

// ---- edge cases ------------------------------------------------------------

TEST(GaussianBlur, EmptyImagesAndOneTapKernelsCopy) {
    // One tap means a copy whatever its value, so 0.5 must not darken the image and NaN must not
    // spread. The three-tap kernel is there for the empty images.
    const std::vector<std::vector<float>> kernels = {
        {}, {1.0f}, {0.5f}, {kNaNf}, {0.25f, 0.5f, 0.25f}};
    const Shape shapes[] = {{0, 5, 3}, {4, 0, 3}, {4, 5, 0}, {3, 4, 2}};
    for (const auto& k : kernels)
        for (const Shape& s : shapes) {
            // A real kernel on a non-empty image is no copy; that pair has no place in this test.
            if (k.size() > 1 && s.h * s.w * s.c != 0) continue;
            const auto u8 = random_image<std::uint8_t>(s.h, s.w, s.c, 3);
            EXPECT_TRUE(same_bytes(blur::gaussian_blur_u8(u8, k), u8));
            const auto i32 = random_image<std::int32_t>(s.h, s.w, s.c, 4);
            EXPECT_TRUE(same_bytes(blur::gaussian_blur(i32, k), i32));
            const auto f = random_image<float>(s.h, s.w, s.c, 5);
            EXPECT_TRUE(same_bytes(blur::gaussian_blur(f, k), f));
        }
}

TEST(GaussianBlur, ConstantUint8StaysConstant) {
    const auto kernels = test_kernels();
    for (std::size_t ki = 0; ki < kernels.size(); ++ki) {
        if (ki == 6) continue;  // the negative tap is no averaging kernel
        for (std::uint8_t v :
             {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{77}, std::uint8_t{255}})
            for (const Shape& s : {Shape{1, 1, 3}, Shape{6, 9, 3}, Shape{40, 33, 1}}) {
                SCOPED_TRACE("kernel " + std::to_string(ki) + " value " + std::to_string(v));
                // With taps totalling 256 a value v sums to v * 65536, and the added half
                // disappears in the shift, so v returns exactly. The flat kernel goes through
                // float sums instead and relies on the final rounding to land on v.
                const auto img = constant_image<std::uint8_t>(s.h, s.w, s.c, v);
                auto [wide, portable] = both_forms(img, kernels[ki]);
                EXPECT_TRUE(same_bytes(wide, img));
                EXPECT_TRUE(same_bytes(portable, img));
            }
    }
}

TEST(GaussianBlur, FlatKernelKeepsWhiteWhite) {
    // The case that overflowed the 16-bit path: a few hundred taps of a large
    // sigma on a white image.
    const auto k = blur::gaussian_kernel_1d(301, 1000.0);
    const auto white = constant_image<std::uint8_t>(64, 80, 3, 255);
    const auto out = blur::gaussian_blur_u8(white, k);
    EXPECT_TRUE(same_bytes(out, white));
    // A vertical edge blurs to a smooth ramp that stays between the sides.
    Array3<std::uint8_t> edge(8, 400, 1);
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 400; ++x) edge.at(y, x, 0) = x < 200 ? 0 : 255;
    const auto e = blur::gaussian_blur_u8(edge, k);
    // The kernel reaches 150 columns to each side, so the ramp runs between columns 50 and 349 and
    // is level outside them; hence "less or equal". All rows are alike, so row 0 is enough.
    for (std::size_t x = 1; x < 400; ++x) EXPECT_LE(e.at(0, x - 1, 0), e.at(0, x, 0));
    // Column 399 reads only columns 249 to 399, all white, and column 0 only 0 to 150, all black,
    // so both ends lie well within these limits.
    EXPECT_GT(e.at(0, 399, 0), 200);
    EXPECT_LT(e.at(0, 0, 0), 55);
}

TEST(GaussianBlur, OneRowIsHorizontalPassRoundedHalfUp) {
    // Taps 61, 134, 61. x = 0 reads columns 1, 0, 1: 2 * 61 * 255 = 31110,
    // (31110 + 128) >> 8 = 122; x = 1: 134 * 255 = 34170 -> 133.
    const auto img = from_values<std::uint8_t>(1, 3, 1, {0, 255, 0});
    // With a single row every vertical tap reads that row, which multiplies by exactly 256. (31110
    // * 256 + 32768) >> 16 is therefore the same as (31110 + 128) >> 8.
    const auto out = blur::gaussian_blur_u8(img, blur::gaussian_kernel_1d(3, 0.8));
    EXPECT_TRUE(same_bytes(out, from_values<std::uint8_t>(1, 3, 1, {122, 133, 122})));
}

TEST(GaussianBlur, KernelLongerThanTheImageWrapsTheBorderPeriodically) {
    // W = 3 and r = 4: padded columns read 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2.
    // A kernel that is 1 at tap j moves column table[j + x] to column x.
    const std::size_t table[] = {0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2};
    // One row with two channels tests the horizontal pass, and one column the vertical pass. In
    // each, the other pass multiplies by the tap sum of 1 and changes nothing.
    const auto row_u8 = from_values<std::uint8_t>(1, 3, 2, {10, 11, 20, 21, 30, 31});
    const auto col_f = from_values<float>(3, 1, 1, {1.5f, 2.5f, 3.5f});
    for (std::size_t j = 0; j < 9; ++j) {
        std::vector<float> k(9, 0.0f);
        k[j] = 1.0f;
        const auto r = blur::gaussian_blur_u8(row_u8, k);
        const auto c = blur::gaussian_blur(col_f, k);
        for (std::size_t x = 0; x < 3; ++x) {
            // Tap j at column x reads position x + j - 4. For j = 1 and x = 0 that is -3, which
            // folds to column 1, the value of table[1].
            EXPECT_EQ(r.at(0, x, 0), row_u8.at(0, table[j + x], 0)) << j << " " << x;
            EXPECT_EQ(r.at(0, x, 1), row_u8.at(0, table[j + x], 1)) << j << " " << x;
            EXPECT_EQ(c.at(x, 0, 0), col_f.at(table[j + x], 0, 0)) << j << " " << x;
        }
    }
}

TEST(GaussianBlur, NaNSpreadsOverItsFootprintOnly) {
    Array3<float> img = constant_image<float>(20, 20, 1, 0.5f);
    img.at(10, 10, 0) = kNaNf;
    const auto k = blur::gaussian_kernel_1d(5, 1.0);  // r = 2
    const auto out = blur::gaussian_blur(img, k);
    for (std::size_t y = 0; y < 20; ++y)
        for (std::size_t x = 0; x < 20; ++x) {
            // Two taps to each side of the pixel at 10 reach rows and columns 8 to 12. A NaN
            // outside that square, or a number inside it, would mean wrong reads.
            const bool covered = y >= 8 && y <= 12 && x >= 8 && x <= 12;
            EXPECT_EQ(std::isnan(out.at(y, x, 0)), covered) << y << " " << x;
        }
    // uint16 and int32 have no NaN elements; a NaN tap gives 0 through the
    // element rule.
    const auto u16 = constant_image<std::uint16_t>(3, 4, 1, 500);
    // Each sum includes the NaN tap, so the whole plane is NaN before the conversion turns it into
    // 0.
    const auto z = blur::gaussian_blur(u16, std::vector<float>{0.25f, kNaNf, 0.25f});
    EXPECT_TRUE(same_bytes(z, constant_image<std::uint16_t>(3, 4, 1, 0)));
    const auto i32 = constant_image<std::int32_t>(3, 4, 1, -500);
    const auto zi = blur::gaussian_blur(i32, std::vector<float>{0.25f, kNaNf, 0.25f});
    EXPECT_TRUE(same_bytes(zi, constant_image<std::int32_t>(3, 4, 1, 0)));
}

TEST(GaussianBlur, IntegerResultsSaturate) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const std::vector<float> avg = {0.25f, 0.5f, 0.25f};
    const std::vector<float> triple = {1.0f, 1.0f, 1.0f};
    struct {
        std::int32_t in;
        const std::vector<float>* k;
        std::int32_t want;
    } cases[] = {
        {kMax, &avg, kMax},  // float32(2^31 - 1) is 2^31: saturates
        {kMin, &avg, kMin},           {1000000000, &triple, kMax},  // 9 times: each pass triples
        {-1000000000, &triple, kMin}, {3, &avg, 3},
    };
    for (const auto& c : cases) {
        const auto img = constant_image<std::int32_t>(4, 5, 2, c.in);
        EXPECT_TRUE(same_bytes(blur::gaussian_blur(img, *c.k),
                               constant_image<std::int32_t>(4, 5, 2, c.want)))
            << c.in;
    }
    // Both passes triple, so the sum is 9 * 30000 = 270000 and is cut to 65535.
    const auto u16 = constant_image<std::uint16_t>(4, 5, 2, 30000);
    EXPECT_TRUE(same_bytes(blur::gaussian_blur(u16, triple),
                           constant_image<std::uint16_t>(4, 5, 2, 65535)));
    // One row: the vertical pass multiplies by the tap sum, here -1. x = 1:
    // 1000 - 0 -> -1000 -> 0; x = 0 reads columns 1, 0, 1: -2000 -> 2000.
    const auto row = from_values<std::uint16_t>(1, 3, 1, {1000, 0, 1000});
    EXPECT_TRUE(same_bytes(blur::gaussian_blur(row, std::vector<float>{1.0f, -2.0f, 0.0f}),
                           from_values<std::uint16_t>(1, 3, 1, {2000, 0, 2000})));
    // uint8 taps above 256 cannot sum to 256: the float path saturates too.
    const auto u8 = constant_image<std::uint8_t>(4, 5, 2, 100);
    // The taps are 256 each; the centre becomes 256 + 256 - 768 = -256, held at 0, and the total
    // of 512 rules out fixed point. The float sum of 900 is cut to 255.
    EXPECT_TRUE(
        same_bytes(blur::gaussian_blur_u8(u8, triple), constant_image<std::uint8_t>(4, 5, 2, 255)));
}

TEST(GaussianBlur, LeavesTheInputUntouched) {
    const auto src = random_image<std::uint8_t>(9, 11, 3, 42);
    // The clone is taken before the blur runs, so a write into the source would show as a
    // difference.
    const auto copy = src.clone();
    (void)blur::gaussian_blur_u8(src, blur::gaussian_kernel_1d(5, 1.0));
    EXPECT_TRUE(same_bytes(src, copy));
}

TEST(GaussianBlurBuf, PicksTheBlurByElementType) {
    const auto k = blur::gaussian_kernel_1d(5, 1.2);
    const auto u8 = random_image<std::uint8_t>(6, 7, 3, 9);
    const Buf b8 = blur::gaussian_blur_buf(Buf(u8.clone()), k);
    // get_if gives a null pointer for another element type, so this check must be fatal before the
    // result is dereferenced.
    ASSERT_NE(b8.get_if<std::uint8_t>(), nullptr);
    EXPECT_TRUE(same_bytes(*b8.get_if<std::uint8_t>(), ref_u8_blur(u8, k)));
    const auto i32 = random_image<std::int32_t>(6, 7, 2, 10);
    const Buf bi = blur::gaussian_blur_buf(Buf(i32.clone()), k);
    ASSERT_NE(bi.get_if<std::int32_t>(), nullptr);
    EXPECT_TRUE(same_bytes(*bi.get_if<std::int32_t>(), ref_float_blur(i32, k)));
}

// The displacement planes of the elastic transform: both passes with the
// border replicated, each sum built from 0 as value * tap + sum in tap order,
// equal to the bit in both builds. Planes narrower and shorter than the
// kernel included.
TEST(BlurPlane, ReplicatedBordersInTapOrder) {
    auto reference = [](const std::vector<float>& p, std::size_t rows, std::size_t cols,
                        const std::vector<float>& k) {
        const auto r = static_cast<std::int64_t>(k.size() / 2);
        // Positions outside the plane take the nearest edge element, unlike refl101 above: with n
        // = 4, -2 gives 0 and 6 gives 3.
        auto clamp = [](std::int64_t i, std::size_t n) {
            return static_cast<std::size_t>(
                std::min<std::int64_t>(std::max<std::int64_t>(i, 0), std::int64_t(n) - 1));
        };
        // The tap loop lies outside the column loop, yet each element still collects its products
        // in tap order, starting from the zeros set here. That order fixes the float rounding, and
        // with it the bits compared below.
        std::vector<float> t(rows * cols, 0.0f), o(rows * cols, 0.0f);
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t j = 0; j < k.size(); ++j)
                for (std::size_t x = 0; x < cols; ++x)
                    t[y * cols + x] =
                        p[y * cols + clamp(std::int64_t(x + j) - r, cols)] * k[j] + t[y * cols + x];
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t j = 0; j < k.size(); ++j)
                for (std::size_t x = 0; x < cols; ++x)
                    o[y * cols + x] =
                        t[clamp(std::int64_t(y + j) - r, rows) * cols + x] * k[j] + o[y * cols + x];
        return o;
    };
    std::mt19937_64 rng(41);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::size_t sizes[][3] = {{1, 1, 3}, {1, 7, 5}, {9, 1, 17}, {3, 4, 33}, {41, 41, 33},
                                    {70, 130, 17}, {12, 300, 65}, {2, 2, 1}};
    for (const auto& sz : sizes) {
        const std::size_t rows = sz[0], cols = sz[1];
        // Sigma 0 lets the size choose the width of the bell, so the longer kernels really weigh
        // their far taps.
        const std::vector<float> k = blur::gaussian_kernel_1d(sz[2], 0.0);
        std::vector<float> plane(rows * cols);
        for (float& v : plane) v = noise(rng);
        const std::vector<float> want = reference(plane, rows, cols, k);
        const auto input = vorns_core::Array3<float>::borrow(plane.data(), rows, cols, 1);
        // A failed ASSERT returns from this lambda only, so the remaining path and sizes are still
        // checked.
        vorns_test::for_both_paths([&](bool) {
            const auto got = vorns_core::transforms::blur_plane(input, k);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.data()[i]),
                          std::bit_cast<std::uint32_t>(want[i]))
                    << rows << "x" << cols << " taps " << k.size() << " at " << i;
        });
    }
}
