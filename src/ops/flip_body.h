// The loops of the flip kernels (row reversal, transposition), compiled once
// into the portable build (flip.cpp) and once into the AVX2 build
// (flip_avx2.cpp). Include with VORNS_TARGET defined. Pure byte moves: the
// pixel copies, the spilling copies and the AVX2 routines all give the same
// bytes.
// The AVX2 routines: a block of sixteen pixels (16 * s bytes, s vectors of 16
// bytes) is reversed as a fixed byte permutation, each output vector the OR
// of byte shuffles of the one to three input vectors it draws from (pixel
// sizes 1, 2, 3, 4, 6, 8, 12 and 16 bytes); 8 x 8 blocks of 1-, 2-, 4- or
// 8-byte pixels are transposed through the usual unpack ladders, 3-byte
// pixels widened to 4 bytes, transposed and packed back.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including flip_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flip_kernels.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::flip::VORNS_TARGET {
namespace {

#if VORNS_TARGET_AVX2
// Shuffle plan of one block of sixteen S-byte pixels, fixed at compile time:
// output vector k is the OR of count[k] shuffles of the input vectors from
// first[k] on (mask byte -1 where another vector supplies the byte).
template <std::size_t S>
struct Plan {
    std::int8_t mask[S][3][16] = {};
    std::size_t first[S] = {}, count[S] = {};

    constexpr Plan() {
        for (std::size_t k = 0; k < S; ++k) {
            std::size_t lo = 16, hi = 0;
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t from = source_byte(16 * k + i) / 16;
                lo = from < lo ? from : lo;
                hi = from > hi ? from : hi;
            }
            first[k] = lo;
            count[k] = hi - lo + 1;
            for (std::size_t v = 0; v < 3; ++v)
                for (std::size_t i = 0; i < 16; ++i) mask[k][v][i] = -1;
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t from = source_byte(16 * k + i);
                mask[k][from / 16 - lo][i] = static_cast<std::int8_t>(from % 16);
            }
        }
    }
    // Output byte j of a block shows this byte of the block's source.
    static constexpr std::size_t source_byte(std::size_t j) { return (15 - j / S) * S + j % S; }
};

template <std::size_t S>
inline constexpr Plan<S> kPlan{};

template <std::size_t S>
void reverse_blocks(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, std::size_t blocks,
                    std::ptrdiff_t ahead) {
    constexpr const Plan<S>& p = kPlan<S>;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* from = src + (w - 16 * (b + 1)) * S;
        std::uint8_t* to = dst + 16 * b * S;
        // The same place of the next source row, which the prefetchers would
        // only find lines into it, walking it backwards from its end. A hint
        // only: it never faults, whatever the address.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(from) +
                                                         static_cast<std::uintptr_t>(ahead)));
        __m128i in[S];
#pragma GCC unroll 16
        for (std::size_t v = 0; v < S; ++v)
            in[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * v));
#pragma GCC unroll 16
        for (std::size_t k = 0; k < S; ++k) {
            __m128i r = _mm_shuffle_epi8(
                in[p.first[k]], _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[k][0])));
#pragma GCC unroll 3
            for (std::size_t v = 1; v < p.count[k]; ++v)
                r = _mm_or_si128(
                    r, _mm_shuffle_epi8(
                           in[p.first[k] + v],
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.mask[k][v]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), r);
        }
    }
}

