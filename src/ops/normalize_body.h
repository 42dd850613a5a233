// The loops of the Normalize kernel and of the per-image modes, compiled once
// into the portable build (normalize.cpp) and once into the AVX2 build
// (normalize_avx2.cpp). Include with VORNS_TARGET defined. Every loop keeps
// its rounding steps (float32 multiply then add for three-channel uint8; one
// rounding from float64 otherwise), so both builds, and the explicit AVX2
// routine, give the same bits.
#ifndef VORNS_TARGET
#error "define VORNS_TARGET before including normalize_body.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "normalize_kernels.h"
#include "quiet_nan.h"

#if VORNS_TARGET_AVX2
#include <immintrin.h>
#endif

namespace vorns_core::ops::normalize::VORNS_TARGET {
namespace {

#if VORNS_TARGET_AVX2
// Blocks of 24 elements (8 pixels), three groups of eight lanes: lanes of the
// second group take table entries 8..11 then 0..3, those of the third 4..11,
// so every element meets the entry of its channel. Writes
// min(src_len / 24, dst_len / 24) blocks and returns their count.
std::size_t affine_u8_rgb(const std::uint8_t* src, std::size_t src_len, float* dst,
                          std::size_t dst_len, const float* scale, const float* offset) {
    const std::size_t blocks = src_len < dst_len ? src_len / 24 : dst_len / 24;
    if (blocks == 0) return 0;
    float s24[24], o24[24];
    for (std::size_t j = 0; j < 24; ++j) {
        s24[j] = scale[j % 12];
        o24[j] = offset[j % 12];
    }
    __m256 s[3], o[3];
    for (int g = 0; g < 3; ++g) {
        s[g] = _mm256_loadu_ps(s24 + 8 * g);
        o[g] = _mm256_loadu_ps(o24 + 8 * g);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* in = src + 24 * b;
        float* out = dst + 24 * b;
        for (int g = 0; g < 3; ++g) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g));
            const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
            // Multiply and add stay two roundings: no fused multiply-add.
            _mm256_storeu_ps(out + 8 * g, _mm256_add_ps(_mm256_mul_ps(v, s[g]), o[g]));
        }
    }
    return blocks;
}
#endif

void affine_u8x12(const std::uint8_t* src, float* dst, std::size_t n, const float* scale,
                  const float* offset) {
    std::size_t i = 0;
#if VORNS_TARGET_AVX2
    i = 24 * affine_u8_rgb(src, n, dst, n, scale, offset);
#endif
    // Four pixels per block, each block starting on table entry 0.
    for (; i + 12 <= n; i += 12)
        for (std::size_t j = 0; j < 12; ++j)
            dst[i + j] = static_cast<float>(src[i + j]) * scale[j] + offset[j];
    for (std::size_t j = 0; i < n; ++i, ++j)
        dst[i] = static_cast<float>(src[i]) * scale[j] + offset[j];
}

