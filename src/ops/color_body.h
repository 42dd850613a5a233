// The loops of the colour kernels, compiled once into the portable build
// (color.cpp) and once into the AVX2 build (color_avx2.cpp). Include with
// VORNS_TARGET defined. The loops are written once; with no contraction into
// fused multiply-adds both builds give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including color_body.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "color.h"
#include "color_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::color::VORNS_TARGET {
namespace {

// clamp(v, 0, 1) that keeps NaN (both comparisons fail) and -0.
inline float unit_clamp(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline double unit_clamp(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

void lookup(std::uint8_t* p, std::size_t n, const std::uint8_t* table) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint8_t a0 = table[p[i]], a1 = table[p[i + 1]], a2 = table[p[i + 2]],
                           a3 = table[p[i + 3]], a4 = table[p[i + 4]], a5 = table[p[i + 5]],
                           a6 = table[p[i + 6]], a7 = table[p[i + 7]];
        p[i] = a0, p[i + 1] = a1, p[i + 2] = a2, p[i + 3] = a3;
        p[i + 4] = a4, p[i + 5] = a5, p[i + 6] = a6, p[i + 7] = a7;
    }
    for (; i < n; ++i) p[i] = table[p[i]];
}

// Pixels per chunk: their gray values (at most 255 each) summed in 32 bits
// cannot overflow, and the channel arrays stay in the first-level cache.
constexpr std::size_t kChunk = 64;

std::uint64_t gray_sum(const std::uint8_t* p, std::size_t pixels, std::size_t c,
                       bool wide_routine) {
    (void)wide_routine;
    std::uint64_t total = 0;
    for (std::size_t k0 = 0; k0 < pixels; k0 += kChunk) {
        const std::size_t m = std::min(kChunk, pixels - k0);
        const std::uint8_t* q = p + k0 * c;
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < m; ++k)
            sum += static_cast<std::uint32_t>(gray_q15(q[k * c], q[k * c + 1], q[k * c + 2]));
        total += sum;
    }
    return total;
}

void saturation(std::uint8_t* p, std::size_t pixels, std::size_t c, std::int32_t a,
                bool wide_routine) {
    (void)wide_routine;
    const std::int32_t keep = 4096 - a;
    std::int32_t r[kChunk], g[kChunk], b[kChunk];
    for (std::size_t k0 = 0; k0 < pixels; k0 += kChunk) {
        const std::size_t m = std::min(kChunk, pixels - k0);
        std::uint8_t* q = p + k0 * c;
        for (std::size_t k = 0; k < m; ++k) {
            r[k] = q[k * c];
            g[k] = q[k * c + 1];
            b[k] = q[k * c + 2];
        }
        for (std::size_t k = 0; k < m; ++k) {
            const std::int32_t t = keep * gray_q15(r[k], g[k], b[k]) + 2048;
            r[k] = std::clamp((a * r[k] + t) >> 12, 0, 255);
            g[k] = std::clamp((a * g[k] + t) >> 12, 0, 255);
            b[k] = std::clamp((a * b[k] + t) >> 12, 0, 255);
        }
        for (std::size_t k = 0; k < m; ++k) {
            q[k * c] = static_cast<std::uint8_t>(r[k]);
            q[k * c + 1] = static_cast<std::uint8_t>(g[k]);
            q[k * c + 2] = static_cast<std::uint8_t>(b[k]);
        }
    }
}

void affine_f32(float* p, std::size_t n, float f, float t) {
    for (std::size_t i = 0; i < n; ++i) p[i] = unit_clamp(p[i] * f + t);
}

void scale_f32(float* p, std::size_t n, float f) {
    for (std::size_t i = 0; i < n; ++i) p[i] = unit_clamp(p[i] * f);
}

void saturation_f32(float* p, std::size_t pixels, std::size_t c, float f) {
    const float keep = 1.0f - f;
    for (std::size_t k = 0; k < pixels; ++k) {
        float* q = p + k * c;
        const float r = q[0], g = q[1], b = q[2];
        const float gray = gray_f32(r, g, b) * keep;
        q[0] = unit_clamp(r * f + gray);
        q[1] = unit_clamp(g * f + gray);
        q[2] = unit_clamp(b * f + gray);
    }
}

// The channel of sector offset n under the turned hue h (in sixths of a turn,
// shifted by 12 so it is positive): k = (h + n) mod 6, taken as x - 6q with q
// the nearest integer (ties to even) to x / 6 - 0.5.
inline float hue_channel(float h, float n, float mx, float d) {
    const float x = h + n;
    const float q = std::nearbyint(x * 0.16666667f - 0.5f);
    const float k = x - 6.0f * q;
    const float w = std::min(k, 4.0f - k);
    return mx - d * (w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w));
}

void hue_f32(float* p, std::size_t pixels, std::size_t c, float s6) {
    for (std::size_t k = 0; k < pixels; ++k) {
        float* q = p + k * c;
        const float r = q[0], g = q[1], b = q[2];
        // fmax and fmin pass over a NaN operand.
        const float mx = std::fmax(std::fmax(r, g), b);
        const float mn = std::fmin(std::fmin(r, g), b);
        const float d = mx - mn;
        const float inv = 1.0f / std::max(d, 0.000001f);
        const float h6 = mx == r ? (g - b) * inv
                       : g == mx ? (b - r) * inv + 2.0f
                                 : (r - g) * inv + 4.0f;
        const float h = (h6 + s6) + 12.0f;
        q[0] = hue_channel(h, 5.0f, mx, d);
        q[1] = hue_channel(h, 3.0f, mx, d);
        q[2] = hue_channel(h, 1.0f, mx, d);
    }
}

void multiply_add_f32(float* p, std::size_t n, double alpha, double beta) {
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<float>(unit_clamp(static_cast<double>(p[i]) * alpha + beta));
}

void gamma_f32(float* p, std::size_t n, float g) {
    for (std::size_t i = 0; i < n; ++i) p[i] = std::pow(p[i] > 0.0f ? p[i] : 0.0f, g);
}

}  // namespace

extern const Kernels table;
const Kernels table{lookup,     gray_sum,         saturation, affine_f32, scale_f32,
                    saturation_f32, hue_f32, multiply_add_f32, gamma_f32};

}  // namespace vorns_core::ops::color::VORNS_TARGET
