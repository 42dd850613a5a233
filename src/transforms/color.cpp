// Family file of the tone kinds: ColorJitter, RandomBrightnessContrast and
// RandomGamma. Their kernels change the pixel values of the image and of each
// extra image with the same drawn values. The colour kernels take a borrowed
// buffer themselves, writing their result into a new array in the same pass,
// so the steps do not make a buffer owned first.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "../ops/color.h"
#include "../ops/hsv.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;
using ops::color::Table;

// The colour kinds take uint8 and float32 buffers; the others are an input
// fault named after the kind.
Status refuse_dtype(std::string_view name, const Buf& b) {
    // The steps reach this after both the uint8 and the float32 lookup came back null, so a uint16
    // or int32 buffer ends here with its pixels untouched.
    return error::input(format("{}: unsupported image dtype {}", name, buffer::dtype_word(b.dtype())));
}

// v clamped to [0, 255] and truncated toward zero; NaN gives 0.
template <class V>
std::uint8_t truncate_u8(V v) {
    // Written as a negated >= because NaN fails every comparison and so takes this branch too.
    // Both bounds must be settled before the cast, since converting NaN or an out-of-range
    // floating value to uint8_t is undefined.
    if (!(v >= V(0))) return 0;
    return static_cast<std::uint8_t>(v > V(255) ? V(255) : v);
}

// ColorJitter's hue turn on the 0..179 scale: entry i is the hue i + 180 h
// wrapped into [0, 180), rounded down.
Table hue_table(double h) {
    Table t;
    for (int i = 0; i < 256; ++i) {
        // fmod keeps the sign of its first operand, so a negative turn needs the 180 added below.
        // With h = -0.5, entry 10 is 10 - 90 = -80 and becomes 100; with h = 0.5, entry 100 is 190
        // and becomes 10.
        double v = std::fmod(static_cast<double>(i) + 180.0 * h, 180.0);
        if (v < 0.0) v += 180.0;
        t[i] = truncate_u8(v);
    }
    return t;
}

// These numbers are what Jitter::order holds and what the record's "order" list shows. Renumbering
// them would change which adjustment a given shuffle runs first and what a recorded order means.
enum JitterOp : std::size_t { kBrightness = 0, kContrast = 1, kSaturation = 2, kHue = 3 };

// The values drawn for one sample, complete before the first buffer is touched. order is a
// permutation of 0..3, so each adjustment runs exactly once per buffer.
struct Jitter {
    double brightness, contrast, saturation, hue;
    std::size_t order[4];
};

// Runs the four adjustments on one buffer in the drawn order. The order affects the result: on a
// uint8 buffer each adjustment reads the 8-bit values the previous one left, not an exact
// intermediate.
Status jitter(const Jitter& j, Buf& b) {
    if (auto* a = b.get_if<std::uint8_t>()) {
        for (const std::size_t op : j.order) {
            switch (op) {
                case kBrightness: ops::color::brightness_u8(*a, j.brightness); break;
                case kContrast: ops::color::contrast_u8(*a, j.contrast); break;
                case kSaturation: ops::color::saturation_u8(*a, j.saturation); break;
                // A turn of exactly 0 would map hues 0..179 to themselves, so the trip through HSV
                // is skipped, and an image with fewer than three channels has no hue to turn. The
                // float32 loop below passes its hue on without these tests.
                case kHue:
                    // The hue turn of a uint8 image runs through the 8-bit
                    // HSV edit, gray pixels kept gray.
                    if (j.hue != 0.0 && a->c() >= 3)
                        ops::hsv::hsv_edit_u8(*a, ops::hsv::HsvEdit{.sat_shift = 0,
                                                                    .val_shift = 0,
                                                                    .hue_lut = hue_table(j.hue),
                                                                    .keep_gray = true});
                    break;
            }
        }
        return {};
    }
    auto* a = b.get_if<float>();
    if (!a) return refuse_dtype("ColorJitter", b);
    for (const std::size_t op : j.order) {
        switch (op) {
            case kBrightness: ops::color::brightness_f32(*a, j.brightness); break;
            case kContrast: ops::color::contrast_f32(*a, j.contrast); break;
            case kSaturation: ops::color::saturation_f32(*a, j.saturation); break;
            case kHue: ops::color::hue_f32(*a, j.hue); break;
        }
    }
    return {};
}

}  // namespace

Status rules(const Checker& c, const rec::ColorJitter& r) {
    const std::pair<std::string_view, const Pair*> factors[] = {
        {"brightness", &r.brightness}, {"contrast", &r.contrast}, {"saturation", &r.saturation}};
    // The three factor ranges share one bound, and the field name in the pair goes into the
    // message. The negated >= also refuses a NaN lower end.
    for (const auto& [field, range] : factors) {
        VORNS_TRY(c.range(field, *range));
        if (!((*range)[0] >= 0.0))
            return fault(format("{}.{}: factors must be >= 0", c.name, field));
    }
    VORNS_TRY(c.range("hue", r.hue));
    // A turn of 0.5 moves a hue by 90 of the 180 steps in hue_table, half the circle, so this
    // interval already reaches every hue. The negated form refuses NaN at either end.
    if (!(r.hue[0] >= -0.5 && r.hue[1] <= 0.5))
        return fault(format("{}.hue must lie in [-0.5, 0.5]", c.name));
    return {};
}

