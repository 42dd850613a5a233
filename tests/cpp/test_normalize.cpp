#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "ops/normalize.h"
#include "ops/simd.h"
#include "paths.h"

namespace {

using namespace vorns_core;
using ops::normalize::normalize;
using ops::normalize::per_channel;

template <class T>
Array3<T> make(std::size_t h, std::size_t w, std::size_t c, std::uint32_t seed) {
    Array3<T> a(h, w, c);
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            a.data()[i] = std::uniform_real_distribution<float>(-2.0f, 300.0f)(gen);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            a.data()[i] = static_cast<std::int32_t>(gen());
        else
            a.data()[i] = static_cast<T>(gen());
    }
    return a;
}

bool same_bits(float a, float b) {
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// Runs normalize with the explicit AVX2 routines and the AVX2 build allowed,
// then with both off; the two results must agree bit for bit.
Array3<float> run_both(const Buf& b, const std::vector<double>& mean,
                       const std::vector<double>& std, double max) {
    auto wide = normalize(b, mean, std, max);
    auto narrow = [&] {
        const vorns_test::ScalarScope scope(true);
        return normalize(b, mean, std, max);
    }();
    EXPECT_TRUE(wide.ok() && narrow.ok());
    EXPECT_EQ(wide->size(), narrow->size());
    for (std::size_t i = 0; i < wide->size(); ++i)
        EXPECT_TRUE(same_bits(wide->data()[i], narrow->data()[i])) << i;
    return std::move(wide).value();
}

const std::vector<double> kMean{0.485, 0.456, 0.406};
const std::vector<double> kStd{0.229, 0.224, 0.225};

// The standard map of one element x of an image of c channels, with its
// channel's mean and sd: three-channel uint8 as float32(x) * float32(k) then
// + float32(k * -m), two roundings; everything else as (x - m) * k in
// float64, rounded once, int32 taken through its nearest float32.
template <class T>
float standard_map(T x, std::size_t c, double mean, double sd, double max) {
    const double k = 1.0 / (sd * max), m = mean * max;
    if (std::is_same_v<T, std::uint8_t> && c == 3) {
        volatile float p = static_cast<float>(x) * static_cast<float>(k);
        return p + static_cast<float>(k * -m);
    }
    double v = static_cast<double>(x);
    if constexpr (std::is_same_v<T, std::int32_t>) v = static_cast<double>(static_cast<float>(x));
    return static_cast<float>((v - m) * k);
}

// normalize() on both paths gives standard_map of every element, bit for
// bit; mean and sd hold one value per channel.
template <class T>
void expect_standard_map(Array3<T> image, const std::vector<double>& mean,
                         const std::vector<double>& sd, double max) {
    const std::size_t c = image.c();
    const Buf b(std::move(image));
    const T* src = b.get_if<T>()->data();
    vorns_test::for_both_paths([&](bool) {
        const auto out = normalize(b, mean, sd, max);
        ASSERT_TRUE(out.ok());
        for (std::size_t i = 0; i < out->size(); ++i) {
            const std::size_t ch = i % c;
            const float want = standard_map(src[i], c, mean[ch], sd[ch], max);
            const auto got_bits = std::bit_cast<std::uint32_t>(out->data()[i]),
                       want_bits = std::bit_cast<std::uint32_t>(want);
            ASSERT_EQ(got_bits, want_bits)
                << "element " << i << " (channel " << ch << "): " << out->data()[i] << " where "
                << want << " is right";
        }
    });
}

TEST(NormalizePerChannel, BroadcastCopyAndFault) {
    const std::vector<double> one{2.5}, three{1, 2, 3};
    EXPECT_EQ(*per_channel(one, 4, "mean"), (std::vector<double>{2.5, 2.5, 2.5, 2.5}));
    EXPECT_EQ(*per_channel(three, 3, "std"), three);
    auto bad = per_channel(three, 1, "mean");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), error::param("Normalize: mean has 3 values but the image has 1 channels"));
}

