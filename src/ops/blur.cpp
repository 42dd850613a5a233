// Gaussian kernel, fixed-point taps, the per-call tables and work storage of
// the blur, and the choice between the portable and the AVX2 build of the
// passes (blur_body.h), once per call by simd::pick (the processor and
// VORNS_FORCE_SCALAR); both give identical bytes.
#define VORNS_TARGET portable
#include "blur_body.h"
#undef VORNS_TARGET

#include "blur.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "../border.h"
#include "element.h"
#include "simd.h"

namespace vorns_core::ops::blur {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint32_t fixed_tap(float tap) {
    // tap * 256 is exact in float32; NaN and negatives give 0.
    const float v = std::round(tap * 256.0f);
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Uninitialised work storage: every element is written before it is read.
// Sizes that do not fit take the allocation failure path.
template <class T>
std::unique_ptr<T[]> scratch(std::size_t n) {
    buffer::checked_mul(n, sizeof(T));
    return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

// Column and row tables of one call, and the plan that points into them.
struct Tables {
    std::unique_ptr<std::size_t[]> cols, rows;
    BlurPlan plan;
};

Tables make_tables(std::size_t h, std::size_t w, std::size_t c, std::size_t n,
                   BorderMode border) {
    assert(border != BorderMode::Constant && "vorns: the blur reads a source index everywhere");
    Tables t;
    BlurPlan& p = t.plan;
    p.h = h;
    p.w = w;
    p.c = c;
    p.n = n;
    p.r = n / 2;
    const auto r = static_cast<std::int64_t>(p.r);
    const std::size_t padded_w = buffer::checked_add(w, n - 1);
    const std::size_t padded_h = buffer::checked_add(h, n - 1);
    t.cols = scratch<std::size_t>(padded_w);
    for (std::size_t j = 0; j < padded_w; ++j)
        t.cols[j] = static_cast<std::size_t>(
            border::border_index_raw(static_cast<std::int64_t>(j) - r, w, border));
    t.rows = scratch<std::size_t>(padded_h);
    for (std::size_t j = 0; j < padded_h; ++j)
        t.rows[j] = static_cast<std::size_t>(
            border::border_index_raw(static_cast<std::int64_t>(j) - r, h, border));
    p.cols = t.cols.get();
    p.rows = t.rows.get();
    // The ring recomputes the n - 1 reflected border rows; worth it (cache-hot
    // rows, small storage) unless the kernel is long against the height.
    p.ring = (n - 1) <= h / 4;
    return t;
}

// The float32 path for any element type (uint8 only for kernels whose
// fixed-point taps do not sum to 256).
template <class T>
Array3<T> blur_float_path(const Array3<T>& src, std::span<const float> kernel,
                          BorderMode border) {
    const std::size_t n = kernel.size();
    Tables t = make_tables(src.h(), src.w(), src.c(), n, border);
    const BlurPlan& p = t.plan;
    const std::size_t len = src.row_len();
    auto padded = scratch<float>(buffer::checked_mul(buffer::checked_add(p.w, n - 1), p.c));
    auto hrows = scratch<float>(buffer::checked_mul(p.ring ? n : p.h, len));
    auto taprows = scratch<const float*>(n);
    auto acc = scratch<float>(std::is_same_v<T, float> ? 0 : len);
    const FloatWork work{padded.get(), hrows.get(), taprows.get(), acc.get()};
    Array3<T> out(src.h(), src.w(), src.c());
    const Kernels& k = simd::pick(portable::table, avx2::table);
    auto run = [&] {
        if constexpr (std::is_same_v<T, std::uint8_t>) return k.float_u8;
        if constexpr (std::is_same_v<T, std::uint16_t>) return k.float_u16;
        if constexpr (std::is_same_v<T, std::int32_t>) return k.float_i32;
        if constexpr (std::is_same_v<T, float>) return k.float_f32;
    }();
    run(p, kernel.data(), src.data(), out.data(), work);
    return out;
}

}  // namespace

std::vector<float> gaussian_kernel_1d(std::size_t ksize, double sigma) {
    std::uint64_t size = ksize;
    if (size == 0) {
        // NaN counts as 0 here.
        const double s = sigma > 0.0 ? sigma : 0.0;
        const std::uint64_t half = trunc_sat_u64(3.5 * s);
        size = half > kU64Max / 2 ? kU64Max : 2 * half;
    }
    if (sigma <= 0.0) sigma = (static_cast<double>((size | 1) - 1) * 0.5 - 1.0) * 0.3 + 0.8;
    const std::uint64_t r = size / 2;
    const std::size_t n = static_cast<std::size_t>(2 * r + 1);
    std::vector<double> w(n);
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = static_cast<double>(static_cast<std::int64_t>(k - r)) / sigma;
        w[k] = std::exp(x * x * -0.5);
        sum += w[k];
    }
    std::vector<float> taps(n);
    for (std::size_t k = 0; k < n; ++k) taps[k] = static_cast<float>(w[k] / sum);
    return taps;
}

std::vector<std::uint32_t> fixed_point_taps(std::span<const float> kernel) {
    const std::size_t n = kernel.size();
    std::vector<std::uint32_t> q(n);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        q[k] = fixed_tap(kernel[k]);
        sum += q[k];
    }
    if (n == 0) return q;
    const std::size_t mid = n / 2;
    // At most 256, since sum includes q[mid].
    const std::int64_t centre =
        static_cast<std::int64_t>(q[mid]) + 256 - static_cast<std::int64_t>(sum);
    q[mid] = centre > 0 ? static_cast<std::uint32_t>(centre) : 0;
    return q;
}

