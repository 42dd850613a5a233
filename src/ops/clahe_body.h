// The colour loops of CLAHE, compiled once into the portable build
// (clahe.cpp) and once into the AVX2 build (clahe_avx2.cpp). Include with
// VORNS_TARGET defined. float32 multiplies and adds stay separate roundings
// (no fused multiply-adds anywhere), so both builds, and the explicit
// eight-pixel routines of three-channel images, give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including clahe_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clahe_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>

#include "simd_x86_rgb.h"
#endif

namespace vorns_core::ops::clahe::VORNS_TARGET {
namespace {

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Linear interpolation in a 4098-entry table at clamp(v, 0, 1) * 4096.
inline float lerp_table(const float* t, float v) {
    // p lies in 0..4096, so truncation is floor. For v = 0.1, p is 409.6 and the result is t[409]
    // + 0.6 * (t[410] - t[409]).
    const float p = clamp01(v) * 4096.0f;
    const auto k = static_cast<std::int32_t>(p);
    return t[k] + (p - static_cast<float>(k)) * (t[k + 1] - t[k]);
}

// Linear value to an 8-bit sRGB code through the table of 255-scaled entries. Adding 0.5 before
// the truncating cast rounds to nearest: 127.3 becomes 127.8 and then 127. The upper clamp catches
// 255 + 0.5.
inline std::uint8_t encode(const float* enc, float v) {
    const float q = clamp01(v) * 4096.0f;
    const auto k = static_cast<std::int32_t>(q);
    const float e = ((q - static_cast<float>(k)) * (enc[k + 1] - enc[k]) + enc[k]) + 0.5f;
    return static_cast<std::uint8_t>(e < 0.0f ? 0.0f : (e > 255.0f ? 255.0f : e));
}

// Inverse of the function tabulated in lab_f: a cube above the threshold, a straight line below
// it.
inline float lab_g(float t) { return t > 0.206893f ? t * t * t : (t - 0.13793103f) / 7.787f; }

// Lightness 0..100 scaled to 0..255, rounded half away from zero.
inline std::uint8_t light_byte(float fy) {
    // fy = 1 gives (116 - 16) * 2.55 = 255.
    const float l = (116.0f * fy - 16.0f) * 2.55f;
    // The negated test also returns 0 for NaN, ahead of the integer cast.
    if (!(l > 0.0f)) return 0;
    // Comparing the fraction avoids the rounding of l + 0.5: the largest float below 0.5 would sum
    // to 1.0 and come out as 1 instead of 0.
    const auto k = static_cast<std::int32_t>(l);
    const std::int32_t r = k + (l - static_cast<float>(k) >= 0.5f ? 1 : 0);
    return static_cast<std::uint8_t>(r > 255 ? 255 : r);
}

// Splits a pixel into an 8-bit lightness and two float differences. Lab's a and b are multiples of
// fx - fy and fy - fz, so keeping the differences unrounded carries the colour past the
// equalisation without quantising it.
void forward_px(const std::uint8_t* px, const ColourTables& t, std::uint8_t& light, float& dxy,
                float& dyz) {
    const float r = t.to_linear[px[0]], g = t.to_linear[px[1]], b = t.to_linear[px[2]];
    // The weights of each of the three sums add up to 1, the white point being divided out
    // already. A grey pixel therefore has x, y and z nearly equal and differences near 0.
    const float x = (0.43395275f * r + 0.37621942f * g) + 0.18982783f * b;
    const float y = (0.212671f * r + 0.71516f * g) + 0.072169f * b;
    const float z = (0.017757913f * r + 0.109476514f * g) + 0.87276554f * b;
    const float fx = lerp_table(t.lab_f, x), fy = lerp_table(t.lab_f, y),
                fz = lerp_table(t.lab_f, z);
    light = light_byte(fy);
    dxy = fx - fy;
    dyz = fy - fz;
}

// Rebuilds the colour from the new lightness l and the differences forward_px stored: fx is fy +
// dxy and fz is fy - dyz. Bytes from px[3] on are not touched.
void backward_px(std::uint8_t* px, const ColourTables& t, std::uint8_t l, float dxy, float dyz) {
    const float fy = t.fy_of[l];
    const float yy = t.y_of[l];
    // 0.950456 here and 1.088754 below put back the white point that the forward weights had
    // divided out.
    const float xx = lab_g(fy + dxy) * 0.950456f;
    const float zz = lab_g(fy - dyz) * 1.088754f;
    // The terms are grouped as in backward_rgb; regrouping one version alone could change the last
    // bits and make the builds differ. Results outside 0..1 are clamped by encode.
    const float r = (-1.53715f * yy + 3.240479f * xx) - 0.498535f * zz;
    const float g = (1.875991f * yy - 0.969256f * xx) + 0.041556f * zz;
    const float b = (0.055648f * xx - 0.204043f * yy) + 1.057311f * zz;
    px[0] = encode(t.srgb_encode, r);
    px[1] = encode(t.srgb_encode, g);
    px[2] = encode(t.srgb_encode, b);
}

// Rounds a value in [-1, 2^22) to nearest, ties to even (adding 1.5 * 2^23
// leaves no fraction bits), and clamps to 0..255.
inline std::uint8_t round_even_u8(float x) {
    // The compiler must keep both operations as written; reducing them to x would turn the cast
    // below into truncation.
    const float y = (x + 12582912.0f) - 12582912.0f;
    return y <= 0.0f ? 0 : (y >= 255.0f ? 255 : static_cast<std::uint8_t>(y));
}

#if VORNS_TARGET_AVX2
// Eight pixels per step; the table entries come by 32-bit gathers at byte
// offsets (the tables have 4 readable bytes after their end), and the
// conversion rounds to nearest even like round_even_u8.
std::size_t blend_wide(const std::uint8_t* src, std::uint8_t* dst, std::size_t w,
                       const BlendRow& r) {
    // Moves the low byte of each 32-bit lane to the front of its 128-bit half and zeroes the rest.
    // The shuffle cannot cross halves, so the eight results are read out as two 4-byte words,
    // elements 0 and 4.
    const __m256i low_bytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256 ya = _mm256_set1_ps(r.ya), yb = _mm256_set1_ps(r.yb);
    const int* a = reinterpret_cast<const int*>(r.a);
    const int* b = reinterpret_cast<const int*>(r.b);
    auto entry = [&](const int* t, __m256i idx) {
        // A gather at a byte offset loads the wanted entry plus the three bytes after it. The
        // entry is the lowest byte, so the mask drops its neighbours.
        return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(t, idx, 1), byte));
    };
    std::size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i v =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i li = _mm256_add_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.left + x)), v);
        const __m256i ri = _mm256_add_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.right + x)), v);
        const __m256 xa = _mm256_loadu_ps(r.xa + x), xb = _mm256_loadu_ps(r.xb + x);
        // Same products and same order of additions as the scalar loop in blend, which keeps the
        // results equal bit for bit.
        const __m256 top = _mm256_add_ps(_mm256_mul_ps(entry(a, li), xb), _mm256_mul_ps(entry(a, ri), xa));
        const __m256 bottom =
            _mm256_add_ps(_mm256_mul_ps(entry(b, li), xb), _mm256_mul_ps(entry(b, ri), xa));
        const __m256 res = _mm256_add_ps(_mm256_mul_ps(top, yb), _mm256_mul_ps(bottom, ya));
        const __m256i k = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_cvtps_epi32(res), _mm256_setzero_si256()), byte);
        const __m256i packed = _mm256_shuffle_epi8(k, low_bytes);
        const std::uint32_t lo = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 0));
        const std::uint32_t hi = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4));
        std::memcpy(dst + x, &lo, 4);
        std::memcpy(dst + x + 4, &hi, 4);
    }
    // Pixels done, a multiple of 8; blend finishes the rest. With w = 20 this returns 16 and the
    // scalar loop takes 16 to 19.
    return x;
}