TEST(NormalizeKernel, MeanIsJudgedBeforeStd) {
    Buf b(make<std::uint8_t>(2, 2, 3, 1));
    auto r = normalize(b, std::vector<double>{1, 2}, std::vector<double>{1, 2}, 255.0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Normalize: mean has 2 values but the image has 3 channels");
    r = normalize(b, kMean, std::vector<double>{1, 2}, 255.0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Normalize: std has 2 values but the image has 3 channels");
}

// Three-channel uint8: float32(x) * float32(k) then + float32(k * -m), two
// roundings, for every length so that the 24- and 12-element blocks and the
// tail all appear.
TEST(NormalizeKernel, ThreeChannelUint8InFloat32) {
    for (std::size_t w : {1, 3, 4, 5, 7, 8, 9, 16, 17, 33, 100}) {
        SCOPED_TRACE(testing::Message() << "3x" << w << "x3");
        expect_standard_map<std::uint8_t>(
            make<std::uint8_t>(3, w, 3, static_cast<std::uint32_t>(w)), kMean, kStd, 255.0);
    }
}

// Every other uint8 channel count: one rounding from float64, through the
// per-channel table from 256 pixels on, per element below that.
TEST(NormalizeKernel, OtherUint8ChannelCountsRoundOnce) {
    struct Case {
        std::size_t h, w, c;
    };
    for (Case cs : {Case{5, 7, 1}, Case{4, 3, 4}, Case{2, 2, 2}, Case{1, 2, 300},  // per element
                    Case{16, 16, 1}, Case{17, 19, 4}, Case{16, 16, 2}, Case{13, 20, 300}}) {
        std::vector<double> mean(cs.c), sd(cs.c);
        for (std::size_t ch = 0; ch < cs.c; ++ch) {
            mean[ch] = 0.1 + 0.01 * static_cast<double>(ch);
            sd[ch] = 0.2 + 0.003 * static_cast<double>(ch);
        }
        SCOPED_TRACE(testing::Message() << cs.h << "x" << cs.w << "x" << cs.c);
        expect_standard_map<std::uint8_t>(make<std::uint8_t>(cs.h, cs.w, cs.c, 7), mean, sd, 255.0);
    }
}

// The same uint8 value and statistics can differ in the last bit between the
// three-channel path and the table path (four channels over 256 pixels):
// each is exact to its own rule.
TEST(NormalizeKernel, ThreeChannelAndTablePathsMayDiffer) {
    Array3<std::uint8_t> a3(1, 86, 3), a4(1, 256, 4);
    for (std::size_t i = 0; i < a3.size(); ++i) a3.data()[i] = static_cast<std::uint8_t>(i % 256);
    for (std::size_t i = 0; i < a4.size(); ++i) a4.data()[i] = static_cast<std::uint8_t>(i % 256);
    const std::vector<double> one_mean{0.485}, one_std{0.229};
    const Array3<float> o3 = run_both(Buf(std::move(a3)), one_mean, one_std, 255.0);
    const Array3<float> o4 = run_both(Buf(std::move(a4)), one_mean, one_std, 255.0);
    int differ = 0;
    for (std::size_t i = 0; i < 256; ++i) differ += !same_bits(o3.data()[i], o4.data()[i]);
    EXPECT_GT(differ, 0);
}

// The standard map against standard_map in element order, on both paths,
// with a mean and std of its own per channel.
template <class T>
void check_standard_map(std::size_t h, std::size_t w, std::size_t c) {
    SCOPED_TRACE(testing::Message() << h << "x" << w << "x" << c);
    std::vector<double> mean(c), sd(c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        mean[ch] = 0.1 + 0.037 * static_cast<double>(ch);
        sd[ch] = 0.2 + 0.011 * static_cast<double>(ch);
    }
    const double max = std::is_same_v<T, float>          ? 1.0
                       : std::is_same_v<T, std::uint8_t> ? 255.0
                                                         : 65535.0;
    expect_standard_map<T>(make<T>(h, w, c, static_cast<std::uint32_t>(h * w * c)), mean, sd, max);
}

TEST(NormalizeKernel, WiderTypesRoundOnceFromFloat64) {
    for (std::size_t c : {1, 3, 5}) {
        check_standard_map<std::uint16_t>(4, 5, c);
        check_standard_map<std::int32_t>(4, 5, c);
        check_standard_map<float>(4, 5, c);
    }
}

// float32 whose channel count (2 or more) divides 24 takes the 24 lanes,
// other float32 counts run element by element. uint8 on three channels is
// mapped in float32 with two roundings; on other counts it takes the
// per-channel table from 256 pixels on and runs per element below that.
// Every count runs at 4 x 6 pixels (24 * c elements: whole blocks of the
// lanes, no tail), 5 x 7 (35 * c: a tail after the last block for every
// count but 24), 15 x 17 (255 pixels, the most that uint8 maps per element),
// 16 x 16 (256, the fewest that take the table) and 17 x 19 (323).
TEST(NormalizeKernel, StandardMapFollowsElementOrderOnBothPaths) {
    const std::pair<std::size_t, std::size_t> shapes[] = {
        {4, 6}, {5, 7}, {15, 17}, {16, 16}, {17, 19}};
    for (const std::size_t c : {1, 2, 3, 4, 5, 6, 8, 12, 24, 25})
        for (const auto& [h, w] : shapes) {
            check_standard_map<float>(h, w, c);
            check_standard_map<std::uint8_t>(h, w, c);
        }
}

TEST(NormalizeKernel, Int32GoesThroughFloat32) {
    Array3<std::int32_t> a(1, 1, 1);
    a.data()[0] = 16777217;
    auto out = normalize(Buf(std::move(a)), std::vector<double>{0.0}, std::vector<double>{1.0}, 1.0);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->data()[0], 16777216.0f);
}

TEST(NormalizeKernel, ShapeAndEmptyBuffers) {
    auto out = normalize(Buf(Array3<std::uint8_t>(0, 4, 3)), kMean, kStd, 255.0);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->h(), 0u);
    EXPECT_EQ(out->w(), 4u);
    EXPECT_EQ(out->c(), 3u);
}

