// The loops of the HSV edit, compiled once into the portable build (hsv.cpp)
// and once into the AVX2 build (hsv_avx2.cpp). Include with VORNS_TARGET
// defined. The forward conversion is 32-bit integer arithmetic; the way back
// is float32 whose two multiply-adds are fused (std::fma, one rounding) and
// whose other steps are not contracted, so both builds, and the explicit
// eight-pixel routine, give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including hsv_body.h"
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hsv_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>

#include "simd_x86_rgb.h"
#endif

namespace vorns_core::ops::hsv::VORNS_TARGET {
namespace {

// edit_rows uses this width to place the boundary between truncated and rounded pixels, so
// changing it changes output bytes, not just speed. The AVX2 routine also relies on it being a
// multiple of eight.
constexpr std::size_t kBlock = 32;
// As float32 this lies just above 1/30, so a hue that is a multiple of 30 lands in the sector it
// starts: 90 * kInv30 comes out at 3 or slightly more, not just below.
constexpr float kInv30 = 0.033333335f;
// Also just above its fraction: 255 * kInv255 rounds to exactly 1.0, and a value v scaled down and
// multiplied by 255 again still truncates to v, as the block part needs.
constexpr float kInv255 = 0.003921569f;

inline std::int32_t clamp255(std::int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

// Steps 1 and 2 for one pixel: integer h, s, v of (r, g, b), then the edit.
inline void to_hsv(std::int32_t r, std::int32_t g, std::int32_t b, const Plan& pl,
                   std::int32_t& h, std::int32_t& s, std::int32_t& v) {
    const std::int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const std::int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const std::int32_t d = mx - mn;
    // num / d is the hue in units of 60 degrees. Red is tested first and so wins ties; its num can
    // be negative, down to -d.
    const std::int32_t num = r == mx ? g - b : (g == mx ? 2 * d + (b - r) : 4 * d + (r - g));
    // hdiv holds 30 * 4096 / d, so the product is the hue with 12 fraction bits and 2048 is one
    // half. For (200, 100, 50), d = 150 and num = 50: (50 * 819 + 2048) >> 12 = 10. With green and
    // blue swapped num is -50, which gives -10 and wraps to 170.
    std::int32_t hh = (num * pl.hdiv[d] + 2048) >> 12;
    if (hh < 0) hh += 180;
    h = d == 0 ? 0 : hh;
    // The same fixed point with 255 * 4096 / mx: d = 150 and mx = 200 give (150 * 5222 + 2048) >>
    // 12 = 191.
    s = mx == 0 ? 0 : (d * pl.sdiv[mx] + 2048) >> 12;
    v = mx;
}

// h is an unchecked table index and must be in 0..179, as to_hsv leaves it. The gray test has to
// see s before the shift.
inline void edit(const Plan& pl, std::int32_t& h, std::int32_t& s, std::int32_t& v) {
    h = pl.hue[h];
    if (!(pl.keep_gray && s == 0)) s = clamp255(s + pl.sat_shift);
    v = clamp255(v + pl.val_shift);
}

// Step 3: the float32 channels of (h, s, v).
inline void to_rgb(std::int32_t h, std::int32_t s, std::int32_t v, float& r, float& g, float& b) {
    const float hf = static_cast<float>(h) * kInv30;
    const std::int32_t i = static_cast<std::int32_t>(hf);  // hf >= 0: the floor
    // Taken before i is reduced to a sector: a table hue of 195 has i = 6 and keeps its fraction
    // of 0.5.
    const float f = hf - static_cast<float>(i);
    // Table entries reach at most 255, where i is 8, so subtracting 6 once is enough.
    const std::int32_t sector = i >= 6 ? i - 6 : i;
    const float sf = static_cast<float>(s) * kInv255;
    const float vv = static_cast<float>(v) * kInv255;
    // p is the lowest channel; across a sector q falls from vv towards p and t rises from p
    // towards vv. For h = 10, s = 191, v = 200, p * 255 is about 50.2 and t * 255 about 100.1, so
    // the block part gives green 100 and blue 50.
    const float p = (1.0f - sf) * vv;
    const float q = std::fma(-sf, f, 1.0f) * vv;
    const float t = std::fma(-sf, 1.0f - f, 1.0f) * vv;
    switch (sector) {
        case 0: r = vv, g = t, b = p; break;
        case 1: r = q, g = vv, b = p; break;
        case 2: r = p, g = vv, b = t; break;
        case 3: r = p, g = q, b = vv; break;
        case 4: r = t, g = p, b = vv; break;
        default: r = vv, g = p, b = q; break;
    }
}

// Block part: x * 255 truncated toward zero, at most 255.
inline std::uint8_t block_byte(float x) {
    const std::int32_t k = static_cast<std::int32_t>(x * 255.0f);
    return static_cast<std::uint8_t>(k < 0 ? 0 : (k > 255 ? 255 : k));
}

// Tail part: x * 255 rounded to nearest, ties to even (exact for the small
// values here: adding 1.5 * 2^23 leaves no fraction bits), clamped.
inline std::uint8_t tail_byte(float x) {
    // From 2^23 to 2^24 float32 values are 1 apart, so the addition does the rounding: 50.6
    // becomes 51, where block_byte gives 50, and 2.5 becomes 2. Cancelling the two constants
    // algebraically would leave plain truncation.
    const float y = (x * 255.0f + 12582912.0f) - 12582912.0f;
    const std::int32_t k = static_cast<std::int32_t>(y);
    return static_cast<std::uint8_t>(k < 0 ? 0 : (k > 255 ? 255 : k));
}

// 32 pixels through lane arrays, each step a straight loop over the lanes.
void block32(const std::uint8_t* in, std::uint8_t* px, std::size_t c, const Plan& pl) {
    // The whole block is read into lanes before the first byte is written, so in and px may be the
    // same memory.
    std::int32_t H[kBlock], S[kBlock], V[kBlock];
    if (c >= 3) {
        for (std::size_t j = 0; j < kBlock; ++j)
            to_hsv(in[j * c], in[j * c + 1], in[j * c + 2], pl, H[j], S[j], V[j]);
    } else {
        for (std::size_t j = 0; j < kBlock; ++j) H[j] = 0, S[j] = 0, V[j] = in[j * c];
    }
    for (std::size_t j = 0; j < kBlock; ++j) edit(pl, H[j], S[j], V[j]);
    float R[kBlock], G[kBlock], B[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) to_rgb(H[j], S[j], V[j], R[j], G[j], B[j]);
    if (c >= 3) {
        for (std::size_t j = 0; j < kBlock; ++j) {
            px[j * c] = block_byte(R[j]);
            px[j * c + 1] = block_byte(G[j]);
            px[j * c + 2] = block_byte(B[j]);
        }
    } else {
        // Hue 0 falls in sector 0, where R is the value, unless the hue table moves it. A second
        // channel is not touched here.
        for (std::size_t j = 0; j < kBlock; ++j) px[j * c] = block_byte(R[j]);
    }
}

void tail_pixel(const std::uint8_t* in, std::uint8_t* px, std::size_t c, const Plan& pl) {
    std::int32_t h = 0, s = 0, v = in[0];
    if (c >= 3) to_hsv(in[0], in[1], in[2], pl, h, s, v);
    edit(pl, h, s, v);
    float r, g, b;
    to_rgb(h, s, v, r, g, b);
    // This is the saturation after the edit. At 0, p, q and t all equal vv, so one rounded byte
    // serves the three channels whatever the hue.
    if (s == 0) {
        const std::uint8_t gray = tail_byte(static_cast<float>(v) * kInv255);
        px[0] = gray;
        if (c >= 3) px[1] = px[2] = gray;
        return;
    }
    px[0] = tail_byte(r);
    if (c >= 3) {
        px[1] = tail_byte(g);
        px[2] = tail_byte(b);
    }
}

#if VORNS_TARGET_AVX2
// Eight three-channel pixels per step from 24 bytes, the block-part steps in
// 32-bit lanes: the division tables and the hue table are gathered.
void hsv_edit_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, const Plan& pl) {
    // The shuffle works within each 128-bit half, so four pixels are packed into the first 12
    // bytes of each half and the other 4 bytes become zero.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i i255 = _mm256_set1_epi32(255);
    const __m256i i180 = _mm256_set1_epi32(180);
    const __m256i round = _mm256_set1_epi32(2048);
    const __m256i sat = _mm256_set1_epi32(pl.sat_shift);
    const __m256i val = _mm256_set1_epi32(pl.val_shift);
    const __m256i keep = _mm256_set1_epi32(pl.keep_gray ? -1 : 0);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 f255 = _mm256_set1_ps(255.0f);
    const __m256 inv30 = _mm256_set1_ps(kInv30);
    const __m256 inv255 = _mm256_set1_ps(kInv255);
    const __m256i six = _mm256_set1_epi32(6);
    const __m256i five = _mm256_set1_epi32(5);
    for (std::size_t i = 0; i + 24 <= n; i += 24) {
        const simd::x86::Rgb8 px = simd::x86::load_rgb8(src + i);
        const __m256i R = px.r, G = px.g, B = px.b;
        // Step 1.
        const __m256i v = _mm256_max_epi32(R, _mm256_max_epi32(G, B));
        const __m256i mn = _mm256_min_epi32(R, _mm256_min_epi32(G, B));
        const __m256i d = _mm256_sub_epi32(v, mn);
        const __m256i r_is_v = _mm256_cmpeq_epi32(R, v);
        const __m256i g_is_v = _mm256_cmpeq_epi32(G, v);
        const __m256i num_r = _mm256_sub_epi32(G, B);
        const __m256i num_g = _mm256_add_epi32(_mm256_add_epi32(d, d), _mm256_sub_epi32(B, R));
        const __m256i num_b =
            _mm256_add_epi32(_mm256_slli_epi32(d, 2), _mm256_sub_epi32(R, G));
        // The outer blend takes precedence, which keeps to_hsv's order of red, then green, then
        // blue.
        const __m256i num =
            _mm256_blendv_epi8(_mm256_blendv_epi8(num_b, num_g, g_is_v), num_r, r_is_v);
        // Gathers do no bounds check: d and v span 0..255, so both division tables need 256
        // entries.
        const __m256i hdiv = _mm256_i32gather_epi32(pl.hdiv, d, 4);
        // The shift must be the arithmetic one, since num is negative for reds that lean to blue.
        __m256i h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(num, hdiv), round), 12);
        h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), i180));
        h = _mm256_andnot_si256(_mm256_cmpeq_epi32(d, zero), h);
        const __m256i sdiv = _mm256_i32gather_epi32(pl.sdiv, v, 4);
        __m256i s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, sdiv), round), 12);
        // Step 2 (v = 0 gives d = 0 and so s = 0 above).
        h = _mm256_i32gather_epi32(pl.hue, h, 4);
        const __m256i s_new = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(s, sat), zero), i255);
        s = _mm256_blendv_epi8(s_new, s, _mm256_and_si256(keep, _mm256_cmpeq_epi32(s, zero)));
        const __m256i vn = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, val), zero), i255);
        // Step 3.
        const __m256 hf = _mm256_mul_ps(_mm256_cvtepi32_ps(h), inv30);
        const __m256i si = _mm256_cvttps_epi32(hf);
        const __m256 f = _mm256_sub_ps(hf, _mm256_cvtepi32_ps(si));
        const __m256i sector =
            _mm256_sub_epi32(si, _mm256_and_si256(_mm256_cmpgt_epi32(si, five), six));
        const __m256 sf = _mm256_mul_ps(_mm256_cvtepi32_ps(s), inv255);
        const __m256 vv = _mm256_mul_ps(_mm256_cvtepi32_ps(vn), inv255);
        const __m256 p = _mm256_mul_ps(_mm256_sub_ps(one, sf), vv);
        // fnmadd computes 1 - sf * f with one rounding, matching std::fma(-sf, f, 1.0f) in to_rgb.
        const __m256 q = _mm256_mul_ps(_mm256_fnmadd_ps(sf, f, one), vv);
        const __m256 t = _mm256_mul_ps(_mm256_fnmadd_ps(sf, _mm256_sub_ps(one, f), one), vv);
        auto is = [&](int k) {
            return _mm256_castsi256_ps(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(k)));
        };
        const __m256 s0 = is(0), s1 = is(1), s2 = is(2), s3 = is(3), s4 = is(4), s5 = is(5);
        // Each channel starts from the value it has in the sectors not named below: p for red in 2
        // and 3, p for green in 4 and 5, vv for blue in 3 and 4. The sector masks are disjoint, so
        // the order of the blends is free.
        __m256 rr = p;
        rr = _mm256_blendv_ps(rr, vv, _mm256_or_ps(s0, s5));
        rr = _mm256_blendv_ps(rr, q, s1);
        rr = _mm256_blendv_ps(rr, t, s4);
        __m256 gg = p;
        gg = _mm256_blendv_ps(gg, t, s0);
        gg = _mm256_blendv_ps(gg, vv, _mm256_or_ps(s1, s2));
        gg = _mm256_blendv_ps(gg, q, s3);
        __m256 bb = vv;
        bb = _mm256_blendv_ps(bb, p, _mm256_or_ps(s0, s1));
        bb = _mm256_blendv_ps(bb, t, s2);
        bb = _mm256_blendv_ps(bb, q, s5);
        // Step 4, block part: truncate.
        auto bytes = [&](__m256 x) {
            const __m256i k = _mm256_cvttps_epi32(_mm256_mul_ps(x, f255));
            return _mm256_min_epi32(_mm256_max_epi32(k, zero), i255);
        };
        // Each lane holds red in byte 0, green in byte 1 and blue in byte 2; the clamp to 255
        // keeps one channel from spilling into the next.
        const __m256i out = _mm256_or_si256(
            bytes(rr), _mm256_or_si256(_mm256_slli_epi32(bytes(gg), 8),
                                       _mm256_slli_epi32(bytes(bb), 16)));
        alignas(32) std::uint8_t tmp[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), _mm256_shuffle_epi8(out, pack));
        // Two 12-byte copies write exactly 24 bytes. Storing the full vector would run 8 bytes
        // further, over pixels not yet read when editing in place.
        std::memcpy(dst + i, tmp, 12);
        std::memcpy(dst + i + 12, tmp + 16, 12);
    }
}
#endif

