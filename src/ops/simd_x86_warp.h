// AVX2 forms of the three-channel bilinear blends shared by the affine warp
// and the remap, uint8 and float32, eight pixels at once and byte-identical
// to the one-pixel loops. Included only by their AVX2 builds, each of which
// keeps its own copy (internal linkage). The shared frame: the bounds of the
// source held in registers (RgbBounds), the classification of a group of
// eight by where its taps lie (inside, wholly beyond a filling source, or
// refused to the one-pixel loop), and groups_ahead, which classifies one
// group before writing the one before it. The uint8 blend fetches both
// horizontal taps of a row with one 8-byte load, pairs them as 16-bit words
// for one multiply-add per row and channel and blends the rows in 32 bits,
// integers only; the float32 blend rounds every step as the one-pixel loop
// does, and the affine rows form their float64 positions in registers too.
// Every NaN the float32 blend writes is the one quiet NaN (quiet_nan.h), as
// in the one-pixel loop; the fill pixels keep their bits.
#pragma once

#if !VORNS_TARGET_AVX2 || !defined(__AVX2__)
#error "simd_x86_warp.h belongs to the AVX2 builds"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "quiet_nan.h"

namespace vorns_core::ops::simd::x86 {
namespace {

// Two pixels' 8 bytes (left RGB, right RGB, 2 spare) in one 128-bit lane.
inline __m128i load_pair(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(b)));
}

inline __m256i load_quad(const std::uint8_t* base, const std::int32_t* off, int a, int b, int c,
                         int d) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load_pair(base + off[a], base + off[b])),
                                   load_pair(base + off[c], base + off[d]), 1);
}

// The bounds of a row-major W x H x 3 source for the eight-pixel blends,
// formed once per call and kept in registers across the groups of a row.
struct RgbBounds {
    std::int32_t w;
    bool usable;  // the source is long enough for any group, and short enough for int offsets
    bool fills;   // the source has a fill pixel (constant border)
    // Elements from a pixel's taps to where the same column's taps lie some
    // rows further down the output, fetched ahead into the cache; 0: none.
    std::ptrdiff_t ahead = 0;
    __m256i w3, w_last, h_last, idx_last, w_end, h_end;

    // idx_max: the largest element offset of a top-left tap whose reads stay
    // inside the source.
    RgbBounds(std::int32_t cols, std::int32_t rows, bool usable_, bool fills_,
              std::int32_t idx_max)
        : w(cols), usable(usable_), fills(fills_) {
        w3 = _mm256_set1_epi32(3 * cols);
        w_last = _mm256_set1_epi32(cols - 2);
        h_last = _mm256_set1_epi32(rows - 2);
        idx_last = _mm256_set1_epi32(idx_max);
        w_end = _mm256_set1_epi32(cols - 1);
        h_end = _mm256_set1_epi32(rows - 1);
    }

protected:
    // A source of src_len elements less the 3W + 7 a group may read beyond a
    // top-left tap.
    static std::int64_t limit(std::size_t src_len, std::int32_t cols) {
        return static_cast<std::int64_t>(src_len) - 3 * static_cast<std::int64_t>(cols) - 7;
    }
    // Offsets are formed in 32 bits: a longer source goes pixel by pixel.
    static bool usable_len(std::size_t src_len, std::int32_t cols) {
        return limit(src_len, cols) >= 0 && src_len <= 2147483647u;
    }
};

// Where a group of eight pixels lies, from their top-left taps x0, y0.
enum class GroupTaps {
    Inside,   // every tap inside the source, every read within idx_last
    Beyond,   // every pixel wholly outside a filling source: eight fill pixels
    Refused,  // anything else: the pixels go one by one
};

