// Family file of the simple geometric kinds: flips, transposition, quarter
// turns, crops, resizes and padding. Each step draws its values in a fixed
// order, records them, and hands one geometric operation to apply_geo.
#include <cmath>
#include <limits>

#include "../ops/element.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

// The max edges are exclusive: x0 = 10 with w = 5 records x_max 15, while the last column covered
// is 14.
json::Value rect_record(std::size_t x0, std::size_t y0, std::size_t w, std::size_t h) {
    return json::Object{{"x_max", std::uint64_t{x0 + w}},
                        {"x_min", std::uint64_t{x0}},
                        {"y_max", std::uint64_t{y0 + h}},
                        {"y_min", std::uint64_t{y0}}};
}

json::Value size_record(std::size_t h, std::size_t w) {
    return json::Object{{"height", std::uint64_t{h}}, {"width", std::uint64_t{w}}};
}

// Both ends can be drawn. Callers pass the free space as hi, so a space of 0 leaves 0 as the one
// possible result.
std::size_t draw_index(Rng& rng, std::size_t lo, std::size_t hi) {
    return static_cast<std::size_t>(
        rng.int_inclusive(static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)));
}

}  // namespace

// Halves go away from zero, so 2.5 becomes 3.
std::size_t round_to_size(double v) { return ops::trunc_sat_u64(std::round(v)); }

// Halves go to the even neighbour under the default floating-point rounding mode, so 2.5 becomes 2
// and 3.5 becomes 4. The two rounding helpers are not interchangeable: swapping them changes
// output sizes at exact halves.
std::size_t round_even_to_size(double v) { return ops::trunc_sat_u64(std::nearbyint(v)); }

Status rules(const Checker&, const rec::HorizontalFlip&) { return {}; }

Status step(const rec::HorizontalFlip&, Sample& s, Rng&, bool remove_invisible) {
    s.record("HorizontalFlip", [] { return json::Object{}; });
    return geo::apply_geo(s, geo::HFlip{}, remove_invisible);
}

Status rules(const Checker&, const rec::VerticalFlip&) { return {}; }

Status step(const rec::VerticalFlip&, Sample& s, Rng&, bool remove_invisible) {
    s.record("VerticalFlip", [] { return json::Object{}; });
    return geo::apply_geo(s, geo::VFlip{}, remove_invisible);
}

Status rules(const Checker&, const rec::Transpose&) { return {}; }

Status step(const rec::Transpose&, Sample& s, Rng&, bool remove_invisible) {
    s.record("Transpose", [] { return json::Object{}; });
    return geo::apply_geo(s, geo::Transpose{}, remove_invisible);
}

Status rules(const Checker&, const rec::RandomRotate90&) { return {}; }

Status step(const rec::RandomRotate90&, Sample& s, Rng& rng, bool remove_invisible) {
    // The top two bits of the draw give a factor from 0 to 3, each from an equal share of the
    // 64-bit values.
    const auto factor = static_cast<std::uint8_t>(rng.next_u64() >> 62);
    s.record("RandomRotate90", [&] { return json::Object{{"factor", std::uint64_t{factor}}}; });
    // Factor 0 has already been drawn and recorded; only the geometric operation is left out.
    if (factor == 0) return {};
    return geo::apply_geo(s, geo::Rot90{factor}, remove_invisible);
}

