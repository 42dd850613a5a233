// Boxes and keypoints: row formats in and out, the parameter check and the
// filters, and their movement under affine and projective maps. Expected
// values are worked by hand (corners moved through the map on paper).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "targets.h"

using namespace vorns_core;
using namespace vorns_core::targets;

namespace {

// Compares unequal to everything, itself included, so the tests feed it in but look at messages,
// ids or sizes rather than comparing a result with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi, which is also what atan2 gives for the direction (-1, 0), so a flipped
// angle can be compared with it exactly.
constexpr double kPi = 3.141592653589793;

// By default a box is wholly visible and has id 0. The id is what boxes_out reports, so tests that
// follow several boxes give each its own.
BBox box(double x0, double y0, double x1, double y1, double vis = 1.0, std::size_t id = 0) {
    return BBox{x0, y0, x1, y1, vis, id};
}
// The angle is in radians here, whatever unit the rows of a test use.
Keypoint kp(double x, double y, double angle = 0.0, double scale = 1.0, std::size_t id = 0) {
    return Keypoint{x, y, angle, scale, id};
}

// Compares exactly, so expected values must be what double arithmetic gives, not rounded decimals.
// The id is left out; callers that care check it themselves.
void expect_box(const BBox& b, double x0, double y0, double x1, double y1, double vis = 1.0) {
    EXPECT_EQ(b.x_min, x0);
    EXPECT_EQ(b.y_min, y0);
    EXPECT_EQ(b.x_max, x1);
    EXPECT_EQ(b.y_max, y1);
    EXPECT_EQ(b.visibility, vis);
}

// Everything but the format keeps its default. The tests lean on these: clip is on, and the
// filters let ordinary boxes through.
BboxParams bparams(BboxFormat f) {
    BboxParams p;
    p.format = f;
    return p;
}
// The defaults matter to the callers: angles are in degrees, coordinates are not pixel indices,
// and invisible points are removed on the way out.
KeypointParams kparams(KeypointFormat f) {
    KeypointParams p;
    p.format = f;
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and columns

TEST(Formats, DisplayNamesAndColumns) {
    // These names also appear in brackets in the row messages of boxes_in, so a changed name
    // changes those texts too. STREQ compares the characters; EXPECT_EQ on C strings would compare
    // pointers.
    EXPECT_STREQ(bbox_format_display(BboxFormat::PascalVoc), "PascalVoc");
    EXPECT_STREQ(bbox_format_display(BboxFormat::Coco), "Coco");
    EXPECT_STREQ(bbox_format_display(BboxFormat::Yolo), "Yolo");
    EXPECT_STREQ(bbox_format_display(BboxFormat::Quenfels), "Quenfels");
    const std::pair<KeypointFormat, std::size_t> cols[] = {
        {KeypointFormat::Xy, 2},  {KeypointFormat::Yx, 2},   {KeypointFormat::Xya, 3},
        {KeypointFormat::Xys, 3}, {KeypointFormat::Xyas, 4}, {KeypointFormat::Xysa, 4}};
    // The count says how many of the four slots of a Row a format uses. The slots past it are
    // ignored on input, left out of messages and written as 0 on output.
    for (auto [f, n] : cols) EXPECT_EQ(keypoint_columns(f), n);
}

// ---------------------------------------------------------------------------
// validate_bbox_params

TEST(ValidateBboxParams, MessagesInOrder) {
    const std::string vis = "BboxParams.min_visibility must be in [0, 1]";
    const std::string mins = "BboxParams.min_area/min_width/min_height must be finite and >= 0";
    // Only a prefix: the offending value is appended to it, while the other two messages are fixed
    // texts.
    const std::string ratio =
        "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got ";
    struct Case {
        BboxParams p;
        std::string message;  // empty: passes
    };
    // Each helper breaks at most one field of otherwise default parameters, so a message can only
    // come from that field.
    auto area = [](double v) { BboxParams p; p.min_area = v; return p; };
    auto vis_ = [](double v) { BboxParams p; p.min_visibility = v; return p; };
    auto width = [](double v) { BboxParams p; p.min_width = v; return p; };
    auto height = [](double v) { BboxParams p; p.min_height = v; return p; };
    auto ratio_ = [](double v) { BboxParams p; p.max_accept_ratio = v; return p; };
    // Two rules fail here and the visibility text is expected, so visibility must be tested before
    // the minimums. The next value does the same for the minimums and the ratio.
    BboxParams two_bad;
    two_bad.min_area = -1;
    two_bad.min_visibility = 2;
    BboxParams mins_then_ratio;
    mins_then_ratio.min_height = -1;
    mins_then_ratio.max_accept_ratio = 0.0;
    // NaN must fail every rule, which a test such as v < 0 would miss. Negative zero passes as a
    // minimum, since -0.0 >= 0 holds, but fails as a ratio, since it is not > 0, and keeps its
    // sign in the text. Large values print all their digits here: -1e20 has no exponent.
    const Case cases[] = {
        {BboxParams{}, ""},
        {vis_(1.0), ""},
        {vis_(-0.1), vis},
        {vis_(1.5), vis},
        {vis_(kNaN), vis},
        {area(-0.0), ""},
        {area(-1), mins},
        {area(kInf), mins},
        {area(kNaN), mins},
        {width(-0.5), mins},
        {height(kInf), mins},
        {height(1e300), ""},
        {ratio_(2.5), ""},
        {ratio_(1e-300), ""},
        {ratio_(0.0), ratio + "0"},
        {ratio_(-0.0), ratio + "-0"},
        {ratio_(-1.5), ratio + "-1.5"},
        {ratio_(kInf), ratio + "inf"},
        {ratio_(kNaN), ratio + "NaN"},
        {ratio_(-1e20), ratio + "-100000000000000000000"},
        // The first failing rule wins.
        {two_bad, vis},
        {mins_then_ratio, mins},
    };
    for (const Case& c : cases) {
        const BboxParams& p = c.p;
        Status s = validate_bbox_params(p);
        if (c.message.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a status that is ok.
            EXPECT_TRUE(s.ok()) << s.error().message;
        } else {
            // ASSERT rather than EXPECT: the lines below read error(), which needs a failed
            // status.
            ASSERT_FALSE(s.ok()) << c.message;
            EXPECT_EQ(s.error().kind, AugError::Kind::InvalidParameter);
            EXPECT_EQ(s.error().message, c.message);
        }
    }
}

// ---------------------------------------------------------------------------
// boxes_in

TEST(BoxesIn, EveryFormatToCorners) {
    // Height comes before width, in the argument order of boxes_in.
    struct Case {
        BboxFormat f;
        Row row;
        std::size_t h, w;
        double x0, y0, x1, y1;
    };
    // The second Yolo row by hand, 50 high and 100 wide: the centre is (30, 20) and the size 20 x
    // 5, so x runs from 20 to 40 and y from 17.5 to 22.5. Unequal sides make a swap of height and
    // width show.
    const Case cases[] = {
        {BboxFormat::PascalVoc, {1, 2, 3, 4}, 10, 10, 1, 2, 3, 4},
        {BboxFormat::Coco, {10, 20, 5, 6}, 100, 100, 10, 20, 15, 26},
        // Zero width is accepted on the way in.
        {BboxFormat::Coco, {10, 20, 0, 5}, 100, 100, 10, 20, 10, 25},
        {BboxFormat::Yolo, {0.5, 0.5, 1, 1}, 480, 640, 0, 0, 640, 480},
        {BboxFormat::Yolo, {0.3, 0.4, 0.2, 0.1}, 50, 100, 20.0, 17.5, 40.0, 22.5},
        {BboxFormat::Quenfels, {0.25, 0.5, 0.75, 1.0}, 100, 200, 50, 50, 150, 100},
    };
    for (const Case& c : cases) {
        // The same row goes in twice, so that the second box shows the id is the position of the
        // row in the input.
        auto r = boxes_in({c.row, c.row}, bparams(c.f), c.h, c.w);
        ASSERT_TRUE(r.ok()) << r.error().message;
        ASSERT_EQ(r->size(), 2u);
        expect_box((*r)[0], c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ((*r)[0].id, 0u);
        EXPECT_EQ((*r)[1].id, 1u);
    }
}

// Each message names the first bad row by index and prints it as the caller wrote it, in its own
// format, not as converted corners.
TEST(BoxesIn, RowMessages) {
    struct Case {
        BboxFormat f;
        bool clip;
        std::vector<Row> rows;
        std::string message;
    };
    // The bounds only count when clip is off. On this 200 x 100 image the slack is 0.0002, so
    // -0.001 and 100.0003 both fall outside it. Row values always show a decimal point or an
    // exponent (10.0, 1e20), unlike the value in the ratio message of validate_bbox_params.
    const Case cases[] = {
        {BboxFormat::PascalVoc, true, {{10, 5, 4, 20}},
         "bbox 0 [10.0, 5.0, 4.0, 20.0] (PascalVoc) has negative width or height"},
        {BboxFormat::Coco, true, {{1, 1, 2, 2}, {10, 5, -1, 3}},
         "bbox 1 [10.0, 5.0, -1.0, 3.0] (Coco) has negative width or height"},
        {BboxFormat::Yolo, true, {{0.5, 0.5, 0.5, -0.5}},
         "bbox 0 [0.5, 0.5, 0.5, -0.5] (Yolo) has negative width or height"},
        {BboxFormat::Quenfels, true, {{0.5, 0.5, 0.25, 0.75}},
         "bbox 0 [0.5, 0.5, 0.25, 0.75] (Quenfels) has negative width or height"},
        {BboxFormat::PascalVoc, true, {{1, kNaN, 3, 4}},
         "bbox 0 has non-finite values: [1.0, NaN, 3.0, 4.0]"},
        {BboxFormat::PascalVoc, true, {{0, 0, 1, 1}, {0, 0, 1, 1}, {-kInf, 0, kInf, 1}},
         "bbox 2 has non-finite values: [-inf, 0.0, inf, 1.0]"},
        // Non-finite is tested before the order of the corners.
        {BboxFormat::PascalVoc, true, {{10, 5, 4, kNaN}},
         "bbox 0 has non-finite values: [10.0, 5.0, 4.0, NaN]"},
        {BboxFormat::PascalVoc, false, {{-0.001, 0, 50, 50}},
         "bbox 0 [-0.001, 0.0, 50.0, 50.0] lies outside the 200x100 image (set clip=True to "
         "clip it)"},
        {BboxFormat::PascalVoc, false, {{0, 0, 1e20, 5}},
         "bbox 0 [0.0, 0.0, 1e20, 5.0] lies outside the 200x100 image (set clip=True to clip "
         "it)"},
        {BboxFormat::PascalVoc, false, {{0, 0, 50, 100.0003}},
         "bbox 0 [0.0, 0.0, 50.0, 100.0003] lies outside the 200x100 image (set clip=True to "
         "clip it)"},
        // The order of the corners is tested before the image bounds.
        {BboxFormat::PascalVoc, false, {{500, 0, 400, 5}},
         "bbox 0 [500.0, 0.0, 400.0, 5.0] (PascalVoc) has negative width or height"},
    };
    for (const Case& c : cases) {
        BboxParams p = bparams(c.f);
        p.clip = c.clip;
        // Height 100, then width 200; the message gives the size the other way round, as 200x100.
        auto r = boxes_in(c.rows, p, 100, 200);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().kind, AugError::Kind::InvalidInput);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(BoxesIn, ToleranceAndClamping) {
    // 200 wide, 100 high: the tolerance is 200 * 1e-6 on both axes.
    BboxParams strict = bparams(BboxFormat::PascalVoc);
    // Without this the out-of-range rows would be clipped whatever their distance from the border,
    // and the tolerance would not be tested.
    strict.clip = false;
    // The slack is 0.0002, so all four overshoots are accepted. The bottom edge at 100.00019 tells
    // the two rules apart: a slack taken from the height would be 0.0001 and would refuse it.
    // Accepted boxes are still clamped, so the corners below are exact.
    auto r = boxes_in({{-0.0001, -0.00015, 50, 100.00019}, {0, 0, 200.00019, 100}}, strict, 100,
                      200);
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect_box((*r)[0], 0, 0, 50, 100);
    expect_box((*r)[1], 0, 0, 200, 100);

    // With clip, a box wholly outside is clamped onto the border, then left out.
    BboxParams clip = bparams(BboxFormat::PascalVoc);
    // Both x values of the first box clamp to 200 and leave a line of zero width. It stays in the
    // list, so that the second box keeps id 1.
    r = boxes_in({{300, 10, 400, 20}, {-50, -5, 20, 30}}, clip, 100, 200);
    ASSERT_TRUE(r.ok());
    expect_box((*r)[0], 200, 10, 200, 20);
    expect_box((*r)[1], 0, 0, 20, 30);
    RowsOut out = boxes_out(*r, clip, 100, 200);
    ASSERT_EQ(out.rows.size(), 1u);
    // The ids run parallel to the rows and tell the caller which input each surviving row came
    // from.
    EXPECT_EQ(out.ids, std::vector<std::size_t>{1});
}

// ---------------------------------------------------------------------------
// boxes_out

TEST(BoxesOut, RowsPerFormat) {
    // The id differs from the position, so an output that counted boxes instead of copying the id
    // would fail.
    const std::vector<BBox> boxes = {box(1, 2, 4, 7, 1.0, 5)};
    struct Case {
        BboxFormat f;
        Row row;
    };
    // The image is 7 wide and 9 high. For Yolo the centre is 2.5 / 7 and 4.5 / 9, and the size 3 /
    // 7 and 5 / 9. The comparison is exact, so the order of the operations counts, not just the
    // formula.
    const Case cases[] = {
        {BboxFormat::PascalVoc, {1, 2, 4, 7}},
        {BboxFormat::Coco, {1, 2, 3, 5}},
        // Centre as ((x_max + x_min) * 0.5) / W, not x_min / W + half width.
        {BboxFormat::Yolo,
         {0.35714285714285715, 0.5, 0.42857142857142855, 0.5555555555555556}},
        {BboxFormat::Quenfels, {1.0 / 7, 2.0 / 9, 4.0 / 7, 7.0 / 9}},
    };
    for (const Case& c : cases) {
        RowsOut out = boxes_out(boxes, bparams(c.f), 9, 7);
        ASSERT_EQ(out.rows.size(), 1u);
        EXPECT_EQ(out.rows[0], c.row) << bbox_format_display(c.f);
        EXPECT_EQ(out.ids, std::vector<std::size_t>{5});
    }
}

TEST(BoxesOut, YoloRoundTrip) {
    // The full-image box becomes (0, 0, 640, 480), and its centre 320 / 640 and 240 / 480 comes
    // back as 0.5 without rounding.
    auto in = boxes_in({{0.5, 0.5, 1, 1}}, bparams(BboxFormat::Yolo), 480, 640);
    ASSERT_TRUE(in.ok());
    RowsOut out = boxes_out(*in, bparams(BboxFormat::Yolo), 480, 640);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0], (Row{0.5, 0.5, 1, 1}));
}

TEST(BoxesOut, Filters) {
    // A 2 x 3 box at visibility 0.5, and a 2 x 2 box at full visibility.
    const std::vector<BBox> boxes = {box(0, 0, 2, 3, 0.5, 0), box(5, 5, 7, 7, 1.0, 1)};
    struct Case {
        const char* name;
        BboxParams p;
        std::vector<std::size_t> kept;
    };
    // Takes a function that changes the default parameters, so each case states only the filter it
    // is about.
    auto with = [](auto set) {
        BboxParams p;
        set(p);
        return p;
    };
    // Every limit is inclusive: a box that sits exactly on it is kept. With min_area 4 the 2 x 2
    // box stays, with 4.000001 it goes; with max_accept_ratio 1.5 the 2 x 3 box stays, with 1.4999
    // it goes.
    const Case cases[] = {
        {"defaults", {}, {0, 1}},
        {"area at threshold", with([](BboxParams& p) { p.min_area = 4; }), {0, 1}},
        {"area above 4", with([](BboxParams& p) { p.min_area = 4.000001; }), {0}},
        {"area above 6", with([](BboxParams& p) { p.min_area = 6.000001; }), {}},
        {"visibility at threshold", with([](BboxParams& p) { p.min_visibility = 0.5; }), {0, 1}},
        {"visibility 1 keeps only whole boxes",
         with([](BboxParams& p) { p.min_visibility = 1.0; }), {1}},
        {"width at threshold", with([](BboxParams& p) { p.min_width = 2; }), {0, 1}},
        {"width above", with([](BboxParams& p) { p.min_width = 2.5; }), {}},
        {"height at threshold", with([](BboxParams& p) { p.min_height = 3; }), {0}},
        {"ratio 1 keeps squares", with([](BboxParams& p) { p.max_accept_ratio = 1.0; }), {1}},
        {"ratio at threshold", with([](BboxParams& p) { p.max_accept_ratio = 1.5; }), {0, 1}},
        {"ratio below", with([](BboxParams& p) { p.max_accept_ratio = 1.4999; }), {1}},
    };
    for (const Case& c : cases) {
        RowsOut out = boxes_out(boxes, c.p, 10, 10);
        EXPECT_EQ(out.ids, c.kept) << c.name;
        // The ids alone could be right while rows were left over, so the lengths are compared as
        // well.
        EXPECT_EQ(out.rows.size(), c.kept.size()) << c.name;
    }
}

TEST(BoxesOut, DegenerateBoxesAlwaysDropped) {
    // Zero width, zero height; whatever the filters allow.
    const std::vector<BBox> boxes = {box(10, 20, 10, 25, 1, 0), box(1, 1, 5, 1, 1, 1),
                                     box(1, 1, 2, 2, 1, 2)};
    // No minimum is set, so the two lines are not dropped by a limit the caller chose.
    BboxParams p = bparams(BboxFormat::Coco);
    RowsOut out = boxes_out(boxes, p, 100, 100);
    EXPECT_EQ(out.ids, std::vector<std::size_t>{2});

    // A row of zero width passes boxes_in without an error and then vanishes in boxes_out, so
    // callers may get fewer rows than they gave even when nothing was transformed.
    auto in = boxes_in({{10, 20, 0, 5}}, p, 100, 100);
    ASSERT_TRUE(in.ok());
    EXPECT_TRUE(boxes_out(*in, p, 100, 100).rows.empty());
}

// ---------------------------------------------------------------------------
// keypoints in and out

TEST(KeypointsIn, EveryFormat) {
    // Radians per degree. Expected angles are products with it and are compared exactly, so a
    // conversion that rounds differently would fail.
    constexpr double d = 0.017453292519943295;
    // The row is in the order of its format, the other fields in the order of Keypoint: the Yx row
    // (4, 3) means x = 3, y = 4. A format without an angle gives 0, one without a scale gives 1.
    // Angles over 360 and negative scales pass unchanged.
    struct Case {
        KeypointFormat f;
        Row row;
        double x, y, angle, scale;
    };
    // Columns past the format's count hold junk that must be ignored.
    const Case cases[] = {
        {KeypointFormat::Xy, {3, 4, kNaN, kNaN}, 3, 4, 0, 1},
        {KeypointFormat::Yx, {4, 3, kNaN, 9}, 3, 4, 0, 1},
        {KeypointFormat::Xya, {1, 2, 90, kNaN}, 1, 2, 90 * d, 1},
        {KeypointFormat::Xys, {1, 2, 0.5, kInf}, 1, 2, 0, 0.5},
        {KeypointFormat::Xyas, {1, 2, 370, 2}, 1, 2, 370 * d, 2},
        {KeypointFormat::Xysa, {1, 2, -3, 180}, 1, 2, 180 * d, -3},
    };
    for (const Case& c : cases) {
        auto r = keypoints_in({c.row}, kparams(c.f));
        ASSERT_TRUE(r.ok()) << r.error().message;
        const Keypoint& k = (*r)[0];
        EXPECT_EQ(k.x, c.x);
        EXPECT_EQ(k.y, c.y);
        EXPECT_EQ(k.angle, c.angle);
        EXPECT_EQ(k.scale, c.scale);
        EXPECT_EQ(k.id, 0u);
    }

    // In radians, 7.5 must come through as it is. With pixel indices 0.5 is added to each
    // coordinate, since index 1 means the centre of a pixel that spans 1 to 2; so (1, 2) becomes
    // (1.5, 2.5) and -0.5 becomes 0.
    KeypointParams p = kparams(KeypointFormat::Xya);
    p.angle_in_degrees = false;
    p.pixel_index_coords = true;
    auto r = keypoints_in({{1, 2, 7.5, 0}, {-0.5, 0, 0, 0}}, p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].x, 1.5);
    EXPECT_EQ((*r)[0].y, 2.5);
    EXPECT_EQ((*r)[0].angle, 7.5);
    EXPECT_EQ((*r)[1].x, 0.0);
    EXPECT_EQ((*r)[1].id, 1u);
}

TEST(KeypointsIn, RowMessagesShowUsedColumns) {
    struct Case {
        KeypointFormat f;
        std::vector<Row> rows;
        std::string message;
    };
    // The values are printed in row order, so the inf of the Yx row is its y. The first case
    // prints two columns although the row holds four, and its index shows that the good rows
    // before it are counted.
    const Case cases[] = {
        {KeypointFormat::Xy, {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {kNaN, 4, 7, 7}},
         "keypoint 3 has non-finite coordinates: [NaN, 4.0]"},
        {KeypointFormat::Yx, {{kInf, 4, 0, 0}},
         "keypoint 0 has non-finite coordinates: [inf, 4.0]"},
        {KeypointFormat::Xys, {{1, 2, kNaN, 0}},
         "keypoint 0 has a non-finite angle or scale: [1.0, 2.0, NaN]"},
        {KeypointFormat::Xyas, {{1, 2, kInf, 1}},
         "keypoint 0 has a non-finite angle or scale: [1.0, 2.0, inf, 1.0]"},
        {KeypointFormat::Xysa, {{1, 2, 1, -kInf}},
         "keypoint 0 has a non-finite angle or scale: [1.0, 2.0, 1.0, -inf]"},
        // Coordinates are tested first.
        {KeypointFormat::Xya, {{1, kNaN, kNaN, 0}},
         "keypoint 0 has non-finite coordinates: [1.0, NaN, NaN]"},
    };
    for (const Case& c : cases) {
        auto r = keypoints_in(c.rows, kparams(c.f));
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().kind, AugError::Kind::InvalidInput);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(KeypointsOut, RowsPerFormat) {
    // The point lies inside the 10 x 10 image, so it is not removed and only the layout of the row
    // is tested.
    const std::vector<Keypoint> kps = {kp(3, 4, kPi, 2, 9)};
    // Degrees per radian. The product is formed here as the output must form it, so that the two
    // round alike.
    constexpr double deg = kPi * 57.29577951308232;
    struct Case {
        KeypointFormat f;
        Row row;
    };
    const Case cases[] = {
        {KeypointFormat::Xy, {3, 4, 0, 0}},     {KeypointFormat::Yx, {4, 3, 0, 0}},
        {KeypointFormat::Xya, {3, 4, deg, 0}},  {KeypointFormat::Xys, {3, 4, 2, 0}},
        {KeypointFormat::Xyas, {3, 4, deg, 2}}, {KeypointFormat::Xysa, {3, 4, 2, deg}},
    };
    for (const Case& c : cases) {
        RowsOut out = keypoints_out(kps, kparams(c.f), 10, 10);
        ASSERT_EQ(out.rows.size(), 1u);
        // Compares all four slots, so unused columns must be 0 and not whatever was there before.
        EXPECT_EQ(out.rows[0], c.row);
        EXPECT_EQ(out.ids, std::vector<std::size_t>{9});
    }
}

// Going in and out only changes the unit of an angle; the reduction to one turn belongs to the
// affine and generic movers. Here 370 degrees is 6.4577 radians, more than 2 pi, and must return
// as 370, not 10.
TEST(KeypointsOut, AngleComesBackUnreduced) {
    KeypointParams p = kparams(KeypointFormat::Xya);
    auto in = keypoints_in({{1, 1, 370, 0}}, p);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ((*in)[0].angle, 6.457718232379019);
    RowsOut out = keypoints_out(*in, p, 5, 5);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0][2], 370.0);
}

