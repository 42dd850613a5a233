#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ops/remap.h"
#include "ops/simd.h"
#include "warp_oracle.h"
#include "paths.h"

using oracle::kModes;
using oracle::kNaN;
using oracle::make;
using vorns_core::Array3;
using vorns_core::BorderMode;
using vorns_core::Homography;
using vorns_core::Interp;
using vorns_core::ops::remap::DisplacementMap;
using vorns_core::ops::remap::HomographyMap;
using vorns_core::ops::remap::remap;
using Fill = std::vector<double>;
namespace simd = vorns_core::ops::simd;

namespace {

constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

// A displacement field and the map that reads it.
struct Field {
    std::size_t h, w;
    std::vector<float> dx, dy;
    Field(std::size_t rows, std::size_t cols)
        : h(rows), w(cols), dx(rows * cols), dy(rows * cols) {}
    DisplacementMap map() const { return {dx, dy, w}; }
    // A field that sends every pixel to the same source position.
    static Field to(std::size_t rows, std::size_t cols, double sx, double sy) {
        Field f(rows, cols);
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t x = 0; x < cols; ++x) {
                f.dx[y * cols + x] = static_cast<float>(sx - static_cast<double>(x));
                f.dy[y * cols + x] = static_cast<float>(sy - static_cast<double>(y));
            }
        return f;
    }
};

Homography random_homography(std::mt19937_64& rng, std::size_t h, std::size_t w) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Homography g;
    switch (rng() % 4) {
        case 0: {
            // Perspective strong enough that w crosses zero inside the output.
            g = {1 + 0.3 * u(rng), 0.3 * u(rng), w * u(rng),   0.3 * u(rng),    1 + 0.3 * u(rng),
                 h * u(rng),       0.2 * u(rng), 0.2 * u(rng), 1 + 0.5 * u(rng)};
            break;
        }
        case 1: {
            // Dyadic affine rows: positions land exactly on halves and quarters.
            auto q = [&] { return std::uniform_int_distribution<int>(-8, 8)(rng) * 0.25; };
            g = {q(), q(), q() * 4, q(), q(), q() * 4, 0, 0, 1};
            break;
        }
        case 2:
            g = {1 + 0.05 * u(rng), 0.05 * u(rng),     2 * u(rng),
                 0.05 * u(rng),     1 + 0.05 * u(rng), 2 * u(rng),
                 0.01 * u(rng),     0.01 * u(rng),     1};
            break;
        default: {
            const double odd[] = {kNaN, oracle::kInf, 1e300, 1e-12, 0, -1};
            g = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            (&g.h00)[rng() % 9] = odd[rng() % 6];
        }
    }
    return g;
}

Field random_field(std::mt19937_64& rng, std::size_t h, std::size_t w) {
    Field f(h, w);
    std::uniform_real_distribution<float> u(-3.f, 3.f);
    const float odd[] = {kNaNF, kInfF,       -kInfF, 1e9f,   -1e9f, 0.5f,
                         -0.5f, -0.5000001f, 1.998f, 1.999f, -1.f};
    for (std::size_t i = 0; i < h * w; ++i) {
        f.dx[i] = rng() % 6 ? u(rng) : odd[rng() % 11];
        f.dy[i] = rng() % 6 ? u(rng) : odd[rng() % 11];
    }
    return f;
}

std::vector<double> random_fill(std::mt19937_64& rng) {
    const double values[] = {0, 7, 2.4, 2.5, -1.5, 300, 0.49999999, 127.5, 1e6, 16777217};
    std::vector<double> f(rng() % 5);
    for (auto& v : f) v = values[rng() % 10];
    return f;
}

using vorns_test::ScalarScope;

// Source position of output pixel (x, y) under a displacement field.
auto field_pos(const Field& f) {
    return [&f](std::size_t x, std::size_t y) {
        return std::pair{static_cast<double>(f.dx[y * f.w + x]) + static_cast<double>(x),
                         static_cast<double>(f.dy[y * f.w + x]) + static_cast<double>(y)};
    };
}

