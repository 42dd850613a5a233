// The entry points of the CLAHE colour path's two builds: the portable one
// (clahe.cpp) and the one compiled for AVX2 and FMA (clahe_avx2.cpp), both
// from clahe_body.h. clahe_rgb picks one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::clahe {

struct ColourTables {
    const float* to_linear;    // 256 entries
    const float* lab_f;        // 4098 entries
    const float* srgb_encode;  // 4098 entries
    const float* fy_of;        // 256 entries: the Lab fy of each lightness byte
    const float* y_of;         // 256 entries: Y of that fy
};

// One row of the bilinear blend of the tile tables. a and b point at the
// tables of the tile rows above and below (tiles_x tables of 256 entries, plus
// 4 readable bytes after the last); left and right hold each column's table
// offset within a tile row, xa and xb its weights, ya and yb the row's.
struct BlendRow {
    const std::uint8_t* a;
    const std::uint8_t* b;
    const std::uint32_t* left;
    const std::uint32_t* right;
    const float* xa;
    const float* xb;
    float ya, yb;
};

struct Kernels {
    // dst[x] = round-to-even((A_l xb + A_r xa) yb + (B_l xb + B_r xa) ya),
    // clamped to 0..255, in float32 in that order; dst may be src.
    void (*blend)(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, const BlendRow& r);
    // n pixels of c >= 3 channels to their lightness byte and the two Lab
    // differences fx - fy and fy - fz.
    void (*forward)(const std::uint8_t* src, std::size_t n, std::size_t c, const ColourTables& t,
                    std::uint8_t* light, float* dxy, float* dyz);
    // Channels 0, 1, 2 of every pixel whose new lightness differs from the
    // old one, back from Lab; the others keep their bytes.
    void (*backward)(std::uint8_t* dst, std::size_t n, std::size_t c, const ColourTables& t,
                     const std::uint8_t* light, const std::uint8_t* eq, const float* dxy,
                     const float* dyz);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::clahe