// Classifies a group and gives each pixel's top-left tap as an element
// offset in idx (meaningful only for Inside).
inline GroupTaps classify_group(const RgbBounds& s, __m256i x0, __m256i y0, __m256i& idx) {
    if (!s.usable) return GroupTaps::Refused;
    const __m256i zero = _mm256_setzero_si256();
    // Lanes that fail the range test may wrap here; they refuse the group anyway.
    idx = _mm256_add_epi32(_mm256_mullo_epi32(y0, s.w3),
                           _mm256_add_epi32(x0, _mm256_add_epi32(x0, x0)));
    __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(zero, x0), _mm256_cmpgt_epi32(x0, s.w_last));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(zero, y0));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(y0, s.h_last));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(idx, s.idx_last));
    if (_mm256_testz_si256(bad, bad)) return GroupTaps::Inside;
    if (!s.fills) return GroupTaps::Refused;
    // Beyond: x0 < -1, y0 < -1, x0 >= W or y0 >= H.
    const __m256i minus1 = _mm256_set1_epi32(-1);
    __m256i beyond =
        _mm256_or_si256(_mm256_cmpgt_epi32(minus1, x0), _mm256_cmpgt_epi32(x0, s.w_end));
    beyond = _mm256_or_si256(beyond, _mm256_cmpgt_epi32(minus1, y0));
    beyond = _mm256_or_si256(beyond, _mm256_cmpgt_epi32(y0, s.h_end));
    return _mm256_movemask_ps(_mm256_castsi256_ps(beyond)) == 0xff ? GroupTaps::Beyond
                                                                   : GroupTaps::Refused;
}

// Fetches ahead the two tap rows of the first and last pixel of a group,
// s.ahead elements further on. A hint only: it never faults and changes no
// value; the addresses are formed as integers, since they may lie outside
// the source.
template <class T>
inline void fetch_ahead(const RgbBounds& s, const T* src, const std::int32_t* off) {
    if (s.ahead == 0) return;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(src) +
                               static_cast<std::uintptr_t>(s.ahead) * sizeof(T);
    const std::uintptr_t bottom = top + static_cast<std::uintptr_t>(3 * s.w) * sizeof(T);
    for (const std::int32_t o : {off[0], off[7]}) {
        const auto d = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(o)) * sizeof(T);
        _mm_prefetch(reinterpret_cast<const char*>(top + d), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bottom + d), _MM_HINT_T0);
    }
}

// A classified group of eight: where its taps lie and, for Inside, the
// element offsets of their top-left taps.
struct Classified {
    GroupTaps taps;
    __m256i idx;
};

// Writes a classified group at dst: blend(off) for an Inside group, given
// its offsets in memory; eight fill pixels for a Beyond one. A Refused group
// writes nothing and gives false.
template <class Source, class Px, class Blend>
inline bool write_group(const Source& s, const Classified& g, Px* dst, Blend&& blend) {
    if (g.taps == GroupTaps::Refused) return false;
    if (g.taps == GroupTaps::Beyond) {
        store_fill8(s, dst);
        return true;
    }
    alignas(32) std::int32_t off[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(off), g.idx);
    blend(off);
    return true;
}

// The groups of eight of a row's first `whole` pixels (a multiple of 8):
// classify(x) forms the group at x (a Classified, or a struct beginning with
// one), write(x, g) writes it as write_group does and refused(x, g) takes a
// refused group's pixels. Each group is classified before the one before it
// is written: a group's tap loads wait on the long chain from its positions
// to its offsets, and formed one group at a time that chain left the blend
// idle (written this way the float32 affine warp runs 10-18% faster on 256
// to 1024 square images, the uint8 one about 8%).
template <class Classify, class Write, class Refused>
inline void groups_ahead(std::size_t whole, Classify&& classify, Write&& write,
                         Refused&& refused) {
    if (whole == 0) return;
    auto cur = classify(std::size_t{0});
    for (std::size_t x = 0; x < whole; x += 8) {
        const auto next = x + 8 < whole ? classify(x + 8) : cur;
        if (!write(x, cur)) refused(x, cur);
        cur = next;
    }
}

// The uint8 source. With a fill pixel, a group whose eight pixels have no
// tap inside the source is written as eight fill pixels.
struct Rgb8Source : RgbBounds {
    const std::uint8_t* src;
    __m256i fill_rgb;

