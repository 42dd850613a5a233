/*
 * Checks affine image warping, both the typed float path and the separate uint8 path, mostly by
 * running random or hand-picked maps and comparing each result with a reference computed by the
 * oracle functions. Random images, maps and fill lists come from one generator per test, so the
 * order of draws decides every later case. The same inputs are usually run twice, with ScalarScope
 * switching between the portable and the vector build, and both must match the reference. The
 * remaining tests pin down single rules by hand: border indexing, rounding, fill conversion,
 * clamped positions, NaN and infinity, and which groups the eight-pixel routine accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include "ops/sampling.h"
#include "ops/simd.h"
#include "ops/warp.h"
#include "paths.h"
#include "warp_oracle.h"
#include "wide_routines.h"

using oracle::kInf;
using oracle::kModes;
using oracle::kNaN;
using oracle::make;
using vorns_core::Affine2;
using vorns_core::Array3;
using vorns_core::BorderMode;
using vorns_core::Interp;
using vorns_core::ops::warp::warp_affine;
using vorns_core::ops::warp::warp_affine_u8;
namespace simd = vorns_core::ops::simd;
using Fill = std::vector<double>;

namespace {

using vorns_test::ScalarScope;

// The braces follow the member order m00, m01, m02, m10, m11, m12, so dx moves the source column
// and dy the source row. As the map goes from output to source, a positive dx makes the picture
// move left.
Affine2 translate(double dx, double dy) { return {1, 0, dx, 0, 1, dy}; }

// Output-to-source maps of every kind the warp meets: rotations and scalings
// about the centre, dyadic matrices that land exactly on half pixels, pure
// half-pixel translations, arbitrary matrices, and degenerate ones.
Affine2 random_map(std::mt19937_64& rng, std::size_t h, std::size_t w) {
    // The range and the h and w arguments scale the maps to the source, so that most of them
    // overlap it at least in part. The number of draws differs from branch to branch, so adding or
    // dropping one changes all the cases that follow under the same seed.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Gives a multiple of a quarter between lo / 4 and hi / 4, so dy(-8, 8) spans -2 to 2. Such
    // values are exact in binary, which makes positions fall exactly on pixel edges and centres,
    // where rounding ties show.
    auto dy = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng) * 0.25;
    };
    // Draws 0 to 7 share out the kinds: two in eight are rotations, two are dyadic matrices, and
    // the other four kinds get one each.
    switch (rng() % 8) {
        case 0:
        case 1: {
            const double a = u(rng) * 2 * std::numbers::pi, s = 0.3 + 2.7 * u(rng);
            const double c = s * std::cos(a), sn = s * std::sin(a);
            // The offset keeps the source centre in place before the random shift: with x = w / 2
            // and y = h / 2, c x - sn y + m02 gives w / 2 again. The last term then moves it by up
            // to half the width, or half the height in the next row.
            return {c,  -sn, (w * 0.5) * (1 - c) + sn * h * 0.5 + (u(rng) - 0.5) * w,
                    sn, c,   (h * 0.5) * (1 - c) - sn * w * 0.5 + (u(rng) - 0.5) * h};
        }
        case 2:
        case 3:
            return {dy(-8, 8), dy(-8, 8), dy(-40, 40), dy(-8, 8), dy(-8, 8), dy(-40, 40)};
        case 4:
            return translate(dy(-12, 12), dy(-12, 12));
        case 5: {
            // Coefficients lie between -3 and 3. The offsets are scaled by w and h, so large
            // sources are also left by a wide margin.
            auto r = [&] { return (u(rng) - 0.5) * 6; };
            return {r(), r(), r() * w, r(), r(), r() * h};
        }
        case 6: {
            // Includes values beyond the position clamp at 2000000, one half a pixel short of it,
            // and infinities and NaN. Either offset may be hit, and in one case in three m00 as
            // well, so a row can start sane and still run off.
            const double big[] = {3e6, -3e6, 1e7, 1e300, -1e300, kInf, -kInf, kNaN, 2e6 - 0.5};
            Affine2 m = translate(dy(-4, 4), dy(-4, 4));
            (rng() % 2 ? m.m02 : m.m12) = big[rng() % 9];
            if (rng() % 3 == 0) m.m00 = big[rng() % 9];
            return m;
        }
        default: {
            // Near-identity: fractions hover around whole and half pixels.
            const double e = (u(rng) - 0.5) * 1e-9;
            // With e at most 5e-10 in size, positions fall slightly to either side of a tie. This
            // exposes an implementation that rounds the position in a different order from the
            // reference.
            return {1 + e, e, dy(-4, 4) + e, -e, 1 - e, dy(-4, 4) - e};
        }
    }
}

// The list has 0 to 4 entries while images have up to 5 channels, so empty, short and surplus
// lists all occur. The values sit on conversion edges: 0.49999999 becomes 0.5 in float32, 16777217
// becomes 2^24, and 300 and 65535.5 exceed the uint8 and uint16 ranges.
std::vector<double> random_fill(std::mt19937_64& rng) {
    const double values[] = {0, 7, 2.4, 2.5, -1.5, 300, 0.49999999, 127.5, 1e6, 65535.5, 16777217};
    std::vector<double> f(rng() % 5);
    for (auto& v : f) v = values[rng() % 11];
    return f;
}

// Runs the typed warp on random small inputs and requires equality with the reference in both
// builds. The fixed seed makes the case number in a failure message enough to find the input
// again, as long as the draws stay in the same order.
template <class T>
void check_against_oracle(std::uint64_t seed, int cases) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < cases; ++i) {
        const std::size_t h = 1 + rng() % 12, w = 1 + rng() % 12, c = 1 + rng() % 5;
        // Either output side can be 0, so empty results go through the same comparison as the
        // others.
        const std::size_t oh = rng() % 14, ow = rng() % 19;
        const auto src = oracle::random_image<T>(rng, h, w, c);
        const Affine2 m = random_map(rng, h, w);
        const auto fill = random_fill(rng);
        for (BorderMode mode : kModes)
            for (bool nearest : {true, false}) {
                // Draws one of the enumerators 1 to 4 at random. The reference is told only
                // whether the mode is nearest, so each of these must give the bilinear result.
                const Interp in = nearest ? Interp::Nearest : Interp(1 + rng() % 4);
                // The reference is computed outside the build loop because it must not depend on
                // which build is active; both builds are held to this one result.
                const auto want = oracle::warp(src, m, oh, ow, nearest, mode, fill);
                for (bool scalar : {true, false}) {
                    // The object has to live across the call below, since it selects the build:
                    // true takes the portable code, false allows the vector code.
                    ScalarScope scope(scalar);
                    const auto got = warp_affine<T>(src, m, oh, ow, in, mode, fill);
                    ASSERT_EQ(oracle::diff(got, want), "")
                        << "case " << i << " scalar " << scalar << " mode " << int(mode)
                        << " nearest " << nearest << " src " << h << "x" << w << "x" << c
                        << " matrix " << m.m00 << " " << m.m01 << " " << m.m02 << " " << m.m10
                        << " " << m.m11 << " " << m.m12;
                }
            }
    }
}

}  // namespace

// The inline border rule of the kernels against the one rule of the system.
TEST(AxisBorder, MatchesBorderIndex) {
    using vorns_core::ops::sampling::AxisBorder;
    // The sizes cover an empty axis, a single pixel, where reflection has no room to turn, and
    // lengths far below and near the tested index range.
    std::mt19937_64 rng(7);
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 1000, 1048576}) {
        for (BorderMode mode : kModes) {
            const AxisBorder b(n, mode);
            // An ASSERT inside a lambda leaves only the lambda, so after a mismatch the remaining
            // indices are still checked and reported.
            auto check = [&](std::int64_t i) {
                ASSERT_EQ(b(i), oracle::bidx(i, n, mode))
                    << "n " << n << " mode " << int(mode) << " i " << i;
            };
            // For the small sizes this walks through many periods on both sides of zero, which
            // tests that negative indices wrap and reflect properly: with n = 3, index -1 must
            // wrap to 2.
            for (std::int64_t i = -40; i < 40; ++i) check(i);
            // These indices lie at the position clamp of 2000000, one step past it, and around
            // 2^21 = 2097152, the bias used when positions are split.
            for (std::int64_t i : {-2097152, -2097151, -2000000, 2000000, 2000001, 2097153})
                check(i);
            // The draw covers -2097153 to 2097152, just over the whole biased range of positions.
            for (int k = 0; k < 2000; ++k)
                check(static_cast<std::int64_t>(rng() % 4194306) - 2097153);
        }
    }
}

// The element types differ in how a blended float32 is stored: uint16 and int32 need rounding and
// saturation, float32 does not. Each type has its own seed, so their cases are independent.
TEST(WarpAffine, Uint16MatchesReference) { check_against_oracle<std::uint16_t>(1, 150); }
TEST(WarpAffine, Int32MatchesReference) { check_against_oracle<std::int32_t>(2, 150); }
TEST(WarpAffine, Float32MatchesReference) { check_against_oracle<float>(3, 150); }

TEST(WarpAffineU8, MatchesReferenceInEveryForm) {
    std::mt19937_64 rng(4);
    for (int i = 0; i < 220; ++i) {
        const std::size_t h = 1 + rng() % 12, w = 1 + rng() % 12;
        // Every third case is forced to three channels, the layout that the eight-pixel routine
        // handles. The other cases vary from 1 to 5 channels.
        const std::size_t c = i % 3 == 0 ? 3 : 1 + rng() % 5;
        // Widths up to 26 allow three full groups of eight and a tail of two, while widths below
        // eight have no full group at all.
        const std::size_t oh = rng() % 12, ow = rng() % 27;
        const auto src = oracle::random_image<std::uint8_t>(rng, h, w, c);
        const Affine2 m = random_map(rng, h, w);
        const auto fill = random_fill(rng);
        for (BorderMode mode : kModes)
            for (bool nearest : {true, false}) {
                const Interp in = nearest ? Interp::Nearest : Interp(1 + rng() % 4);
                const auto want = oracle::warp_u8(src, m, oh, ow, nearest, mode, fill);
                for (bool scalar : {true, false}) {
                    ScalarScope scope(scalar);
                    const auto got = warp_affine_u8(src, m, oh, ow, in, mode, fill);
                    ASSERT_EQ(oracle::diff(got, want), "")
                        << "case " << i << " scalar " << scalar << " mode " << int(mode)
                        << " nearest " << nearest << " src " << h << "x" << w << "x" << c;
                }
            }
    }
}

// A zero in one output dimension must not collapse the shape. The result keeps the other requested
// side and takes its channel count from the source, here 0 x 5 x 3 and 4 x 0 x 1.
TEST(WarpAffine, EmptyOutput) {
    const auto src = make<float>(2, 2, 3, std::vector<float>(12, 1.f));
    const auto a =
        warp_affine<float>(src, Affine2{}, 0, 5, Interp::Linear, BorderMode::Constant, {});
    EXPECT_EQ(a.h(), 0u);
    EXPECT_EQ(a.w(), 5u);
    EXPECT_EQ(a.c(), 3u);
    const auto u8 = make<std::uint8_t>(2, 2, 1, {1, 2, 3, 4});
    const auto b = warp_affine_u8(u8, Affine2{}, 4, 0, Interp::Nearest, BorderMode::Wrap, {});
    EXPECT_EQ(b.h(), 4u);
    EXPECT_EQ(b.w(), 0u);
    EXPECT_EQ(b.c(), 1u);
}

// A source with no pixels (never passed by the callers) reads nothing and
// fills every output pixel, under every mode.
TEST(WarpAffine, EmptySourceGivesTheFill) {
    // One source lacks rows and the other lacks columns, so each axis is tested as the empty one.
    // The fractional shift makes the linear path blend, and four taps of 5 must still give exactly
    // 5, even under modes such as wrap that normally find a pixel.
    const Array3<float> f32(0, 4, 3);
    const Array3<std::uint8_t> u8(3, 0, 3);
    for (BorderMode mode : kModes)
        for (Interp in : {Interp::Nearest, Interp::Linear}) {
            const auto a = warp_affine<float>(f32, translate(0.3, 0.6), 2, 9, in, mode, Fill{5});
            const auto b = warp_affine_u8(u8, translate(0.3, 0.6), 2, 9, in, mode, Fill{5});
            for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], 5.f);
            for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 5);
        }
}

// Identity: every fraction is 0; only int32 beyond 2^24 comes back rounded
// (bilinear taps are float32).
TEST(WarpAffine, IdentityReturnsTheSource) {
    // 2^24 + 1 is the first whole number that float32 cannot hold; it rounds to 2^24. Nearest
    // copies the integer and keeps it, while the blending path loses the last unit.
    const std::int32_t big = (1 << 24) + 1;
    const auto i32 = make<std::int32_t>(2, 3, 1, {big, -big, 5, -7, 2147483647, -2147483647 - 1});
    for (BorderMode mode : kModes) {
        const auto n = warp_affine<std::int32_t>(i32, Affine2{}, 2, 3, Interp::Nearest, mode, {});
        EXPECT_EQ(oracle::diff(n, i32), "");
        // Cubic is asked for, yet the expected values are those of the float32 bilinear path.
        const auto b = warp_affine<std::int32_t>(i32, Affine2{}, 2, 3, Interp::Cubic, mode, {});
        EXPECT_EQ(b.at(0, 0, 0), 1 << 24);
        EXPECT_EQ(b.at(0, 1, 0), -(1 << 24));
        EXPECT_EQ(b.at(0, 2, 0), 5);
        EXPECT_EQ(b.at(1, 1, 0), 2147483647);  // 2^31 as float32 saturates
        EXPECT_EQ(b.at(1, 2, 0), -2147483647 - 1);
    }
    std::mt19937_64 rng(5);
    const auto u16 = oracle::random_image<std::uint16_t>(rng, 5, 7, 2);
    const auto f32 = oracle::random_image<float>(rng, 4, 9, 3);
    const auto u8 = oracle::random_image<std::uint8_t>(rng, 6, 11, 3);
    for (BorderMode mode : kModes)
        for (Interp in : {Interp::Nearest, Interp::Linear, Interp::Lanczos}) {
            // At the last column the second tap is already outside, and in constant mode it is the
            // fill. Its weight is 0, so (9 - v) 0 + v must give v back and the 9 must not show.
            EXPECT_EQ(oracle::diff(
                          warp_affine<std::uint16_t>(u16, Affine2{}, 5, 7, in, mode, Fill{9}), u16),
                      "");
            EXPECT_EQ(
                oracle::diff(warp_affine<float>(f32, Affine2{}, 4, 9, in, mode, Fill{9}), f32), "");
            EXPECT_EQ(oracle::diff(warp_affine_u8(u8, Affine2{}, 6, 11, in, mode, Fill{9}), u8),
                      "");
        }
}

// Half-pixel shifts, nearest: +0.5 lands exactly between columns x and x + 1
// and takes the upper one; -0.5 lands on the edge of column x and keeps it.
TEST(WarpAffine, NearestHalfPixelShifts) {
    const auto src = make<std::uint16_t>(1, 4, 1, {10, 20, 30, 40});
    const auto u8 = make<std::uint8_t>(1, 4, 1, {10, 20, 30, 40});
    // Output column 3 shifted by +0.5 asks for source column 4, one past the end. Constant gives
    // the fill 99, replicate column 3, wrap column 0 and reflect101 column 2. In the last row a
    // shift just past -0.5 moves every pixel one column down, so column 0 becomes fill.
    struct Case {
        double dx;
        BorderMode mode;
        std::vector<int> want;
    } cases[] = {
        {0.5, BorderMode::Constant, {20, 30, 40, 99}},
        {0.5, BorderMode::Replicate, {20, 30, 40, 40}},
        {0.5, BorderMode::Wrap, {20, 30, 40, 10}},
        {0.5, BorderMode::Reflect101, {20, 30, 40, 30}},
        {-0.5, BorderMode::Constant, {10, 20, 30, 40}},
        {-0.5000001, BorderMode::Constant, {99, 10, 20, 30}},
    };
    for (const auto& k : cases) {
        const auto a = warp_affine<std::uint16_t>(src, translate(k.dx, 0), 1, 4, Interp::Nearest,
                                                  k.mode, Fill{99});
        const auto b =
            warp_affine_u8(u8, translate(k.dx, 0), 1, 4, Interp::Nearest, k.mode, Fill{99});
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(a.at(0, x, 0), k.want[x]) << k.dx << " mode " << int(k.mode) << " x " << x;
            EXPECT_EQ(b.at(0, x, 0), k.want[x]) << k.dx << " mode " << int(k.mode) << " x " << x;
        }
    }
}

// Half a pixel left, constant fill [100]: column 0 blends the lone fill tap
// (taken as float32 of the unconverted value) with the first column.
TEST(WarpAffine, ConstantEdgeBlendsTheFloat32Fill) {
    // Ties round upward here: 50.5 must become 51, where rounding to the even neighbour would give
    // 50. The middle pixel blends 1 and 3 to exactly 2 without any fill.
    const auto u16 = make<std::uint16_t>(1, 2, 1, {1, 3});
    const auto a = warp_affine<std::uint16_t>(u16, translate(-0.5, 0), 1, 3, Interp::Linear,
                                              BorderMode::Constant, Fill{100});
    EXPECT_EQ(a.at(0, 0, 0), 51);  // (1 - 100) 0.5 + 100 = 50.5
    EXPECT_EQ(a.at(0, 1, 0), 2);
    EXPECT_EQ(a.at(0, 2, 0), 52);  // (100 - 3) 0.5 + 3 = 51.5
    // int32 fill 0.6: whole fill pixels hold 1, a blended tap holds 0.6.
    const auto i32 = make<std::int32_t>(1, 1, 1, {0});
    // This separates the two possible orders of conversion. Blending 0.6 with 0 at one half gives
    // 0.3, which rounds to 0; converting the fill to int32 first would blend 1 with 0, and 0.5
    // would round to 1.
    const auto b = warp_affine<std::int32_t>(i32, translate(-0.5, 0), 1, 1, Interp::Linear,
                                             BorderMode::Constant, Fill{0.6});
    EXPECT_EQ(b.at(0, 0, 0), 0);  // 0.3
    // At this distance no tap is inside, so the pixel is the fill converted to the element type,
    // and 0.6 rounds to 1.
    const auto far = warp_affine<std::int32_t>(i32, translate(1e7, 0), 2, 2, Interp::Linear,
                                               BorderMode::Constant, Fill{0.6});
    for (std::size_t i = 0; i < far.size(); ++i) EXPECT_EQ(far.data()[i], 1);
    const auto far4 = warp_affine<std::int32_t>(i32, translate(1e7, 0), 1, 1, Interp::Nearest,
                                                BorderMode::Constant, Fill{0.4});
    EXPECT_EQ(far4.at(0, 0, 0), 0);
}

// The fill reaches the element type through float32.
TEST(WarpAffine, FillGoesThroughFloat32) {
    const auto u16 = make<std::uint16_t>(1, 1, 1, {5});
    const auto i32 = make<std::int32_t>(1, 1, 1, {5});
    const auto f32 = make<float>(1, 1, 4, {5, 5, 5, 5});
    // A shift of 50 pixels in both directions puts the output outside each of the tiny sources
    // below, so the result shows the fill conversion alone.
    const Affine2 away = translate(50, 50);
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        // 0.49999999 is closer to 0.5 than to the next float32 below it, so it rounds to 1.
        // Rounding the double directly would give 0.
        EXPECT_EQ(
            warp_affine<std::uint16_t>(u16, away, 1, 1, in, BorderMode::Constant, Fill{0.49999999})
                .at(0, 0, 0),
            1);
        EXPECT_EQ(
            warp_affine<std::int32_t>(i32, away, 1, 1, in, BorderMode::Constant, Fill{16777217})
                .at(0, 0, 0),
            1 << 24);
        // Two values serve four channels: the last one is repeated for the channels that the list
        // does not reach.
        const auto f = warp_affine<float>(f32, away, 1, 1, in, BorderMode::Constant, Fill{1, 2});
        EXPECT_EQ(f.at(0, 0, 0), 1.f);
        for (int c = 1; c < 4; ++c) EXPECT_EQ(f.at(0, 0, c), 2.f);
        // An empty list means zero in every channel. Comparing the bits rather than the values
        // also rules out -0.0, which would compare equal to 0.
        const auto z = warp_affine<float>(f32, away, 1, 1, in, BorderMode::Constant, {});
        for (int c = 0; c < 4; ++c) EXPECT_EQ(std::bit_cast<std::uint32_t>(z.at(0, 0, c)), 0u);
    }
    // uint8: 300, -3, 127.5, 0.4 become 255, 0, 128, 0.
    const auto u8 = make<std::uint8_t>(1, 1, 5, {1, 1, 1, 1, 1});
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        // The list has four values for five channels, so the last channel repeats 0.4 and also
        // becomes 0. 127.5 shows that ties go up, and the first two show saturation at both ends.
        const auto a =
            warp_affine_u8(u8, away, 1, 1, in, BorderMode::Constant, Fill{300, -3, 127.5, 0.4});
        const int want[] = {255, 0, 128, 0, 0};
        for (int c = 0; c < 5; ++c) EXPECT_EQ(a.at(0, 0, c), want[c]) << c;
    }
}

// Far translations are sampled at +-2000000 pixels: with wrap and W = 3,
// column 2000000 mod 3 = 2.
TEST(WarpAffine, FarPositionsClampTo2000000) {
    const auto f32 = make<float>(2, 3, 1, {1, 2, 3, 4, 5, 6});
    const auto u8 = make<std::uint8_t>(2, 3, 1, {1, 2, 3, 4, 5, 6});
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        // The position is clamped after the column has been added, so all four output columns read
        // the same source column instead of stepping through the row. Column 2 holds 3 in the
        // first row and 6 in the second, hence 3 + 3y.
        const auto a = warp_affine<float>(f32, translate(3e6, 0), 2, 4, in, BorderMode::Wrap, {});
        const auto b = warp_affine_u8(u8, translate(3e6, 0), 2, 4, in, BorderMode::Wrap, {});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(a.at(y, x, 0), 3 + 3 * y);
                EXPECT_EQ(b.at(y, x, 0), 3 + 3 * y);
            }
        // -2000000 mod 3 = 1.
        const auto c = warp_affine<float>(f32, translate(-1e9, 0), 1, 2, in, BorderMode::Wrap, {});
        EXPECT_EQ(c.at(0, 0, 0), 2.f);
        EXPECT_EQ(c.at(0, 1, 0), 2.f);
    }
}

// Half-size output: nearest takes (2y + 1, 2x + 1), bilinear averages the 2 x 2 block.
TEST(WarpAffine, HalfSize) {
    // Squares are used because they do not grow evenly: an average of the wrong block, or a
    // nearest pick, cannot give the right value by chance as it might on a ramp.
    std::vector<float> v(16);
    for (int i = 0; i < 16; ++i) v[i] = float(i * i);
    const auto src = make<float>(4, 4, 1, v);
    // Pixel centres are mapped, not corners: output column x has its centre at x + 0.5, which
    // becomes 2x + 1. Nearest takes that column, while the linear index is half a pixel less, 2x +
    // 0.5, midway between columns 2x and 2x + 1.
    const Affine2 m{2, 0, 0, 0, 2, 0};
    const auto n = warp_affine<float>(src, m, 2, 2, Interp::Nearest, BorderMode::Constant, {});
    const auto b = warp_affine<float>(src, m, 2, 2, Interp::Area, BorderMode::Constant, {});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(n.at(y, x, 0), src.at(2 * y + 1, 2 * x + 1, 0));
            // The expected value blends along each row first and then between the rows. For the
            // first block, 0, 1, 16 and 25, the rows give 0.5 and 20.5, and the result is 10.5.
            auto p = [&](int r, int q) { return src.at(2 * y + r, 2 * x + q, 0); };
            const float h0 = (p(0, 1) - p(0, 0)) * 0.5f + p(0, 0);
            const float h1 = (p(1, 1) - p(1, 0)) * 0.5f + p(1, 0);
            EXPECT_EQ(b.at(y, x, 0), (h1 - h0) * 0.5f + h0);
        }
}

// A 1 x 1 source fills every output pixel under any mode but constant.
TEST(WarpAffine, SinglePixelSource) {
    std::mt19937_64 rng(11);
    const auto f32 = make<float>(1, 1, 2, {3.25f, -8.5f});
    const auto i32 = make<std::int32_t>(1, 1, 1, {16777217});
    const auto u8 = make<std::uint8_t>(1, 1, 3, {9, 200, 77});
    for (BorderMode mode : kModes) {
        if (mode == BorderMode::Constant) continue;
        for (Interp in : {Interp::Nearest, Interp::Linear}) {
            // The map is drawn anew for each mode and interpolation. All border rules lead back to
            // index 0, so whatever the position, all four taps are the same pixel.
            const Affine2 m = random_map(rng, 1, 1);
            const double e[] = {m.m00, m.m01, m.m02, m.m10, m.m11, m.m12};
            // Maps with an infinite or NaN entry are passed over, but finite extremes such as
            // 1e300 stay in and must still end at the single pixel.
            if (!std::all_of(std::begin(e), std::end(e), [](double v) { return std::isfinite(v); }))
                continue;  // NaN fractions blend to NaN
            const auto a = warp_affine<float>(f32, m, 3, 5, in, mode, Fill{1});
            const auto b = warp_affine<std::int32_t>(i32, m, 3, 5, in, mode, Fill{1});
            const auto c = warp_affine_u8(u8, m, 3, 5, in, mode, Fill{1});
            for (std::size_t p = 0; p < 15; ++p) {
                EXPECT_EQ(a.data()[2 * p], 3.25f);
                EXPECT_EQ(a.data()[2 * p + 1], -8.5f);
                // Nearest copies the int32 untouched. Linear passes it through float32, and 2^24 +
                // 1 comes back as 2^24 although the blend itself changes nothing.
                EXPECT_EQ(b.data()[p], in == Interp::Nearest ? 16777217 : 16777216);
                for (int k = 0; k < 3; ++k) EXPECT_EQ(c.data()[3 * p + k], u8.data()[k]);
            }
        }
    }
}

// The bilinear index is the truncation of the position plus 2^21 in float64:
// 1 - 2^-40 rounds onto 2^21 + 1, so the taps are columns 1 and 2 with a tiny
// negative fraction, and the NaN in column 0 is never read (a floor would
// take columns 0 and 1).
TEST(WarpAffine, BiasedSplitJustBelowAWholeNumber) {
    // A NaN in column 0 acts as a tripwire: reading it, even with a tiny weight, would turn the
    // result into NaN.
    const auto src = make<float>(1, 3, 1, {std::numeric_limits<float>::quiet_NaN(), 10.f, 20.f});
    // Near 2^21 neighbouring doubles are 2^-31 apart, so a gap of 2^-40 is lost once the bias is
    // added. The fraction is then -2^-40, and (20 - 10) times that, added to 10, is still 10 in
    // float32.
    const double m02 = 1.0 - std::ldexp(1.0, -40);
    for (BorderMode mode : kModes) {
        const auto a = warp_affine<float>(src, translate(m02, 0), 1, 1, Interp::Linear, mode, {});
        EXPECT_EQ(a.at(0, 0, 0), 10.f) << int(mode);
    }
}

// An infinite tap makes every blend that touches it NaN, even at weight 0.
TEST(WarpAffine, InfiniteTapGivesNaN) {
    const auto src = make<float>(1, 3, 1, {std::numeric_limits<float>::infinity(), 1.f, 2.f});
    const auto a =
        warp_affine<float>(src, translate(0.5, 0), 1, 2, Interp::Linear, BorderMode::Replicate, {});
    // The blend has the form (b - a) f + a. With a infinite this is (1 - inf) 0.5 + inf, minus
    // infinity plus infinity, hence NaN rather than infinity. The next pixel uses only 1 and 2 and
    // is unaffected.
    EXPECT_TRUE(std::isnan(a.at(0, 0, 0)));
    EXPECT_EQ(a.at(0, 1, 0), 1.5f);
    const auto b =
        warp_affine<float>(src, Affine2{}, 1, 3, Interp::Linear, BorderMode::Replicate, {});
    EXPECT_TRUE(std::isnan(b.at(0, 0, 0)));  // (1 - inf) 0 + inf
}

// NaN positions: nearest reads them as 0 in fixed point (column -2000000),
// bilinear blends a NaN fraction (fill in constant mode, NaN or 0 otherwise).
TEST(WarpAffine, NaNMatrix) {
    const Affine2 m{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    const auto f32 = make<float>(2, 2, 1, {1, 2, 3, 4});
    const auto u16 = make<std::uint16_t>(2, 2, 1, {1, 2, 3, 4});
    // Replicate pulls the far negative position back to row 0 and column 0, whose value is 1. In
    // constant mode the same position lies outside and gives the fill.
    EXPECT_EQ(
        warp_affine<float>(f32, m, 1, 1, Interp::Nearest, BorderMode::Replicate, {}).at(0, 0, 0),
        1.f);
    EXPECT_EQ(warp_affine<float>(f32, m, 1, 1, Interp::Nearest, BorderMode::Constant, Fill{7})
                  .at(0, 0, 0),
              7.f);
    EXPECT_EQ(
        warp_affine<float>(f32, m, 1, 1, Interp::Linear, BorderMode::Constant, Fill{7}).at(0, 0, 0),
        7.f);
    EXPECT_TRUE(
        std::isnan(warp_affine<float>(f32, m, 1, 1, Interp::Linear, BorderMode::Reflect, Fill{7})
                       .at(0, 0, 0)));
    // The blend is NaN as in the float32 case, but an integer type cannot hold it, and the
    // conversion is expected to give 0.
    EXPECT_EQ(warp_affine<std::uint16_t>(u16, m, 1, 1, Interp::Linear, BorderMode::Wrap, Fill{7})
                  .at(0, 0, 0),
              0);
}

// uint8: m02 = 0.5 averages neighbours with ties upward, (a + b + 1) >> 1.
TEST(WarpAffineU8, HalfPixelAverage) {
    // A width of 17 gives the vector code two groups of eight and one pixel left over.
    std::mt19937_64 rng(12);
    const auto src = oracle::random_image<std::uint8_t>(rng, 3, 17, 3);
    for (bool scalar : {true, false}) {
        ScalarScope scope(scalar);
        const auto a =
            warp_affine_u8(src, translate(0.5, 0), 3, 17, Interp::Linear, BorderMode::Reflect, {});
        // The last column is left out because its right neighbour comes from the border rule. The
        // formula follows from the fixed-point weights: at a fraction of 128 the sum is (a + b)
        // 32768, and adding 32768 and shifting by 16 gives (a + b + 1) >> 1. For 10 and 13 that is
        // 12.
        for (std::size_t y = 0; y < 3; ++y)
            for (std::size_t x = 0; x + 1 < 17; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(a.at(y, x, c), (src.at(y, x, c) + src.at(y, x + 1, c) + 1) >> 1);
    }
}

// Constant mode, bilinear: positions below -1 or at/after W give the fill
// pixel; positions between blend the edge with the fill.
TEST(WarpAffineU8, ConstantEdgeBand) {
    // The output is a single pixel, so dx alone is its position. At 1.5 the taps are column 1,
    // holding 100, and the fill 0, which gives 50; at 2.0 both taps are outside.
    const auto src = make<std::uint8_t>(1, 2, 1, {200, 100});
    struct Case {
        double dx;  // index-space position of output column 0
        int want;
    } cases[] = {
        {-1.0, 0},    // x0 = -1, fx = 0: all fill (0) ... with fill 0
        {-0.5, 100},  // (0 + 200 + 1) >> 1
        {-1.0 - 1.0 / 512, 0},
        {1.0, 100},  // column W - 1, the fill at weight 0
        {1.5, 50},
        {2.0, 0},
    };
    for (const auto& k : cases) {
        // A 1-row source has no interior: every pixel goes through the border cases.
        const auto a = warp_affine_u8(src, translate(k.dx, 0), 1, 1, Interp::Linear,
                                      BorderMode::Constant, Fill{0});
        EXPECT_EQ(a.at(0, 0, 0), k.want) << k.dx;
    }
    // The fill pixel exactly, not a blend, once no tap is inside.
    const auto b = warp_affine_u8(src, translate(-1.0 - 1.0 / 256, 0), 1, 1, Interp::Linear,
                                  BorderMode::Constant, Fill{77});
    EXPECT_EQ(b.at(0, 0, 0), 77);
}

// Under the non-constant modes no fill value ever shows.
TEST(WarpAffineU8, OtherModesNeverShowTheFill) {
    std::mt19937_64 rng(13);
    for (int i = 0; i < 40; ++i) {
        const std::size_t h = 1 + rng() % 9, w = 1 + rng() % 9, c = 1 + rng() % 4;
        auto src = oracle::random_image<std::uint8_t>(rng, h, w, c);
        // With source bytes of at most 199, no blend of source pixels can reach 200, since its
        // weights add up to one. A result of 200 or more must therefore contain some of the 255
        // fill.
        for (std::size_t k = 0; k < src.size(); ++k) src.data()[k] %= 200;
        const Affine2 m = random_map(rng, h, w);
        for (BorderMode mode : kModes) {
            if (mode == BorderMode::Constant) continue;
            for (Interp in : {Interp::Nearest, Interp::Linear}) {
                const auto a = warp_affine_u8(src, m, 9, 13, in, mode, Fill{255});
                for (std::size_t k = 0; k < a.size(); ++k) ASSERT_LT(a.data()[k], 200);
            }
        }
    }
}

// The two builds of the uint8 warp (portable; AVX2 with its eight-pixel
// routine) give the same bytes on images large enough for every path, with
// row lengths that leave a tail.
TEST(WarpAffineU8, WideFormsGiveIdenticalBytes) {
    // GTEST_SKIP returns from the test, so the comparison is not run where the vector build cannot
    // execute.
    if (!simd::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    std::mt19937_64 rng(14);
    for (int i = 0; i < 60; ++i) {
        const std::size_t h = 2 + rng() % 70, w = 2 + rng() % 70;
        // Odd cases are three-channel images, so that the eight-pixel routine gets at least half
        // of the runs.
        const std::size_t c = i % 2 ? 3 : 1 + rng() % 4;
        const std::size_t oh = 1 + rng() % 60, ow = 1 + rng() % 75;
        const auto src = oracle::random_image<std::uint8_t>(rng, h, w, c);
        const Affine2 m = random_map(rng, h, w);
        const auto fill = random_fill(rng);
        const BorderMode mode = kModes[rng() % 5];
        const Interp in = rng() % 4 ? Interp::Linear : Interp::Nearest;
        // Declared outside the block so that the pixels outlive the scope that selects the
        // portable build. That scope must end before the next one begins, otherwise the two
        // selections would overlap.
        Array3<std::uint8_t> portable;
        {
            ScalarScope scope(true);
            portable = warp_affine_u8(src, m, oh, ow, in, mode, fill);
        }
        ScalarScope scope(false);
        const auto wide = warp_affine_u8(src, m, oh, ow, in, mode, fill);
        ASSERT_EQ(oracle::diff(wide, portable), "") << "case " << i;
    }
}

// Larger images of every element type: both builds against the reference,
// with rows long enough for the vector loops and their tails.
TEST(WarpAffine, LargerImagesInBothBuilds) {
    std::mt19937_64 rng(16);
    for (int i = 0; i < 12; ++i) {
        const std::size_t h = 20 + rng() % 60, w = 20 + rng() % 300, c = 1 + rng() % 4;
        // Rows of up to 330 pixels fill the vector loops many times over, and the random width
        // leaves varying remainders.
        const std::size_t oh = 1 + rng() % 40, ow = 1 + rng() % 330;
        const Affine2 m = random_map(rng, h, w);
        const auto fill = random_fill(rng);
        const BorderMode mode = kModes[rng() % 5];
        const bool nearest = rng() % 3 == 0;
        const Interp in = nearest ? Interp::Nearest : Interp::Linear;
        const auto f32 = oracle::random_image<float>(rng, h, w, c);
        const auto i32 = oracle::random_image<std::int32_t>(rng, h, w, c);
        const auto u8 = oracle::random_image<std::uint8_t>(rng, h, w, c);
        // Unlike the portable-against-wide comparison, this holds both builds to the reference, so
        // an error they share is found as well.
        const auto want_f = oracle::warp(f32, m, oh, ow, nearest, mode, fill);
        const auto want_i = oracle::warp(i32, m, oh, ow, nearest, mode, fill);
        const auto want_b = oracle::warp_u8(u8, m, oh, ow, nearest, mode, fill);
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(warp_affine<float>(f32, m, oh, ow, in, mode, fill), want_f), "")
                << i;
            ASSERT_EQ(
                oracle::diff(warp_affine<std::int32_t>(i32, m, oh, ow, in, mode, fill), want_i), "")
                << i;
            ASSERT_EQ(oracle::diff(warp_affine_u8(u8, m, oh, ow, in, mode, fill), want_b), "") << i;
        }
    }
}

// The eight-pixel routine: accepts a group only when every pixel's 2 x 2
// block is inside and clear of the last 3W + 7 bytes, then writes exactly
// the one-pixel bytes; otherwise it writes nothing.
TEST(WarpBilinearRgb8, AcceptsExactlyTheSafeGroups) {
    if (!simd::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    std::mt19937_64 rng(15);
    for (int i = 0; i < 3000; ++i) {
        // Sources of 1 to 9 pixels a side keep the image edges and the end of the buffer within
        // easy reach, and a side of 1 has no interior at all.
        const std::int32_t w = 1 + rng() % 9, h = 1 + rng() % 9;
        const auto src = oracle::random_image<std::uint8_t>(rng, h, w, 3);
        std::int32_t x8[8], y8[8];
        for (int p = 0; p < 8; ++p) {
            // Positions are in 1/256 pixel and reach from one pixel before the image to one pixel
            // past its last column or row, so all the ways of lying outside occur.
            const std::int64_t xs = std::int64_t(rng() % (256 * (w + 2))) - 256;
            const std::int64_t ys = std::int64_t(rng() % (256 * (h + 2))) - 256;
            // Most groups stay inside so that acceptance is common.
            const bool inside = i % 4 != 0;
            // The bias of 2^21 pixels, shifted by 8, is 2^29 and keeps the stored number positive
            // while still fitting int32. The inside draw stops short of column w - 1, so a right
            // neighbour exists. The w > 1 test also prevents a remainder by zero when w is 1.
            x8[p] = std::int32_t((2097152 << 8) +
                                 (inside && w > 1 ? std::int64_t(rng() % (256 * (w - 1))) : xs));
            y8[p] = std::int32_t((2097152 << 8) +
                                 (inside && h > 1 ? std::int64_t(rng() % (256 * (h - 1))) : ys));
        }
        // Eight RGB pixels take 24 bytes; the other 8 are a guard area. The 0xAB pattern shows
        // whether a refused group or the bytes past the output were written.
        std::uint8_t dst[32];
        std::memset(dst, 0xAB, sizeof dst);
        const bool ok =
            vorns_test::wide::warp_rgb8_group(src.data(), src.size(), w, h, x8, y8, dst);
        // A packed source has 3wh bytes, so for h = 1 this is always -7 and each group must be
        // refused, whatever its positions.
        bool want_ok = std::int64_t(src.size()) - 3 * w - 7 >= 0;
        for (int p = 0; p < 8; ++p) {
            // The shift drops the 8 fraction bits, and the subtraction removes the bias to give
            // the column and row of the upper left tap. One bad pixel is enough to refuse all
            // eight.
            const std::int64_t x0 = (x8[p] >> 8) - 2097152, y0 = (y8[p] >> 8) - 2097152;
            if (x0 < 0 || x0 >= w - 1 || y0 < 0 || y0 >= h - 1)
                want_ok = false;
            else if (y0 * 3 * w + 3 * x0 >= std::int64_t(src.size()) - 3 * w - 7)
                want_ok = false;
        }
        ASSERT_EQ(ok, want_ok) << "case " << i;
        for (int b = 24; b < 32; ++b) ASSERT_EQ(dst[b], 0xAB);
        for (int p = 0; p < 8; ++p)
            for (int k = 0; k < 3; ++k) {
                if (!ok) {
                    ASSERT_EQ(dst[3 * p + k], 0xAB);
                    continue;
                }
                const std::int64_t x0 = (x8[p] >> 8) - 2097152, y0 = (y8[p] >> 8) - 2097152;
                // The low 8 bits are the fractions, and the four weights add up to 65536. The
                // largest sum, 255 times 65536 plus the rounding term, fits in 32 bits. With fx =
                // 64, fy = 0 and upper taps 100 and 200, the result is 125.
                const std::uint32_t fx = x8[p] & 255, fy = y8[p] & 255;
                const std::uint32_t v = src.at(y0, x0, k) * (256 - fx) * (256 - fy) +
                                        src.at(y0, x0 + 1, k) * fx * (256 - fy) +
                                        src.at(y0 + 1, x0, k) * (256 - fx) * fy +
                                        src.at(y0 + 1, x0 + 1, k) * fx * fy;
                ASSERT_EQ(dst[3 * p + k], (v + 32768) >> 16) << "case " << i;
            }
    }
}

// Rows longer than a tile, with steps so large that the fixed-point positions
// saturate part way along a row, and translations far outside the source:
// both builds against the reference in every border mode.
TEST(WarpAffine, SaturatingRowsAcrossTiles) {
    std::mt19937_64 rng(17);
    // The first map has its zero at x + 0.5 = 50, so the position jumps from the negative to the
    // positive clamp between columns 49 and 50. In the second the row coordinate flips sign
    // between columns 34 and 35. The third is a plain far shift, and the last is an ordinary
    // rotation as a control.
    const Affine2 maps[] = {{1e12, 0, -5e13, 0, 1, 0},      {0.5, 3e9, -1e11, -2e10, 1e-3, 7e11},
                            {1, 0, 1e7, 0, 1, -1e7},         {-1e15, 1, 4e16, 1, -1e15, 6e16},
                            {0.9, 0.4, -3.2, -0.4, 0.9, 5.5}};
    for (const Affine2& m : maps)
        for (BorderMode mode : kModes) {
            const std::size_t h = 9 + rng() % 20, w = 9 + rng() % 40, c = 1 + rng() % 4;
            const std::size_t oh = 33 + rng() % 20, ow = 130 + rng() % 70;
            const auto fill = random_fill(rng);
            const auto f32 = oracle::random_image<float>(rng, h, w, c);
            // Always three channels, whatever c is, so that the uint8 half of the test uses the
            // RGB layout in every case.
            const auto u8 = oracle::random_image<std::uint8_t>(rng, h, w, 3);
            for (bool nearest : {true, false}) {
                const Interp in = nearest ? Interp::Nearest : Interp::Linear;
                const auto want_f = oracle::warp(f32, m, oh, ow, nearest, mode, fill);
                const auto want_b = oracle::warp_u8(u8, m, oh, ow, nearest, mode, fill);
                for (bool scalar : {true, false}) {
                    ScalarScope scope(scalar);
                    ASSERT_EQ(
                        oracle::diff(warp_affine<float>(f32, m, oh, ow, in, mode, fill), want_f),
                        "");
                    ASSERT_EQ(oracle::diff(warp_affine_u8(u8, m, oh, ow, in, mode, fill), want_b),
                              "");
                }
            }
        }
}

// Three-channel uint8 under a constant border, with wide areas outside the
// source on every side: groups of eight pixels wholly outside, straddling
// the edge band and inside, in both builds, against the reference.
TEST(WarpAffineU8, ConstantBorderAroundARotatedImage) {
    const std::size_t h = 37, w = 53;
    std::mt19937_64 rng(31);
    const auto src = oracle::random_image<std::uint8_t>(rng, h, w, 3);
    // A single 0 is repeated over the three channels. The last list must turn into 255, 0 and 128,
    // so saturation and rounding are seen in the border as well.
    const Fill fills[] = {{0}, {7, 200, 255}, {300, -1.5, 127.5}};
    for (int i = 0; i < 24; ++i) {
        // The angle grows by 0.3 radians to 6.9, a little over a full turn, while the scale goes
        // from 0.6 to 1.75, so the image edges cross the rows at many slopes.
        const double a = 0.3 * i, s = 0.6 + 0.05 * i;
        const Affine2 m{s * std::cos(a), -s * std::sin(a), 26.0 - 40.0 * std::cos(a) * s,
                        s * std::sin(a), s * std::cos(a), 18.0 - 35.0 * std::sin(a) * s};
        // The width grows by 3 each time, and as 3 and 8 share no factor, any eight successive
        // cases cover every possible remainder after groups of eight.
        const std::size_t oh = 60 + i, ow = 81 + 3 * i;
        const Fill& fill = fills[i % 3];
        const auto want = oracle::warp_u8(src, m, oh, ow, false, BorderMode::Constant, fill);
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(warp_affine_u8(src, m, oh, ow, Interp::Linear,
                                                  BorderMode::Constant, fill),
                                   want),
                      "")
                << "case " << i << " scalar " << scalar;
        }
    }
}

// Three-channel float32 with NaN, infinities and signed zeros among the
// pixels, outputs wider than a tile and maps that leave whole groups beyond
// the source: the portable build and the AVX2 build with its eight-pixel
// routine, both against the reference.
TEST(WarpAffine, Float32RgbWideFormGivesIdenticalBytes) {
    std::mt19937_64 rng(17);
    const float inf = static_cast<float>(kInf);
    // 3.4e38 is close to the float32 maximum, so the difference of two taps can overflow to
    // infinity. 1e-40 is subnormal and would be lost if one build flushed such values to zero.
    const float specials[] = {static_cast<float>(kNaN), inf, -inf, -0.0f, 3.4e38f, 1e-40f};
    for (int i = 0; i < 80; ++i) {
        const std::size_t h = 2 + rng() % 60, w = 2 + rng() % 90;
        const std::size_t oh = 1 + rng() % 40, ow = 1 + rng() % 150;
        auto src = oracle::random_image<float>(rng, h, w, 3);
        for (int k = 0; k < 4; ++k) src.data()[rng() % src.size()] = specials[rng() % 6];
        Affine2 m = random_map(rng, h, w);
        // Every fifth map is moved by a full source width to the left or right, which pushes large
        // parts of the rows outside.
        if (i % 5 == 0) m.m02 += (rng() % 2 ? 1.0 : -1.0) * static_cast<double>(w);
        const auto fill = random_fill(rng);
        // Every third case is fixed to the constant border, where groups wholly outside the source
        // become plain fill; the others draw a mode at random.
        const BorderMode mode = i % 3 ? kModes[rng() % 5] : BorderMode::Constant;
        const auto want = oracle::warp(src, m, oh, ow, false, mode, fill);
        Array3<float> portable;
        {
            ScalarScope scope(true);
            portable = warp_affine<float>(src, m, oh, ow, Interp::Linear, mode, fill);
        }
        ASSERT_EQ(oracle::diff(portable, want), "") << "case " << i;
        // Only the vector half is passed over on a processor without AVX2; the portable result has
        // already been checked against the reference for this case.
        if (!simd::cpu_has_avx2_fma()) continue;
        ScalarScope scope(false);
        const auto wide = warp_affine<float>(src, m, oh, ow, Interp::Linear, mode, fill);
        ASSERT_EQ(oracle::diff(wide, want), "") << "case " << i;
    }
}
