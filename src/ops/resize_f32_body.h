// The loops of the float32 bilinear resize of float32 buffers, compiled once
// into the portable build (resize_f32.cpp) and once into the AVX2 build
// (resize_f32_avx2.cpp). Include with VORNS_TARGET defined. Every step is
// rounded to float32 on its own and nothing is contracted into fused
// multiply-adds, so both builds give the same bits. A blend of +inf and -inf
// makes a NaN whose bits depend on the form: every NaN written to the output
// is the one quiet NaN of quiet_nan.h.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including resize_f32_body.h"
#endif

#include <cstddef>

#include "quiet_nan.h"
#include "resize_f32_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::resize::f32::VORNS_TARGET {
namespace {

// Horizontal float32 row: (s1 - s0) * fx + s0 per output column and channel.
template <std::size_t N>
void f32_row_n(const LinearPlan& p, const float* row, std::size_t from, float* out) {
    const std::size_t c = N != 0 ? N : p.c;
    for (std::size_t x = from; x < p.out_w; ++x) {
        const float* s0 = row + p.off0[x];
        const float* s1 = row + p.off1[x];
        const float f = p.fx[x];
        float* o = out + x * c;
        for (std::size_t k = 0; k < c; ++k) {
            const float a = s0[k];
            const float b = s1[k];
            o[k] = (b - a) * f + a;
        }
    }
}

// Output columns of the wide steps (see f32_row): [0, pairs) in steps of two
// pixels (eight with one channel), whose pixels each blend a source pixel
// with the one after it, then [pairs, single) in one-pixel steps.
struct F32WideColumns {
    std::size_t pairs = 0;
    std::size_t single = 0;
    // One channel, and the pairs' source pixels step by two (halving).
    bool even = false;
};

F32WideColumns f32_wide_columns(const LinearPlan& p) {
    F32WideColumns w;
    if (p.c == 4) {
        w.single = p.out_w;
    } else if (p.c == 3) {
        // off1 never decreases along the row.
        std::size_t n = 0;
        while (n + 1 < p.out_w && p.off1[n] + 4 <= p.row_elems) ++n;
        w.single = n;
    } else if (p.c == 1) {
        std::size_t n = 0;
        while (n < p.out_w && p.off1[n] == p.off0[n] + 1) ++n;
        w.pairs = n / 8 * 8;
        w.single = w.pairs;
        std::size_t e = 0;
        while (e < w.pairs && p.off0[e] == p.off0[0] + 2 * e) ++e;
        w.even = w.pairs != 0 && e == w.pairs;
        return w;
    } else {
        return w;
    }
    std::size_t n = 0;
    while (n < w.single && p.off1[n] == p.off0[n] + p.c) ++n;
    w.pairs = n / 2 * 2;
    return w;
}

#if VORNS_TARGET_AVX2
// Two pixels per eight-lane step, one in each half: the same three roundings
// per lane as the one-pixel steps. Three-channel steps compute one value past
// each pixel and store the halves three values apart, so the second store
// covers the first's extra value and its own lands on the pixel after the
// pair, written afterwards.
// One-channel rows, eight pixels per step: the two source values of each
// pixel are adjacent, read as one pair; the pairs of pixels 0, 1, 4, 5 and of
// 2, 3, 6, 7 fill two vectors whose even lanes are the first values and odd
// lanes the second, in pixel order per half.
struct F32Sources {
    __m256 a, b;
};

F32Sources f32_pairs8(const float* row, const std::size_t* off0) {
    auto two = [&](std::size_t i, std::size_t j) {
        // An unaligned 8-byte load: the two floats need not sit on a double's alignment.
        const __m128 lo =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + off0[i])));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(row + off0[j]));
    };
    const __m256 p0 = _mm256_insertf128_ps(_mm256_castps128_ps256(two(0, 1)), two(4, 5), 1);
    const __m256 p1 = _mm256_insertf128_ps(_mm256_castps128_ps256(two(2, 3)), two(6, 7), 1);
    return {_mm256_shuffle_ps(p0, p1, 0x88), _mm256_shuffle_ps(p0, p1, 0xdd)};
}

// f32_pairs8 when the eight pairs lie side by side from s: two four-lane
// reads per vector, no offsets.
F32Sources f32_pairs8_even(const float* s) {
    const __m256 p0 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s)), _mm_loadu_ps(s + 8), 1);
    const __m256 p1 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + 4)), _mm_loadu_ps(s + 12), 1);
    return {_mm256_shuffle_ps(p0, p1, 0x88), _mm256_shuffle_ps(p0, p1, 0xdd)};
}

