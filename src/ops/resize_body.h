// The loops of the uint8 resize kernel, compiled once into the portable build
// (resize.cpp) and once into the AVX2 build (resize_avx2.cpp): the
// fixed-point bilinear rows, the exact halving and the convolution
// resampler's passes. Include with VORNS_TARGET defined. Integer arithmetic
// only; the AVX2 build's explicit routines (eight three-channel pixels per
// step for the bilinear, 16-bit multiply-adds over tap pairs for the
// resampler) compute the same sums, shifts and clamps as the loops they
// stand in for, so both builds give the same bytes.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including resize_body.h"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "resize_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::resize::u8::VORNS_TARGET {
namespace {

#if VORNS_TARGET_AVX2
using PlanarRows = std::array<std::span<const std::int32_t>, 3>;


namespace {

inline __m256i load8(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store8(std::int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Two adjacent 16-bit weights as one 32-bit lane value for madd: the first in
// the low half, multiplying the first element of each pair.
inline std::int32_t weight_pair(const std::int16_t* w) {
    std::int32_t v;
    std::memcpy(&v, w, sizeof v);
    return v;
}

}  // namespace

bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
               std::span<const std::int32_t, 8> off1, std::span<const std::int32_t, 8> w0,
               std::span<const std::int32_t, 8> w1, std::span<std::int32_t, 8> out0,
               std::span<std::int32_t, 8> out1, std::span<std::int32_t, 8> out2) {
    const __m256i i0 = load8(off0.data());
    const __m256i i1 = load8(off1.data());
    // Every one of the sixteen four-byte reads must lie inside the source. The
    // limit is formed in 64 bits, so a source shorter than four bytes cannot
    // wrap it around.
    const std::int64_t limit64 = static_cast<std::int64_t>(src.size()) - 4;
    if (limit64 < 0) return false;
    const __m256i limit =
        _mm256_set1_epi32(static_cast<std::int32_t>(limit64 < 2147483647 ? limit64 : 2147483647));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bad = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(i0, limit), _mm256_cmpgt_epi32(i1, limit)),
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, i0), _mm256_cmpgt_epi32(zero, i1)));
    if (!_mm256_testz_si256(bad, bad)) return false;

    const std::uint8_t* base = src.data();
    const __m256i vw0 = load8(w0.data());
    const __m256i vw1 = load8(w1.data());
    const bool small_weights =
        _mm256_testz_si256(_mm256_or_si256(vw0, vw1), _mm256_set1_epi32(~0x7fff));
    // Weights within [0, 32767] make w0 * s0 + w1 * s1 one 16-bit
    // multiply-add of the byte pair (s0, s1) per lane.
    const __m256i wpair = _mm256_or_si256(vw0, _mm256_slli_epi32(vw1, 16));
    std::int32_t* outs[3] = {out0.data(), out1.data(), out2.data()};

    // Neighbours side by side (second offset three past the first) and room
    // for an eight-byte read at every first offset: one load per pixel
    // brings both neighbours.
    const __m256i adjacent = _mm256_cmpeq_epi32(_mm256_sub_epi32(i1, i0), _mm256_set1_epi32(3));
    if (small_weights && _mm256_testc_si256(adjacent, _mm256_set1_epi32(-1)) && limit64 >= 4) {
        const __m256i limit8 = _mm256_set1_epi32(
            static_cast<std::int32_t>(limit64 - 4 < 2147483647 ? limit64 - 4 : 2147483647));
        if (_mm256_testz_si256(_mm256_cmpgt_epi32(i0, limit8), _mm256_cmpgt_epi32(i0, limit8))) {
            auto q = [base](std::int32_t o) {
                long long v;
                std::memcpy(&v, base + o, 8);
                return v;
            };
            // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, so that the two shuffles
            // below land every pixel in its own lane in order.
            const __m256i a = _mm256_setr_epi64x(q(off0[0]), q(off0[1]), q(off0[4]), q(off0[5]));
            const __m256i b = _mm256_setr_epi64x(q(off0[2]), q(off0[3]), q(off0[6]), q(off0[7]));
            for (int k = 0; k < 3; ++k) {
                const char z = -1;
                const __m256i ma = _mm256_setr_epi8(
                    char(k), z, char(3 + k), z, char(8 + k), z, char(11 + k), z, z, z, z, z, z, z, z,
                    z, char(k), z, char(3 + k), z, char(8 + k), z, char(11 + k), z, z, z, z, z, z, z,
                    z, z);
                const __m256i mb = _mm256_setr_epi8(
                    z, z, z, z, z, z, z, z, char(k), z, char(3 + k), z, char(8 + k), z,
                    char(11 + k), z, z, z, z, z, z, z, z, z, char(k), z, char(3 + k), z,
                    char(8 + k), z, char(11 + k), z);
                const __m256i pairs =
                    _mm256_or_si256(_mm256_shuffle_epi8(a, ma), _mm256_shuffle_epi8(b, mb));
                store8(outs[k], _mm256_madd_epi16(pairs, wpair));
            }
            return true;
        }
    }

    // Sixteen plain four-byte loads: hardware gathers are slow on many
    // processors (and microcode-throttled on some).
    auto pixels = [base](std::span<const std::int32_t, 8> off) {
        std::int32_t v[8];
        for (int i = 0; i < 8; ++i) std::memcpy(&v[i], base + off[i], 4);
        return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    };
    const __m256i p0 = pixels(off0);
    const __m256i p1 = pixels(off1);
    if (small_weights) {
        for (int k = 0; k < 3; ++k) {
            const __m256i lo = _mm256_setr_epi8(k, -1, -1, -1, 4 + k, -1, -1, -1, 8 + k, -1, -1, -1,
                                                12 + k, -1, -1, -1, k, -1, -1, -1, 4 + k, -1, -1,
                                                -1, 8 + k, -1, -1, -1, 12 + k, -1, -1, -1);
            const __m256i hi = _mm256_setr_epi8(-1, -1, k, -1, -1, -1, 4 + k, -1, -1, -1, 8 + k, -1,
                                                -1, -1, 12 + k, -1, -1, -1, k, -1, -1, -1, 4 + k,
                                                -1, -1, -1, 8 + k, -1, -1, -1, 12 + k, -1);
            const __m256i pairs =
                _mm256_or_si256(_mm256_shuffle_epi8(p0, lo), _mm256_shuffle_epi8(p1, hi));
            store8(outs[k], _mm256_madd_epi16(pairs, wpair));
        }
        return true;
    }
    const __m256i byte = _mm256_set1_epi32(0xff);
    for (int k = 0; k < 3; ++k) {
        const __m128i shift = _mm_cvtsi32_si128(8 * k);
        const __m256i a = _mm256_and_si256(_mm256_srl_epi32(p0, shift), byte);
        const __m256i b = _mm256_and_si256(_mm256_srl_epi32(p1, shift), byte);
        store8(outs[k], _mm256_add_epi32(_mm256_mullo_epi32(a, vw0), _mm256_mullo_epi32(b, vw1)));
    }
    return true;
}

