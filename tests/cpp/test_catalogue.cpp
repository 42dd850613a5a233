/*
 * Checks transforms against hand-worked records, output sizes and counts of random draws. The Run
 * tests go through run, which rolls p before it applies a transform or picks among children; the
 * Arms tests mostly call apply_forced, which spends no draw on p. Several tests copy the generator
 * first and replay the expected draws on the copy, while others count them with draws_spent, so a
 * change in the number of draws fails even when the image is right. Records are read back from the
 * sample's applied list, which make_sample switches on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/sample.h"
#include "rng.h"
#include "transforms/steps.h"
#include "transforms/records.h"

using namespace vorns_core;
using transforms::Transform;
namespace rec = transforms::rec;

namespace {

// Builds a one-channel image whose element i holds i modulo 256. With recording off, applied stays
// an empty optional, and names and the tests that dereference it must not be used on such a
// sample.
pipeline::Sample make_sample(std::size_t h, std::size_t w, bool recording = true) {
    Array3<std::uint8_t> img(h, w, 1);
    for (std::size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<std::uint8_t>(i);
    pipeline::Sample s;
    s.image = Buf(std::move(img));
    if (recording) s.applied.emplace();
    return s;
}

std::vector<std::string> names(const pipeline::Sample& s) {
    std::vector<std::string> out;
    for (const auto& a : *s.applied) out.push_back(a.name);
    return out;
}

// Draws the stream spends from seed, measured by replaying.
std::size_t draws_spent(std::uint64_t seed, const Rng& after) {
    // Compares whole generator states, stepping a fresh copy one draw at a time, so the result is
    // the smallest n that reaches the state of after. A generator that has not been touched gives
    // 0. The search stops after 10000 states and returns SIZE_MAX, which fails any expected count
    // instead of looping on.
    Rng r = Rng::seed_from_u64(seed);
    for (std::size_t n = 0; n < 10000; ++n) {
        if (r == after) return n;
        r.next_u64();
    }
    return SIZE_MAX;
}

Transform flip(double p) { return Transform{rec::HorizontalFlip{p}}; }

// Fixes the argument type to uint64, so that a plain literal such as 75 becomes an unsigned JSON
// number like the recorded ones.
json::Value U(std::uint64_t v) { return json::Value(v); }

}  // namespace

TEST(Run, EveryTransformSpendsOneRollDraw) {
    // Both ends of p cost the same single draw; skipping the roll for 0 or 1 would shift the
    // random stream of whatever runs next.
    for (double p : {0.0, 1.0}) {
        auto s = make_sample(2, 3);
        Rng rng = Rng::seed_from_u64(5);
        ASSERT_TRUE(flip(p).run(s, rng, true).ok());
        EXPECT_EQ(draws_spent(5, rng), 1u);
        EXPECT_EQ(s.applied->size(), p == 1.0 ? 1u : 0u);
    }
}

TEST(Run, ComposeRunsChildrenInOrderAndRecordsNothing) {
    Transform t{rec::Compose{{flip(1.0), Transform{rec::VerticalFlip{1.0}}, flip(0.0)}, 1.0}};
    auto s = make_sample(2, 3);
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(t.run(s, rng, true).ok());
    EXPECT_EQ(names(s), (std::vector<std::string>{"HorizontalFlip", "VerticalFlip"}));
    // One roll for the Compose and one for each of its three children. The last child has p = 0:
    // it still rolls but leaves no record.
    EXPECT_EQ(draws_spent(1, rng), 4u);
}

TEST(Run, OneOfWeighsChildrenByP) {
    // Zero total weight: nothing drawn beyond the OneOf's own roll.
    Transform none{rec::OneOf{{flip(0.0), flip(0.0)}, 1.0}};
    auto s = make_sample(2, 2);
    Rng rng = Rng::seed_from_u64(2);
    // With both children at p = 0 the total weight is 0, so no child is picked, yet the call
    // succeeds.
    ASSERT_TRUE(none.run(s, rng, true).ok());
    EXPECT_EQ(draws_spent(2, rng), 1u);
    EXPECT_TRUE(s.applied->empty());

    // Weights 0.5 and 0.5: v = u * 1.0; v < 0.5 picks the first child.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        Transform t{rec::OneOf{{flip(0.5), Transform{rec::VerticalFlip{0.5}}}, 1.0}};
        auto s2 = make_sample(2, 2);
        Rng r = Rng::seed_from_u64(seed), ref = r;
        // The replay follows the order inside run: first the roll of the OneOf itself, then one
        // uniform draw for the choice.
        ref.next_u64();
        const double v = ref.uniform(0.0, 1.0);
        ASSERT_TRUE(t.run(s2, r, true).ok());
        // The OneOf adds no record of its own; the list holds just the chosen child.
        EXPECT_EQ(names(s2), std::vector<std::string>{v < 0.5 ? "HorizontalFlip" : "VerticalFlip"});
        EXPECT_EQ(r, ref);  // the chosen child's p is not rolled again
    }
}

TEST(Run, SomeOfRecordsSortedIndicesFirst) {
    // n = 0 without replace still shuffles (len - 1 draws) and records [].
    Transform t0{rec::SomeOf{{flip(1.0), flip(1.0), flip(1.0)}, 0, false, 1.0}};
    auto s = make_sample(2, 2);
    Rng rng = Rng::seed_from_u64(3);
    ASSERT_TRUE(t0.run(s, rng, true).ok());
    // One draw for the roll and two for shuffling three children. The shuffle happens even though
    // none of them is kept.
    EXPECT_EQ(draws_spent(3, rng), 1u + 2u);
    ASSERT_EQ(s.applied->size(), 1u);
    EXPECT_EQ((*s.applied)[0].params, json::Value(json::Object{{"indices", json::Array{}}}));

    // With replace, n draws of (x * len) >> 64, sorted, then each child run.
    Transform t{rec::SomeOf{{flip(1.0), Transform{rec::VerticalFlip{1.0}}}, 3, true, 1.0}};
    auto s2 = make_sample(2, 2);
    Rng r = Rng::seed_from_u64(4), ref = r;
    ref.next_u64();
    std::vector<std::uint64_t> idx;
    // With two children, (x * 2) >> 64 is the top bit of x, hence the shift by 63.
    for (int k = 0; k < 3; ++k) idx.push_back(ref.next_u64() >> 63);
    std::sort(idx.begin(), idx.end());
    ASSERT_TRUE(t.run(s2, r, true).ok());
    json::Array want;
    for (auto i : idx) want.emplace_back(i);
    EXPECT_EQ((*s2.applied)[0].name, "SomeOf");
    EXPECT_EQ((*s2.applied)[0].params, json::Value(json::Object{{"indices", want}}));
    // One SomeOf record followed by three child records. An index drawn twice runs its child
    // twice, so the total is 4 for any draw.
    EXPECT_EQ(s2.applied->size(), 4u);

    // No children: no draw, no record.
    Transform empty{rec::SomeOf{{}, 2, true, 1.0}};
    auto s3 = make_sample(2, 2);
    Rng r3 = Rng::seed_from_u64(9);
    ASSERT_TRUE(empty.run(s3, r3, true).ok());
    // The single draw is the roll of p; asking for 2 picks from an empty list adds nothing.
    EXPECT_EQ(draws_spent(9, r3), 1u);
    EXPECT_TRUE(s3.applied->empty());
}

TEST(Run, SomeOfWithoutReplaceTakesTheShuffledHead) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        // Children with p = 0 keep the list down to the SomeOf record while still spending their
        // rolls, which the replay below relies on.
        Transform t{rec::SomeOf{
            {flip(0.0), Transform{rec::VerticalFlip{0.0}}, Transform{rec::Transpose{0.0}}},
            2, false, 1.0}};
        auto s = make_sample(2, 2);
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        ref.next_u64();
        // Shuffling plain indices with the same generator state gives the same permutation. The
        // first two are kept and then sorted, so with an order of 2, 0, 1 the record reads [0, 2].
        std::vector<std::size_t> order{0, 1, 2};
        ref.shuffle(order);
        order.resize(2);
        std::sort(order.begin(), order.end());
        ASSERT_TRUE(t.run(s, rng, true).ok());
        ref.next_u64();
        ref.next_u64();  // each chosen child still rolls its own p
        EXPECT_EQ(rng, ref);
        EXPECT_EQ((*s.applied)[0].params,
                  json::Value(json::Object{{"indices", json::Array{U(order[0]), U(order[1])}}}));
    }
}

TEST(Arms, CropRecordsAndErrors) {
    rec::CenterCrop cc;
    cc.height = 51;
    cc.width = 51;
    auto s = make_sample(100, 100);
    Rng rng = Rng::seed_from_u64(0);
    // The margin is (100 - 51) / 2 = 24.5, cut to 24, so the crop covers 24 up to but not
    // including 24 + 51 = 75 on both axes.
    ASSERT_TRUE(transforms::apply_forced(Transform{cc}, s, rng, true).ok());
    EXPECT_EQ((*s.applied)[0].params,
              json::Value(json::Object{{"x_max", U(75)}, {"x_min", U(24)}, {"y_max", U(75)}, {"y_min", U(24)}}));
    EXPECT_EQ(s.image.h(), 51u);

    rec::CenterCrop big;
    big.height = 64;
    big.width = 64;
    // The width of 80 would fit, but the height of 50 is less than 64, and one short side is
    // enough to refuse. The refusal comes before anything is recorded.
    auto s2 = make_sample(50, 80);
    auto st = transforms::apply_forced(Transform{big}, s2, rng, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(),
              "invalid input: CenterCrop: crop size 64x64 is larger than the 50x80 image");
    EXPECT_TRUE(s2.applied->empty());

    // Padded first (7 rows above, 7 below), the pad unrecorded, then cropped.
    big.pad_if_needed = true;
    auto s3 = make_sample(50, 80);
    ASSERT_TRUE(transforms::apply_forced(Transform{big}, s3, rng, true).ok());
    ASSERT_EQ(s3.applied->size(), 1u);
    // Coordinates refer to the padded 64 x 80 image: the rows span 0 to 64 and the columns start
    // at (80 - 64) / 2 = 8.
    EXPECT_EQ((*s3.applied)[0].params,
              json::Value(json::Object{{"x_max", U(72)}, {"x_min", U(8)}, {"y_max", U(64)}, {"y_min", U(0)}}));

    // A full-size random crop still spends its two draws.
    rec::RandomCrop rc;
    rc.height = 5;
    rc.width = 7;
    auto s4 = make_sample(5, 7);
    Rng r4 = Rng::seed_from_u64(11);
    ASSERT_TRUE(transforms::apply_forced(Transform{rc}, s4, r4, true).ok());
    EXPECT_EQ(draws_spent(11, r4), 2u);
}

TEST(Arms, RandomResizedCropFallbacks) {
    rec::RandomResizedCrop r;
    r.height = 10;
    r.width = 10;
    // The target area is two to three times the image, so no attempt can fit and the fallback path
    // is certain to run.
    r.scale = {2.0, 3.0};
    auto s = make_sample(20, 20);
    Rng rng = Rng::seed_from_u64(1);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    // Ten failed attempts at two draws each; the fallback draws nothing more. The image is square
    // and is kept whole.
    EXPECT_EQ(draws_spent(1, rng), 20u);
    EXPECT_EQ((*s.applied)[0].params,
              json::Value(json::Object{{"x_max", U(20)}, {"x_min", U(0)}, {"y_max", U(20)}, {"y_min", U(0)}}));

    // Ratio is width over height. The image's 1.0 lies below the lower bound of 2.0, so the
    // fallback keeps the full width of 100, takes 100 / 2 = 50 rows and centres them from 25 to
    // 75.
    r.ratio = {2.0, 3.0};
    auto s2 = make_sample(100, 100);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s2, rng, true).ok());
    EXPECT_EQ((*s2.applied)[0].params,
              json::Value(json::Object{{"x_max", U(100)}, {"x_min", U(0)}, {"y_max", U(75)}, {"y_min", U(25)}}));
}

TEST(Arms, RandomResizedCropAttemptThatFits) {
    // A quarter of the area at ratio 1: the first attempt gives 5 x 5, then the
    // offsets are drawn rows first.
    rec::RandomResizedCrop r;
    r.height = 4;
    r.width = 6;
    r.scale = {0.25, 0.25};
    r.ratio = {1.0, 1.0};
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        auto s = make_sample(10, 10);
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        // Area and ratio each spend a draw, although both ranges hold a single value.
        ref.next_u64();
        ref.next_u64();
        // Area 100 * 0.25 = 25 at ratio 1 gives sides of 5, so offsets run from 0 to 10 - 5 = 5
        // inclusive.
        const auto y0 = static_cast<std::uint64_t>(ref.int_inclusive(0, 5));
        const auto x0 = static_cast<std::uint64_t>(ref.int_inclusive(0, 5));
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        EXPECT_EQ(rng, ref);
        EXPECT_EQ((*s.applied)[0].params,
                  json::Value(json::Object{{"x_max", U(x0 + 5)}, {"x_min", U(x0)},
                                           {"y_max", U(y0 + 5)}, {"y_min", U(y0)}}));
        // The record holds the 5 x 5 crop, while the image has since been resized to the requested
        // 4 x 6.
        EXPECT_EQ(s.image.h(), 4u);
        EXPECT_EQ(s.image.w(), 6u);
    }
}

TEST(Arms, MaxSizeListTakesOneDraw) {
    rec::LongestMaxSize r;
    r.max_size = {256, 512};
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        auto s = make_sample(1000, 600);
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        // Two entries need one bit, so the top bit is the index: 0 takes 256 and 1 takes 512. For
        // 512 the width is 600 * 0.512 = 307.2, recorded as 307.
        const bool second = (ref.next_u64() >> 63) != 0;
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        EXPECT_EQ(rng, ref);
        // 600 * 0.256 = 153.6 rounds to 154.
        EXPECT_EQ((*s.applied)[0].params,
                  second ? json::Value(json::Object{{"height", U(512)}, {"width", U(307)}})
                         : json::Value(json::Object{{"height", U(256)}, {"width", U(154)}}));
    }
}

TEST(Arms, MaxSizeRounding) {
    struct Case {
        bool longest;
        std::vector<std::size_t> max_size;
        std::size_t h, w, want_h, want_w;
    } cases[] = {
        {true, {512}, 1000, 600, 512, 307},
        {true, {5}, 10, 5, 5, 2},  // 2.5 rounds to the even 2
        {true, {1}, 1000, 1, 1, 1},  // 0 is raised to 1
        {false, {6}, 6, 9, 6, 9},
    };
    for (const auto& c : cases) {
        rec::LongestMaxSize r;
        r.max_size = c.max_size;
        auto s = make_sample(c.h, c.w);
        Rng rng = Rng::seed_from_u64(0);
        // Both kinds share the same settings and differ in which side is matched to max_size. In
        // the last case the shorter side is already 6, so the 6 x 9 image keeps its size.
        Transform t = c.longest ? Transform{r} : Transform{rec::SmallestMaxSize{r}};
        ASSERT_TRUE(transforms::apply_forced(t, s, rng, true).ok());
        EXPECT_EQ(s.image.h(), c.want_h);
        EXPECT_EQ(s.image.w(), c.want_w);
        // A list with one entry needs no choice and must not spend a draw, unlike the two-entry
        // list tested above.
        EXPECT_EQ(draws_spent(0, rng), 0u);
    }
}

TEST(Arms, PadIfNeeded) {
    rec::PadIfNeeded r;
    auto s = make_sample(100, 70);
    Rng rng = Rng::seed_from_u64(0);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    // Nothing needs padding here, but the record is written all the same, with zeros.
    EXPECT_EQ((*s.applied)[0].params,
              json::Value(json::Object{{"bottom", U(0)}, {"left", U(0)}, {"right", U(0)}, {"top", U(0)}}));

    r.pad_height_divisor = 32;
    r.pad_width_divisor = 32;
    auto s2 = make_sample(100, 70);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s2, rng, true).ok());
    // The next multiples of 32 are 128 and 96. That makes 28 missing rows, split 14 and 14, and 26
    // missing columns, split 13 and 13.
    EXPECT_EQ((*s2.applied)[0].params,
              json::Value(json::Object{{"bottom", U(14)}, {"left", U(13)}, {"right", U(13)}, {"top", U(14)}}));
    EXPECT_EQ(s2.image.h(), 128u);
    EXPECT_EQ(s2.image.w(), 96u);

    // Random position spends two draws even with nothing to pad.
    rec::PadIfNeeded rnd;
    rnd.position = transforms::PadPosition::Random;
    auto s3 = make_sample(4, 4);
    Rng r3 = Rng::seed_from_u64(8);
    ASSERT_TRUE(transforms::apply_forced(Transform{rnd}, s3, r3, true).ok());
    EXPECT_EQ(draws_spent(8, r3), 2u);

    // bottom_right puts the image at the bottom right.
    auto geo = transforms::pad_geo(r3, 10, 10, 20, 14, transforms::PadPosition::BottomRight,
                                   BorderMode::Constant, {0.0}, {0.0});
    // Going from 10 x 10 to 20 x 14 needs 10 rows and 4 columns, which all go above and to the
    // left.
    EXPECT_EQ(geo.top, 10u);
    EXPECT_EQ(geo.bottom, 0u);
    EXPECT_EQ(geo.left, 4u);
    EXPECT_EQ(geo.right, 0u);
}

TEST(Arms, RandomRotate90UsesTheTopBits) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        auto s = make_sample(2, 3);
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        // The top two bits give 0 to 3. An odd factor swaps the sides of the 2 x 3 image, so its
        // height becomes 3, and factor 0 is recorded like the others.
        const std::uint64_t factor = ref.next_u64() >> 62;
        ASSERT_TRUE(transforms::apply_forced(Transform{rec::RandomRotate90{}}, s, rng, true).ok());
        EXPECT_EQ((*s.applied)[0].params, json::Value(json::Object{{"factor", factor}}));
        EXPECT_EQ(s.image.h(), factor % 2 ? 3u : 2u);
    }
}
