/*
 * Compares the flip, rotate, crop and pad kernels with slow reference versions for four element
 * types. The references work out, for an output pixel, the source pixel it must come from and copy
 * it through at(), one pixel at a time. random_image supplies seeded input, expect_same compares
 * shapes and then bits, and ScalarScope switches between wide and portable code. Hand-worked
 * tables stand beside them, so that a mistake shared by kernel and reference still shows.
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
#include "ops/flip.h"
#include "ops/simd.h"
#include "paths.h"

using vorns_core::Array3;
using vorns_core::BorderMode;
namespace flip = vorns_core::ops::flip;

namespace {

// v lists the pixels row by row, channels innermost, and must hold h * w * c values: the loop is
// bounded by v, so a longer list would write past the array.
template <class T>
Array3<T> from_rows(std::size_t h, std::size_t w, std::size_t c, const std::vector<double>& v) {
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < v.size(); ++i) a.data()[i] = static_cast<T>(v[i]);
    return a;
}

template <class T>
std::vector<double> values(const Array3<T>& a) {
    std::vector<double> v(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) v[i] = static_cast<double>(a.data()[i]);
    return v;
}

// Distinct-ish values per element so that a misplaced element shows.
template <class T>
Array3<T> random_image(std::size_t h, std::size_t w, std::size_t c, std::uint32_t seed) {
    Array3<T> a(h, w, c);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Integer types keep the low bits of the raw draw and so reach their whole range; floats
        // are drawn within 1e6 of zero, which keeps NaN and infinity out. The same seed gives the
        // same image again.
        if constexpr (std::is_same_v<T, float>)
            a.data()[i] = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
        else
            a.data()[i] = static_cast<T>(rng());
    }
    return a;
}

// ASSERT_* returns from this helper, not from the calling test, so later comparisons still run.
// Shapes come first because the element loop indexes both arrays up to got.size().
template <class T>
void expect_same(const Array3<T>& got, const Array3<T>& want, const std::string& what) {
    ASSERT_EQ(got.h(), want.h()) << what;
    ASSERT_EQ(got.w(), want.w()) << what;
    ASSERT_EQ(got.c(), want.c()) << what;
    // Bits are compared, not values: the operations move elements without computing, so -0.0 must
    // stay -0.0.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got.data()[i], &want.data()[i], sizeof(T)), 0)
            << what << " element " << i;
}

// Oracles written pixel by pixel from the mapping of each operation, as
// NumPy would index them.
template <class T, class Map>
Array3<T> oracle(const Array3<T>& src, std::size_t oh, std::size_t ow, Map map) {
    // map goes from output to source, so each output pixel is written once and none is left unset.
    // For hflip of width 3, output column 0 asks for source column 2.
    Array3<T> out(oh, ow, src.c());
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x) {
            auto [sy, sx] = map(y, x);
            for (std::size_t c = 0; c < src.c(); ++c) out.at(y, x, c) = src.at(sy, sx, c);
        }
    return out;
}

// np.rot90(a, k): counter-clockwise quarter turns.
template <class T>
Array3<T> np_rot90(const Array3<T>& a, int k) {
    const std::size_t h = a.h(), w = a.w();
    // k must not be negative, since -2 % 4 is -2 in C++ and would take the default branch. Odd
    // turns swap height and width; for k = 1 on a 2 x 3 source, output (0, 0) reads source (0, 2).
    // The subtractions cannot wrap, as y and x stay below the output extents.
    switch (k % 4) {
        case 0:
            return oracle(a, h, w, [](auto y, auto x) { return std::pair{y, x}; });
        case 1:
            return oracle(a, w, h, [w](auto y, auto x) { return std::pair{x, w - 1 - y}; });
        case 2:
            return oracle(a, h, w,
                          [h, w](auto y, auto x) { return std::pair{h - 1 - y, w - 1 - x}; });
        default:
            return oracle(a, w, h, [h](auto y, auto x) { return std::pair{h - 1 - x, y}; });
    }
}

// np.pad index of position i on an axis of n (n >= 1): modes edge,
// symmetric, reflect and wrap laid out as one period of the extended axis.
std::int64_t np_pad_index(std::int64_t i, std::int64_t n, BorderMode mode) {
    // One period of source indices is listed and then repeated in both directions. For n = 3, Wrap
    // lists 0 1 2, Reflect 0 1 2 2 1 0 and Reflect101 0 1 2 1.
    std::vector<std::int64_t> period;
    switch (mode) {
        case BorderMode::Replicate:
            return std::clamp<std::int64_t>(i, 0, n - 1);
        case BorderMode::Wrap:
            for (std::int64_t k = 0; k < n; ++k) period.push_back(k);
            break;
        case BorderMode::Reflect:  // symmetric: 0 .. n-1, n-1 .. 0
            for (std::int64_t k = 0; k < n; ++k) period.push_back(k);
            for (std::int64_t k = n - 1; k >= 0; --k) period.push_back(k);
            break;
        case BorderMode::Reflect101:  // reflect: 0 .. n-1, n-2 .. 1
            for (std::int64_t k = 0; k < n; ++k) period.push_back(k);
            // For n = 1 this loop adds nothing and the period is the single index 0, so the modulo
            // below has a nonzero divisor.
            for (std::int64_t k = n - 2; k >= 1; --k) period.push_back(k);
            break;
        case BorderMode::Constant:
            return (i >= 0 && i < n) ? i : -1;
    }
    const auto p = static_cast<std::int64_t>(period.size());
    // % keeps the sign of i, so p is added before the second modulo. With Reflect101, n = 3 and i
    // = -5, p is 4: -5 % 4 is -1, plus 4 is 3, and period[3] is 1.
    return period[static_cast<std::size_t>(((i % p) + p) % p)];
}

template <class T>
Array3<T> np_pad(const Array3<T>& a, std::size_t top, std::size_t bottom, std::size_t left,
                 std::size_t right, BorderMode mode, const std::vector<T>& fill_px) {
    const std::size_t oh = a.h() + top + bottom, ow = a.w() + left + right;
    Array3<T> out(oh, ow, a.c());
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x) {
            std::int64_t sy = -1, sx = -1;
            // np_pad_index needs n >= 1: an empty axis would give Wrap an empty period and a
            // modulo by zero. Leaving both indices at -1 makes an empty source all fill, whatever
            // the mode.
            if (a.h() > 0 && a.w() > 0) {
                // Signed before the subtraction, because y - top in std::size_t would wrap in the
                // top border.
                sy = np_pad_index(std::int64_t(y) - std::int64_t(top), std::int64_t(a.h()), mode);
                sx = np_pad_index(std::int64_t(x) - std::int64_t(left), std::int64_t(a.w()), mode);
            }
            for (std::size_t c = 0; c < a.c(); ++c)
                out.at(y, x, c) = (sy < 0 || sx < 0) ? fill_px[c] : a.at(sy, sx, c);
        }
    return out;
}

// RandomShapesAndPadsMatchOracles picks from this list with i % 5, so a new mode needs that number
// changed too.
constexpr BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect,
                                 BorderMode::Wrap, BorderMode::Reflect101};

// The fixture holds no state; it carries the element type, so a TYPED_TEST body below runs once
// per type in ElementTypes.
template <class T>
class FlipTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::int32_t, float>;
TYPED_TEST_SUITE(FlipTyped, ElementTypes);

}  // namespace

TYPED_TEST(FlipTyped, HandWorkedTwoByThree) {
    using T = TypeParam;
    const auto src = from_rows<T>(2, 3, 1, {1, 2, 3, 4, 5, 6});
    struct Case {
        const char* name;
        Array3<T> got;
        std::size_t h, w;
        std::vector<double> want;
    };
    // The source is 1 2 3 over 4 5 6. k counts modulo 4: 255 is 63 * 4 + 3, the same as k = 3.
    // crop takes x0, y0, x1, y1 with the end excluded, so 1, 0, 3, 2 keeps columns 1 and 2 of both
    // rows.
    Case cases[] = {
        {"hflip", flip::hflip(src), 2, 3, {3, 2, 1, 6, 5, 4}},
        {"vflip", flip::vflip(src), 2, 3, {4, 5, 6, 1, 2, 3}},
        {"transpose", flip::transpose(src), 3, 2, {1, 4, 2, 5, 3, 6}},
        {"rot90 k=0", flip::rot90(src, 0), 2, 3, {1, 2, 3, 4, 5, 6}},
        {"rot90 k=1", flip::rot90(src, 1), 3, 2, {3, 6, 2, 5, 1, 4}},
        {"rot90 k=2", flip::rot90(src, 2), 2, 3, {6, 5, 4, 3, 2, 1}},
        {"rot90 k=3", flip::rot90(src, 3), 3, 2, {4, 1, 5, 2, 6, 3}},
        {"rot90 k=4", flip::rot90(src, 4), 2, 3, {1, 2, 3, 4, 5, 6}},
        {"rot90 k=5", flip::rot90(src, 5), 3, 2, {3, 6, 2, 5, 1, 4}},
        {"rot90 k=255", flip::rot90(src, 255), 3, 2, {4, 1, 5, 2, 6, 3}},
        {"crop", flip::crop(src, 1, 0, 3, 2), 2, 2, {2, 3, 5, 6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.h(), c.h) << c.name;
        EXPECT_EQ(c.got.w(), c.w) << c.name;
        EXPECT_EQ(values(c.got), c.want) << c.name;
    }
}

// Every kernel against its oracle over shapes that cross tile and block edges
// (33 x 65), thin shapes and channel counts 1 to 5 (channels are never
// reversed), with the AVX2 routines on and forced off.
TYPED_TEST(FlipTyped, MatchOracles) {
    using T = TypeParam;
    const std::size_t shapes[][2] = {{1, 1},   {1, 7},   {7, 1},   {2, 3},
                                     {33, 65}, {64, 32}, {40, 97}, {17, 16}};
    std::uint32_t seed = 1;
    for (bool scalar : {false, true})
        for (const auto& s : shapes)
            for (std::size_t c = 1; c <= 5; ++c) {
                // The scope must be a named local: it has to last until the end of the body, past
                // the last kernel call.
                const vorns_test::ScalarScope scope(scalar);
                const std::size_t h = s[0], w = s[1];
                const auto src = random_image<T>(h, w, c, seed++);
                const std::string tag = std::to_string(h) + "x" + std::to_string(w) + "x" +
                                        std::to_string(c) + (scalar ? " portable" : " wide");
                expect_same(
                    flip::hflip(src),
                    oracle(src, h, w, [w](auto y, auto x) { return std::pair{y, w - 1 - x}; }),
                    "hflip " + tag);
                expect_same(
                    flip::vflip(src),
                    oracle(src, h, w, [h](auto y, auto x) { return std::pair{h - 1 - y, x}; }),
                    "vflip " + tag);
                expect_same(flip::transpose(src),
                            oracle(src, w, h, [](auto y, auto x) { return std::pair{x, y}; }),
                            "transpose " + tag);
                for (int k = 0; k < 8; ++k)
                    expect_same(flip::rot90(src, static_cast<std::uint8_t>(k)), np_rot90(src, k),
                                "rot90 k=" + std::to_string(k) + " " + tag);
                // A whole crop is a copy; one pixel gives 1 x 1 x C.
                expect_same(flip::crop(src, 0, 0, w, h), src, "crop whole " + tag);
                // Since h and w are at least 1, x0 < w and y0 < h, so both crops below are
                // non-empty. For 40 x 97 they start at column 32, row 20.
                const std::size_t x0 = w / 3, y0 = h / 2;
                expect_same(flip::crop(src, x0, y0, x0 + 1, y0 + 1),
                            oracle(src, 1, 1, [=](auto, auto) { return std::pair{y0, x0}; }),
                            "crop pixel " + tag);
                expect_same(flip::crop(src, x0, y0, w, h),
                            oracle(src, h - y0, w - x0,
                                   [=](auto y, auto x) { return std::pair{y + y0, x + x0}; }),
                            "crop " + tag);
            }
}

TYPED_TEST(FlipTyped, PadMatchesNumpyModes) {
    using T = TypeParam;
    const std::vector<double> fill = {7, 8, 9};
    struct Amounts {
        std::size_t top, bottom, left, right;
    };
    // Zero amounts, amounts past the source (periodic rules), one-sided.
    const Amounts amounts[] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {9, 0, 0, 11}, {0, 13, 6, 0}};
    const std::size_t shapes[][2] = {{1, 1}, {1, 4}, {3, 1}, {4, 5}, {2, 3}};
    std::uint32_t seed = 100;
    for (const auto& s : shapes)
        for (std::size_t c : {1, 3, 4})
            for (const auto& a : amounts)
                for (BorderMode mode : kModes) {
                    const auto src = random_image<T>(s[0], s[1], c, seed++);
                    std::vector<T> fill_px(c);
                    // Channel 3 of a four-channel image has no entry of its own and repeats the
                    // last, 9. The values are small whole numbers, so a plain cast gives what the
                    // element rule would.
                    for (std::size_t k = 0; k < c; ++k)
                        fill_px[k] = static_cast<T>(fill[std::min<std::size_t>(k, 2)]);
                    const auto got = flip::pad(src, a.top, a.bottom, a.left, a.right, mode, fill);
                    expect_same(got, np_pad(src, a.top, a.bottom, a.left, a.right, mode, fill_px),
                                "pad " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                                    std::to_string(c) + " mode " + std::to_string(int(mode)));
                }
}

// Random shapes (wide enough for the sixteen-pixel reversal and the 8 x 8
// blocks), channel counts 1 to 6, every mode, pads up to twice the source
// on each side and fill lists of every length, wide and portable.
TYPED_TEST(FlipTyped, RandomShapesAndPadsMatchOracles) {
    using T = TypeParam;
    std::mt19937 rng(31);
    for (int i = 0; i < 60; ++i) {
        // Channels cycle by 6 and modes by 5, so 60 rounds meet each of the 30 pairings twice.
        const std::size_t h = 1 + rng() % 34, w = 1 + rng() % 34, c = 1 + i % 6;
        const auto src = random_image<T>(h, w, c, 500 + std::uint32_t(i));
        const std::size_t top = rng() % (2 * h + 1), bottom = rng() % (2 * h + 1);
        const std::size_t left = rng() % (2 * w + 1), right = rng() % (2 * w + 1);
        const auto mode = kModes[i % 5];
        std::vector<double> fill;
        // Zero to four values from -150.5 to 448.5: negatives and values over 255 make uint8
        // clamp, and the halves make integer types round.
        for (std::size_t k = rng() % 5; k > 0; --k) fill.push_back(double(rng() % 600) - 150.5);
        // The library's own fill_pixel prepares the expected fill, so this test checks where pad
        // puts it, not how it is converted.
        const auto fill_px = vorns_core::ops::fill_pixel<T>(fill, c);
        const auto k = static_cast<std::uint8_t>(rng());
        const std::string tag =
            std::to_string(h) + "x" + std::to_string(w) + "x" + std::to_string(c);
        for (bool scalar : {false, true}) {
            const vorns_test::ScalarScope scope(scalar);
            expect_same(flip::hflip(src),
                        oracle(src, h, w, [w](auto y, auto x) { return std::pair{y, w - 1 - x}; }),
                        "hflip " + tag);
            expect_same(flip::transpose(src),
                        oracle(src, w, h, [](auto y, auto x) { return std::pair{x, y}; }),
                        "transpose " + tag);
            expect_same(flip::rot90(src, k), np_rot90(src, k), "rot90 " + tag);
            expect_same(flip::pad(src, top, bottom, left, right, mode, fill),
                        np_pad(src, top, bottom, left, right, mode, fill_px), "pad " + tag);
        }
    }
}

TYPED_TEST(FlipTyped, PadHandWorkedRows) {
    using T = TypeParam;
    // a b c d = 1 2 3 4, fill F = 0.
    struct Case {
        BorderMode mode;
        std::size_t n, side;
        std::vector<double> want;
    };
    // side pixels are added on the left and on the right, so want has n + 2 * side entries. Side 5
    // on n = 3 runs past a whole copy of the source: Wrap starts at index -5, which is 1 modulo 3,
    // the value 2.
    const Case cases[] = {
        {BorderMode::Constant, 4, 2, {0, 0, 1, 2, 3, 4, 0, 0}},
        {BorderMode::Replicate, 4, 2, {1, 1, 1, 2, 3, 4, 4, 4}},
        {BorderMode::Reflect, 4, 2, {2, 1, 1, 2, 3, 4, 4, 3}},
        {BorderMode::Wrap, 4, 2, {3, 4, 1, 2, 3, 4, 1, 2}},
        {BorderMode::Reflect101, 4, 2, {3, 2, 1, 2, 3, 4, 3, 2}},
        {BorderMode::Replicate, 3, 5, {1, 1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3}},
        {BorderMode::Reflect, 3, 5, {2, 3, 3, 2, 1, 1, 2, 3, 3, 2, 1, 1, 2}},
        {BorderMode::Wrap, 3, 5, {2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
        {BorderMode::Reflect101, 3, 5, {2, 1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        std::vector<double> row;
        for (std::size_t i = 1; i <= c.n; ++i) row.push_back(double(i));
        const auto src = from_rows<T>(1, c.n, 1, row);
        const auto got = flip::pad(src, 0, 0, c.side, c.side, c.mode, std::vector<double>{0.0});
        EXPECT_EQ(values(got), c.want) << "mode " << int(c.mode) << " n " << c.n;
    }
}

TYPED_TEST(FlipTyped, PadFillIgnoredOutsideConstantMode) {
    using T = TypeParam;
    const auto src = random_image<T>(3, 4, 2, 7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (BorderMode mode : kModes) {
        if (mode == BorderMode::Constant) continue;
        // NaN and 42 would leave a trace in float output if a border pixel took the fill, so equal
        // bits show that the list has no effect here.
        const auto a = flip::pad(src, 2, 3, 4, 5, mode, std::vector<double>{});
        const auto b = flip::pad(src, 2, 3, 4, 5, mode, std::vector<double>{nan, nan});
        const auto c = flip::pad(src, 2, 3, 4, 5, mode, std::vector<double>{42.0});
        expect_same(a, b, "empty vs nan");
        expect_same(a, c, "empty vs 42");
    }
}

TYPED_TEST(FlipTyped, PadOfEmptySourceIsAllFill) {
    using T = TypeParam;
    for (BorderMode mode : kModes) {
        // With one axis or both at 0 there is no pixel to repeat, so the border modes fall back to
        // the fill. Amounts 1 + 2 and 3 + 1 give h + 3 and w + 4.
        for (auto [h, w] : {std::pair<std::size_t, std::size_t>{0, 3}, {3, 0}, {0, 0}}) {
            const Array3<T> src(h, w, 2);
            const auto got = flip::pad(src, 1, 2, 3, 1, mode, std::vector<double>{5.0, 6.0});
            ASSERT_EQ(got.h(), h + 3);
            ASSERT_EQ(got.w(), w + 4);
            for (std::size_t i = 0; i < got.size(); i += 2) {
                EXPECT_EQ(got.data()[i], T(5)) << "mode " << int(mode);
                EXPECT_EQ(got.data()[i + 1], T(6)) << "mode " << int(mode);
            }
        }
    }
}

TEST(Pad, FillPixelFollowsElementRule) {
    const Array3<std::uint8_t> src = Array3<std::uint8_t>::zeros(1, 1, 3);
    // 300 clamps to 255 and -1 to 0; the third channel repeats the last entry, again 0. The lower
    // row is the zero source.
    const auto clamped =
        flip::pad(src, 1, 0, 0, 0, BorderMode::Constant, std::vector<double>{300, -1});
    EXPECT_EQ(values(clamped), (std::vector<double>{255, 0, 0, 0, 0, 0}));
    const auto empty = flip::pad(src, 0, 0, 1, 1, BorderMode::Constant, std::vector<double>{});
    for (std::size_t i = 0; i < empty.size(); ++i) EXPECT_EQ(empty.data()[i], 0);
    // One fill list, one value per element type.
    const auto f = flip::pad(Array3<float>::zeros(1, 1, 1), 0, 0, 1, 0, BorderMode::Constant,
                             std::vector<double>{-1.5});
    EXPECT_EQ(f.data()[0], -1.5f);
    const auto i = flip::pad(Array3<std::int32_t>::zeros(1, 1, 1), 0, 0, 1, 0, BorderMode::Constant,
                             std::vector<double>{-1.5});
    EXPECT_EQ(i.data()[0], -2);
    const auto u = flip::pad(Array3<std::uint16_t>::zeros(1, 1, 1), 0, 0, 1, 0,
                             BorderMode::Constant, std::vector<double>{300});
    EXPECT_EQ(u.data()[0], 300);
}

// Pad amounts whose sums leave the size type fail as an allocation failure
// rather than wrapping around to a small result written out of bounds.
TEST(Pad, OverflowingAmountsFailAsAllocation) {
    const auto src = Array3<std::uint8_t>::zeros(2, 3, 1);
    // big is SIZE_MAX - 1. Rows 2 + big + 1 would wrap to 1 and columns 3 + 2 + big to 3, so the
    // final sum alone cannot reveal the overflow.
    const std::size_t big = std::numeric_limits<std::size_t>::max() - 1;
    const std::vector<double> fill{0.0};
    EXPECT_THROW(flip::pad(src, big, 1, 0, 0, BorderMode::Constant, fill), std::bad_alloc);
    EXPECT_THROW(flip::pad(src, 0, 0, 2, big, BorderMode::Reflect101, fill), std::bad_alloc);
}
