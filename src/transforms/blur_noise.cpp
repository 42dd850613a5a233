// GaussianBlur and GaussNoise: one drawn kernel or one drawn noise setting,
// recorded, then applied to the image and each extra image alike. Noise comes
// from a fresh stream per buffer, seeded by one drawn seed, so buffers of one
// shape get the same noise.
#include <algorithm>
#include <cmath>
#include <limits>

#include "../ops/element.h"
#include "../ops/blur.h"
#include "../ops/noise.h"
#include "../ops/resize.h"
#include "../text.h"
#include "photometric.h"

namespace vorns_core::transforms {

namespace {

using text::format;

constexpr std::size_t kMaxBlurKernel = 1023;
// The sigma shown beside the blur kernel limit: 3.5 * 146 = 511 taps per side.
constexpr std::size_t kMaxBlurSigmaShown = 146;
constexpr double kMaxBlurHalfWidth = static_cast<double>((kMaxBlurKernel - 1) / 2);

// An odd size from lo', lo' + 2, ..., hi'; the raw draw is spent whatever the
// range holds.
std::size_t draw_ksize(std::size_t lo, std::size_t hi, Rng& rng) {
    if (hi == 0) return 0;
    const std::uint64_t lo_odd = lo < 4 ? 3 : (lo | 1);
    const std::uint64_t hi_odd = std::max<std::uint64_t>(hi, lo_odd) | 1;
    const std::uint64_t x = rng.next_u64();
    return lo_odd + 2 * rng::mul_high(x, (hi_odd - lo_odd) / 2 + 1);
}

// The sum as the noise step writes it back: v + n in float32, then the
// element's range. For uint8, max(0, s) turns NaN (noise from ranges whose
// ends overflow float32) into 0 before the conversion to an integer, as the
// element rule does. For float32 the clamp keeps a NaN sum (a NaN element, or
// such noise) and a -0 sum as they are. Both are branch-free min/max.
inline std::uint8_t noisy_u8(std::uint8_t v, float n) {
    const float s = std::min(std::max(0.0f, (static_cast<float>(v) + n) + 0.5f), 255.0f);
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(s));
}

inline float noisy_f32(float v, float n) { return std::min(std::max(v + n, 0.0f), 1.0f); }

// Adds noise values to a run of elements: one value per element when m equals
// the channel count, else one per pixel shared by its channels.
template <class T, class Add>
void add_run(T* p, const float* noise, std::size_t pixels, std::size_t c, std::size_t m, Add add) {
    if (m == c) {
        for (std::size_t i = 0; i < pixels * c; ++i) p[i] = add(p[i], noise[i]);
        return;
    }
    for (std::size_t k = 0; k < pixels; ++k)
        for (std::size_t ch = 0; ch < c; ++ch) p[k * c + ch] = add(p[k * c + ch], noise[k]);
}

// Pixels per run: small enough for the run's noise to stay in the first-level
// cache, and a multiple of 4, so that drawing the field run by run takes the
// same draws as drawing it whole.
constexpr std::size_t kRunPixels = 1024;

template <class T, class Add>
void add_noise(Array3<T>& a, Rng& rng, std::size_t m, float mean, float std, double scale,
               Add add) {
    const std::size_t c = a.c(), pixels = a.h() * a.w();
    T* p = a.data();
    if (scale >= 1.0) {
        // The full-size field, drawn a run at a time beside its pixels.
        std::vector<float> noise(std::min(kRunPixels, pixels) * m);
        for (std::size_t px = 0; px < pixels; px += kRunPixels) {
            const std::size_t run = std::min(kRunPixels, pixels - px);
            ops::noise::fill_normal(rng, std::span<float>(noise.data(), run * m), mean, std);
            add_run(p + px * c, noise.data(), run, c, m, add);
        }
        return;
    }
    const Array3<float> noise = noise_map(rng, a.h(), a.w(), m, mean, std, scale);
    for (std::size_t px = 0; px < pixels; px += kRunPixels)
        add_run(p + px * c, noise.data() + px * m, std::min(kRunPixels, pixels - px), c, m, add);
}

}  // namespace

Array3<float> noise_map(Rng& rng, std::size_t h, std::size_t w, std::size_t m, float mean,
                        float std, double scale) {
    if (scale >= 1.0) {
        Array3<float> out(h, w, m);
        ops::noise::fill_normal(rng, out.span(), mean, std);
        return out;
    }
    const std::size_t sh = std::max<std::uint64_t>(1, ops::trunc_sat_u64(static_cast<double>(h) * scale));
    const std::size_t sw = std::max<std::uint64_t>(1, ops::trunc_sat_u64(static_cast<double>(w) * scale));
    Array3<float> small(sh, sw, m);
    ops::noise::fill_normal(rng, small.span(), mean, std);
    return ops::resize::resize(small, ops::resize::Rect{0, 0, sw, sh}, h, w, Interp::Linear);
}