template <bool Even>
F32Sources f32_sources8(const float* row, const std::size_t* off0) {
    if constexpr (Even)
        return f32_pairs8_even(row + off0[0]);
    else
        return f32_pairs8(row, off0);
}

template <bool Even>
void f32_ones(const std::size_t* off0, const float* fx, const float* row, std::size_t pairs,
              float* out) {
    for (std::size_t x = 0; x < pairs; x += 8) {
        const auto [a, b] = f32_sources8<Even>(row, off0 + x);
        const __m256 f = _mm256_loadu_ps(fx + x);
        _mm256_storeu_ps(out + x, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), f), a));
    }
}

template <std::size_t C>
void f32_pairs(const std::size_t* off0, const float* fx4, const float* row, std::size_t pairs,
               float* out) {
    for (std::size_t x = 0; x < pairs; x += 2) {
        const float* s0 = row + off0[x];
        const float* s1 = row + off0[x + 1];
        const __m256 a =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0)), _mm_loadu_ps(s1), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0 + C)),
                                              _mm_loadu_ps(s1 + C), 1);
        const __m256 f = _mm256_loadu_ps(fx4 + 4 * x);
        const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), f), a);
        if constexpr (C == 4) {
            _mm256_storeu_ps(out + 4 * x, r);
        } else {
            _mm_storeu_ps(out + 3 * x, _mm256_castps256_ps128(r));
            _mm_storeu_ps(out + 3 * x + 3, _mm256_extractf128_ps(r, 1));
        }
    }
}
#endif

void f32_row(const LinearPlan& p, const float* row, F32WideColumns wide, float* out) {
    std::size_t x = 0;
#if VORNS_TARGET_AVX2
    if (p.c == 1)
        (wide.even ? f32_ones<true> : f32_ones<false>)(p.off0, p.fx, row, wide.pairs, out);
    else if (p.c == 3)
        f32_pairs<3>(p.off0, p.fx4, row, wide.pairs, out);
    else if (p.c == 4)
        f32_pairs<4>(p.off0, p.fx4, row, wide.pairs, out);
    x = wide.pairs;
    // Three or four channels: one pixel per four-lane step, the same three
    // roundings per lane. Three-channel steps read and write one value past
    // the pixel: only while the read stays in the source row and the write
    // lands on the next pixel, written afterwards.
    {
        const std::size_t* off0 = p.off0;
        const std::size_t* off1 = p.off1;
        const float* fx = p.fx;
        const std::size_t c = p.c;
        for (; x < wide.single; ++x) {
            const __m128 a = _mm_loadu_ps(row + off0[x]);
            const __m128 b = _mm_loadu_ps(row + off1[x]);
            const __m128 f = _mm_set1_ps(fx[x]);
            _mm_storeu_ps(out + x * c, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), f), a));
        }
    }
#else
    (void)wide;
#endif
    switch (p.c) {
        case 1:
            f32_row_n<1>(p, row, x, out);
            break;
        case 3:
            f32_row_n<3>(p, row, x, out);
            break;
        case 4:
            f32_row_n<4>(p, row, x, out);
            break;
        default:
            f32_row_n<0>(p, row, x, out);
            break;
    }
}

#if VORNS_TARGET_AVX2
// Whether no output row shares a source row with the one before it (as when
// shrinking by two or more): then every horizontal row serves one output row
// and the two passes can run as one.
bool f32_rows_unshared(const LinearPlan& p) {
    for (std::size_t y = 1; y < p.out_h; ++y) {
        const std::size_t a = p.row0[y - 1], b = p.row1[y - 1];
        if (p.row0[y] == a || p.row0[y] == b || p.row1[y] == a || p.row1[y] == b) return false;
    }
    return true;
}

