// The two passes of the Gaussian blur over raw row-major storage, compiled
// once into the portable build (blur.cpp) and once into the AVX2 build
// (blur_avx2.cpp). Include with VORNS_TARGET defined; everything but the
// table has internal linkage. Plain loops over raw pointers, no contraction
// into fused multiply-adds, so the two builds give identical bytes.
//
// The loops are blocked: a block of output elements keeps its sums in
// registers while the taps run over it in index order, so each element sees
// exactly the order of operations of a tap-by-tap sweep over the whole row.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including blur_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "blur_kernels.h"
#include "element.h"
#include "quiet_nan.h"

namespace vorns_core::ops::blur::VORNS_TARGET {
namespace {

// Lanes are GCC/Clang vector types as wide as the build's registers (the block
// sizes change with them, never the order of operations of an element). Loads
// and stores go through memcpy (unaligned).
#if VORNS_TARGET_AVX2
constexpr std::size_t kVecBytes = 32;
#else
constexpr std::size_t kVecBytes = 16;
#endif
typedef float vf32 __attribute__((vector_size(kVecBytes)));
typedef std::uint16_t vu16 __attribute__((vector_size(kVecBytes)));

template <class V, class E>
inline V load_v(const E* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class E>
inline void store_v(E* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Padded line of (W + n - 1) * C values: columns left of the image and right
// of it come through the reflect-101 table, the image line itself is copied.
template <class S, class P>
inline void fill_padded(const BlurPlan& p, const S* src_row, P* padded) {
    const std::size_t c = p.c, w = p.w, r = p.r;
    const std::size_t pw = w + p.n - 1;
    for (std::size_t j = 0; j < r; ++j) {
        const S* s = src_row + p.cols[j] * c;
        for (std::size_t ch = 0; ch < c; ++ch) padded[j * c + ch] = static_cast<P>(s[ch]);
    }
    P* mid = padded + r * c;
    const std::size_t len = w * c;
    for (std::size_t i = 0; i < len; ++i) mid[i] = static_cast<P>(src_row[i]);
    for (std::size_t j = r + w; j < pw; ++j) {
        const S* s = src_row + p.cols[j] * c;
        for (std::size_t ch = 0; ch < c; ++ch) padded[j * c + ch] = static_cast<P>(s[ch]);
    }
}

// uint8 horizontal pass over the padded line widened to 16 bits. With taps
// summing to 256 every partial sum is at most 255 * 256 = 65280, so 16-bit
// lanes hold the exact 32-bit sums.
inline void hpass_u8(const BlurPlan& p, const std::uint16_t* q, const std::uint16_t* padded,
                     std::uint16_t* out) {
    const std::size_t len = p.w * p.c, n = p.n, c = p.c;
    constexpr std::size_t L = kVecBytes / 2;
    std::size_t e0 = 0;
    for (; e0 + 4 * L <= len; e0 += 4 * L) {
        vu16 a[4] = {};
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint16_t* s = padded + k * c + e0;
            const std::uint16_t qk = q[k];
            for (std::size_t v = 0; v < 4; ++v) a[v] += qk * load_v<vu16>(s + v * L);
        }
        for (std::size_t v = 0; v < 4; ++v) store_v(out + e0 + v * L, a[v]);
    }
    for (; e0 + L <= len; e0 += L) {
        vu16 a = {};
        for (std::size_t k = 0; k < n; ++k) a += q[k] * load_v<vu16>(padded + k * c + e0);
        store_v(out + e0, a);
    }
    for (; e0 < len; ++e0) {
        std::uint16_t a = 0;
        for (std::size_t k = 0; k < n; ++k)
            a = static_cast<std::uint16_t>(a + q[k] * padded[k * c + e0]);
        out[e0] = a;
    }
}

// uint8 vertical pass: (sum of q[k] * v_k + 32768) >> 16 with v_k at most
// 65280. Kept in 16-bit lanes by splitting v = 256 hi + lo: A = sum q hi and
// B = sum q lo are each at most 65280, the sum is 256 A + B, and with
// A = 256 Ah + Al its rounded top is Ah + ((Al + 128 + (B >> 8)) >> 8) (the
// low byte of B cannot carry). Equal to the 32-bit computation.
inline void vpass_u8(std::size_t len, std::size_t n, const std::uint16_t* q,
                     const std::uint16_t* const* rows, std::uint8_t* out) {
    constexpr std::size_t L = kVecBytes / 2;
    auto finish = [](vu16 a, vu16 b) { return (a >> 8) + (((a & 255) + 128 + (b >> 8)) >> 8); };
    std::size_t e0 = 0;
    for (; e0 + 2 * L <= len; e0 += 2 * L) {
        vu16 hi[2] = {}, lo[2] = {};
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint16_t* s = rows[k] + e0;
            const std::uint16_t qk = q[k];
            for (std::size_t v = 0; v < 2; ++v) {
                const vu16 x = load_v<vu16>(s + v * L);
                hi[v] += qk * (x >> 8);
                lo[v] += qk * (x & 255);
            }
        }
        for (std::size_t v = 0; v < 2; ++v) {
            const vu16 o = finish(hi[v], lo[v]);
            for (std::size_t i = 0; i < L; ++i)
                out[e0 + v * L + i] = static_cast<std::uint8_t>(o[i]);
        }
    }
    for (; e0 < len; ++e0) {
        std::uint32_t a = 0;
        for (std::size_t k = 0; k < n; ++k) a += std::uint32_t{q[k]} * rows[k][e0];
        out[e0] = static_cast<std::uint8_t>((a + 32768u) >> 16);
    }
}

// float32 passes: sum = sum + kernel[k] * value from +0, taps in order, each
// product rounded before the addition. Eight independent sums hide the
// latency of the additions. +inf and -inf among the taps make NaNs whose bits
// depend on the form: every NaN is written as one quiet NaN (quiet_nan.h).
inline void taps_f(std::size_t len, std::size_t n, const float* kernel, const float* base,
                   std::size_t step, const float* const* rows, float* out) {
    constexpr std::size_t L = kVecBytes / 4;
    auto src = [&](std::size_t k) { return rows ? rows[k] : base + k * step; };
    std::size_t e0 = 0;
    for (; e0 + 8 * L <= len; e0 += 8 * L) {
        vf32 a[8] = {};
        for (std::size_t k = 0; k < n; ++k) {
            const float* s = src(k) + e0;
            const float kk = kernel[k];
            for (std::size_t v = 0; v < 8; ++v) a[v] = a[v] + kk * load_v<vf32>(s + v * L);
        }
        for (std::size_t v = 0; v < 8; ++v) store_v(out + e0 + v * L, quiet_nan_lanes(a[v]));
    }
    for (; e0 + L <= len; e0 += L) {
        vf32 a = {};
        for (std::size_t k = 0; k < n; ++k) a = a + kernel[k] * load_v<vf32>(src(k) + e0);
        store_v(out + e0, quiet_nan_lanes(a));
    }
    for (; e0 < len; ++e0) {
        float a = 0.0f;
        for (std::size_t k = 0; k < n; ++k) a = a + kernel[k] * src(k)[e0];
        out[e0] = quiet_nan(a);
    }
}

inline void hpass_f(const BlurPlan& p, const float* kernel, const float* padded, float* out) {
    taps_f(p.w * p.c, p.n, kernel, padded, p.c, nullptr, out);
}

inline void vpass_f(std::size_t len, std::size_t n, const float* kernel, const float* const* rows,
                    float* out) {
    taps_f(len, n, kernel, nullptr, 0, rows, out);
}

// Feeds the vertical pass: hrow(source row, destination) computes one
// horizontal row, vrow(output row, tap rows) one output row.
template <class V, class HRow, class VRow>
inline void run_passes(const BlurPlan& p, V* hrows, const V** taprows, HRow hrow, VRow vrow) {
    const std::size_t len = p.w * p.c, n = p.n;
    if (p.ring) {
        for (std::size_t j = 0; j + 1 < n; ++j) hrow(p.rows[j], hrows + (j % n) * len);
        for (std::size_t y = 0; y < p.h; ++y) {
            const std::size_t last = y + n - 1;
            hrow(p.rows[last], hrows + (last % n) * len);
            for (std::size_t k = 0; k < n; ++k) taprows[k] = hrows + ((y + k) % n) * len;
            vrow(y, taprows);
        }
    } else {
        for (std::size_t y = 0; y < p.h; ++y) hrow(y, hrows + y * len);
        for (std::size_t y = 0; y < p.h; ++y) {
            for (std::size_t k = 0; k < n; ++k) taprows[k] = hrows + p.rows[y + k] * len;
            vrow(y, taprows);
        }
    }
}

template <class T>
void blur_float(const BlurPlan& p, const float* kernel, const T* src, T* dst,
                const FloatWork& work) {
    const std::size_t len = p.w * p.c;
    auto hrow = [&](std::size_t sy, float* out) {
        fill_padded(p, src + sy * len, work.padded);
        hpass_f(p, kernel, work.padded, out);
    };
    auto vrow = [&](std::size_t y, const float* const* rows) {
        if constexpr (std::is_same_v<T, float>) {
            vpass_f(len, p.n, kernel, rows, dst + y * len);
        } else {
            vpass_f(len, p.n, kernel, rows, work.acc);
            T* out = dst + y * len;
            for (std::size_t i = 0; i < len; ++i) out[i] = to_element<T>(work.acc[i]);
        }
    };
    run_passes(p, work.hrows, work.taprows, hrow, vrow);
}

void blur_u8(const BlurPlan& p, const std::uint16_t* q, const std::uint8_t* src,
                           std::uint8_t* dst, const U8Work& work) {
    const std::size_t len = p.w * p.c;
    auto hrow = [&](std::size_t sy, std::uint16_t* out) {
        fill_padded(p, src + sy * len, work.padded);
        hpass_u8(p, q, work.padded, out);
    };
    auto vrow = [&](std::size_t y, const std::uint16_t* const* rows) {
        vpass_u8(len, p.n, q, rows, dst + y * len);
    };
    run_passes(p, work.hrows, work.taprows, hrow, vrow);
}

}  // namespace

extern const Kernels table;
const Kernels table{blur_u8, blur_float<std::uint8_t>, blur_float<std::uint16_t>,
                    blur_float<std::int32_t>, blur_float<float>};

}  // namespace vorns_core::ops::blur::VORNS_TARGET