    Rgb8Source(const std::uint8_t* data, std::size_t src_len, std::int32_t cols,
               std::int32_t rows, const std::uint8_t* fill = nullptr)
        : RgbBounds(cols, rows, usable_len(src_len, cols), fill != nullptr,
                    idx_max(src_len, cols)),
          src(data) {
        alignas(32) std::uint8_t pattern[32] = {};
        if (fill)
            for (int i = 0; i < 24; ++i) pattern[i] = fill[i % 3];
        fill_rgb = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
    }

private:
    static std::int32_t idx_max(std::size_t src_len, std::int32_t cols) {
        const std::int64_t l = limit(src_len, cols);
        return static_cast<std::int32_t>((l > 2147483647 ? 2147483647 : l) - 1);
    }
};

// The taps of eight uint8 pixels from their positions vx, vy (1/256 pixel,
// biased by 2^21 pixels): Inside (idx holds the element offsets of their
// top-left taps), Beyond (a filling source and all eight wholly outside it)
// or Refused.
inline GroupTaps classify_rgb8(const Rgb8Source& s, __m256i vx, __m256i vy, __m256i& idx) {
    const __m256i bias = _mm256_set1_epi32(2097152);
    const __m256i x0 = _mm256_sub_epi32(_mm256_srai_epi32(vx, 8), bias);
    const __m256i y0 = _mm256_sub_epi32(_mm256_srai_epi32(vy, 8), bias);
    return classify_group(s, x0, y0, idx);
}

inline void store_fill8(const Rgb8Source& s, std::uint8_t* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(s.fill_rgb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(s.fill_rgb, 1));
}

// Blends eight pixels whose taps all lie inside the source, from the element
// offsets of their top-left taps and their positions vx, vy, and writes 24
// bytes to dst.
inline void rgb8_blend(const Rgb8Source& s, const std::int32_t* off, __m256i vx, __m256i vy,
                       std::uint8_t* dst) {
    const std::uint8_t* src = s.src;
    const std::int32_t w = s.w;
    const __m256i zero = _mm256_setzero_si256();
    // Pixels 0, 1, 4, 5 in one register and 2, 3, 6, 7 in the other, so that
    // after the 32-to-16-to-8-bit packs each lane holds four pixels in order.
    const std::uint8_t* below = src + 3 * static_cast<std::ptrdiff_t>(w);
    fetch_ahead(s, src, off);
    const __m256i top_a = load_quad(src, off, 0, 1, 4, 5);
    const __m256i top_b = load_quad(src, off, 2, 3, 6, 7);
    const __m256i bot_a = load_quad(below, off, 0, 1, 4, 5);
    const __m256i bot_b = load_quad(below, off, 2, 3, 6, 7);

    // Per lane of two pixels p, q: 32-bit units (left, right) as 16-bit words,
    // R and G as [Rp, Rq, Gp, Gq], B as [Bp, Bq, -, -].
    const __m256i rg_mask =
        _mm256_setr_epi8(0, -1, 3, -1, 8, -1, 11, -1, 1, -1, 4, -1, 9, -1, 12, -1, 0, -1, 3, -1, 8,
                         -1, 11, -1, 1, -1, 4, -1, 9, -1, 12, -1);
    const __m256i b_mask =
        _mm256_setr_epi8(2, -1, 5, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1,
                         10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    auto blue = [&](__m256i a, __m256i b) {
        return _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, b_mask),
                                     _mm256_shuffle_epi8(b, b_mask));
    };

    const __m256i low8 = _mm256_set1_epi32(255);
    const __m256i full = _mm256_set1_epi32(256);
    const __m256i fx = _mm256_and_si256(vx, low8);
    const __m256i fy = _mm256_and_si256(vy, low8);
    // (256 - fx) in the low word and fx in the high: the multiply-add gives
    // left (256 - fx) + right fx.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
    const __m256i gy = _mm256_sub_epi32(full, fy);
    const __m256i sel_a = _mm256_setr_epi32(0, 1, 0, 1, 4, 5, 4, 5);
    const __m256i sel_b = _mm256_setr_epi32(2, 3, 2, 3, 6, 7, 6, 7);
    const __m256i half = _mm256_set1_epi32(32768);

    auto blend = [&](__m256i top, __m256i bot, __m256i sel, bool identity) {
        const __m256i wxs = identity ? wx : _mm256_permutevar8x32_epi32(wx, sel);
        const __m256i gys = identity ? gy : _mm256_permutevar8x32_epi32(gy, sel);
        const __m256i fys = identity ? fy : _mm256_permutevar8x32_epi32(fy, sel);
        const __m256i h0 = _mm256_madd_epi16(top, wxs);
        const __m256i h1 = _mm256_madd_epi16(bot, wxs);
        const __m256i v =
            _mm256_add_epi32(_mm256_mullo_epi32(h0, gys), _mm256_mullo_epi32(h1, fys));
        return _mm256_srli_epi32(_mm256_add_epi32(v, half), 16);
    };
    const __m256i rg_a = blend(_mm256_shuffle_epi8(top_a, rg_mask),
                               _mm256_shuffle_epi8(bot_a, rg_mask), sel_a, false);
    const __m256i rg_b = blend(_mm256_shuffle_epi8(top_b, rg_mask),
                               _mm256_shuffle_epi8(bot_b, rg_mask), sel_b, false);
    const __m256i bl = blend(blue(top_a, top_b), blue(bot_a, bot_b), zero, true);

    // Lane 0 bytes: R0 R1 G0 G1 R2 R3 G2 G3 B0 B1 B2 B3 0 0 0 0; lane 1 the
    // same for pixels 4 to 7. Every value is at most 255, so the packs are exact.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(rg_a, rg_b), _mm256_packus_epi32(bl, zero));
    const __m256i order = _mm256_setr_epi8(0, 2, 8, 1, 3, 9, 4, 6, 10, 5, 7, 11, -1, -1, -1, -1, 0,
                                           2, 8, 1, 3, 9, 4, 6, 10, 5, 7, 11, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
}