template <class T>
void check_against_oracle(std::uint64_t seed, int cases) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < cases; ++i) {
        const std::size_t h = 1 + rng() % 12, w = 1 + rng() % 12, c = 1 + rng() % 5;
        const auto src = oracle::random_image<T>(rng, h, w, c);
        const auto fill = random_fill(rng);
        const Homography g = random_homography(rng, h, w);
        const Field field = random_field(rng, h, w);
        const std::size_t oh = rng() % 13, ow = rng() % 17;
        for (BorderMode mode : kModes)
            for (bool nearest : {true, false}) {
                const Interp in = nearest ? Interp::Nearest : Interp(1 + rng() % 4);
                const auto want_a = oracle::remap(
                    src, oh, ow, nearest, mode, fill,
                    [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
                const auto want_b = oracle::remap(src, h, w, nearest, mode, fill, field_pos(field));
                for (bool scalar : {true, false}) {
                    ScalarScope scope(scalar);
                    const auto a = remap<T>(src, oh, ow, in, mode, fill, HomographyMap{g});
                    ASSERT_EQ(oracle::diff(a, want_a), "")
                        << "homography case " << i << " scalar " << scalar << " mode " << int(mode)
                        << " nearest " << nearest;
                    const auto b = remap<T>(src, h, w, in, mode, fill, field.map());
                    ASSERT_EQ(oracle::diff(b, want_b), "")
                        << "field case " << i << " scalar " << scalar << " mode " << int(mode)
                        << " nearest " << nearest;
                }
            }
    }
}

// The source sampled at (sx, sy) by 9 output pixels in a row (so that both
// the vector lanes and the scalar tail of the position loops see it), through
// a homography that sends every pixel there; all must agree.
template <class T>
T sample_at(const Array3<T>& src, double sx, double sy, Interp in, BorderMode mode,
            const Fill& fill, std::size_t c = 0) {
    const Homography g{0, 0, sx + 0.5, 0, 0, sy + 0.5, 0, 0, 1};
    const auto [px, py] = oracle::homography_pos(g, 0, 0);
    EXPECT_TRUE(px == sx && py == sy) << "position " << sx << " is not reproduced exactly";
    const auto a = remap<T>(src, 1, 9, in, mode, fill, HomographyMap{g});
    for (std::size_t x = 1; x < 9; ++x)
        EXPECT_TRUE(oracle::same(a.at(0, x, c), a.at(0, 0, c))) << x;
    return a.at(0, 0, c);
}

}  // namespace

TEST(Remap, Uint8MatchesReference) { check_against_oracle<std::uint8_t>(21, 120); }
TEST(Remap, Uint16MatchesReference) { check_against_oracle<std::uint16_t>(22, 120); }
TEST(Remap, Int32MatchesReference) { check_against_oracle<std::int32_t>(23, 120); }
TEST(Remap, Float32MatchesReference) { check_against_oracle<float>(24, 120); }

// Images wider than the row chunk, three-channel uint8 among them (the
// eight-pixel groups): both builds against the reference.
TEST(Remap, LargerImagesInBothBuilds) {
    std::mt19937_64 rng(26);
    for (int i = 0; i < 10; ++i) {
        const std::size_t h = 8 + rng() % 30, w = 200 + rng() % 500;
        const std::size_t c = i % 2 ? 3 : 1 + rng() % 4;
        const auto fill = random_fill(rng);
        const BorderMode mode = kModes[rng() % 5];
        const bool nearest = rng() % 4 == 0;
        const Interp in = nearest ? Interp::Nearest : Interp::Linear;
        Homography g = random_homography(rng, h, w);
        if (rng() % 2) g = {1.01, 0.02, 1.5, -0.01, 0.99, -0.7, 2e-5, -1e-5, 1};
        Field field = random_field(rng, h, w);
        for (std::size_t k = 0; k < h * w; ++k)
            if (rng() % 8) field.dx[k] = std::uniform_real_distribution<float>(-2.f, 2.f)(rng);
        const auto u8 = oracle::random_image<std::uint8_t>(rng, h, w, c);
        const auto f32 = oracle::random_image<float>(rng, h, w, c);
        const auto want_g = oracle::remap(
            u8, h, w, nearest, mode, fill,
            [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
        const auto want_b = oracle::remap(u8, h, w, nearest, mode, fill, field_pos(field));
        const auto want_f = oracle::remap(f32, h, w, nearest, mode, fill, field_pos(field));
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(remap<std::uint8_t>(u8, h, w, in, mode, fill, HomographyMap{g}),
                                   want_g),
                      "")
                << i;
            ASSERT_EQ(
                oracle::diff(remap<std::uint8_t>(u8, h, w, in, mode, fill, field.map()), want_b),
                "")
                << i;
            ASSERT_EQ(oracle::diff(remap<float>(f32, h, w, in, mode, fill, field.map()), want_f),
                      "")
                << i;
        }
    }
}

