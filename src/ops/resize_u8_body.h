// The loops of the uint8 linear resize kernel (the fixed-point bilinear rows
// and the exact halving), compiled once into the portable build (resize_u8.cpp)
// and once into the AVX2 build (resize_u8_avx2.cpp). Include with VORNS_TARGET
// defined. Integer arithmetic only; the AVX2 build's explicit routines
// (simd_x86_resize.h, eight three-channel pixels per step) compute the same
// sums, shifts and clamps as the loops they stand in for, so both builds give
// the same bytes.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including resize_u8_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "resize_u8_kernels.h"

#if VORNS_TARGET_AVX2
#include "simd_x86_resize.h"
#endif

namespace vorns_core::ops::resize::u8::VORNS_TARGET {
namespace {

// Horizontal row of one source row, interleaved: for every output column and
// channel, w0 * s0 + w1 * s1 (2048 times the value, unrounded).
template <std::size_t N>
void resize_linear_u8_n(const LinearPlan& p, const std::uint8_t* row, std::int32_t* out) {
    const std::size_t c = N != 0 ? N : p.c;
    for (std::size_t x = 0; x < p.out_w; ++x) {
        const std::uint8_t* s0 = row + p.off0[x];
        const std::uint8_t* s1 = row + p.off1[x];
        const std::int32_t a = p.w0[x], b = p.w1[x];
        std::int32_t* o = out + x * c;
        for (std::size_t k = 0; k < c; ++k)
            o[k] = a * static_cast<std::int32_t>(s0[k]) + b * static_cast<std::int32_t>(s1[k]);
    }
}

void resize_linear_u8(const LinearPlan& p, const std::uint8_t* row, std::int32_t* out) {
    switch (p.c) {
        case 1:
            resize_linear_u8_n<1>(p, row, out);
            break;
        case 3:
            resize_linear_u8_n<3>(p, row, out);
            break;
        case 4:
            resize_linear_u8_n<4>(p, row, out);
            break;
        default:
            resize_linear_u8_n<0>(p, row, out);
            break;
    }
}

// Horizontal row of source row r for three channels, planar: groups of eight
// columns through the AVX2 gather while it accepts them, the rest one by one.
void resize_linear_rgb(const LinearPlan& p, std::size_t r, std::int32_t* planar) {
    const std::size_t w = p.out_w;
    std::int32_t* out[3] = {planar, planar + w, planar + 2 * w};
    const std::size_t row_start = r * p.src_w * 3;
    // Offsets from the start of the source, for the whole row at once.
    const std::int32_t start32 = static_cast<std::int32_t>(row_start);
    for (std::size_t x = 0; x < w; ++x) {
        p.abs0[x] = start32 + p.off0_32[x];
        p.abs1[x] = start32 + p.off1_32[x];
    }
    std::size_t x = 0;
#if VORNS_TARGET_AVX2
    const std::span<const std::uint8_t> whole(p.src, p.src_len);
    for (; x + 8 <= w; x += 8) {
        if (!simd::x86::hres_rgb8(whole, std::span<const std::int32_t, 8>(p.abs0 + x, 8),
                                  std::span<const std::int32_t, 8>(p.abs1 + x, 8),
                                  std::span<const std::int32_t, 8>(p.w0 + x, 8),
                                  std::span<const std::int32_t, 8>(p.w1 + x, 8),
                                  std::span<std::int32_t, 8>(out[0] + x, 8),
                                  std::span<std::int32_t, 8>(out[1] + x, 8),
                                  std::span<std::int32_t, 8>(out[2] + x, 8)))
            break;
    }
#endif
    const std::uint8_t* row = p.src + row_start;
    for (; x < w; ++x) {
        const std::uint8_t* s0 = row + p.off0[x];
        const std::uint8_t* s1 = row + p.off1[x];
        for (std::size_t k = 0; k < 3; ++k)
            out[k][x] = p.w0[x] * static_cast<std::int32_t>(s0[k]) +
                        p.w1[x] * static_cast<std::int32_t>(s1[k]);
    }
}

// The vertical blend of two horizontal values, to a byte.
inline std::uint8_t blend(std::int32_t ha, std::int32_t hb, std::int32_t wy0, std::int32_t wy1) {
    std::int32_t v = (((ha >> 4) * wy0) >> 16) + (((hb >> 4) * wy1) >> 16);
    v = (v + 2) >> 2;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <std::size_t N>
void halve_rows(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t out_w,
                std::size_t c_any, std::uint8_t* out) {
    const std::size_t c = N != 0 ? N : c_any;
    for (std::size_t x = from; x < out_w; ++x) {
        const std::uint8_t* pa = a + 2 * x * c;
        const std::uint8_t* pb = b + 2 * x * c;
        for (std::size_t k = 0; k < c; ++k) {
            const unsigned sum = unsigned(pa[k]) + pa[c + k] + pb[k] + pb[c + k];
            out[x * c + k] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
    }
}

void halve_u8(const HalvePlan& p) {
    const std::size_t row_len = p.src_w * p.c;
    for (std::size_t y = 0; y < p.out_h; ++y) {
        const std::uint8_t* a = p.src + (p.y_min + 2 * y) * row_len + p.x_min * p.c;
        const std::uint8_t* b = a + row_len;
        std::uint8_t* d = p.dst + y * p.out_w * p.c;
        std::size_t done = 0;
#if VORNS_TARGET_AVX2
        if (p.c == 3) done = simd::x86::halve_rgb8(a, b, p.out_w, d);
#endif
        switch (p.c) {
            case 1:
                halve_rows<1>(a, b, done, p.out_w, 1, d);
                break;
            case 3:
                halve_rows<3>(a, b, done, p.out_w, 3, d);
                break;
            case 4:
                halve_rows<4>(a, b, done, p.out_w, 4, d);
                break;
            default:
                halve_rows<0>(a, b, done, p.out_w, p.c, d);
                break;
        }
    }
}

void resize_u8_impl(const LinearPlan& p) {
#if VORNS_TARGET_AVX2
    const bool planar = p.off0_32 != nullptr;
#else
    constexpr bool planar = false;
#endif
    const std::size_t n = p.out_w * p.c;
    const std::size_t row_len = p.src_w * p.c;
    RowPair<std::int32_t> rows(p.upper, p.lower);
    auto compute = [&](std::size_t r, std::int32_t* buf) {
        if (planar)
            resize_linear_rgb(p, r, buf);
        else
            resize_linear_u8(p, p.src + r * row_len, buf);
    };

    for (std::size_t y = 0; y < p.out_h; ++y) {
        rows.hold(p.row0[y], p.row1[y], compute);
        const std::int32_t* upper = rows.upper();
        const std::int32_t* lower = rows.lower();
        const std::int32_t wy0 = p.wy0[y], wy1 = p.wy1[y];
        std::uint8_t* d = p.dst + y * n;
        if (planar) {
            const std::size_t w = p.out_w;
            std::size_t wide = 0;
#if VORNS_TARGET_AVX2
            wide = w / 8 * 8;
            const simd::x86::PlanarRows u = {std::span<const std::int32_t>(upper, w),
                                             std::span<const std::int32_t>(upper + w, w),
                                             std::span<const std::int32_t>(upper + 2 * w, w)};
            const simd::x86::PlanarRows l = {std::span<const std::int32_t>(lower, w),
                                             std::span<const std::int32_t>(lower + w, w),
                                             std::span<const std::int32_t>(lower + 2 * w, w)};
            simd::x86::vres_rgb(u, l, wy0, wy1, std::span<std::uint8_t>(d, 3 * wide));
#endif
            for (std::size_t x = wide; x < w; ++x)
                for (std::size_t k = 0; k < 3; ++k)
                    d[3 * x + k] = blend(upper[k * w + x], lower[k * w + x], wy0, wy1);
        } else {
            for (std::size_t j = 0; j < n; ++j) d[j] = blend(upper[j], lower[j], wy0, wy1);
        }
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{resize_u8_impl, halve_u8};

}  // namespace vorns_core::ops::resize::u8::VORNS_TARGET
