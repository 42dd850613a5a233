// The entry points of the HSV edit's two builds: the portable one (hsv.cpp)
// and the one compiled for AVX2 and FMA (hsv_avx2.cpp), both from
// hsv_body.h. hsv_edit_u8 picks one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::hsv {

// Everything the loops read, prepared once per call by hsv.cpp.
struct Plan {
    std::int32_t sat_shift, val_shift;  // clamped to [-255, 255]
    bool keep_gray;
    // New hue of each hue (the identity without a table), widened for gathers.
    const std::int32_t* hue;
    // 122880 / max(d, 1) and 1044480 / max(v, 1), rounded to nearest.
    const std::int32_t* hdiv;
    const std::int32_t* sdiv;
};

struct Kernels {
    // Edits h rows of w pixels of c channels from src into dst (dst may be
    // src). In the AVX2 build the explicit eight-pixel routine takes the block
    // part of three-channel rows.
    void (*edit)(const std::uint8_t* src, std::uint8_t* dst, std::size_t h, std::size_t w,
                 std::size_t c, const Plan& plan);
};

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::hsv