// Both passes for one output row from its two source rows, two pixels per
// step as in f32_pairs: each horizontal value rounded, then the vertical
// blend of the two, the same steps as through the row buffers.
template <std::size_t C>
void f32_fused_pairs(const std::size_t* off0, const float* fx4, const float* r0, const float* r1,
                     float fy, std::size_t pairs, float* out) {
    const __m256 vy = _mm256_set1_ps(fy);
    // The first pixels of a pair's two blends, then the second ones.
    auto pair = [](const float* s0, const float* s1) {
        return F32Sources{
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0)), _mm_loadu_ps(s1), 1),
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0 + C)), _mm_loadu_ps(s1 + C),
                                 1)};
    };
    for (std::size_t x = 0; x < pairs; x += 2) {
        const std::size_t o0 = off0[x], o1 = off0[x + 1];
        const __m256 f = _mm256_loadu_ps(fx4 + 4 * x);
        const auto [a0, b0] = pair(r0 + o0, r0 + o1);
        const auto [a1, b1] = pair(r1 + o0, r1 + o1);
        const __m256 h0 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b0, a0), f), a0);
        const __m256 h1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b1, a1), f), a1);
        const __m256 v = quiet_nan8(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(h1, h0), vy), h0));
        if constexpr (C == 4) {
            _mm256_storeu_ps(out + 4 * x, v);
        } else {
            _mm_storeu_ps(out + 3 * x, _mm256_castps256_ps128(v));
            _mm_storeu_ps(out + 3 * x + 3, _mm256_extractf128_ps(v, 1));
        }
    }
}

// f32_fused_pairs for one-channel rows, eight pixels per step.
template <bool Even>
void f32_fused_ones(const std::size_t* off0, const float* fx, const float* r0, const float* r1,
                    float fy, std::size_t pairs, float* out) {
    const __m256 vy = _mm256_set1_ps(fy);
    for (std::size_t x = 0; x < pairs; x += 8) {
        const auto [a0, b0] = f32_sources8<Even>(r0, off0 + x);
        const auto [a1, b1] = f32_sources8<Even>(r1, off0 + x);
        const __m256 f = _mm256_loadu_ps(fx + x);
        const __m256 h0 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b0, a0), f), a0);
        const __m256 h1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b1, a1), f), a1);
        _mm256_storeu_ps(out + x,
                         quiet_nan8(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(h1, h0), vy), h0)));
    }
}

// Output row y through f32_fused_pairs, the columns after the pairs one value
// at a time.
void f32_fused_row(const LinearPlan& p, std::size_t y, const F32WideColumns& wide) {
    const std::size_t pairs = wide.pairs;
    const float* r0 = p.src + static_cast<std::ptrdiff_t>(p.row0[y]) * p.src_stride;
    const float* r1 = p.src + static_cast<std::ptrdiff_t>(p.row1[y]) * p.src_stride;
    const float fy = p.fy[y];
    const std::size_t c = p.c;
    float* d = p.dst + y * p.out_w * c;
    if (c == 1)
        (wide.even ? f32_fused_ones<true> : f32_fused_ones<false>)(p.off0, p.fx, r0, r1, fy, pairs,
                                                                   d);
    else if (c == 3)
        f32_fused_pairs<3>(p.off0, p.fx4, r0, r1, fy, pairs, d);
    else
        f32_fused_pairs<4>(p.off0, p.fx4, r0, r1, fy, pairs, d);
    for (std::size_t x = pairs; x < p.out_w; ++x) {
        const float f = p.fx[x];
        for (std::size_t k = 0; k < c; ++k) {
            const float a0 = r0[p.off0[x] + k], b0 = r0[p.off1[x] + k];
            const float a1 = r1[p.off0[x] + k], b1 = r1[p.off1[x] + k];
            const float h0 = (b0 - a0) * f + a0;
            const float h1 = (b1 - a1) * f + a1;
            d[x * c + k] = quiet_nan((h1 - h0) * fy + h0);
        }
    }
}
#endif

void linear_f32(const LinearPlan& p) {
    const std::size_t n = p.out_w * p.c;
    const F32WideColumns wide = f32_wide_columns(p);
#if VORNS_TARGET_AVX2
    if (wide.pairs != 0 && f32_rows_unshared(p)) {
        for (std::size_t y = 0; y < p.out_h; ++y) f32_fused_row(p, y, wide);
        return;
    }
#endif
    RowPair<float> rows(p.upper, p.lower);
    auto compute = [&](std::size_t r, float* buf) {
        f32_row(p, p.src + static_cast<std::ptrdiff_t>(r) * p.src_stride, wide, buf);
    };
    for (std::size_t y = 0; y < p.out_h; ++y) {
        rows.hold(p.row0[y], p.row1[y], compute);
        const float* upper = rows.upper();
        const float* lower = rows.lower();
        const float fy = p.fy[y];
        float* d = p.dst + y * n;
        for (std::size_t j = 0; j < n; ++j) d[j] = quiet_nan((lower[j] - upper[j]) * fy + upper[j]);
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{linear_f32};

}  // namespace vorns_core::ops::resize::f32::VORNS_TARGET
