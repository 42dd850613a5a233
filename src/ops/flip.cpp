// Flips, transposition, quarter turns, crop and pad for uint8, uint16, int32
// and float32. Every element of a result is a copy of a source element, except
// the pad's fill pixel, which goes through the element rule once per call.
// Row reversals and transpositions run in the body built once per target
// (flip_body.h): pixels move as fixed-size copies, transpositions in 8 x
// 8-pixel blocks in registers (AVX2) or 32 x 32-pixel tiles. Rows move as
// blocks; the pad copies runs of its column map (rising, falling, repeated
// or fill) and repeats finished rows. Every path gives the same bytes.
#define VORNS_TARGET portable
#include "flip_body.h"
#undef VORNS_TARGET

#include "flip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "element.h"
#include "pixel_copy.h"
#include "simd.h"

namespace vorns_core::ops::flip {

namespace {

using detail::copy_elems;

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
    const ReverseJob job{bytes(src.row(first_row)),
                         dir > 0 ? stride : -stride,
                         bytes(out.data()),
                         out.row_len() * sizeof(T),
                         out.h(),
                         out.w(),
                         src.c() * sizeof(T)};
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
                           static_cast<std::size_t>(px)};
    simd::pick(portable::table, avx2::table).transpose(job);
}

// Fills n pixels of px bytes from the first one, already in place, by
// doubling copies.
void repeat_pixel(std::uint8_t* d, std::size_t px, std::size_t n) {
    std::size_t done = 1;
    while (done < n) {
        const std::size_t k = std::min(done, n - done);
        std::memcpy(d + done * px, d, k * px);
        done += k;
    }
}

// out_w output columns from x on: source columns sx, sx + 1, ... (Copy),
// sx, sx - 1, ... (Reverse), sx repeated (Repeat) or the fill pixel (Fill).
struct PadRun {
    enum Kind : std::uint8_t { Copy, Reverse, Repeat, Fill };
    Kind kind;
    std::size_t x, n, sx;
};

std::vector<PadRun> column_runs(std::size_t w, std::size_t left, std::size_t out_w,
                                BorderMode mode) {
    std::vector<PadRun> runs;
    auto map = [&](std::size_t x) {
        return border::border_index_raw(
            static_cast<std::int64_t>(x) - static_cast<std::int64_t>(left), w, mode);
    };
    std::size_t x = 0;
    while (x < out_w) {
        const std::int64_t sx = map(x);
        PadRun r{PadRun::Fill, x, 1, 0};
        if (sx < 0) {
            while (x + r.n < out_w && map(x + r.n) < 0) ++r.n;
        } else {
            r.sx = static_cast<std::size_t>(sx);
            r.kind = PadRun::Copy;
            if (x + 1 < out_w) {
                const std::int64_t next = map(x + 1);
                const std::int64_t step = next - sx;
                if (next >= 0 && (step == 1 || step == -1 || step == 0)) {
                    r.kind = step == 1    ? PadRun::Copy
                             : step == -1 ? PadRun::Reverse
                                          : PadRun::Repeat;
                    r.n = 2;
                    while (x + r.n < out_w &&
                           map(x + r.n) == sx + step * static_cast<std::int64_t>(r.n))
                        ++r.n;
                }
            }
        }
        runs.push_back(r);
        x += r.n;
    }
    return runs;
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
    // The source is read forwards and the result written backwards: the
    // prefetchers follow a forward stream of reads, while writes are buffered
    // in any order.
    const std::size_t h = src.h();
    for (std::size_t y = 0; y < h; ++y) copy_elems(out.row(h - 1 - y), src.row(y), src.row_len());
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
    const std::size_t row_bytes = out.row_len() * sizeof(T);
    for (std::size_t y = y_min; y < y_max; ++y) {
        // The start of the next row's part is hinted while this one is
        // copied: rows with gaps between them start a new stream for the
        // prefetchers each time, which then take it up from there.
        if (y + 1 < y_max) {
            const std::uint8_t* next = bytes(src.row(y + 1) + x_min * c);
            const std::size_t lead = std::min<std::size_t>(row_bytes, 512);
            for (std::size_t b = 0; b < lead; b += 64) __builtin_prefetch(next + b);
        }
        copy_elems(out.row(y - y_min), src.row(y) + x_min * c, out.row_len());
    }
    return out;
}

template <class T>
Array3<T> pad(const Array3<T>& src, std::size_t top, std::size_t bottom, std::size_t left,
              std::size_t right, BorderMode mode, std::span<const double> fill) {
    const std::size_t h = src.h(), w = src.w(), c = src.c();
    const std::size_t out_h = buffer::checked_add(buffer::checked_add(h, top), bottom);
    const std::size_t out_w = buffer::checked_add(buffer::checked_add(w, left), right);
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;
    const std::size_t px = c * sizeof(T);
    const std::size_t row_bytes = out.row_len() * sizeof(T);

    // The column map (source column of every output column, or -1 for the
    // fill pixel) as runs: copies (source columns rising), reversals
    // (falling), repeats of one pixel, and fills.
    const std::vector<PadRun> runs = column_runs(w, left, out_w, mode);
    bool fills = false;
    for (const PadRun& r : runs) fills = fills || r.kind == PadRun::Fill;
    // A whole row of fill pixels, built once when some pixel needs it.
    std::vector<std::uint8_t> fill_row;
    auto make_fill_row = [&] {
        if (!fill_row.empty()) return;
        const std::vector<T> fill_px = fill_pixel<T>(fill, c);
        fill_row.resize(row_bytes);
        std::memcpy(fill_row.data(), fill_px.data(), px);
        repeat_pixel(fill_row.data(), px, out_w);
    };
    if (fills) make_fill_row();

    const Kernels& kern = simd::pick(portable::table, avx2::table);
    // The rows of the source first, each through the runs; every other
    // output row repeats one of them or is a row of fill pixels.
    for (std::size_t sy = 0; sy < h; ++sy) {
        std::uint8_t* d = bytes(out.row(top + sy));
        const std::uint8_t* s = bytes(src.row(sy));
        for (const PadRun& r : runs) {
            std::uint8_t* to = d + r.x * px;
            switch (r.kind) {
                case PadRun::Copy:
                    std::memcpy(to, s + r.sx * px, r.n * px);
                    break;
                case PadRun::Reverse:
                    kern.reverse_rows(ReverseJob{s + (r.sx + 1 - r.n) * px, 0, to, 0, 1, r.n, px});
                    break;
                case PadRun::Repeat:
                    std::memcpy(to, s + r.sx * px, px);
                    repeat_pixel(to, px, r.n);
                    break;
                case PadRun::Fill:
                    std::memcpy(to, fill_row.data() + r.x * px, r.n * px);
                    break;
            }
        }
    }
    for (std::size_t y = 0; y < out_h; ++y) {
        if (y >= top && y - top < h) continue;
        const std::int64_t sy = border::border_index_raw(
            static_cast<std::int64_t>(y) - static_cast<std::int64_t>(top), h, mode);
        if (sy < 0) {
            make_fill_row();
            std::memcpy(bytes(out.row(y)), fill_row.data(), row_bytes);
        } else {
            std::memcpy(bytes(out.row(y)), bytes(out.row(top + static_cast<std::size_t>(sy))),
                        row_bytes);
        }
    }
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