Status rules(const Checker& c, const rec::GaussianBlur& r) {
    const auto [blur_lo, blur_hi] = r.blur_limit;
    if (blur_lo > blur_hi) return fault(format("{}.blur_limit: lo > hi", c.name));
    VORNS_TRY(c.range("sigma_limit", r.sigma_limit));
    const auto [sigma_lo, sigma_hi] = r.sigma_limit;
    if (!(sigma_lo >= 0.0 && (blur_hi != 0 || sigma_hi > 0.0)))
        return fault(format("{}: need sigma > 0 when blur_limit is (0, 0)", c.name));
    if (blur_hi > kMaxBlurKernel)
        return fault(format("{}.blur_limit: kernel sizes up to {}", c.name, kMaxBlurKernel));
    // The half-width derived from sigma, compared as a float so that a huge
    // (finite) sigma cannot overflow a conversion to an integer.
    if (blur_hi == 0 && std::trunc(3.5 * sigma_hi) > kMaxBlurHalfWidth)
        return fault(format("{}.sigma_limit: the kernel size derived from sigma "
                            "(blur_limit=0) must stay <= {} (sigma <= {})",
                            c.name, kMaxBlurKernel, kMaxBlurSigmaShown));
    return {};
}

Status step(const rec::GaussianBlur& r, Sample& s, Rng& rng, bool) {
    const std::size_t ksize = draw_ksize(r.blur_limit[0], r.blur_limit[1], rng);
    const double sigma = rng.uniform(r.sigma_limit[0], r.sigma_limit[1]);
    // The kernel never outgrows twice the larger side, plus one.
    const std::size_t widest = 2 * std::max(s.image.h(), s.image.w()) + 1;
    std::size_t size;
    if (ksize != 0) {
        size = std::min(ksize, widest);
    } else {
        const std::uint64_t derived =
            2 * ops::trunc_sat_u64(3.5 * std::min(std::max(sigma, 0.0), 1e9));
        size = derived > widest - 1 ? widest : 0;
    }
    const std::vector<float> kernel = ops::blur::gaussian_kernel_1d(size, sigma);
    s.record("GaussianBlur", [&] {
        return json::Object{{"ksize", std::uint64_t{kernel.size()}}, {"sigma", sigma}};
    });
    return s.for_each_image([&](Buf& b) -> Status {
        b = ops::blur::gaussian_blur_buf(b, kernel);
        return {};
    });
}

Status rules(const Checker& c, const rec::GaussNoise& r) {
    VORNS_TRY(c.range("std_range", r.std_range));
    VORNS_TRY(c.range("mean_range", r.mean_range));
    if (!(r.std_range[0] >= 0.0 && r.noise_scale_factor > 0.0 && r.noise_scale_factor <= 1.0))
        return fault(
            format("{}: std must be >= 0 and noise_scale_factor in (0, 1]", c.name));
    return {};
}

Status step(const rec::GaussNoise& r, Sample& s, Rng& rng, bool) {
    const double std = rng.uniform(r.std_range[0], r.std_range[1]);
    const double mean = rng.uniform(r.mean_range[0], r.mean_range[1]);
    const std::uint64_t seed = rng.next_u64();
    s.record("GaussNoise", [&] { return json::Object{{"mean", mean}, {"sigma", std}}; });
    return s.for_each_image([&](Buf& b) -> Status {
        const Dtype dt = b.dtype();
        if (dt != Dtype::U8 && dt != Dtype::F32)
            return error::input(
                text::format("GaussNoise: unsupported image dtype {}", buffer::dtype_word(dt)));
        const double scale = dt == Dtype::U8 ? 255.0 : 1.0;
        Rng noise_rng = Rng::seed_from_u64(seed);
        const std::size_t m = r.per_channel ? b.c() : 1;
        const auto mu = static_cast<float>(mean * scale), sd = static_cast<float>(std * scale);
        buffer::make_owned(b);
        if (auto* a = b.get_if<std::uint8_t>())
            add_noise(*a, noise_rng, m, mu, sd, r.noise_scale_factor, noisy_u8);
        else
            add_noise(*b.get_if<float>(), noise_rng, m, mu, sd, r.noise_scale_factor, noisy_f32);
        return {};
    });
}

}  // namespace vorns_core::transforms
