// Flips, transposition, quarter turns, crop and pad for uint8, uint16, int32
// and float32. Every element of a result is a copy of a source element, except
// the pad's fill pixel, which goes through the element rule once per call.
// Pixels of one to four channels move as fixed-size copies (three-channel
// pixels as one wider move wherever the extra bytes land on pixels written
// later); transposition and the odd quarter turns work in 8 x 8-pixel blocks
// in registers (AVX2) or 32 x 32-pixel tiles. Every path gives the same bytes.
#include "flip.h"

#include <algorithm>
#include <vector>

#include "element.h"
#include "pixel_copy.h"
#include "simd.h"
#include "simd_x86_flip.h"

namespace vorns_core::ops::flip {

namespace {

using detail::copy_elems;
using detail::with_pixel_copies;

constexpr std::size_t kTile = 32;

// dst pixel x = src pixel w - 1 - x, channels kept in order. `wide` allows
// the AVX2 reversal of sixteen-pixel blocks.
template <class T, class Copy>
void reverse_row(T* dst, const T* src, std::size_t w, const Copy& copy, bool wide) {
    const std::size_t c = copy.c;
    std::size_t x = 0;
    if (wide)
        x = simd::x86::avx2::reverse_pixels(reinterpret_cast<const std::uint8_t*>(src),
                                      reinterpret_cast<std::uint8_t*>(dst), w, c * sizeof(T));
    const T* s = src + (w - x) * c;
    for (; x < w; ++x) {
        s -= c;
        copy(dst + x * c, s);
    }
}

// Fills the out_h x out_w result of a transposition: output row y takes its
// pixels from row_src(y) on, step elements apart, and row_src(y + 1) is the
// pixel after (dir = 1) or before (dir = -1) row_src(y). With `wide`, strips
// of eight output rows go through the AVX2 block transposition; the rest is
// copied pixel by pixel in 32 x 32-pixel tiles, the last output row and column
// with the exact copy: only there could a spilling copy write past the result,
// write over a pixel already written, or read past the source.
template <class T, class Copy, class Spill, class RowSrc>
void gather_transposed(T* dst, std::size_t out_h, std::size_t out_w, std::ptrdiff_t step, int dir,
                       bool wide, const Copy& copy, const Spill& spill, RowSrc row_src) {
    const std::size_t c = copy.c;
    const std::size_t px_bytes = c * sizeof(T);
    std::size_t y_wide = 0, x_wide = 0;
    // The pixel sizes the block transposition takes.
    const bool block_size =
        px_bytes == 1 || px_bytes == 2 || px_bytes == 3 || px_bytes == 4 || px_bytes == 8;
    if (wide && block_size && out_h >= 8 && out_w >= 8) {
        y_wide = out_h / 8 * 8;
        x_wide = out_w / 8 * 8;
        const auto row_bytes = static_cast<std::ptrdiff_t>(out_w * px_bytes);
        const auto src_stride = step * static_cast<std::ptrdiff_t>(sizeof(T));
        // 64 x 64-pixel tiles of 8-row strips, so that the source lines a
        // strip leaves behind are still cached for the next strip.
        constexpr std::size_t kWideTile = 64;
        for (std::size_t ty = 0; ty < y_wide; ty += kWideTile) {
            const std::size_t ty_end = std::min(y_wide, ty + kWideTile);
            for (std::size_t tx = 0; tx < x_wide; tx += kWideTile) {
                const std::size_t n = std::min(x_wide, tx + kWideTile) - tx;
                for (std::size_t y0 = ty; y0 < ty_end; y0 += 8) {
                    const std::size_t first = dir > 0 ? y0 : y0 + 7;
                    simd::x86::avx2::transpose_strip(
                        reinterpret_cast<const std::uint8_t*>(
                            row_src(first) + static_cast<std::ptrdiff_t>(tx) * step),
                        src_stride, reinterpret_cast<std::uint8_t*>(dst + (first * out_w + tx) * c),
                        dir > 0 ? row_bytes : -row_bytes, n, px_bytes);
                }
            }
        }
    }
    auto run = [&](std::size_t y_begin, std::size_t y_end, std::size_t x_begin) {
        for (std::size_t ty = y_begin; ty < y_end; ty += kTile) {
            const std::size_t ty_end = std::min(y_end, ty + kTile);
            for (std::size_t tx = x_begin; tx < out_w; tx += kTile) {
                const std::size_t x_end = std::min(out_w, tx + kTile);
                for (std::size_t y = ty; y < ty_end; ++y) {
                    T* d = dst + y * out_w * c;
                    const T* s = row_src(y) + static_cast<std::ptrdiff_t>(tx) * step;
                    if (y + 1 == out_h) {
                        for (std::size_t x = tx; x < x_end; ++x, s += step) copy(d + x * c, s);
                        continue;
                    }
                    const std::size_t x_spill = x_end == out_w ? x_end - 1 : x_end;
                    std::size_t x = tx;
                    for (; x < x_spill; ++x, s += step) spill(d + x * c, s);
                    for (; x < x_end; ++x, s += step) copy(d + x * c, s);
                }
            }
        }
    };
    run(0, y_wide, x_wide);
    run(y_wide, out_h, 0);
}

}  // namespace

template <class T>
Array3<T> hflip(const Array3<T>& src) {
    const std::size_t h = src.h(), w = src.w();
    Array3<T> out(h, w, src.c());
    if (out.empty()) return out;
    const bool wide = simd::avx2_available();
    with_pixel_copies<T>(src.c(), [&](const auto& copy, const auto& spill) {
        // Every row but the last may spill: its extra reads reach the next
        // source row, its extra writes the next output row.
        for (std::size_t y = 0; y + 1 < h; ++y) reverse_row(out.row(y), src.row(y), w, spill, wide);
        reverse_row(out.row(h - 1), src.row(h - 1), w, copy, wide);
    });
    return out;
}

template <class T>
Array3<T> vflip(const Array3<T>& src) {
    Array3<T> out(src.h(), src.w(), src.c());
    if (out.empty()) return out;
    const std::size_t h = src.h();
    for (std::size_t y = 0; y < h; ++y) copy_elems(out.row(y), src.row(h - 1 - y), src.row_len());
    return out;
}

template <class T>
Array3<T> transpose(const Array3<T>& src) {
    const std::size_t h = src.h(), w = src.w(), c = src.c();
    Array3<T> out(w, h, c);
    if (out.empty()) return out;
    // out[y][x] = in[x][y].
    const auto step = static_cast<std::ptrdiff_t>(w * c);
    const bool wide = simd::avx2_available();
    with_pixel_copies<T>(c, [&](const auto& copy, const auto& spill) {
        gather_transposed(out.data(), w, h, step, 1, wide, copy, spill,
                          [&](std::size_t y) { return src.data() + y * c; });
    });
    return out;
}

template <class T>
Array3<T> rot90(const Array3<T>& src, std::uint8_t k) {
    const std::size_t h = src.h(), w = src.w(), c = src.c();
    const auto step = static_cast<std::ptrdiff_t>(w * c);
    switch (k % 4) {
        case 0:
            return src.clone();
        case 1: {
            // out[y][x] = in[x][W - 1 - y].
            Array3<T> out(w, h, c);
            if (out.empty()) return out;
            with_pixel_copies<T>(c, [&](const auto& copy, const auto& spill) {
                gather_transposed(out.data(), w, h, step, -1, simd::avx2_available(), copy, spill,
                                  [&](std::size_t y) { return src.data() + (w - 1 - y) * c; });
            });
            return out;
        }
        case 2: {
            // A horizontal and a vertical flip in one pass: the rows in
            // reverse order, each reversed. Output row 0 reads the source's
            // last pixel and the last output row ends the result, so those
            // two copy exactly.
            Array3<T> out(h, w, c);
            if (out.empty()) return out;
            const bool wide = simd::avx2_available();
            with_pixel_copies<T>(c, [&](const auto& copy, const auto& spill) {
                for (std::size_t y = 0; y < h; ++y) {
                    if (y == 0 || y + 1 == h)
                        reverse_row(out.row(y), src.row(h - 1 - y), w, copy, wide);
                    else
                        reverse_row(out.row(y), src.row(h - 1 - y), w, spill, wide);
                }
            });
            return out;
        }
        default: {
            // out[y][x] = in[H - 1 - x][y].
            Array3<T> out(w, h, c);
            if (out.empty()) return out;
            with_pixel_copies<T>(c, [&](const auto& copy, const auto& spill) {
                gather_transposed(
                    out.data(), w, h, -step, 1, simd::avx2_available(), copy, spill,
                    [&](std::size_t y) { return src.data() + ((h - 1) * w + y) * c; });
            });
            return out;
        }
    }
}

template <class T>
Array3<T> crop(const Array3<T>& src, std::size_t x_min, std::size_t y_min, std::size_t x_max,
               std::size_t y_max) {
    const std::size_t c = src.c();
    Array3<T> out(y_max - y_min, x_max - x_min, c);
    if (out.empty()) return out;
    for (std::size_t y = y_min; y < y_max; ++y)
        copy_elems(out.row(y - y_min), src.row(y) + x_min * c, out.row_len());
    return out;
}

template <class T>
Array3<T> pad(const Array3<T>& src, std::size_t top, std::size_t bottom, std::size_t left,
              std::size_t right, BorderMode mode, std::span<const double> fill) {
    const std::size_t h = src.h(), w = src.w(), c = src.c();
    const std::size_t out_h = h + top + bottom, out_w = w + left + right;
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;

    const std::vector<T> fill_px = fill_pixel<T>(fill, c);
    // Source column of every output column, or -1 for the fill pixel.
    std::vector<std::int64_t> col_map(out_w);
    for (std::size_t x = 0; x < out_w; ++x)
        col_map[x] = border::border_index_raw(
            static_cast<std::int64_t>(x) - static_cast<std::int64_t>(left), w, mode);
    // A whole row of fill pixels, built on first need and copied as a block.
    std::vector<T> fill_row;

    with_pixel_copies<T>(c, [&](const auto& copy, const auto& wide) {
        for (std::size_t y = 0; y < out_h; ++y) {
            T* d = out.row(y);
            const std::int64_t sy = border::border_index_raw(
                static_cast<std::int64_t>(y) - static_cast<std::int64_t>(top), h, mode);
            if (sy < 0) {
                if (fill_row.empty()) {
                    fill_row.resize(out_w * c);
                    for (std::size_t x = 0; x < out_w; ++x)
                        copy(fill_row.data() + x * c, fill_px.data());
                }
                copy_elems(d, fill_row.data(), out_w * c);
                continue;
            }
            const T* s = src.row(static_cast<std::size_t>(sy));
            // Spilling copies read into the next source row and write into
            // the next output row, or into the next pixel of this one, which
            // is written afterwards (the source part included).
            const bool may_spill = static_cast<std::size_t>(sy) + 1 < h && y + 1 < out_h;
            for (std::size_t x = 0; x < out_w; ++x) {
                if (x == left && w > 0) {
                    // The source part of the row in one block.
                    copy_elems(d + x * c, s, w * c);
                    x += w - 1;
                    continue;
                }
                const std::int64_t sx = col_map[x];
                if (sx < 0)
                    copy(d + x * c, fill_px.data());
                else if (may_spill)
                    wide(d + x * c, s + static_cast<std::size_t>(sx) * c);
                else
                    copy(d + x * c, s + static_cast<std::size_t>(sx) * c);
            }
        }
    });
    return out;
}

#define VORNS_FLIP_INSTANCES(T)                                                         \
    template Array3<T> hflip<T>(const Array3<T>&);                                      \
    template Array3<T> vflip<T>(const Array3<T>&);                                      \
    template Array3<T> transpose<T>(const Array3<T>&);                                  \
    template Array3<T> rot90<T>(const Array3<T>&, std::uint8_t);                        \
    template Array3<T> crop<T>(const Array3<T>&, std::size_t, std::size_t, std::size_t, \
                               std::size_t);                                            \
    template Array3<T> pad<T>(const Array3<T>&, std::size_t, std::size_t, std::size_t,  \
                              std::size_t, BorderMode, std::span<const double>);

VORNS_FLIP_INSTANCES(std::uint8_t)
VORNS_FLIP_INSTANCES(std::uint16_t)
VORNS_FLIP_INSTANCES(std::int32_t)
VORNS_FLIP_INSTANCES(float)

#undef VORNS_FLIP_INSTANCES

}  // namespace vorns_core::ops::flip
