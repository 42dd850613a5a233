// Affine warp of uint8, uint16, int32 and float32 buffers. Nearest sampling
// copies whole pixels chosen in 32-bit fixed point; bilinear sampling blends
// in float32 (uint16, int32, float32) or in 1/256-pixel integers (uint8). The
// fill values reach the element type through float32. The row loops
// (warp_body.h) exist in a portable and an AVX2 build, chosen once per call
// by simd::pick (the processor and VORNS_FORCE_SCALAR); same bytes.
#define VORNS_TARGET portable
#include "warp_body.h"
#undef VORNS_TARGET

#include "warp.h"

#include <vector>

#include "element.h"
#include "simd.h"

namespace vorns_core::ops::warp {

namespace {

template <class T>
Array3<T> warp_any(const Array3<T>& src, const Affine2& inv, std::size_t out_h, std::size_t out_w,
                   Interp interp, BorderMode mode, std::span<const double> fill) {
    const std::size_t c = src.c();
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;
    // Whole fill pixels hold the fill value rounded to float32 and then
    // converted; a lone outside tap of the float32 blend takes that float32
    // value itself.
    std::vector<float> tap_fill(c);
    std::vector<T> fill_px(c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        tap_fill[ch] = static_cast<float>(channel_fill(fill, ch));
        fill_px[ch] = to_element<T>(tap_fill[ch]);
    }
    const bool nearest = interp == Interp::Nearest;
    constexpr bool bytes = std::is_same_v<T, std::uint8_t>;
    std::vector<std::int32_t> row_x(out_w), row_y(out_w);
    std::vector<float> frac_x(!nearest && !bytes ? out_w : 0), frac_y(frac_x.size());
    const WarpJob<T> job{src.data(),
                         src.h(),
                         src.w(),
                         c,
                         out.data(),
                         out_h,
                         out_w,
                         inv,
                         nearest,
                         mode,
                         fill_px.data(),
                         tap_fill.data(),
                         row_x.data(),
                         row_y.data(),
                         frac_x.data(),
                         frac_y.data()};
    simd::pick(portable::table, avx2::table).rows.of<T>()(job);
    return out;
}

}  // namespace

template <class T>
Array3<T> warp_affine(const Array3<T>& src, const Affine2& inv, std::size_t out_h,
                      std::size_t out_w, Interp interp, BorderMode mode,
                      std::span<const double> fill) {
    return warp_any(src, inv, out_h, out_w, interp, mode, fill);
}

template Array3<std::uint16_t> warp_affine(const Array3<std::uint16_t>&, const Affine2&,
                                           std::size_t, std::size_t, Interp, BorderMode,
                                           std::span<const double>);
template Array3<std::int32_t> warp_affine(const Array3<std::int32_t>&, const Affine2&, std::size_t,
                                          std::size_t, Interp, BorderMode, std::span<const double>);
template Array3<float> warp_affine(const Array3<float>&, const Affine2&, std::size_t, std::size_t,
                                   Interp, BorderMode, std::span<const double>);

Array3<std::uint8_t> warp_affine_u8(const Array3<std::uint8_t>& src, const Affine2& inv,
                                    std::size_t out_h, std::size_t out_w, Interp interp,
                                    BorderMode mode, std::span<const double> fill) {
    return warp_any(src, inv, out_h, out_w, interp, mode, fill);
}

}  // namespace vorns_core::ops::warp
