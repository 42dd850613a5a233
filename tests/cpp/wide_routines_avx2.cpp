// The hooks of wide_routines.h: the AVX2 headers compiled here on their own,
// as the kernels' AVX2 builds compile them.
#define VORNS_TARGET_AVX2 1
#include "ops/simd_x86_resize.h"
#include "ops/simd_x86_warp.h"
#include "wide_routines.h"

namespace vorns_test::wide {

namespace x86 = vorns_core::ops::simd::x86;

// Rebuilds one step of the kernel from its parts: the eight positions are classified against the
// source, then write_group decides from that whether to run the blend and reports it.
bool warp_rgb8_group(const std::uint8_t* src, std::size_t src_len, std::int32_t w, std::int32_t h,
                     const std::int32_t* x8, const std::int32_t* y8, std::uint8_t* dst) {
    const x86::Rgb8Source s(src, src_len, w, h);
    // Unaligned loads, so x8 and y8 need no special alignment, but each must hold eight readable
    // values.
    const __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x8));
    const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y8));
    x86::Classified g;
    // Must come before write_group, which takes the taps and indices stored in g.
    g.taps = x86::classify_rgb8(s, vx, vy, g.idx);
    return x86::write_group(s, g, dst,
                            [&](const std::int32_t* off) { x86::rgb8_blend(s, off, vx, vy, dst); });
}

bool hres_rgb8(std::span<const std::uint8_t> src, std::span<const std::int32_t, 8> off0,
               std::span<const std::int32_t, 8> off1, std::span<const std::int32_t, 8> w0,
               std::span<const std::int32_t, 8> w1, std::span<std::int32_t, 8> out0,
               std::span<std::int32_t, 8> out1, std::span<std::int32_t, 8> out2) {
    // The x86 qualifier is needed: without it the name would resolve to this wrapper, which would
    // call itself.
    return x86::hres_rgb8(src, off0, off1, w0, w1, out0, out1, out2);
}

void vres_rgb(const PlanarRows& upper, const PlanarRows& lower, std::int32_t wy0, std::int32_t wy1,
              std::span<std::uint8_t> out) {
    x86::vres_rgb(upper, lower, wy0, wy1, out);
}

}  // namespace vorns_test::wide