void lookup_u8(const std::uint8_t* src, float* dst, std::size_t n, std::size_t c,
               const float* table) {
    if (c == 1) {
        for (std::size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
        return;
    }
    for (std::size_t i = 0; i < n; i += c)
        for (std::size_t ch = 0; ch < c; ++ch) dst[i + ch] = table[ch * 256 + src[i + ch]];
}

// The element widened to float64; int32 passes through the nearest float32
// first, so magnitudes beyond 2^24 lose their low bits.
template <class T>
inline double widen(T x) {
    if constexpr (std::is_same_v<T, std::int32_t>)
        return static_cast<double>(static_cast<float>(x));
    else
        return static_cast<double>(x);
}

// The compiler's vectors of four lanes, split into two halves by the
// portable build.
typedef double F64x4 __attribute__((vector_size(32)));
typedef float F32x4 __attribute__((vector_size(16)));

// go on float32 whose channel count divides kLanes: the channels' values
// repeat every kLanes elements, so each block is six vectors of four.
void go_lanes_f32(const float* src, float* dst, std::size_t n, std::size_t c, const double* m,
                  const double* k) {
    constexpr std::size_t L = kLanes;
    F64x4 mv[L / 4], kv[L / 4];
    for (std::size_t j = 0; j < L; ++j) {
        mv[j / 4][j % 4] = m[j % c];
        kv[j / 4][j % 4] = k[j % c];
    }
    std::size_t i = 0;
    for (; i + L <= n; i += L)
        for (std::size_t j = 0; j < L / 4; ++j) {
            F32x4 v;
            std::memcpy(&v, src + i + 4 * j, sizeof v);
            const F32x4 out =
                __builtin_convertvector((__builtin_convertvector(v, F64x4) - mv[j]) * kv[j], F32x4);
            std::memcpy(dst + i + 4 * j, &out, sizeof out);
        }
    for (; i < n; ++i)
        dst[i] = static_cast<float>((static_cast<double>(src[i]) - m[i % c]) * k[i % c]);
}

// mean and scale are finite (the pipeline refuses anything else), so a NaN
// in the output is a NaN element carried through: a quiet NaN keeps its bits,
// a signalling one comes out quieted (the widening to float64 sets its quiet
// bit: 0x7f800001 becomes 0x7fc00001).
template <class T>
void go(const T* src, float* dst, std::size_t n, std::size_t c, const double* m,
        const double* k) {
    if constexpr (std::is_same_v<T, float>) {
        if (c > 1 && kLanes % c == 0) return go_lanes_f32(src, dst, n, c, m, k);
    }
    if (c == 1) {
        const double m0 = m[0], k0 = k[0];
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>((widen(src[i]) - m0) * k0);
    } else {
        for (std::size_t i = 0; i < n; i += c)
            for (std::size_t ch = 0; ch < c; ++ch)
                dst[i + ch] = static_cast<float>((widen(src[i + ch]) - m[ch]) * k[ch]);
    }
}

// Per lane, in element order, so a lane's result does not depend on how the
// lanes are grouped into vectors.
inline void fold(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

template <std::size_t L>
void extremes_lanes(const float* x, std::size_t n, std::size_t lanes, double* lo_io,
                    double* hi_io) {
    if constexpr (L == 0) {
        for (std::size_t i = 0; i < n; ++i) fold(x[i], lo_io[i % lanes], hi_io[i % lanes]);
    } else {
        // The AVX2 build keeps these 2 * kLanes accumulators in twelve vector
        // registers; the portable build, with sixteen registers of two lanes,
        // keeps part of them on the stack.
        double lo[L], hi[L];
        for (std::size_t j = 0; j < L; ++j) {
            lo[j] = lo_io[j];
            hi[j] = hi_io[j];
        }
        std::size_t i = 0;
        for (; i + L <= n; i += L)
            for (std::size_t j = 0; j < L; ++j) fold(x[i + j], lo[j], hi[j]);
        for (std::size_t j = 0; i < n; ++i, ++j) fold(x[i], lo[j], hi[j]);
        for (std::size_t j = 0; j < L; ++j) {
            lo_io[j] = lo[j];
            hi_io[j] = hi[j];
        }
    }
}

void extremes(const float* x, std::size_t n, std::size_t lanes, double* lo, double* hi) {
    if (lanes == kLanes)
        extremes_lanes<kLanes>(x, n, lanes, lo, hi);
    else
        extremes_lanes<0>(x, n, lanes, lo, hi);
}

template <bool Clamp>
inline float map_one(float x, double centre, double scale) {
    double y = (static_cast<double>(x) - centre) / scale;
    if constexpr (Clamp) {
        y = y > 20.0 ? 20.0 : y;
        y = y < -20.0 ? -20.0 : y;
    }
    return quiet_nan(static_cast<float>(y));
}

// map_one on four lanes. Written with the compiler's vectors: the scalar
// form's clamp stays a branch per element (a comparison of a NaN may trap,
// so the compiler will not turn it into a select), while the vectors compare
// all lanes at once, with the same results.
template <bool Clamp>
inline void map4(const float* x, float* dst, const F64x4& centre, const F64x4& scale) {
    F32x4 v;
    std::memcpy(&v, x, sizeof v);
    F64x4 y = (__builtin_convertvector(v, F64x4) - centre) / scale;
    if constexpr (Clamp) {
        y = y > 20.0 ? F64x4{} + 20.0 : y;
        y = y < -20.0 ? F64x4{} - 20.0 : y;
    }
    const F32x4 out = quiet_nan_lanes(__builtin_convertvector(y, F32x4));
    std::memcpy(dst, &out, sizeof out);
}

template <std::size_t L, bool Clamp>
void map_lanes(const float* x, float* dst, std::size_t n, std::size_t lanes, const double* centre,
               const double* scale) {
    if constexpr (L == 0) {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = map_one<Clamp>(x[i], centre[i % lanes], scale[i % lanes]);
    } else {
        static_assert(L % 4 == 0);
        F64x4 c[L / 4], k[L / 4];
        std::memcpy(c, centre, sizeof c);
        std::memcpy(k, scale, sizeof k);
        std::size_t i = 0;
        for (; i + L <= n; i += L)
            for (std::size_t j = 0; j < L / 4; ++j)
                map4<Clamp>(x + i + 4 * j, dst + i + 4 * j, c[j], k[j]);
        for (std::size_t j = 0; i < n; ++i, ++j) dst[i] = map_one<Clamp>(x[i], centre[j], scale[j]);
    }
}

void per_image_map(const float* x, float* dst, std::size_t n, std::size_t lanes,
                   const double* centre, const double* scale, bool clamp) {
    if (lanes == kLanes) {
        if (clamp)
            map_lanes<kLanes, true>(x, dst, n, lanes, centre, scale);
        else
            map_lanes<kLanes, false>(x, dst, n, lanes, centre, scale);
    } else {
        if (clamp)
            map_lanes<0, true>(x, dst, n, lanes, centre, scale);
        else
            map_lanes<0, false>(x, dst, n, lanes, centre, scale);
    }
}

}  // namespace

extern const Kernels table;
const Kernels table{affine_u8x12,     lookup_u8, go<std::uint8_t>, go<std::uint16_t>,
                    go<std::int32_t>, go<float>, extremes,         per_image_map};

}  // namespace vorns_core::ops::normalize::VORNS_TARGET
