// Validation of transform records: the probability, the nesting of
// compositions and each kind's parameter rules, checked once before a tree is
// applied. The first failing check decides; every fault is a parameter fault
// whose message begins with the failing transform's kind name. The arms rely
// on what passes here (finite ranges with lo <= hi, sizes within the side
// limit, non-empty finite fills) and do not check it again.
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "../text.h"
#include "records.h"

namespace vorns_core::transforms {

namespace {

constexpr std::size_t kMaxCompositionDepth = 32;
constexpr std::size_t kMaxSomeOfN = 1024;
constexpr std::size_t kMaxSide = 1048576;
constexpr std::size_t kMaxClaheTiles = 256;
constexpr std::size_t kMaxHoles = 4096;
constexpr std::size_t kMaxBlurKernel = 1023;
// The sigma shown beside the blur kernel limit: 3.5 * 146 = 511 taps per side.
constexpr std::size_t kMaxBlurSigmaShown = 146;
constexpr double kMaxBlurHalfWidth = static_cast<double>((kMaxBlurKernel - 1) / 2);

using text::format;

AugError fault(std::string message) { return error::param(message); }

// "(lo, hi)", each end in the row form of numbers (1.0, 1e16, NaN).
std::string range_text(const Pair& r) {
    std::string out = "(";
    text::append_float_debug(out, r[0]);
    out += ", ";
    text::append_float_debug(out, r[1]);
    out += ')';
    return out;
}


bool is_composition(Kind k) {
    return k == Kind::Compose || k == Kind::OneOf || k == Kind::SomeOf ||
           k == Kind::Sequential;
}

// The shared checks, bound to the name of the transform under validation.
struct Checker {
    std::string_view name;
    std::size_t depth;

    Status range(std::string_view field, const Pair& r) const {
        if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && r[0] <= r[1]))
            return fault(format("{}.{}: invalid range {} (need finite lo <= hi)", name, field,
                                range_text(r)));
        return {};
    }

    // `who` is the kind's name, or "<kind> (fill_mask)" for the mask fill.
    static Status fill(std::string_view who, const FillList& values) {
        if (values.empty()) return fault(format("{}.fill must not be empty", who));
        for (double v : values)
            if (!std::isfinite(v))
                return fault(
                    format("{}.fill must be finite, got {}", who, text::FloatRow{values}));
        return {};
    }

    Status mask_fill(const FillList& values) const {
        return fill(format("{} (fill_mask)", name), values);
    }

    Status fills(const FillList& image_fill, const FillList& mask) const {
        VORNS_TRY(fill(name, image_fill));
        return mask_fill(mask);
    }

    Status side(std::string_view field, std::size_t value) const {
        if (value > kMaxSide)
            return fault(format("{}.{} = {} exceeds vorns' limit of {} px", name, field, value,
                                kMaxSide));
        return {};
    }

    Status hw(std::size_t height, std::size_t width) const {
        if (height == 0 || width == 0)
            return fault(
                format("{}: height and width must be > 0, got {}x{}", name, height, width));
        VORNS_TRY(side("height", height));
        return side("width", width);
    }

    Status children(const TransformList& list) const {
        for (const auto& child : list) VORNS_TRY(child.validate_at(depth + 1));
        return {};
    }
};

// One overload per record: the kind's own rules, in the order they are
// reported. Derived records (CenterCrop, SmallestMaxSize) share their base's.

Status rules(const Checker& c, const rec::Compose& r) { return c.children(r.transforms); }
Status rules(const Checker& c, const rec::OneOf& r) { return c.children(r.transforms); }
Status rules(const Checker& c, const rec::Sequential& r) { return c.children(r.transforms); }

Status rules(const Checker& c, const rec::SomeOf& r) {
    VORNS_TRY(c.children(r.transforms));
    const std::size_t len = r.transforms.size();
    if (!r.replace && r.n > len)
        return fault(format("{}: n = {} > {} transforms (use replace=True)", c.name, r.n, len));
    if (r.n > kMaxSomeOfN)
        return fault(format("{}: n = {} exceeds the limit of {}", c.name, r.n, kMaxSomeOfN));
    return {};
}

Status rules(const Checker&, const rec::HorizontalFlip&) { return {}; }
Status rules(const Checker&, const rec::VerticalFlip&) { return {}; }
Status rules(const Checker&, const rec::Transpose&) { return {}; }
Status rules(const Checker&, const rec::RandomRotate90&) { return {}; }

Status rules(const Checker& c, const rec::RandomCrop& r) {
    VORNS_TRY(c.hw(r.height, r.width));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::RandomResizedCrop& r) {
    VORNS_TRY(c.hw(r.height, r.width));
    VORNS_TRY(c.range("scale", r.scale));
    VORNS_TRY(c.range("ratio", r.ratio));
    if (!(r.scale[0] > 0.0 && r.ratio[0] > 0.0))
        return fault(format("{}: scale and ratio must be positive", c.name));
    return {};
}