// Pixels 0 to n - 1 of a row, x8 and y8 holding their positions: the groups
// of eight from x = 0 that the blend accepts, and one_by_one(from, to) for
// every refused group and the last n mod 8 pixels, the groups in the order
// of groups_ahead.
template <class OneByOne>
inline void bilinear_rgb8_row(const Rgb8Source& s, const std::int32_t* x8, const std::int32_t* y8,
                              std::size_t n, std::uint8_t* dst, OneByOne&& one_by_one) {
    struct Group : Classified {
        __m256i vx, vy;
    };
    const std::size_t whole = n - n % 8;
    groups_ahead(
        whole,
        [&](std::size_t x) {
            Group g;
            g.vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x8 + x));
            g.vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y8 + x));
            g.taps = classify_rgb8(s, g.vx, g.vy, g.idx);
            return g;
        },
        [&](std::size_t x, const Group& g) {
            return write_group(s, g, dst + 3 * x, [&](const std::int32_t* off) {
                rgb8_blend(s, off, g.vx, g.vy, dst + 3 * x);
            });
        },
        [&](std::size_t x, const Group&) { one_by_one(x, x + 8); });
    one_by_one(whole, n);
}

// The float32 source, kept in registers across a row like the above.
struct RgbF32Source : RgbBounds {
    const float* src;
    __m256 fill[3];  // eight fill pixels

    // A pixel's last read is the fourth lane loaded at its lower right tap:
    // element idx + 3W + 6.
    RgbF32Source(const float* data, std::size_t src_len, std::int32_t cols, std::int32_t rows,
                 const float* fill_px = nullptr)
        : RgbBounds(cols, rows, usable_len(src_len, cols), fill_px != nullptr,
                    usable_len(src_len, cols) ? static_cast<std::int32_t>(limit(src_len, cols))
                                              : 0),
          src(data) {
        alignas(32) float pattern[24] = {};
        if (fill_px)
            for (int i = 0; i < 24; ++i) pattern[i] = fill_px[i % 3];
        for (int i = 0; i < 3; ++i) fill[i] = _mm256_load_ps(pattern + 8 * i);
    }
};

