/*
 * Checks the HSV edit of 8-bit images: a hue table, saturation and value shifts, and the option to
 * keep gray pixels. A row is handled in blocks of 32 pixels followed by a tail, and the two parts
 * convert back to RGB with different rounding, so expected values depend on the column. `edit_at`
 * runs an edit with and without the scalar build forced, requires equal rows and returns one
 * pixel; `block` and `tail` pick row widths that place that pixel in either part. The later tests
 * compare whole images, in place against a separate output and one build against the other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ops/hsv.h"
#include "ops/simd.h"
#include "paths.h"

using namespace vorns_core;
using ops::hsv::HsvEdit;
using ops::hsv::hsv_edit_u8;
using Px = std::array<std::uint8_t, 3>;

namespace {

using vorns_test::ScalarScope;

// One row of w copies of the pixel, edited by both builds (which must agree);
// returns the pixel at column x.
Px edit_at(const std::vector<std::uint8_t>& px, std::size_t w, std::size_t x, const HsvEdit& e) {
    const std::size_t c = px.size();
    std::vector<std::uint8_t> out[2];
    for (int forced = 0; forced < 2; ++forced) {
        // The scope object lives for one pass of the loop, so the forced setting covers just the
        // edit made in that pass.
        ScalarScope s(forced == 1);
        Array3<std::uint8_t> a(1, w, c);
        for (std::size_t i = 0; i < w; ++i)
            for (std::size_t k = 0; k < c; ++k) a.at(0, i, k) = px[k];
        hsv_edit_u8(a, e);
        out[forced].assign(a.data(), a.data() + a.size());
    }
    EXPECT_EQ(out[0], out[1]);
    Px r{};
    // Channels that the pixel lacks stay 0 in the result, so callers with one channel look at
    // element 0 alone.
    for (std::size_t k = 0; k < c && k < 3; ++k) r[k] = out[0][x * c + k];
    if (c > 3) {
        EXPECT_EQ(out[0][x * c + 3], px[3]);
    }
    return r;
}
// Column 0 of a 32-pixel row is in the block part, column 0 of a 31-pixel row
// in the tail.
Px block(const std::vector<std::uint8_t>& px, const HsvEdit& e = {}) { return edit_at(px, 32, 0, e); }
// 31 pixels are one short of a block, so the whole row is tail.
Px tail(const std::vector<std::uint8_t>& px, const HsvEdit& e = {}) { return edit_at(px, 31, 0, e); }

// Hue runs from 0 to 179 in steps of two degrees, so the sum wraps at 180: with `by` = 60, entry
// 150 holds 30.
std::array<std::uint8_t, 256> shift_table(int by) {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>((i + by) % 180);
    return t;
}

TEST(HsvEdit, NeutralEditBlockTruncatesTailRounds) {
    // Saturation is 78 * 255 / 123, rounded to 162, and green returns as 123 * (1 - 162 / 255) =
    // 44.86: the block cuts it to 44, the tail rounds it to 45.
    EXPECT_EQ(block({123, 45, 67}), (Px{123, 44, 65}));
    EXPECT_EQ(tail({123, 45, 67}), (Px{123, 45, 66}));
    EXPECT_EQ(block({1, 2, 3}), (Px{1, 1, 3}));
    EXPECT_EQ(tail({1, 2, 3}), (Px{1, 2, 3}));
    EXPECT_EQ(block({200, 100, 50}), (Px{200, 100, 50}));
    EXPECT_EQ(tail({200, 100, 50}), (Px{200, 100, 50}));
}

TEST(HsvEdit, RowOfFortySplitsAtThirtyTwo) {
    // 40 pixels make one block, columns 0 to 31, and a tail of 8, columns 32 to 39, so both sides
    // of the border are probed.
    for (std::size_t x : {0u, 31u}) EXPECT_EQ(edit_at({123, 45, 67}, 40, x, {}), (Px{123, 44, 65}));
    for (std::size_t x : {32u, 39u}) EXPECT_EQ(edit_at({123, 45, 67}, 40, x, {}), (Px{123, 45, 66}));
}

TEST(HsvEdit, HueTableAndShifts) {
    HsvEdit e;
    // 60 steps are 120 degrees, which turns pure red into pure green.
    e.hue_lut = shift_table(60);
    EXPECT_EQ(block({255, 0, 0}, e), (Px{0, 255, 0}));
    EXPECT_EQ(tail({255, 0, 0}, e), (Px{0, 255, 0}));
    HsvEdit dark;
    dark.val_shift = -300;
    EXPECT_EQ(block({200, 100, 50}, dark), (Px{0, 0, 0}));
    EXPECT_EQ(tail({200, 100, 50}, dark), (Px{0, 0, 0}));
    HsvEdit bright;
    bright.val_shift = 300;
    // Value saturates at 255 while hue 10 and saturation 191 are kept, so green becomes about
    // 127.67: 128 when rounded, 127 when truncated.
    EXPECT_EQ(tail({200, 100, 50}, bright), (Px{255, 128, 64}));
    EXPECT_EQ(block({200, 100, 50}, bright), (Px{255, 127, 63}));
}

TEST(HsvEdit, ShiftsBeyondTheRangeActAsItsBounds) {
    for (std::int32_t big : {256, 100000, 2147483647}) {
        HsvEdit e, ref;
        e.val_shift = big;
        e.sat_shift = -big;
        ref.val_shift = 255;
        ref.sat_shift = -255;
        EXPECT_EQ(tail({200, 100, 50}, e), tail({200, 100, 50}, ref));
        // Written as -big - 1 so that the largest input reaches the 32-bit minimum without
        // overflow.
        e.val_shift = -big - 1;
        e.sat_shift = big;
        ref.val_shift = -255;
        ref.sat_shift = 255;
        EXPECT_EQ(block({200, 100, 50}, e), block({200, 100, 50}, ref));
    }
}

TEST(HsvEdit, GrayPixelsAndKeepGray) {
    HsvEdit e;
    e.sat_shift = 50;
    // A gray pixel has hue 0, so added saturation tints it red: 100 * (1 - 50 / 255) = 80.39 for
    // green and blue.
    EXPECT_EQ(tail({100, 100, 100}, e), (Px{100, 80, 80}));
    e.keep_gray = true;
    EXPECT_EQ(tail({100, 100, 100}, e), (Px{100, 100, 100}));
    EXPECT_EQ(block({100, 100, 100}, e), (Px{100, 100, 100}));
    // Every gray level survives both parts unchanged.
    for (int v = 0; v < 256; ++v) {
        const auto u = static_cast<std::uint8_t>(v);
        ASSERT_EQ(block({u, u, u}), (Px{u, u, u}));
        ASSERT_EQ(tail({u, u, u}), (Px{u, u, u}));
    }
}

TEST(HsvEdit, OneAndTwoChannels) {
    HsvEdit e;
    e.val_shift = 10;
    e.sat_shift = 40;
    for (bool keep : {false, true}) {
        e.keep_gray = keep;
        EXPECT_EQ(tail({77})[0], 77);
        // Channel 0 acts as a gray pixel's red. At hue 0 red equals the value, so the saturation
        // shift does not show and 77 + 10 = 87 holds with or without `keep_gray`.
        EXPECT_EQ(tail({77}, e)[0], 87);
        EXPECT_EQ(block({77}, e)[0], 87);
    }
    e.keep_gray = false;
    std::array<std::uint8_t, 256> t{};
    // Moving hue 0 to 60 makes green the largest component, so red drops to 87 * (1 - 40 / 255) =
    // 73.35. This needs `keep_gray` off, or the gray pixel would skip the change.
    t[0] = 60;
    e.hue_lut = t;
    EXPECT_EQ(tail({77}, e)[0], 73);
    EXPECT_EQ(block({77}, e)[0], 73);
    // Channel 1 of a two-channel pixel is kept.
    Array3<std::uint8_t> two(1, 40, 2);
    for (std::size_t i = 0; i < 40; ++i) two.at(0, i, 0) = 77, two.at(0, i, 1) = 5;
    hsv_edit_u8(two, e);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(two.at(0, i, 1), 5);
}

TEST(HsvEdit, FourChannelsKeepChannelThree) {
    HsvEdit e;
    e.hue_lut = shift_table(17);
    e.sat_shift = -20;
    // Column 3 lies in the block and column 35 in the tail; `edit_at` itself checks that channel 3
    // keeps its 33.
    EXPECT_EQ(edit_at({10, 200, 90, 33}, 40, 3, e), edit_at({10, 200, 90}, 40, 3, e));
    EXPECT_EQ(edit_at({10, 200, 90, 33}, 40, 35, e), edit_at({10, 200, 90}, 40, 35, e));
}

TEST(HsvEdit, IntoANewArrayAsInPlace) {
    HsvEdit e;
    e.hue_lut = shift_table(33);
    e.sat_shift = 25;
    e.val_shift = -7;
    for (std::size_t c : {1u, 2u, 3u, 4u})
        for (bool scalar : {false, true}) {
            ScalarScope s(scalar);
            Array3<std::uint8_t> a(3, 45, c);
            for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<std::uint8_t>(i * 37 + c);
            // The clone is taken before any edit, so both calls start from the same pixels. Width
            // 45 gives each row a block and a tail of 13.
            Array3<std::uint8_t> out(3, 45, c), in_place = a.clone();
            hsv_edit_u8(a, out, e);
            hsv_edit_u8(in_place, e);
            ASSERT_TRUE(std::equal(out.data(), out.data() + out.size(), in_place.data()));
        }
}

// Every RGB value at several positions of the block and the tail: both builds
// with and without the explicit routine, and tables whose hues exceed 179.
TEST(HsvEdit, BuildsAgreeOnAllColours) {
    HsvEdit edits[3];
    edits[1].hue_lut = shift_table(100);
    edits[1].sat_shift = 37;
    edits[1].val_shift = -12;
    std::array<std::uint8_t, 256> high{};
    // Entries run from 166 to 255, so many of them lie beyond the normal hue range.
    for (int i = 0; i < 256; ++i) high[i] = static_cast<std::uint8_t>(255 - i % 90);
    edits[2].hue_lut = high;
    edits[2].sat_shift = -60;
    edits[2].keep_gray = true;
    for (const HsvEdit& e : edits) {
        // 16778 rows of 1000 pixels cover the 16777216 colours with 784 to spare, which wrap round
        // to the first colours. Each row ends in a tail of 8 pixels.
        const std::size_t w = 1000, h = (1u << 24) / w + 1;
        Array3<std::uint8_t> a(h, w, 3);
        for (std::size_t i = 0; i < h * w; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(i % (1u << 24));
            a.data()[3 * i] = v & 255, a.data()[3 * i + 1] = (v >> 8) & 255,
                         a.data()[3 * i + 2] = v >> 16;
        }
        Array3<std::uint8_t> b = a.clone();
        hsv_edit_u8(a, e);
        {
            ScalarScope s(true);
            hsv_edit_u8(b, e);
        }
        ASSERT_TRUE(std::equal(a.data(), a.data() + a.size(), b.data()));
    }
}

}  // namespace
