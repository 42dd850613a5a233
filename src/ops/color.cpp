// Colour kernels: the tables of uint8 brightness and contrast, the mean gray
// value, the Q12 weight of saturation, the float32 constants, and the choice
// between the portable and the AVX2 build of the loops (simd::pick: the
// processor and VORNS_FORCE_SCALAR; both give identical bytes).
#define VORNS_TARGET portable
#include "color_body.h"
#undef VORNS_TARGET

#include "color.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "element.h"
#include "simd.h"

namespace vorns_core::ops::color {

namespace {

const Kernels& kernels() { return simd::pick(portable::table, avx2::table); }

std::size_t pixels_of(const auto& a) { return a.h() * a.w(); }

// Runs kernel(src, dst) over the image: in place when the image owns its
// elements; from a borrowed image into a new array that then replaces it, one
// pass instead of a copy and a pass. Kernels of channels 0 to 2 leave further
// channels unwritten, so with more than 3 channels a borrowed image is copied
// first (whole_pixels false).
template <class T, class Kernel>
void rewrite(Array3<T>& image, bool whole_pixels, Kernel kernel) {
    if (image.borrowed() && whole_pixels) {
        Array3<T> out(image.h(), image.w(), image.c());
        kernel(std::as_const(image).data(), out.data());
        image = std::move(out);
        return;
    }
    T* p = image.data();
    kernel(p, p);
}

// The weight beyond which every channel already sits at 0, 255 or its gray
// value: |a| >= 2^23 makes |a * (c - g)| >= 2^23 for any c != g, past the
// reach of 4096 * g + 2048. Holding a there keeps a * c and (4096 - a) * g
// within 32 bits and changes no byte.
constexpr double kMaxWeight = 8388608.0;

std::int32_t saturation_weight(double f) {
    const double a = std::round(f * 4096.0);
    if (std::isnan(a)) return 0;
    return static_cast<std::int32_t>(std::clamp(a, -kMaxWeight, kMaxWeight));
}

}  // namespace

void apply_table(Array3<std::uint8_t>& image, const Table& table) {
    if (image.empty()) return;
    rewrite(image, true, [&](const std::uint8_t* src, std::uint8_t* dst) {
        kernels().lookup(src, dst, image.size(), table.data());
    });
}

void brightness_u8(Array3<std::uint8_t>& image, double f) {
    if (f == 1.0) return;
    Table t;
    for (int i = 0; i < 256; ++i) t[i] = to_element<std::uint8_t>(static_cast<double>(i) * f);
    apply_table(image, t);
}

void contrast_u8(Array3<std::uint8_t>& image, double f) {
    if (f == 1.0) return;
    const std::size_t pixels = pixels_of(image), c = image.c();
    double m = 0.0;
    if (pixels != 0 && c != 0) {
        std::uint64_t sum = 0;
        if (c >= 3) {
            sum = kernels().gray_sum(std::as_const(image).data(), pixels, c);
        } else {
            const std::uint8_t* p = std::as_const(image).data();
            for (std::size_t k = 0; k < pixels; ++k) sum += p[k * c];
        }
        m = static_cast<double>(sum) / static_cast<double>(pixels);
    }
    Table t;
    for (int i = 0; i < 256; ++i)
        t[i] = to_element<std::uint8_t>(static_cast<double>(i) * f + (1.0 - f) * m);
    apply_table(image, t);
}

void saturation_u8(Array3<std::uint8_t>& image, double f) {
    if (f == 1.0 || image.c() < 3 || image.empty()) return;
    const std::int32_t a = saturation_weight(f);
    rewrite(image, image.c() == 3, [&](const std::uint8_t* src, std::uint8_t* dst) {
        kernels().saturation(src, dst, pixels_of(image), image.c(), a);
    });
}

void contrast_f32(Array3<float>& image, double f) {
    const std::size_t pixels = pixels_of(image), c = image.c();
    if (image.empty()) return;
    // One float64 sum in pixel order: its rounding is part of the result.
    double sum = 0.0;
    const float* p = std::as_const(image).data();
    if (c >= 3) {
        for (std::size_t k = 0; k < pixels; ++k)
            sum += static_cast<double>(gray_f32(p[k * c], p[k * c + 1], p[k * c + 2]));
    } else {
        for (std::size_t k = 0; k < pixels; ++k) sum += static_cast<double>(p[k * c]);
    }
    const double m = sum / static_cast<double>(pixels);
    const float fs = nearest_f32(f), ms = nearest_f32(m);
    const float t = (1.0f - fs) * ms;
    rewrite(image, true, [&](const float* src, float* dst) {
        kernels().affine_f32(src, dst, image.size(), fs, t);
    });
}

void saturation_f32(Array3<float>& image, double f) {
    if (image.c() < 3 || image.empty()) return;
    const float fs = nearest_f32(f);
    rewrite(image, image.c() == 3, [&](const float* src, float* dst) {
        kernels().saturation_f32(src, dst, pixels_of(image), image.c(), fs);
    });
}

void hue_f32(Array3<float>& image, double shift) {
    if (shift == 0.0 || image.c() < 3 || image.empty()) return;
    const float s6 = nearest_f32(shift * 6.0);
    rewrite(image, image.c() == 3, [&](const float* src, float* dst) {
        kernels().hue_f32(src, dst, pixels_of(image), image.c(), s6);
    });
}

void brightness_f32(Array3<float>& image, double f) {
    if (image.empty()) return;
    const float fs = nearest_f32(f);
    rewrite(image, true, [&](const float* src, float* dst) {
        kernels().scale_f32(src, dst, image.size(), fs);
    });
}

void multiply_add_f32(Array3<float>& image, double alpha, double beta) {
    if (image.empty()) return;
    rewrite(image, true, [&](const float* src, float* dst) {
        kernels().multiply_add_f32(src, dst, image.size(), alpha, beta);
    });
}

void gamma_f32(Array3<float>& image, double gamma) {
    if (image.empty()) return;
    const float g = nearest_f32(gamma);
    rewrite(image, true, [&](const float* src, float* dst) {
        kernels().gamma_f32(src, dst, image.size(), g);
    });
}

double mean_all(const Buf& buf) {
    return buffer::visit(buf, [](const auto& a) -> double {
        using T = typename std::decay_t<decltype(a)>::value_type;
        const std::size_t n = a.size();
        const T* p = a.data();
        double sum = 0.0;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            std::uint64_t s = 0;
            for (std::size_t i = 0; i < n; ++i) s += p[i];
            sum = static_cast<double>(s);
        } else {
            for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(p[i]);
        }
        return sum / static_cast<double>(n == 0 ? 1 : n);
    });
}

}  // namespace vorns_core::ops::color
