// The fork generation, bumped by a pthread_atfork child handler registered
// on the first request (before any state can remember a generation).
#include "forks.h"

#include <pthread.h>

#include <atomic>

namespace vorns_core::forks {

namespace {

std::atomic<std::uint64_t> g_generation{0};

void bump_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t generation() {
    static const int registered = pthread_atfork(nullptr, nullptr, bump_in_child);
    (void)registered;
    return g_generation.load(std::memory_order_relaxed);
}

}  // namespace vorns_core::forks