void edit_rows(const std::uint8_t* src, std::uint8_t* dst, std::size_t h, std::size_t w,
               std::size_t c, const Plan& pl) {
    const std::size_t block_w = w - w % kBlock;
    const std::size_t row_len = w * c;
    // With 1 or 3 channels the loops write every byte, so no copy is needed. After the copy the
    // edit runs in place on dst.
    if (src != dst && c != 1 && c != 3) {
        // Channels that stay as they are come along with one copy.
        std::memcpy(dst, src, h * row_len);
        src = dst;
    }
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* in = src + y * row_len;
        std::uint8_t* out = dst + y * row_len;
        std::size_t x = 0;
#if VORNS_TARGET_AVX2
        if (c == 3) {
            hsv_edit_rgb(in, out, block_w * 3, pl);
            x = block_w;
        }
#endif
        for (; x < block_w; x += kBlock) block32(in + x * c, out + x * c, c, pl);
        for (; x < w; ++x) tail_pixel(in + x * c, out + x * c, c, pl);
    }
}

}  // namespace

// A const at namespace scope is private to its file unless declared extern. The table is the way
// in to edit_rows, whose unnamed namespace keeps the two builds' helpers apart.
extern const Kernels table;
const Kernels table{edit_rows};

}  // namespace vorns_core::ops::hsv::VORNS_TARGET
