// Flips, transposition, quarter turns, crop and pad for uint8, uint16, int32
// and float32. Every element of a result is a copy of a source element, except
// the pad's fill pixel, which goes through the element rule once per call.
// Pixels of one to four channels move as fixed-size copies (three-channel
// pixels as one wider move wherever the extra bytes land on pixels written
// later); transposition and the odd quarter turns work in 8 x 8-pixel blocks
// in registers (AVX2) or 32 x 32-pixel tiles. Every path gives the same bytes.
#define VORNS_TARGET portable
#include "flip_body.h"
#undef VORNS_TARGET

#include "flip.h"

#include <algorithm>
#include <vector>

#include "element.h"
#include "pixel_copy.h"
#include "simd.h"

namespace vorns_core::ops::flip {

namespace {

using detail::copy_elems;
using detail::with_pixel_copies;

template <class T>
const std::uint8_t* bytes(const T* p) {
    return reinterpret_cast<const std::uint8_t*>(p);
}
template <class T>
std::uint8_t* bytes(T* p) {
    return reinterpret_cast<std::uint8_t*>(p);
}

// Bytes from source row 0 to source row 1 (0 for a single row).
template <class T>
std::ptrdiff_t row_stride(const Array3<T>& a) {
    return a.h() > 1 ? bytes(a.row(1)) - bytes(a.row(0)) : 0;
}

// The source rows, from first_row on and stepping by `dir` rows, each
// reversed into the rows of out.
template <class T>
void reverse_into(const Array3<T>& src, std::size_t first_row, int dir, Array3<T>& out) {
    const std::ptrdiff_t stride = row_stride(src);
    const ReverseJob job{bytes(src.row(first_row)), dir > 0 ? stride : -stride,
                         bytes(out.data()),        out.row_len() * sizeof(T),
                         out.h(),                  out.w(),
                         src.c() * sizeof(T),      simd::avx2_available()};
    simd::pick(portable::table, avx2::table).reverse_rows(job);
}

// out (W x H) row y starts at source pixel (row 0, column first_col + y *
// col_dir), or at (row H - 1, ...) when up, and walks down (or up) the
// source column.
template <class T>
void transpose_into(const Array3<T>& src, std::size_t first_row, std::size_t first_col,
                    int col_dir, bool up, Array3<T>& out) {
    const auto px = static_cast<std::ptrdiff_t>(src.c() * sizeof(T));
    const std::ptrdiff_t stride = row_stride(src);
    const TransposeJob job{bytes(src.row(first_row)) + static_cast<std::ptrdiff_t>(first_col) * px,
                           col_dir > 0 ? px : -px,
                           up ? -stride : stride,
                           bytes(out.data()),
                           out.h(),
                           out.w(),
                           static_cast<std::size_t>(px),
                           simd::avx2_available()};
    simd::pick(portable::table, avx2::table).transpose(job);
}

}  // namespace

template <class T>
Array3<T> hflip(const Array3<T>& src) {
    Array3<T> out(src.h(), src.w(), src.c());
    if (out.empty()) return out;
    reverse_into(src, 0, 1, out);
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
    Array3<T> out(src.w(), src.h(), src.c());
    if (out.empty()) return out;
    // out[y][x] = in[x][y].
    transpose_into(src, 0, 0, 1, false, out);
    return out;
}

template <class T>
Array3<T> rot90(const Array3<T>& src, std::uint8_t k) {
    const std::size_t h = src.h(), w = src.w(), c = src.c();
    switch (k % 4) {
        case 0:
            return src.clone();
        case 1: {
            // out[y][x] = in[x][W - 1 - y].
            Array3<T> out(w, h, c);
            if (out.empty()) return out;
            transpose_into(src, 0, w - 1, -1, false, out);
            return out;
        }
        case 2: {
            // A horizontal and a vertical flip in one pass: the rows in
            // reverse order, each reversed.
            Array3<T> out(h, w, c);
            if (out.empty()) return out;
            reverse_into(src, h - 1, -1, out);
            return out;
        }
        default: {
            // out[y][x] = in[H - 1 - x][y].
            Array3<T> out(w, h, c);
            if (out.empty()) return out;
            transpose_into(src, h - 1, 0, 1, true, out);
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
