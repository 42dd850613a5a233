// The probability roll, the dispatch of a transform to its kind's arm, and the
// four compositions. Every transform reached spends exactly one draw on its
// roll, so the stream position of every later draw is fixed by the document.
#include <algorithm>
#include <variant>
#include <vector>

#include "../text.h"
#include "catalogue.h"

namespace vorns_core::transforms {

namespace {

// Children run in list order on the same sample and random stream. Each goes through
// Transform::run, so it makes its own probability roll and may be skipped. The first failing child
// ends the sequence, and an empty list succeeds without a draw.
Status run_children(const TransformList& children, Sample& s, Rng& rng, bool remove_invisible) {
    for (const auto& child : children) VORNS_TRY(child.run(s, rng, remove_invisible));
    return {};
}

// Picks one child, using each p as a relative weight rather than as a probability. The chosen
// child goes straight to apply_forced, so its p is not rolled a second time.
Status apply_one_of(const rec::OneOf& r, Sample& s, Rng& rng, bool remove_invisible) {
    if (r.transforms.empty()) return {};
    double sum = 0.0;
    for (const auto& child : r.transforms) sum += child.p();
    // The negated test also catches a NaN sum. It returns before the draw, so a list without
    // weight takes nothing from the stream.
    if (!(sum > 0.0)) return {};
    double v = rng.uniform(0.0, sum);
    const Transform* chosen = &r.transforms.back();
    // Walks the weights, subtracting each from v until v falls inside one. With weights 0.2, 0.3,
    // 0.5 and v = 0.4, the first is passed, v becomes 0.2, and 0.2 < 0.3 picks the second. If
    // rounding leaves v past every weight, the last child set above stands.
    for (const auto& child : r.transforms) {
        const double p = child.p();
        if (v < p) {
            chosen = &child;
            break;
        }
        v -= p;
    }
    return apply_forced(*chosen, s, rng, remove_invisible);
}

Status apply_some_of(const rec::SomeOf& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t len = r.transforms.size();
    if (len == 0) return {};
    std::vector<std::size_t> indices;
    // With replacement an index can occur several times, and its child then runs that many times.
    if (r.replace) {
        indices.reserve(r.n);
        for (std::size_t k = 0; k < r.n; ++k) {
            // Drawn even when there is one child and the index must be 0, so this branch makes n
            // draws whatever the list length.
            const std::uint64_t x = rng.next_u64();
            indices.push_back(len >= 2 ? static_cast<std::size_t>(rng::mul_high(x, len)) : 0);
        }
    } else {
        indices.resize(len);
        for (std::size_t i = 0; i < len; ++i) indices[i] = i;
        // The whole index list is shuffled before the cut, so n does not affect how much of the
        // stream is used. For four children and n = 2, a shuffle to 2, 0, 3, 1 keeps 2 and 0,
        // which run as 0, 2.
        rng.shuffle(indices);
        indices.resize(std::min(r.n, len));
    }
    // Sorting makes the chosen children run in list order, not in the order drawn.
    std::sort(indices.begin(), indices.end());
    if (s.recording()) {
        json::Array list;
        list.reserve(indices.size());
        for (auto i : indices) list.emplace_back(static_cast<std::uint64_t>(i));
        s.record("SomeOf", json::Object{{"indices", std::move(list)}});
    }
    // A selected child still makes its own roll here, so a recorded index does not mean that the
    // child was applied.
    for (auto i : indices) VORNS_TRY(r.transforms[i].run(s, rng, remove_invisible));
    return {};
}

Status not_built(const Transform& t) {
    return error::input(text::format("{} cannot be applied by this build of vorns", t.name()));
}

}  // namespace

// The draw comes before the comparison, so a skipped transform advances the stream too and reports
// success. The comparison is strict, so p = 0 does not pass when u is 0.
Status Transform::run(pipeline::Sample& sample, Rng& rng, bool remove_invisible) const {
    const double u = rng.unit();
    if (p() > u) return apply_forced(*this, sample, rng, remove_invisible);
    return {};
}

// Applies the transform without a probability roll, choosing the arm at compile time from the type
// held in the record. Compositions come back through Transform::run or this function for their
// children.
Status apply_forced(const Transform& t, Sample& s, Rng& rng, bool remove_invisible) {
    using namespace rec;
    return std::visit(
        [&](const auto& r) -> Status {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Compose> || std::is_same_v<R, Sequential>) {
                return run_children(r.transforms, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, OneOf>) {
                return apply_one_of(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, SomeOf>) {
                return apply_some_of(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, HorizontalFlip>) {
                return apply_hflip(s, remove_invisible);
            } else if constexpr (std::is_same_v<R, VerticalFlip>) {
                return apply_vflip(s, remove_invisible);
            } else if constexpr (std::is_same_v<R, rec::Transpose>) {
                return apply_transpose(s, remove_invisible);
            } else if constexpr (std::is_same_v<R, RandomRotate90>) {
                return apply_random_rotate90(s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, RandomCrop>) {
                return apply_crop(r, true, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, CenterCrop>) {
                return apply_crop(r, false, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, RandomResizedCrop>) {
                return apply_random_resized_crop(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, rec::Resize>) {
                return apply_resize(r, s, remove_invisible);
            } else if constexpr (std::is_same_v<R, LongestMaxSize>) {
                return apply_max_size(r, true, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, SmallestMaxSize>) {
                return apply_max_size(r, false, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, PadIfNeeded>) {
                return apply_pad_if_needed(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, rec::Rotate>) {
                return apply_rotate(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, rec::Affine>) {
                return apply_affine(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, ShiftScaleRotate>) {
                return apply_shift_scale_rotate(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, Perspective>) {
                return apply_perspective(r, s, rng, remove_invisible);
            } else if constexpr (std::is_same_v<R, ElasticTransform>) {
                return apply_elastic(r, s, rng, remove_invisible);
            } else {
                // Record types without an arm above land here, so a kind added to the variant
                // still compiles and fails only when it is applied.
                return not_built(t);
            }
        },
        t.record);
}

}  // namespace vorns_core::transforms