Array3<std::uint8_t> gaussian_blur_u8(const Array3<std::uint8_t>& src,
                                      std::span<const float> kernel) {
    const std::size_t n = kernel.size();
    if (src.empty() || n <= 1) return src.clone();
    const std::vector<std::uint32_t> q32 = fixed_point_taps(kernel);
    std::uint64_t total = 0;
    for (std::uint32_t v : q32) total += v;
    // The 16-bit horizontal values and the >> 16 of the vertical pass hold
    // only when the taps sum to 256. Very flat kernels (the off-centre taps
    // alone above 256) would overflow them and darken the image; they take
    // the float32 path, which keeps constant images constant.
    if (total != 256) return blur_float_path(src, kernel, BorderMode::Reflect101);

    std::vector<std::uint16_t> q16(q32.begin(), q32.end());
    Tables t = make_tables(src.h(), src.w(), src.c(), n, BorderMode::Reflect101);
    const BlurPlan& p = t.plan;
    const std::size_t len = src.row_len();
    auto padded =
        scratch<std::uint16_t>(buffer::checked_mul(buffer::checked_add(p.w, n - 1), p.c));
    auto hrows = scratch<std::uint16_t>(buffer::checked_mul(p.ring ? n : p.h, len));
    auto taprows = scratch<const std::uint16_t*>(n);
    const U8Work work{padded.get(), hrows.get(), taprows.get()};
    Array3<std::uint8_t> out(src.h(), src.w(), src.c());
    simd::pick(portable::table, avx2::table).blur_u8(p, q16.data(), src.data(), out.data(), work);
    return out;
}

template <class T>
Array3<T> gaussian_blur(const Array3<T>& src, std::span<const float> kernel, BorderMode border) {
    if (src.empty() || kernel.size() <= 1) return src.clone();
    return blur_float_path(src, kernel, border);
}

template Array3<std::uint16_t> gaussian_blur(const Array3<std::uint16_t>&, std::span<const float>,
                                             BorderMode);
template Array3<std::int32_t> gaussian_blur(const Array3<std::int32_t>&, std::span<const float>,
                                            BorderMode);
template Array3<float> gaussian_blur(const Array3<float>&, std::span<const float>, BorderMode);

Buf gaussian_blur_buf(const Buf& src, std::span<const float> kernel) {
    return buffer::visit(src, [&](const auto& a) -> Buf {
        using T = typename std::decay_t<decltype(a)>::value_type;
        if constexpr (std::is_same_v<T, std::uint8_t>)
            return gaussian_blur_u8(a, kernel);
        else
            return gaussian_blur(a, kernel);
    });
}

}  // namespace vorns_core::ops::blur