inline __m128i load64(const std::uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store64(std::uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void store256(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 8 x 8 transpose of 32-bit elements, in place.
inline void transpose8x32(__m256i r[8]) {
    __m256i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k + 0] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
        r[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
    }
}

void block1(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    __m128i r[8];
    for (int j = 0; j < 8; ++j) r[j] = load64(s + j * ss);
    __m128i a[4], b[4];
    for (int k = 0; k < 4; ++k) a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    b[0] = _mm_unpacklo_epi16(a[0], a[1]);
    b[1] = _mm_unpackhi_epi16(a[0], a[1]);
    b[2] = _mm_unpacklo_epi16(a[2], a[3]);
    b[3] = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i c[4] = {_mm_unpacklo_epi32(b[0], b[2]), _mm_unpackhi_epi32(b[0], b[2]),
                          _mm_unpacklo_epi32(b[1], b[3]), _mm_unpackhi_epi32(b[1], b[3])};
    for (int k = 0; k < 4; ++k) {
        store64(d + (2 * k) * ds, c[k]);
        store64(d + (2 * k + 1) * ds, _mm_unpackhi_epi64(c[k], c[k]));
    }
}

void block2(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    __m128i r[8];
    for (int j = 0; j < 8; ++j) r[j] = load128(s + j * ss);
    __m128i a[8], b[8];
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        b[4 * k + 0] = _mm_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
        b[4 * k + 1] = _mm_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
        b[4 * k + 2] = _mm_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
        b[4 * k + 3] = _mm_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
    }
    // b[k] holds pixels 2k and 2k + 1 of rows 0-3, b[4 + k] of rows 4-7.
    for (int k = 0; k < 4; ++k) {
        store128(d + (2 * k) * ds, _mm_unpacklo_epi64(b[k], b[4 + k]));
        store128(d + (2 * k + 1) * ds, _mm_unpackhi_epi64(b[k], b[4 + k]));
    }
}

void block4(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    __m256i r[8];
    for (int j = 0; j < 8; ++j) r[j] = load256(s + j * ss);
    transpose8x32(r);
    for (int i = 0; i < 8; ++i) store256(d + i * ds, r[i]);
}

void block3(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    // Pixels 0-3 to lane 0 and 4-7 to lane 1, each widened to 32 bits.
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                           1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m256i r[8];
    for (int j = 0; j < 8; ++j) {
        const __m128i lo = load128(s + j * ss);
        const __m128i hi = _mm_alignr_epi8(load64(s + j * ss + 16), lo, 12);
        r[j] = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), widen);
    }
    transpose8x32(r);
    for (int i = 0; i < 8; ++i) {
        const __m256i v = _mm256_shuffle_epi8(r[i], narrow);
        std::uint8_t* o = d + i * ds;
        // Lane 0's 16-byte store spills four bytes that lane 1's 12 cover.
        store128(o, _mm256_castsi256_si128(v));
        const __m128i hi = _mm256_extracti128_si256(v, 1);
        store64(o + 12, hi);
        const std::int32_t tail = _mm_extract_epi32(hi, 2);
        std::memcpy(o + 20, &tail, 4);
    }
}

void block8(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    // Four 4 x 4 transposes of 64-bit elements.
    for (int bi = 0; bi < 2; ++bi)
        for (int bj = 0; bj < 2; ++bj) {
            __m256i r[4];
            for (int j = 0; j < 4; ++j) r[j] = load256(s + (4 * bj + j) * ss + 32 * bi);
            const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
            const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
            const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
            const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
            std::uint8_t* o = d + (4 * bi) * ds + 32 * bj;
            store256(o, _mm256_permute2x128_si256(t0, t2, 0x20));
            store256(o + ds, _mm256_permute2x128_si256(t1, t3, 0x20));
            store256(o + 2 * ds, _mm256_permute2x128_si256(t0, t2, 0x31));
            store256(o + 3 * ds, _mm256_permute2x128_si256(t1, t3, 0x31));
        }
}

template <void (*Block)(const std::uint8_t*, std::ptrdiff_t, std::uint8_t*, std::ptrdiff_t)>
void strip(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds,
           std::size_t blocks, std::size_t s) {
    for (std::size_t b = 0; b < blocks; ++b)
        Block(src + static_cast<std::ptrdiff_t>(8 * b) * ss, ss, dst + 8 * b * s, ds);
}