TEST(KeypointsOut, VisibilityWithPixelIndexCoords) {
    KeypointParams p = kparams(KeypointFormat::Xy);
    // A point is visible when 0 <= x < W and 0 <= y < H, tested after 0.5 is added. So index -0.5
    // becomes 0 and stays, 9.5 becomes 10 = W and goes, 7.5 becomes 8 = H and goes, and 9.49
    // becomes 9.99 and stays.
    p.pixel_index_coords = true;
    // W = 10, H = 8, in pixel indices.
    const std::vector<Row> rows = {{9, 7, 0, 0},  {-0.6, 0, 0, 0}, {-0.5, 0, 0, 0},
                                   {9.5, 0, 0, 0}, {0, 7.5, 0, 0}, {9.49, 7.49, 0, 0}};
    auto in = keypoints_in(rows, p);
    ASSERT_TRUE(in.ok());
    RowsOut out = keypoints_out(*in, p, 8, 10);
    EXPECT_EQ(out.ids, (std::vector<std::size_t>{0, 2, 5}));
    ASSERT_EQ(out.rows.size(), 3u);
    // The 0.5 is taken off again on output, so the caller gets back the indices it gave.
    EXPECT_EQ(out.rows[0], (Row{9, 7, 0, 0}));
    EXPECT_EQ(out.rows[1], (Row{-0.5, 0, 0, 0}));

    // Points outside the image now stay, and their coordinates are not clamped.
    p.remove_invisible = false;
    out = keypoints_out(*in, p, 8, 10);
    EXPECT_EQ(out.ids.size(), rows.size());
    // Adding 0.5 to -0.6 and taking it off again need not restore the last bit, hence the looser
    // comparison.
    EXPECT_DOUBLE_EQ(out.rows[1][0], -0.6);
}

