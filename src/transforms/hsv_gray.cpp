// Family file of HueSaturationValue, CLAHE and ToGray: the HSV edit and CLAHE
// run on 8-bit pixels (float32 images through a uint8 round trip), ToGray
// replaces the channels with their gray value.
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "../ops/gray.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

constexpr std::size_t kMaxClaheTiles = 256;

}  // namespace

Status rules(const Checker& c, const rec::HueSaturationValue& r) {
    VORNS_TRY(c.range("hue_shift_limit", r.hue_shift_limit));
    VORNS_TRY(c.range("sat_shift_limit", r.sat_shift_limit));
    return c.range("val_shift_limit", r.val_shift_limit);
}

Status step(const rec::HueSaturationValue&, Sample&, Rng&, bool) { return not_built("HueSaturationValue"); }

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

Status step(const rec::CLAHE&, Sample&, Rng&, bool) { return not_built("CLAHE"); }

Status rules(const Checker& c, const rec::ToGray& r) {
    if (r.num_output_channels == 0)
        return fault(format("{}.num_output_channels must be > 0", c.name));
    return {};
}

Status step(const rec::ToGray& r, Sample& s, Rng&, bool) {
    s.record("ToGray", json::Object{});
    const std::size_t h = s.image.h(), w = s.image.w(), n = r.num_output_channels;
    return s.for_each_image([&](Buf& b) -> Status {
        const std::size_t c = b.c();
        if (c == 1 && n == 1) return {};
        if (c == 2 && r.method == GrayMethod::WeightedAverage)
            return error::input(format("ToGray: weighted_average needs 3 channels, got {}", c));
        if (!buffer::within_size_limit(h, w, n)) return buffer::size_limit_error("ToGray", h, w, n);
        if (const auto* a = b.get_if<std::uint8_t>()) {
            b = Buf(ops::color::to_gray_u8(*a, r.method, n));
        } else if (const auto* f = b.get_if<float>()) {
            b = Buf(ops::color::to_gray_f32(*f, r.method, n));
        } else {
            return error::input(
                format("ToGray: unsupported image dtype {}", buffer::dtype_word(b.dtype())));
        }
        return {};
    });
}

}  // namespace vorns_core::transforms