// Blends eight float32 pixels whose taps all lie inside the source, from
// the element offsets of their top-left taps and their fractions, and writes
// 24 floats to dst, each channel as h0 = (r0 - l0) fx + l0, h1 likewise one
// row down, (h1 - h0) fy + h0, every step rounded on its own.
inline void rgbf32_blend(const RgbF32Source& s, const std::int32_t* off, __m256 fx, __m256 fy,
                         float* dst) {
    const float* src = s.src;
    const std::ptrdiff_t below = 3 * static_cast<std::ptrdiff_t>(s.w);
    fetch_ahead(s, src, off);
    // Two pixels per register, one in each 128-bit lane: the three channels
    // and a spare lane (the next pixel's first channel, blended and dropped).
    __m256 v[4];
    for (int i = 0; i < 4; ++i) {
        const float* p = src + off[2 * i];
        const float* q = src + off[2 * i + 1];
        const __m256 l0 = _mm256_loadu2_m128(q, p);
        const __m256 r0 = _mm256_loadu2_m128(q + 3, p + 3);
        const __m256 l1 = _mm256_loadu2_m128(q + below, p + below);
        const __m256 r1 = _mm256_loadu2_m128(q + below + 3, p + below + 3);
        const __m256i sel = _mm256_setr_epi32(2 * i, 2 * i, 2 * i, 2 * i, 2 * i + 1, 2 * i + 1,
                                              2 * i + 1, 2 * i + 1);
        const __m256 fxs = _mm256_permutevar8x32_ps(fx, sel);
        const __m256 fys = _mm256_permutevar8x32_ps(fy, sel);
        const __m256 h0 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r0, l0), fxs), l0);
        const __m256 h1 = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r1, l1), fxs), l1);
        v[i] = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(h1, h0), fys), h0);
    }
    // NaNs are rare: one unordered comparison covers the lanes of two
    // results, and only a group holding a NaN has its NaNs rewritten.
    const __m256 nan = _mm256_or_ps(_mm256_cmp_ps(v[0], v[1], _CMP_UNORD_Q),
                                    _mm256_cmp_ps(v[2], v[3], _CMP_UNORD_Q));
    if (!_mm256_testz_ps(nan, nan))
        for (__m256& r : v) r = quiet_nan8(r);
    for (int i = 0; i < 4; ++i) {
        const __m128 hi = _mm256_extractf128_ps(v[i], 1);
        // Each pixel's spare lane is overwritten by the next pixel's store;
        // the last pixel writes its three channels alone.
        _mm_storeu_ps(dst + 6 * i, _mm256_castps256_ps128(v[i]));
        if (i < 3) {
            _mm_storeu_ps(dst + 6 * i + 3, hi);
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(dst + 21), hi);
            _mm_store_ss(dst + 23, _mm_movehl_ps(hi, hi));
        }
    }
}

inline void store_fill8(const RgbF32Source& s, float* dst) {
    _mm256_storeu_ps(dst, s.fill[0]);
    _mm256_storeu_ps(dst + 8, s.fill[1]);
    _mm256_storeu_ps(dst + 16, s.fill[2]);
}

// Pixels 0 to n - 1 of a row of the float32 blend: the groups of eight from
// x = 0 that the blend accepts, and one_by_one(from, to) for every refused
// group and the last n mod 8 pixels, the groups in the order of
// groups_ahead.
template <class OneByOne>
inline void bilinear_rgbf32_row(const RgbF32Source& s, const std::int32_t* x0, const float* fx,
                                const std::int32_t* y0, const float* fy, std::size_t n,
                                float* dst, OneByOne&& one_by_one) {
    const std::size_t whole = n - n % 8;
    groups_ahead(
        whole,
        [&](std::size_t x) {
            Classified g;
            g.taps = classify_group(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + x)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + x)),
                                    g.idx);
            return g;
        },
        [&](std::size_t x, const Classified& g) {
            return write_group(s, g, dst + 3 * x, [&](const std::int32_t* off) {
                rgbf32_blend(s, off, _mm256_loadu_ps(fx + x), _mm256_loadu_ps(fy + x), dst + 3 * x);
            });
        },
        [&](std::size_t x, const Classified&) { one_by_one(x, x + 8); });
    one_by_one(whole, n);
}

