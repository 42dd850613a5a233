// HSV edit entry point: the per-call plan (clamped shifts, the hue table
// widened for gathers, the division tables) and the choice of build.
#define VORNS_TARGET portable
#include "hsv_body.h"
#undef VORNS_TARGET

#include "hsv.h"

#include <cmath>

#include "simd.h"

namespace vorns_core::ops::hsv {

namespace {

struct DivTables {
    std::int32_t hdiv[256], sdiv[256];
};

// Quotients taken in float32 and rounded to nearest (ties to even); for
// every divisor 1 to 255 this is the exact quotient rounded.
const DivTables& div_tables() {
    static const DivTables t = [] {
        DivTables d{};
        for (int i = 0; i < 256; ++i) {
            const float den = static_cast<float>(i < 1 ? 1 : i);
            d.hdiv[i] = static_cast<std::int32_t>(std::nearbyint(122880.0f / den));
            d.sdiv[i] = static_cast<std::int32_t>(std::nearbyint(1044480.0f / den));
        }
        return d;
    }();
    return t;
}

std::int32_t clamp_shift(std::int32_t s) { return s < -255 ? -255 : (s > 255 ? 255 : s); }

}  // namespace

namespace {

void run(const std::uint8_t* src, std::uint8_t* dst, std::size_t h, std::size_t w, std::size_t c,
         const HsvEdit& edit) {
    std::int32_t hue[256];
    for (int i = 0; i < 256; ++i) hue[i] = edit.hue_lut ? (*edit.hue_lut)[i] : i;
    const DivTables& d = div_tables();
    // A value 0..255 plus a shift beyond +-255 clamps like the shift +-255.
    const Plan plan{clamp_shift(edit.sat_shift), clamp_shift(edit.val_shift), edit.keep_gray, hue,
                    d.hdiv, d.sdiv};
    const Kernels& k = simd::pick(portable::table, avx2::table);
    k.edit(src, dst, h, w, c, plan);
}

}  // namespace

void hsv_edit_u8(Array3<std::uint8_t>& image, const HsvEdit& edit) {
    if (image.empty()) return;
    std::uint8_t* data = image.data();
    run(data, data, image.h(), image.w(), image.c(), edit);
}

void hsv_edit_u8(const Array3<std::uint8_t>& src, Array3<std::uint8_t>& dst, const HsvEdit& edit) {
    if (src.empty()) return;
    run(src.data(), dst.data(), src.h(), src.w(), src.c(), edit);
}

}  // namespace vorns_core::ops::hsv
