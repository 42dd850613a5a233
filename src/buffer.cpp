// Buffer storage and the row-major copy of strided views. Buffers come from
// mimalloc when the build links it (VORNS_USE_MIMALLOC), else from the system
// allocator, which the sanitizer build uses so that every buffer is checked.
#include "buffer.h"

#include "text.h"

#if VORNS_USE_MIMALLOC
#include <mimalloc.h>
#else
#include <cstdlib>
#endif

#include <cstring>
#include <new>

namespace vorns_core::buffer {

namespace {

#if !VORNS_USE_MIMALLOC
// aligned_alloc wants a multiple of the alignment.
void* system_aligned(std::size_t bytes) {
    const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    if (rounded < bytes) return nullptr;
    return std::aligned_alloc(kAlign, rounded == 0 ? kAlign : rounded);
}
#endif

#if VORNS_USE_MIMALLOC
// Memory of freed buffers goes back to the system 10 s after its last use
// instead of mimalloc's 10 ms. A loader keeps a batch's results alive for a
// training step, often longer than a second; had their memory gone back in
// the meantime, the next batch would fault every page of its results in
// again, zeroed by the kernel (at 256 images of 224 x 224 float32 and a 3 s
// step that cost 30% more processor time per batch). 10 s is also the decay
// other allocators give freed memory. MIMALLOC_PURGE_DELAY in the
// environment still decides when set.
const bool g_purge_delay_set = [] {
    mi_option_set_default(mi_option_purge_delay, 10000);
    return true;
}();
#endif

}  // namespace

const char* dtype_word(Dtype d) {
    switch (d) {
        case Dtype::U8: return "uint8";
        case Dtype::U16: return "uint16";
        case Dtype::I32: return "int32";
        case Dtype::F32: return "float32";
    }
    return "float32";
}

void* alloc_bytes(std::size_t bytes) {
#if VORNS_USE_MIMALLOC
    void* p = mi_malloc_aligned(bytes, kAlign);
#else
    void* p = system_aligned(bytes);
#endif
    if (!p) throw std::bad_alloc();
    return p;
}

void* alloc_zeroed_bytes(std::size_t bytes) {
#if VORNS_USE_MIMALLOC
    void* p = mi_zalloc_aligned(bytes, kAlign);
    if (!p) throw std::bad_alloc();
#else
    void* p = system_aligned(bytes);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
#endif
    return p;
}

void free_bytes(void* p) noexcept {
#if VORNS_USE_MIMALLOC
    mi_free(p);
#else
    std::free(p);
#endif
}

std::size_t checked_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
    return r;
}

std::size_t checked_add(std::size_t a, std::size_t b) {
    std::size_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::bad_alloc();
    return r;
}

bool within_size_limit(std::uint64_t h, std::uint64_t w, std::uint64_t c) {
    if (h > kMaxSide || w > kMaxSide) return false;
    std::uint64_t hw = 0, hwc = 0;
    if (__builtin_mul_overflow(h, w, &hw) || __builtin_mul_overflow(hw, c, &hwc)) return false;
    return hwc <= kMaxElements;
}

AugError size_limit_error(std::string_view what, std::uint64_t h, std::uint64_t w,
                          std::uint64_t c) {
    return error::input(text::format(
        "{} would be {}x{}x{}, over vorns' size limit ({} px per side, {} elements)", what, h, w,
        c, kMaxSide, kMaxElements));
}

std::size_t Buf::h() const {
    return std::visit([](const auto& a) { return a.h(); }, v);
}
std::size_t Buf::w() const {
    return std::visit([](const auto& a) { return a.w(); }, v);
}
std::size_t Buf::c() const {
    return std::visit([](const auto& a) { return a.c(); }, v);
}
Buf Buf::clone() const {
    return std::visit([](const auto& a) { return Buf(a.clone()); }, v);
}
bool Buf::borrowed() const {
    return std::visit([](const auto& a) { return a.borrowed(); }, v);
}

void make_owned(Buf& b) {
    std::visit([](auto& a) { a.make_owned(); }, b.v);
}

bool Buf::dense() const {
    return std::visit([](const auto& a) { return a.dense(); }, v);
}

void make_dense(Buf& b) {
    std::visit([](auto& a) { a.make_dense(); }, b.v);
}

bool is_row_major(const std::array<std::size_t, 3>& shape,
                  const std::array<std::ptrdiff_t, 3>& s, std::size_t elem) {
    auto [d0, d1, d2] = shape;
    if (d0 == 0 || d1 == 0 || d2 == 0) return true;
    auto e = static_cast<std::ptrdiff_t>(elem);
    if (d2 != 1 && s[2] != e) return false;
    if (d1 != 1 && s[1] != static_cast<std::ptrdiff_t>(d2) * e) return false;
    if (d0 != 1 && s[0] != static_cast<std::ptrdiff_t>(d1 * d2) * e) return false;
    return true;
}

template <class T>
Array3<T> to_standard(const View3<T>& view) {
    auto [h, w, c] = view.shape;
    Array3<T> out(h, w, c);
    if (out.empty()) return out;
    if (is_row_major(view.shape, view.strides, sizeof(T))) {
        std::memcpy(out.data(), view.base, out.size() * sizeof(T));
        return out;
    }
    // Element by element through memcpy: strides may be negative, zero or
    // leave elements unaligned.
    auto* dst = reinterpret_cast<std::byte*>(out.data());
    const std::ptrdiff_t s0 = view.strides[0], s1 = view.strides[1], s2 = view.strides[2];
    for (std::size_t y = 0; y < h; ++y) {
        const std::byte* row = view.base + static_cast<std::ptrdiff_t>(y) * s0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::byte* px = row + static_cast<std::ptrdiff_t>(x) * s1;
            if (s2 == static_cast<std::ptrdiff_t>(sizeof(T))) {
                std::memcpy(dst, px, c * sizeof(T));
                dst += c * sizeof(T);
            } else {
                for (std::size_t ch = 0; ch < c; ++ch) {
                    std::memcpy(dst, px + static_cast<std::ptrdiff_t>(ch) * s2, sizeof(T));
                    dst += sizeof(T);
                }
            }
        }
    }
    return out;
}

template Array3<std::uint8_t> to_standard(const View3<std::uint8_t>&);
template Array3<std::uint16_t> to_standard(const View3<std::uint16_t>&);
template Array3<std::int32_t> to_standard(const View3<std::int32_t>&);
template Array3<float> to_standard(const View3<float>&);

}  // namespace vorns_core::buffer
