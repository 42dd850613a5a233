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

Array3<float> floats(std::size_t h, std::size_t w, std::size_t c, std::vector<float> v) {
    Array3<float> a(h, w, c);
    std::copy(v.begin(), v.end(), a.data());
    return a;
}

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
    const double sd = std::sqrt(((2 - 4.5) * (2 - 4.5) + 0.25 + 2.25 + 0.25) / 4.0);
    const Case cases[] = {
        {NormMode::MinMax, {0.0f, 0.75f, 1.0f, 0.75f}},
        {NormMode::MinMaxPerChannel,
         {0.0f, 0.0f, static_cast<float>(4.0 / (4.0 + 0.0001)), 0.0f}},
        {NormMode::ImagePerChannel, {-1.0f, 0.0f, 1.0f, 0.0f}},  // the constant channel: 0, not NaN
        {NormMode::Image,
         {static_cast<float>((2 - 4.5) / (sd + 0.0001)), static_cast<float>(0.5 / (sd + 0.0001)),
          static_cast<float>(1.5 / (sd + 0.0001)), static_cast<float>(0.5 / (sd + 0.0001))}},
    };
    for (const Case& cs : cases) {
        const Array3<float> out = transforms::normalize_per_image(b, cs.mode);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out.data()[i], cs.want[i]) << i;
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
    spike[0] = 1e6f;
    out = transforms::normalize_per_image(Buf(floats(30, 30, 1, spike)), NormMode::Image);
    EXPECT_EQ(out.data()[0], 20.0f);
    Array3<std::uint8_t> u8(3, 3, 1);
    std::fill(u8.data(), u8.data() + 9, 7);
    for (NormMode m : {NormMode::Image, NormMode::ImagePerChannel, NormMode::MinMax,
                       NormMode::MinMaxPerChannel}) {
        out = transforms::normalize_per_image(Buf(u8.clone()), m);
        for (float x : out.span()) EXPECT_EQ(x, 0.0f);
        out = transforms::normalize_per_image(Buf(floats(3, 3, 1, std::vector<float>(9, 7.0f))), m);
        for (float x : out.span()) EXPECT_EQ(x, 0.0f);
    }
}

TEST(GaussNoiseStep, NaNNoiseEndsAsZeroNotUndefined) {
    Array3<std::uint8_t> u8(6, 7, 3);
    std::fill(u8.data(), u8.data() + u8.size(), 100);
    pipeline::Sample s = sample_of(Buf(std::move(u8)));
    s.extra_images.push_back(Buf(floats(6, 7, 1, std::vector<float>(42, 0.5f))));
    rec::GaussNoise r;
    r.std_range = {1e300, 1e300};
    r.mean_range = {-1e300, 1e300};
    Rng rng = Rng::seed_from_u64(2);
    ASSERT_TRUE(transforms::step(r, s, rng, true).ok());
    for (float x : s.extra_images[0].get_if<float>()->span()) EXPECT_TRUE(x >= 0.0f && x <= 1.0f);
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
        const double sd = replay.uniform(0.2, 0.44), mean = replay.uniform(0.0, 0.0);
        Rng noise_rng = Rng::seed_from_u64(replay.next_u64());
        EXPECT_EQ(replay, rng);
        const Array3<float> noise = transforms::noise_map(
            noise_rng, 5, 7, 3, static_cast<float>(mean * 255.0), static_cast<float>(sd * 255.0), factor);
        const auto& got = *s.image.get_if<std::uint8_t>();
        for (std::size_t i = 0; i < got.size(); ++i) {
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