void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0,
              std::int32_t wy1, std::span<std::uint8_t> out) {
    const std::size_t groups = out.size() / 3 / 8;
    // Per 128-bit lane the packed bytes are R0-3 G0-3 B0-3 and four more;
    // this interleaves them into four RGB pixels (12 bytes).
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,
                                                0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    // The two lanes' 12 bytes brought together in the low 24 bytes.
    const __m256i gather24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint8_t* dst = out.data();
    auto store24 = [&](std::size_t g, __m256i bytes) {
        const __m256i px = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, interleave), gather24);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24 * g), _mm256_castsi256_si128(px));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 24 * g + 16),
                         _mm256_extracti128_si256(px, 1));
    };

    // Fast form: with values in [0, 2^20), v >> 4 fits 16 unsigned bits and
    // the high half of the unsigned 16 x 16-bit product is exactly
    // ((v >> 4) * w) >> 16; the weights' bound keeps the sums within 16 bits.
    // Each lane carries the upper row's four values in its low half and the
    // lower row's in its high half. Groups with other values take the 32-bit
    // form.
    const bool fast_weights = wy0 >= 0 && wy1 >= 0 && wy0 + wy1 <= 16384;
    const __m256i w16 = _mm256_setr_epi16(
        short(wy0), short(wy0), short(wy0), short(wy0), short(wy1), short(wy1), short(wy1),
        short(wy1), short(wy0), short(wy0), short(wy0), short(wy0), short(wy1), short(wy1),
        short(wy1), short(wy1));
    const __m256i out_of_range = _mm256_set1_epi32(~((1 << 20) - 1));
    const __m256i two16 = _mm256_set1_epi16(2);
    const __m256i vw0 = _mm256_set1_epi32(wy0);
    const __m256i vw1 = _mm256_set1_epi32(wy1);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t g = 0; g < groups; ++g) {
        __m256i u[3], l[3];
        __m256i any = zero;
        for (int c = 0; c < 3; ++c) {
            u[c] = load8(upper[c].data() + 8 * g);
            l[c] = load8(lower[c].data() + 8 * g);
            any = _mm256_or_si256(any, _mm256_or_si256(u[c], l[c]));
        }
        __m256i ch[3];
        if (fast_weights && _mm256_testz_si256(any, out_of_range)) {
            for (int c = 0; c < 3; ++c) {
                const __m256i p = _mm256_mulhi_epu16(
                    _mm256_packus_epi32(_mm256_srli_epi32(u[c], 4), _mm256_srli_epi32(l[c], 4)), w16);
                const __m256i sum = _mm256_add_epi16(p, _mm256_bsrli_epi128(p, 8));
                ch[c] = _mm256_srli_epi16(_mm256_add_epi16(sum, two16), 2);
            }
            // Low halves hold pixels 0-3 | 4-7 of each channel; the unsigned
            // pack clamps to 255 (values stay below 2^15).
            store24(g, _mm256_packus_epi16(_mm256_unpacklo_epi64(ch[0], ch[1]), ch[2]));
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const __m256i a =
                _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(u[c], 4), vw0), 16);
            const __m256i b =
                _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(l[c], 4), vw1), 16);
            ch[c] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), two), 2);
        }
        // Saturating packs: 32 to 16 bits signed, then 16 to 8 bits unsigned,
        // together the clamp to [0, 255].
        const __m256i rg = _mm256_packs_epi32(ch[0], ch[1]);
        const __m256i bz = _mm256_packs_epi32(ch[2], zero);
        store24(g, _mm256_packus_epi16(rg, bz));
    }
}

