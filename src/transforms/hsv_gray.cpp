// Family file of HueSaturationValue, CLAHE and ToGray: the HSV edit and CLAHE
// run on 8-bit pixels (float32 images through a uint8 round trip), ToGray
// replaces the channels with their gray value.
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "../ops/clahe.h"
#include "../ops/gray.h"
#include "../ops/hsv.h"
#include "../ops/u8_copy.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

constexpr std::size_t kMaxClaheTiles = 256;

// Runs op on the uint8 array of a uint8 buffer, or on a uint8 copy of a
// float32 buffer whose result then comes back as v / 255.
template <class Op>
Status u8_io(Buf& b, Op&& op) {
    if (b.get_if<std::uint8_t>() != nullptr) {
        buffer::make_owned(b);
        op(*b.get_if<std::uint8_t>());
        return {};
    }
    if (b.get_if<float>() == nullptr)
        return error::input(format("unsupported image dtype {}", buffer::dtype_word(b.dtype())));
    // The float32 elements are only read; the result is a new array.
    const Array3<float>& f = *std::as_const(b).get_if<float>();
    Array3<std::uint8_t> u(f.h(), f.w(), f.c());
    ops::u8_copy::to_u8(f.data(), u.data(), f.size());
    op(u);
    Array3<float> out(f.h(), f.w(), f.c());
    ops::u8_copy::from_u8(u.data(), out.data(), out.size());
    b = Buf(std::move(out));
    return {};
}

// A drawn shift as the kernel takes it: truncated toward zero and clamped to
// [-255, 255] (a value 0..255 plus anything beyond clamps the same way); NaN
// gives 0.
std::int32_t shift_of(double x) {
    if (!(x == x)) return 0;
    if (x >= 255.0) return 255;
    if (x <= -255.0) return -255;
    return static_cast<std::int32_t>(x);
}

// New hue of each hue: (i + hue) mod 180, in float64, truncated.
std::array<std::uint8_t, 256> hue_table(double hue) {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        double v = std::fmod(static_cast<double>(i) + hue, 180.0);
        if (v < 0.0) v += 180.0;
        t[i] = !(v > 0.0) ? 0 : (v >= 255.0 ? 255 : static_cast<std::uint8_t>(v));
    }
    return t;
}

Status channels_1_or_3(std::string_view name, std::size_t c) {
    if (c == 1 || c == 3) return {};
    return error::input(format("{} expects 1- or 3-channel images, got {} channels", name, c));
}

}  // namespace

Status with_u8_io(Buf& buf, double clip_limit, std::size_t tiles_x, std::size_t tiles_y) {
    return u8_io(buf, [&](Array3<std::uint8_t>& a) {
        ops::clahe::clahe_u8_in_place(a, tiles_x, tiles_y, clip_limit);
    });
}

Status with_u8_io(Buf& buf, const ops::hsv::HsvEdit& edit) {
    if (const auto* a = std::as_const(buf).get_if<std::uint8_t>()) {
        // The input is only read; the edit goes into a new array.
        Array3<std::uint8_t> out(a->h(), a->w(), a->c());
        ops::hsv::hsv_edit_u8(*a, out, edit);
        buf = Buf(std::move(out));
        return {};
    }
    return u8_io(buf, [&](Array3<std::uint8_t>& a) { ops::hsv::hsv_edit_u8(a, edit); });
}

Status rules(const Checker& c, const rec::HueSaturationValue& r) {
    VORNS_TRY(c.range("hue_shift_limit", r.hue_shift_limit));
    VORNS_TRY(c.range("sat_shift_limit", r.sat_shift_limit));
    return c.range("val_shift_limit", r.val_shift_limit);
}

Status step(const rec::HueSaturationValue& r, Sample& s, Rng& rng, bool) {
    const double hue = rng.uniform(r.hue_shift_limit[0], r.hue_shift_limit[1]);
    const double sat = rng.uniform(r.sat_shift_limit[0], r.sat_shift_limit[1]);
    const double val = rng.uniform(r.val_shift_limit[0], r.val_shift_limit[1]);
    s.record("HueSaturationValue", [&] {
        return json::Object{{"hue_shift", hue}, {"sat_shift", sat}, {"val_shift", val}};
    });
    return s.for_each_image([&](Buf& b) -> Status {
        const std::size_t c = b.c();
        VORNS_TRY(channels_1_or_3("HueSaturationValue", c));
        if (hue == 0.0 && sat == 0.0 && val == 0.0) return {};
        ops::hsv::HsvEdit edit;
        if (hue != 0.0 && c == 3) edit.hue_lut = hue_table(hue);
        edit.sat_shift = c == 3 ? shift_of(sat) : 0;
        edit.val_shift = shift_of(val);
        edit.keep_gray = true;
        return with_u8_io(b, edit);
    });
}

Status rules(const Checker& c, const rec::CLAHE& r) {
    VORNS_TRY(c.range("clip_limit", r.clip_limit));
    const auto [tiles_x, tiles_y] = r.tile_grid_size;
    if (!(r.clip_limit[0] >= 0.0 && tiles_x > 0 && tiles_y > 0))
        return fault(
            format("{}: clip_limit must be >= 0 and the tile grid non-empty", c.name));
    if (tiles_x > kMaxClaheTiles || tiles_y > kMaxClaheTiles)
        return fault(
            format("{}.tile_grid_size: at most {} tiles per axis", c.name, kMaxClaheTiles));
    return {};
}

Status step(const rec::CLAHE& r, Sample& s, Rng& rng, bool) {
    const double clip = rng.uniform(r.clip_limit[0], r.clip_limit[1]);
    s.record("CLAHE", [&] { return json::Object{{"clip_limit", clip}}; });
    const auto [tiles_x, tiles_y] = r.tile_grid_size;
    return s.for_each_image([&](Buf& b) -> Status {
        VORNS_TRY(channels_1_or_3("CLAHE", b.c()));
        return with_u8_io(b, clip, tiles_x, tiles_y);
    });
}

Status rules(const Checker& c, const rec::ToGray& r) {
    if (r.num_output_channels == 0)
        return fault(format("{}.num_output_channels must be > 0", c.name));
    return {};
}

Status step(const rec::ToGray& r, Sample& s, Rng&, bool) {
    s.record("ToGray", [] { return json::Object{}; });
    const std::size_t h = s.image.h(), w = s.image.w(), n = r.num_output_channels;
    return s.for_each_image([&](Buf& b) -> Status {
        const std::size_t c = b.c();
        if (c == 1 && n == 1) return {};
        if (c == 2 && r.method == GrayMethod::WeightedAverage)
            return error::input(format("ToGray: weighted_average needs 3 channels, got {}", c));
        if (!buffer::within_size_limit(h, w, n)) return buffer::size_limit_error("ToGray", h, w, n);
        if (const auto* a = std::as_const(b).get_if<std::uint8_t>()) {
            b = Buf(ops::color::to_gray_u8(*a, r.method, n));
        } else if (const auto* f = std::as_const(b).get_if<float>()) {
            b = Buf(ops::color::to_gray_f32(*f, r.method, n));
        } else {
            return error::input(
                format("ToGray: unsupported image dtype {}", buffer::dtype_word(b.dtype())));
        }
        return {};
    });
}

}  // namespace vorns_core::transforms
