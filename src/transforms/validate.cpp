// Validation of transform records: the probability, the nesting of
// compositions, the checks every kind shares, and the dispatch to each kind's
// own rules (beside its step in its family file). The first failing check
// decides; every fault is a parameter fault whose message begins with the
// failing transform's kind name. The steps rely on what passes here (finite
// ranges with lo <= hi, sizes within the side limit, non-empty finite fills)
// and do not check it again.
#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "../buffer.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

constexpr std::size_t kMaxCompositionDepth = 32;

using text::format;

bool is_composition(Kind k) {
    return k == Kind::Compose || k == Kind::OneOf || k == Kind::SomeOf ||
           k == Kind::Sequential;
}

}  // namespace

std::string range_text(const Pair& r) {
    std::string out = "(";
    text::append_float_debug(out, r[0]);
    out += ", ";
    text::append_float_debug(out, r[1]);
    out += ')';
    return out;
}

Status Checker::range(std::string_view field, const Pair& r) const {
    if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && r[0] <= r[1]))
        return fault(format("{}.{}: invalid range {} (need finite lo <= hi)", name, field,
                            range_text(r)));
    return {};
}

Status Checker::fill(std::string_view who, const FillList& values) {
    if (values.empty()) return fault(format("{}.fill must not be empty", who));
    for (double v : values)
        if (!std::isfinite(v))
            return fault(format("{}.fill must be finite, got {}", who, text::FloatRow{values}));
    return {};
}

Status Checker::mask_fill(const FillList& values) const {
    return fill(format("{} (fill_mask)", name), values);
}

Status Checker::fills(const FillList& image_fill, const FillList& mask) const {
    VORNS_TRY(fill(name, image_fill));
    return mask_fill(mask);
}

Status Checker::side(std::string_view field, std::size_t value) const {
    if (value > buffer::kMaxSide)
        return fault(format("{}.{} = {} exceeds vorns' limit of {} px", name, field, value,
                            buffer::kMaxSide));
    return {};
}

Status Checker::hw(std::size_t height, std::size_t width) const {
    if (height == 0 || width == 0)
        return fault(format("{}: height and width must be > 0, got {}x{}", name, height, width));
    VORNS_TRY(side("height", height));
    return side("width", width);
}

Status Checker::children(const TransformList& list) const {
    for (const auto& child : list) VORNS_TRY(child.validate_at(depth + 1));
    return {};
}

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