// Any comparison with NaN is false, so a test for being inside drops such a point, while a test
// for being outside would keep it. The points are built directly because keypoints_in refuses NaN.
TEST(KeypointsOut, NotANumberIsInvisible) {
    KeypointParams p = kparams(KeypointFormat::Xy);
    RowsOut out = keypoints_out({kp(kNaN, 1), kp(1, kNaN, 0, 1, 1), kp(1, 1, 0, 1, 2)}, p, 5, 5);
    EXPECT_EQ(out.ids, std::vector<std::size_t>{2});
}

// ---------------------------------------------------------------------------
// Affine movers

TEST(TransformBoxes, FlipIsAxisAligned) {
    // x' = 100 - x.
    const Affine2 hflip{-1, 0, 100, 0, 1, 0};
    std::vector<BBox> boxes = {box(10, 20, 30, 40, 0.7, 4)};
    // The flip sends x = 10 to 90 and x = 30 to 70, so the corners swap sides and the smaller must
    // be picked afresh for x_min. The box stays inside, so its visibility of 0.7 is unchanged. The
    // output size is height, then width.
    transform_boxes(boxes, hflip, false, 50, 100);
    ASSERT_EQ(boxes.size(), 1u);
    expect_box(boxes[0], 70, 20, 90, 40, 0.7);
    EXPECT_EQ(boxes[0].id, 4u);
}