// Eight three-channel pixels per step: bytes apart into 32-bit lanes and back.
using simd::x86::load_rgb8;
using simd::x86::Rgb8;

inline __m256 clamp01_v(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// Eight lanes of lerp_table. The conversion has to truncate: rounding 409.6 to 410 would choose
// the next interval and give a fraction of -0.4.
inline __m256 lerp_table_v(const float* t, __m256 v) {
    const __m256 p = _mm256_mul_ps(clamp01_v(v), _mm256_set1_ps(4096.0f));
    const __m256i k = _mm256_cvttps_epi32(p);
    const __m256 t0 = _mm256_i32gather_ps(t, k, 4);
    const __m256 t1 = _mm256_i32gather_ps(t + 1, k, 4);
    return _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(p, _mm256_cvtepi32_ps(k)),
                                           _mm256_sub_ps(t1, t0)));
}

// Adds the first two products before the third, matching the parentheses in forward_px.
inline __m256 dot3(float a, float b, float c, __m256 x, __m256 y, __m256 z) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(a), x), _mm256_mul_ps(_mm256_set1_ps(b), y)),
        _mm256_mul_ps(_mm256_set1_ps(c), z));
}

// Vector form of forward_px for tightly packed three-byte pixels. Returns how many pixels were
// done, and forward continues from there.
std::size_t forward_rgb(const std::uint8_t* src, std::size_t n, const ColourTables& t,
                        std::uint8_t* light, float* dxy, float* dyz) {
    const __m256i low_bytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Rgb8 px = load_rgb8(src + 3 * i);
        const __m256 r = _mm256_i32gather_ps(t.to_linear, px.r, 4);
        const __m256 g = _mm256_i32gather_ps(t.to_linear, px.g, 4);
        const __m256 b = _mm256_i32gather_ps(t.to_linear, px.b, 4);
        const __m256 x = dot3(0.43395275f, 0.37621942f, 0.18982783f, r, g, b);
        const __m256 y = dot3(0.212671f, 0.71516f, 0.072169f, r, g, b);
        const __m256 z = dot3(0.017757913f, 0.109476514f, 0.87276554f, r, g, b);
        const __m256 fx = lerp_table_v(t.lab_f, x), fy = lerp_table_v(t.lab_f, y),
                     fz = lerp_table_v(t.lab_f, z);
        // The maximum with zero stands in for the early return of light_byte, so negative
        // lightness becomes 0.
        const __m256 l = _mm256_max_ps(
            _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0f), fy),
                                        _mm256_set1_ps(16.0f)),
                          _mm256_set1_ps(2.55f)),
            _mm256_setzero_ps());
        __m256i k = _mm256_cvttps_epi32(l);
        const __m256 frac = _mm256_sub_ps(l, _mm256_cvtepi32_ps(k));
        // frac >= 0.5 adds one (the mask is -1).
        k = _mm256_sub_epi32(
            k, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
        k = _mm256_min_epi32(k, _mm256_set1_epi32(255));
        const __m256i packed = _mm256_shuffle_epi8(k, low_bytes);
        const std::uint32_t lo = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 0));
        const std::uint32_t hi = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4));
        std::memcpy(light + i, &lo, 4);
        std::memcpy(light + i + 4, &hi, 4);
        // Unaligned stores are needed: dyz starts n floats into the shared allocation, which need
        // not be a 32-byte boundary.
        _mm256_storeu_ps(dxy + i, _mm256_sub_ps(fx, fy));
        _mm256_storeu_ps(dyz + i, _mm256_sub_ps(fy, fz));
    }
    return i;
}