TEST(Remap, EmptyOutput) {
    const auto src = make<float>(2, 2, 3, std::vector<float>(12, 1.f));
    const auto a =
        remap<float>(src, 0, 4, Interp::Linear, BorderMode::Constant, {}, HomographyMap{});
    EXPECT_EQ(a.h(), 0u);
    EXPECT_EQ(a.w(), 4u);
    EXPECT_EQ(a.c(), 3u);
    const auto b = remap<float>(src, 3, 0, Interp::Nearest, BorderMode::Wrap, {}, HomographyMap{});
    EXPECT_EQ(b.h(), 3u);
    EXPECT_EQ(b.w(), 0u);
}

// A source with no pixels (never passed by the callers) reads nothing and
// fills every output pixel, under every mode.
TEST(Remap, EmptySourceGivesTheFill) {
    const Array3<std::uint8_t> u8(0, 5, 3);
    for (BorderMode mode : kModes)
        for (Interp in : {Interp::Nearest, Interp::Linear}) {
            const auto a = remap<std::uint8_t>(u8, 3, 17, in, mode, Fill{5}, HomographyMap{});
            for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], 5);
        }
}

// The identity homography and a zero field give back the source; bilinear
// int32 beyond 2^24 comes back at float32 precision.
TEST(Remap, IdentityReturnsTheSource) {
    std::mt19937_64 rng(25);
    const auto u8 = oracle::random_image<std::uint8_t>(rng, 5, 7, 3);
    const auto u16 = oracle::random_image<std::uint16_t>(rng, 5, 7, 1);
    const auto f32 = oracle::random_image<float>(rng, 5, 7, 4);
    const Field zero(5, 7);
    for (BorderMode mode : kModes)
        for (Interp in : {Interp::Nearest, Interp::Linear, Interp::Cubic}) {
            EXPECT_EQ(
                oracle::diff(remap<std::uint8_t>(u8, 5, 7, in, mode, Fill{3}, HomographyMap{}), u8),
                "");
            EXPECT_EQ(
                oracle::diff(remap<std::uint8_t>(u8, 5, 7, in, mode, Fill{3}, zero.map()), u8), "");
            EXPECT_EQ(
                oracle::diff(remap<std::uint16_t>(u16, 5, 7, in, mode, Fill{3}, zero.map()), u16),
                "");
            EXPECT_EQ(
                oracle::diff(remap<float>(f32, 5, 7, in, mode, Fill{3}, HomographyMap{}), f32), "");
        }
    const std::int32_t big = (1 << 24) + 1;
    const auto i32 = make<std::int32_t>(1, 2, 1, {big, -7});
    const Field z(1, 2);
    const auto n =
        remap<std::int32_t>(i32, 1, 2, Interp::Nearest, BorderMode::Reflect, {}, z.map());
    const auto b = remap<std::int32_t>(i32, 1, 2, Interp::Linear, BorderMode::Reflect, {}, z.map());
    EXPECT_EQ(n.at(0, 0, 0), big);
    EXPECT_EQ(b.at(0, 0, 0), 1 << 24);
    EXPECT_EQ(b.at(0, 1, 0), -7);
}

// A non-finite float32 tap spreads NaN to every blend that holds it, even at weight 0.
TEST(Remap, NonFiniteTapSpreadsNaN) {
    const auto src = make<float>(2, 2, 1, {kInfF, 1.f, 2.f, 3.f});
    const Field zero(2, 2);
    const auto a = remap<float>(src, 2, 2, Interp::Linear, BorderMode::Replicate, {}, zero.map());
    EXPECT_TRUE(std::isnan(a.at(0, 0, 0)));
    EXPECT_EQ(a.at(0, 1, 0), 1.f);
    EXPECT_EQ(a.at(1, 1, 0), 3.f);
    const auto n = remap<float>(src, 2, 2, Interp::Nearest, BorderMode::Replicate, {}, zero.map());
    EXPECT_EQ(n.at(0, 0, 0), kInfF);
}

