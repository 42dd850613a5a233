// Resize of a source rectangle: the tap rules shared by every element type,
// nearest-neighbour copying, the float32 bilinear of uint16 and int32
// buffers, and the plans of the two kernels with a wide form, built here once
// per call for the portable and AVX2 builds of their row loops
// (resize_u8.cpp, resize_f32.cpp and their *_avx2.cpp twins): the uint8
// kernel (the convolution resampler for cubic, area and lanczos, with the
// fixed-point bilinear as its fallback) and the float32 bilinear of float32
// buffers.
#include "resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "element.h"
#include "pixel_copy.h"
#include "resample.h"
#include "resize_f32_kernels.h"
#include "resize_u8_kernels.h"
#include "simd.h"

namespace vorns_core::ops::resize {

namespace {

// Nearest integer, ties to even, saturated to 32 bits; not-a-number gives 0.
std::int32_t rint_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

template <class T>
Array3<T> resize_nearest(const Array3<T>& src, Rect rect, std::size_t out_h, std::size_t out_w) {
    const std::size_t c = src.c();
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;
    const std::vector<std::size_t> rows = nearest_axis(rect.y_max - rect.y_min, out_h);
    const std::vector<std::size_t> cols = nearest_axis(rect.x_max - rect.x_min, out_w);
    std::vector<std::size_t> col_off(out_w);
    for (std::size_t x = 0; x < out_w; ++x) col_off[x] = (rect.x_min + cols[x]) * c;
    detail::with_pixel_copies<T>(c, [&](const auto& copy, const auto& spill) {
        for (std::size_t y = 0; y < out_h; ++y) {
            T* d = out.row(y);
            // Enlarging repeats source rows: copy the finished row instead.
            if (y > 0 && rows[y] == rows[y - 1]) {
                detail::copy_elems(d, out.row(y - 1), out.row_len());
                continue;
            }
            const std::size_t sy = rect.y_min + rows[y];
            const T* s = src.row(sy);
            // A spilling copy reads into the next source row at worst and
            // writes into the next output pixel or row, written afterwards.
            if (sy + 1 < src.h() && y + 1 < out_h) {
                for (std::size_t x = 0; x < out_w; ++x) spill(d + x * c, s + col_off[x]);
            } else {
                for (std::size_t x = 0; x < out_w; ++x) copy(d + x * c, s + col_off[x]);
            }
        }
    });
    return out;
}

// Horizontal float32 row: (s1 - s0) * fx + s0 per output column and channel,
// every step rounded to float32 on its own.
template <class T, std::size_t N>
void linear_row_f32(const T* row, const std::size_t* off0, const std::size_t* off1, const float* fx,
                    std::size_t out_w, std::size_t c_any, float* out) {
    const std::size_t c = N != 0 ? N : c_any;
    for (std::size_t x = 0; x < out_w; ++x) {
        const T* s0 = row + off0[x];
        const T* s1 = row + off1[x];
        const float f = fx[x];
        float* o = out + x * c;
        for (std::size_t k = 0; k < c; ++k) {
            const float a = static_cast<float>(s0[k]);
            const float b = static_cast<float>(s1[k]);
            o[k] = (b - a) * f + a;
        }
    }
}

template <class T>
Array3<T> resize_linear_generic(const Array3<T>& src, Rect rect, std::size_t out_h,
                                std::size_t out_w) {
    const std::size_t c = src.c();
    Array3<T> out(out_h, out_w, c);
    if (out.empty()) return out;
    const std::vector<Tap> cols = lin_axis(rect.x_max - rect.x_min, out_w);
    const std::vector<Tap> rows = lin_axis(rect.y_max - rect.y_min, out_h);
    std::vector<std::size_t> off0(out_w), off1(out_w);
    std::vector<float> fx(out_w);
    for (std::size_t x = 0; x < out_w; ++x) {
        off0[x] = (rect.x_min + cols[x].i0) * c;
        off1[x] = (rect.x_min + cols[x].i1) * c;
        fx[x] = cols[x].frac;
    }
    auto row_fn = &linear_row_f32<T, 0>;
    switch (c) {
        case 1:
            row_fn = &linear_row_f32<T, 1>;
            break;
        case 3:
            row_fn = &linear_row_f32<T, 3>;
            break;
        case 4:
            row_fn = &linear_row_f32<T, 4>;
            break;
        default:
            break;
    }

    const std::size_t n = buffer::checked_mul(out_w, c);
    std::vector<float> buf_a(n), buf_b(n);
    RowPair<float> pair(buf_a.data(), buf_b.data());
    auto compute = [&](std::size_t r, float* buf) {
        row_fn(src.row(r), off0.data(), off1.data(), fx.data(), out_w, c, buf);
    };
    for (std::size_t y = 0; y < out_h; ++y) {
        pair.hold(rect.y_min + rows[y].i0, rect.y_min + rows[y].i1, compute);
        const float* upper = pair.upper();
        const float* lower = pair.lower();
        const float fy = rows[y].frac;
        T* d = out.row(y);
        for (std::size_t j = 0; j < n; ++j) {
            const float v = (lower[j] - upper[j]) * fy + upper[j];
            d[j] = to_element<T>(v);
        }
    }
    return out;
}

Array3<std::uint8_t> bilinear_u8(const Array3<std::uint8_t>& src, Rect rect, std::size_t out_h,
                                 std::size_t out_w) {
    const std::size_t c = src.c();
    Array3<std::uint8_t> out(out_h, out_w, c);
    if (out.empty()) return out;
    const std::vector<Tap> cols = lin_axis(rect.x_max - rect.x_min, out_w);
    const std::vector<Tap> rows = lin_axis(rect.y_max - rect.y_min, out_h);

    std::vector<std::size_t> off0(out_w), off1(out_w);
    std::vector<std::int32_t> w0(out_w), w1(out_w);
    for (std::size_t x = 0; x < out_w; ++x) {
        off0[x] = (rect.x_min + cols[x].i0) * c;
        off1[x] = (rect.x_min + cols[x].i1) * c;
        const FixedWeights fw = fixed_weights(cols[x].frac);
        w0[x] = fw.w0;
        w1[x] = fw.w1;
    }
    std::vector<std::size_t> row0(out_h), row1(out_h);
    std::vector<std::int32_t> wy0(out_h), wy1(out_h);
    for (std::size_t y = 0; y < out_h; ++y) {
        row0[y] = rect.y_min + rows[y].i0;
        row1[y] = rect.y_min + rows[y].i1;
        const FixedWeights fw = fixed_weights(rows[y].frac);
        wy0[y] = fw.w0;
        wy1[y] = fw.w1;
    }

    // The three-channel AVX2 gather addresses the whole source with 32-bit
    // offsets (filled for both builds, read by the AVX2 build only).
    const bool planar =
        c == 3 && src.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    std::vector<std::int32_t> off0_32, off1_32, abs0, abs1;
    if (planar) {
        off0_32.resize(out_w);
        off1_32.resize(out_w);
        abs0.resize(out_w);
        abs1.resize(out_w);
        for (std::size_t x = 0; x < out_w; ++x) {
            off0_32[x] = static_cast<std::int32_t>(off0[x]);
            off1_32[x] = static_cast<std::int32_t>(off1[x]);
        }
    }
    const std::size_t n_row = buffer::checked_mul(out_w, c);
    std::vector<std::int32_t> upper(n_row), lower(n_row);

    u8::LinearPlan plan;
    plan.src = src.data();
    plan.src_len = src.size();
    plan.src_w = src.w();
    plan.c = c;
    plan.dst = out.data();
    plan.out_h = out_h;
    plan.out_w = out_w;
    plan.off0 = off0.data();
    plan.off1 = off1.data();
    plan.w0 = w0.data();
    plan.w1 = w1.data();
    plan.row0 = row0.data();
    plan.row1 = row1.data();
    plan.wy0 = wy0.data();
    plan.wy1 = wy1.data();
    if (planar) {
        plan.off0_32 = off0_32.data();
        plan.off1_32 = off1_32.data();
        plan.abs0 = abs0.data();
        plan.abs1 = abs1.data();
    }
    plan.upper = upper.data();
    plan.lower = lower.data();
    simd::pick(u8::portable::table, u8::avx2::table).linear(plan);
    return out;
}

}  // namespace

std::optional<Array3<std::uint8_t>> resize_fir(const Array3<std::uint8_t>& src, Rect rect,
                                               std::size_t out_h, std::size_t out_w,
                                               Interp interp) {
    const std::size_t c = src.c();
    if (c < 1 || c > 4) return std::nullopt;
    resample::Filter filter;
    switch (interp) {
        case Interp::Cubic:
            filter = resample::Filter::CatmullRom;
            break;
        case Interp::Area:
            filter = resample::Filter::Area;
            break;
        case Interp::Lanczos:
            filter = resample::Filter::Lanczos3;
            break;
        default:
            return std::nullopt;
    }
    const resample::CropBox box{static_cast<double>(rect.x_min), static_cast<double>(rect.y_min),
                                static_cast<double>(rect.x_max - rect.x_min),
                                static_cast<double>(rect.y_max - rect.y_min)};
    // The resampler writes every byte when it accepts; on refusal the array
    // is dropped.
    Array3<std::uint8_t> out(out_h, out_w, c);
    if (!resample::resample_u8(src.data(), src.h(), src.w(), c, box, out.data(), out_h, out_w,
                               filter))
        return std::nullopt;
    return out;
}

std::vector<Tap> lin_axis(std::size_t n_in, std::size_t n_out) {
    std::vector<Tap> taps(n_out);
    // The quotient is formed first and inverted: this differs from
    // n_in / n_out in the last bit for many pairs, and the taps follow it.
    const double scale = 1.0 / (static_cast<double>(n_out) / static_cast<double>(n_in));
    const float last = static_cast<float>(n_in - 1);
    for (std::size_t i = 0; i < n_out; ++i) {
        const float x = static_cast<float>((static_cast<double>(i) + 0.5) * scale - 0.5);
        const float f = std::floor(x);
        const float m = std::max(f, 0.0f);
        Tap t;
        if (m >= last) {
            t.i0 = n_in - 1;
            t.frac = 0.0f;
        } else {
            t.i0 = static_cast<std::size_t>(m);
            t.frac = f >= 0.0f ? x - f : 0.0f;
        }
        t.i1 = std::min(t.i0 + 1, n_in - 1);
        taps[i] = t;
    }
    return taps;
}

std::vector<std::size_t> nearest_axis(std::size_t n_in, std::size_t n_out) {
    std::vector<std::size_t> idx(n_out);
    const double scale = static_cast<double>(n_in) / static_cast<double>(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
        const double s = std::floor((static_cast<double>(i) + 0.5) * scale);
        idx[i] = std::min(static_cast<std::size_t>(s), n_in - 1);
    }
    return idx;
}

FixedWeights fixed_weights(float frac) {
    const float keep = 1.0f - frac;
    return {rint_i32(keep * 2048.0f), rint_i32(frac * 2048.0f)};
}

namespace {

// The float32 bilinear of float32 buffers, through the kernel's build for
// the processor (the same steps, so the same bits).
Array3<float> resize_linear_f32(const Array3<float>& src, Rect rect, std::size_t out_h,
                                std::size_t out_w) {
    const std::size_t c = src.c();
    Array3<float> out(out_h, out_w, c);
    if (out.empty()) return out;
    const std::vector<Tap> cols = lin_axis(rect.x_max - rect.x_min, out_w);
    const std::vector<Tap> rows = lin_axis(rect.y_max - rect.y_min, out_h);
    std::vector<std::size_t> off0(out_w), off1(out_w), row0(out_h), row1(out_h);
    std::vector<float> fx(out_w), fy(out_h), fx4(buffer::checked_mul(out_w, 4));
    for (std::size_t x = 0; x < out_w; ++x) {
        off0[x] = (rect.x_min + cols[x].i0) * c;
        off1[x] = (rect.x_min + cols[x].i1) * c;
        fx[x] = cols[x].frac;
        for (std::size_t k = 0; k < 4; ++k) fx4[4 * x + k] = cols[x].frac;
    }
    for (std::size_t y = 0; y < out_h; ++y) {
        row0[y] = rect.y_min + rows[y].i0;
        row1[y] = rect.y_min + rows[y].i1;
        fy[y] = rows[y].frac;
    }
    const std::size_t n = buffer::checked_mul(out_w, c);
    std::vector<float> upper(n), lower(n);
    f32::LinearPlan plan;
    plan.src = src.row(0);
    plan.src_stride = src.h() > 1 ? src.row(1) - src.row(0) : 0;
    plan.row_elems = src.row_len();
    plan.c = c;
    plan.dst = out.data();
    plan.out_h = out_h;
    plan.out_w = out_w;
    plan.off0 = off0.data();
    plan.off1 = off1.data();
    plan.fx = fx.data();
    plan.fx4 = fx4.data();
    plan.row0 = row0.data();
    plan.row1 = row1.data();
    plan.fy = fy.data();
    plan.upper = upper.data();
    plan.lower = lower.data();
    simd::pick(f32::portable::table, f32::avx2::table).linear(plan);
    return out;
}

}  // namespace

template <class T>
Array3<T> resize(const Array3<T>& src, Rect rect, std::size_t out_h, std::size_t out_w,
                 Interp interp) {
    if (interp == Interp::Nearest) return resize_nearest(src, rect, out_h, out_w);
    if constexpr (std::is_same_v<T, float>) return resize_linear_f32(src, rect, out_h, out_w);
    else return resize_linear_generic(src, rect, out_h, out_w);
}

template Array3<std::uint16_t> resize<std::uint16_t>(const Array3<std::uint16_t>&, Rect,
                                                     std::size_t, std::size_t, Interp);
template Array3<std::int32_t> resize<std::int32_t>(const Array3<std::int32_t>&, Rect, std::size_t,
                                                   std::size_t, Interp);
template Array3<float> resize<float>(const Array3<float>&, Rect, std::size_t, std::size_t, Interp);

Array3<std::uint8_t> resize_u8(const Array3<std::uint8_t>& src, Rect rect, std::size_t out_h,
                               std::size_t out_w, Interp interp) {
    // An exact halving of both axes: the bilinear's taps are all (2i, 2i + 1,
    // 0.5) with weights (1024, 1024), and the area filter's weights are all
    // (8192, 8192); both reduce exactly to the rounded mean of each 2 x 2
    // block, which has a kernel of its own.
    if ((interp == Interp::Linear || interp == Interp::Area) &&
        rect.x_max - rect.x_min == 2 * out_w && rect.y_max - rect.y_min == 2 * out_h) {
        Array3<std::uint8_t> out(out_h, out_w, src.c());
        if (out.empty()) return out;
        u8::HalvePlan plan;
        plan.src = src.data();
        plan.src_w = src.w();
        plan.c = src.c();
        plan.x_min = rect.x_min;
        plan.y_min = rect.y_min;
        plan.dst = out.data();
        plan.out_h = out_h;
        plan.out_w = out_w;
        simd::pick(u8::portable::table, u8::avx2::table).halve(plan);
        return out;
    }
    switch (interp) {
        case Interp::Nearest:
            return resize_nearest(src, rect, out_h, out_w);
        case Interp::Linear:
            break;
        case Interp::Cubic:
        case Interp::Area:
        case Interp::Lanczos:
            if (auto r = resize_fir(src, rect, out_h, out_w, interp)) return std::move(*r);
            break;
    }
    return bilinear_u8(src, rect, out_h, out_w);
}

}  // namespace vorns_core::ops::resize