// Computes both branches of lab_g for all lanes and takes the cube where t is above the threshold.
inline __m256 lab_g_v(__m256 t) {
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(t, t), t);
    const __m256 lin =
        _mm256_div_ps(_mm256_sub_ps(t, _mm256_set1_ps(0.13793103f)), _mm256_set1_ps(7.787f));
    return _mm256_blendv_ps(lin, cube, _mm256_cmp_ps(t, _mm256_set1_ps(0.206893f), _CMP_GT_OQ));
}

// Returns codes 0..255 in 32-bit lanes, so the caller can shift and combine three of them without
// overlap.
inline __m256i encode_v(const float* enc, __m256 v) {
    const __m256 q = _mm256_mul_ps(clamp01_v(v), _mm256_set1_ps(4096.0f));
    const __m256i k = _mm256_cvttps_epi32(q);
    const __m256 e0 = _mm256_i32gather_ps(enc, k, 4);
    const __m256 e1 = _mm256_i32gather_ps(enc + 1, k, 4);
    const __m256 e = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(q, _mm256_cvtepi32_ps(k)), _mm256_sub_ps(e1, e0)),
                      e0),
        _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(e, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

std::size_t backward_rgb(std::uint8_t* dst, std::size_t n, const ColourTables& t,
                         const std::uint8_t* light, const std::uint8_t* eq, const float* dxy,
                         const float* dyz) {
    // Drops the fourth byte of each 32-bit pixel, leaving four pixels as 12 packed bytes at the
    // front of each 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t old8, new8;
        std::memcpy(&old8, light + i, 8);
        std::memcpy(&new8, eq + i, 8);
        // Compares eight lightness bytes at once. A group with no change is skipped and its image
        // bytes are left as they are.
        if (old8 == new8) continue;
        // l is the new lightness, from eq; l0 below is the old one, used just for the keep mask.
        const __m256i l = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(eq + i)));
        const __m256i l0 =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(light + i)));
        const __m256 fy = _mm256_i32gather_ps(t.fy_of, l, 4);
        const __m256 yy = _mm256_i32gather_ps(t.y_of, l, 4);
        const __m256 xx = _mm256_mul_ps(lab_g_v(_mm256_add_ps(fy, _mm256_loadu_ps(dxy + i))),
                                        _mm256_set1_ps(0.950456f));
        const __m256 zz = _mm256_mul_ps(lab_g_v(_mm256_sub_ps(fy, _mm256_loadu_ps(dyz + i))),
                                        _mm256_set1_ps(1.088754f));
        const __m256 r = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-1.53715f), yy),
                                                     _mm256_mul_ps(_mm256_set1_ps(3.240479f), xx)),
                                       _mm256_mul_ps(_mm256_set1_ps(0.498535f), zz));
        const __m256 g = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(1.875991f), yy),
                                                     _mm256_mul_ps(_mm256_set1_ps(0.969256f), xx)),
                                       _mm256_mul_ps(_mm256_set1_ps(0.041556f), zz));
        const __m256 b = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.055648f), xx),
                                                     _mm256_mul_ps(_mm256_set1_ps(0.204043f), yy)),
                                       _mm256_mul_ps(_mm256_set1_ps(1.057311f), zz));
        // Red goes in the low byte, then green, then blue, so in memory the bytes follow the
        // image's channel order with a zero fourth byte.
        const __m256i px = _mm256_or_si256(
            encode_v(t.srgb_encode, r),
            _mm256_or_si256(_mm256_slli_epi32(encode_v(t.srgb_encode, g), 8),
                            _mm256_slli_epi32(encode_v(t.srgb_encode, b), 16)));
        // Pixels whose lightness stayed keep their bytes.
        std::uint8_t* p = dst + 3 * i;
        // Lays out the old pixels as pack lays out the new ones: four at byte 0 and four at byte
        // 16. Copying 12 bytes twice stays within the group's 24 bytes, where a 32-byte load could
        // run past the end of the image.
        alignas(32) std::uint8_t orig[32] = {};
        std::memcpy(orig, p, 12);
        std::memcpy(orig + 16, p + 12, 12);
        // Equal lanes are all ones. Packing the mask like the pixels turns each lane into three
        // mask bytes lying over that pixel's three channels.
        const __m256i keep = _mm256_shuffle_epi8(_mm256_cmpeq_epi32(l, l0), pack);
        const __m256i out = _mm256_blendv_epi8(
            _mm256_shuffle_epi8(px, pack),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(orig)), keep);
        alignas(32) std::uint8_t tmp[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), out);
        // Writes 24 bytes and no more, so the pixels after this group stay intact.
        std::memcpy(p, tmp, 12);
        std::memcpy(p + 12, tmp + 16, 12);
    }
    return i;
}
#endif