// Constant mode, bilinear, around the left and right edges of a source whose
// first column is NaN (so any blend that holds it, even at weight 0, shows).
TEST(Remap, ConstantEdges) {
    const auto src = make<float>(1, 3, 1, {kNaNF, 5.f, 6.f});
    const Fill fill{9};
    const auto lin = Interp::Linear;
    // sx = -1: the fill tap at weight 1, column 0 at weight 0.
    EXPECT_TRUE(std::isnan(sample_at(src, -1.0, 0, lin, BorderMode::Constant, fill)));
    // Just below -1 no tap is inside: the fill pixel.
    EXPECT_EQ(sample_at(src, -1.0000001, 0, lin, BorderMode::Constant, fill), 9.f);
    // sx = W - 1: column W - 1, the fill tap at weight 0.
    EXPECT_EQ(sample_at(src, 2.0, 0, lin, BorderMode::Constant, fill), 6.f);
    EXPECT_EQ(sample_at(src, 2.5, 0, lin, BorderMode::Constant, fill), 7.5f);
    EXPECT_EQ(sample_at(src, 3.0, 0, lin, BorderMode::Constant, fill), 9.f);
}

// A lone outside tap takes the converted fill: 2.4 on uint16 blends as 2.0.
TEST(Remap, TapFillIsTheConvertedFill) {
    const auto u16 = make<std::uint16_t>(1, 1, 1, {3});
    // sx = -0.75: 0.25 of the pixel, 0.75 of the fill: 0.75 + 1.5 = 2.25 -> 2
    // (with 2.4 it would be 2.55 -> 3).
    EXPECT_EQ(sample_at(u16, -0.75, 0, Interp::Linear, BorderMode::Constant, {2.4}), 2);
    EXPECT_EQ(sample_at(u16, -5.0, 0, Interp::Linear, BorderMode::Constant, {2.4}), 2);
    const auto i32 = make<std::int32_t>(1, 1, 1, {0});
    EXPECT_EQ(sample_at(i32, -0.5, 0, Interp::Linear, BorderMode::Constant, {0.6}), 1);  // 0.5 -> 1
    const auto u8 = make<std::uint8_t>(1, 1, 1, {0});
    EXPECT_EQ(sample_at(u8, -0.5, 0, Interp::Linear, BorderMode::Constant, {100.5}),
              51);  // fill 101
}

// Fill lists per channel: longer lists are cut, shorter ones repeat their
// last value, empty ones give zeros; the fill pixel goes through float64.
TEST(Remap, FillPixelPerChannel) {
    const auto f32 = make<float>(1, 1, 4, {1, 1, 1, 1});
    const auto u16 = make<std::uint16_t>(1, 1, 1, {1});
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        const double want[][4] = {{1, 2, 2, 2}, {1, 2, 3, 4}, {0, 0, 0, 0}};
        const Fill fills[] = {{1, 2}, {1, 2, 3, 4, 5}, {}};
        for (int k = 0; k < 3; ++k)
            for (std::size_t c = 0; c < 4; ++c)
                EXPECT_EQ(sample_at(f32, 7, 7, in, BorderMode::Constant, fills[k], c), want[k][c]);
        EXPECT_EQ(sample_at(u16, 7, 7, in, BorderMode::Constant, {0.49999999}), 0);
        // float32 would round 2^24 + 1 to 2^24.
        const auto i32 = make<std::int32_t>(1, 1, 1, {1});
        EXPECT_EQ(sample_at(i32, 7, 7, in, BorderMode::Constant, {16777217}), 16777217);
    }
}

