// Pixel buffers: row-major H x W x C arrays of uint8, uint16, int32 or
// float32 elements, either owned (allocated aligned through mimalloc) or
// borrowed read-only from the caller, and the copy of a view of any strides
// into such an array.
// An Array3 can only hold row-major data, so every buffer a kernel sees is in
// standard layout by construction.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"

namespace vorns_core::buffer {

// Element type tags, in the order messages and the module use them.
enum class Dtype : std::uint8_t { U8 = 0, U16 = 1, I32 = 2, F32 = 3 };

// "uint8", "uint16", "int32" or "float32".
const char* dtype_word(Dtype d);

template <class T>
constexpr Dtype dtype_of() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return Dtype::U8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return Dtype::U16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return Dtype::I32;
    else {
        static_assert(std::is_same_v<T, float>, "unsupported element type");
        return Dtype::F32;
    }
}

// Raw aligned storage; throws std::bad_alloc when memory cannot be had.
void* alloc_bytes(std::size_t bytes);
void* alloc_zeroed_bytes(std::size_t bytes);
void free_bytes(void* p) noexcept;

constexpr std::size_t kAlign = 64;

// Size arithmetic where memory is sized: a result that does not fit throws
// std::bad_alloc, the allocation failure path, instead of wrapping around.
std::size_t checked_mul(std::size_t a, std::size_t b);
std::size_t checked_add(std::size_t a, std::size_t b);
// h * w * c elements of elem bytes each, checked.
inline std::size_t checked_bytes(std::size_t h, std::size_t w, std::size_t c, std::size_t elem) {
    return checked_mul(checked_mul(checked_mul(h, w), c), elem);
}

// The size limit of inputs and geometric results: no side over kMaxSide
// pixels and at most kMaxElements elements.
constexpr std::uint64_t kMaxSide = 1048576;
constexpr std::uint64_t kMaxElements = 2147483647;

// True when h, w <= kMaxSide and h * w * c <= kMaxElements (an overflowing
// product is over).
bool within_size_limit(std::uint64_t h, std::uint64_t w, std::uint64_t c);
// "{what} would be HxWxC, over vorns' size limit (1048576 px per side, 2147483647 elements)".
error::AugError size_limit_error(std::string_view what, std::uint64_t h, std::uint64_t w,
                                 std::uint64_t c);

// A row-major array: element (y, x, c) at (y * W + x) * C + c. It either
// owns its storage or borrows a caller's row-major elements read-only. A
// borrowed array is read through the const accessors; any non-const access
// first copies the elements into storage of its own, so a borrowed array's
// elements are never written.
template <class T>
class Array3 {
public:
    using value_type = T;

    Array3() = default;
    // Uninitialised storage of h * w * c elements.
    Array3(std::size_t h, std::size_t w, std::size_t c) : h_(h), w_(w), c_(c) {
        const std::size_t bytes = checked_bytes(h, w, c, sizeof(T));
        if (bytes) p_.reset(static_cast<T*>(alloc_bytes(bytes)));
        base_ = p_.get();
    }
    static Array3 zeros(std::size_t h, std::size_t w, std::size_t c) {
        Array3 a;
        const std::size_t bytes = checked_bytes(h, w, c, sizeof(T));
        a.h_ = h;
        a.w_ = w;
        a.c_ = c;
        if (bytes) a.p_.reset(static_cast<T*>(alloc_zeroed_bytes(bytes)));
        a.base_ = a.p_.get();
        return a;
    }
    // A read-only view of h * w * c row-major elements that stay alive and
    // unchanged for as long as the array (or anything moved from it) borrows
    // them.
    static Array3 borrow(const T* elements, std::size_t h, std::size_t w, std::size_t c) {
        Array3 a;
        a.h_ = h;
        a.w_ = w;
        a.c_ = c;
        a.base_ = const_cast<T*>(elements);
        a.borrowed_ = elements != nullptr;
        return a;
    }

    Array3(Array3&& o) noexcept
        : p_(std::move(o.p_)),
          base_(std::exchange(o.base_, nullptr)),
          h_(o.h_),
          w_(o.w_),
          c_(o.c_),
          borrowed_(std::exchange(o.borrowed_, false)) {}
    Array3& operator=(Array3&& o) noexcept {
        if (this != &o) {
            p_ = std::move(o.p_);
            base_ = std::exchange(o.base_, nullptr);
            h_ = o.h_;
            w_ = o.w_;
            c_ = o.c_;
            borrowed_ = std::exchange(o.borrowed_, false);
        }
        return *this;
    }
    Array3(const Array3&) = delete;
    Array3& operator=(const Array3&) = delete;

    // An owned copy.
    Array3 clone() const {
        Array3 a(h_, w_, c_);
        if (size()) std::copy(base_, base_ + size(), a.data());
        return a;
    }

