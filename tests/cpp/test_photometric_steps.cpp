/*
 * Checks the numeric results of per-image normalization, the Gaussian noise step and the Gaussian
 * blur step. Normalization is compared with worked values for float32, uint8 and int32 buffers.
 * The step tests wrap a buffer in a sample, seed a generator, run transforms::step and inspect the
 * sample, which is changed in place. Where a test must know the drawn values, it copies the
 * generator before the step and repeats the draws in the same order, so a change in their number
 * or order shows up as wrong pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ops/blur.h"
#include "ops/noise.h"
#include "rng.h"
#include "transforms/photometric.h"

using namespace vorns_core;
namespace rec = transforms::rec;
using transforms::NormMode;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fills the array in memory order with the channels of a pixel side by side. The copy is bounded
// by v alone, so v must hold no more than h * w * c values.
Array3<float> floats(std::size_t h, std::size_t w, std::size_t c, std::vector<float> v) {
    Array3<float> a(h, w, c);
    std::copy(v.begin(), v.end(), a.data());
    return a;
}

// Engaging `applied` with an empty list turns recording on; the blur test reads the chosen kernel
// size and sigma back from it.
pipeline::Sample sample_of(Buf image) {
    pipeline::Sample s;
    s.image = std::move(image);
    s.applied.emplace();
    return s;
}

TEST(NormalizePerImage, WorkedValues) {
    // Two pixels, two channels: channel 0 holds 2 and 6, channel 1 is constant.
    const Buf b(floats(1, 2, 2, {2.0f, 5.0f, 6.0f, 5.0f}));
    struct Case {
        NormMode mode;
        std::vector<float> want;
    };
    // Population deviation over all four values: the mean is 18 / 4 = 4.5, the squared distances
    // sum to 6.25 + 0.25 + 2.25 + 0.25 = 9, and sqrt(9 / 4) = 1.5.
    const double sd = std::sqrt(((2 - 4.5) * (2 - 4.5) + 0.25 + 2.25 + 0.25) / 4.0);
    // MinMax spans the whole buffer, 2 to 6, so 5 gives 3 / 4 = 0.75. Per channel, 6 gives 4 /
    // 4.0001, which shows the added 0.0001. ImagePerChannel has mean 4 and deviation 2 in channel
    // 0, hence -1 and 1.
    const Case cases[] = {
        {NormMode::MinMax, {0.0f, 0.75f, 1.0f, 0.75f}},
        {NormMode::MinMaxPerChannel,
         {0.0f, 0.0f, static_cast<float>(4.0 / (4.0 + 0.0001)), 0.0f}},
        // float32 has no eps here: the constant channel has no spread and
        // becomes 0, as in every other mode, instead of 0 / 0.
        {NormMode::ImagePerChannel, {-1.0f, 0.0f, 1.0f, 0.0f}},
        {NormMode::Image,
         {static_cast<float>((2 - 4.5) / (sd + 0.0001)), static_cast<float>(0.5 / (sd + 0.0001)),
          static_cast<float>(1.5 / (sd + 0.0001)), static_cast<float>(0.5 / (sd + 0.0001))}},
    };
    for (const Case& cs : cases) {
        const Array3<float> out = transforms::normalize_per_image(b, cs.mode);
        for (std::size_t i = 0; i < 4; ++i) {
            // NaN compares unequal to itself, so an expected NaN needs its own check. Other values
            // must match exactly, without a tolerance.
            if (std::isnan(cs.want[i])) EXPECT_TRUE(std::isnan(out.data()[i])) << i;
            else EXPECT_EQ(out.data()[i], cs.want[i]) << i;
        }
    }
}

TEST(NormalizePerImage, ClampsNaNAndConstantBuffers) {
    std::vector<float> v(100, 0.0f);
    v[0] = 1e6f;
    v[1] = std::numeric_limits<float>::quiet_NaN();
    Array3<float> out = transforms::normalize_per_image(Buf(floats(10, 10, 1, v)), NormMode::MinMax);
    EXPECT_EQ(out.data()[0], 1.0f);  // the NaN is ignored by min and max
    EXPECT_TRUE(std::isnan(out.data()[1]));
    // One spike among 900 zeros lies about 30 standard deviations out: clamped.
    std::vector<float> spike(900, 0.0f);
    // With n = 900 the spike's score is sqrt(899), about 29.98, well past the limit of 20 that the
    // result is clamped to.
    spike[0] = 1e6f;
    out = transforms::normalize_per_image(Buf(floats(30, 30, 1, spike)), NormMode::Image);
    EXPECT_EQ(out.data()[0], 20.0f);
    Array3<std::uint8_t> u8(3, 3, 1);
    std::fill(u8.data(), u8.data() + 9, 7);
    for (NormMode m : {NormMode::Image, NormMode::ImagePerChannel, NormMode::MinMax,
                       NormMode::MinMaxPerChannel}) {
        // The buffer is cloned because the next mode needs it again.
        out = transforms::normalize_per_image(Buf(u8.clone()), m);
        for (float x : out.span()) EXPECT_EQ(x, 0.0f);
        // A constant float32 buffer gives 0 in every mode, image_per_channel
        // too, although its eps is 0 for float32 (0 / 0 would be NaN).
        out = transforms::normalize_per_image(Buf(floats(3, 3, 1, std::vector<float>(9, 7.0f))), m);
        for (float x : out.span()) EXPECT_EQ(x, 0.0f);
    }
    // The same for int32 buffers, which are not uint8 either.
    Array3<std::int32_t> i32(2, 2, 2);
    std::fill(i32.data(), i32.data() + 8, -5);
    out = transforms::normalize_per_image(Buf(std::move(i32)), NormMode::ImagePerChannel);
    for (float x : out.span()) EXPECT_EQ(x, 0.0f);
}

// std 1e300 and mean 1e300 overflow float32 to +inf: a noise value is
// inf * T + inf, +inf where the quantile T is positive (index >= 32768) and
// NaN where it is negative. uint8 takes NaN to 0 (the element rule) and +inf
// to 255; float32 clamps +inf to 1 and keeps NaN.
TEST(GaussNoiseStep, OverflowingNoiseOnUint8AndFloat32) {
    Array3<std::uint8_t> u8(3, 5, 2);
    std::fill(u8.data(), u8.data() + u8.size(), 100);
    pipeline::Sample s = sample_of(Buf(std::move(u8)));
    s.extra_images.push_back(Buf(floats(3, 5, 2, std::vector<float>(30, 0.5f))));
    rec::GaussNoise r;
    // Equal ends fix the drawn value at 1e300 whatever the generator returns.
    r.std_range = {1e300, 1e300};
    r.mean_range = {1e300, 1e300};
    Rng rng = Rng::seed_from_u64(2), replay = rng;
    ASSERT_TRUE(transforms::step(r, s, rng, true).ok());
    // The std and mean draws are skipped. Each uses one generator output even though its range is
    // a single point; the third output seeds the noise.
    replay.next_u64();
    replay.next_u64();
    Rng noise = Rng::seed_from_u64(replay.next_u64());
    std::vector<bool> nan_at(30);
    // One 64-bit output serves four elements, lowest 16 bits first. Thirty elements take eight
    // outputs, and the last one fills just two. The same pattern is expected in the main and the
    // extra image, so both receive the same noise.
    for (std::size_t i = 0; i < 30; i += 4) {
        const std::uint64_t x = noise.next_u64();
        for (std::size_t k = 0; k < 4 && i + k < 30; ++k)
            nan_at[i + k] = ((x >> (16 * k)) & 0xFFFF) < 32768;
    }
    const auto& got_u8 = *s.image.get_if<std::uint8_t>();
    const auto& got_f32 = *s.extra_images[0].get_if<float>();
    int nans = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        nans += nan_at[i];
        EXPECT_EQ(got_u8.data()[i], nan_at[i] ? 0 : 255) << i;
        if (nan_at[i]) EXPECT_TRUE(std::isnan(got_f32.data()[i])) << i;
        else EXPECT_EQ(got_f32.data()[i], 1.0f) << i;
    }
    // Both signs must occur, or one of the two branches above would go untested.
    EXPECT_GT(nans, 0);
    EXPECT_LT(nans, 30);
}

// With zero noise the float32 clamp moves values into [0, 1] and leaves a
// NaN element NaN.
TEST(GaussNoiseStep, Float32ClampKeepsNaN) {
    pipeline::Sample s = sample_of(Buf(floats(1, 5, 1, {kNaN, -0.0f, 1.5f, -0.5f, 0.25f})));
    rec::GaussNoise r;
    r.std_range = {0.0, 0.0};
    Rng rng = Rng::seed_from_u64(4);
    ASSERT_TRUE(transforms::step(r, s, rng, true).ok());
    const float* got = s.image.get_if<float>()->data();
    EXPECT_TRUE(std::isnan(got[0]));
    // This holds for either sign of zero, so it does not fix what becomes of -0.0.
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 1.0f);
    EXPECT_EQ(got[3], 0.0f);
    EXPECT_EQ(got[4], 0.25f);
}

TEST(GaussNoiseStep, ThreeDrawsAndTheSamplersValues) {
    Array3<std::uint8_t> u8(5, 7, 3);
    std::fill(u8.data(), u8.data() + u8.size(), 128);
    for (double factor : {1.0, 0.5}) {
        pipeline::Sample s = sample_of(Buf(u8.clone()));
        rec::GaussNoise r;
        r.noise_scale_factor = factor;
        Rng rng = Rng::seed_from_u64(8), replay = rng;
        ASSERT_TRUE(transforms::step(r, s, rng, true).ok());
        // Declarators are evaluated left to right, which keeps the order of the step: std first,
        // then mean.
        const double sd = replay.uniform(0.2, 0.44), mean = replay.uniform(0.0, 0.0);
        Rng noise_rng = Rng::seed_from_u64(replay.next_u64());
        // Equal states show that the step used exactly three outputs.
        EXPECT_EQ(replay, rng);
        const Array3<float> noise = transforms::noise_map(
            noise_rng, 5, 7, 3, static_cast<float>(mean * 255.0), static_cast<float>(sd * 255.0), factor);
        const auto& got = *s.image.get_if<std::uint8_t>();
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Rounding is done by adding 0.5 and truncating: 131.7 becomes 132.2 and then 132. The
            // clamp must come before the cast, because converting an out-of-range float to uint8
            // is undefined.
            float v = (128.0f + noise.data()[i]) + 0.5f;
            v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
            ASSERT_EQ(got.data()[i], static_cast<std::uint8_t>(v)) << i;
        }
    }
}

TEST(GaussianBlurStep, KernelCappedByTheImage) {
    struct Case {
        std::size_t lo, hi;
        double sigma;
        std::size_t h, w, taps;
    };
    // The small images give 2 * longer side + 1 taps: 5 for 2x2, 17 for 8x4, 21 for 10x4. On 20x20
    // an even limit of 4 becomes 5, and a limit of 5 is kept even with sigma 0.
    for (Case cs : {Case{7, 7, 1.0, 2, 2, 5}, Case{0, 0, 3.0, 8, 4, 17}, Case{0, 0, 3.0, 10, 4, 21},
                    Case{4, 4, 1.0, 20, 20, 5}, Case{0, 1, 1.0, 20, 20, 3}, Case{5, 5, 0.0, 20, 20, 5}}) {
        Array3<float> img(cs.h, cs.w, 2);
        for (std::size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<float>(i % 7);
        pipeline::Sample s = sample_of(Buf(img.clone()));
        rec::GaussianBlur r;
        r.blur_limit = {cs.lo, cs.hi};
        r.sigma_limit = {cs.sigma, cs.sigma};
        Rng rng = Rng::seed_from_u64(1);
        ASSERT_TRUE(transforms::step(r, s, rng, true).ok());
        const auto& params = std::get<json::Object>((*s.applied)[0].params.v);
        EXPECT_EQ(params.at("ksize"), json::Value(std::uint64_t{cs.taps}));
        EXPECT_EQ(params.at("sigma"), json::Value(cs.sigma));
        const auto kernel = ops::blur::gaussian_kernel_1d(cs.taps, cs.sigma);
        const Array3<float> want = ops::blur::gaussian_blur(img, kernel);
        const auto& got = *s.image.get_if<float>();
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got.data()[i], want.data()[i]);
    }
}

}  // namespace