// std and max_pixel_value pass validation one by one, yet their product or
// its inverse can leave the float range; such a map is refused, naming the
// channel and its values.
TEST(NormalizeKernel, RefusesScalesOutsideTheFloatRange) {
    Buf b(make<std::uint8_t>(2, 2, 3, 5));
    struct Case {
        std::vector<double> mean, sd;
        double max;
        const char* message;
    };
    const Case cases[] = {
        {{0.0},
         {1e-200},
         1e-200,
         "Normalize: channel 0: std 1e-200 times max_pixel_value 1e-200 underflows to zero"},
        {{0.0},
         {1.0, 1e-40, 1.0},
         1.0,
         "Normalize: channel 1: std 1e-40 times max_pixel_value 1.0 is 1e-40, whose inverse is "
         "beyond float32's range"},
        // Finite and non-zero in float64, but 1 / 2.9e-39 exceeds float32's largest value.
        {{0.0},
         {2.9e-39},
         1.0,
         "Normalize: channel 0: std 2.9e-39 times max_pixel_value 1.0 is 2.9e-39, whose inverse "
         "is beyond float32's range"},
        {{0.0},
         {1.0, 1.0, 1e300},
         1e10,
         "Normalize: channel 2: std 1e300 times max_pixel_value 10000000000.0 is beyond "
         "float64's range"},
        {{0.0, 0.0, 1e300},
         {1.0},
         1e10,
         "Normalize: channel 2: mean 1e300 times max_pixel_value 10000000000.0 is beyond "
         "float64's range"},
    };
    for (const Case& cs : cases) {
        auto r = normalize(b, cs.mean, cs.sd, cs.max);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, AugError::Kind::InvalidParameter);
        EXPECT_EQ(r.error().message, cs.message);
    }
    // The largest inverse float32 holds is still accepted.
    EXPECT_TRUE(normalize(b, std::vector<double>{0.0}, std::vector<double>{3.0e-39}, 1.0).ok());
}

// The per-image statistics and map against plain loops over the elements in
// order, on both paths: channel counts that take the 24 vector lanes (1, 2,
// 3, 6, 8, 24) and that run lane by lane (5, 25); float32 holding signed
// zeros whose first sign differs per channel, NaNs with payloads and
// infinities; images converted in more than one block. At 2 x 37 pixels the
// counts that take the lanes leave a tail after the last block of 24
// elements, except 24 channels (74 whole blocks); at 4 x 6 there is none.
enum class Fill { Plain, Zeros, Specials };