    // True while the elements are a caller's, read-only.
    bool borrowed() const { return borrowed_; }
    // Copies borrowed elements into storage of its own; owned arrays are left
    // as they are.
    void make_owned() {
        if (borrowed_) take_copy();
    }

    std::size_t h() const { return h_; }
    std::size_t w() const { return w_; }
    std::size_t c() const { return c_; }
    std::size_t size() const { return h_ * w_ * c_; }
    std::size_t row_len() const { return w_ * c_; }
    bool empty() const { return size() == 0; }

    T* data() {
        make_owned();
        return base_;
    }
    const T* data() const { return base_; }
    T* row(std::size_t y) { return data() + y * w_ * c_; }
    const T* row(std::size_t y) const { return base_ + y * w_ * c_; }
    T& at(std::size_t y, std::size_t x, std::size_t ch) { return data()[(y * w_ + x) * c_ + ch]; }
    const T& at(std::size_t y, std::size_t x, std::size_t ch) const {
        return base_[(y * w_ + x) * c_ + ch];
    }
    std::span<T> span() { return {data(), size()}; }
    std::span<const T> span() const { return {data(), size()}; }

    // Hands the storage over (freed with free_bytes), a borrowed array's
    // elements copied first; the array becomes empty.
    T* release() {
        make_owned();
        h_ = w_ = c_ = 0;
        base_ = nullptr;
        return p_.release();
    }

private:
    struct Free {
        void operator()(T* p) const noexcept { free_bytes(p); }
    };

    [[gnu::noinline]] void take_copy() {
        Array3 copy = clone();
        *this = std::move(copy);
    }

    std::unique_ptr<T, Free> p_;
    T* base_ = nullptr;  // the elements: p_'s when owned, the caller's when borrowed
    std::size_t h_ = 0, w_ = 0, c_ = 0;
    bool borrowed_ = false;
};

// The allocator of pixel buffers for standard containers: large scratch
// planes reuse the buffer allocator's memory instead of mapping and unmapping
// pages on every call, which serialises threads on page faults.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(alloc_bytes(checked_mul(n, sizeof(T)))); }
    void deallocate(T* p, std::size_t) noexcept { free_bytes(p); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose storage comes from the buffer allocator.
template <class T>
using Vec = std::vector<T, Allocator<T>>;

// A tagged pixel buffer; the variant index is the Dtype tag.
struct Buf {
    using Variant = std::variant<Array3<std::uint8_t>, Array3<std::uint16_t>, Array3<std::int32_t>,
                                 Array3<float>>;
    Variant v;

    Buf() = default;
    template <class T>
    Buf(Array3<T>&& a) : v(std::move(a)) {}

    Dtype dtype() const { return static_cast<Dtype>(v.index()); }
    std::size_t h() const;
    std::size_t w() const;
    std::size_t c() const;
    Buf clone() const;

    template <class T>
    Array3<T>* get_if() {
        return std::get_if<Array3<T>>(&v);
    }
    template <class T>
    const Array3<T>* get_if() const {
        return std::get_if<Array3<T>>(&v);
    }

    // Row-major form of the buffer. Arrays are always row-major, so this
    // hands the same storage back.
    static Buf into_standard(Buf b) { return b; }

    bool borrowed() const;
};

// Makes the buffer own its storage before its elements are written in place:
// a borrowed buffer's elements are copied, an owned one is left as it is.
// Every step that edits a buffer in place calls this first.
void make_owned(Buf& b);

// The one switch over the element type: calls f with the typed array.
template <class F>
decltype(auto) visit(Buf& b, F&& f) {
    return std::visit(std::forward<F>(f), b.v);
}
template <class F>
decltype(auto) visit(const Buf& b, F&& f) {
    return std::visit(std::forward<F>(f), b.v);
}

// A borrowed read-only 3-D view: element (y, x, c) at
// base + y * strides[0] + x * strides[1] + c * strides[2] (strides in bytes,
// any sign, possibly zero or unaligned).
template <class T>
struct View3 {
    using value_type = T;
    const std::byte* base = nullptr;
    std::array<std::size_t, 3> shape{};
    std::array<std::ptrdiff_t, 3> strides{};
};

// True when any extent is 0, or every axis of extent other than 1 has the
// stride of a row-major array (in elements of size elem).
bool is_row_major(const std::array<std::size_t, 3>& shape,
                  const std::array<std::ptrdiff_t, 3>& byte_strides, std::size_t elem);

// An owned row-major copy of the view's elements in logical order.
template <class T>
Array3<T> to_standard(const View3<T>& view);

extern template Array3<std::uint8_t> to_standard(const View3<std::uint8_t>&);
extern template Array3<std::uint16_t> to_standard(const View3<std::uint16_t>&);
extern template Array3<std::int32_t> to_standard(const View3<std::int32_t>&);
extern template Array3<float> to_standard(const View3<float>&);

}  // namespace vorns_core::buffer

namespace vorns_core {
using buffer::Array3;
using buffer::Buf;
using buffer::Dtype;
}  // namespace vorns_core
