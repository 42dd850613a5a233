// The loops of the gray conversion, compiled once into the portable build
// (gray.cpp) and once into the AVX2 build (gray_avx2.cpp). Include with
// VORNS_TARGET defined. The loops are plain integer and float32 arithmetic
// without contraction, so both builds give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including gray_body.h"
#endif

#include <cstddef>
#include <cstdint>

#include "gray_kernels.h"

namespace vorns_core::ops::color::gray::VORNS_TARGET {
namespace {

constexpr float kFloatMax = 3.4028235e38f;

inline std::uint8_t q15(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((9798 * r + 19235 * g + 3735 * b + 16384) >> 15);
}

// The most common shapes get loops with constant strides, which vectorise.
template <std::size_t C, std::size_t N>
void weighted_u8_fixed(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = q15(src[i * C], src[i * C + 1], src[i * C + 2]);
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = g;
    }
}

template <std::size_t N>
void copy_channel0_u8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t c) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = src[i * c];
}

std::uint8_t gray_u8(const std::uint8_t* px, std::size_t c, int method) {
    switch (method) {
        case 0:
            return c >= 3 ? q15(px[0], px[1], px[2]) : px[0];
        case 1: {
            std::uint8_t mn = px[0], mx = px[0];
            for (std::size_t k = 1; k < c; ++k) {
                mn = px[k] < mn ? px[k] : mn;
                mx = px[k] > mx ? px[k] : mx;
            }
            // (mn + mx) * 0.5 truncated, exact in integers.
            return static_cast<std::uint8_t>((static_cast<unsigned>(mn) + mx) >> 1);
        }
        case 2: {
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < c; ++k) sum += px[k];
            // floor(sum / C) in float64 equals the integer quotient.
            return static_cast<std::uint8_t>(sum / c);
        }
        default: {
            std::uint8_t mx = px[0];
            for (std::size_t k = 1; k < c; ++k) mx = px[k] > mx ? px[k] : mx;
            return mx;
        }
    }
}

void u8(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t c,
        std::size_t n_out, int method) {
    if (method == 0) {
        if (c == 3 && n_out == 3) return weighted_u8_fixed<3, 3>(src, dst, n);
        if (c == 3 && n_out == 1) return weighted_u8_fixed<3, 1>(src, dst, n);
        if (c == 4 && n_out == 3) return weighted_u8_fixed<4, 3>(src, dst, n);
        if (c < 3 && n_out == 3) return copy_channel0_u8<3>(src, dst, n, c);
        if (c < 3 && n_out == 1) return copy_channel0_u8<1>(src, dst, n, c);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t g = gray_u8(src + i * c, c, method);
        std::uint8_t* out = dst + i * n_out;
        for (std::size_t k = 0; k < n_out; ++k) out[k] = g;
    }
}

inline float weighted_f32(float r, float g, float b) {
    const float a = r * 0.299f;
    const float m = g * 0.587f;
    const float s = a + m;
    const float bb = b * 0.114f;
    return s + bb;
}

float gray_f32(const float* px, std::size_t c, int method) {
    switch (method) {
        case 0:
            return c >= 3 ? weighted_f32(px[0], px[1], px[2]) : px[0];
        case 1: {
            float mx = -kFloatMax, mn = kFloatMax;
            for (std::size_t k = 0; k < c; ++k) {
                // A NaN channel fails both tests and is passed over.
                if (px[k] > mx) mx = px[k];
                if (px[k] < mn) mn = px[k];
            }
            float v = (mx + mn) * 0.5f;
            v = v > 0.0f ? v : 0.0f;
            return v < 1.0f ? v : 1.0f;
        }
        case 2: {
            float sum = 0.0f;
            for (std::size_t k = 0; k < c; ++k) sum += px[k];
            return sum / static_cast<float>(c);
        }
        default: {
            float mx = -kFloatMax;
            for (std::size_t k = 0; k < c; ++k)
                if (px[k] > mx) mx = px[k];
            return mx;
        }
    }
}

template <std::size_t N>
void weighted_f32_rgb(const float* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float g = weighted_f32(src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
        for (std::size_t k = 0; k < N; ++k) dst[i * N + k] = g;
    }
}

void f32(const float* src, float* dst, std::size_t n, std::size_t c, std::size_t n_out,
         int method) {
    if (method == 0 && c == 3 && n_out == 3) return weighted_f32_rgb<3>(src, dst, n);
    if (method == 0 && c == 3 && n_out == 1) return weighted_f32_rgb<1>(src, dst, n);
    for (std::size_t i = 0; i < n; ++i) {
        const float g = gray_f32(src + i * c, c, method);
        float* out = dst + i * n_out;
        for (std::size_t k = 0; k < n_out; ++k) out[k] = g;
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{u8, f32};

}  // namespace vorns_core::ops::color::gray::VORNS_TARGET
