// Kernel conventions: the one conversion of a computed value into an element
// (uint8/uint16 add 0.5, clamp, truncate; int32 rounds half away from zero and
// saturates; float32 rounds a float64 to nearest; NaN gives 0 for integers),
// and the fill rule that turns a fill list into one value per channel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace vorns_core::ops {

// V is the working precision (float or double); every step runs in it.
template <class T, class V>
inline T to_element(V v) {
    static_assert(std::is_floating_point_v<V>);
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
        constexpr V hi = std::is_same_v<T, std::uint8_t> ? V(255) : V(65535);
        V s = v + V(0.5);
        // NaN fails both comparisons and ends as 0.
        if (!(s >= V(0))) return T(0);
        if (s > hi) s = hi;
        return static_cast<T>(s);
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        if (std::isnan(v)) return 0;
        V r = std::round(v);
        if (r >= V(2147483648.0)) return 2147483647;
        if (r < V(-2147483648.0)) return -2147483647 - 1;
        return static_cast<std::int32_t>(r);
    }
}

// Truncation toward zero into an unsigned 64-bit integer, saturating: NaN and
// values below 1 give 0, values at or over 2^64 give the largest value. The
// one way computed sizes and counts leave floating point.
inline std::uint64_t trunc_sat_u64(double v) {
    if (!(v >= 1.0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Truncation toward zero into a signed 64-bit integer, saturating; NaN gives 0.
inline std::int64_t trunc_sat_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));

// fill[c] when c is inside the list, else its last value; 0 for an empty list.
inline double channel_fill(std::span<const double> fill, std::size_t c) {
    if (fill.empty()) return 0.0;
    return c < fill.size() ? fill[c] : fill.back();
}

// C elements of type T, each to_element of channel_fill in float64.
template <class T>
std::vector<T> fill_pixel(std::span<const double> fill, std::size_t channels) {
    std::vector<T> px(channels);
    for (std::size_t c = 0; c < channels; ++c) px[c] = to_element<T>(channel_fill(fill, c));
    return px;
}

// One F<T> for each element type, in the order uint8, uint16, int32,
// float32 (the kernels' dispatch tables), picked by the type.
template <template <class> class F>
struct PerElement {
    F<std::uint8_t> u8;
    F<std::uint16_t> u16;
    F<std::int32_t> i32;
    F<float> f32;

    template <class T>
    const F<T>& of() const {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            return u8;
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            return u16;
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            return i32;
        } else {
            static_assert(std::is_same_v<T, float>);
            return f32;
        }
    }
};

}  // namespace vorns_core::ops