TEST(TransformBoxes, QuarterTurnMovesFourCorners) {
    // A 3 x 5 image turned counter-clockwise: x' = y, y' = 5 - x, output 5 x 3.
    const Affine2 rot{0, 1, 0, -1, 0, 5};
    std::vector<BBox> boxes = {box(1, 0, 2, 3)};
    // The corner (1, 0) moves to (0, 4) and (2, 3) to (3, 3), which gives x from 0 to 3 and y from
    // 3 to 4. The result fills the whole output width, so a swapped height and width would move
    // the clipping border.
    transform_boxes(boxes, rot, false, 5, 3);
    ASSERT_EQ(boxes.size(), 1u);
    expect_box(boxes[0], 0, 3, 3, 4);
}

TEST(TransformBoxes, RotationLargestBoxAndEllipse) {
    // 45 degrees about (5, 5); a square of side 2 centred there.
    const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
    // The shifts are chosen so that (5, 5) maps to itself: each is 5 minus the rotated coordinate
    // of the centre.
    const Affine2 rot{c, -s, 5 - (c * 5 - s * 5), s, c, 5 - (s * 5 + c * 5)};
    std::vector<BBox> largest = {box(4, 4, 6, 6)};
    // The corners lie sqrt(2) from the centre and end up straight above, below and beside it, so
    // the enclosing box grows from side 2 to about 2.83.
    transform_boxes(largest, rot, false, 10, 10);
    ASSERT_EQ(largest.size(), 1u);
    const double r2 = std::sqrt(2.0);
    EXPECT_NEAR(largest[0].x_min, 5 - r2, 1e-12);
    EXPECT_NEAR(largest[0].y_min, 5 - r2, 1e-12);
    EXPECT_NEAR(largest[0].x_max, 5 + r2, 1e-12);
    EXPECT_NEAR(largest[0].y_max, 5 + r2, 1e-12);
    EXPECT_EQ(largest[0].visibility, 1.0);

    std::vector<BBox> ellipse = {box(4, 4, 6, 6)};
    // With the flag on, the ellipse inscribed in the box is moved instead of its corners. For a
    // square this is a circle of radius 1, which a rotation leaves alone, so the box keeps its
    // size.
    transform_boxes(ellipse, rot, true, 10, 10);
    ASSERT_EQ(ellipse.size(), 1u);
    EXPECT_NEAR(ellipse[0].x_min, 4, 1e-12);
    EXPECT_NEAR(ellipse[0].y_min, 4, 1e-12);
    EXPECT_NEAR(ellipse[0].x_max, 6, 1e-12);
    EXPECT_NEAR(ellipse[0].y_max, 6, 1e-12);
}