std::size_t halve_rgb8(const std::uint8_t* a, const std::uint8_t* b, std::size_t out_w,
                       std::uint8_t* out) {
    // Per 128-bit lane: four source pixels (12 bytes, loaded 16) make two
    // output pixels; each channel's two bytes are brought side by side and
    // summed by one multiply-add with ones.
    const __m256i pair = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1, 0,
                                          3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    // The six result bytes of each lane, lane 1's after lane 0's.
    const __m256i gather6 =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const std::size_t n_bytes = 6 * out_w;
    std::size_t x = 0;
    // Four output pixels per step read 24 + 4 bytes of each row.
    for (; 6 * x + 28 <= n_bytes; x += 4) {
        const std::uint8_t* pa = a + 6 * x;
        const std::uint8_t* pb = b + 6 * x;
        const __m256i va = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pa + 12),
                                               reinterpret_cast<const __m128i*>(pa));
        const __m256i vb = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(pb + 12),
                                               reinterpret_cast<const __m128i*>(pb));
        const __m256i sa = _mm256_maddubs_epi16(_mm256_shuffle_epi8(va, pair), ones);
        const __m256i sb = _mm256_maddubs_epi16(_mm256_shuffle_epi8(vb, pair), ones);
        const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sa, sb), two), 2);
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(mean, mean), gather6);
        // Lane 0 holds pixels x, x + 1 (6 bytes), lane 1 pixels x + 2, x + 3.
        std::uint64_t lo, hi;
        lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(bytes)));
        hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(bytes, 1)));
        std::memcpy(out + 3 * x, &lo, 6);
        std::memcpy(out + 3 * x + 6, &hi, 6);
    }
    return x;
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
        if (!hres_rgb8(whole, std::span<const std::int32_t, 8>(p.abs0 + x, 8),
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

// The horizontal pass: Q20 sums of the window's Q6 values, rounded to bytes.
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
        std::size_t done = 0;
#if VORNS_TARGET_AVX2
        if (j.wide) {
            done = fir_vertical_u8(j.rows, wy, j.y_taps, j.n_mid, j.mid);
            fir_vertical(j.rows, wy, j.y_taps, done, j.n_mid, j.mid, j.acc);
            fir_horizontal_i16(j.mid, j.c, j.x_start, j.pair_weights, j.x_taps, j.out_w, out_row);
            continue;
        }
#endif
        fir_vertical(j.rows, wy, j.y_taps, done, j.n_mid, j.mid, j.acc);
        fir_horizontal_rows(j, out_row);
    }
}

