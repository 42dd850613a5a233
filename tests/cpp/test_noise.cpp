// Normal quantile table and sampler: the table against an independent
// evaluation of the rational approximation and against the normal CDF, and
// the samples against the draw-splitting rule re-derived here (exact values,
// draw counts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "ops/noise.h"
#include "rng.h"

using vorns_core::Rng;
namespace noise = vorns_core::ops::noise;

namespace {

// The approximation re-typed from its published form.
double acklam(double p) {
    const double a1 = -3.969683028665376e+01, a2 = 2.209460984245205e+02,
                 a3 = -2.759285104469687e+02, a4 = 1.383577518672690e+02,
                 a5 = -3.066479806614716e+01, a6 = 2.506628277459239e+00;
    const double b1 = -5.447609879822406e+01, b2 = 1.615858368580409e+02,
                 b3 = -1.556989798598866e+02, b4 = 6.680131188771972e+01,
                 b5 = -1.328068155288572e+01;
    const double c1 = -7.784894002430293e-03, c2 = -3.223964580411365e-01,
                 c3 = -2.400758277161838e+00, c4 = -2.549732539343734e+00,
                 c5 = 4.374664141464968e+00, c6 = 2.938163982698783e+00;
    const double d1 = 7.784695709041462e-03, d2 = 3.224671290700398e-01, d3 = 2.445134137142996e+00,
                 d4 = 3.754408661907416e+00;
    // Serves both ends: pp is the probability left in the nearer tail, at most about 0.02425, and
    // the result is the negative, lower-tail quantile. The caller negates it for the upper end.
    auto tail = [&](double pp) {
        const double q = std::sqrt(-2 * std::log(pp));
        return (((((c1 * q + c2) * q + c3) * q + c4) * q + c5) * q + c6) /
               ((((d1 * q + d2) * q + d3) * q + d4) * q + 1);
    };
    if (p < 0.02425) return tail(p);
    if (p > 0.97575) return -tail(1 - p);
    // Between the two limits the formula is q times a ratio in q * q, so it is odd around p = 0.5.
    // Negating q flips the sign of the result and changes nothing else.
    const double q = p - 0.5, r = q * q;
    return (q * (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6)) /
           (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1);
}

const std::vector<float>& oracle_table() {
    // Built once, on the first call, and shared by every later caller through the reference.
    static const std::vector<float> t = [] {
        std::vector<float> v(65536);
        // Each entry sits at the middle of its 1/65536 step, so p runs from 0.5 / 65536 to 65535.5
        // / 65536 and never reaches 0 or 1, where the logarithm would be infinite. These p are
        // exact in double.
        for (int i = 0; i < 65536; ++i) v[i] = static_cast<float>(acklam((i + 0.5) / 65536.0));
        return v;
    }();
    return t;
}

// Samples as the rule says: one draw per group of four, quarters lowest first.
std::vector<float> oracle_samples(Rng& rng, std::size_t n, float mean, float std) {
    const auto& t = oracle_table();
    std::vector<float> out;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // x outlives the iteration: a draw made at i = 4 also serves i = 5, 6 and 7. With n = 0
        // nothing is drawn.
        if (i % 4 == 0) x = rng.next_u64();
        // The product is rounded to float before the mean is added. A fused multiply-add would
        // round once and could differ in the last bit, which the exact comparisons would report.
        const float product = t[(x >> (16 * (i % 4))) & 0xffff] * std;
        out.push_back(product + mean);
    }
    return out;
}

// xoshiro256++ with s0 = s1 = s2 = 0 outputs rotl(s3, 23): a state whose
// next output is exactly x.
Rng rng_with_next_output(std::uint64_t x) {
    // Relies on a default Rng holding zeros in s0, s1 and s2; only s3 is set here.
    Rng r;
    // Rotates x right by 23 (23 + 41 = 64), undoing the generator's left rotation.
    r.s3 = (x >> 23) | (x << 41);
    return r;
}

}  // namespace

// First in the file so that the table is not built yet.
TEST(NormalTable, ConcurrentFirstCallsShareOneBuild) {
    // Sized before the threads start, so each one writes its own slot and needs no lock.
    std::vector<const float*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = noise::table().data(); });
    for (auto& t : threads) t.join();
    // Equal addresses mean one shared buffer, not just equal contents.
    for (const float* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(noise::table().size(), 65536u);
}

TEST(NormalTable, MatchesTheApproximationEntryForEntry) {
    const auto t = noise::table();
    const auto& want = oracle_table();
    for (std::size_t i = 0; i < 65536; ++i) ASSERT_EQ(t[i], want[i]) << i;
}

TEST(NormalTable, KnownEntriesAndShape) {
    const auto t = noise::table();
    EXPECT_NEAR(t[0], -4.3249192, 1e-6);
    EXPECT_NEAR(t[1], -4.0762067, 1e-6);
    EXPECT_NEAR(t[2], -3.9557531, 1e-6);
    EXPECT_NEAR(t[3], -3.8745737, 1e-6);
    EXPECT_NEAR(t[4], -3.8129299, 1e-6);
    // The two middle entries lie half a step either side of the median: 0.5 / 65536 times sqrt(2
    // pi) is about 1.9124e-5. The tolerance shrinks with them, since 1e-6 would be some 5% of the
    // value.
    EXPECT_NEAR(t[32767], -1.9124056e-5, 1e-11);
    EXPECT_NEAR(t[32768], 1.9124056e-5, 1e-11);
    EXPECT_NEAR(t[65535], 4.3249192, 1e-6);
    for (std::size_t i = 0; i < 65536; ++i) {
        // Exact equality holds because entries i and 65535 - i have probabilities that sum to
        // exactly 1.
        ASSERT_EQ(t[65535 - i], -t[i]) << i;
        if (i > 0) {
            ASSERT_LT(t[i - 1], t[i]) << i;
        }
    }
}

