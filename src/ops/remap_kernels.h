// The entry points of the remap's two builds: the portable one (remap.cpp)
// and the one compiled for AVX2 and FMA (remap_avx2.cpp), both from
// remap_body.h. remap() picks one table per call. Kept free of headers whose
// inline variables the wide build would export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../border.h"
#include "../geometry.h"
#include "element.h"

namespace vorns_core::ops::remap {

// Output pixel (x, y) samples the source at G (x + 0.5, y + 0.5) - 0.5, G the
// inverse (output to source) homography; no source where w <= 1e-12.
struct HomographyMap {
    Homography inv;
};

// Output pixel (x, y) samples the source at (x + dx[y w + x], y + dy[y w + x]).
struct DisplacementMap {
    std::span<const float> dx;
    std::span<const float> dy;
    std::size_t w;
};

// One remap laid out for the row loops. The caller allocates the output and
// the scratch rows and builds the fill values.
template <class T>
struct RemapJob {
    const T* src;
    std::size_t h, w, c;
    T* dst;
    std::size_t out_h, out_w;
    bool nearest;
    BorderMode mode;
    const T* fill_px;       // c elements: whole fill pixels
    const float* tap_fill;  // c values: a lone outside tap of the float32 blend
    double* xs;             // min(out_w, kChunk) values each
    double* ys;
    std::int32_t* ix;
    std::int32_t* iy;
    float* fx;  // float32 blend only
    float* fy;
};

// Rows are mapped, split and sampled a chunk of pixels at a time, so that
// the scratch rows stay in the first-level cache beside the source. A
// multiple of 8, so that the eight-pixel groups start where they would in a
// whole row.
constexpr std::size_t kChunk = 256;

template <class T>
struct MapRows {
    void (*homography)(const RemapJob<T>&, const HomographyMap&);
    void (*displacement)(const RemapJob<T>&, const DisplacementMap&);
};

using Kernels = PerElement<MapRows>;

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::remap