TEST(TransformBoxes, AxisAlignedTestIsStrict) {
    // Box (0, 0, 2, 2). The two-corner path keeps x_min at exactly 0; the
    // ellipse path puts it at the shifted centre minus one.
    std::vector<BBox> nearly = {box(0, 0, 2, 2)};
    // The off-diagonal entry is below 1e-12, so the map counts as axis aligned and the ellipse
    // flag has no effect. The corner (2, 2) moves by 2 * 0.5e-12, hence 2 + 1e-12.
    transform_boxes(nearly, Affine2{1, 0.5e-12, 0, 0, 1, 0}, true, 10, 10);
    ASSERT_EQ(nearly.size(), 1u);
    EXPECT_EQ(nearly[0].x_min, 0.0);
    EXPECT_EQ(nearly[0].x_max, 2 + 1e-12);

    std::vector<BBox> at_limit = {box(0, 0, 2, 2)};
    // An entry of exactly 1e-12 is no longer below the limit, so the ellipse is used. The centre x
    // moves from 1 to about 1 + 1e-12 while the half width stays 1, which lifts x_min just above
    // 0.
    transform_boxes(at_limit, Affine2{1, 1e-12, 0, 0, 1, 0}, true, 10, 10);
    ASSERT_EQ(at_limit.size(), 1u);
    EXPECT_GT(at_limit[0].x_min, 0.0);

    // The same map without the ellipse flag takes the four corners.
    std::vector<BBox> corners = {box(0, 0, 2, 2)};
    // The corner (0, 0) still maps to x = 0, so the shift seen above comes from the ellipse and
    // not from the map.
    transform_boxes(corners, Affine2{1, 1e-12, 0, 0, 1, 0}, false, 10, 10);
    EXPECT_EQ(corners[0].x_min, 0.0);
}

