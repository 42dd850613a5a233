// CLAHE: tile histograms, clipping and redistribution, the bilinear blend of
// the tile tables, and the sRGB <-> Lab lightness round trip through tables.
#define VORNS_TARGET portable
#include "clahe_body.h"
#undef VORNS_TARGET

#include "clahe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "../border.h"
#include "../never_destroyed.h"
#include "simd.h"

namespace vorns_core::ops::clahe {

namespace {

// Table entries as channel_into stores them: rounded to nearest even, clamped.
inline std::uint8_t table_entry(float x) {
    // Adding 1.5 * 2^23 leaves a float no room for fraction bits, so the addition itself rounds
    // and the subtraction gives back the integer: 2.5 becomes 2 and 3.5 becomes 4. Simplifying the
    // pair away would drop the rounding.
    const float y = (x + 12582912.0f) - 12582912.0f;
    return y <= 0.0f ? 0 : (y >= 255.0f ? 255 : static_cast<std::uint8_t>(y));
}

// Source index for each padded coordinate. Padding is added after the end alone, so the first n
// entries are the identity: n = 5 padded to 8 gives 0 1 2 3 4 3 2 1.
std::unique_ptr<std::size_t[]> reflect_table(std::size_t padded, std::size_t n) {
    auto t = std::make_unique<std::size_t[]>(padded);
    for (std::size_t i = 0; i < padded; ++i)
        t[i] = static_cast<std::size_t>(
            border::border_index_raw(static_cast<std::int64_t>(i), n, BorderMode::Reflect101));
    return t;
}

// The clip limit of a tile of the given area: 0 for no clipping.
std::int64_t clip_limit(double clip, std::size_t area) {
    // The negated comparison also sends NaN here.
    if (!(clip > 0.0)) return 0;
    // A multiple of the mean bin count: clip 2 on a 64 x 64 tile gives 2 * 4096 / 256 = 32.
    const double l = std::trunc(clip * static_cast<double>(area) / 256.0);
    std::int64_t limit;
    // Casting a double that int64 cannot hold is undefined, so NaN and large values are sorted out
    // first. The literal below rounds to 2^63, the first value that does not fit.
    if (!(l == l)) limit = 0;
    else if (l >= 9223372036854775807.0) limit = INT64_MAX;
    else limit = static_cast<std::int64_t>(l);
    // A small positive clip must not truncate to 0, which channel_into takes as no clipping: clip
    // 1 with area 100 gives 0.39, hence 1.
    return std::max<std::int64_t>(limit, 1);
}

// Cuts the bins to the limit and hands the excess back, so the total stays the tile area, which
// the table scale in channel_into relies on. Bins may end above the limit again, as there is no
// second cut.
void clip_histogram(std::int64_t* hist, std::int64_t limit) {
    std::int64_t excess = 0;
    for (int i = 0; i < 256; ++i)
        if (hist[i] > limit) {
            excess += hist[i] - limit;
            hist[i] = limit;
        }
    // With an excess of 600 each bin gets 2 and 88 counts remain for the loop below.
    const std::int64_t batch = excess / 256;
    for (int i = 0; i < 256; ++i) hist[i] += batch;
    std::int64_t residual = excess - batch * 256;
    if (residual > 0) {
        // Spreads the remainder evenly from bin 0: 88 left gives step 2, so bins 0, 2, ... 174
        // gain one. Since residual * step is at most 256, the whole remainder is placed before i
        // runs out.
        const std::int64_t step = std::max<std::int64_t>(256 / residual, 1);
        for (std::int64_t i = 0; i < 256 && residual > 0; i += step, --residual) ++hist[i];
    }
}

void channel_into(const std::uint8_t* plane, std::size_t h, std::size_t w, std::size_t tiles_x,
                  std::size_t tiles_y, double clip, std::uint8_t* out) {
    tiles_x = std::max<std::size_t>(tiles_x, 1);
    tiles_y = std::max<std::size_t>(tiles_y, 1);
    std::size_t ph = h, pw = w;
    // One uneven side pads both, and a side that already divides gains a full extra tiles_y or
    // tiles_x. With h = 8, w = 10 and a 4 x 4 grid both become 12, so tiles are 3 x 3. The
    // divisions below are then exact.
    if (h % tiles_y != 0 || w % tiles_x != 0) {
        ph = h + tiles_y - h % tiles_y;
        pw = w + tiles_x - w % tiles_x;
    }
    const std::size_t th = ph / tiles_y, tw = pw / tiles_x, area = th * tw;
    const auto rows = reflect_table(ph, h);
    const auto cols = reflect_table(pw, w);
    const std::int64_t limit = clip_limit(clip, area);

    // One 256-byte table per tile, stored row by row of the grid; table (tx, ty) starts at (ty *
    // tiles_x + tx) * 256.
    const std::size_t n_tables = buffer::checked_mul(buffer::checked_mul(tiles_x, tiles_y), 256);
    // Four bytes after the last table for the wide blend's 32-bit reads.
    auto luts = std::make_unique<std::uint8_t[]>(n_tables + 4);
    // The histogram sums to area, so the last cumulative sum maps to 255. With area 4096, a sum of
    // 2048 gives 127.5, stored as 128.
    const float scale = 255.0f / static_cast<float>(area);
    std::int64_t hist[256];
    for (std::size_t ty = 0; ty < tiles_y; ++ty) {
        for (std::size_t tx = 0; tx < tiles_x; ++tx) {
            std::memset(hist, 0, sizeof hist);
            const std::size_t x0 = tx * tw, x1 = x0 + tw;
            // Four counter sets used in rotation keep runs of equal pixels from waiting on one
            // counter's previous store.
            std::uint32_t counts[4][256] = {};
            for (std::size_t y = ty * th; y < (ty + 1) * th; ++y) {
                const std::uint8_t* src = plane + rows[y] * w;
                // A tile wholly inside the image reads its columns directly. One that reaches into
                // the right padding goes through cols and counts straight into hist, leaving
                // counts at zero.
                if (x1 <= w) {
                    std::size_t x = x0;
                    for (; x + 4 <= x1; x += 4) {
                        ++counts[0][src[x]];
                        ++counts[1][src[x + 1]];
                        ++counts[2][src[x + 2]];
                        ++counts[3][src[x + 3]];
                    }
                    for (; x < x1; ++x) ++counts[0][src[x]];
                } else {
                    for (std::size_t x = x0; x < x1; ++x) ++hist[src[cols[x]]];
                }
                // Flush the 32-bit counters before they could overflow.
                if ((y + 1 - ty * th) % 4096 == 0)
                    for (int k = 0; k < 4; ++k)
                        for (int i = 0; i < 256; ++i) hist[i] += counts[k][i], counts[k][i] = 0;
            }
            // Adds the rows counted since the last flush; flushed counters were zeroed, so no
            // pixel counts twice.
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 256; ++i) hist[i] += counts[k][i];
            if (limit > 0) clip_histogram(hist, limit);
            std::uint8_t* lut = luts.get() + (ty * tiles_x + tx) * 256;
            std::int64_t sum = 0;
            for (int i = 0; i < 256; ++i) {
                // The running sum never falls, so the table keeps the order of grey levels.
                sum += hist[i];
                lut[i] = table_entry(static_cast<float>(sum) * scale);
            }
        }
    }