Status rules(const Checker& c, const rec::Resize& r) { return c.hw(r.height, r.width); }

Status rules(const Checker& c, const rec::LongestMaxSize& r) {
    bool has_zero = false;
    for (std::size_t v : r.max_size) has_zero = has_zero || v == 0;
    if (r.max_size.empty() || has_zero)
        return fault(format("{}.max_size must be non-empty and > 0", c.name));
    for (std::size_t v : r.max_size) VORNS_TRY(c.side("max_size", v));
    return {};
}

Status rules(const Checker& c, const rec::PadIfNeeded& r) {
    VORNS_TRY(c.fills(r.fill, r.fill_mask));
    if (r.pad_height_divisor == std::size_t{0} || r.pad_width_divisor == std::size_t{0})
        return fault(format("{}: divisors must be > 0", c.name));
    VORNS_TRY(c.side("min_height", r.min_height));
    VORNS_TRY(c.side("min_width", r.min_width));
    VORNS_TRY(c.side("pad_height_divisor", r.pad_height_divisor.value_or(1)));
    return c.side("pad_width_divisor", r.pad_width_divisor.value_or(1));
}

Status rules(const Checker& c, const rec::Rotate& r) {
    VORNS_TRY(c.range("limit", r.limit));
    VORNS_TRY(c.fills(r.fill, r.fill_mask));
    if (r.fit_output && r.crop_border)
        return fault(format("{}: fit_output and crop_border are mutually exclusive", c.name));
    return {};
}

