// One NaN for every form of a kernel. An invalid operation (inf - inf,
// 0 * inf) gives the processor's default NaN (0xffc00000 on x86, sign set) and
// an operation with one NaN operand passes that NaN on, in every form alike;
// but when two NaNs meet in one addition or multiplication the result is the
// NaN of the operand that comes first, and the compiler may swap the operands
// in one form and not in another. So wherever two NaNs can meet (a pixel that
// mixes +inf, -inf and NaN, or a NaN per-image constant), a float32 kernel
// writes every NaN as the positive quiet NaN 0x7fc00000 (NumPy's nan); every
// other value keeps its bits. Internal linkage, like sampling.h: included by
// both builds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops {
namespace {

inline constexpr std::uint32_t kQuietNanBits = 0x7fc00000u;

inline float quiet_nan(float v) { return v != v ? std::bit_cast<float>(kQuietNanBits) : v; }

// quiet_nan over n values in place: for kernels whose per-image constant is
// NaN, which makes every output NaN.
inline void quiet_nans(float* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = quiet_nan(p[i]);
}

// quiet_nan lane by lane, for the compiler's float vectors
// (float __attribute__((vector_size(N)))).
template <class V>
inline V quiet_nan_lanes(V v) {
    const V q = V{} + std::bit_cast<float>(kQuietNanBits);
    return v == v ? v : q;
}

#if VORNS_TARGET_AVX2
inline __m256 quiet_nan8(__m256 v) {
    return _mm256_blendv_ps(v,
                            _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kQuietNanBits))),
                            _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}
#endif

}  // namespace
}  // namespace vorns_core::ops