// Draws brightness, contrast, saturation and hue, then shuffles. This sequence is part of the
// result for a given seed: reordering the draws, or skipping one whose range is a single point,
// would shift the random stream for everything after it.
Status step(const rec::ColorJitter& r, Sample& s, Rng& rng, bool) {
    Jitter j;
    j.brightness = rng.uniform(r.brightness[0], r.brightness[1]);
    j.contrast = rng.uniform(r.contrast[0], r.contrast[1]);
    j.saturation = rng.uniform(r.saturation[0], r.saturation[1]);
    j.hue = rng.uniform(r.hue[0], r.hue[1]);
    for (std::size_t i = 0; i < 4; ++i) j.order[i] = i;
    rng.shuffle(j.order);
    // The order is recorded as shuffled: [2, 0, 3, 1] means saturation, brightness, hue, contrast.
    s.record("ColorJitter", [&] {
        return json::Object{{"brightness", j.brightness},
                            {"contrast", j.contrast},
                            {"hue", j.hue},
                            {"order", json::Array{j.order[0], j.order[1], j.order[2], j.order[3]}},
                            {"saturation", j.saturation}};
    });
    return s.for_each_image([&](Buf& b) { return jitter(j, b); });
}

// Neither limit is bounded by sign or size here. A contrast of -1.5 gives a multiplier of -0.5,
// which inverts the image and is why step has a separate branch for multipliers that are not
// positive.
Status rules(const Checker& c, const rec::RandomBrightnessContrast& r) {
    VORNS_TRY(c.range("brightness_limit", r.brightness_limit));
    return c.range("contrast_limit", r.contrast_limit);
}

// Contrast is drawn before brightness, the reverse of the order in rules. Swapping the two lines
// would give different images for the same seed.
Status step(const rec::RandomBrightnessContrast& r, Sample& s, Rng& rng, bool) {
    const double c = rng.uniform(r.contrast_limit[0], r.contrast_limit[1]);
    const double bright = rng.uniform(r.brightness_limit[0], r.brightness_limit[1]);
    s.record("RandomBrightnessContrast",
             [&] { return json::Object{{"alpha", 1.0 + c}, {"beta", bright}}; });
    return s.for_each_image([&](Buf& b) -> Status {
        const double maxv = b.dtype() == Dtype::U8 ? 255.0 : 1.0;
        // With brightness_by_max a draw of 0.2 shifts a uint8 image by 0.2 * 255 = 51. Otherwise
        // the shift is a fraction of this buffer's own mean, 20 for a mean of 100, so an extra
        // image can shift by another amount than the main image under the same draw.
        double shift = r.brightness_by_max ? bright * maxv : bright * ops::color::mean_all(b);
        double alpha = c + 1.0;
        if (r.ensure_safe_range) {
            // For a rising line the brightest output comes from pixel maxv, so alpha is cut until
            // maxv * alpha + shift fits. With shift 51 and alpha 1.2 the cap is (255 - 51) / 255 =
            // 0.8, and pixel 255 maps to 204 + 51 = 255.
            if (alpha > 0.0) {
                shift = std::clamp(shift, 0.0, maxv);
                alpha = std::min(alpha, (maxv - shift) / maxv);
            } else {
                // For a falling line pixel 0 gives the brightest output, shift itself, and pixel
                // maxv the darkest. With shift 51 and alpha -0.5 the floor is -51 / 255 = -0.2, so
                // pixel 255 lands on 0 instead of below it.
                shift = std::min(shift, maxv);
                alpha = std::max(alpha, -shift / maxv);
            }
        }
        if (auto* a = b.get_if<std::uint8_t>()) {
            // Both numbers are narrowed once and the table is computed in float, then truncated,
            // not rounded: with alpha 1.2 and shift 51, entry 99 is 169.8 and becomes 169. Doing
            // this in double could move entries that lie next to a whole number.
            const float af = ops::color::nearest_f32(alpha), sf = ops::color::nearest_f32(shift);
            Table t;
            for (int i = 0; i < 256; ++i) t[i] = truncate_u8(static_cast<float>(i) * af + sf);
            ops::color::apply_table(*a, t);
            return {};
        }
        auto* a = b.get_if<float>();
        if (!a) return refuse_dtype("RandomBrightnessContrast", b);
        ops::color::multiply_add_f32(*a, alpha, shift);
        return {};
    });
}

Status rules(const Checker& c, const rec::RandomGamma& r) {
    VORNS_TRY(c.range("gamma_limit", r.gamma_limit));
    // Zero is excluded because pow(x, 0) is 1 for every x, which would turn the whole image white.
    // A negative exponent would send black pixels to infinity.
    if (!(r.gamma_limit[0] > 0.0)) return fault(format("{}.gamma_limit must be > 0", c.name));
    return {};
}

Status step(const rec::RandomGamma& r, Sample& s, Rng& rng, bool) {
    // The limits are percentages: a draw of 80 gives the exponent 0.8, and 100 leaves the exponent
    // at 1.
    const double gamma = rng.uniform(r.gamma_limit[0], r.gamma_limit[1]) / 100.0;
    s.record("RandomGamma", [&] { return json::Object{{"gamma", gamma}}; });
    return s.for_each_image([&](Buf& b) -> Status {
        if (auto* a = b.get_if<std::uint8_t>()) {
            // A table needs 256 pow calls however large the image is. With gamma 2, entry 128 is
            // about 0.502 squared times 255, or 64.25, and is stored as 64.
            Table t;
            // The reciprocal of 255 multiplied, not a division.
            for (int i = 0; i < 256; ++i)
                t[i] = truncate_u8(std::pow(static_cast<double>(i) * 0.00392156862745098, gamma) *
                                   255.0);
            ops::color::apply_table(*a, t);
            return {};
        }
        auto* a = b.get_if<float>();
        if (!a) return refuse_dtype("RandomGamma", b);
        ops::color::gamma_f32(*a, gamma);
        return {};
    });
}

}  // namespace vorns_core::transforms
