/*
 * Compares to_u8 with a scalar oracle over special values and a fine ramp, then sends the
 * resulting bytes through from_u8 and expects exactly byte / 255. The callback given to
 * for_both_paths ignores its flag, so each call repeats the same checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ops/simd.h"
#include "ops/u8_copy.h"
#include "paths.h"

using namespace vorns_core::ops;

namespace {

// Half away from zero of x * 255 (float32), clamped; NaN gives 0.
std::uint8_t oracle(float x) {
    const float y = x * 255.0f;
    if (std::isnan(y) || y <= 0.0f) return 0;
    if (y >= 255.0f) return 255;
    return static_cast<std::uint8_t>(std::round(y));
}

TEST(U8Copy, RoundsHalfAwayAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {nan, -inf, inf, -1.0f, 0.0f, -0.0f, 1.0f, 2.0f, 0.5f / 255.0f,
                            std::nextafter(0.5f, 0.0f) / 255.0f, 127.5f / 255.0f, 1e30f};
    // The ramp moves a tenth of a byte level per step, since i / 2550 * 255 = i / 10. It runs from
    // about -12.75 to 287.15 levels, so it crosses both clamps.
    for (int i = 0; i < 3000; ++i) v.push_back(static_cast<float>(i) / 2550.0f - 0.05f);
    vorns_test::for_both_paths([&](bool) {
        std::vector<std::uint8_t> out(v.size());
        u8_copy::to_u8(v.data(), out.data(), v.size());
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(out[i], oracle(v[i])) << v[i];
        std::vector<float> back(v.size());
        u8_copy::from_u8(out.data(), back.data(), out.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(back[i], static_cast<float>(out[i]) / 255.0f);
    });
    EXPECT_EQ(oracle(0.5f / 255.0f), 1);
}

}  // namespace
