// AVX2 forms of the row reversal and the block transposition.
// Row reversal: a block of sixteen pixels (16 * s bytes,
// s vectors of 16 bytes) is reversed as a fixed byte permutation; each output
// vector is the OR of byte shuffles of the one to three input vectors it
// draws from. The shuffle masks are fixed at compile time. Pixel sizes of
// 1, 2, 3, 4, 6, 8, 12 and 16 bytes (one to four channels of each element
// type) take this path.
// Transposition: 8 x 8 blocks of 1-, 2-, 4- or 8-byte pixels go through the
// usual unpack ladders; 3-byte pixels are widened to 4 bytes, transposed and
// packed back.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "simd_x86_flip.h"

namespace vorns_core::ops::simd::x86::avx2 {

namespace {

// Shuffle plan of one block of sixteen S-byte pixels, fixed at compile time:
// output vector k is the OR of count[k] shuffles of the input vectors from
// first[k] on (mask byte -1 where another vector supplies the byte).
template <std::size_t S>
struct Plan {
    // The mask is indexed by output vector, then by input vector counted from first[k], then by
    // byte. Three input slots are enough because sixteen consecutive output bytes, with a partial
    // pixel at either end, never reach over more than three neighbouring input vectors.
    std::int8_t mask[S][3][16] = {};
    std::size_t first[S] = {}, count[S] = {};

