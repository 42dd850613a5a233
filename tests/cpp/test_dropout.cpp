/*
 * Checks hole dropout by recomputing its results a second, slower way and comparing exactly. Hole
 * sampling, the fills, box trimming and keypoint removal are tested one by one, then together in
 * one pipeline step. A copy of the generator is taken before a call and replayed afterwards, so
 * the number and order of random draws are part of what is tested. Pixel and box results go
 * against small oracles that loop over elements. Reordering draws inside the transforms therefore
 * fails these tests even if the output still looks plausible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "rng.h"
#include "transforms/dropout.h"

using namespace vorns_core;
using transforms::DropoutFill;
using transforms::Hole;
using transforms::Pair;

namespace {

// Steps a by-value copy of the first generator until its state equals the second, so the caller's
// generators stay untouched. Equal states give 0. If no match turns up within 100000 comparisons
// the result is SIZE_MAX, which no expected count equals.
std::size_t draws_between(Rng from, const Rng& to) {
    for (std::size_t n = 0; n < 100000; ++n) {
        if (from == to) return n;
        from.next_u64();
    }
    return SIZE_MAX;
}

DropoutFill values(std::vector<double> v) { return DropoutFill{DropoutFill::Value{std::move(v)}}; }
DropoutFill mode(const char* name) { return DropoutFill{DropoutFill::Mode{name}}; }

TEST(SampleHoles, FourDrawsPerHoleInOrder) {
    Rng rng = Rng::seed_from_u64(11);
    const Rng start = rng;
    const auto holes = transforms::sample_holes(5, Pair{0.1, 0.2}, Pair{0.3, 0.4}, 40, 30, rng);
    EXPECT_EQ(draws_between(start, rng), 20u);
    // Replay: height, width, top, left.
    Rng r = start;
    // The order of the replay matters: top and left are drawn from ranges that depend on the
    // truncated size. With a height fraction of 0.15, the hole is trunc(40 * 0.15) = 6 rows high
    // and its top lies in 0 to 34, so the hole always ends inside the image.
    for (const Hole& h : holes) {
        const auto hh = static_cast<std::size_t>(std::trunc(40.0 * r.uniform(0.1, 0.2)));
        const auto hw = static_cast<std::size_t>(std::trunc(30.0 * r.uniform(0.3, 0.4)));
        const auto y = static_cast<std::size_t>(r.int_inclusive(0, 40 - hh));
        const auto x = static_cast<std::size_t>(r.int_inclusive(0, 30 - hw));
        EXPECT_EQ(h.x_min, x);
        EXPECT_EQ(h.y_min, y);
        EXPECT_EQ(h.x_max, x + hw);
        EXPECT_EQ(h.y_max, y + hh);
    }
}

TEST(SampleHoles, SizeRanges) {
    struct Case {
        Pair hr, wr;
        std::size_t h, w;
        std::size_t min_h, max_h, min_w, max_w;
    };
    // Each row gives the two ranges, the image height and width, then the inclusive size bounds.
    // In the third row the height range reaches 4, and the width range 0.1 to 0.3 is then read as
    // pixels too: every width truncates to 0, where fractions of 20 would give 2 to 6. The last
    // row caps heights of 40 to 60 at the side of 10.
    const Case cases[] = {
        {{0.1, 0.2}, {0.1, 0.2}, 100, 50, 10, 20, 5, 10},  // fractions
        {{8, 16}, {2, 3}, 10, 50, 8, 10, 2, 3},           // pixels, capped by the side
        {{0.5, 4}, {0.1, 0.3}, 20, 20, 0, 4, 0, 0},       // pixel mode truncates widths to 0
        {{40, 60}, {0.5, 0.9}, 10, 10, 10, 10, 0, 0},     // lo above the side
    };
    for (const Case& cs : cases) {
        Rng rng = Rng::seed_from_u64(5);
        for (const Hole& hole : transforms::sample_holes(400, cs.hr, cs.wr, cs.h, cs.w, rng)) {
            const std::size_t hh = hole.y_max - hole.y_min, hw = hole.x_max - hole.x_min;
            EXPECT_GE(hh, cs.min_h);
            EXPECT_LE(hh, cs.max_h);
            EXPECT_GE(hw, cs.min_w);
            EXPECT_LE(hw, cs.max_w);
            EXPECT_LE(hole.y_max, cs.h);
            EXPECT_LE(hole.x_max, cs.w);
        }
    }
}

template <class T>
Array3<T> ramp(std::size_t h, std::size_t w, std::size_t c) {
    Array3<T> a(h, w, c);
    // Values cycle through 1 to 200, which fits every element type used here. Zero never occurs,
    // so a fill that clamps to 0 always differs from the background.
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<T>(i % 200 + 1);
    return a;
}

// The fill oracle: the fill rules written out element by element.
template <class T, class Pixel>
void expect_filled(const Array3<T>& before, const Array3<T>& after, const std::vector<Hole>& holes,
                   Pixel pixel_of) {
    // Holes are painted in list order onto a copy, so where two overlap the later one wins. A hole
    // with equal edges paints nothing.
    Array3<T> want = before.clone();
    for (std::size_t k = 0; k < holes.size(); ++k)
        for (std::size_t y = holes[k].y_min; y < holes[k].y_max; ++y)
            for (std::size_t x = holes[k].x_min; x < holes[k].x_max; ++x)
                for (std::size_t c = 0; c < want.c(); ++c) want.at(y, x, c) = pixel_of(k, y, x, c);
    // ASSERT_EQ leaves this helper at the first mismatch but not the calling test; the streamed
    // index is the flat element position.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(after.data()[i], want.data()[i]) << i;
}

TEST(FillHoles, ValueListsPerChannelAndElementRule) {
    // Corners are listed as x_min, y_min, x_max, y_max with exclusive maxima. The first two holes
    // share the pixel x = 3, y = 1, and the third has zero width.
    const std::vector<Hole> holes{{1, 1, 4, 3}, {3, 0, 5, 2}, {2, 2, 2, 4}};
    Rng rng = Rng::seed_from_u64(1);
    const Rng start = rng;
    {
        Array3<std::uint8_t> a = ramp<std::uint8_t>(5, 6, 3);
        Buf b(a.clone());
        transforms::fill_holes(b, holes, values({10, 20}), rng);
        // Two values for three channels: the last value repeats, so channel 2 also gets 20.
        const std::uint8_t px[3] = {10, 20, 20};
        expect_filled(a, *b.get_if<std::uint8_t>(), holes,
                      [&](std::size_t, std::size_t, std::size_t, std::size_t c) { return px[c]; });
    }
    struct Case {
        double v;
        std::uint8_t u8;
        std::uint16_t u16;
        std::int32_t i32;
        float f32;
    };
    // Integer types round halves away from zero and then clamp to their range: -2.5 becomes -3 for
    // int32 but 0 for the unsigned types, and 1e10 saturates at each maximum. Float keeps the
    // fraction.
    for (Case cs : {Case{2.5, 3, 3, 3, 2.5f}, Case{-2.5, 0, 0, -3, -2.5f},
                    Case{300.2, 255, 300, 300, 300.2f}, Case{1e10, 255, 65535, 2147483647, 1e10f},
                    Case{0.1, 0, 0, 0, 0.1f}}) {
        Buf u8(ramp<std::uint8_t>(5, 6, 2)), u16(ramp<std::uint16_t>(5, 6, 2)),
            i32(ramp<std::int32_t>(5, 6, 2)), f32(ramp<float>(5, 6, 2));
        for (Buf* b : {&u8, &u16, &i32, &f32}) transforms::fill_holes(*b, holes, values({cs.v}), rng);
        // Row 1, column 1 lies in the first hole. Reading channel 1 also shows that a single value
        // reaches every channel.
        EXPECT_EQ(u8.get_if<std::uint8_t>()->at(1, 1, 1), cs.u8);
        EXPECT_EQ(u16.get_if<std::uint16_t>()->at(1, 1, 1), cs.u16);
        EXPECT_EQ(i32.get_if<std::int32_t>()->at(1, 1, 1), cs.i32);
        EXPECT_EQ(f32.get_if<float>()->at(1, 1, 1), cs.f32);
    }
    EXPECT_EQ(rng, start);  // value fills draw nothing
}

TEST(FillHoles, RandomDrawsEveryElementInMemoryOrder) {
    const std::vector<Hole> holes{{1, 1, 4, 3}, {0, 2, 0, 5}, {3, 0, 5, 2}};
    for (std::size_t c : {1, 3}) {
        Array3<std::uint8_t> a = ramp<std::uint8_t>(5, 6, c);
        Array3<float> f = ramp<float>(5, 6, c);
        Buf bu(a.clone()), bf(f.clone());
        // All four generators start from the same state; the two oracles are advanced separately
        // because one draws integers and the other reals.
        Rng ru = Rng::seed_from_u64(9), rf = ru, oracle_u = ru, oracle_f = ru;
        transforms::fill_holes(bu, holes, mode("random"), ru);
        transforms::fill_holes(bf, holes, mode("random"), rf);
        EXPECT_EQ(ru, rf);  // the same draws for both types
        // Later holes overwrite: draw the whole sequence first, then paint.
        std::vector<std::vector<std::int64_t>> du(holes.size());
        std::vector<std::vector<float>> df(holes.size());
        for (std::size_t k = 0; k < holes.size(); ++k) {
            // The empty second hole gives n = 0 and draws nothing. With three channels the others
            // take 18 and 12 draws, and the shared pixel is paid for in both holes.
            const std::size_t n =
                (holes[k].y_max - holes[k].y_min) * (holes[k].x_max - holes[k].x_min) * c;
            for (std::size_t i = 0; i < n; ++i) {
                du[k].push_back(oracle_u.int_inclusive(0, 255));
                df[k].push_back(static_cast<float>(oracle_f.uniform(0.0, 1.0)));
            }
        }
        EXPECT_EQ(oracle_u, ru);
        // Maps an image position to its place in the hole's draw list: rows first, then columns,
        // with channels varying fastest. For the first hole with c = 3, y = 2, x = 2, ch = 1 gives
        // ((1 * 3) + 1) * 3 + 1 = 13.
        auto index = [&](std::size_t k, std::size_t y, std::size_t x, std::size_t ch) {
            const std::size_t w = holes[k].x_max - holes[k].x_min;
            return ((y - holes[k].y_min) * w + (x - holes[k].x_min)) * c + ch;
        };
        expect_filled(a, *bu.get_if<std::uint8_t>(), holes,
                      [&](std::size_t k, std::size_t y, std::size_t x, std::size_t ch) {
                          return static_cast<std::uint8_t>(du[k][index(k, y, x, ch)]);
                      });
        expect_filled(f, *bf.get_if<float>(), holes,
                      [&](std::size_t k, std::size_t y, std::size_t x, std::size_t ch) {
                          return df[k][index(k, y, x, ch)];
                      });
    }
}

TEST(FillHoles, RandomUniformDrawsOnePixelPerHoleEvenWhenEmpty) {
    const std::vector<Hole> holes{{1, 1, 4, 3}, {2, 2, 2, 2}, {3, 0, 5, 2}};
    Array3<std::uint8_t> a = ramp<std::uint8_t>(5, 6, 3);
    Buf b(a.clone());
    Rng rng = Rng::seed_from_u64(3), oracle = rng;
    transforms::fill_holes(b, holes, mode("random_uniform"), rng);
    // One colour per hole, in hole order. The empty hole must keep its entry, otherwise the third
    // hole would be compared with the wrong colour.
    std::vector<std::vector<std::uint8_t>> px(3);
    for (auto& p : px)
        for (int c = 0; c < 3; ++c) p.push_back(static_cast<std::uint8_t>(oracle.int_inclusive(0, 255)));
    EXPECT_EQ(oracle, rng);  // 9 draws: the empty hole spent its 3
    expect_filled(a, *b.get_if<std::uint8_t>(), holes,
                  [&](std::size_t k, std::size_t, std::size_t, std::size_t c) { return px[k][c]; });
}

// The box oracle: the coverage mask and one scan of each box's pixel cover.
std::vector<targets::BBox> boxes_oracle(std::vector<targets::BBox> boxes,
                                        const std::vector<Hole>& holes, std::size_t h,
                                        std::size_t w, bool shrink) {
    // The mask is a union, so a pixel under several overlapping holes counts as covered once.
    std::vector<std::uint8_t> mask(h * w, 0);
    for (const Hole& hole : holes)
        for (std::size_t y = hole.y_min; y < hole.y_max; ++y)
            for (std::size_t x = hole.x_min; x < hole.x_max; ++x) mask[y * w + x] = 1;
    // Clamps before converting, because casting a negative or too large double to an unsigned
    // integer is undefined.
    auto edge = [](double v, std::size_t lim) -> std::size_t {
        v = std::min(static_cast<double>(lim), v);
        return v > 0 ? static_cast<std::size_t>(v) : 0;
    };
    std::vector<targets::BBox> out;
    for (targets::BBox b : boxes) {
        // The cover takes in every pixel the box touches: x from 2.3 to 4.1 gives columns 2, 3 and
        // 4, that is x0 = 2 and x1 = 5.
        const std::size_t x0 = edge(std::floor(b.x_min), w), y0 = edge(std::floor(b.y_min), h);
        const std::size_t x1 = edge(std::ceil(b.x_max), w), y1 = edge(std::ceil(b.y_max), h);
        // The comparisons stop the unsigned subtraction from wrapping. A box with no pixel in the
        // image has area 0 and is kept as it is, not treated as fully covered.
        const std::size_t area = (y1 > y0 ? y1 - y0 : 0) * (x1 > x0 ? x1 - x0 : 0);
        if (area == 0) {
            out.push_back(b);
            continue;
        }
        // Tracks the tight bounds of the uncovered pixels. The SIZE_MAX starting values never
        // reach a box, since n == 0 drops it first.
        std::size_t n = 0, cx0 = SIZE_MAX, cy0 = SIZE_MAX, cx1 = 0, cy1 = 0;
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x)
                if (!mask[y * w + x]) {
                    ++n;
                    cx0 = std::min(cx0, x), cy0 = std::min(cy0, y);
                    cx1 = std::max(cx1, x + 1), cy1 = std::max(cy1, y + 1);
                }
        if (n == 0) continue;
        // Dividing before multiplying matters, as the results are compared for exact equality and
        // another order could round differently.
        b.visibility = (static_cast<double>(n) / static_cast<double>(area)) * b.visibility;
        if (shrink) {
            // Shrinking only moves edges inward: with x_min = 2.3 and the first uncovered column
            // 2, the edge stays at 2.3.
            b.x_min = std::max(b.x_min, static_cast<double>(cx0));
            b.y_min = std::max(b.y_min, static_cast<double>(cy0));
            b.x_max = std::min(b.x_max, static_cast<double>(cx1));
            b.y_max = std::min(b.y_max, static_cast<double>(cy1));
        }
        out.push_back(b);
    }
    return out;
}

void expect_same_boxes(const std::vector<targets::BBox>& got,
                       const std::vector<targets::BBox>& want) {
    // Stops here on a size mismatch, so the loop cannot index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].x_min, want[i].x_min);
        EXPECT_EQ(got[i].y_min, want[i].y_min);
        EXPECT_EQ(got[i].x_max, want[i].x_max);
        EXPECT_EQ(got[i].y_max, want[i].y_max);
        EXPECT_EQ(got[i].visibility, want[i].visibility);
    }
}

TEST(DropoutBoxes, HalfCoveredBox) {
    const std::vector<Hole> holes{{5, 0, 10, 10}};
    for (bool shrink : {false, true}) {
        // The hole hides columns 5 to 9 of the first box, leaving 50 of 100 pixels. Columns 0 to 4
        // stay visible in every row, so shrinking moves x_max to 5 and leaves y_max alone. The
        // third box has zero width.
        std::vector<targets::BBox> boxes{{0, 0, 10, 10, 1.0, 0}, {6, 2, 9, 8, 1.0, 1},
                                         {3, -2, 3, 4, 1.0, 2}};
        transforms::dropout_boxes(boxes, holes, 12, 12, shrink);
        ASSERT_EQ(boxes.size(), 2u);  // the box inside the hole goes
        EXPECT_EQ(boxes[0].visibility, 0.5);
        EXPECT_EQ(boxes[0].x_max, shrink ? 5.0 : 10.0);
        EXPECT_EQ(boxes[0].y_max, 10.0);
        EXPECT_EQ(boxes[1].id, 2u);  // empty cover: kept unchanged
        EXPECT_EQ(boxes[1].visibility, 1.0);
    }
}

TEST(DropoutBoxes, MatchesTheMaskScan) {
    std::mt19937 gen(42);
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t h = 1 + gen() % 40, w = 1 + gen() % 40;
        std::vector<Hole> holes;
        for (std::size_t k = gen() % 7; k > 0; --k) {
            const std::size_t x0 = gen() % (w + 1), y0 = gen() % (h + 1);
            // The + 1 keeps the modulus above zero when a corner sits on the far border, and it
            // allows both empty holes and holes that reach the border.
            holes.push_back({x0, y0, x0 + gen() % (w - x0 + 1), y0 + gen() % (h - y0 + 1)});
        }
        std::vector<targets::BBox> boxes;
        for (std::size_t i = 0; i < 30; ++i) {
            // Boxes may start up to 5 outside the image and run past its far side, which exercises
            // the clamping. Every third one starts on whole coordinates, where floor changes
            // nothing.
            double x0 = real(-5, w + 5), y0 = real(-5, h + 5);
            if (i % 3 == 0) x0 = std::round(x0), y0 = std::round(y0);
            boxes.push_back({x0, y0, x0 + real(0, 20), y0 + real(0, 20), real(0.2, 1), i});
        }
        for (bool shrink : {false, true}) {
            auto got = boxes;
            transforms::dropout_boxes(got, holes, h, w, shrink);
            expect_same_boxes(got, boxes_oracle(boxes, holes, h, w, shrink));
        }
    }
}

TEST(DropoutKeypoints, HoleEdgesAndBothLookups) {
    const std::vector<Hole> holes{{2, 3, 6, 7}, {4, 4, 4, 9}};
    auto run = [&](std::vector<targets::Keypoint> kps) {
        transforms::dropout_keypoints(kps, holes, 10, 10);
        std::vector<std::size_t> ids;
        for (const auto& k : kps) ids.push_back(k.id);
        return ids;
    };
    // Holes include their minimum edges and exclude their maximum ones, so (2, 3) goes while (6,
    // 5) and (3, 7) stay. The point (4, 8) touches only the zero-width hole and stays, as do NaN
    // coordinates and points outside the image.
    const std::vector<targets::Keypoint> kps{
        {2, 3, 0, 1, 0},     {6, 5, 0, 1, 1},        {5.999, 6.999, 0, 1, 2}, {4, 8, 0, 1, 3},
        {-0.0, 0, 0, 1, 4},  {1.999, 5, 0, 1, 5},    {3, 7, 0, 1, 6},         {NAN, 4, 0, 1, 7},
        {20, 4, 0, 1, 8},    {-1, -1, 0, 1, 9}};
    const std::vector<std::size_t> kept{1, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(run(kps), kept);
    // Enough keypoints to take the coverage table: the same verdicts.
    std::vector<targets::Keypoint> many;
    std::vector<std::size_t> many_kept;
    for (std::size_t rep = 0; rep < 4000; ++rep)
        for (const auto& k : kps) {
            // Ids are renumbered to be unique across the 40000 points, so the comparison shows
            // exactly which copies survived and that input order was kept.
            many.push_back(k);
            many.back().id = many.size() - 1;
            if (std::find(kept.begin(), kept.end(), k.id) != kept.end())
                many_kept.push_back(many.back().id);
        }
    EXPECT_EQ(run(many), many_kept);
}

// A large image with many large boxes: each box costs a few table reads.
TEST(DropoutBoxes, ManyLargeBoxesOnALargeImage) {
    const std::size_t h = 2000, w = 2000;
    std::vector<Hole> holes;
    for (std::size_t k = 0; k < 64; ++k) holes.push_back({k * 25, k * 20, k * 25 + 300, k * 20 + 200});
    std::vector<targets::BBox> boxes;
    for (std::size_t i = 0; i < 20000; ++i)
        boxes.push_back({static_cast<double>(i % 100), static_cast<double>(i % 70), 1900.5, 1950.5,
                         1.0, i});
    // The last hole ends at x = 1875 and each box reaches 1900.5, so none is fully covered and all
    // must remain. Scanning pixels would visit over three million per box.
    transforms::dropout_boxes(boxes, holes, h, w, true);
    EXPECT_EQ(boxes.size(), 20000u);
}

}  // namespace

namespace {

// The whole step: two draws plus four per hole, the record, fills of the
// image, the extra images and (with a mask fill) the masks, boxes and keypoints.
TEST(CoarseDropoutStep, DrawsRecordAndTargets) {
    pipeline::Sample s;
    s.image = Buf(ramp<std::uint8_t>(20, 30, 3));
    s.extra_images.push_back(Buf(ramp<float>(20, 30, 1)));
    s.masks.push_back(Buf(ramp<std::int32_t>(20, 30, 2)));
    s.masks.push_back(Buf(ramp<std::uint16_t>(20, 30, 1)));
    s.boxes = {{0, 0, 30, 20, 1.0, 0}, {2, 2, 6, 6, 1.0, 1}};
    for (std::size_t i = 0; i < 50; ++i)
        s.keypoints.push_back({static_cast<double>(i % 30), static_cast<double>(i % 20), 0, 1, i});
    // Engages the optional list that the step's record is expected in.
    s.applied.emplace();
    transforms::rec::CoarseDropout r;
    r.num_holes_range = {3, 5};
    r.hole_height_range = {4, 9};
    r.hole_width_range = {5, 12};
    r.fill = mode("random");
    // A single mask value that no unsigned type can hold: the int32 mask gets -3 and the uint16
    // mask gets 0.
    r.fill_mask = transforms::FillList{-2.5};
    Rng rng = Rng::seed_from_u64(21);
    const Rng start = rng;
    ASSERT_TRUE(transforms::step(r, s, rng, true).ok());

    // Repeats the step's draws in order: hole count, four per hole, then one seed for the fills.
    // Because the random fill runs on its own generator, the main one advances by 2 + 4 * count
    // whatever the hole sizes; four holes make 18.
    Rng replay = start;
    const std::size_t count = static_cast<std::size_t>(replay.int_inclusive(3, 5));
    const auto holes = transforms::sample_holes(count, r.hole_height_range, r.hole_width_range, 20, 30,
                                                replay);
    const std::uint64_t seed = replay.next_u64();
    EXPECT_EQ(replay, rng);
    EXPECT_EQ(draws_between(start, rng), 2 + 4 * count);

    ASSERT_EQ(s.applied->size(), 1u);
    const auto& list = std::get<json::Array>(std::get<json::Object>((*s.applied)[0].params.v).at("holes").v);
    ASSERT_EQ(list.size(), count);
    for (std::size_t k = 0; k < count; ++k)
        EXPECT_EQ(list[k], (json::Value(json::Array{holes[k].x_min, holes[k].y_min, holes[k].x_max,
                                                    holes[k].y_max})));

    Buf image(ramp<std::uint8_t>(20, 30, 3));
    // Starts a fresh generator from the replayed seed, so the main image must receive its very
    // first draws. Filling another image from that generator beforehand would break the match.
    Rng fill_rng = Rng::seed_from_u64(seed);
    transforms::fill_holes(image, holes, r.fill, fill_rng);
    const auto& got = *s.image.get_if<std::uint8_t>();
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got.data()[i], image.get_if<std::uint8_t>()->data()[i]);
    for (const Hole& h : holes)
        for (std::size_t y = h.y_min; y < h.y_max; ++y)
            for (std::size_t x = h.x_min; x < h.x_max; ++x) {
                EXPECT_EQ(s.masks[0].get_if<std::int32_t>()->at(y, x, 1), -3);
                EXPECT_EQ(s.masks[1].get_if<std::uint16_t>()->at(y, x, 0), 0);
            }

    // These must stay equal to the boxes put into the sample above. Passing true pins the step to
    // the shrinking variant.
    std::vector<targets::BBox> boxes{{0, 0, 30, 20, 1.0, 0}, {2, 2, 6, 6, 1.0, 1}};
    transforms::dropout_boxes(boxes, holes, 20, 30, true);
    expect_same_boxes(s.boxes, boxes);
    for (const auto& k : s.keypoints)
        for (const Hole& h : holes)
            EXPECT_FALSE(k.x >= h.x_min && k.x < h.x_max && k.y >= h.y_min && k.y < h.y_max);
}

}  // namespace