// Splits the missing rows and columns between opposite sides. The position says where the image
// sits, so TopLeft puts all padding at the bottom and right. Only Random touches the stream.
geo::Pad pad_geo(Rng& rng, std::size_t h, std::size_t w, std::size_t target_h,
                 std::size_t target_w, PadPosition position, BorderMode border_mode,
                 const FillList& fill, const FillList& fill_mask) {
    // The sizes are unsigned, so an axis already large enough must be caught before subtracting or
    // the difference would wrap to a huge value.
    const std::size_t dh = target_h > h ? target_h - h : 0;
    const std::size_t dw = target_w > w ? target_w - w : 0;
    std::size_t top = 0, left = 0;
    switch (position) {
        // An odd remainder goes to the bottom or right: dh = 5 gives 2 rows on top and 3 below.
        case PadPosition::Center: top = dh / 2, left = dw / 2; break;
        case PadPosition::TopLeft: top = 0, left = 0; break;
        case PadPosition::TopRight: top = 0, left = dw; break;
        case PadPosition::BottomLeft: top = dh, left = 0; break;
        case PadPosition::BottomRight: top = dh, left = dw; break;
        case PadPosition::Random:
            // Both offsets are requested, rows first, even if an axis needs no padding. Reordering
            // these two calls would change results for a given seed.
            top = draw_index(rng, 0, dh);
            left = draw_index(rng, 0, dw);
            break;
    }
    return geo::Pad{fill, fill_mask, top, dh - top, left, dw - left, border_mode};
}

namespace {

// RandomCrop draws the corner (top first); CenterCrop takes the centre.
Status crop(const rec::RandomCrop& r, bool random, Sample& s, Rng& rng, bool remove_invisible) {
    const std::string_view name = random ? "RandomCrop" : "CenterCrop";
    std::size_t H = s.image.h(), W = s.image.w();
    // One short side is enough to pad, and the other axis then gets zero. An 80x200 image (height
    // first) with a 100x100 crop gains 20 rows and no columns.
    if (r.pad_if_needed && (r.height > H || r.width > W)) {
        geo::Pad pad = pad_geo(rng, H, W, r.height, r.width, r.pad_position, r.border_mode,
                               r.fill, r.fill_mask);
        VORNS_TRY(geo::apply_geo(s, pad, remove_invisible));
        // Padding changed the image, so the size is read again. The corner and the recorded
        // rectangle below are in the padded image's coordinates.
        H = s.image.h();
        W = s.image.w();
    }
    // Must stay ahead of the corner computation, where H - r.height and W - r.width would wrap for
    // a crop larger than the image.
    if (H < r.height || W < r.width) {
        return error::input(text::format("{}: crop size {}x{} is larger than the {}x{} image",
                                         name, r.height, r.width, H, W));
    }
    std::size_t y0, x0;
    if (random) {
        // The upper limit is inclusive, so the crop can touch the far edge: height 80 in 100 rows
        // allows y0 from 0 to 20.
        y0 = draw_index(rng, 0, H - r.height);
        x0 = draw_index(rng, 0, W - r.width);
    } else {
        y0 = (H - r.height) / 2;
        x0 = (W - r.width) / 2;
    }
    s.record(name, [&] { return rect_record(x0, y0, r.width, r.height); });
    // The output size equals the source rectangle's size, so the crop does not change scale.
    return geo::apply_geo(s,
                          geo::CropResize{x0, y0, x0 + r.width, y0 + r.height, r.height, r.width,
                                          Interp::Linear, Interp::Nearest},
                          remove_invisible);
}

}  // namespace

Status rules(const Checker& c, const rec::RandomCrop& r) {
    VORNS_TRY(c.hw(r.height, r.width));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::CenterCrop& r) {
    // The cast selects the RandomCrop overload; without it this function would call itself
    // forever.
    return rules(c, static_cast<const rec::RandomCrop&>(r));
}

Status step(const rec::RandomCrop& r, Sample& s, Rng& rng, bool remove_invisible) {
    return crop(r, true, s, rng, remove_invisible);
}

Status step(const rec::CenterCrop& r, Sample& s, Rng& rng, bool remove_invisible) {
    return crop(r, false, s, rng, remove_invisible);
}

Status rules(const Checker& c, const rec::RandomResizedCrop& r) {
    VORNS_TRY(c.hw(r.height, r.width));
    VORNS_TRY(c.range("scale", r.scale));
    VORNS_TRY(c.range("ratio", r.ratio));
    // Written as a negation so that NaN is refused too. The step takes the logarithm of the ratio
    // bounds and divides by the lower one, so zero must not get through.
    if (!(r.scale[0] > 0.0 && r.ratio[0] > 0.0))
        return fault(format("{}: scale and ratio must be positive", c.name));
    return {};
}