TEST(TransformBoxes, ClippingDroppingAndOrder) {
    const Affine2 shift{1, 0, 5, 0, 1, 0};
    std::vector<BBox> boxes = {
        box(0, 0, 10, 4, 0.8, 0),  // half leaves: visibility halves
        box(20, 0, 30, 4, 1, 1),   // wholly outside
        box(3, 3, 3, 5, 1, 2),     // zero width
        box(5, 0, 8, 4, 1, 3),     // ends exactly on the border: a line
        box(1, 1, 2, 2, 0.25, 4),  // untouched
    };
    transform_boxes(boxes, shift, false, 10, 10);
    ASSERT_EQ(boxes.size(), 2u);
    // The first box moves to 5..15 and is cut at 10, which leaves 20 of its area of 40: 0.8 * 0.5
    // = 0.4. The earlier visibility is multiplied, not replaced. Survivors keep their order and
    // ids.
    expect_box(boxes[0], 5, 0, 10, 4, 0.4);
    EXPECT_EQ(boxes[0].id, 0u);
    expect_box(boxes[1], 6, 1, 7, 2, 0.25);
    EXPECT_EQ(boxes[1].id, 4u);

    // Even the identity drops a box without area.
    std::vector<BBox> line = {box(3, 3, 3, 5)};
    // A default Affine2 is the identity. A shortcut that returned early for it would leave this
    // line in the list.
    transform_boxes(line, Affine2{}, false, 10, 10);
    EXPECT_TRUE(line.empty());
}

TEST(TransformKeypoints, AnglesScalesAndVisibility) {
    // Horizontal flip: angle 0 becomes pi.
    std::vector<Keypoint> kps = {kp(1, 2, 0.0, 1.5, 3)};
    // The direction (1, 0) is sent through the matrix to (-1, 0), whose angle is pi. A flip has
    // unit columns, so the scale stays 1.5.
    transform_keypoints(kps, Affine2{-1, 0, 10, 0, 1, 0}, 10, 10, true);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].x, 9.0);
    EXPECT_EQ(kps[0].y, 2.0);
    EXPECT_EQ(kps[0].angle, kPi);
    EXPECT_EQ(kps[0].scale, 1.5);
    EXPECT_EQ(kps[0].id, 3u);

    // Vertical flip: pi / 2 points up afterwards, reduced into [0, 2 pi].
    kps = {kp(1, 2, kPi / 2)};
    // The direction (0, 1) becomes (0, -1), an angle of -pi / 2, and adding 2 pi gives 4.712.
    transform_keypoints(kps, Affine2{1, 0, 0, 0, -1, 10}, 10, 10, true);
    ASSERT_EQ(kps.size(), 1u);
    EXPECT_EQ(kps[0].angle, 4.71238898038469);

    // Scale by 2 along x and 0.5 along y doubles scales.
    kps = {kp(1, 1, 0.3, 3)};
    // The larger of the two stretches counts, whatever the angle of the point: 3 * 2 = 6.
    transform_keypoints(kps, Affine2{2, 0, 0, 0, 0.5, 0}, 10, 10, true);
    EXPECT_EQ(kps[0].scale, 6.0);

    // The factor is the longer image of a unit step along an axis (the
    // columns of the matrix), 4 here; the rows would give 5.
    kps = {kp(0, 0, 0.0, 1)};
    transform_keypoints(kps, Affine2{3, 4, 0, 0, 0, 0}, 10, 10, true);
    EXPECT_EQ(kps[0].scale, 4.0);

    // An angle read as any value comes out reduced.
    kps = {kp(1, 1, -kPi / 2), kp(1, 1, 5 * kPi)};
    // Even the identity sends angles through the reduction: -pi / 2 comes out as 1.5 pi and 5 pi
    // as pi. Sine and cosine round, so the results are only near.
    transform_keypoints(kps, Affine2{}, 10, 10, true);
    EXPECT_NEAR(kps[0].angle, 1.5 * kPi, 1e-12);
    EXPECT_NEAR(kps[1].angle, kPi, 1e-12);
    for (const Keypoint& k : kps) {
        EXPECT_GE(k.angle, 0.0);
        // The upper end is included: adding 2 pi to a tiny negative angle can round to 2 pi
        // itself.
        EXPECT_LE(k.angle, 2 * kPi);
    }
}

