/*
 * Checks the conversion of byte and float images to gray by four methods, with expected values
 * worked out by hand. Small images are built from flat value lists, converted with a chosen method
 * and output channel count, and compared exactly. A final sweep converts the same pseudo-random
 * data twice, the second time inside a `ScalarScope`, and requires equal results from both runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "ops/gray.h"
#include "ops/simd.h"
#include "paths.h"

using namespace vorns_core;
using ops::color::GrayMethod;
using ops::color::to_gray_f32;
using ops::color::to_gray_u8;

namespace {

// Fills the array from the front of `v`, so `v` must hold at least h * w * c values; surplus
// values are ignored, which lets one long list serve several channel counts.
template <class T>
Array3<T> make(std::size_t h, std::size_t w, std::size_t c, const std::vector<T>& v) {
    Array3<T> a(h, w, c);
    std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a.size()), a.data());
    return a;
}

using vorns_test::ScalarScope;

// The order matters: the tests index this array in step with their `want` tables.
constexpr GrayMethod kMethods[] = {GrayMethod::WeightedAverage, GrayMethod::Desaturation,
                                   GrayMethod::Average, GrayMethod::Max};

TEST(GrayU8, FourMethodsOnOnePixel) {
    const auto src = make<std::uint8_t>(1, 1, 3, {200, 100, 50});
    // Weighted: 59.8 + 58.7 + 5.7 = 124.2; desaturation: (200 + 50) / 2 = 125; average: 350 / 3 =
    // 116.67, cut to 116; max: 200.
    const std::uint8_t want[] = {124, 125, 116, 200};
    for (int m = 0; m < 4; ++m) {
        const auto out = to_gray_u8(src, kMethods[m], 3);
        ASSERT_EQ(out.c(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.data()[k], want[m]) << m;
    }
}

TEST(GrayU8, TruncatedMeansAndFewChannels) {
    const auto two = make<std::uint8_t>(1, 1, 2, {1, 2});
    // Both means are 1.5 here, so a rounding conversion would give 2.
    EXPECT_EQ(to_gray_u8(two, GrayMethod::Desaturation, 1).data()[0], 1);
    EXPECT_EQ(to_gray_u8(two, GrayMethod::Average, 1).data()[0], 1);
    const auto one = make<std::uint8_t>(1, 2, 1, {77, 9});
    for (GrayMethod m : kMethods) {
        const auto out = to_gray_u8(one, m, 3);
        EXPECT_EQ(std::vector<std::uint8_t>(out.data(), out.data() + 6),
                  (std::vector<std::uint8_t>{77, 77, 77, 9, 9, 9}));
    }
    // Channel 3 is ignored by the weights and counted by the other methods.
    const auto four = make<std::uint8_t>(1, 1, 4, {200, 100, 50, 255});
    // With 255 counted, desaturation is (255 + 50) / 2 = 152.5 and average is 605 / 4 = 151.25,
    // both truncated.
    const std::uint8_t want[] = {124, 152, 151, 255};
    for (int m = 0; m < 4; ++m) EXPECT_EQ(to_gray_u8(four, kMethods[m], 1).data()[0], want[m]);
}

TEST(GrayF32, FourMethods) {
    const auto two = make<float>(1, 1, 3, {2.0f, 2.0f, 2.0f});
    EXPECT_EQ(to_gray_f32(two, GrayMethod::WeightedAverage, 1).data()[0],
              (2.0f * 0.299f + 2.0f * 0.587f) + 2.0f * 0.114f);
    // The mean of 2 and 2 is limited to 1, whereas the weighted sum above stays near 2.
    EXPECT_EQ(to_gray_f32(two, GrayMethod::Desaturation, 1).data()[0], 1.0f);
    EXPECT_EQ(to_gray_f32(make<float>(1, 1, 2, {-1.0f, 3.0f}), GrayMethod::Average, 1).data()[0],
              1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto with_nan = make<float>(1, 1, 3, {nan, 0.25f, 0.75f});
    // A NaN channel must not spread: max and min are taken over 0.25 and 0.75, which also gives
    // the 0.5 below.
    EXPECT_EQ(to_gray_f32(with_nan, GrayMethod::Max, 1).data()[0], 0.75f);
    EXPECT_EQ(to_gray_f32(with_nan, GrayMethod::Desaturation, 1).data()[0], 0.5f);
}

TEST(Gray, BothBuildsAgree) {
    std::vector<std::uint8_t> v(7 * 37 * 4);
    std::uint32_t x = 12345;
    for (auto& e : v) e = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 23);
    std::vector<float> fv(v.size());
    // Bytes 0 to 255 map to about -0.1 to 1.175, so values on both sides of the 0 to 1 range are
    // compared.
    for (std::size_t i = 0; i < v.size(); ++i) fv[i] = v[i] / 200.0f - 0.1f;
    for (std::size_t c : {1u, 2u, 3u, 4u})
        for (std::size_t n : {1u, 3u, 4u})
            for (GrayMethod m : kMethods) {
                const auto a = make<std::uint8_t>(7, 37, c, v);
                const auto fa = make<float>(7, 37, c, fv);
                Array3<std::uint8_t> wide = to_gray_u8(a, m, n), narrow;
                Array3<float> fwide = to_gray_f32(fa, m, n), fnarrow;
                {
                    ScalarScope s(true);
                    narrow = to_gray_u8(a, m, n);
                    fnarrow = to_gray_f32(fa, m, n);
                }
                ASSERT_EQ(std::vector<std::uint8_t>(wide.data(), wide.data() + wide.size()),
                          std::vector<std::uint8_t>(narrow.data(), narrow.data() + narrow.size()));
                ASSERT_EQ(std::vector<float>(fwide.data(), fwide.data() + fwide.size()),
                          std::vector<float>(fnarrow.data(), fnarrow.data() + fnarrow.size()));
            }
}

}  // namespace