// Unlike the affine warp's biased truncation, the bilinear split is a plain
// floor: 1 - 2^-40 takes columns 0 and 1 with the fraction 1 (as float32),
// so the NaN of column 0 spreads into the blend.
TEST(Remap, FloorSplitJustBelowAWholeNumber) {
    const auto src = make<float>(1, 3, 1, {kNaNF, 10.f, 20.f});
    const double sx = 1.0 - std::ldexp(1.0, -40);
    EXPECT_TRUE(std::isnan(sample_at(src, sx, 0, Interp::Linear, BorderMode::Replicate, {})));
    EXPECT_EQ(sample_at(src, sx, 0, Interp::Nearest, BorderMode::Replicate, {}), 10.f);
}

// Nearest: floor(s + 0.5) with ties upward.
TEST(Remap, NearestEdges) {
    const auto src = make<std::uint16_t>(1, 3, 1, {10, 20, 30});
    const auto nn = Interp::Nearest;
    EXPECT_EQ(sample_at(src, -0.5, 0, nn, BorderMode::Constant, {99}), 10);
    EXPECT_EQ(sample_at(src, -0.5000001, 0, nn, BorderMode::Constant, {99}), 99);
    EXPECT_EQ(sample_at(src, 2.5, 0, nn, BorderMode::Constant, {99}), 99);
    EXPECT_EQ(sample_at(src, 0.5, 0, nn, BorderMode::Constant, {99}), 20);
    EXPECT_EQ(sample_at(src, 2.4999997, 0, nn, BorderMode::Constant, {99}), 30);
}

// uint8 positions are rounded to 1/256 pixel.
TEST(Remap, Uint8SubPixel) {
    const auto src = make<std::uint8_t>(1, 4, 1, {255, 0, 0, 255});
    const auto lin = Interp::Linear;
    // Dyadic stand-ins for 1.998, 1.999 and -0.002 (exact through the map).
    const double s1998 = 1 + 16351.0 / 16384, s1999 = 1 + 16368.0 / 16384, sm002 = -33.0 / 16384;
    // 1.998: x0 = 1, fx = 255: columns 1 and 2 blended 1 : 255.
    EXPECT_EQ(sample_at(src, s1998, 0, lin, BorderMode::Constant, {0}), 0);
    const auto ramp = make<std::uint8_t>(1, 4, 1, {0, 0, 255, 255});
    EXPECT_EQ(sample_at(ramp, s1998, 0, lin, BorderMode::Constant, {0}), 254);
    EXPECT_EQ(sample_at(ramp, s1999, 0, lin, BorderMode::Constant, {0}), 255);  // snaps to 2
    // -0.002: x0 = -1, fx = 255: column 0 at 255/256, the fill at 1/256.
    EXPECT_EQ(sample_at(src, sm002, 0, lin, BorderMode::Constant, {0}), 254);
    EXPECT_EQ(sample_at(src, sm002, 0, lin, BorderMode::Replicate, {0}), 255);
    const auto pair = make<std::uint8_t>(1, 2, 1, {0, 255});
    EXPECT_EQ(sample_at(pair, 0.5, 0, lin, BorderMode::Constant, {0}), 128);
    // Halves of 1/256 pixel round away from zero: 0.5 -> 1, 2.5 -> 3, -0.5 -> -1.
    EXPECT_EQ(sample_at(pair, 1.0 / 512, 0, lin, BorderMode::Constant, {0}), 1);
    EXPECT_EQ(sample_at(pair, 5.0 / 512, 0, lin, BorderMode::Constant, {0}), 3);
    const auto rev = make<std::uint8_t>(1, 2, 1, {255, 0});
    EXPECT_EQ(sample_at(rev, -1.0 / 512, 0, lin, BorderMode::Constant, {0}), 254);
}