// The three-channel routines behind simd::x86::hres_rgb8 and vres_rgb.
bool hres_entry(const std::uint8_t* src, std::size_t src_len, const std::int32_t* off0,
                const std::int32_t* off1, const std::int32_t* w0, const std::int32_t* w1,
                std::int32_t* out0, std::int32_t* out1, std::int32_t* out2) {
#if VORNS_TARGET_AVX2
    return hres_rgb8(std::span<const std::uint8_t>(src, src_len),
                     std::span<const std::int32_t, 8>(off0, 8),
                     std::span<const std::int32_t, 8>(off1, 8),
                     std::span<const std::int32_t, 8>(w0, 8),
                     std::span<const std::int32_t, 8>(w1, 8),
                     std::span<std::int32_t, 8>(out0, 8), std::span<std::int32_t, 8>(out1, 8),
                     std::span<std::int32_t, 8>(out2, 8));
#else
    // Every four-byte read at the sixteen offsets must lie inside the source.
    for (int i = 0; i < 8; ++i)
        for (const std::int32_t o : {off0[i], off1[i]})
            if (o < 0 || src_len < 4 || static_cast<std::size_t>(o) > src_len - 4) return false;
    std::int32_t* outs[3] = {out0, out1, out2};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 8; ++i)
            outs[k][i] = w0[i] * static_cast<std::int32_t>(src[off0[i] + k]) +
                         w1[i] * static_cast<std::int32_t>(src[off1[i] + k]);
    return true;
#endif
}

void vres_entry(const PlanarRows3& upper, const PlanarRows3& lower, std::int32_t wy0,
                std::int32_t wy1, std::uint8_t* out, std::size_t out_len) {
    const std::size_t n = out_len / 3 / 8 * 8;
#if VORNS_TARGET_AVX2
    const PlanarRows u = {std::span<const std::int32_t>(upper.rows[0], n),
                          std::span<const std::int32_t>(upper.rows[1], n),
                          std::span<const std::int32_t>(upper.rows[2], n)};
    const PlanarRows l = {std::span<const std::int32_t>(lower.rows[0], n),
                          std::span<const std::int32_t>(lower.rows[1], n),
                          std::span<const std::int32_t>(lower.rows[2], n)};
    vres_rgb(u, l, wy0, wy1, std::span<std::uint8_t>(out, out_len));
#else
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            out[3 * i + k] = blend(upper.rows[k][i], lower.rows[k][i], wy0, wy1);
#endif
}

// Horizontal float32 row: (s1 - s0) * fx + s0 per output column and channel.
template <std::size_t N>
void f32_row_n(const F32LinearPlan& p, const float* row, std::size_t from, float* out) {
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

F32WideColumns f32_wide_columns(const F32LinearPlan& p) {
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
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0)),
                                              _mm_loadu_ps(s1), 1);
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

void f32_row(const F32LinearPlan& p, const float* row, F32WideColumns wide, float* out) {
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
bool f32_rows_unshared(const F32LinearPlan& p) {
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
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s0 + C)),
                                 _mm_loadu_ps(s1 + C), 1)};
    };
    for (std::size_t x = 0; x < pairs; x += 2) {
        const std::size_t o0 = off0[x], o1 = off0[x + 1];
        const __m256 f = _mm256_loadu_ps(fx4 + 4 * x);
        const auto [a0, b0] = pair(r0 + o0, r0 + o1);
        const auto [a1, b1] = pair(r1 + o0, r1 + o1);
        const __m256 h0 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b0, a0), f), a0);
        const __m256 h1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b1, a1), f), a1);
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(h1, h0), vy), h0);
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
        _mm256_storeu_ps(out + x, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(h1, h0), vy), h0));
    }
}

// Output row y through f32_fused_pairs, the columns after the pairs one value
// at a time.
void f32_fused_row(const F32LinearPlan& p, std::size_t y, const F32WideColumns& wide) {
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
            d[x * c + k] = (h1 - h0) * fy + h0;
        }
    }
}
#endif

void linear_f32(const F32LinearPlan& p) {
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
        for (std::size_t j = 0; j < n; ++j) d[j] = (lower[j] - upper[j]) * fy + upper[j];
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
        if (p.rgb_routine) done = halve_rgb8(a, b, p.out_w, d);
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
    const bool planar = p.off0_32 != nullptr;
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
            const PlanarRows u = {std::span<const std::int32_t>(upper, w),
                                  std::span<const std::int32_t>(upper + w, w),
                                  std::span<const std::int32_t>(upper + 2 * w, w)};
            const PlanarRows l = {std::span<const std::int32_t>(lower, w),
                                  std::span<const std::int32_t>(lower + w, w),
                                  std::span<const std::int32_t>(lower + 2 * w, w)};
            vres_rgb(u, l, wy0, wy1, std::span<std::uint8_t>(d, 3 * wide));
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
const Kernels table{resize_u8_impl, halve_u8, fir_rows, linear_f32, hres_entry, vres_entry};

}  // namespace vorns_core::ops::resize::u8::VORNS_TARGET
