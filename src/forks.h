// The process's fork generation: a count bumped in the child after every
// fork(). State that must not be shared between a parent and its forked
// children (a stream seeded from entropy, per-process random keys) remembers
// the generation it belongs to and renews itself when the count has moved.
#pragma once

#include <cstdint>

namespace vorns_core::forks {

// 0 in the process that first asks, one more in each forked generation after.
std::uint64_t generation();

}  // namespace vorns_core::forks