TEST(TransformKeypoints, RemoveInvisible) {
    const Affine2 shift{1, 0, 5, 0, 1, 0};
    // After the shift the x values are 10, 0, 5, 5 and NaN. The fourth point leaves through the
    // bottom, since y = 10 equals the height, and the fifth because NaN is never inside.
    const std::vector<Keypoint> start = {kp(5, 1, 0, 1, 0), kp(-5, 1, 0, 1, 1),
                                         kp(0, 9.5, 0, 1, 2), kp(0, 10, 0, 1, 3),
                                         kp(kNaN, 1, 0, 1, 4)};
    std::vector<Keypoint> kps = start;
    transform_keypoints(kps, shift, 10, 10, true);
    // x' = 10 = W' leaves; x' = 0 stays.
    ASSERT_EQ(kps.size(), 2u);
    EXPECT_EQ(kps[0].id, 1u);
    EXPECT_EQ(kps[0].x, 0.0);
    EXPECT_EQ(kps[1].id, 2u);

    kps = start;
    // With removal off all five points stay, the NaN one too, and a coordinate on the border is
    // not pulled back inside.
    transform_keypoints(kps, shift, 10, 10, false);
    ASSERT_EQ(kps.size(), start.size());
    EXPECT_EQ(kps[0].x, 10.0);
}

// ---------------------------------------------------------------------------
// Generic movers and the projective maps

TEST(TransformWith, KeypointRuleUsesTheJacobian) {
    // A quarter turn: J maps the x axis onto the y axis and stretches by 3.
    const PointMap turn = [](double x, double y) -> std::optional<PointImage> {
        // An empty result means that the point has no image. The mover must then drop it, since
        // there are no coordinates to keep.
        if (x < 0) return std::nullopt;
        // The fields are the position, then the matrix J row by row: j00, j01, j10, j11.
        return PointImage{y, x, 0, -3, 3, 0};
    };
    std::vector<Keypoint> kps = {kp(1, 2, 0.0, 2, 0), kp(-1, 2, 0, 1, 1), kp(4, 20, 0, 1, 2)};
    // J sends the direction (1, 0) to (0, 3): an angle of pi / 2 and a stretch of 3, so the scale
    // 2 becomes 6. The third point lands at (20, 4), outside the output, yet stays because removal
    // is off.
    transform_keypoints_with(kps, false, 10, 10, turn);
    // A point without an image goes whatever remove_invisible says.
    ASSERT_EQ(kps.size(), 2u);
    EXPECT_EQ(kps[0].x, 2.0);
    EXPECT_EQ(kps[0].y, 1.0);
    EXPECT_EQ(kps[0].angle, kPi / 2);
    EXPECT_EQ(kps[0].scale, 6.0);
    EXPECT_EQ(kps[1].id, 2u);

    kps = {kp(4, 20, 0, 1, 2)};
    // The same point as above now goes, because x = 20 is past the width of 10.
    transform_keypoints_with(kps, true, 10, 10, turn);
    EXPECT_TRUE(kps.empty());
}

TEST(TransformWith, BoxRuleDropsNonFinite) {
    // A BoxMap returns the moved corners before clipping; the mover does the clipping, the
    // visibility and the dropping. The id selects which kind of result is given.
    const BoxMap to = [](const BBox& b) -> std::array<double, 4> {
        if (b.id == 1) return {kInf, kInf, -kInf, -kInf};
        if (b.id == 2) return {0, kNaN, 1, 1};
        return {b.x_min - 2, b.y_min, b.x_max - 2, b.y_max};
    };
    std::vector<BBox> boxes = {box(1, 1, 5, 3, 1, 0), box(1, 1, 2, 2, 1, 1),
                               box(1, 1, 2, 2, 1, 2)};
    // The first box moves to (-1, 1, 3, 3) and loses its strip left of 0, so 6 of its area of 8
    // remain: 0.75. A single NaN among the four values is enough to drop a box.
    transform_boxes_with(boxes, 8, 8, to);
    ASSERT_EQ(boxes.size(), 1u);
    expect_box(boxes[0], 0, 1, 3, 3, 0.75);
}

