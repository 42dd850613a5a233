#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "ops/simd.h"

using vorns_core::ops::simd::avx2_available;
using vorns_core::ops::simd::cpu_has_avx2_fma;
using vorns_core::ops::simd::env_asks_scalar;
using vorns_core::ops::simd::pick;

TEST(ForceScalar, EnvironmentRule) {
    using namespace std::string_view_literals;
    EXPECT_FALSE(env_asks_scalar(std::nullopt));
    EXPECT_FALSE(env_asks_scalar(""sv));
    EXPECT_FALSE(env_asks_scalar("0"sv));
    EXPECT_FALSE(env_asks_scalar("\xff\xfe"sv));  // not UTF-8: counts as unset
    EXPECT_FALSE(env_asks_scalar("\xed\xa0\x80"sv));  // an encoded surrogate is not UTF-8
    EXPECT_TRUE(env_asks_scalar("1"sv));
    EXPECT_TRUE(env_asks_scalar("00"sv));
    EXPECT_TRUE(env_asks_scalar("0 "sv));
    EXPECT_TRUE(env_asks_scalar(" 0"sv));
    EXPECT_TRUE(env_asks_scalar("no"sv));
    EXPECT_TRUE(env_asks_scalar("false"sv));
    EXPECT_TRUE(env_asks_scalar("\xc3\xa9"sv));  // one character, not "0"
}

// The variable is read once, at the first call: setting it later changes nothing.
TEST(ForceScalar, ReadOncePerProcess) {
    const char* before = std::getenv("VORNS_FORCE_SCALAR");
    bool scalar = before && env_asks_scalar(std::string_view(before));
    bool first = avx2_available();
    EXPECT_EQ(first, !scalar && cpu_has_avx2_fma());
    setenv("VORNS_FORCE_SCALAR", scalar ? "0" : "1", 1);
    EXPECT_EQ(avx2_available(), first);
}

// The variable turns off the whole-kernel AVX2 builds as well as the explicit
// routines: every kernel picks its build through the same switch.
TEST(ForceScalar, PicksBuildsThroughTheSwitch) {
    const int portable = 1, avx2 = 2;
    if (cpu_has_avx2_fma()) {
        // A child that runs this test afresh sets the variable before the
        // first call reads it (the switch is read once per process).
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                setenv("VORNS_FORCE_SCALAR", "1", 1);
                std::exit(&pick(portable, avx2) == &portable ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(&pick(portable, avx2), avx2_available() ? &avx2 : &portable);
}
