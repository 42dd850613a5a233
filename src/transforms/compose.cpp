// The compositions' family file (Compose, OneOf, SomeOf, Sequential), the
// probability roll and the dispatch of a transform to its kind's step. Every
// transform reached spends exactly one draw on its roll, so the stream
// position of every later draw is fixed by the document.
#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

constexpr std::size_t kMaxSomeOfN = 1024;

using text::format;

Status run_children(const TransformList& children, Sample& s, Rng& rng, bool remove_invisible) {
    for (const auto& child : children) VORNS_TRY(child.run(s, rng, remove_invisible));
    return {};
}

}  // namespace

Status step(const rec::OneOf& r, Sample& s, Rng& rng, bool remove_invisible) {
    if (r.transforms.empty()) return {};
    double sum = 0.0;
    for (const auto& child : r.transforms) sum += child.p();
    if (!(sum > 0.0)) return {};
    double v = rng.uniform(0.0, sum);
    const Transform* chosen = &r.transforms.back();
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

Status step(const rec::SomeOf& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t len = r.transforms.size();
    if (len == 0) return {};
    std::vector<std::size_t> indices;
    if (r.replace) {
        indices.reserve(r.n);
        for (std::size_t k = 0; k < r.n; ++k) {
            const std::uint64_t x = rng.next_u64();
            indices.push_back(len >= 2 ? static_cast<std::size_t>(rng::mul_high(x, len)) : 0);
        }
    } else {
        indices.resize(len);
        for (std::size_t i = 0; i < len; ++i) indices[i] = i;
        rng.shuffle(indices);
        indices.resize(std::min(r.n, len));
    }
    std::sort(indices.begin(), indices.end());
    s.record("SomeOf", [&] {
        json::Array list;
        list.reserve(indices.size());
        for (auto i : indices) list.emplace_back(static_cast<std::uint64_t>(i));
        return json::Object{{"indices", std::move(list)}};
    });
    for (auto i : indices) VORNS_TRY(r.transforms[i].run(s, rng, remove_invisible));
    return {};
}

Status step(const rec::Compose& r, Sample& s, Rng& rng, bool remove_invisible) {
    return run_children(r.transforms, s, rng, remove_invisible);
}

Status step(const rec::Sequential& r, Sample& s, Rng& rng, bool remove_invisible) {
    return run_children(r.transforms, s, rng, remove_invisible);
}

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

Status Transform::run(pipeline::Sample& sample, Rng& rng, bool remove_invisible) const {
    const double u = rng.unit();
    if (p() > u) return apply_forced(*this, sample, rng, remove_invisible);
    return {};
}

namespace {

// Kinds whose kernels read their sources row by row (row(y), at()), so they
// take a borrowed buffer whose rows have gaps as it is; every other kind gets
// dense buffers. The compositions leave that to their children.
template <class R>
constexpr bool kReadsRows =
    std::is_same_v<R, rec::HorizontalFlip> || std::is_same_v<R, rec::VerticalFlip> ||
    std::is_same_v<R, rec::RandomCrop> || std::is_same_v<R, rec::CenterCrop> ||
    std::is_same_v<R, rec::PadIfNeeded> || std::is_same_v<R, rec::Compose> ||
    std::is_same_v<R, rec::OneOf> || std::is_same_v<R, rec::SomeOf> ||
    std::is_same_v<R, rec::Sequential>;

void make_dense(Sample& s) {
    buffer::make_dense(s.image);
    for (Buf& b : s.extra_images) buffer::make_dense(b);
    for (Buf& b : s.masks) buffer::make_dense(b);
}

}  // namespace

Status apply_forced(const Transform& t, Sample& s, Rng& rng, bool remove_invisible) {
    return std::visit(
        [&](const auto& r) {
            if constexpr (!kReadsRows<std::decay_t<decltype(r)>>) make_dense(s);
            return step(r, s, rng, remove_invisible);
        },
        t.record);
}

}  // namespace vorns_core::transforms
