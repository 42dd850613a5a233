#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "rng.h"

using vorns_core::rng::Rng;

// Outputs of the reference SplitMix64 started at 1234567.
TEST(Rng, SeedWordsAreSplitMix64Outputs) {
    Rng r = Rng::seed_from_u64(1234567);
    EXPECT_EQ(r.s0, 6457827717110365317ULL);
    EXPECT_EQ(r.s1, 3203168211198807973ULL);
    EXPECT_EQ(r.s2, 9817491932198370423ULL);
    EXPECT_EQ(r.s3, 4593380528125082431ULL);
}

// The reference xoshiro256++ sequence from the state (1, 2, 3, 4).
TEST(Rng, NextU64FollowsXoshiro256PlusPlus) {
    Rng r{1, 2, 3, 4};
    const std::uint64_t expected[] = {41943041ULL,
                                      58720359ULL,
                                      3588806011781223ULL,
                                      3591011842654386ULL,
                                      9228616714210784205ULL,
                                      9973669472204895162ULL,
                                      14011001112246962877ULL,
                                      12406186145184390807ULL,
                                      15849039046786891736ULL,
                                      10450023813501588000ULL};
    for (auto e : expected) EXPECT_EQ(r.next_u64(), e);
}

TEST(Rng, SeededStreamAndUnitDraw) {
    Rng r = Rng::seed_from_u64(42);
    EXPECT_EQ(r.s0, 0xbdd732262feb6e95ULL);
    Rng copy = r;
    EXPECT_EQ(copy.next_u64(), 15021278609987233951ULL);
    // uniform(0, 1) is exactly the top 53 bits of one draw times 2^-53.
    EXPECT_EQ(r.uniform(0.0, 1.0), 0.8143051451229099);
    EXPECT_EQ(r.next_u64(), 5881210131331364753ULL);
}

TEST(Rng, UniformEdgeCases) {
    Rng r = Rng::seed_from_u64(7), ref = r;
    EXPECT_EQ(r.uniform(3.0, 3.0), 3.0);
    ref.next_u64();
    EXPECT_EQ(r, ref);  // a degenerate range still spends its draw

    double wide = r.uniform(-1e308, 1e308);
    EXPECT_TRUE(std::isfinite(wide));

    for (int i = 0; i < 1000; ++i) {
        double v = r.uniform(5.0, 2.0);
        EXPECT_GT(v, 2.0);
        EXPECT_LE(v, 5.0);
    }
    double nan = std::numeric_limits<double>::quiet_NaN();
    ref = r;
    EXPECT_TRUE(std::isnan(r.uniform(nan, nan)));
    ref.next_u64();
    EXPECT_EQ(r, ref);
}

TEST(Rng, IntInclusive) {
    Rng r = Rng::seed_from_u64(9), ref = r;
    EXPECT_EQ(r.int_inclusive(5, 5), 5);
    EXPECT_EQ(r.int_inclusive(7, 3), 7);
    ref.next_u64();
    ref.next_u64();
    EXPECT_EQ(r, ref);

    // The whole range (n wraps to 0) returns lo + r, wrapping.
    Rng a = Rng::seed_from_u64(11), b = a;
    auto lo = std::numeric_limits<std::int64_t>::min();
    auto hi = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(a.int_inclusive(lo, hi),
              static_cast<std::int64_t>(b.next_u64() + (std::uint64_t{1} << 63)));
    // From the state (1, 2, 3, 4) the output is 41943041: lo + r, so a small
    // output lands near lo, not near 0 as the output read as signed would.
    Rng small{1, 2, 3, 4};
    EXPECT_EQ(small.int_inclusive(lo, hi), lo + 41943041);

    // (0, 1) is 1 exactly when the draw's top bit is set.
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        Rng x = Rng::seed_from_u64(seed), y = x;
        EXPECT_EQ(x.int_inclusive(0, 1), static_cast<std::int64_t>(y.next_u64() >> 63));
    }
    // Multiply-high mapping, checked by hand: n = 10, value lo + (n * r) >> 64.
    Rng c = Rng::seed_from_u64(42);
    // First draw 15021278609987233951: 10 * r / 2^64 = 8.14...
    EXPECT_EQ(c.int_inclusive(-3, 6), -3 + 8);
}

TEST(Rng, Shuffle) {
    Rng r = Rng::seed_from_u64(3), ref = r;
    std::vector<std::size_t> empty, one{4};
    r.shuffle(empty);
    r.shuffle(one);
    EXPECT_EQ(r, ref);
    EXPECT_EQ(one[0], 4u);

    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        Rng x = Rng::seed_from_u64(seed), y = x;
        std::vector<std::size_t> v{0, 1};
        x.shuffle(v);
        bool top = (y.next_u64() >> 63) != 0;
        EXPECT_EQ(v, top ? std::vector<std::size_t>({0, 1}) : std::vector<std::size_t>({1, 0}));
        EXPECT_EQ(x, y);
    }

    // n - 1 draws, a permutation.
    Rng x = Rng::seed_from_u64(5), y = x;
    std::vector<std::size_t> v(10);
    std::iota(v.begin(), v.end(), 0);
    x.shuffle(v);
    for (int i = 0; i < 9; ++i) y.next_u64();
    EXPECT_EQ(x, y);
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(sorted[i], i);
}

TEST(Rng, EntropyStreamsDiffer) {
    Rng a = Rng::from_entropy();
    Rng b = Rng::from_entropy();
    EXPECT_NE(a, b);
    EXPECT_NE(a.next_u64(), b.next_u64());
}
