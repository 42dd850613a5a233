// The displacement field: bilinear sampling, the fixed-point inversion, the
// grid search that rescues it, the covering box, and boxes and keypoints moved
// through a field. Fields are built so that the answers can be worked by hand:
// zero and constant fields, and linear ones where B(p) = p + D(p) is a line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "geo.h"
#include "targets.h"

using namespace vorns_core;
using vorns_core::geo::DispField;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;

using Plane = std::function<float(std::size_t, std::size_t)>;

DispField field(std::size_t h, std::size_t w, const Plane& fx, const Plane& fy) {
    DispField f;
    f.h = h;
    f.w = w;
    f.dx = vorns_core::Array3<float>(h, w, 1);
    f.dy = vorns_core::Array3<float>(h, w, 1);
    for (std::size_t i = 0; i < h; ++i)
        for (std::size_t j = 0; j < w; ++j) {
            f.dx.at(i, j, 0) = fx(i, j);
            f.dy.at(i, j, 0) = fy(i, j);
        }
    return f;
}

DispField constant(std::size_t h, std::size_t w, float dx, float dy) {
    return field(h, w, [=](auto, auto) { return dx; }, [=](auto, auto) { return dy; });
}

// One row whose horizontal displacement at pixel j is j - offset: between the
// first and last pixel centre D(p) = p - 0.5 - offset, so B(p) = 2p - 0.5 - offset
// and the fixed-point iteration swings between two points forever.
DispField slope_one_row(std::size_t w, float offset) {
    return field(1, w, [=](auto, std::size_t j) { return static_cast<float>(j) - offset; },
                 [](auto, auto) { return 0.0f; });
}

using Box = std::array<double, 4>;

}  // namespace

TEST(DispFieldAt, BilinearWithClampedEdges) {
    const DispField f = field(
        2, 2, [](std::size_t i, std::size_t j) { return static_cast<float>(2 * i + j); },
        [](std::size_t i, std::size_t j) { return static_cast<float>(10 * (2 * i + j + 1)); });
    struct Case {
        double x, y, dx, dy;
    };
    const Case cases[] = {
        {0.5, 0.5, 0, 10},    {1.5, 0.5, 1, 20},  {0.5, 1.5, 2, 30},   {1.5, 1.5, 3, 40},
        {1.0, 1.0, 1.5, 25},  {0.75, 1.5, 2.25, 32.5},
        {-10, -10, 0, 10},    {100, 100, 3, 40},  {100, -5, 1, 20},
    };
    for (const Case& c : cases) {
        const auto d = f.at(c.x, c.y);
        EXPECT_EQ(d[0], c.dx) << c.x << "," << c.y;
        EXPECT_EQ(d[1], c.dy) << c.x << "," << c.y;
    }
    const auto d = f.at(kNaN, 1.0);
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_TRUE(std::isnan(d[1]));
}

TEST(DispFieldIterate, ZeroFieldSettlesAtTheTarget) {
    const DispField f = constant(8, 8, 0, 0);
    auto r = f.iterate(3.3, 4.4, 3.3, 4.4);
    EXPECT_EQ(r.x, 3.3);
    EXPECT_EQ(r.y, 4.4);
    EXPECT_EQ(r.residual, 0.0);
    r = f.iterate(3, 4, 0, 0);
    EXPECT_EQ(r.x, 3.0);
    EXPECT_EQ(r.y, 4.0);
    EXPECT_EQ(r.residual, 0.0);
}

TEST(DispFieldIterate, StopsAfter32StepsAndForwardSearches) {
    // D(p) = 0.95 (p - 32): the iteration p' = 12 - D(p) closes in on
    // p* = (12 + 0.95 * 32) / 1.95 by a factor 0.95 per step, alternating.
    const DispField f = field(
        1, 64, [](auto, std::size_t j) { return 0.95f * (static_cast<float>(j) + 0.5f - 32.0f); },
        [](auto, auto) { return 0.0f; });
    const double t = 12.0;
    const double p_star = (t + 0.95 * 32) / 1.95;
    const double shrink = std::pow(0.95, 32);

    const auto first = f.iterate(t, 0.5, t, 0.5);
    EXPECT_NEAR(first.x, p_star + (t - p_star) * shrink, 1e-4);
    EXPECT_EQ(first.y, 0.5);
    EXPECT_NEAR(first.residual, 1.95 * std::fabs(t - p_star) * shrink, 1e-4);
    ASSERT_GE(first.residual, 0.05);

    // The grid search starts again from the pixel whose source lies nearest
    // the target: source(j) = 1.95 (j + 0.5) - 30.4, nearest at j = 21.
    const auto second = f.iterate(t, 0.5, 21.5, 0.5);
    EXPECT_NEAR(second.x, p_star + (21.5 - p_star) * shrink, 1e-4);
    EXPECT_LT(second.residual, first.residual);
    const auto fwd = f.forward(t, 0.5, 29.925);
    EXPECT_EQ(fwd[0], second.x);
    EXPECT_EQ(fwd[1], second.y);
}

