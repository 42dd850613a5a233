/*
 * Runs the colour kernels on small images and compares the results with hand-worked values, with a
 * plain reference computed in the test, or with the other build of the same kernel. Kernels edit
 * an Array3 in place, so the tests build the image with make inside the body given to both_paths
 * and read it back with values. The uint8 kernels are held to exact bytes, with halves rounded up;
 * the float ones are compared exactly too, with NaN handled apart. The last tests cover
 * unsupported element types in the colour steps, factors beyond the float range, and borrowed
 * arrays whose source must stay as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ops/color.h"
#include "ops/simd.h"
#include "transforms/steps.h"
#include "paths.h"

using namespace vorns_core;
namespace color = ops::color;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
Array3<T> make(std::size_t h, std::size_t w, std::size_t c, const std::vector<T>& v) {
    // Values are given row by row with the channels of a pixel side by side, so for three channels
    // the first three entries are the first pixel.
    Array3<T> a(h, w, c);
    std::copy(v.begin(), v.end(), a.data());
    return a;
}

template <class T>
std::vector<T> values(const Array3<T>& a) {
    // Takes the array as const, so reading a borrowed one does not count as a write access and
    // does not make it copy.
    return std::vector<T>(a.data(), a.data() + a.size());
}

using U8 = std::vector<std::uint8_t>;

// Runs body once on the portable build and once on the AVX2 build (where the
// processor has it).
template <class F>
void both_paths(F body) {
    // The body can run more than once. Anything a kernel changes has to be created inside it, or
    // the second run would start from the output of the first.
    vorns_test::for_both_paths([&](bool) { body(); });
}

// Reference for one channel of the saturation blend: c is the channel, g the pixel's gray and a
// the factor in 4096ths. For c = 200, g = 124 and a = 2048 the sum is 409600 + 253952 + 2048 =
// 665600, and dividing by 4096 gives 162.5, cut to 162.
std::uint8_t sat_oracle(int c, int g, std::int64_t a) {
    // Exact in 64 bits: floor((a c + (4096 - a) g + 2048) / 4096).
    const std::int64_t v = a * c + (4096 - a) * g + 2048;
    // Integer division in C++ cuts towards zero, so negative sums need their own form to round
    // down: v = -1 gives -((1 + 4095) / 4096) = -1, not 0.
    const std::int64_t q = v >= 0 ? v / 4096 : -((-v + 4095) / 4096);
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(q, 0, 255));
}

TEST(Color, GrayQ15) {
    // 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2, rounded to 124. The white case below guards
    // against fixed-point weights that add up to too little and would turn 255 into 254.
    EXPECT_EQ(color::gray_q15(200, 100, 50), 124);
    EXPECT_EQ(color::gray_q15(255, 255, 255), 255);
    EXPECT_EQ(color::gray_q15(0, 0, 0), 0);
}

TEST(Color, TableLookupEveryValue) {
    // Every element value at every position of a 32-byte block and in the
    // rest, through random tables and tables with equal neighbouring rows.
    std::mt19937 gen(7);
    for (int round = 0; round < 4; ++round) {
        color::Table t;
        // Rounds 0 and 1 use random tables, round 2 repeats each entry sixteen times and round 3
        // is constant.
        for (auto& v : t) v = static_cast<std::uint8_t>(round == 3 ? 9 : gen());
        if (round == 2)
            for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i / 16);
        // 256 * 33 + 17 bytes make 264 full blocks of 32 and leave 17 bytes for the code that
        // handles the rest.
        U8 in(256 * 33 + 17);
        // Because 7 is odd, any 256 entries in a row that share the same i / 256 hold every byte
        // value once. The i / 256 term shifts the pattern by one for the next run, so over 32 runs
        // a given value meets each position in a block.
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        U8 want(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) want[i] = t[in[i]];
        both_paths([&] {
            auto a = make<std::uint8_t>(1, in.size(), 1, in);
            color::apply_table(a, t);
            EXPECT_EQ(values(a), want) << round;
        });
    }
}

TEST(Color, BrightnessU8Table) {
    both_paths([] {
        struct Case {
            double f;
            U8 in, want;
        };
        // Halves round up: 1 * 0.5 = 0.5 becomes 1 and 255 * 0.5 = 127.5 becomes 128. Results
        // above 255 are cut to 255, while a NaN or negative factor gives 0 throughout.
        const Case cases[] = {
            {1.2, {100, 250, 0}, {120, 255, 0}},
            {0.5, {1, 3, 255}, {1, 2, 128}},
            {0.0, {7, 8, 9}, {0, 0, 0}},
            {std::nan(""), {7, 200, 255}, {0, 0, 0}},
            {-3.0, {7, 200, 255}, {0, 0, 0}},
        };
        for (const Case& cs : cases) {
            auto a = make<std::uint8_t>(1, 3, 1, cs.in);
            color::brightness_u8(a, cs.f);
            EXPECT_EQ(values(a), cs.want) << cs.f;
        }
    });
}

TEST(Color, ContrastU8AroundMeanGray) {
    both_paths([] {
        // One channel: mean of channel 0 = 100 over (0, 45, 255, 100).
        auto a = make<std::uint8_t>(2, 2, 1, {0, 45, 255, 100});
        color::contrast_u8(a, 0.5);
        // The mean contributes 100 * 0.5 = 50 to each result, so 45 becomes 22.5 + 50 = 72.5,
        // rounded to 73, and 255 becomes 177.5, rounded to 178. A value equal to the mean does not
        // move.
        EXPECT_EQ(values(a), (U8{50, 73, 178, 100}));
        // Two channels: channel 1 ignored by the mean but mapped by the table.
        auto b = make<std::uint8_t>(1, 2, 2, {100, 0, 100, 255});
        color::contrast_u8(b, 0.5);
        EXPECT_EQ(values(b), (U8{100, 50, 100, 178}));
        // Four channels: the mean is the Q15 gray (124), channel 3 mapped too.
        auto c = make<std::uint8_t>(1, 1, 4, {200, 100, 50, 10});
        color::contrast_u8(c, 0.5);
        // With 124 as the mean, 200 becomes 100 + 62 = 162 and the fourth channel's 10 becomes 5 +
        // 62 = 67. Saturation differs here: it leaves channel 3 alone.
        EXPECT_EQ(values(c), (U8{162, 112, 87, 67}));
    });
}

TEST(Color, ContrastU8GraySumAllWidths) {
    // Three-channel images of every width up to 40: the mean (through either
    // form of the sum) gives the table of the exact mean.
    std::mt19937 gen(5);
    for (std::size_t w = 1; w <= 40; ++w) {
        U8 in(3 * w * 3);
        for (auto& v : in) v = static_cast<std::uint8_t>(gen());
        // The grays are added as integers and divided once at the end, so the mean does not depend
        // on how a kernel groups the pixels.
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < 3 * w; ++k) sum += color::gray_q15(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
        const double m = static_cast<double>(sum) / static_cast<double>(3 * w);
        U8 want(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The added 0.5 and the cut in the cast together round halves up. The clamp has to
            // come first, since casting a double outside the uint8 range is undefined.
            const double v = static_cast<double>(in[i]) * 1.7 + (1.0 - 1.7) * m + 0.5;
            want[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
        both_paths([&] {
            auto a = make<std::uint8_t>(3, w, 3, in);
            color::contrast_u8(a, 1.7);
            EXPECT_EQ(values(a), want) << w;
        });
    }
}

TEST(Color, FactorOneLeavesU8Untouched) {
    both_paths([] {
        const U8 in{3, 250, 17, 99, 0, 255, 128, 1};
        // At factor 1 the formulas already reduce to the input; for saturation, (4096 * c + 2048)
        // / 4096 is c again. No byte may move, whatever the gray or the mean is.
        for (auto fn : {color::brightness_u8, color::contrast_u8, color::saturation_u8}) {
            auto a = make<std::uint8_t>(1, 2, 4, in);
            fn(a, 1.0);
            EXPECT_EQ(values(a), in);
        }
    });
}

TEST(Color, SaturationU8WorkedValues) {
    both_paths([] {
        struct Case {
            double f;
            U8 want;
        };
        // The gray of the pixel is 124. Factor 2 gives 400 - 124 = 276, cut to 255, then 200 - 124
        // = 76, and 100 - 124 = -24, cut to 0. NaN acts like factor 0. Very large factors push a
        // channel to 255 if it lies above the gray and to 0 if below, and negative ones swap the
        // two ends.
        const Case cases[] = {
            {0.5, {162, 112, 87}},
            {2.0, {255, 76, 0}},
            {0.0, {124, 124, 124}},
            {std::nan(""), {124, 124, 124}},
            {2047.9, {255, 0, 0}},
            {3000.0, {255, 0, 0}},
            {1e300, {255, 0, 0}},
            {-3000.0, {0, 255, 255}},
            {-1e300, {0, 255, 255}},
        };
        for (const Case& cs : cases) {
            auto a = make<std::uint8_t>(1, 1, 3, {200, 100, 50});
            color::saturation_u8(a, cs.f);
            EXPECT_EQ(values(a), cs.want) << cs.f;
        }
    });
}

TEST(Color, SaturationU8MatchesWideOracle) {
    // Widths across the chunk size, 3 and 4 channels, factors up to far past
    // the 32-bit reach: every byte as the exact 64-bit blend gives it.
    std::mt19937 gen(11);
    // A factor of 5000 gives a = 20480000, and 255 times that is 5222400000, past what 32 bits
    // hold. The values around 2048 test both sides of a switch in method, and the negative ones
    // reverse the blend.
    const double factors[] = {0.0, 0.3, 1.9, 7.25, 2047.0, 2048.0, 2049.0, 5000.0, 1e12, -0.7, -4096.0};
    for (std::size_t c : {3u, 4u}) {
        for (std::size_t w : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 130u}) {
            U8 in(2 * w * c);
            for (auto& v : in) v = static_cast<std::uint8_t>(gen());
            for (double f : factors) {
                // The clamp keeps the cast defined and the products in the oracle near 2.55e17 at
                // most, well inside 64 bits. Cutting 1e12 * 4096 down to 1e15 changes no result,
                // because such a blend is already at 0, at 255 or exactly at the gray.
                const std::int64_t a = static_cast<std::int64_t>(std::round(std::clamp(f * 4096.0, -1e15, 1e15)));
                // Starting from a copy of the input carries channel 3 over unchanged when there
                // are four channels.
                U8 want = in;
                for (std::size_t k = 0; k < 2 * w; ++k) {
                    std::uint8_t* px = want.data() + k * c;
                    // The gray must be taken before the loop overwrites the channels it is
                    // computed from.
                    const int g = color::gray_q15(px[0], px[1], px[2]);
                    for (int ch = 0; ch < 3; ++ch) px[ch] = sat_oracle(px[ch], g, a);
                }
                both_paths([&] {
                    auto img = make<std::uint8_t>(2, w, c, in);
                    color::saturation_u8(img, f);
                    EXPECT_EQ(values(img), want) << "c=" << c << " w=" << w << " f=" << f;
                });
            }
        }
    }
}

TEST(Color, SaturationAndHueSkipOneAndTwoChannels) {
    both_paths([] {
        for (std::size_t c : {1u, 2u}) {
            auto a = make<std::uint8_t>(1, 1, c, {200, 100});
            color::saturation_u8(a, 0.0);
            EXPECT_EQ(a.data()[0], 200);
            auto f = make<float>(1, 1, c, {2.0f, -1.0f});
            color::saturation_f32(f, 0.0);
            color::hue_f32(f, 0.25);
            // The value 2.0 also shows that the kernels return early: had saturation_f32 gone on
            // to its clamp, the result would be 1.0.
            EXPECT_EQ(f.data()[0], 2.0f);
        }
    });
}

TEST(Color, FloatClampsEvenAtFactorOne) {
    both_paths([] {
        // For float images factor 1 is not a shortcut, unlike for uint8: values outside 0 to 1 are
        // still brought into range, and 0.25 and 0.5 must come through exactly.
        const std::vector<float> in{-0.5f, 1.5f, 0.25f, 2.0f, 0.5f, -1.0f};
        auto a = make<float>(1, 2, 3, in);
        color::brightness_f32(a, 1.0);
        EXPECT_EQ(values(a), (std::vector<float>{0.0f, 1.0f, 0.25f, 1.0f, 0.5f, 0.0f}));
        auto b = make<float>(1, 2, 3, in);
        color::saturation_f32(b, 1.0);
        EXPECT_EQ(values(b), (std::vector<float>{0.0f, 1.0f, 0.25f, 1.0f, 0.5f, 0.0f}));
        auto c = make<float>(1, 2, 3, in);
        color::contrast_f32(c, 1.0);
        EXPECT_EQ(values(c), (std::vector<float>{0.0f, 1.0f, 0.25f, 1.0f, 0.5f, 0.0f}));
    });
}

TEST(Color, ContrastF32Formula) {
    both_paths([] {
        const std::vector<float> in{0.2f, 0.4f, 0.9f, 0.1f, 0.8f, 0.3f, kNaN, 0.5f, 0.5f};
        auto a = make<float>(1, 3, 3, in);
        // The NaN pixel's gray is NaN, so the mean and every output are NaN.
        color::contrast_f32(a, 0.7);
        for (float v : values(a)) EXPECT_TRUE(std::isnan(v));
        // Drops the third pixel, the one with the NaN, so that the formula can be checked on
        // finite numbers.
        auto b = make<float>(1, 2, 3, std::vector<float>(in.begin(), in.begin() + 6));
        double sum = 0.0;
        for (int k = 0; k < 2; ++k)
            sum += static_cast<double>((0.299f * in[3 * k] + 0.587f * in[3 * k + 1]) + 0.114f * in[3 * k + 2]);
        // The gray is formed in float with the brackets as written, the sum is kept in double, and
        // the mean goes back to float. Float addition depends on its order, so regrouping these
        // steps could change the last bit and break the exact comparison.
        const float F = 0.7f, M = static_cast<float>(sum / 2.0), T = (1.0f - F) * M;
        color::contrast_f32(b, 0.7);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.data()[i], std::clamp(in[i] * F + T, 0.0f, 1.0f)) << i;
    });
}

TEST(Color, HueF32Turns) {
    both_paths([] {
        struct Case {
            std::vector<float> in;
            double shift;
            std::vector<float> want;
        };
        // The shift is in whole turns: a third takes red to green, a half takes it to cyan, and
        // minus a third wraps round to blue. A gray pixel has no hue and comes back exactly. A
        // shift of 0 returns the input without clamping, so 2 and -1 survive.
        const Case cases[] = {
            {{1, 0, 0}, 1.0 / 3.0, {0, 1, 0}},
            {{1, 0, 0}, 0.5, {0, 1, 1}},
            {{1, 0, 0}, -1.0 / 3.0, {0, 0, 1}},
            {{0.4f, 0.4f, 0.4f}, 0.37, {0.4f, 0.4f, 0.4f}},
            {{2.0f, -1.0f, 0.5f}, 0.0, {2.0f, -1.0f, 0.5f}},
        };
        for (const Case& cs : cases) {
            auto a = make<float>(1, 1, 3, cs.in);
            color::hue_f32(a, cs.shift);
            EXPECT_EQ(values(a), cs.want) << cs.shift;
        }
        // A fourth channel is not touched.
        auto b = make<float>(1, 1, 4, {1, 0, 0, 7});
        color::hue_f32(b, 1.0 / 3.0);
        EXPECT_EQ(values(b), (std::vector<float>{0, 1, 0, 7}));
    });
}

TEST(Color, GammaAndMultiplyAdd) {
    both_paths([] {
        const float inf = std::numeric_limits<float>::infinity(), tiny = 1e-45f;
        // Gamma raises negative values and NaN to 0 first but sets no upper limit, so 4 gives 2
        // and infinity stays. The tiny value is a subnormal, which a fast path that flushes
        // subnormals would get wrong.
        auto g = make<float>(1, 2, 4, {4.0f, -2.0f, kNaN, 0.25f, -0.0f, inf, tiny, -inf});
        color::gamma_f32(g, 0.5);
        EXPECT_EQ(values(g), (std::vector<float>{2.0f, 0.0f, 0.0f, 0.5f, 0.0f, inf,
                                                 std::pow(tiny, 0.5f), 0.0f}));
        // Needs its own check, because -0.0 == 0.0 holds and the comparison above would accept
        // either sign.
        EXPECT_FALSE(std::signbit(g.data()[4]));
        // Many elements over few values (the remembered results) and over
        // many values give powf of each.
        Array3<float> many(64, 64, 3);
        for (std::size_t i = 0; i < many.size(); ++i)
            many.data()[i] = i % 3 == 0 ? static_cast<float>(i % 256) / 255.0f
                                        : static_cast<float>(i) * 1e-4f - 0.5f;
        // The kernel overwrites its input, so the expected powers are worked out from this copy.
        const std::vector<float> before = values(many);
        color::gamma_f32(many, 1.7);
        for (std::size_t i = 0; i < many.size(); ++i)
            ASSERT_EQ(many.data()[i], std::pow(std::max(before[i], 0.0f), 1.7f)) << i;
        // 0.5 * 1.2 - 0.1 stays at 0.5, while 1.0 gives 1.1, cut to 1. NaN is kept here, whereas
        // gamma turns it into 0.
        auto m = make<float>(1, 1, 4, {0.5f, 1.0f, kNaN, -3.0f});
        color::multiply_add_f32(m, 1.2, -0.1);
        EXPECT_EQ(m.data()[0], 0.5f);
        EXPECT_EQ(m.data()[1], 1.0f);
        EXPECT_TRUE(std::isnan(m.data()[2]));
        EXPECT_EQ(m.data()[3], 0.0f);
    });
}

TEST(Color, MeanAll) {
    // An image without elements has mean 0 rather than 0 / 0.
    EXPECT_EQ(color::mean_all(Buf(Array3<std::uint8_t>(0, 3, 3))), 0.0);
    EXPECT_EQ(color::mean_all(Buf(make<std::uint8_t>(1, 1, 3, {1, 2, 4}))), 7.0 / 3.0);
    EXPECT_EQ(color::mean_all(Buf(make<float>(1, 2, 1, {0.5f, 0.25f}))), 0.375);
    // The sum of 65536 no longer fits in uint16, so the elements have to be added in a wider type.
    EXPECT_EQ(color::mean_all(Buf(make<std::uint16_t>(1, 1, 2, {65535, 1}))), 32768.0);
}

TEST(Color, BuildsAgreeOnRandomImages) {
    // Every kernel on random data in both builds, byte for byte, including
    // widths that are not a multiple of 8 and extreme float values.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-0.3f, 1.3f);
    for (std::size_t c : {1u, 3u, 4u}) {
        for (std::size_t w : {5u, 8u, 31u, 33u, 70u}) {
            U8 in8(4 * w * c);
            for (auto& v : in8) v = static_cast<std::uint8_t>(gen());
            std::vector<float> inf(4 * w * c);
            for (auto& v : inf) v = u(gen);
            inf[0] = kNaN;
            inf[inf.size() / 2] = std::numeric_limits<float>::infinity();
            // One slot for each build, indexed by path: 0 for the scalar run and 1 for the other.
            U8 r8[2];
            std::vector<float> rf[2];
            vorns_test::for_both_paths([&](bool scalar) {
                const int path = scalar ? 0 : 1;
                auto a = make<std::uint8_t>(4, w, c, in8);
                // The kernels run as a chain on one image, so the output of one feeds the next and
                // the final bytes depend on this order.
                color::contrast_u8(a, 1.3);
                color::saturation_u8(a, 0.6);
                color::brightness_u8(a, 0.9);
                r8[path] = values(a);
                auto f = make<float>(4, w, c, inf);
                color::hue_f32(f, 0.137);
                color::saturation_f32(f, 1.4);
                color::contrast_f32(f, 0.8);
                color::brightness_f32(f, 1.1);
                color::gamma_f32(f, 1.7);
                color::multiply_add_f32(f, 0.9, 0.05);
                rf[path] = values(f);
            });
            EXPECT_EQ(r8[0], r8[1]) << c << " " << w;
            // Compared as raw bytes: == would call equal NaNs different and would accept -0.0 for
            // 0.0.
            EXPECT_EQ(std::memcmp(rf[0].data(), rf[1].data(), rf[0].size() * sizeof(float)), 0)
                << c << " " << w;
        }
    }
}

}  // namespace

namespace {

// The colour steps refuse uint16 and int32 buffers with the kind's name, after
// the draws and the record, and after the buffers before the refused one.
template <class R>
void expect_dtype_fault(const R& r, const char* name, const U8& image_after) {
    // The bad buffer is placed first as the main image and then as an extra image behind a valid
    // one. The second placement shows that buffers are handled in order and that a fault does not
    // undo the work already done.
    for (bool as_image : {true, false}) {
        for (int word = 0; word < 2; ++word) {
            Buf bad = word == 0 ? Buf(Array3<std::uint16_t>::zeros(2, 2, 3))
                                : Buf(Array3<std::int32_t>::zeros(2, 2, 3));
            pipeline::Sample s;
            s.applied.emplace();
            // Just one arm of the conditional is evaluated, so bad is still intact for the
            // push_back below when it is not used as the image.
            s.image = as_image ? std::move(bad) : Buf(make<std::uint8_t>(2, 2, 1, {0, 50, 100, 255}));
            if (!as_image) s.extra_images.push_back(std::move(bad));
            Rng rng = Rng::seed_from_u64(1);
            // Calling step directly leaves out the roll of p, so the transform is sure to be
            // applied.
            const Status st = transforms::step(r, s, rng, true);
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().display(), std::string("invalid input: ") + name +
                                                ": unsupported image dtype " +
                                                (word == 0 ? "uint16" : "int32"));
            // The parameters are recorded before the buffers are touched, so the record remains
            // although the step failed.
            ASSERT_EQ(s.applied->size(), 1u);
            EXPECT_EQ(s.applied->front().name, name);
            if (!as_image) {
                EXPECT_EQ(values(*s.image.get_if<std::uint8_t>()), image_after);
            }
        }
    }
}

TEST(ColorSteps, UnsupportedDtype) {
    namespace rec = transforms::rec;
    // Ranges with equal ends fix the drawn factors, so the expected bytes do not hang on the seed.
    // Brightness 0.5 turns 255 into 127.5, rounded up to 128, and the remaining adjustments are
    // neutral.
    expect_dtype_fault(rec::ColorJitter{.brightness = {0.5, 0.5}, .contrast = {1, 1},
                                        .saturation = {1, 1}, .hue = {0, 0}},
                       "ColorJitter", {0, 25, 50, 128});
    // A contrast limit of -0.5 means a factor of 0.5, applied here without a mean: 50 becomes 25.
    // This step cuts 127.5 down to 127 where ColorJitter rounds it up.
    expect_dtype_fault(rec::RandomBrightnessContrast{.brightness_limit = {0, 0},
                                                     .contrast_limit = {-0.5, -0.5}},
                       "RandomBrightnessContrast", {0, 25, 50, 127});
    // A limit of 50 stands for the exponent 0.5: 255 * sqrt(50 / 255) is about 112.9 and 255 *
    // sqrt(100 / 255) about 159.7, both cut rather than rounded.
    expect_dtype_fault(rec::RandomGamma{.gamma_limit = {50, 50}}, "RandomGamma", {0, 112, 159, 255});
}

}  // namespace

namespace {

TEST(Color, NearestFloat32) {
    const float inf = std::numeric_limits<float>::infinity();
    const float top = std::numeric_limits<float>::max();
    // Doubles beyond the float range must turn into an infinity of the same sign instead of
    // stopping at the largest float.
    EXPECT_EQ(color::nearest_f32(1e300), inf);
    EXPECT_EQ(color::nearest_f32(-1e300), -inf);
    EXPECT_EQ(color::nearest_f32(0x1.ffffffp127), inf);           // the tie goes to even (2^128)
    EXPECT_EQ(color::nearest_f32(0x1.fffffefffffffp127), top);    // just below the tie
    EXPECT_EQ(color::nearest_f32(0.1), 0.1f);
    EXPECT_TRUE(std::isnan(color::nearest_f32(std::nan(""))));
}

TEST(Color, HugeFactorsOnFloat32) {
    both_paths([] {
        // The factor becomes +inf in float32: 0 * inf is NaN, kept by the clamp.
        auto a = make<float>(1, 1, 3, {0.5f, 0.0f, -0.25f});
        color::brightness_f32(a, 1e300);
        // 0.5 * inf is inf, cut to 1, and -0.25 * inf is -inf, cut to 0, so the clamp still
        // applies to infinite products.
        EXPECT_EQ(a.data()[0], 1.0f);
        EXPECT_TRUE(std::isnan(a.data()[1]));
        EXPECT_EQ(a.data()[2], 0.0f);
    });
}

}  // namespace

namespace {

TEST(Color, BorrowedImagesGiveTheSameValuesAndStayUntouched) {
    // Each kernel on a borrowed array writes a new array (or copies first);
    // the caller's elements never change and the values equal the in-place run.
    std::mt19937 gen(9);
    for (std::size_t c : {1u, 3u, 4u}) {
        // 3 * 45 = 135 pixels is not a multiple of 8, so the code for leftover pixels also runs on
        // borrowed input.
        const std::size_t h = 3, w = 45;
        U8 in8(h * w * c);
        for (auto& v : in8) v = static_cast<std::uint8_t>(gen());
        std::vector<float> inf(h * w * c);
        // The values run from -0.1 to about 1.15, so both ends of the clamp are used, and they are
        // finite, which lets the results be compared with ==.
        for (auto& v : inf) v = static_cast<float>(gen() % 1000) / 800.0f - 0.1f;
        const U8 keep8 = in8;
        const std::vector<float> keepf = inf;
        using K8 = void (*)(Array3<std::uint8_t>&, double);
        using KF = void (*)(Array3<float>&, double);
        for (K8 k : {K8(color::brightness_u8), K8(color::contrast_u8), K8(color::saturation_u8)}) {
            both_paths([&] {
                auto owned = make<std::uint8_t>(h, w, c, in8);
                k(owned, 0.7);
                // in8 is borrowed again for every kernel and build, which works only as long as no
                // kernel writes to it; the last check in this block confirms that.
                auto borrowed = Array3<std::uint8_t>::borrow(in8.data(), h, w, c);
                k(borrowed, 0.7);
                EXPECT_EQ(values(borrowed), values(owned));
                EXPECT_EQ(in8, keep8);
            });
        }
        for (KF k : {KF(color::brightness_f32), KF(color::contrast_f32), KF(color::saturation_f32),
                     KF(color::hue_f32), KF(color::gamma_f32)}) {
            both_paths([&] {
                auto owned = make<float>(h, w, c, inf);
                k(owned, 0.3);
                auto borrowed = Array3<float>::borrow(inf.data(), h, w, c);
                k(borrowed, 0.3);
                EXPECT_EQ(values(borrowed), values(owned));
                EXPECT_EQ(inf, keepf);
            });
        }
        // Tested apart from the loop because it takes two numbers and does not match the KF
        // signature.
        both_paths([&] {
            auto owned = make<float>(h, w, c, inf);
            color::multiply_add_f32(owned, 1.3, -0.1);
            auto borrowed = Array3<float>::borrow(inf.data(), h, w, c);
            color::multiply_add_f32(borrowed, 1.3, -0.1);
            EXPECT_EQ(values(borrowed), values(owned));
            EXPECT_EQ(inf, keepf);
        });
    }
}

}  // namespace