TEST(NormalTable, EntriesAreQuantilesOfTheNormalDistribution) {
    // Independent of the approximation's coefficients: Phi(T[i]) against the
    // entry's probability, through erfc. The float32 rounding of the entry
    // bounds the agreement.
    const auto t = noise::table();
    // A stride of 97 checks 676 entries, from 0 to 65475, reaching both tails.
    for (std::size_t i = 0; i < 65536; i += 97) {
        const double p = (static_cast<double>(i) + 0.5) / 65536.0;
        // erfc keeps its relative precision in the lower tail, where 1 + erf would cancel.
        const double phi = 0.5 * std::erfc(-static_cast<double>(t[i]) / std::sqrt(2.0));
        // The ratio makes the tolerance relative; p is only about 7.6e-6 at i = 0, so an absolute
        // bound would say little there.
        EXPECT_NEAR(phi / p, 1.0, 3e-6) << i;
    }
    EXPECT_NEAR(noise::inv_norm_cdf(0.5), 0.0, 1e-15);
    // By the limits in acklam, 0.975 still falls in the central formula, while 0.01 takes the
    // tail.
    EXPECT_NEAR(noise::inv_norm_cdf(0.975), 1.959963985, 1e-8);
    EXPECT_NEAR(noise::inv_norm_cdf(0.01), -2.326347874, 1e-8);
}

TEST(FillNormal, SamplesAndDrawCounts) {
    struct {
        std::uint64_t seed;
        std::size_t n;
        float mean, std;
    } cases[] = {
        {0, 0, 0.0f, 1.0f},     {1, 1, 0.0f, 1.0f},      {2, 2, 0.5f, 2.0f},
        {3, 3, -1.0f, 0.25f},   {4, 4, 0.0f, 1.0f},      {5, 5, 10.0f, 3.0f},
        {6, 7, 0.1f, 0.3f},     {7, 8, 0.0f, 1.0f},      {8, 9, 128.0f, 51.0f},
        {9, 1001, 0.0f, 0.44f}, {10, 4096, -0.2f, 1.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Rng rng = Rng::seed_from_u64(c.seed);
        // Copied before the fill, so the oracle starts from the same state.
        Rng oracle = rng;
        std::vector<float> got(c.n + 1, -99.0f);  // one sentinel past the end
        noise::fill_normal(rng, std::span<float>(got.data(), c.n), c.mean, c.std);
        const auto want = oracle_samples(oracle, c.n, c.mean, c.std);
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(got[i], want[i]) << i;
        EXPECT_EQ(got[c.n], -99.0f);
        // ceil(n / 4) draws.
        Rng counted = Rng::seed_from_u64(c.seed);
        for (std::size_t i = 0; i < (c.n + 3) / 4; ++i) counted.next_u64();
        // Compares the generators after the fill: one draw too many or too few would leave them in
        // different states. For n = 5 the count is (5 + 3) / 4 = 2.
        EXPECT_EQ(rng, counted);
        // Never beyond the table's extreme entry.
        for (std::size_t i = 0; i < c.n; ++i)
            EXPECT_LE(std::fabs(got[i] - c.mean), 4.3249193f * c.std + 1e-4f * std::fabs(c.mean));
    }
}

TEST(FillNormal, QuartersLowestFirst) {
    const auto t = noise::table();
    Rng rng = rng_with_next_output(0x0001000200030004ULL);
    std::vector<float> out(4);
    noise::fill_normal(rng, out, 0.0f, 1.0f);
    EXPECT_EQ(out, (std::vector<float>{t[4], t[3], t[2], t[1]}));
    EXPECT_NEAR(out[0], -3.8129299, 1e-6);
    EXPECT_NEAR(out[3], -4.0762067, 1e-6);

    // A partial group uses the lowest quarters of its own draw.
    Rng rng2 = rng_with_next_output(0xffff800000070009ULL);
    // Two samples use quarters 0x0009 and 0x0007; 0x8000 and 0xffff go unused.
    std::vector<float> two(2);
    noise::fill_normal(rng2, two, 1.0f, 2.0f);
    // Doubling is exact in float, so only the addition rounds and the expected value is the same
    // with or without a fused multiply-add.
    EXPECT_EQ(two[0], t[9] * 2.0f + 1.0f);
    EXPECT_EQ(two[1], t[7] * 2.0f + 1.0f);
}

TEST(FillNormal, ZeroStdGivesTheMean) {
    Rng rng = Rng::seed_from_u64(77);
    std::vector<float> out(37);
    noise::fill_normal(rng, out, 0.625f, 0.0f);
    // Every product is a zero of either sign, and adding it leaves the mean unchanged, so equality
    // is exact.
    for (float v : out) EXPECT_EQ(v, 0.625f);
}

TEST(FillNormal, SameStateSameSamples) {
    Rng a = Rng::seed_from_u64(123), b = Rng::seed_from_u64(123);
    // 101 samples end in a group of one, leaving three quarters of the last draw unused. If
    // fill_normal kept them for its next call, y would differ from x.
    std::vector<float> x(101), y(101);
    noise::fill_normal(a, x, 0.3f, 0.7f);
    noise::fill_normal(b, y, 0.3f, 0.7f);
    EXPECT_EQ(x, y);
    EXPECT_EQ(a, b);
}
