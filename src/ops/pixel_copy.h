// Pixel copies for the kernels that only move elements (flips, quarter turns,
// pad, nearest-neighbour resize): one to four channels as fixed-size moves the
// compiler turns into plain loads and stores, any other count as a memcpy.
#pragma once

#include <cstddef>
#include <cstring>

namespace vorns_core::ops::detail {

template <class T, std::size_t N>
struct PixelCopy {
    std::size_t c;
    void operator()(T* dst, const T* src) const {
        if constexpr (N != 0) {
            for (std::size_t k = 0; k < N; ++k) dst[k] = src[k];
        } else {
            std::memcpy(dst, src, c * sizeof(T));
        }
    }
};

// The one switch on the channel count: calls f with the pixel copy for c.
template <class T, class F>
void with_pixel_copy(std::size_t c, F&& f) {
    switch (c) {
        case 1:
            f(PixelCopy<T, 1>{1});
            break;
        case 2:
            f(PixelCopy<T, 2>{2});
            break;
        case 3:
            f(PixelCopy<T, 3>{3});
            break;
        case 4:
            f(PixelCopy<T, 4>{4});
            break;
        default:
            f(PixelCopy<T, 0>{c});
            break;
    }
}

// A pixel whose size is not a power of two (three channels: 3, 6 or 12
// bytes) moved as one copy of the next power of two: it reads and writes up
// to that many bytes past the pixel. Callers use it only where the extra
// bytes read lie inside the source and the extra bytes written land on
// pixels that are written afterwards.
template <class T, std::size_t N>
struct SpillCopy {
    static constexpr std::size_t bytes = N * sizeof(T);
    static constexpr std::size_t wide = bytes <= 4 ? 4 : bytes <= 8 ? 8 : 16;
    std::size_t c = N;
    void operator()(T* dst, const T* src) const { std::memcpy(dst, src, wide); }
};

// with_pixel_copy with a second, spilling copy: f(copy, spill), spill being
// the exact copy again wherever spilling gains nothing.
template <class T, class F>
void with_pixel_copies(std::size_t c, F&& f) {
    switch (c) {
        case 1:
            f(PixelCopy<T, 1>{1}, PixelCopy<T, 1>{1});
            break;
        case 2:
            f(PixelCopy<T, 2>{2}, PixelCopy<T, 2>{2});
            break;
        case 3:
            if constexpr (3 * sizeof(T) <= 16)
                f(PixelCopy<T, 3>{3}, SpillCopy<T, 3>{});
            else
                f(PixelCopy<T, 3>{3}, PixelCopy<T, 3>{3});
            break;
        case 4:
            f(PixelCopy<T, 4>{4}, PixelCopy<T, 4>{4});
            break;
        default:
            f(PixelCopy<T, 0>{c}, PixelCopy<T, 0>{c});
            break;
    }
}

// memcpy of n elements; a null pointer is undefined even for zero bytes.
template <class T>
void copy_elems(T* dst, const T* src, std::size_t n) {
    if (n) std::memcpy(dst, src, n * sizeof(T));
}

}  // namespace vorns_core::ops::detail