// A homography whose w is at most 1e-12 has no source for the pixel: it is
// sampled at (-2000000, -2000000).
TEST(Remap, HorizonPixels) {
    std::vector<std::uint16_t> v(12);
    for (int i = 0; i < 12; ++i) v[i] = static_cast<std::uint16_t>(100 + i);
    const auto src = make<std::uint16_t>(3, 4, 1, v);
    Homography at{1, 0, 0, 0, 1, 0, 0, 0, 1e-12};
    Homography past = at;
    past.h22 = 2e-12;
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        EXPECT_EQ(
            remap<std::uint16_t>(src, 1, 1, in, BorderMode::Constant, Fill{7}, HomographyMap{at})
                .at(0, 0, 0),
            7);
        EXPECT_EQ(
            remap<std::uint16_t>(src, 1, 1, in, BorderMode::Replicate, Fill{7}, HomographyMap{at})
                .at(0, 0, 0),
            100);
        // -2000000 mod 4 = 0, -2000000 mod 3 = 1.
        EXPECT_EQ(remap<std::uint16_t>(src, 1, 1, in, BorderMode::Wrap, Fill{7}, HomographyMap{at})
                      .at(0, 0, 0),
                  104);
        // Just above the threshold w divides: far right and down, clamped.
        EXPECT_EQ(
            remap<std::uint16_t>(src, 1, 1, in, BorderMode::Replicate, Fill{7}, HomographyMap{past})
                .at(0, 0, 0),
            111);
        const Homography behind{1, 0, 0, 0, 1, 0, 0, 0, -1};
        EXPECT_EQ(remap<std::uint16_t>(src, 1, 1, in, BorderMode::Replicate, Fill{7},
                                       HomographyMap{behind})
                      .at(0, 0, 0),
                  100);
    }
}

// Positions beyond +-2000000 are sampled at +-2000000; reflect101 of one column is column 0.
TEST(Remap, FarPositionsAndSingleColumn) {
    const auto src = make<float>(2, 3, 1, {1, 2, 3, 4, 5, 6});
    for (Interp in : {Interp::Nearest, Interp::Linear}) {
        // 2000000 mod 3 = 2.
        EXPECT_EQ(sample_at(src, 1e9, 0, in, BorderMode::Wrap, {}), 3.f);
        EXPECT_EQ(sample_at(src, -1e9, 0, in, BorderMode::Wrap, {}), 2.f);
        EXPECT_EQ(sample_at(src, 0, 1e9, in, BorderMode::Replicate, {}), 4.f);
        const auto col = make<float>(2, 1, 1, {8, 9});
        for (double sx : {-3.0, -0.75, 0.25, 5.5, 1e9})
            EXPECT_EQ(sample_at(col, sx, 0, in, BorderMode::Reflect101, {}), 8.f) << sx;
    }
}

#ifdef NDEBUG
// A field too small for the output reads as NaN offsets, never past its end.
TEST(Remap, ShortFieldIsNotReadPastItsEnd) {
    const auto src = make<float>(2, 2, 1, {1, 2, 3, 4});
    Field f(1, 2);
    const auto a = remap<float>(src, 2, 2, Interp::Nearest, BorderMode::Constant, Fill{7}, f.map());
    EXPECT_EQ(a.at(0, 0, 0), 1.f);
    EXPECT_EQ(a.at(1, 0, 0), 7.f);
    EXPECT_EQ(a.at(1, 1, 0), 7.f);
}
#endif

#ifndef NDEBUG
// A field too small for the output stops a debug build at once.
TEST(RemapDeathTest, ShortFieldStopsDebugBuilds) {
    const auto src = make<float>(2, 2, 1, {1, 2, 3, 4});
    Field f(1, 2);
    EXPECT_DEATH(remap<float>(src, 2, 2, Interp::Nearest, BorderMode::Constant, Fill{7}, f.map()),
                 "displacement field smaller than the output");
}
#endif

// Three-channel uint8 under a constant border, tilted and shrunk so that
// wide areas lie outside the source on every side (and behind the horizon
// in some cases): both builds against the reference.
TEST(Remap, ConstantBorderAroundATiltedImage) {
    const std::size_t h = 41, w = 67;
    std::mt19937_64 rng(32);
    const auto src = oracle::random_image<std::uint8_t>(rng, h, w, 3);
    const Fill fills[] = {{0}, {7, 200, 255}, {300, -1.5, 127.5}};
    for (int i = 0; i < 24; ++i) {
        const double s = 1.3 + 0.05 * i, t = 0.004 * (i % 7) - 0.012;
        const Homography g{s, 0.1 * (i % 5), -20.0 - i, -0.05 * (i % 3), s, -15.0 + i,
                           t, -0.5 * t, 1};
        const std::size_t oh = 50 + i, ow = 90 + 3 * i;
        const Fill& fill = fills[i % 3];
        const auto want = oracle::remap(
            src, oh, ow, false, BorderMode::Constant, fill,
            [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(remap<std::uint8_t>(src, oh, ow, Interp::Linear,
                                                       BorderMode::Constant, fill,
                                                       HomographyMap{g}),
                                   want),
                      "")
                << "case " << i << " scalar " << scalar;
        }
    }
}

