// Normalize kernel: the per-channel statistics, the checks that the affine map
// stays finite, the tables of the uint8 paths and the choice of build.
#define VORNS_TARGET portable
#include "normalize_body.h"
#undef VORNS_TARGET

#include "normalize.h"

#include <cmath>
#include <limits>

#include "../text.h"
#include "simd.h"

namespace vorns_core::ops::normalize {

namespace {

// A value as ranges show it in messages: 1e-200 rather than 200 zeros.
std::string number(double v) {
    std::string out;
    text::append_float_debug(out, v);
    return out;
}

}  // namespace

Result<std::vector<double>> per_channel(std::span<const double> values, std::size_t channels,
                                        std::string_view name) {
    if (values.size() == 1) return std::vector<double>(channels, values[0]);
    if (values.size() == channels) return std::vector<double>(values.begin(), values.end());
    return error::param(text::format("Normalize: {} has {} values but the image has {} channels",
                                     name, values.size(), channels));
}

Result<Array3<float>> normalize(const Buf& image, std::span<const double> mean,
                                std::span<const double> std, double max_pixel_value) {
    const std::size_t c = image.c();
    auto means = per_channel(mean, c, "mean");
    if (!means) return std::move(means).error();
    auto stds = per_channel(std, c, "std");
    if (!stds) return std::move(stds).error();

    // Validation sees std and max_pixel_value one by one; their product can
    // still underflow to 0 or overflow, and the float32 paths need an inverse
    // that float32 holds. Such a channel would come out inf or NaN, so it is
    // refused with the range it leaves.
    std::vector<double> k(c), m(c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        const double sd = (*stds)[ch], mn = (*means)[ch];
        const double scale = sd * max_pixel_value;
        const auto refuse = [&](std::string_view what) {
            return error::param(
                text::format("Normalize: channel {}: std {} times max_pixel_value {} {}", ch,
                             number(sd), number(max_pixel_value), what));
        };
        if (scale == 0.0) return refuse("underflows to zero");
        if (!std::isfinite(scale)) return refuse("is beyond float64's range");
        k[ch] = 1.0 / scale;
        if (!(std::fabs(k[ch]) <= std::numeric_limits<float>::max()))
            return refuse(
                text::format("is {}, whose inverse is beyond float32's range", number(scale)));
        m[ch] = mn * max_pixel_value;
        if (!std::isfinite(m[ch]))
            return error::param(text::format(
                "Normalize: channel {}: mean {} times max_pixel_value {} is beyond float64's range",
                ch, number(mn), number(max_pixel_value)));
    }

    Array3<float> out(image.h(), image.w(), c);
    const std::size_t n = out.size();
    if (n == 0) return out;
    const Kernels& kern = simd::pick(portable::table, avx2::table);
    float* dst = out.data();
    buffer::visit(image, [&](const auto& src) {
        using T = typename std::decay_t<decltype(src)>::value_type;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            if (c == 3) {
                float scale[12], offset[12];
                for (std::size_t j = 0; j < 12; ++j) {
                    scale[j] = static_cast<float>(k[j % 3]);
                    offset[j] = static_cast<float>(k[j % 3] * -m[j % 3]);
                }
                kern.affine_u8x12(src.data(), dst, n, scale, offset);
            } else if (c > n / 256) {
                // Fewer pixels than table entries (very many channels): the
                // same values computed per element.
                kern.go_u8(src.data(), dst, n, c, m.data(), k.data());
            } else {
                std::vector<float> table(buffer::checked_mul(c, 256));
                for (std::size_t ch = 0; ch < c; ++ch)
                    for (std::size_t v = 0; v < 256; ++v)
                        table[ch * 256 + v] =
                            static_cast<float>((static_cast<double>(v) - m[ch]) * k[ch]);
                kern.lookup_u8(src.data(), dst, n, c, table.data());
            }
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            kern.go_u16(src.data(), dst, n, c, m.data(), k.data());
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            kern.go_i32(src.data(), dst, n, c, m.data(), k.data());
        } else {
            kern.go_f32(src.data(), dst, n, c, m.data(), k.data());
        }
    });
    return out;
}

}  // namespace vorns_core::ops::normalize
