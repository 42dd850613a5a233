// Remap of uint8, uint16, int32 and float32 buffers through the inverse of a
// homography or a displacement field: nearest, bilinear in float32, or
// bilinear in 1/256-pixel integers for uint8. The row loops (remap_body.h)
// exist in a portable and an AVX2 build, chosen once per call by simd::pick
// (the processor and VORNS_FORCE_SCALAR); the AVX2 build blends three-channel
// uint8 rows eight pixels at a time. Same bytes either way.
#define VORNS_TARGET portable
#include "remap_body.h"
#undef VORNS_TARGET

#include "remap.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "element.h"
#include "simd.h"

namespace vorns_core::ops::remap {

namespace {

template <class T, class Map>
Array3<T> run_remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                    BorderMode mode, std::span<const double> fill, const Map& map) {
    const std::size_t c = src.c();
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;
    // Unlike the affine warp, a lone outside tap takes the converted fill.
    const std::vector<T> fill_px = fill_pixel<T>(fill, c);
    std::vector<float> tap_fill(c);
    for (std::size_t k = 0; k < c; ++k) tap_fill[k] = static_cast<float>(fill_px[k]);
    const bool nearest = interp == Interp::Nearest;
    constexpr bool bytes = std::is_same_v<T, std::uint8_t>;
    const std::size_t chunk = std::min(out_w, kChunk);
    std::vector<double> xs(chunk), ys(chunk);
    std::vector<std::int32_t> ix(chunk), iy(chunk);
    std::vector<float> fx(!nearest && !bytes ? chunk : 0), fy(fx.size());
    const RemapJob<T> job{src.data(),      src.h(),   src.w(),   c,         out.data(),
                          out_h,           out_w,     nearest,   mode,      fill_px.data(),
                          tap_fill.data(), xs.data(), ys.data(), ix.data(), iy.data(),
                          fx.data(),       fy.data()};
    const MapRows<T>& rows = simd::pick(portable::table, avx2::table).of<T>();
    if constexpr (std::is_same_v<Map, HomographyMap>)
        rows.homography(job, map);
    else
        rows.displacement(job, map);
    return out;
}

}  // namespace

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const HomographyMap& map) {
    return run_remap(src, out_h, out_w, interp, mode, fill, map);
}

template <class T>
Array3<T> remap(const Array3<T>& src, std::size_t out_h, std::size_t out_w, Interp interp,
                BorderMode mode, std::span<const double> fill, const DisplacementMap& map) {
    // A field smaller than the output is a caller's fault: it stops debug
    // builds here; release builds read the rows it lacks as NaN offsets.
    assert(out_h == 0 || out_w == 0 ||
           (out_w <= map.w && out_h <= map.dx.size() / map.w && out_h <= map.dy.size() / map.w &&
            "vorns: displacement field smaller than the output"));
    return run_remap(src, out_h, out_w, interp, mode, fill, map);
}

#define VORNS_REMAP_INSTANCES(T)                                                             \
    template Array3<T> remap(const Array3<T>&, std::size_t, std::size_t, Interp, BorderMode, \
                             std::span<const double>, const HomographyMap&);                 \
    template Array3<T> remap(const Array3<T>&, std::size_t, std::size_t, Interp, BorderMode, \
                             std::span<const double>, const DisplacementMap&);
VORNS_REMAP_INSTANCES(std::uint8_t)
VORNS_REMAP_INSTANCES(std::uint16_t)
VORNS_REMAP_INSTANCES(std::int32_t)
VORNS_REMAP_INSTANCES(float)
#undef VORNS_REMAP_INSTANCES

}  // namespace vorns_core::ops::remap
