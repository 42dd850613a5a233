// The normal quantile table and the table-driven normal sampler.
#include "noise.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "../never_destroyed.h"

namespace vorns_core::ops::noise {

namespace {

// Acklam's coefficients: central numerator a, denominator b; tail numerator c,
// denominator d.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                          1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                          6.680131188771972e+01, -1.328068155288572e+01};
constexpr double kC[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                          -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                          3.754408661907416e+00};
// Below this p, and above its mirror 1 - 0.02425, the tail formula applies. In the table that
// covers the first 1589 and the last 1589 entries.
constexpr double kLowTail = 0.02425;
constexpr double kHighTail = 0.97575;

// Needs 0 < p: at 0 the logarithm is infinite and the quotient becomes NaN. The smallest p the
// table asks for is 2^-17, where q is about 4.85.
double lower_tail(double p) {
    const double q = std::sqrt(-2.0 * std::log(p));
    const double num = ((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5];
    const double den = (((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1.0;
    return num / den;
}

// The half step keeps p off 0 and 1, running from 2^-17 to 1 - 2^-17. These values and their
// differences from 1 and 0.5 are exact in float64, so mirrored entries differ only in sign.
std::vector<float> build_table() {
    std::vector<float> t(kTableSize);
    for (std::size_t i = 0; i < kTableSize; ++i)
        t[i] = static_cast<float>(inv_norm_cdf((static_cast<double>(i) + 0.5) * 0x1.0p-16));
    return t;
}

}  // namespace

double inv_norm_cdf(double p) {
    if (p < kLowTail) return lower_tail(p);
    if (p > kHighTail) return -lower_tail(1.0 - p);
    // The result is q times a function of q * q, so it is odd around p = 0.5 and exactly 0 there.
    const double q = p - 0.5;
    const double r = q * q;
    const double num = ((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5];
    const double den = ((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1.0;
    return (q * num) / den;
}

std::span<const float> table() { return never_destroyed<build_table>(); }

void fill_normal(Rng& rng, std::span<float> out, float mean, float std) {
    const float* t = table().data();
    const std::size_t n = out.size();
    float* o = out.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint64_t x = rng.next_u64();
        for (std::size_t k = 0; k < 4; ++k) {
            // The product must be rounded to float32 before the mean is added; one fused step
            // could change the last bit of a sample.
            const float scaled = t[(x >> (16 * k)) & 0xFFFF] * std;
            o[i + k] = scaled + mean;
        }
    }
    // For 10 values, two draws fill the first 8 and a third supplies the last 2 from its low 32
    // bits. An empty span or a multiple of four takes no extra draw.
    if (i < n) {
        const std::uint64_t x = rng.next_u64();
        for (std::size_t k = 0; i + k < n; ++k) {
            const float scaled = t[(x >> (16 * k)) & 0xFFFF] * std;
            o[i + k] = scaled + mean;
        }
    }
}

}  // namespace vorns_core::ops::noise