void blend(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const BlendRow& r) {
    std::size_t x = 0;
#if VORNS_TARGET_AVX2
    x = blend_wide(src, dst, w, r);
#endif
    for (; x < w; ++x) {
        const std::uint8_t v = src[x];
        // a is the upper row of tile tables and b the lower one. With al = 100, ar = 200 and xa =
        // 0.75, top is 25 + 150 = 175; with bottom = 100 and ya = 0.5 the sum is 137.5, stored as
        // 138.
        const float al = r.a[r.left[x] + v], ar = r.a[r.right[x] + v];
        const float bl = r.b[r.left[x] + v], br = r.b[r.right[x] + v];
        const float top = al * r.xb[x] + ar * r.xa[x];
        const float bottom = bl * r.xb[x] + br * r.xa[x];
        dst[x] = round_even_u8(top * r.yb + bottom * r.ya);
    }
}

// Pixels are c bytes apart and the first three are read, so c must be at least 3. The vector
// routine assumes a stride of 3, so images with more channels take the scalar loop throughout.
void forward(const std::uint8_t* src, std::size_t n, std::size_t c, const ColourTables& t,
             std::uint8_t* light, float* dxy, float* dyz) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    if (c == 3) i = forward_rgb(src, n, t, light, dxy, dyz);
#endif
    for (; i < n; ++i) forward_px(src + i * c, t, light[i], dxy[i], dyz[i]);
}

void backward(std::uint8_t* dst, std::size_t n, std::size_t c, const ColourTables& t,
              const std::uint8_t* light, const std::uint8_t* eq, const float* dxy,
              const float* dyz) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    if (c == 3) i = backward_rgb(dst, n, t, light, eq, dxy, dyz);
#endif
    // Skipping equal lightness is what keeps those pixels exact: the rounded lightness and the
    // table interpolation would not reliably return the original bytes.
    for (; i < n; ++i)
        if (eq[i] != light[i]) backward_px(dst + i * c, t, eq[i], dxy[i], dyz[i]);
}

}  // namespace

// A const object at namespace scope has internal linkage by default. The extern declaration gives
// it external linkage, so clahe.cpp can refer to the tables of both builds.
extern const Kernels table;
const Kernels table{blend, forward, backward};

}  // namespace vorns_core::ops::clahe::VORNS_TARGET