std::size_t transpose_strip(const std::uint8_t* src, std::ptrdiff_t src_stride, std::uint8_t* dst,
                            std::ptrdiff_t dst_stride, std::size_t n_px, std::size_t pixel_bytes) {
    const std::size_t blocks = n_px / 8;
    if (blocks == 0) return 0;
    switch (pixel_bytes) {
        case 1:
            strip<block1>(src, src_stride, dst, dst_stride, blocks, 1);
            break;
        case 2:
            strip<block2>(src, src_stride, dst, dst_stride, blocks, 2);
            break;
        case 3:
            strip<block3>(src, src_stride, dst, dst_stride, blocks, 3);
            break;
        case 4:
            strip<block4>(src, src_stride, dst, dst_stride, blocks, 4);
            break;
        case 8:
            strip<block8>(src, src_stride, dst, dst_stride, blocks, 8);
            break;
        default:
            return 0;
    }
    return 8 * blocks;
}

std::size_t reverse_pixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t w,
                           std::size_t pixel_bytes, std::ptrdiff_t ahead) {
    const std::size_t blocks = w / 16;
    if (blocks == 0) return 0;
    switch (pixel_bytes) {
        case 1:
            reverse_blocks<1>(src, dst, w, blocks, ahead);
            break;
        case 2:
            reverse_blocks<2>(src, dst, w, blocks, ahead);
            break;
        case 3:
            reverse_blocks<3>(src, dst, w, blocks, ahead);
            break;
        case 4:
            reverse_blocks<4>(src, dst, w, blocks, ahead);
            break;
        case 6:
            reverse_blocks<6>(src, dst, w, blocks, ahead);
            break;
        case 8:
            reverse_blocks<8>(src, dst, w, blocks, ahead);
            break;
        case 12:
            reverse_blocks<12>(src, dst, w, blocks, ahead);
            break;
        case 16:
            reverse_blocks<16>(src, dst, w, blocks, ahead);
            break;
        default:
            return 0;
    }
    return 16 * blocks;
}

#endif

// A pixel of P bytes (P = 0: px bytes, known at run time).
template <std::size_t P>
struct Exact {
    std::size_t px;
    void operator()(std::uint8_t* d, const std::uint8_t* s) const {
        std::memcpy(d, s, P != 0 ? P : px);
    }
};

// A pixel of 3, 6 or 12 bytes moved as one copy of 4, 8 or 16: it reads and
// writes up to that many bytes past the pixel. Used only where the extra
// bytes read lie in the same source row and the extra bytes written land on
// pixels written afterwards.
template <std::size_t P>
struct Spill {
    static constexpr std::size_t wide = P <= 4 ? 4 : P <= 8 ? 8 : 16;
    void operator()(std::uint8_t* d, const std::uint8_t* s) const { std::memcpy(d, s, wide); }
};

// The one switch on the pixel size: f(exact, spill), spill being the exact
// copy wherever spilling gains nothing.
template <class F>
void with_copies(std::size_t px, F&& f) {
    switch (px) {
        case 1:
            f(Exact<1>{1}, Exact<1>{1});
            break;
        case 2:
            f(Exact<2>{2}, Exact<2>{2});
            break;
        case 3:
            f(Exact<3>{3}, Spill<3>{});
            break;
        case 4:
            f(Exact<4>{4}, Exact<4>{4});
            break;
        case 6:
            f(Exact<6>{6}, Spill<6>{});
            break;
        case 8:
            f(Exact<8>{8}, Exact<8>{8});
            break;
        case 12:
            f(Exact<12>{12}, Spill<12>{});
            break;
        case 16:
            f(Exact<16>{16}, Exact<16>{16});
            break;
        default:
            f(Exact<0>{px}, Exact<0>{px});
            break;
    }
}

void reverse_rows(const ReverseJob& j) {
    const std::size_t w = j.w, px = j.px;
    with_copies(px, [&](const auto& exact, const auto& spill) {
        for (std::size_t y = 0; y < j.h; ++y) {
            const std::uint8_t* src = j.src + static_cast<std::ptrdiff_t>(y) * j.src_stride;
            std::uint8_t* dst = j.dst + y * j.dst_stride;
            std::size_t x = 0;
#if VORNS_TARGET_AVX2
            x = reverse_pixels(src, dst, w, px, j.src_stride);
#endif
            // Output pixel x reads source pixel w - 1 - x. The first output
            // pixel reads the row's last pixel and the last one ends the
            // output row: those two copy exactly, the others may spill.
            const std::uint8_t* s = src + (w - x) * px;
            for (; x < w; ++x) {
                s -= px;
                if (x == 0 || x + 1 == w)
                    exact(dst + x * px, s);
                else
                    spill(dst + x * px, s);
            }
        }
    });
}