// Tries up to ten random areas and shapes and takes the first that fits, otherwise falls back to a
// centred crop. Failed attempts use draws as well, so the stream position afterwards depends on
// the image size.
Status step(const rec::RandomResizedCrop& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    const double area = static_cast<double>(H * W);
    // Drawing the aspect uniformly in log space treats a shape and its inverse alike: for a ratio
    // range of 0.5 to 2, half the range lies below 1.
    const double ln_lo = std::log(r.ratio[0]), ln_hi = std::log(r.ratio[1]);
    std::size_t w = 0, h = 0, x0 = 0, y0 = 0;
    bool found = false;
    for (int attempt = 0; attempt < 10 && !found; ++attempt) {
        const double scale = rng.uniform(r.scale[0], r.scale[1]);
        const double t = rng.uniform(ln_lo, ln_hi);
        const double target = scale * area;
        const double aspect = std::exp(t);
        // Solves w * h = target and w / h = aspect. For a 100x100 image with scale 0.5 and aspect
        // 2, target is 5000, giving w = 100 and h = 50.
        w = round_to_size(std::sqrt(target * aspect));
        h = round_to_size(std::sqrt(target / aspect));
        // Besides rejecting empty crops, this keeps H - h and W - w from wrapping in the corner
        // draws.
        if (w >= 1 && w <= W && h >= 1 && h <= H) {
            y0 = draw_index(rng, 0, H - h);
            x0 = draw_index(rng, 0, W - w);
            found = true;
        }
    }
    if (!found) {
        const double in_ratio = static_cast<double>(W) / static_cast<double>(H);
        // The fallback ignores scale and keeps as much of the image as the ratio range allows.
        // With W = 100, H = 400 and a lowest ratio of 0.5, the input ratio 0.25 is too narrow, so
        // h becomes 200 and y0 is 100. An image too wide is trimmed in width likewise, and one
        // within the range is kept whole.
        if (in_ratio < r.ratio[0]) {
            w = W;
            h = std::clamp<std::size_t>(round_to_size(static_cast<double>(W) / r.ratio[0]), 1, H);
        } else if (in_ratio > r.ratio[1]) {
            h = H;
            w = std::clamp<std::size_t>(round_to_size(static_cast<double>(H) * r.ratio[1]), 1, W);
        } else {
            w = W;
            h = H;
        }
        y0 = (H - h) / 2;
        x0 = (W - w) / 2;
    }
    s.record("RandomResizedCrop", [&] { return rect_record(x0, y0, w, h); });
    // The output is r.height by r.width whatever the rectangle's shape, so the content may be
    // stretched.
    return geo::apply_geo(s,
                          geo::CropResize{x0, y0, x0 + w, y0 + h, r.height, r.width,
                                          r.interpolation, r.mask_interpolation},
                          remove_invisible);
}

Status rules(const Checker& c, const rec::Resize& r) { return c.hw(r.height, r.width); }

Status step(const rec::Resize& r, Sample& s, Rng&, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    s.record("Resize", [&] { return size_record(r.height, r.width); });
    // The source rectangle is the whole image, and each axis scales on its own without preserving
    // the aspect ratio.
    return geo::apply_geo(
        s, geo::CropResize{0, 0, W, H, r.height, r.width, r.interpolation, r.mask_interpolation},
        remove_invisible);
}

