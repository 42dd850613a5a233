// The processor switch for the kernels' wide forms. avx2_available() gates
// the builds of whole kernels compiled for AVX2/FMA (through pick), and with
// them the explicit AVX2 routines, which exist only inside those builds.
// VORNS_FORCE_SCALAR turns them off. Every form gives the same bytes.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

namespace vorns_core::ops::simd {

// While true the wide forms are off. Nothing in the system sets it;
// tests do, to compare the two forms in one process.
extern std::atomic<bool> FORCE_SCALAR;

// The rule for the environment value: true (portable forms only) when the
// value is set, valid UTF-8, and neither empty nor exactly "0".
bool env_asks_scalar(std::optional<std::string_view> value);

// True when the wide forms may run: the environment does not ask for the
// portable forms (read once per process), FORCE_SCALAR is false and the
// processor reports AVX2 and FMA.
bool avx2_available();

// The processor (and operating system) support AVX2 and FMA. Cached.
bool cpu_has_avx2_fma();

// The one choice between the two builds of a kernel. A kernel body
// (<kernel>_body.h) is compiled once per target inside
// vorns_core::ops::<kernel>::VORNS_TARGET, with internal linkage for everything
// it defines, and exports one table of entry points per target; the kernel's
// public function picks the table once per call.
template <class Table>
const Table& pick(const Table& portable, const Table& avx2) {
    return avx2_available() ? avx2 : portable;
}

}  // namespace vorns_core::ops::simd
