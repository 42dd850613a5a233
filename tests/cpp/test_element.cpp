/*
 * Pins down how a double or float becomes a stored element, and how a fill list becomes one pixel.
 * The to_element cases fix rounding, saturation and NaN per element type; the fill_pixel cases
 * then check that a list is stretched or cut to the channel count and converted by those same
 * rules. Expected values are literals, so a changed rounding rule shows as a failed row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ops/element.h"

using vorns_core::ops::channel_fill;
using vorns_core::ops::fill_pixel;
using vorns_core::ops::to_element;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(ToElement, Uint8) {
    // Halves round up and out-of-range values clamp to 0 or 255. The last row expects 1 because
    // 0.49999999999999994 + 0.5 rounds to exactly 1.0 in double; the int32 table expects 0 for the
    // same input.
    struct {
        double v;
        int want;
    } cases[] = {{0.49, 0},   {0.5, 1},    {2.5, 3},  {254.5, 255},        {300, 255},
                 {-3, 0},     {-0.4, 0},   {kNaN, 0}, {kInf, 255},         {-kInf, 0},
                 {0.49999999999999994, 1}};
    for (auto c : cases) EXPECT_EQ(to_element<std::uint8_t>(c.v), c.want) << c.v;
    EXPECT_EQ(to_element<std::uint8_t>(2.5f), 3);
    EXPECT_EQ(to_element<std::uint8_t>(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ToElement, Uint16) {
    EXPECT_EQ(to_element<std::uint16_t>(-1.0), 0);
    EXPECT_EQ(to_element<std::uint16_t>(70000.0), 65535);
    EXPECT_EQ(to_element<std::uint16_t>(kNaN), 0);
    EXPECT_EQ(to_element<std::uint16_t>(kInf), 65535);
    EXPECT_EQ(to_element<std::uint16_t>(1.5), 2);
    // As a float this value would be exactly 0.5 and round to 1, so 0 shows that the double keeps
    // its precision.
    EXPECT_EQ(to_element<std::uint16_t>(0.49999999), 0);
}

TEST(ToElement, Int32) {
    // Negative halves go away from zero. The minimum is spelled as a difference because 2147483648
    // does not fit an int.
    struct {
        double v;
        std::int32_t want;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {-0.5, -1},
                 {0.49999999999999994, 0},
                 {3e9, 2147483647},
                 {-3e9, -2147483647 - 1},
                 {2147483647.4, 2147483647},
                 {2147483647.5, 2147483647},
                 {-2147483648.4, -2147483647 - 1},
                 {kNaN, 0},
                 {kInf, 2147483647},
                 {-kInf, -2147483647 - 1},
                 {16777217.0, 16777217}};
    for (auto c : cases) EXPECT_EQ(to_element<std::int32_t>(c.v), c.want) << c.v;
    // float32 arithmetic saturates the same way.
    EXPECT_EQ(to_element<std::int32_t>(2147483648.0f), 2147483647);
    EXPECT_EQ(to_element<std::int32_t>(-2.5f), -3);
}

TEST(ToElement, Float32) {
    EXPECT_TRUE(std::isinf(to_element<float>(1e39)));
    EXPECT_TRUE(std::isnan(to_element<float>(kNaN)));
    EXPECT_EQ(to_element<float>(0.1), 0.1f);
    EXPECT_EQ(to_element<float>(1.5f), 1.5f);
}

TEST(FillPixel, ShortLongAndEmptyLists) {
    // A short list repeats its last value, a long one is cut, an empty one gives zeros.
    std::vector<double> empty, seven{7}, two{1, 2}, four{1, 2, 3, 4};
    EXPECT_EQ(fill_pixel<std::uint8_t>(empty, 3), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(fill_pixel<std::uint8_t>(seven, 3), (std::vector<std::uint8_t>{7, 7, 7}));
    EXPECT_EQ(fill_pixel<std::int32_t>(two, 4), (std::vector<std::int32_t>{1, 2, 2, 2}));
    EXPECT_EQ(fill_pixel<float>(four, 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(channel_fill(empty, 5), 0.0);
    auto f = fill_pixel<float>(empty, 1);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is tested.
    EXPECT_FALSE(std::signbit(f[0]));
}

TEST(FillPixel, ConvertedPerElementType) {
    std::vector<double> neg{-1.5}, big{300}, almost_half{0.49999999}, odd{16777217.0};
    EXPECT_EQ(fill_pixel<std::uint8_t>(neg, 1)[0], 0);
    EXPECT_EQ(fill_pixel<std::uint16_t>(neg, 1)[0], 0);
    EXPECT_EQ(fill_pixel<std::int32_t>(neg, 1)[0], -2);
    EXPECT_EQ(fill_pixel<float>(neg, 1)[0], -1.5f);
    EXPECT_EQ(fill_pixel<std::uint8_t>(big, 1)[0], 255);
    EXPECT_EQ(fill_pixel<std::uint16_t>(big, 1)[0], 300);
    EXPECT_EQ(fill_pixel<std::int32_t>(big, 1)[0], 300);
    // Converted in float64, not through float32.
    EXPECT_EQ(fill_pixel<std::uint16_t>(almost_half, 1)[0], 0);
    EXPECT_EQ(fill_pixel<std::int32_t>(odd, 1)[0], 16777217);
}