template <class T>
Array3<T> per_image_input(std::size_t h, std::size_t w, std::size_t c, Fill fill,
                          std::uint32_t seed) {
    Array3<T> a = make<T>(h, w, c, seed);
    if constexpr (std::is_same_v<T, float>) {
        float* x = a.data();
        const std::size_t n = a.size();
        if (fill == Fill::Zeros) {
            // Positive values, so each group's least value is a zero. The
            // first zero of channel ch lies at pixel c - ch, so that in
            // element order the last channel's comes first and channel 0's
            // last. It is -0 for odd channels and for the last one, +0 for
            // the others: with more than one channel, the first zero of the
            // whole image (-0) and channel 0's (+0) differ in sign. Zeros of
            // the other sign follow at pixel 30 + ch and in the last pixel,
            // which lies in the tail where the shape leaves one.
            for (std::size_t i = 0; i < n; ++i) x[i] = std::fabs(x[i]) + 1.0f;
            for (std::size_t ch = 0; ch < c; ++ch) {
                const float first = ch % 2 || ch + 1 == c ? -0.0f : 0.0f;
                x[(c - ch) * c + ch] = first;
                x[(30 + ch) * c + ch] = -first;
                x[n - c + ch] = -first;
            }
        } else if (fill == Fill::Specials) {
            const std::uint32_t bits[] = {0x7fc12345u, 0xffd00001u, 0x7f800001u, 0x7f800000u,
                                          0xff800000u};
            for (std::size_t k = 0; k < 5; ++k) {
                std::memcpy(&x[(7 + 13 * k) % n], &bits[k], 4);
                std::memcpy(&x[n - 1 - 3 * k], &bits[4 - k], 4);
            }
        }
    }
    return a;
}

// The bits of a double, with every NaN as one value.
std::uint64_t bits_of(double v) {
    if (v != v) return 0x7ff8000000000000u;
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

template <class T>
void check_per_image(std::size_t h, std::size_t w, std::size_t c, Fill fill) {
    namespace nz = ops::normalize;
    const Buf b(per_image_input<T>(h, w, c, fill, static_cast<std::uint32_t>(h * w + c)));
    const Array3<T>& a = *b.get_if<T>();
    std::vector<double> x(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        x[i] = static_cast<double>(static_cast<float>(a.data()[i]));
    for (const std::size_t groups : {std::size_t{1}, c}) {
        SCOPED_TRACE(testing::Message() << h << "x" << w << "x" << c << " groups " << groups);
        const double inf = std::numeric_limits<double>::infinity();
        std::vector<double> sum(groups, -0.0), dev(groups, -0.0), lo(groups, inf), hi(groups, -inf),
            centre(groups);
        for (std::size_t g = 0; g < groups; ++g) centre[g] = 0.5 * static_cast<double>(g) - 1.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::size_t g = i % c % groups;
            sum[g] = sum[g] + x[i];
            const double d = x[i] - centre[g];
            dev[g] = dev[g] + d * d;
            lo[g] = x[i] < lo[g] ? x[i] : lo[g];
            hi[g] = x[i] > hi[g] ? x[i] : hi[g];
        }
        vorns_test::for_both_paths([&](bool) {
            std::vector<double> s(groups), q(groups), l(groups), u(groups);
            nz::sums(b, groups, s);
            nz::squared_deviations(b, groups, centre, q);
            nz::extremes(b, groups, l, u);
            for (std::size_t g = 0; g < groups; ++g) {
                EXPECT_EQ(bits_of(s[g]), bits_of(sum[g])) << "sum of group " << g;
                EXPECT_EQ(bits_of(q[g]), bits_of(dev[g])) << "deviations of group " << g;
                EXPECT_EQ(bits_of(l[g]), bits_of(lo[g])) << "least of group " << g;
                EXPECT_EQ(bits_of(u[g]), bits_of(hi[g])) << "greatest of group " << g;
            }
            // A zero scale fills its group with 0: group 1 where there is
            // one, then group 0, which for one group is the whole image.
            for (const std::size_t zero : {std::size_t{1}, std::size_t{0}})
                for (const bool clamp : {false, true}) {
                    std::vector<double> scale(groups);
                    for (std::size_t g = 0; g < groups; ++g)
                        scale[g] = g == zero ? 0.0 : 3.0 + static_cast<double>(g);
                    const Array3<float> out = nz::per_image_map(b, groups, centre, scale, clamp);
                    ASSERT_EQ(out.size(), x.size());
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        const std::size_t g = i % c % groups;
                        double y = scale[g] == 0.0 ? 0.0 : (x[i] - centre[g]) / scale[g];
                        if (clamp) y = y > 20.0 ? 20.0 : y < -20.0 ? -20.0 : y;
                        float want = static_cast<float>(y);
                        if (want != want) want = std::bit_cast<float>(0x7fc00000u);
                        const auto got_bits = std::bit_cast<std::uint32_t>(out.data()[i]),
                                   want_bits = std::bit_cast<std::uint32_t>(want);
                        ASSERT_EQ(got_bits, want_bits)
                            << "element " << i << (clamp ? " clamped" : "")
                            << ", zero scale in group " << zero << ": 0x" << std::hex << got_bits
                            << " where 0x" << want_bits << " is right";
                    }
                }
        });
    }
}

