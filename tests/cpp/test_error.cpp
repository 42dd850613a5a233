/*
 * Checks the library's support code: error texts, number formatting, conversion of strided memory
 * into packed row-major arrays, and size arithmetic. The buffer cases build raw memory by hand,
 * describe it with a View3 of base pointer, extents and byte strides, and compare what to_standard
 * returns. Texts are compared character for character, so a changed digit or separator fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "buffer.h"
#include "error.h"
#include "text.h"

using namespace vorns_core;

TEST(AugError, DisplayTexts) {
    EXPECT_EQ(error::param("Compose.p must be in [0, 1], got 1.5").display(),
              "invalid parameter: Compose.p must be in [0, 1], got 1.5");
    EXPECT_EQ(error::input("image must be non-empty").display(),
              "invalid input: image must be non-empty");
    // A message holding braces must come through unchanged, so it is not treated as a format
    // string.
    auto e = error::input("{}");
    EXPECT_EQ(e.message, "{}");
    EXPECT_EQ(e.kind, AugError::Kind::InvalidInput);
}

TEST(Text, SingleFloatForm) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double v;
        const char* want;
    } cases[] = {{0.0, "0"},   {-0.0, "-0"}, {2.5, "2.5"},
                 {inf, "inf"}, {-inf, "-inf"}, {std::nan(""), "NaN"},
                 {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
                 {1.5, "1.5"}, {1e-7, "0.0000001"},
                 // Shortest digits padded with zeros, not the exact binary value.
                 {-1e23, "-100000000000000000000000"}, {0x1p60, "1152921504606847000"}};
    // The form has no exponent even at 1e-7 or 1e20. 0x1p60 is exactly 1152921504606846976, but
    // its shortest round-trip digits 1152921504606847 are followed by zeros.
    for (auto c : cases) EXPECT_EQ(text::float_str(c.v), c.want);
    EXPECT_EQ(text::format("{}.p must be in [0, 1], got {}", "Compose", 1.5),
              "Compose.p must be in [0, 1], got 1.5");
}

TEST(Text, RowForm) {
    std::vector<double> row{10, 5, 4, 20};
    EXPECT_EQ(text::format("bbox {} {} ({}) has negative width or height", 0,
                           text::FloatRow{row}, "PascalVoc"),
              "bbox 0 [10.0, 5.0, 4.0, 20.0] (PascalVoc) has negative width or height");
    // In a row, whole numbers gain .0 and both 1e16 and 1.5e-7 switch to an exponent, while 1e-4
    // and 123456 stay plain.
    std::vector<double> odd{-0.0, 2.5, 1e16, 1.5e-7, -2e20, std::nan(""),
                            -std::numeric_limits<double>::infinity(), 1e-4, 123456.0};
    EXPECT_EQ(text::format("{}", text::FloatRow{odd}),
              "[-0.0, 2.5, 1e16, 1.5e-7, -2e20, NaN, -inf, 0.0001, 123456.0]");
}

TEST(Buffer, ToStandardFromStridedViews) {
    // A 2 x 3 x 2 array stored column-major (Fortran order).
    const std::size_t H = 2, W = 3, C = 2;
    std::vector<float> fortran(H * W * C);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t c = 0; c < C; ++c)
                fortran[y + H * (x + W * c)] = float(100 * y + 10 * x + c);
    // Strides are in bytes, ordered row, column, channel: with H = 2 and W = 3 they are 4, 8 and
    // 24.
    buffer::View3<float> v{reinterpret_cast<const std::byte*>(fortran.data()),
                           {H, W, C},
                           {4, 4 * H, 4 * H * W}};
    auto a = buffer::to_standard(v);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t c = 0; c < C; ++c) EXPECT_EQ(a.at(y, x, c), 100 * y + 10 * x + c);

    // Negative row stride: rows reversed.
    std::vector<std::uint16_t> rows{1, 2, 3, 4, 5, 6};
    // The base points at element 4, the start of the last row, and a step of -4 bytes goes back
    // two 16-bit values, giving 5 6, 3 4, 1 2.
    buffer::View3<std::uint16_t> rev{reinterpret_cast<const std::byte*>(rows.data() + 4),
                                     {3, 2, 1},
                                     {-4, 2, 2}};
    auto b = buffer::to_standard(rev);
    EXPECT_EQ(std::vector<std::uint16_t>(b.data(), b.data() + 6),
              (std::vector<std::uint16_t>{5, 6, 3, 4, 1, 2}));

    // Zero strides broadcast one element; unaligned base pointers are fine.
    alignas(8) unsigned char raw[9] = {0};
    std::int32_t seven = 7;
    // raw is 8-byte aligned, so raw + 1 is surely misaligned for an int32; memcpy stores there
    // without a misaligned write through a pointer.
    std::memcpy(raw + 1, &seven, 4);
    buffer::View3<std::int32_t> bc{reinterpret_cast<const std::byte*>(raw + 1), {2, 2, 2}, {0, 0, 0}};
    auto c = buffer::to_standard(bc);
    for (auto e : c.span()) EXPECT_EQ(e, 7);

    // Zero extent gives an empty array of the same shape.
    buffer::View3<std::uint8_t> z{nullptr, {0, 4, 3}, {12, 3, 1}};
    auto d = buffer::to_standard(z);
    EXPECT_EQ(d.h(), 0u);
    EXPECT_EQ(d.w(), 4u);
    EXPECT_EQ(d.c(), 3u);
}

TEST(Buffer, RowMajorTest) {
    // H x 1 x C with any column stride is row-major when s2 = 1 and s0 = C.
    EXPECT_TRUE(buffer::is_row_major({5, 1, 3}, {3, 999, 1}, 1));
    EXPECT_FALSE(buffer::is_row_major({5, 2, 3}, {6, 1, 2}, 1));
    EXPECT_TRUE(buffer::is_row_major({0, 2, 3}, {0, 0, 0}, 4));
    EXPECT_TRUE(buffer::is_row_major({2, 2, 3}, {24, 12, 4}, 4));
}

TEST(Buffer, IntoStandardKeepsStorage) {
    Buf b(Array3<std::uint8_t>(2, 2, 1));
    // Taken before the move, since b must not be read afterwards; an equal address later proves
    // that packed storage was handed over, not copied.
    const void* p = b.get_if<std::uint8_t>()->data();
    Buf s = Buf::into_standard(std::move(b));
    EXPECT_EQ(s.get_if<std::uint8_t>()->data(), p);
    EXPECT_EQ(s.dtype(), Dtype::U8);
    EXPECT_STREQ(buffer::dtype_word(Dtype::I32), "int32");
}

TEST(Buffer, SizesThatOverflowAreAllocationFailures) {
    // 2^21 x 2^21 x 2^21 elements wraps a 64-bit product to 0; it must not
    // become an empty allocation that a kernel then writes past.
    constexpr std::size_t big = std::size_t{1} << 21;
    // The count is 2^63; at 4 bytes each the size is 2^65, which wraps to 0. One-byte elements
    // give 2^63 bytes, which fits size_t but is too large for an object.
    EXPECT_THROW(Array3<float>(big, big, big), std::bad_alloc);
    EXPECT_THROW(Array3<std::uint8_t>::zeros(big, big, big), std::bad_alloc);
    EXPECT_THROW(buffer::checked_add(SIZE_MAX, 1), std::bad_alloc);
    EXPECT_EQ(buffer::checked_bytes(2, 3, 4, 4), 96u);
}

// A Status must be known to hold an error before error() is called. The call runs in a child
// process, so its death leaves the other tests running.
TEST(StatusDeathTest, ErrorOfSuccessStops) {
    EXPECT_DEATH({ (void)Status{}.error(); }, "");
}
