// The worst-case number of transform runs per sample, computed children
// first, so the composition named by the error is the innermost one over the
// limit. Every count below the limit is at most 10^6, so sums and products of
// a validated tree's counts (at most 1024 repetitions, lists of a document's
// length) stay far inside 64 bits.
#include "budget.h"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

#include "../text.h"

namespace vorns_core::transforms {

namespace {

Result<std::vector<std::uint64_t>> child_runs(const TransformList& children) {
    std::vector<std::uint64_t> runs;
    runs.reserve(children.size());
    for (const Transform& c : children) {
        auto r = worst_case_runs(c);
        if (!r.ok()) return std::move(r).error();
        runs.push_back(r.value());
    }
    return runs;
}

std::uint64_t sum(const std::vector<std::uint64_t>& v) {
    std::uint64_t total = 0;
    for (std::uint64_t x : v) total += x;
    return total;
}

std::uint64_t largest(const std::vector<std::uint64_t>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

Result<std::uint64_t> worst_case_runs(const Transform& t) {
    using namespace rec;
    auto below = std::visit(
        [](const auto& r) -> Result<std::uint64_t> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Compose> || std::is_same_v<R, Sequential> ||
                          std::is_same_v<R, OneOf> || std::is_same_v<R, SomeOf>) {
                auto runs = child_runs(r.transforms);
                if (!runs.ok()) return std::move(runs).error();
                std::vector<std::uint64_t> v = std::move(runs).value();
                if constexpr (std::is_same_v<R, OneOf>) {
                    return largest(v);
                } else if constexpr (std::is_same_v<R, SomeOf>) {
                    if (r.replace) return static_cast<std::uint64_t>(r.n) * largest(v);
                    std::sort(v.begin(), v.end(), std::greater<>());
                    v.resize(std::min(v.size(), r.n));
                    return sum(v);
                } else {
                    return sum(v);
                }
            } else {
                return std::uint64_t{0};
            }
        },
        t.record);
    if (!below.ok()) return std::move(below).error();
    const std::uint64_t count = 1 + below.value();
    if (count > kMaxRunsPerSample) {
        return error::param(text::format("{} may run {} transforms per sample, over the limit of {}",
                                         t.name(), count, kMaxRunsPerSample));
    }
    return count;
}

Status check_run_budget(const Transform& t) {
    auto runs = worst_case_runs(t);
    if (!runs.ok()) return std::move(runs).error();
    return {};
}

}  // namespace vorns_core::transforms
