// Reading of VORNS_FORCE_SCALAR and the processor feature test.
#include "simd.h"

#include <cstdlib>
#include <cstring>

namespace vorns_core::ops::simd {

std::atomic<bool> FORCE_SCALAR{false};

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned cp;
        if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

bool read_env_scalar() {
    const char* v = std::getenv("VORNS_FORCE_SCALAR");
    if (!v) return env_asks_scalar(std::nullopt);
    return env_asks_scalar(std::string_view(v, std::strlen(v)));
}

}  // namespace

bool env_asks_scalar(std::optional<std::string_view> value) {
    if (!value || !valid_utf8(*value) || value->empty()) return false;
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