    const float inv_tw = 1.0f / static_cast<float>(tw), inv_th = 1.0f / static_cast<float>(th);
    auto left = std::make_unique<std::uint32_t[]>(w), right = std::make_unique<std::uint32_t[]>(w);
    auto xa = std::make_unique<float[]>(w), xb = std::make_unique<float[]>(w);
    const auto last_x = static_cast<std::int64_t>(tiles_x) - 1;
    for (std::size_t x = 0; x < w; ++x) {
        // Position in tiles, measured from the centre of tile 0. With tw = 8, x = 10 gives 0.75:
        // left is tile 0 with weight 0.25, right is tile 1 with weight 0.75.
        const float txf = static_cast<float>(x) * inv_tw - 0.5f;
        // Needs floor, not truncation: -0.25 must go to -1 so that xa stays in 0..1.
        const auto tx1 = static_cast<std::int64_t>(std::floor(txf));
        xa[x] = txf - static_cast<float>(tx1);
        xb[x] = 1.0f - xa[x];
        // Offsets are scaled by 256 so that adding a pixel value finds the entry. Outside the
        // outermost centres both sides clamp to the same tile, whose weights still sum to 1.
        left[x] = static_cast<std::uint32_t>(std::max<std::int64_t>(tx1, 0) * 256);
        right[x] = static_cast<std::uint32_t>(std::min(tx1 + 1, last_x) * 256);
    }
    const auto last_y = static_cast<std::int64_t>(tiles_y) - 1;
    const Kernels& k = simd::pick(portable::table, avx2::table);
    for (std::size_t y = 0; y < h; ++y) {
        const float tyf = static_cast<float>(y) * inv_th - 0.5f;
        const auto ty1 = static_cast<std::int64_t>(std::floor(tyf));
        const float ya = tyf - static_cast<float>(ty1);
        const BlendRow row{
            luts.get() + static_cast<std::size_t>(std::max<std::int64_t>(ty1, 0)) * tiles_x * 256,
            luts.get() + static_cast<std::size_t>(std::min(ty1 + 1, last_y)) * tiles_x * 256,
            left.get(), right.get(), xa.get(), xb.get(), ya, 1.0f - ya};
        k.blend(plane + y * w, out + y * w, w, row);
    }
}

Tabs build_tabs() {
    Tabs tb{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        tb.to_linear[i] =
            static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    // Entry 4096 is t = 1, and one more follows because interpolation at 1 reads entries 4096 and
    // 4097.
    for (int j = 0; j < 4098; ++j) {
        const double t = j / 4096.0;
        // The cube root and the line meet at 0.008856, where both are about 0.206893, the
        // threshold used on the way back.
        tb.lab_f[j] =
            static_cast<float>(t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862);
    }
    for (int j = 0; j < 4096; ++j) {
        const double x = std::min(j / 4096.0, 1.0);
        const double e =
            x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
        tb.srgb_encode[j] = static_cast<float>(e * 255.0);
    }
    // Two equal entries make an input of 1 interpolate to exactly 255.
    tb.srgb_encode[4096] = tb.srgb_encode[4097] = 255.0f;
    return tb;
}

}  // namespace

const Tabs& tabs() { return never_destroyed<build_tabs>(); }

std::vector<std::uint8_t> clahe_channel(const std::uint8_t* plane, std::size_t h, std::size_t w,
                                        std::size_t tiles_x, std::size_t tiles_y, double clip) {
    std::vector<std::uint8_t> out(buffer::checked_mul(h, w));
    if (!out.empty()) channel_into(plane, h, w, tiles_x, tiles_y, clip, out.data());
    return out;
}

namespace {

// The Lab path over the image itself: pixels whose lightness stays keep their
// bytes, the others are written back from Lab.
void rgb_in_place(Array3<std::uint8_t>& img, std::size_t tiles_x, std::size_t tiles_y,
                  double clip) {
    const std::size_t h = img.h(), w = img.w(), c = img.c(), n = h * w;
    if (n == 0) return;
    const Tabs& tb = tabs();
    // The lightness terms of the way back depend on the new lightness alone.
    float fy_of[256], y_of[256];
    for (int l = 0; l < 256; ++l) {
        // 0.39215687 is 100 / 255, so l = 255 means lightness 100 and gives fy = 1 and y = 1.
        const float fy = (static_cast<float>(l) * 0.39215687f + 16.0f) / 116.0f;
        fy_of[l] = fy;
        y_of[l] = fy > 0.206893f ? fy * fy * fy : (fy - 0.13793103f) / 7.787f;
    }
    const ColourTables t{tb.to_linear, tb.lab_f, tb.srgb_encode, fy_of, y_of};
    // Work storage from the buffer allocator, not cleared: every element is
    // written before it is read.
    Array3<std::uint8_t> light(h, w, 1), eq(h, w, 1);
    Array3<float> diffs(h, w, 2);
    // Two planes of n floats in one allocation, not interleaved pairs.
    float* dxy = diffs.data();
    float* dyz = diffs.data() + n;
    const Kernels& k = simd::pick(portable::table, avx2::table);
    // The order matters: forward must read the image before backward overwrites it, and backward
    // compares light with eq to find the pixels to rewrite.
    k.forward(img.data(), n, c, t, light.data(), dxy, dyz);
    channel_into(light.data(), h, w, tiles_x, tiles_y, clip, eq.data());
    k.backward(img.data(), n, c, t, light.data(), eq.data(), dxy, dyz);
}

}  // namespace

Array3<std::uint8_t> clahe_rgb(const Array3<std::uint8_t>& img, std::size_t tiles_x,
                               std::size_t tiles_y, double clip) {
    Array3<std::uint8_t> out = img.clone();
    rgb_in_place(out, tiles_x, tiles_y, clip);
    return out;
}

void clahe_u8_in_place(Array3<std::uint8_t>& img, std::size_t tiles_x, std::size_t tiles_y,
                       double clip) {
    const std::size_t h = img.h(), w = img.w(), c = img.c();
    if (img.empty()) return;
    if (c >= 3) return rgb_in_place(img, tiles_x, tiles_y, clip);
    // One plane: the tables are built from the whole plane before the blend
    // writes a row, and the blend reads each pixel before writing it.
    if (c == 1) return channel_into(img.data(), h, w, tiles_x, tiles_y, clip, img.data());
    // Two-channel images get here: each channel is copied out, equalised within the scratch plane
    // and copied back.
    Array3<std::uint8_t> plane(h, w, 1);
    for (std::size_t ch = 0; ch < c; ++ch) {
        for (std::size_t i = 0; i < h * w; ++i) plane.data()[i] = img.data()[i * c + ch];
        channel_into(plane.data(), h, w, tiles_x, tiles_y, clip, plane.data());
        for (std::size_t i = 0; i < h * w; ++i) img.data()[i * c + ch] = plane.data()[i];
    }
}

Array3<std::uint8_t> clahe_u8(const Array3<std::uint8_t>& img, std::size_t tiles_x,
                              std::size_t tiles_y, double clip) {
    Array3<std::uint8_t> out = img.clone();
    clahe_u8_in_place(out, tiles_x, tiles_y, clip);
    return out;
}

}  // namespace vorns_core::ops::clahe