// Three-channel uint8 through every kind of homography (horizon crossings,
// dyadic positions on exact halves, NaN, infinite and huge entries) and
// every border mode: both builds against the reference.
TEST(Remap, Rgb8HomographiesInBothBuilds) {
    std::mt19937_64 rng(33);
    for (int i = 0; i < 160; ++i) {
        const std::size_t h = 2 + rng() % 20, w = 2 + rng() % 40;
        const std::size_t oh = 1 + rng() % 12, ow = 1 + rng() % 45;
        const auto src = oracle::random_image<std::uint8_t>(rng, h, w, 3);
        const Homography g = random_homography(rng, h, w);
        const auto fill = random_fill(rng);
        const BorderMode mode = kModes[rng() % 5];
        const auto want = oracle::remap(
            src, oh, ow, false, mode, fill,
            [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(remap<std::uint8_t>(src, oh, ow, Interp::Linear, mode, fill,
                                                       HomographyMap{g}),
                                   want),
                      "")
                << "case " << i << " scalar " << scalar;
        }
    }
}

// Three-channel uint8 positions on odd multiples of 1/512 pixel (ties of the
// rounding to 1/256), just beside them, and on either side of zero: both
// builds against the reference.
TEST(Remap, Rgb8RoundingTiesInBothBuilds) {
    const std::size_t h = 9, w = 300;
    std::mt19937_64 rng(34);
    const auto src = oracle::random_image<std::uint8_t>(rng, h, w, 3);
    const double nudges[] = {0.0, 1e-16, -1e-16, 3e-13, -3e-13};
    for (double nudge : nudges)
        for (double shift : {0.0, -1.0 / 1024, 5.0 / 1024, -0.5, -2.0 + 1.0 / 512}) {
            const double a = 1.0 + 1.0 / 512 + nudge;
            const Homography g{a, 0, shift, 0, a / 2, shift, 0, 0, 1};
            const auto want = oracle::remap(
                src, h, w, false, BorderMode::Reflect101, Fill{},
                [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
            for (bool scalar : {true, false}) {
                ScalarScope scope(scalar);
                ASSERT_EQ(oracle::diff(remap<std::uint8_t>(src, h, w, Interp::Linear,
                                                           BorderMode::Reflect101, Fill{},
                                                           HomographyMap{g}),
                                       want),
                          "")
                    << "nudge " << nudge << " shift " << shift << " scalar " << scalar;
            }
        }
}

// Three-channel float32 (NaN, infinities and signed zeros among the pixels)
// through homographies of every kind and every border mode: both builds
// against the reference.
TEST(Remap, RgbFloat32HomographiesInBothBuilds) {
    std::mt19937_64 rng(35);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, 3.4e38f};
    for (int i = 0; i < 160; ++i) {
        const std::size_t h = 2 + rng() % 20, w = 2 + rng() % 40;
        const std::size_t oh = 1 + rng() % 12, ow = 1 + rng() % 45;
        auto src = oracle::random_image<float>(rng, h, w, 3);
        for (int k = 0; k < 3; ++k) src.data()[rng() % src.size()] = specials[rng() % 5];
        const Homography g = random_homography(rng, h, w);
        const auto fill = random_fill(rng);
        const BorderMode mode = i % 2 ? kModes[rng() % 5] : BorderMode::Constant;
        const auto want = oracle::remap(
            src, oh, ow, false, mode, fill,
            [&](std::size_t x, std::size_t y) { return oracle::homography_pos(g, x, y); });
        for (bool scalar : {true, false}) {
            ScalarScope scope(scalar);
            ASSERT_EQ(oracle::diff(remap<float>(src, oh, ow, Interp::Linear, mode, fill,
                                                HomographyMap{g}),
                                   want),
                      "")
                << "case " << i << " scalar " << scalar;
        }
    }
}
