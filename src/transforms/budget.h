// The work budget of one sample: the worst-case number of transform runs a
// transform tree can make for one sample, and its limit. Compositions can
// multiply work (SomeOf with replacement runs a child n times), so a tree
// within the nesting and size limits of validation can still ask for billions
// of runs per sample; such a tree is refused when it is built.
#pragma once

#include <cstdint>

#include "../error.h"
#include "records.h"

namespace vorns_core::transforms {

// No document a person would write comes near this many runs per sample.
inline constexpr std::uint64_t kMaxRunsPerSample = 1000000;

// The worst-case number of runs (probability rolls) of one sample under t, t
// itself included: 1 for a kind that is not a composition; 1 plus, for
// Compose and Sequential the sum over the children, for OneOf the largest
// child, for SomeOf with replacement n times the largest child, for SomeOf
// without replacement the sum of its min(n, size) largest children. The first
// composition (children before parents, in document order) whose count is
// over kMaxRunsPerSample gives the parameter error "{kind} may run {count}
// transforms per sample, over the limit of 1000000". Expects a validated tree.
Result<std::uint64_t> worst_case_runs(const Transform& t);

// The same as a status: called after validation wherever a tree is accepted.
Status check_run_budget(const Transform& t);

}  // namespace vorns_core::transforms
