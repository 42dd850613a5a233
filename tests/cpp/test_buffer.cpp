// Borrowed and owned buffers: a borrow reads the caller's elements in place,
// becomes owned on the first write access or make_owned, and is never written;
// a pipeline never hands back a borrow.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "buffer.h"
#include "pipeline/pipeline.h"

using namespace vorns_core;

namespace {

// Counts up from 1, so element i holds i + 1 and a shifted or partial copy shows up by value. The
// largest call here asks for 8 * 9 * 3 = 216 elements, which stays below the wrap to 0 at 256.
std::vector<std::uint8_t> ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

TEST(Buffer, BorrowReadsInPlace) {
    const std::vector<std::uint8_t> src = ramp(2 * 3 * 2);
    // The array is const so that data(), row() and at() resolve to their read-only forms, which
    // leave the borrow in place.
    const auto a = Array3<std::uint8_t>::borrow(src.data(), 2, 3, 2);
    EXPECT_TRUE(a.borrowed());
    EXPECT_EQ(a.data(), src.data());
    EXPECT_EQ(a.row(1), src.data() + 6);
    // Elements are interleaved: row 1, column 2, channel 1 lies at (1 * 3 + 2) * 2 + 1 = 11, where
    // ramp puts 12. A row spans 3 * 2 = 6 elements, hence the + 6 above.
    EXPECT_EQ(a.at(1, 2, 1), 12);
    EXPECT_EQ(a.span().size(), 12u);
}

TEST(Buffer, WriteAccessCopiesFirst) {
    using Write = void (*)(Array3<std::uint8_t>&);
    const Write writes[] = {
        [](Array3<std::uint8_t>& a) { a.data()[0] = 200; },
        [](Array3<std::uint8_t>& a) { a.row(0)[0] = 200; },
        [](Array3<std::uint8_t>& a) { a.at(0, 0, 0) = 200; },
        [](Array3<std::uint8_t>& a) { a.span()[0] = 200; },
        [](Array3<std::uint8_t>& a) {
            a.make_owned();
            a.data()[0] = 200;
        },
    };
    for (Write write : writes) {
        // Each writer gets a fresh source, so a stray write by one cannot leak into the comparison
        // for the next.
        const std::vector<std::uint8_t> src = ramp(2 * 3 * 2);
        const std::vector<std::uint8_t> before = src;
        auto a = Array3<std::uint8_t>::borrow(src.data(), 2, 3, 2);
        write(a);
        // This check has to come before the next one: a is not const, so a.data() is itself a
        // write access and would end the borrow.
        EXPECT_FALSE(a.borrowed());
        EXPECT_NE(a.data(), src.data());
        EXPECT_EQ(src, before);
        EXPECT_EQ(a.at(0, 0, 0), 200);
        EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), a.data() + 1));
    }
}

TEST(Buffer, MovesCarryTheBorrow) {
    const std::vector<std::uint8_t> src = ramp(4);
    auto a = Array3<std::uint8_t>::borrow(src.data(), 1, 2, 2);
    Buf b(std::move(a));
    // The move hands the borrowed pointer to b and leaves a empty, so the write access a.data()
    // has nothing to copy and returns null.
    EXPECT_FALSE(a.borrowed());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_TRUE(b.borrowed());
    const Buf copy = b.clone();
    EXPECT_FALSE(copy.borrowed());
    EXPECT_NE(copy.get_if<std::uint8_t>()->data(), src.data());
    buffer::make_owned(b);
    EXPECT_FALSE(b.borrowed());
    EXPECT_TRUE(std::equal(src.begin(), src.end(), b.get_if<std::uint8_t>()->data()));
}

TEST(Buffer, ReleaseHandsOverAnOwnedCopy) {
    const std::vector<std::uint8_t> src = ramp(6);
    auto a = Array3<std::uint8_t>::borrow(src.data(), 1, 3, 2);
    // A borrow has no memory of its own to give away, so release copies first. The pointer then
    // belongs to the caller, who frees it with free_bytes.
    std::uint8_t* p = a.release();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, src.data());
    EXPECT_TRUE(std::equal(src.begin(), src.end(), p));
    EXPECT_TRUE(a.empty());
    buffer::free_bytes(p);
}

TEST(Buffer, OwnedArraysStayPut) {
    Array3<float> a(2, 2, 1);
    const float* before = a.data();
    // On an owned array this must not reallocate, or pointers taken earlier, such as before, would
    // dangle.
    a.make_owned();
    EXPECT_FALSE(a.borrowed());
    EXPECT_EQ(a.data(), before);
}

pipeline::Pipeline make(const std::string& doc) {
    auto p = pipeline::Pipeline::from_json(doc, 1);
    // A fatal ASSERT needs a function that returns void, so the check here is an EXPECT.
    EXPECT_TRUE(p.ok());
    return std::move(p).value();
}

// Every result buffer is owned and equal to what an owned input gives, and
// the borrowed elements are unchanged, whether or not a transform replaced or
// edited the buffer.
TEST(Buffer, PipelinesLeaveBorrowsUnwritten) {
    const char* docs[] = {
        R"({"transforms":[]})",
        R"({"transforms":[{"type":"HorizontalFlip","p":1.0}]})",
        R"({"transforms":[{"type":"GaussNoise","p":1.0}]})",
        R"({"transforms":[{"type":"CoarseDropout","p":1.0,"num_holes_range":[3,3],
            "hole_height_range":[0.3,0.5],"hole_width_range":[0.3,0.5]}]})",
    };
    for (const char* doc : docs) {
        const auto p = make(doc);
        const std::vector<std::uint8_t> src = ramp(8 * 9 * 3);
        const std::vector<std::uint8_t> mask = ramp(8 * 9);
        const std::vector<std::uint8_t> before = src;
        auto input = [&](bool borrow) {
            pipeline::Input in;
            // Both borrows point into src and mask, which therefore have to outlive the two runs
            // below.
            auto img = Array3<std::uint8_t>::borrow(src.data(), 8, 9, 3);
            auto m = Array3<std::uint8_t>::borrow(mask.data(), 8, 9, 1);
            in.image = borrow ? Buf(std::move(img)) : Buf(img.clone());
            in.masks.push_back(borrow ? Buf(std::move(m)) : Buf(m.clone()));
            return in;
        };
        // The same seed on both sides makes the random transforms draw alike, so a difference can
        // come only from the borrow.
        auto got = p.apply_with_seed(input(true), 5, false);
        auto want = p.apply_with_seed(input(false), 5, false);
        ASSERT_TRUE(got.ok() && want.ok()) << doc;
        EXPECT_EQ(src, before) << doc;
        for (const Buf* b : {&got.value().image, &got.value().masks[0]}) {
            EXPECT_FALSE(b->borrowed()) << doc;
            // b points to a const Buf, so data() below reads the pointer without a write access.
            const auto* a = b->get_if<std::uint8_t>();
            EXPECT_NE(a->data(), src.data());
            EXPECT_NE(a->data(), mask.data());
        }
        const auto& g = *got.value().image.get_if<std::uint8_t>();
        const auto& w = *want.value().image.get_if<std::uint8_t>();
        EXPECT_TRUE(std::equal(g.data(), g.data() + g.size(), w.data())) << doc;
    }
}

}  // namespace