    constexpr Plan() {
        for (std::size_t k = 0; k < S; ++k) {
            // The start values lie outside the range of real indices: a block has S input vectors
            // and S is at most 16, so the largest index is 15 and the first byte examined replaces
            // lo.
            std::size_t lo = 16, hi = 0;
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t from = source_byte(16 * k + i) / 16;
                lo = from < lo ? from : lo;
                hi = from > hi ? from : hi;
            }
            // For S = 3, output vector 0 shows source bytes 45, 46, 47, 42 and so on down to 30.
            // These lie in input vectors 2 and 1, so first is 1 and count is 2. Output vector 1
            // shows bytes between 15 and 32 and needs all three.
            first[k] = lo;
            count[k] = hi - lo + 1;
            // A byte shuffle writes zero wherever the mask byte is negative, so slots start at -1
            // and the later OR keeps whatever the other vectors supply.
            for (std::size_t v = 0; v < 3; ++v)
                for (std::size_t i = 0; i < 16; ++i) mask[k][v][i] = -1;
            for (std::size_t i = 0; i < 16; ++i) {
                // Pixels change places but the bytes inside a pixel keep their order. With S = 3,
                // output byte 0 comes from byte 45, the first byte of pixel 15, which sets
                // mask[0][1][0] to 45 % 16 = 13.
                const std::size_t from = source_byte(16 * k + i);
                mask[k][from / 16 - lo][i] = static_cast<std::int8_t>(from % 16);
            }
        }
    }
    // Output byte j of a block shows this byte of the block's source.
    static constexpr std::size_t source_byte(std::size_t j) { return (15 - j / S) * S + j % S; }
};

// As a constexpr variable the plan is evaluated during compilation, where a write outside the mask
// array would be rejected.
template <std::size_t S>
inline constexpr Plan<S> kPlan{};

// Fills dst from its start while walking src back from its end. Needs w >= 16 * blocks, or the
// unsigned offset wraps, and rows that do not overlap: reversing in place would overwrite source
// pixels that later blocks still have to read.
template <std::size_t S>
void reverse_blocks(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, std::size_t blocks) {
    constexpr const Plan<S>& p = kPlan<S>;
    for (std::size_t b = 0; b < blocks; ++b) {
        // With w = 35 and two blocks, block 0 reads pixels 19-34 and block 1 pixels 3-18. Source
        // pixels 0-2 are left over and belong at the end of dst.
        const std::uint8_t* from = src + (w - 16 * (b + 1)) * S;
        std::uint8_t* to = dst + 16 * b * S;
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

// Reads exactly eight bytes and zeroes the upper half, so a row of eight 1-byte pixels is not
// overread.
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
        // The unpacks work inside each 128-bit lane, so pixels 0-3 of a row stay in lane 0 and
        // pixels 4-7 in lane 1 until the last step.
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        // Now u[k] holds column k of rows 0-3 in lane 0 and column 4 + k in lane 1; u[4 + k] holds
        // the same columns of rows 4-7.
        u[4 * k + 0] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        // Selector 0x20 joins the two low lanes into column k, and 0x31 the two high lanes into
        // column 4 + k.
        r[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
        r[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
    }
}

void block1(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    __m128i r[8];
    for (int j = 0; j < 8; ++j) r[j] = load64(s + j * ss);
    __m128i a[4], b[4];
    // Only the low unpack is needed, since each register carries just eight pixels.
    for (int k = 0; k < 4; ++k) a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    b[0] = _mm_unpacklo_epi16(a[0], a[1]);
    b[1] = _mm_unpackhi_epi16(a[0], a[1]);
    b[2] = _mm_unpacklo_epi16(a[2], a[3]);
    b[3] = _mm_unpackhi_epi16(a[2], a[3]);
    // b[0] and b[1] hold columns 0-3 and 4-7 of rows 0-3, b[2] and b[3] those of rows 4-7. Joining
    // them leaves two finished output rows, 2k and 2k + 1, in c[k].
    const __m128i c[4] = {_mm_unpacklo_epi32(b[0], b[2]), _mm_unpackhi_epi32(b[0], b[2]),
                          _mm_unpacklo_epi32(b[1], b[3]), _mm_unpackhi_epi32(b[1], b[3])};
    for (int k = 0; k < 4; ++k) {
        store64(d + (2 * k) * ds, c[k]);
        // The 64-bit store writes the low half only, so the upper row is moved down first.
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
    // k = 0 combines source rows 0-3, k = 1 rows 4-7.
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
    // Drops the padding byte of each widened pixel, leaving twelve packed bytes at the bottom of
    // each lane.
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m256i r[8];
    for (int j = 0; j < 8; ++j) {
        const __m128i lo = load128(s + j * ss);
        // Yields row bytes 12-23 from two loads that end at byte 23. A plain 16-byte load at
        // offset 12 would read four bytes past the eight pixels.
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
        // Must follow the 16-byte store, whose upper four bytes are zeros that would otherwise
        // wipe out bytes 12-15.
        store64(o + 12, hi);
        const std::int32_t tail = _mm_extract_epi32(hi, 2);
        // Writes bytes 20-23 alone, so nothing beyond the block's 24 bytes is touched in the
        // output row.
        std::memcpy(o + 20, &tail, 4);
    }
}

void block8(const std::uint8_t* s, std::ptrdiff_t ss, std::uint8_t* d, std::ptrdiff_t ds) {
    // Four 4 x 4 transposes of 64-bit elements.
    for (int bi = 0; bi < 2; ++bi)
        for (int bj = 0; bj < 2; ++bj) {
            __m256i r[4];
            // Source rows 4 * bj onward, pixels 4 * bi onward, swap roles in the output: bi = 1,
            // bj = 0 takes pixels 4-7 of rows 0-3 to pixels 0-3 of output rows 4-7.
            for (int j = 0; j < 4; ++j) r[j] = load256(s + (4 * bj + j) * ss + 32 * bi);
            const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
            const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
            const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
            const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
            std::uint8_t* o = d + (4 * bi) * ds + 32 * bj;
            // t0 and t2 carry columns 0 and 2, t1 and t3 columns 1 and 3, one per lane, hence the
            // alternating pairs in the four stores.
            store256(o, _mm256_permute2x128_si256(t0, t2, 0x20));
            store256(o + ds, _mm256_permute2x128_si256(t1, t3, 0x20));
            store256(o + 2 * ds, _mm256_permute2x128_si256(t0, t2, 0x31));
            store256(o + 3 * ds, _mm256_permute2x128_si256(t1, t3, 0x31));
        }
}

template <void (*Block)(const std::uint8_t*, std::ptrdiff_t, std::uint8_t*, std::ptrdiff_t)>
void strip(const std::uint8_t* src, std::ptrdiff_t ss, std::uint8_t* dst, std::ptrdiff_t ds,
           std::size_t blocks, std::size_t s) {
    // Each block moves eight rows down the source but eight pixels along the output. The cast
    // keeps the product signed, as ss may be negative. s has to match the pixel size Block
    // handles, or the output blocks would overlap or leave gaps.
    for (std::size_t b = 0; b < blocks; ++b)
        Block(src + static_cast<std::ptrdiff_t>(8 * b) * ss, ss, dst + 8 * b * s, ds);
}

}  // namespace

std::size_t transpose_strip(const std::uint8_t* src, std::ptrdiff_t src_stride, std::uint8_t* dst,
                            std::ptrdiff_t dst_stride, std::size_t n_px, std::size_t pixel_bytes) {
    // With n_px = 20 this gives two blocks and a return of 16; the last four pixels are the
    // caller's.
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
            // Nothing has been written here, so the caller has the whole strip to move. Sizes 6,
            // 12 and 16 end up here although reverse_pixels accepts them.
            return 0;
    }
    return 8 * blocks;
}

std::size_t reverse_pixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t w,
                           std::size_t pixel_bytes) {
    const std::size_t blocks = w / 16;
    if (blocks == 0) return 0;
    // Turns the run-time pixel size into a template argument, because the shuffle plan has to be
    // known at compile time.
    switch (pixel_bytes) {
        case 1:
            reverse_blocks<1>(src, dst, w, blocks);
            break;
        case 2:
            reverse_blocks<2>(src, dst, w, blocks);
            break;
        case 3:
            reverse_blocks<3>(src, dst, w, blocks);
            break;
        case 4:
            reverse_blocks<4>(src, dst, w, blocks);
            break;
        case 6:
            reverse_blocks<6>(src, dst, w, blocks);
            break;
        case 8:
            reverse_blocks<8>(src, dst, w, blocks);
            break;
        case 12:
            reverse_blocks<12>(src, dst, w, blocks);
            break;
        case 16:
            reverse_blocks<16>(src, dst, w, blocks);
            break;
        default:
            return 0;
    }
    return 16 * blocks;
}

}  // namespace vorns_core::ops::simd::x86::avx2