Status rules(const Checker& c, const rec::Affine& r) {
    VORNS_TRY(c.range("scale_x", r.scale_x));
    VORNS_TRY(c.range("scale_y", r.scale_y));
    VORNS_TRY(c.range("translate_x", r.translate_x));
    VORNS_TRY(c.range("translate_y", r.translate_y));
    VORNS_TRY(c.range("rotate", r.rotate));
    VORNS_TRY(c.range("shear_x", r.shear_x));
    VORNS_TRY(c.range("shear_y", r.shear_y));
    if (!(r.scale_x[0] > 0.0 && r.scale_y[0] > 0.0))
        return fault(format("{}: scale must be > 0", c.name));
    for (const Pair* shear : {&r.shear_x, &r.shear_y})
        if (!(std::fmax(std::fabs((*shear)[0]), std::fabs((*shear)[1])) < 90.0))
            return fault(format("{}: |shear| must be < 90 degrees", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::ShiftScaleRotate& r) {
    VORNS_TRY(c.range("shift_limit_x", r.shift_limit_x));
    VORNS_TRY(c.range("shift_limit_y", r.shift_limit_y));
    VORNS_TRY(c.range("scale_limit", r.scale_limit));
    VORNS_TRY(c.range("rotate_limit", r.rotate_limit));
    if (!(r.scale_limit[0] > 0.0))
        return fault(
            format("{}: scale must stay > 0 (scale_limit lower bound > -1)", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::Perspective& r) {
    VORNS_TRY(c.range("scale", r.scale));
    if (!(r.scale[0] >= 0.0)) return fault(format("{}.scale must be >= 0", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::ElasticTransform& r) {
    // A subnormal sigma is positive and passes.
    if (!(std::isfinite(r.alpha) && std::isfinite(r.sigma) && r.sigma > 0.0))
        return fault(format(
            "{}: alpha must be finite and sigma finite and > 0 (got alpha={}, sigma={})",
            c.name, r.alpha, r.sigma));
    return c.fills(r.fill, r.fill_mask);
}

Status rules(const Checker& c, const rec::ColorJitter& r) {
    const std::pair<std::string_view, const Pair*> factors[] = {
        {"brightness", &r.brightness}, {"contrast", &r.contrast}, {"saturation", &r.saturation}};
    for (const auto& [field, range] : factors) {
        VORNS_TRY(c.range(field, *range));
        if (!((*range)[0] >= 0.0))
            return fault(format("{}.{}: factors must be >= 0", c.name, field));
    }
    VORNS_TRY(c.range("hue", r.hue));
    if (!(r.hue[0] >= -0.5 && r.hue[1] <= 0.5))
        return fault(format("{}.hue must lie in [-0.5, 0.5]", c.name));
    return {};
}

Status rules(const Checker& c, const rec::RandomBrightnessContrast& r) {
    VORNS_TRY(c.range("brightness_limit", r.brightness_limit));
    return c.range("contrast_limit", r.contrast_limit);
}

Status rules(const Checker& c, const rec::HueSaturationValue& r) {
    VORNS_TRY(c.range("hue_shift_limit", r.hue_shift_limit));
    VORNS_TRY(c.range("sat_shift_limit", r.sat_shift_limit));
    return c.range("val_shift_limit", r.val_shift_limit);
}

Status rules(const Checker& c, const rec::RandomGamma& r) {
    VORNS_TRY(c.range("gamma_limit", r.gamma_limit));
    if (!(r.gamma_limit[0] > 0.0)) return fault(format("{}.gamma_limit must be > 0", c.name));
    return {};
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

Status rules(const Checker& c, const rec::GaussNoise& r) {
    VORNS_TRY(c.range("std_range", r.std_range));
    VORNS_TRY(c.range("mean_range", r.mean_range));
    if (!(r.std_range[0] >= 0.0 && r.noise_scale_factor > 0.0 && r.noise_scale_factor <= 1.0))
        return fault(
            format("{}: std must be >= 0 and noise_scale_factor in (0, 1]", c.name));
    return {};
}

Status rules(const Checker& c, const rec::ToGray& r) {
    if (r.num_output_channels == 0)
        return fault(format("{}.num_output_channels must be > 0", c.name));
    return {};
}

Status rules(const Checker& c, const rec::CoarseDropout& r) {
    const auto [holes_lo, holes_hi] = r.num_holes_range;
    if (holes_lo > holes_hi) return fault(format("{}.num_holes_range: lo > hi", c.name));
    if (holes_hi > kMaxHoles)
        return fault(format("{}.num_holes_range: at most {} holes", c.name, kMaxHoles));
    const auto* values = std::get_if<DropoutFill::Value>(&r.fill.v);
    if (values) VORNS_TRY(Checker::fill(c.name, values->values));
    if (r.fill_mask) VORNS_TRY(c.mask_fill(*r.fill_mask));
    VORNS_TRY(c.range("hole_height_range", r.hole_height_range));
    VORNS_TRY(c.range("hole_width_range", r.hole_width_range));
    if (!(r.hole_height_range[0] >= 0.0 && r.hole_width_range[0] >= 0.0))
        return fault(format("{}: hole sizes must be >= 0", c.name));
    if (const auto* mode = std::get_if<DropoutFill::Mode>(&r.fill.v)) {
        if (mode->name != "random" && mode->name != "random_uniform")
            return fault(format(
                "{}.fill: unsupported mode {} (use a value, \"random\" or \"random_uniform\")",
                c.name, text::debug_quoted(mode->name)));
    }
    return {};
}

Status rules(const Checker& c, const rec::Normalize& r) {
    if (r.mean.empty() || r.std.empty())
        return fault(format("{}: mean/std must not be empty", c.name));
    bool zero = r.max_pixel_value == 0.0;
    for (double s : r.std) zero = zero || s == 0.0;
    if (zero) return fault(format("{}: std and max_pixel_value must be non-zero", c.name));
    bool finite = std::isfinite(r.max_pixel_value);
    for (double m : r.mean) finite = finite && std::isfinite(m);
    for (double s : r.std) finite = finite && std::isfinite(s);
    if (!finite)
        return fault(format("{}: mean, std and max_pixel_value must be finite", c.name));
    return {};
}

Status rules(const Checker& c, const rec::GaussianBlur& r) {
    const auto [blur_lo, blur_hi] = r.blur_limit;
    if (blur_lo > blur_hi) return fault(format("{}.blur_limit: lo > hi", c.name));
    VORNS_TRY(c.range("sigma_limit", r.sigma_limit));
    const auto [sigma_lo, sigma_hi] = r.sigma_limit;
    if (!(sigma_lo >= 0.0 && (blur_hi != 0 || sigma_hi > 0.0)))
        return fault(format("{}: need sigma > 0 when blur_limit is (0, 0)", c.name));
    if (blur_hi > kMaxBlurKernel)
        return fault(format("{}.blur_limit: kernel sizes up to {}", c.name, kMaxBlurKernel));
    // The half-width derived from sigma, compared as a float so that a huge
    // (finite) sigma cannot overflow a conversion to an integer.
    if (blur_hi == 0 && std::trunc(3.5 * sigma_hi) > kMaxBlurHalfWidth)
        return fault(format("{}.sigma_limit: the kernel size derived from sigma "
                            "(blur_limit=0) must stay <= {} (sigma <= {})",
                            c.name, kMaxBlurKernel, kMaxBlurSigmaShown));
    return {};
}

}  // namespace

Status Transform::validate_at(std::size_t depth) const {
    const std::string_view kind_word = name();
    const double prob = p();
    if (!(prob >= 0.0 && prob <= 1.0))
        return fault(format("{}.p must be in [0, 1], got {}", kind_word, prob));
    // Refused before the children are visited, which also bounds the recursion.
    if (is_composition(kind()) && depth > kMaxCompositionDepth)
        return fault(
            format("compositions are nested more than {} levels deep", kMaxCompositionDepth));
    const Checker checker{kind_word, depth};
    return std::visit([&](const auto& r) { return rules(checker, r); }, record);
}

}  // namespace vorns_core::transforms
