#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ops/clahe.h"
#include "ops/simd.h"
#include "paths.h"

using namespace vorns_core;
using ops::clahe::clahe_channel;
using ops::clahe::clahe_u8;

namespace {

using vorns_test::ScalarScope;

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& e : v) e = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
}

TEST(Clahe, ConstantPlaneWithoutClippingBecomesWhite) {
    const std::vector<std::uint8_t> plane(13 * 7, 42);
    for (std::size_t t : {0u, 1u, 3u, 8u})
        for (std::uint8_t v : clahe_channel(plane.data(), 13, 7, t, t, 0.0)) ASSERT_EQ(v, 255);
}

TEST(Clahe, SmallClipLimitIsOne) {
    // One 4 x 4 tile of 100: the limit is max(trunc(16 / 256), 1) = 1, the
    // excess 15 goes one count each to bins 0, 17, ..., 238; six of them lie
    // below 100, so the table gives round(7 * 255 / 16) = 112.
    const std::vector<std::uint8_t> plane(16, 100);
    for (std::uint8_t v : clahe_channel(plane.data(), 4, 4, 1, 1, 1.0)) EXPECT_EQ(v, 112);
    // Tile counts of 0 act as 1.
    EXPECT_EQ(clahe_channel(plane.data(), 4, 4, 0, 0, 1.0), clahe_channel(plane.data(), 4, 4, 1, 1, 1.0));
}

TEST(Clahe, OneTileIsGlobalEqualisation) {
    // Values 0..3 once each: the table is round((i + 1) * 255 / 4).
    const std::vector<std::uint8_t> plane{0, 1, 2, 3};
    EXPECT_EQ(clahe_channel(plane.data(), 2, 2, 1, 1, 0.0),
              (std::vector<std::uint8_t>{64, 128, 191, 255}));
}

TEST(Clahe, TwoChannelsAreEqualisedApart) {
    const auto a = noise(9 * 11, 1), b = noise(9 * 11, 2);
    Array3<std::uint8_t> img(9, 11, 2);
    for (std::size_t i = 0; i < a.size(); ++i) img.data()[2 * i] = a[i], img.data()[2 * i + 1] = b[i];
    const auto out = clahe_u8(img, 4, 3, 2.0);
    const auto ea = clahe_channel(a.data(), 9, 11, 4, 3, 2.0);
    const auto eb = clahe_channel(b.data(), 9, 11, 4, 3, 2.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(out.data()[2 * i], ea[i]);
        ASSERT_EQ(out.data()[2 * i + 1], eb[i]);
    }
}

TEST(Clahe, UnchangedLightnessKeepsTheBytes) {
    // Alone in its tile, a pixel of lightness 255 maps to 255 and keeps its
    // bytes exactly, without a Lab round trip; channel 3 is kept.
    Array3<std::uint8_t> img(1, 1, 4);
    const std::uint8_t px[] = {255, 255, 250, 7};
    std::copy(px, px + 4, img.data());
    const auto out = clahe_u8(img, 8, 8, 0.0);
    EXPECT_EQ(std::vector<std::uint8_t>(out.data(), out.data() + 4),
              std::vector<std::uint8_t>(px, px + 4));
}

TEST(Clahe, TablesAtTheirEnds) {
    const auto& t = ops::clahe::tabs();
    EXPECT_EQ(t.srgb_encode[4096], 255.0f);
    EXPECT_EQ(t.srgb_encode[4097], 255.0f);
    EXPECT_EQ(t.to_linear[0], 0.0f);
    EXPECT_EQ(t.to_linear[255], 1.0f);
    EXPECT_EQ(t.lab_f[4096], 1.0f);
}

TEST(Clahe, BuildsAgree) {
    for (std::size_t c : {1u, 2u, 3u, 4u})
        for (auto [h, w] : {std::pair<std::size_t, std::size_t>{37, 53}, {64, 64}, {1, 9}}) {
            Array3<std::uint8_t> img(h, w, c);
            const auto v = noise(img.size(), static_cast<std::uint32_t>(c * 1000 + w));
            std::copy(v.begin(), v.end(), img.data());
            const auto wide = clahe_u8(img, 8, 4, 3.0);
            ScalarScope s(true);
            const auto narrow = clahe_u8(img, 8, 4, 3.0);
            ASSERT_TRUE(std::equal(wide.data(), wide.data() + wide.size(), narrow.data()));
        }
}

}  // namespace