TEST(Projective, AffineHomographyAgreesWithAffineMovers) {
    // The last row (0, 0, 1) makes every weight 1, so the homography is the affine map below it.
    const Homography h{1, 0.5, 2, -0.3, 1.2, 1, 0, 0, 1};
    const Affine2 m{1, 0.5, 2, -0.3, 1.2, 1};
    // Corners of (1, 1, 3, 4) moved by hand: (3.5, 1.9), (5.5, 1.3), (7, 4.9), (5, 5.5).
    const auto e = projective_box(h, box(1, 1, 3, 4));
    EXPECT_NEAR(e[0], 3.5, 1e-12);
    EXPECT_NEAR(e[1], 1.3, 1e-12);
    EXPECT_NEAR(e[2], 7.0, 1e-12);
    EXPECT_NEAR(e[3], 5.5, 1e-12);

    // The second box moves well past the right and bottom borders of the 8 x 8 output, so the
    // clipping and the visibility of both paths are compared too.
    std::vector<BBox> a = {box(1, 1, 3, 4, 1, 0), box(0, 2, 9, 9, 1, 1)};
    std::vector<BBox> p = a;
    transform_boxes(a, m, false, 8, 8);
    transform_boxes_with(p, 8, 8, [&](const BBox& b) { return projective_box(h, b); });
    ASSERT_EQ(a.size(), p.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The comparison is exact. Dividing by a weight of 1 changes nothing, so both paths must
        // do the same sums in the same order; regrouping terms in one of them can break this.
        expect_box(p[i], a[i].x_min, a[i].y_min, a[i].x_max, a[i].y_max, a[i].visibility);
    }

    std::vector<Keypoint> ka = {kp(1, 2, 0.4, 2, 0), kp(3, 1, 5.0, 0.5, 1)};
    std::vector<Keypoint> kh = ka;
    transform_keypoints(ka, m, 8, 8, true);
    // Both points stay inside the output. For this homography J equals the affine matrix, so angle
    // and scale must agree to the last bit as well.
    transform_keypoints_with(kh, true, 8, 8,
                             [&](double x, double y) { return projective_point(h, x, y); });
    ASSERT_EQ(ka.size(), kh.size());
    for (std::size_t i = 0; i < ka.size(); ++i) {
        EXPECT_EQ(kh[i].x, ka[i].x);
        EXPECT_EQ(kh[i].y, ka[i].y);
        EXPECT_EQ(kh[i].angle, ka[i].angle);
        EXPECT_EQ(kh[i].scale, ka[i].scale);
    }
}

TEST(Projective, PointMapAndItsJacobian) {
    // w = 0.5 x + 1: the point (2, 2) has weight 2.
    const Homography h{1, 0, 0, 0, 1, 0, 0.5, 0, 1};
    auto p = projective_point(h, 2, 2);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 1.0);
    EXPECT_EQ(p->y, 1.0);
    // d(x / w)/dx = (w - 0.5 x) / w^2 = 0.25; d(y / w)/dx = -0.5 y / w^2 = -0.25.
    EXPECT_EQ(p->j00, 0.25);
    // The weight does not depend on y here, so the y column is simply 0 and 1 / w = 0.5.
    EXPECT_EQ(p->j01, 0.0);
    EXPECT_EQ(p->j10, -0.25);
    EXPECT_EQ(p->j11, 0.5);
}

TEST(Projective, BehindTheCamera) {
    const Homography behind{1, 0, 0, 0, 1, 0, 0, 0, -1};
    const auto e = projective_box(behind, box(1, 1, 3, 3));
    // With no part of the box in front, the minimum stays at +inf and the maximum at -inf. The
    // mover recognises these values as non-finite and drops the box.
    EXPECT_EQ(e, (std::array<double, 4>{kInf, kInf, -kInf, -kInf}));
    std::vector<BBox> boxes = {box(1, 1, 3, 3)};
    transform_boxes_with(boxes, 10, 10, [&](const BBox& b) { return projective_box(behind, b); });
    EXPECT_TRUE(boxes.empty());

    // Weight at most 1e-12 has no image, even without remove_invisible.
    const Homography tiny{1, 0, 0, 0, 1, 0, 0, 0, 1e-12};
    // At (0, 0) the weight is exactly 1e-12, which does not exceed the limit; the 2e-12 below does
    // and gives an image.
    EXPECT_FALSE(projective_point(tiny, 0, 0).has_value());
    EXPECT_FALSE(projective_point(behind, 1, 1).has_value());
    EXPECT_TRUE(projective_point(Homography{1, 0, 0, 0, 1, 0, 0, 0, 2e-12}, 0, 0).has_value());
    std::vector<Keypoint> kps = {kp(0, 0), kp(1, 1, 0, 1, 1)};
    transform_keypoints_with(kps, false, 10, 10,
                             [&](double x, double y) { return projective_point(tiny, x, y); });
    EXPECT_TRUE(kps.empty());
}

TEST(Projective, BoxCrossingTheHorizon) {
    // w = x - 5: the left half of the box (0, 0, 10, 4) lies behind.
    const Homography h{1, 0, 0, 0, 1, 0, 1, 0, -5};
    // Only the part of the box with w >= t is projected, where t is 1e-6 times the largest corner
    // weight. Without the cut, corners with a negative weight would be divided through and land on
    // the wrong side.
    const auto e = projective_box(h, box(0, 0, 10, 4));
    // Corners in front: (10, 0) -> (2, 0), (10, 4) -> (2, 0.8). The largest
    // weight is 5, so t = 5e-6; the two cuts lie at x = 5.000005 and project
    // far to the right.
    EXPECT_EQ(e[0], 2.0);
    EXPECT_EQ(e[1], 0.0);
    // Near the cut, x - 5 loses most of its digits, and dividing by 5e-6 magnifies the error, so a
    // result of about 1000001 is only checked to 0.01.
    EXPECT_NEAR(e[2], 5.000005 / 5e-6, 0.01);
    EXPECT_NEAR(e[3], 4 / 5e-6, 0.01);
    std::vector<BBox> boxes = {box(0, 0, 10, 4)};
    transform_boxes_with(boxes, 100, 100, [&](const BBox& b) { return projective_box(h, b); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].x_min, 2.0);
    EXPECT_EQ(boxes[0].y_min, 0.0);
    EXPECT_EQ(boxes[0].x_max, 100.0);
    EXPECT_EQ(boxes[0].y_max, 100.0);
    EXPECT_GT(boxes[0].visibility, 0.0);
    // About 98 x 100 pixels remain of a box roughly 1e6 wide and 8e5 high, a share near 1e-8:
    // tiny, but not zero, so the box is kept.
    EXPECT_LT(boxes[0].visibility, 1e-6);
}