constexpr std::size_t kTile = 32;

// Strips of eight output rows go through the AVX2 block transposition (when
// allowed); the rest is copied pixel by pixel in 32 x 32-pixel tiles, the
// rows and the column where a spilling copy could read past a source row,
// write past the result or over a pixel already written copied exactly.
void transpose(const TransposeJob& j) {
    const std::size_t out_h = j.out_h, out_w = j.out_w, px = j.px;
    std::uint8_t* dst = j.dst;
    auto row_src = [&](std::size_t y) {
        return j.first + static_cast<std::ptrdiff_t>(y) * j.row_step;
    };
    std::size_t y_wide = 0, x_wide = 0;
#if VORNS_TARGET_AVX2
    const bool block_size = px == 1 || px == 2 || px == 3 || px == 4 || px == 8;
    if (block_size && out_h >= 8 && out_w >= 8) {
        y_wide = out_h / 8 * 8;
        x_wide = out_w / 8 * 8;
        const auto row_bytes = static_cast<std::ptrdiff_t>(out_w * px);
        const int dir = j.row_step > 0 ? 1 : -1;
        // 64 x 64-pixel tiles of 8-row strips, so that the source lines a
        // strip leaves behind are still cached for the next strip.
        constexpr std::size_t kWideTile = 64;
        for (std::size_t ty = 0; ty < y_wide; ty += kWideTile) {
            const std::size_t ty_end = y_wide < ty + kWideTile ? y_wide : ty + kWideTile;
            for (std::size_t tx = 0; tx < x_wide; tx += kWideTile) {
                const std::size_t n = (x_wide < tx + kWideTile ? x_wide : tx + kWideTile) - tx;
                for (std::size_t y0 = ty; y0 < ty_end; y0 += 8) {
                    const std::size_t first = dir > 0 ? y0 : y0 + 7;
                    transpose_strip(row_src(first) + static_cast<std::ptrdiff_t>(tx) * j.step,
                                    j.step, dst + (first * out_w + tx) * px,
                                    dir > 0 ? row_bytes : -row_bytes, n, px);
                }
            }
        }
    }
#endif
    with_copies(px, [&](const auto& exact, const auto& spill) {
        auto run = [&](std::size_t y_begin, std::size_t y_end, std::size_t x_begin) {
            for (std::size_t ty = y_begin; ty < y_end; ty += kTile) {
                const std::size_t ty_end = y_end < ty + kTile ? y_end : ty + kTile;
                for (std::size_t tx = x_begin; tx < out_w; tx += kTile) {
                    const std::size_t x_end = out_w < tx + kTile ? out_w : tx + kTile;
                    for (std::size_t y = ty; y < ty_end; ++y) {
                        std::uint8_t* d = dst + y * out_w * px;
                        const std::uint8_t* s =
                            row_src(y) + static_cast<std::ptrdiff_t>(tx) * j.step;
                        std::size_t x = tx;
                        if (y + 1 == out_h || (y == 0 && j.row_step < 0)) {
                            for (; x < x_end; ++x, s += j.step) exact(d + x * px, s);
                            continue;
                        }
                        const std::size_t x_spill = x_end == out_w ? x_end - 1 : x_end;
                        for (; x < x_spill; ++x, s += j.step) spill(d + x * px, s);
                        for (; x < x_end; ++x, s += j.step) exact(d + x * px, s);
                    }
                }
            }
        };
        run(0, y_wide, x_wide);
        run(y_wide, out_h, 0);
    });
}

}  // namespace

extern const Kernels table;
const Kernels table{reverse_rows, transpose};

}  // namespace vorns_core::ops::flip::VORNS_TARGET