TEST(DispFieldForward, ZeroAndConstantFields) {
    const DispField zero = constant(8, 8, 0, 0);
    for (auto [x, y] : {std::pair{3.3, 4.4}, std::pair{-50.0, 100.0}, std::pair{0.0, 8.0}}) {
        const auto p = zero.forward(x, y, 0.0);
        EXPECT_EQ(p[0], x);
        EXPECT_EQ(p[1], y);
    }
    const DispField shift = constant(32, 32, 3, 0);
    for (auto [x, y] : {std::pair{10.0, 5.0}, std::pair{0.0, 0.0}, std::pair{-7.0, 40.0}}) {
        const auto p = shift.forward(x, y, 3.0);
        EXPECT_EQ(p[0], x - 3);
        EXPECT_EQ(p[1], y);
    }
    const auto p = shift.forward(kNaN, 1.0, 3.0);
    EXPECT_TRUE(std::isnan(p[0]));
}

TEST(DispFieldForward, ResidualThresholdTriggersTheSearch) {
    // B(p) = 2p - (4.5 - delta / 2) and target 4.5 + delta / 2: the iteration
    // swings between the target and 4.5 - delta / 2 with residual delta; the
    // exact source is the centre 4.5 of pixel 4.
    for (double delta : {0.0499, 0.0501}) {
        const double c = 4.5 - delta / 2, t = 4.5 + delta / 2;
        const DispField f =
            field(1, 10, [=](auto, std::size_t j) { return static_cast<float>(j + 0.5 - c); },
                  [](auto, auto) { return 0.0f; });
        const auto p = f.forward(t, 0.5, 5.5);
        if (delta < 0.05) {
            EXPECT_NEAR(p[0], t, 1e-6) << "below the threshold the first answer stands";
        } else {
            EXPECT_NEAR(p[0], 4.5, 1e-5) << "from the threshold on the grid search runs";
        }
        EXPECT_EQ(p[1], 0.5);
    }
}

TEST(DispFieldForward, SearchWindowFollowsTheReach) {
    // D(p) = p - 3, target 10: the iteration swings between 10 and 3
    // (residual 7); the source of pixel j is 2j - 2, so pixel 6 shows 10.
    const DispField f = slope_one_row(16, 2.5f);
    auto p = f.forward(10, 0.5, 12.5);
    EXPECT_EQ(p[0], 6.5);
    EXPECT_EQ(p[1], 0.5);
    // Reach 0: only pixels 9..11 around the target. Pixel 9 (source 16) is
    // best; from 9.5 the swing has residual 6, better than 7.
    p = f.forward(10, 0.5, 0.0);
    EXPECT_EQ(p[0], 9.5);
}

TEST(DispFieldForward, SearchStepGrowsWithTheWindow) {
    // 64 wide: a reach of 61 keeps step 1, and the exact pixel 7 (source 12)
    // is found; R = 64 gives step 2, so only even pixels are tried and of the
    // equally near pixels 6 and 8 the first in scan order wins.
    const DispField f = slope_one_row(64, 2.5f);
    auto p = f.forward(12, 0.5, 61);
    EXPECT_EQ(p[0], 7.5);
    p = f.forward(12, 0.5, 100);
    EXPECT_EQ(p[0], 6.5);
}

