// AVX2 routines of the uint8 linear resize, eight three-channel pixels per
// step: the horizontal gather of the bilinear, its vertical blend to
// interleaved bytes, and the exact halving. Integer arithmetic only, the same
// sums, shifts and clamps as the loops of resize_u8_body.h they stand in for,
// so the bytes equal the portable build's. Included only by AVX2 builds, each
// of which keeps its own copy (internal linkage).
#pragma once

#if !VORNS_TARGET_AVX2 || !defined(__AVX2__)
#error "simd_x86_resize.h belongs to the AVX2 builds"
#endif

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorns_core::ops::simd::x86 {
namespace {

inline __m256i load8(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store8(std::int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Horizontal bilinear of eight three-channel pixels: for pixel p and channel
// k, out_k[p] = w0[p] * src[off0[p] + k] + w1[p] * src[off1[p] + k], offsets
// in bytes from the start of src. Reads four bytes at each offset, so it
// refuses (returns false, writes nothing) when a read would pass the end.
inline bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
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
                const __m256i ma =
                    _mm256_setr_epi8(char(k), z, char(3 + k), z, char(8 + k), z, char(11 + k), z, z,
                                     z, z, z, z, z, z, z, char(k), z, char(3 + k), z, char(8 + k),
                                     z, char(11 + k), z, z, z, z, z, z, z, z, z);
                const __m256i mb =
                    _mm256_setr_epi8(z, z, z, z, z, z, z, z, char(k), z, char(3 + k), z,
                                     char(8 + k), z, char(11 + k), z, z, z, z, z, z, z, z, z,
                                     char(k), z, char(3 + k), z, char(8 + k), z, char(11 + k), z);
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

// Channels R, G, B of one horizontal row, held as three planar rows.
using PlanarRows = std::array<std::span<const std::int32_t>, 3>;

// Vertical bilinear step: for every pixel i of the first 8 * floor(n / 8),
// n = out.size() / 3, and channel c, byte 3i + c of out =
// clamp((((U_c[i] >> 4) * wy0 >> 16) + ((L_c[i] >> 4) * wy1 >> 16) + 2) >> 2,
// 0, 255). Later bytes are left untouched; only the row starts are read.
inline void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0,
                     std::int32_t wy1, std::span<std::uint8_t> out) {
    const std::size_t groups = out.size() / 3 / 8;
    // Per 128-bit lane the packed bytes are R0-3 G0-3 B0-3 and four more;
    // this interleaves them into four RGB pixels (12 bytes).
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                         6, 10, 3, 7, 11, -1, -1, -1, -1);
    // The two lanes' 12 bytes brought together in the low 24 bytes.
    const __m256i gather24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint8_t* dst = out.data();
    auto store24 = [&](std::size_t g, __m256i bytes) {
        const __m256i px =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, interleave), gather24);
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
    const __m256i w16 =
        _mm256_setr_epi16(short(wy0), short(wy0), short(wy0), short(wy0), short(wy1), short(wy1),
                          short(wy1), short(wy1), short(wy0), short(wy0), short(wy0), short(wy0),
                          short(wy1), short(wy1), short(wy1), short(wy1));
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
                    _mm256_packus_epi32(_mm256_srli_epi32(u[c], 4), _mm256_srli_epi32(l[c], 4)),
                    w16);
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

inline std::size_t halve_rgb8(const std::uint8_t* a, const std::uint8_t* b, std::size_t out_w,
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

}  // namespace
}  // namespace vorns_core::ops::simd::x86
