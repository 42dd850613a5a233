// The loops of the convolution resampler (resample.cpp builds the tap tables
// and weights once per call), compiled once into the portable build
// (resample.cpp) and once into the AVX2 build (resample_avx2.cpp). Include
// with VORNS_TARGET defined. Integer arithmetic only; the AVX2 build's passes
// (16-bit multiply-adds over tap pairs) compute the same sums, shifts and
// clamps as the loops they stand in for, so both builds give the same bytes.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including resample_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::resample::VORNS_TARGET {
namespace {

#if VORNS_TARGET_AVX2
// Two adjacent 16-bit weights as one 32-bit lane value for madd: the first in
// the low half, multiplying the first element of each pair.
inline std::int32_t weight_pair(const std::int16_t* w) {
    std::int32_t v;
    std::memcpy(&v, w, sizeof v);
    return v;
}

// K taps known when compiled (0: taps at run time), so that the row pointers
// and weight pairs of the common windows stay in registers.
template <std::size_t K>
std::size_t fir_vertical_k(const std::uint8_t* const* rows_in, const std::int16_t* weights_in,
                           std::size_t taps_in, std::size_t n, std::int16_t* out) {
    const std::size_t taps = K != 0 ? K : taps_in;
    const std::uint8_t* fixed_rows[K != 0 ? K : 1];
    __m256i fixed_w[K != 0 ? K / 2 : 1];
    if constexpr (K != 0) {
        for (std::size_t t = 0; t < K; ++t) fixed_rows[t] = rows_in[t];
        for (std::size_t t = 0; t < K; t += 2)
            fixed_w[t / 2] = _mm256_set1_epi32(weight_pair(weights_in + t));
    }
    const std::uint8_t* const* rows = K != 0 ? fixed_rows : rows_in;
    auto weight = [&](std::size_t t) {
        if constexpr (K != 0)
            return fixed_w[t / 2];
        else
            return _mm256_set1_epi32(weight_pair(weights_in + t));
    };
    const std::size_t done = n & ~std::size_t{15};
    const __m256i round = _mm256_set1_epi32(128);
    // [-8192, 24575] lies inside the 16-bit range, so clamping after the
    // saturating pack equals clamping the 32-bit sums.
    const __m256i lo_clamp = _mm256_set1_epi16(-8192);
    const __m256i hi_clamp = _mm256_set1_epi16(24575);
    auto finish = [&](__m256i lo, __m256i hi) {
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 8);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 8);
        // packs works per lane (values 0-3, 8-11 | 4-7, 12-15); the 64-bit
        // permute restores the order.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
        return _mm256_min_epi16(_mm256_max_epi16(v, lo_clamp), hi_clamp);
    };
    std::size_t j = 0;
    for (; j + 32 <= done; j += 32) {
        __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (std::size_t t = 0; t < taps; t += 2) {
            const __m256i w = weight(t);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + j));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + j));
            // Bytes of the two rows side by side, widened: one tap pair per
            // 32-bit lane. unpack works per lane: values 0-7 | 16-23 and
            // 8-15 | 24-31.
            const __m256i zero = _mm256_setzero_si256();
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        // acc[0] holds values 0-3 | 16-19, acc[1] 4-7 | 20-23, acc[2]
        // 8-11 | 24-27, acc[3] 12-15 | 28-31; packing pairs of them gives
        // 0-7 | 16-23 and 8-15 | 24-31, and the halves are then regrouped.
        for (auto& v : acc) v = _mm256_srai_epi32(_mm256_add_epi32(v, round), 8);
        const __m256i x = _mm256_min_epi16(
            _mm256_max_epi16(_mm256_packs_epi32(acc[0], acc[1]), lo_clamp), hi_clamp);
        const __m256i y = _mm256_min_epi16(
            _mm256_max_epi16(_mm256_packs_epi32(acc[2], acc[3]), lo_clamp), hi_clamp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_permute2x128_si256(x, y, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 16),
                            _mm256_permute2x128_si256(x, y, 0x31));
    }
    for (; j < done; j += 16) {
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = _mm256_setzero_si256();
        for (std::size_t t = 0; t < taps; t += 2) {
            const __m256i w = weight(t);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + j));
            acc0 = _mm256_add_epi32(
                acc0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), w));
            acc1 = _mm256_add_epi32(
                acc1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)), w));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), finish(acc0, acc1));
    }
    return done;
}