TEST(NormalizePerImage, StatisticsAndMapFollowElementOrderOnBothPaths) {
    for (const std::size_t c : {1, 2, 3, 5, 6, 8, 24, 25}) {
        check_per_image<float>(2, 37, c, Fill::Plain);
        check_per_image<float>(2, 37, c, Fill::Zeros);
        check_per_image<float>(2, 37, c, Fill::Specials);
        check_per_image<float>(4, 6, c, Fill::Specials);
        check_per_image<std::uint8_t>(2, 37, c, Fill::Plain);
    }
    // uint8 and the wider types are converted to float32 in blocks of 6144
    // elements (6140 for 5 channels): each image holds more than one.
    check_per_image<std::uint8_t>(40, 70, 3, Fill::Plain);   // 8400 elements
    check_per_image<std::uint8_t>(41, 53, 5, Fill::Plain);   // 10865
    check_per_image<std::uint16_t>(80, 90, 1, Fill::Plain);  // 7200
    check_per_image<std::int32_t>(41, 53, 4, Fill::Plain);   // 8692
}

// A group whose greatest value is a zero takes the sign of its first zero in
// element order, as it does for its least value. Every value is negative but
// three zeros in channel ch, at pixels 5 and 10 and in the last pixel: the
// first of sign s, the two later ones of the other sign. At 2 x 37 pixels
// and 1, 2, 3 or 8 channels (24 lanes, element i in lane i mod 24) the last
// pixel's zero lies in a lower lane than the first one, in the tail after
// the last block of 24, and with 3 and 8 channels so does the zero at pixel
// 10, within a block; so lanes merged lowest first would keep the other sign.
TEST(NormalizePerImage, ZeroGreatestValueTakesTheFirstZerosSign) {
    namespace nz = ops::normalize;
    const std::size_t h = 2, w = 37;
    for (const std::size_t c : {1, 2, 3, 8})
        for (const float s : {-0.0f, 0.0f}) {
            const std::size_t ch = c / 2;
            Array3<float> a = make<float>(h, w, c, static_cast<std::uint32_t>(c));
            for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = -std::fabs(a.data()[i]) - 1.0f;
            for (const std::size_t pixel : {std::size_t{5}, std::size_t{10}, h * w - 1})
                a.data()[pixel * c + ch] = pixel == 5 ? s : -s;
            const Buf b(std::move(a));
            const std::uint64_t want = bits_of(static_cast<double>(s));
            for (const std::size_t groups : {std::size_t{1}, c}) {
                SCOPED_TRACE(testing::Message()
                             << c << " channels, groups " << groups << ", first zero "
                             << (std::signbit(s) ? "-0" : "+0"));
                const std::size_t g = ch % groups;
                vorns_test::for_both_paths([&](bool) {
                    std::vector<double> lo(groups), hi(groups);
                    nz::extremes(b, groups, lo, hi);
                    EXPECT_EQ(bits_of(hi[g]), want) << "greatest of group " << g << ": " << hi[g];
                    EXPECT_LT(lo[g], -1.0) << "least of group " << g;
                });
            }
        }
}

}  // namespace
