// The entry points of the affine warp's two builds: the portable one
// (warp.cpp) and the one compiled for AVX2 and FMA (warp_avx2.cpp), both from
// warp_body.h. The public functions pick one table per call. Kept free of
// headers whose inline variables the wide build would export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../border.h"
#include "../geometry.h"
#include "element.h"

namespace vorns_core::ops::warp {

// One warp laid out for the row loops. The caller allocates the output and
// the scratch rows and builds the fill values.
template <class T>
struct WarpJob {
    const T* src;
    std::size_t h, w, c;
    T* dst;
    std::size_t out_h, out_w;
    Affine2 m;
    bool nearest;
    BorderMode mode;
    const T* fill_px;       // c elements: whole fill pixels
    const float* tap_fill;  // c values: a lone outside tap of the float32 blend
    std::int32_t* row_x;    // out_w values each
    std::int32_t* row_y;
    float* frac_x;  // out_w values each (float32 blend only)
    float* frac_y;
};

template <class T>
using WarpRows = void (*)(const WarpJob<T>&);

struct Kernels {
    PerElement<WarpRows> rows;
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::warp
