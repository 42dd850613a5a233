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

struct Kernels {
    // n pixels of c >= 3 channels to their lightness byte and the two Lab
    // differences fx - fy and fy - fz.
    void (*forward)(const std::uint8_t* src, std::size_t n, std::size_t c,
                    const ColourTables& t, std::uint8_t* light, float* dxy, float* dyz,
                    bool wide_routine);
    // Channels 0, 1, 2 of every pixel whose new lightness differs from the
    // old one, back from Lab; the others keep their bytes.
    void (*backward)(std::uint8_t* dst, std::size_t n, std::size_t c, const ColourTables& t,
                     const std::uint8_t* light, const std::uint8_t* eq, const float* dxy,
                     const float* dyz, bool wide_routine);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::clahe