std::size_t fir_vertical_u8(const std::uint8_t* const* rows, const std::int16_t* weights,
                            std::size_t taps, std::size_t n, std::int16_t* out) {
    switch (taps) {
        case 4:
            return fir_vertical_k<4>(rows, weights, taps, n, out);
        case 6:
            return fir_vertical_k<6>(rows, weights, taps, n, out);
        case 8:
            return fir_vertical_k<8>(rows, weights, taps, n, out);
        default:
            return fir_vertical_k<0>(rows, weights, taps, n, out);
    }
}

namespace {

// In each lane: channel k's values of two neighbouring taps side by side
// (16-bit elements k and C + k of a load), zeros for absent channels.
template <std::size_t C>
__m256i pair_mask() {
    alignas(32) std::int8_t m[32];
    for (int lane = 0; lane < 2; ++lane)
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t* d = m + 16 * lane + 4 * k;
            const bool on = k < C;
            d[0] = on ? static_cast<std::int8_t>(2 * k) : -1;
            d[1] = on ? static_cast<std::int8_t>(2 * k + 1) : -1;
            d[2] = on ? static_cast<std::int8_t>(2 * (C + k)) : -1;
            d[3] = on ? static_cast<std::int8_t>(2 * (C + k) + 1) : -1;
        }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// Packs four pixels held as four bytes each into 4 * C contiguous bytes.
template <std::size_t C>
__m128i compact_mask() {
    alignas(16) std::int8_t m[16];
    for (std::size_t j = 0; j < 16; ++j) m[j] = -1;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t k = 0; k < C; ++k) m[i * C + k] = static_cast<std::int8_t>(4 * i + k);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Four output pixels x0..x3 (two pairs with their weight blocks), returned as
// 4 * C bytes at the bottom of the register.
template <std::size_t C, std::size_t K>
inline __m128i fir_block(const std::int16_t* mid, const std::size_t* starts, std::size_t taps,
                         std::size_t x0, std::size_t x1, std::size_t x2, std::size_t x3,
                         const std::int32_t* wa, const std::int32_t* wb, __m256i mask,
                         __m128i compact) {
    const std::size_t pairs = (K != 0 ? K : taps) / 2;
    const std::int16_t* p0 = mid + starts[x0] * C;
    const std::int16_t* p1 = mid + starts[x1] * C;
    const std::int16_t* p2 = mid + starts[x2] * C;
    const std::int16_t* p3 = mid + starts[x3] * C;
    __m256i a = _mm256_setzero_si256();
    __m256i b = _mm256_setzero_si256();
    for (std::size_t q = 0; q < pairs; ++q) {
        const std::size_t o = 2 * q * C;
        const __m256i va = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p1 + o),
                                               reinterpret_cast<const __m128i*>(p0 + o));
        const __m256i vb = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p3 + o),
                                               reinterpret_cast<const __m128i*>(p2 + o));
        const __m256i ga = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa + 8 * q));
        const __m256i gb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb + 8 * q));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_shuffle_epi8(va, mask), ga));
        b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_shuffle_epi8(vb, mask), gb));
    }
    const __m256i round = _mm256_set1_epi32(1 << 19);
    a = _mm256_srai_epi32(_mm256_add_epi32(a, round), 20);
    b = _mm256_srai_epi32(_mm256_add_epi32(b, round), 20);
    // Saturating packs clamp to [0, 255]; lanes hold x0 x2 | x1 x3, and the
    // permute puts the four pixels in order.
    __m256i s = _mm256_packs_epi32(a, b);
    s = _mm256_packus_epi16(s, s);
    s = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return _mm_shuffle_epi8(_mm256_castsi256_si128(s), compact);
}