TEST(DispFieldMapBox, HandWorkedBoxes) {
    const DispField zero = constant(8, 8, 0, 0);
    const DispField shift = constant(32, 32, 3, 0);
    struct Case {
        const DispField* f;
        double reach;
        Box in, out;
    };
    const Case cases[] = {
        {&zero, 0, {2, 2, 5, 5}, {2, 2, 5, 5}},
        // Pixel squares of columns and rows 2 and 3 reach down to 2; the edge
        // samples reach up to 4.4.
        {&zero, 0, {2.2, 2.2, 4.4, 4.4}, {2, 2, 4.4, 4.4}},
        // Wholly outside: only the edge samples count.
        {&zero, 0, {20, 20, 22, 23}, {20, 20, 22, 23}},
        // Zero width: two samples on each of the top and bottom edges.
        {&zero, 0, {3, 2, 3, 5}, {3, 2, 3, 5}},
        {&shift, 3, {10, 0, 20, 5}, {7, 0, 17, 5}},
        {&zero, 0, {kNaN, kNaN, kNaN, kNaN}, {kInf, kInf, -kInf, -kInf}},
    };
    for (const Case& c : cases) {
        const Box b = c.f->map_box(c.in[0], c.in[1], c.in[2], c.in[3], c.reach);
        EXPECT_EQ(b, c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
    }
}

TEST(DisplacementMovers, ZeroFieldKeepsPointsAndWholeBoxes) {
    using targets::BBox;
    using targets::Keypoint;
    const DispField zero = constant(8, 8, 0, 0);
    std::vector<Keypoint> kps = {{2.3, 4.7, 1.0, 2.0, 0}, {1, 1, -1.0, 1.0, 1},
                                 {7.9, 0.1, 7.0, 0.5, 2}};
    const std::vector<Keypoint> before = kps;
    targets::transform_keypoints_with(kps, true, 8, 8, [&](double x, double y) {
        return targets::displacement_point(zero, 0.0, x, y);
    });
    ASSERT_EQ(kps.size(), 3u);
    const double angles[] = {1.0, kTwoPi - 1.0, 7.0 - kTwoPi};
    for (std::size_t i = 0; i < kps.size(); ++i) {
        EXPECT_EQ(kps[i].x, before[i].x);
        EXPECT_EQ(kps[i].y, before[i].y);
        EXPECT_NEAR(kps[i].angle, angles[i], 1e-9);
        EXPECT_NEAR(kps[i].scale, before[i].scale, 1e-9);
        EXPECT_EQ(kps[i].id, i);
    }

    std::vector<BBox> boxes = {{2, 2, 5, 5, 1, 0}, {2.2, 2.2, 4.4, 4.4, 0.5, 1}};
    targets::transform_boxes_with(boxes, 8, 8, [&](const BBox& b) {
        return targets::displacement_box(zero, 0.0, b);
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ((Box{boxes[0].x_min, boxes[0].y_min, boxes[0].x_max, boxes[0].y_max}),
              (Box{2, 2, 5, 5}));
    EXPECT_EQ((Box{boxes[1].x_min, boxes[1].y_min, boxes[1].x_max, boxes[1].y_max}),
              (Box{2, 2, 4.4, 4.4}));
    EXPECT_EQ(boxes[1].visibility, 0.5);
}

TEST(DisplacementMovers, ConstantShiftMovesAndClips) {
    using targets::BBox;
    using targets::Keypoint;
    const DispField shift = constant(32, 32, 3, 0);
    auto point = [&](double x, double y) { return targets::displacement_point(shift, 3.0, x, y); };

    auto p = point(10, 5);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 7.0);
    EXPECT_EQ(p->y, 5.0);
    EXPECT_EQ(p->j00, 1.0);
    EXPECT_EQ(p->j01, 0.0);
    EXPECT_EQ(p->j10, 0.0);
    EXPECT_EQ(p->j11, 1.0);

    // Moved to x = -1: gone only when invisible points are removed.
    std::vector<Keypoint> kps = {{2, 5, 0, 1, 0}, {10, 5, 0, 1, 1}};
    targets::transform_keypoints_with(kps, true, 32, 32, point);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].id, 1u);
    kps = {{2, 5, 0, 1, 0}};
    targets::transform_keypoints_with(kps, false, 32, 32, point);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].x, -1.0);

    // (1, 0, 5, 5) covers (-2, 0, 2, 5); half of it is left inside.
    std::vector<BBox> boxes = {{10, 0, 20, 5, 1, 0}, {1, 0, 5, 5, 1, 1}};
    targets::transform_boxes_with(boxes, 32, 32, [&](const BBox& b) {
        return targets::displacement_box(shift, 3.0, b);
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ((Box{boxes[0].x_min, boxes[0].y_min, boxes[0].x_max, boxes[0].y_max}),
              (Box{7, 0, 17, 5}));
    EXPECT_EQ((Box{boxes[1].x_min, boxes[1].y_min, boxes[1].x_max, boxes[1].y_max}),
              (Box{0, 0, 2, 5}));
    EXPECT_EQ(boxes[1].visibility, 0.5);
}

TEST(DisplacementMovers, JacobianOfAShear) {
    // Row i is displaced by 0.5 i along x: source x = x + 0.5 (y - 0.5), so
    // the output point of (x, y) is (x - 0.5 y + 0.25, y).
    const DispField shear = field(
        16, 16, [](std::size_t i, auto) { return 0.5f * static_cast<float>(i); },
        [](auto, auto) { return 0.0f; });
    const auto p = targets::displacement_point(shear, 7.5, 5, 4.25);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 3.125);
    EXPECT_EQ(p->y, 4.25);
    EXPECT_EQ(p->j00, 1.0);
    EXPECT_EQ(p->j01, -0.5);
    EXPECT_EQ(p->j10, 0.0);
    EXPECT_EQ(p->j11, 1.0);
}
