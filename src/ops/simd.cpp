// Reading of VORNS_FORCE_SCALAR and the processor feature test.
#include "simd.h"

#include <cstdlib>
#include <cstring>

#include "../text.h"

namespace vorns_core::ops::simd {

std::atomic<bool> FORCE_SCALAR{false};

namespace {

bool read_env_scalar() {
    const char* v = std::getenv("VORNS_FORCE_SCALAR");
    if (!v) return env_asks_scalar(std::nullopt);
    return env_asks_scalar(std::string_view(v, std::strlen(v)));
}

}  // namespace

bool env_asks_scalar(std::optional<std::string_view> value) {
    if (!value || !text::valid_utf8(*value) || value->empty()) return false;
    return *value != "0";
}

bool cpu_has_avx2_fma() {
    static const bool has = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
        return false;
#endif
    }();
    return has;
}

bool avx2_available() {
    // A function-local static is initialised once; concurrent first callers
    // wait for it and all see one value.
    static const bool env_scalar = read_env_scalar();
    if (env_scalar) return false;
    if (FORCE_SCALAR.load(std::memory_order_relaxed)) return false;
    return cpu_has_avx2_fma();
}

}  // namespace vorns_core::ops::simd
