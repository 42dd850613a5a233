// The entry points of the Normalize kernel's two builds: the portable one
// (normalize.cpp) and the one compiled for AVX2 and FMA (normalize_avx2.cpp),
// both from normalize_body.h. normalize(), extremes() and per_image_map()
// each pick one table per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorns_core::ops::normalize {

struct Kernels {
    // The standard map, x -> (x - mean * max_pixel_value) / (std * max_pixel_value)
    // per channel.
    // Three-channel uint8: dst[i] = float(src[i]) * scale[i % 12] + offset[i % 12]
    // in float32, n elements from a pixel boundary. In the AVX2 build the
    // explicit eight-lane routine takes the 24-element blocks.
    void (*affine_u8x12)(const std::uint8_t* src, float* dst, std::size_t n, const float* scale,
                         const float* offset);
    // uint8, any channel count: dst[i] = table[(i % c) * 256 + src[i]].
    void (*lookup_u8)(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
                      const float* table);
    // float32((x - m[c]) * k[c]) in float64, n elements of c channels. The
    // uint8 instance gives the lookup table's values without the table.
    void (*go_u8)(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
                  const double* m, const double* k);
    void (*go_u16)(const std::uint16_t* src, float* dst, std::size_t n, std::size_t c,
                   const double* m, const double* k);
    void (*go_i32)(const std::int32_t* src, float* dst, std::size_t n, std::size_t c,
                   const double* m, const double* k);
    void (*go_f32)(const float* src, float* dst, std::size_t n, std::size_t c, const double* m,
                   const double* k);

    // The per-image modes' least and greatest values and their map, over
    // float32 elements laid out in `lanes` lanes: element i of a block
    // (blocks start at a multiple of `lanes`) belongs to lane i % lanes.
    // kLanes lanes take the vector loops; any other count runs lane by lane.
    // Folds the elements into each lane's least and greatest value: a value
    // replaces the least only when it is less (the greatest: greater), so a
    // NaN never does.
    void (*extremes)(const float* x, std::size_t n, std::size_t lanes, double* lo, double* hi);
    // The per-image map: dst[i] = float32((x[i] - centre[lane]) / scale[lane])
    // in float64, clamped to [-20, 20] first when `clamp`; every NaN written
    // is the quiet NaN.
    void (*per_image_map)(const float* x, float* dst, std::size_t n, std::size_t lanes,
                          const double* centre, const double* scale, bool clamp);
};

// The lanes of the float32 loops: those of the per-image modes, and the
// standard map of float32 whose channel count (2 or more) divides 24. A
// multiple of 1, 2, 3, 4, 6, 8, 12 and 24, so that each lane holds one
// channel.
constexpr std::size_t kLanes = 24;

namespace portable {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

}  // namespace vorns_core::ops::normalize