namespace {

// The longest (or shortest) side becomes one of max_size, drawn when there
// are several.
Status max_size(const rec::LongestMaxSize& r, bool longest, Sample& s, Rng& rng,
                bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    const std::size_t ref = longest ? std::max(H, W) : std::min(H, W);
    // Reading the first entry relies on the rules below having refused an empty list.
    std::size_t m = r.max_size[0];
    // A single size costs no draw, so going from one entry to two shifts every later draw.
    if (r.max_size.size() != 1) {
        const std::uint64_t x = rng.next_u64();
        m = r.max_size[static_cast<std::size_t>(rng::mul_high(x, r.max_size.size()))];
    }
    // One factor serves both axes, keeping the aspect ratio up to rounding. For H = 200, W = 400
    // and m = 100, the longest side gives 0.25 and a 50x100 result, the shortest 0.5 and 100x200.
    const double scale = static_cast<double>(m) / static_cast<double>(ref);
    // Very thin images could round to nothing: a side of 1 scaled by 0.1 rounds to 0 and is raised
    // to 1.
    const std::size_t new_h = std::max<std::size_t>(1, round_even_to_size(H * scale));
    const std::size_t new_w = std::max<std::size_t>(1, round_even_to_size(W * scale));
    s.record(longest ? "LongestMaxSize" : "SmallestMaxSize",
             [&] { return size_record(new_h, new_w); });
    return geo::apply_geo(
        s, geo::CropResize{0, 0, W, H, new_h, new_w, r.interpolation, r.mask_interpolation},
        remove_invisible);
}

}  // namespace

Status rules(const Checker& c, const rec::LongestMaxSize& r) {
    bool has_zero = false;
    for (std::size_t v : r.max_size) has_zero = has_zero || v == 0;
    if (r.max_size.empty() || has_zero)
        return fault(format("{}.max_size must be non-empty and > 0", c.name));
    for (std::size_t v : r.max_size) VORNS_TRY(c.side("max_size", v));
    return {};
}

Status rules(const Checker& c, const rec::SmallestMaxSize& r) {
    // The cast picks the LongestMaxSize overload and avoids endless recursion.
    return rules(c, static_cast<const rec::LongestMaxSize&>(r));
}

Status step(const rec::LongestMaxSize& r, Sample& s, Rng& rng, bool remove_invisible) {
    return max_size(r, true, s, rng, remove_invisible);
}

Status step(const rec::SmallestMaxSize& r, Sample& s, Rng& rng, bool remove_invisible) {
    return max_size(r, false, s, rng, remove_invisible);
}

Status rules(const Checker& c, const rec::PadIfNeeded& r) {
    VORNS_TRY(c.fills(r.fill, r.fill_mask));
    // An unset divisor does not compare equal to 0 and passes; a zero would make the step divide
    // by zero.
    if (r.pad_height_divisor == std::size_t{0} || r.pad_width_divisor == std::size_t{0})
        return fault(format("{}: divisors must be > 0", c.name));
    VORNS_TRY(c.side("min_height", r.min_height));
    VORNS_TRY(c.side("min_width", r.min_width));
    // An unset divisor is checked as 1, the value that would leave a side unchanged.
    VORNS_TRY(c.side("pad_height_divisor", r.pad_height_divisor.value_or(1)));
    return c.side("pad_width_divisor", r.pad_width_divisor.value_or(1));
}

Status step(const rec::PadIfNeeded& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    // Takes the larger of side and minimum, then rounds up to a multiple of the divisor if one is
    // set. Side 100, minimum 120 and divisor 32 give (120 + 31) / 32 = 4, so 128.
    auto target = [](std::size_t side, std::size_t min_side, std::optional<std::size_t> d) {
        std::size_t t = std::max(side, min_side);
        if (d) t = *d * ((t + *d - 1) / *d);
        return t;
    };
    geo::Pad pad = pad_geo(rng, H, W, target(H, r.min_height, r.pad_height_divisor),
                           target(W, r.min_width, r.pad_width_divisor), r.position,
                           r.border_mode, r.fill, r.fill_mask);
    s.record("PadIfNeeded", [&] {
        return json::Object{{"bottom", std::uint64_t{pad.bottom}},
                            {"left", std::uint64_t{pad.left}},
                            {"right", std::uint64_t{pad.right}},
                            {"top", std::uint64_t{pad.top}}};
    });
    // Comes after the draws and the record, so an image that needs no padding still logs four
    // zeros and uses the stream in the same way.
    if (pad.top + pad.bottom + pad.left + pad.right == 0) return {};
    return geo::apply_geo(s, pad, remove_invisible);
}

}  // namespace vorns_core::transforms