template <std::size_t C, std::size_t K>
void fir_horizontal(const std::int16_t* mid, const std::size_t* starts, const std::int32_t* pw,
                    std::size_t taps, std::size_t n_out, std::uint8_t* out) {
    const std::size_t block_stride = (K != 0 ? K : taps) / 2 * 8;  // per pixel pair
    const std::size_t n_pairs = (n_out + 1) / 2;
    const __m256i mask = pair_mask<C>();
    const __m128i compact = compact_mask<C>();
    const std::size_t row_bytes = n_out * C;
    std::size_t x = 0;
    for (; x + 4 <= n_out; x += 4) {
        const std::int32_t* wa = pw + (x / 2) * block_stride;
        const __m128i r = fir_block<C, K>(mid, starts, taps, x, x + 1, x + 2, x + 3, wa,
                                          wa + block_stride, mask, compact);
        // A full 16-byte store may spill past these pixels into the next
        // ones, written afterwards; near the row's end only 4 * C bytes go.
        if (x * C + 16 <= row_bytes) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * C), r);
        } else {
            alignas(16) std::uint8_t tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), r);
            std::memcpy(out + x * C, tmp, 4 * C);
        }
    }
    if (x < n_out) {
        // One to three pixels left: the block runs with its indices held at
        // the last pixel, and only the real pixels are kept.
        const std::size_t last = n_out - 1;
        auto at = [last](std::size_t i) { return i < last ? i : last; };
        const std::size_t b0 = x / 2, b1 = b0 + 1 < n_pairs ? b0 + 1 : b0;
        const __m128i r =
            fir_block<C, K>(mid, starts, taps, at(x), at(x + 1), at(x + 2), at(x + 3),
                            pw + b0 * block_stride, pw + b1 * block_stride, mask, compact);
        alignas(16) std::uint8_t tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), r);
        std::memcpy(out + x * C, tmp, (n_out - x) * C);
    }
}

template <std::size_t C>
void fir_horizontal_c(const std::int16_t* mid, const std::size_t* starts, const std::int32_t* pw,
                      std::size_t taps, std::size_t n_out, std::uint8_t* out) {
    switch (taps) {
        case 2:
            fir_horizontal<C, 2>(mid, starts, pw, taps, n_out, out);
            break;
        case 4:
            fir_horizontal<C, 4>(mid, starts, pw, taps, n_out, out);
            break;
        case 6:
            fir_horizontal<C, 6>(mid, starts, pw, taps, n_out, out);
            break;
        case 8:
            fir_horizontal<C, 8>(mid, starts, pw, taps, n_out, out);
            break;
        default:
            fir_horizontal<C, 0>(mid, starts, pw, taps, n_out, out);
            break;
    }
}

}  // namespace

void fir_horizontal_i16(const std::int16_t* mid, std::size_t channels, const std::size_t* starts,
                        const std::int32_t* pair_weights, std::size_t taps, std::size_t n_out,
                        std::uint8_t* out) {
    if (n_out == 0) return;
    switch (channels) {
        case 1:
            fir_horizontal_c<1>(mid, starts, pair_weights, taps, n_out, out);
            break;
        case 2:
            fir_horizontal_c<2>(mid, starts, pair_weights, taps, n_out, out);
            break;
        case 3:
            fir_horizontal_c<3>(mid, starts, pair_weights, taps, n_out, out);
            break;
        default:
            fir_horizontal_c<4>(mid, starts, pair_weights, taps, n_out, out);
            break;
    }
}

#endif

