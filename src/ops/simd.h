// The processor switch for the kernels' wide forms. avx2_available() gates the
// explicit AVX2 routines (off when VORNS_FORCE_SCALAR asks for the portable
// forms); kernels that exist whole in a second build compiled for AVX2/FMA pick
// it by the processor's report alone. Every form gives the same bytes.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace vorns_core::ops::simd {

// While true the explicit AVX2 routines are off. Nothing in the system sets it;
// tests do, to compare the two forms in one process.
extern std::atomic<bool> FORCE_SCALAR;

// The rule for the environment value: true (portable forms only) when the
// value is set, valid UTF-8, and neither empty nor exactly "0".
bool env_asks_scalar(std::optional<std::string_view> value);

// True when the explicit AVX2 routines may run: the environment does not ask
// for the portable forms (read once per process), FORCE_SCALAR is false and
// the processor reports AVX2 and FMA.
bool avx2_available();

// The processor (and operating system) support AVX2 and FMA. Cached.
bool cpu_has_avx2_fma();

// Picks the AVX2 build of a whole kernel by the processor's report alone,
// unless FORCE_SCALAR is set for a test.
inline bool use_avx2_build() {
    return cpu_has_avx2_fma() && !FORCE_SCALAR.load(std::memory_order_relaxed);
}

// The one choice between the two builds of a kernel. A kernel body
// (<kernel>_body.h) is compiled once per target inside
// vorns_core::ops::<kernel>::VORNS_TARGET, with internal linkage for everything
// it defines, and exports one table of entry points per target; the kernel's
// public function picks the table once per call.
template <class Table>
const Table& pick(const Table& portable, const Table& avx2) {
    return use_avx2_build() ? avx2 : portable;
}

}  // namespace vorns_core::ops::simd