// Top-left tap and fraction of four positions p + r that lie within
// +-2000000 pixels: the index truncated from the position biased by 2^21
// pixels, the fraction the rest rounded to float32.
inline void split4(__m256d p, __m256d r, __m128i& i0, __m128& f) {
    const __m256d s = _mm256_add_pd(p, r);
    i0 = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(s, _mm256_set1_pd(2097152.0))),
                       _mm_set1_epi32(2097152));
    f = _mm256_cvtpd_ps(_mm256_sub_pd(s, _mm256_cvtepi32_pd(i0)));
}

// Pixels 0 to n - 1 of an affine row whose source positions, px[i] + rx and
// py[i] + ry (px[i] and py[i] the products x kx and x ky of the pixel's
// column x), all lie within +-2000000 pixels: each group of eight formed and
// blended in registers, in the order of groups_ahead. A refused group, and
// the last n mod 8 pixels, have their taps and fractions written to x0, fx,
// y0, fy at their own columns and are passed to one_by_one(from, to).
template <class OneByOne>
inline void affine_rgbf32_row(const RgbF32Source& s, const double* px, double rx,
                              const double* py, double ry, std::size_t n, std::int32_t* x0,
                              float* fx, std::int32_t* y0, float* fy, float* dst,
                              OneByOne&& one_by_one) {
    const __m256d vrx = _mm256_set1_pd(rx), vry = _mm256_set1_pd(ry);
    struct Group : Classified {
        __m256i ix, iy;
        __m256 gx, gy;
    };
    const std::size_t whole = n - n % 8;
    groups_ahead(
        whole,
        [&](std::size_t x) {
            Group g;
            __m128i ix0, ix1, iy0, iy1;
            __m128 gx0, gx1, gy0, gy1;
            split4(_mm256_loadu_pd(px + x), vrx, ix0, gx0);
            split4(_mm256_loadu_pd(px + x + 4), vrx, ix1, gx1);
            split4(_mm256_loadu_pd(py + x), vry, iy0, gy0);
            split4(_mm256_loadu_pd(py + x + 4), vry, iy1, gy1);
            g.ix = _mm256_setr_m128i(ix0, ix1);
            g.iy = _mm256_setr_m128i(iy0, iy1);
            g.gx = _mm256_setr_m128(gx0, gx1);
            g.gy = _mm256_setr_m128(gy0, gy1);
            g.taps = classify_group(s, g.ix, g.iy, g.idx);
            return g;
        },
        [&](std::size_t x, const Group& g) {
            return write_group(s, g, dst + 3 * x, [&](const std::int32_t* off) {
                rgbf32_blend(s, off, g.gx, g.gy, dst + 3 * x);
            });
        },
        [&](std::size_t x, const Group& g) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(x0 + x), g.ix);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), g.iy);
            _mm256_storeu_ps(fx + x, g.gx);
            _mm256_storeu_ps(fy + x, g.gy);
            one_by_one(x, x + 8);
        });
    for (std::size_t t = whole; t < n; ++t) {
        __m128i i;
        __m128 f;
        split4(_mm256_set1_pd(px[t]), vrx, i, f);
        x0[t] = _mm_cvtsi128_si32(i);
        fx[t] = _mm_cvtss_f32(f);
        split4(_mm256_set1_pd(py[t]), vry, i, f);
        y0[t] = _mm_cvtsi128_si32(i);
        fy[t] = _mm_cvtss_f32(f);
    }
    one_by_one(whole, n);
}

}  // namespace
}  // namespace vorns_core::ops::simd::x86