// The convolution resampler's vertical pass of values [from, n): Q14 sums of
// the window's rows, rounded to Q6 and clamped.
void fir_vertical(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t taps,
                  std::size_t from, std::size_t n, std::int16_t* mid, std::int32_t* acc) {
    if (from >= n) return;
    for (std::size_t j = from; j < n; ++j) acc[j] = 0;
    for (std::size_t t = 0; t < taps; ++t) {
        const std::int32_t wt = weights[t];
        if (wt == 0) continue;
        const std::uint8_t* r = rows[t];
        for (std::size_t j = from; j < n; ++j) acc[j] += wt * static_cast<std::int32_t>(r[j]);
    }
    constexpr int shift = resample::kWeightBits - resample::kMidBits;
    constexpr std::int32_t round = 1 << (shift - 1);
    for (std::size_t j = from; j < n; ++j) {
        const std::int32_t v = (acc[j] + round) >> shift;
        mid[j] = static_cast<std::int16_t>(v < resample::kMidMin   ? resample::kMidMin
                                           : v > resample::kMidMax ? resample::kMidMax
                                                                   : v);
    }
}

#if !VORNS_TARGET_AVX2
// The portable horizontal pass (the AVX2 build's is fir_horizontal_i16): Q20 sums of the window's
// Q6 values, rounded to bytes.
template <std::size_t C>
void fir_horizontal_n(const std::int16_t* mid, const std::size_t* starts,
                      const std::int16_t* weights, std::size_t taps, std::size_t n_out,
                      std::uint8_t* out) {
    constexpr int shift = resample::kWeightBits + resample::kMidBits;
    constexpr std::int32_t round = 1 << (shift - 1);
    for (std::size_t x = 0; x < n_out; ++x) {
        const std::int16_t* p = mid + starts[x] * C;
        const std::int16_t* w = weights + x * taps;
        std::int32_t acc[C] = {};
        for (std::size_t t = 0; t < taps; ++t)
            for (std::size_t k = 0; k < C; ++k)
                acc[k] += static_cast<std::int32_t>(w[t]) * static_cast<std::int32_t>(p[t * C + k]);
        for (std::size_t k = 0; k < C; ++k) {
            const std::int32_t v = (acc[k] + round) >> shift;
            out[x * C + k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void fir_horizontal_rows(const FirJob& j, std::uint8_t* out) {
    switch (j.c) {
        case 1:
            fir_horizontal_n<1>(j.mid, j.x_start, j.x_weights, j.x_taps, j.out_w, out);
            break;
        case 2:
            fir_horizontal_n<2>(j.mid, j.x_start, j.x_weights, j.x_taps, j.out_w, out);
            break;
        case 3:
            fir_horizontal_n<3>(j.mid, j.x_start, j.x_weights, j.x_taps, j.out_w, out);
            break;
        default:
            fir_horizontal_n<4>(j.mid, j.x_start, j.x_weights, j.x_taps, j.out_w, out);
            break;
    }
}
#endif

void fir_rows(const FirJob& j) {
    for (std::size_t y = 0; y < j.out_h; ++y) {
        // Taps past the box's last row carry zero weight; they point at that
        // row so every pointer stays inside the source.
        for (std::size_t t = 0; t < j.y_taps; ++t) {
            const std::size_t i = j.y_start[y] + t;
            const std::size_t r = j.y_lo + (i < j.n_rows - 1 ? i : j.n_rows - 1);
            j.rows[t] = j.src + static_cast<std::ptrdiff_t>(r) * j.src_stride;
        }
        const std::int16_t* wy = j.y_weights + y * j.y_taps;
        std::uint8_t* out_row = j.dst + y * j.out_w * j.c;
#if VORNS_TARGET_AVX2
        const std::size_t done = fir_vertical_u8(j.rows, wy, j.y_taps, j.n_mid, j.mid);
        fir_vertical(j.rows, wy, j.y_taps, done, j.n_mid, j.mid, j.acc);
        fir_horizontal_i16(j.mid, j.c, j.x_start, j.pair_weights, j.x_taps, j.out_w, out_row);
#else
        fir_vertical(j.rows, wy, j.y_taps, 0, j.n_mid, j.mid, j.acc);
        fir_horizontal_rows(j, out_row);
#endif
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{fir_rows};

}  // namespace vorns_core::ops::resample::VORNS_TARGET
