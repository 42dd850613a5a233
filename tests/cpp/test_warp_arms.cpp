/*
 * Checks geometric image transforms (rotate, affine, shift-scale-rotate, perspective and elastic)
 * for output size, recorded parameters, point movement and random number use. A typical test
 * builds a patterned sample, seeds a generator, runs the transform through apply_forced, then
 * reads the changed sample and the last entry of its applied list. Ranges with equal ends pin a
 * parameter to one value, so the expected result can be worked out by hand. Random use is checked
 * by replaying the same seed, either to count the steps taken or to predict a drawn value. Some
 * tests skip the sample and call the geometry, scale and noise helpers directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Builds an h x w three-channel image whose bytes step by 7 and wrap at 256, so neighbouring
// values differ and a shifted image would not compare equal to the original.
pipeline::Sample make_sample(std::size_t h, std::size_t w) {
    Array3<std::uint8_t> img(h, w, 3);
    for (std::size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<std::uint8_t>(i * 7);
    pipeline::Sample s;
    s.image = Buf(std::move(img));
    // Engages the optional with an empty list. The params helper dereferences it, and the tests
    // expect the transform's record to land there.
    s.applied.emplace();
    return s;
}

// Replays the seed one next_u64 step at a time until the generator equals the one the transform
// left behind. Comparing before stepping lets an unused generator give 0. The result counts raw
// 64-bit steps, not values produced, since one step may supply several values.
std::size_t draws_spent(std::uint64_t seed, const Rng& after) {
    Rng r = Rng::seed_from_u64(seed);
    for (std::size_t n = 0; n < 100000; ++n) {
        if (r == after) return n;
        r.next_u64();
    }
    // No match within 100000 steps, for instance when the seed differs from the one used; this
    // value fails any comparison with a small expected count.
    return SIZE_MAX;
}

// Returns a reference into the sample's newest record, so the sample must outlive it and its
// applied list must not change meanwhile. The list must be engaged and non-empty, so call this
// after a transform that recorded something.
const json::Object& params(const pipeline::Sample& s) {
    return std::get<json::Object>(s.applied->back().params.v);
}

// std::get throws if the entry holds another alternative, so reading a number this way also pins
// its stored type: angles and shifts must be doubles, while uint_of demands unsigned integers for
// sizes.
double num(const json::Object& o, const char* key) { return std::get<double>(o.at(key).v); }
std::uint64_t uint_of(const json::Object& o, const char* key) {
    return std::get<std::uint64_t>(o.at(key).v);
}
std::vector<double> nums(const json::Object& o, const char* key) {
    std::vector<double> out;
    for (const auto& v : std::get<json::Array>(o.at(key).v)) out.push_back(std::get<double>(v.v));
    return out;
}

// Buffers that do not hold 8-bit data compare as different. The shapes are compared before the
// pixels because std::equal reads as many elements from b as a has.
bool same_pixels(const Buf& a, const Buf& b) {
    const auto* x = a.get_if<std::uint8_t>();
    const auto* y = b.get_if<std::uint8_t>();
    return x && y && x->h() == y->h() && x->w() == y->w() && x->c() == y->c() &&
           std::equal(x->data(), x->data() + x->size(), y->data());
}

}  // namespace

TEST(RotateArm, ZeroRangeIsTheIdentity) {
    rec::Rotate r;
    r.limit = {0.0, 0.0};
    auto s = make_sample(6, 9);
    // The transform works on the sample in place, so the original pixels must be cloned before it
    // runs.
    Buf before = s.image.clone();
    Rng rng = Rng::seed_from_u64(4);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    // A range of zero width still consumes its draw, so narrowing a limit does not shift the
    // random values that later steps receive.
    EXPECT_EQ(draws_spent(4, rng), 1u);
    const auto& p = params(s);
    EXPECT_EQ(num(p, "angle"), 0.0);
    EXPECT_EQ(uint_of(p, "height"), 6u);
    EXPECT_EQ(uint_of(p, "width"), 9u);
    EXPECT_TRUE(same_pixels(s.image, before));
}

// Fitting rounds the enclosing box up and cropping rounds the inner rectangle down: a 100 x 100
// image at 45 degrees spans 141.42, giving 142, while its largest inner rectangle measures 70.71,
// giving 70.
TEST(RotateArm, FitAndCropSizes) {
    struct Case {
        bool fit, crop;
        double angle;
        std::size_t h, w, want_h, want_w;
    } cases[] = {
        {true, false, 90.0, 50, 100, 100, 50},
        {true, false, 45.0, 100, 100, 142, 142},
        {false, true, 45.0, 100, 100, 70, 70},
        {false, true, 90.0, 50, 100, 50, 49},  // just below 50 wide, floored
        {false, true, 0.0, 40, 60, 40, 60},
    };
    for (const auto& c : cases) {
        rec::Rotate r;
        // Equal ends fix the angle whatever the seed yields.
        r.limit = {c.angle, c.angle};
        r.fit_output = c.fit;
        r.crop_border = c.crop;
        auto s = make_sample(c.h, c.w);
        Rng rng = Rng::seed_from_u64(1);
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        EXPECT_EQ(s.image.h(), c.want_h) << c.angle;
        EXPECT_EQ(s.image.w(), c.want_w) << c.angle;
    }
}

TEST(RotateArm, FitAffineShiftsToTheOrigin) {
    // 90 degrees about the centre of a 100 x 50 (W x H) image.
    const double theta = 90.0 * 0.017453292519943295;
    Affine2 m{std::cos(theta), std::sin(theta), 0, -std::sin(theta), std::cos(theta), 0};
    // Moves the centre (50, 25) to the origin, rotates, then moves it back. The rotated image then
    // covers x from 25 to 75 and y from -25 to 75, so it has to be shifted by (-25, 25) to start
    // at the origin.
    Affine2 centred = Affine2{1, 0, -50, 0, 1, -25}.then(m).then(Affine2{1, 0, 50, 0, 1, 25});
    auto fit = transforms::fit_affine(centred, 50, 100);
    EXPECT_EQ(fit.height, 100u);
    EXPECT_EQ(fit.width, 50u);
    // After that shift the map is x' = y and y' = 100 - x, which gives the offsets 0 and 100.
    EXPECT_NEAR(fit.matrix.m02, 0.0, 1e-9);
    EXPECT_NEAR(fit.matrix.m12, 100.0, 1e-9);

    auto [w, h] = transforms::rotated_rect_with_max_area(100, 100, 45.0 * 0.017453292519943295);
    EXPECT_NEAR(w, 70.71067811865476, 1e-9);
    EXPECT_NEAR(h, 70.71067811865476, 1e-9);
    // A side of zero length gives an empty rectangle at any angle, here 0.3 radians.
    auto zero = transforms::rotated_rect_with_max_area(0, 10, 0.3);
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
}

// The scale count depends on the options. Keeping the ratio draws once for both axes; otherwise
// each axis draws its own. Balancing needs two draws per scale when the range has 1 strictly
// inside it, as 0.5 to 2.0 does, but one when the range starts at 1. Two separate balanced axes
// therefore spend 4.
TEST(AffineArm, ScaleDraws) {
    struct Case {
        bool keep_ratio, balanced;
        transforms::Pair scale_x;
        std::size_t scale_draws;
    } cases[] = {
        {true, false, {0.8, 1.2}, 1},
        {false, false, {0.8, 1.2}, 2},
        {false, true, {0.5, 2.0}, 4},
        {false, true, {1.0, 2.0}, 2},
        {true, true, {0.5, 2.0}, 2},
    };
    for (const auto& c : cases) {
        rec::Affine r;
        r.keep_ratio = c.keep_ratio;
        r.balanced_scale = c.balanced;
        r.scale_x = c.scale_x;
        r.scale_y = c.scale_x;
        auto s = make_sample(8, 8);
        Rng rng = Rng::seed_from_u64(2);
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        // Scales, then translation x and y, rotation, shear x and y.
        EXPECT_EQ(draws_spent(2, rng), c.scale_draws + 5);
        auto scale = nums(params(s), "scale");
        if (c.keep_ratio) {
            EXPECT_EQ(scale[0], scale[1]);
        }
    }
}

// The first draw picks the side of 1 and the second places the value within that side, so
// shrinking and enlarging are equally likely although 0.5 to 1 is shorter than 1 to 2. With t =
// 0.3 and u = 0.5 the scale is 0.75; with t = 0.7 and the same u it is 1.5.
TEST(AffineArm, BalancedScaleHalves) {
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        // The copy starts from the same state, so it can replay the draws in the order the helper
        // makes them.
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        const double v = transforms::draw_scale(true, rng, 0.5, 2.0);
        const double t = ref.unit(), u = ref.unit();
        EXPECT_EQ(v, t < 0.5 ? 0.5 + 0.5 * u : 1.0 + 1.0 * u);
    }
}

TEST(AffineArm, Translations) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        rec::Affine r;
        r.translate_px = true;
        r.translate_x = {-10.7, 20.9};
        auto s = make_sample(8, 8);
        Rng rng = Rng::seed_from_u64(seed), ref = rng;
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        // Skips the two scale draws that come before the translation; without them the reference
        // would read the wrong value for x.
        ref.uniform(1.0, 1.0);
        ref.uniform(1.0, 1.0);
        // The pixel limits -10.7 and 20.9 lose their fractions towards zero, leaving whole numbers
        // from -10 to 20 with both ends possible.
        const double tx = static_cast<double>(ref.int_inclusive(-10, 20));
        EXPECT_EQ(nums(params(s), "translate_px")[0], tx);
    }
    // A product between -1 and 0 truncates to -0.0.
    rec::Affine r;
    // Here the translation is a fraction of the width: -0.01 * 8 = -0.08, which truncates to zero
    // but keeps its sign.
    r.translate_x = {-0.01, -0.01};
    auto s = make_sample(8, 8);
    Rng rng = Rng::seed_from_u64(0);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    const double tx = nums(params(s), "translate_px")[0];
    EXPECT_EQ(tx, 0.0);
    // Negative zero equals 0.0, so the comparison above cannot tell them apart and the sign bit
    // has to be tested by itself.
    EXPECT_TRUE(std::signbit(tx));
}

// Two shears of 45 degrees give the determinant 1 - tan(45) * tan(45), which is zero up to
// rounding, so the matrix has no usable inverse. The parameters are recorded before the error
// returns, so a failed call still leaves one entry in the list.
TEST(AffineArm, SingularShearFailsAfterRecording) {
    rec::Affine r;
    r.shear_x = {45.0, 45.0};
    r.shear_y = {45.0, 45.0};
    auto s = make_sample(8, 8);
    Rng rng = Rng::seed_from_u64(0);
    auto st = transforms::apply_forced(Transform{r}, s, rng, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "invalid input: affine transform is singular (zero scale?)");
    EXPECT_EQ(s.applied->size(), 1u);
}

// The forward matrix is the chain of elementary maps joined in the documented
// order; keypoints move by it, so their positions pin every rounding step.
TEST(AffineArm, MatrixIsTheChainInOrder) {
    const double k = 0.017453292519943295;
    auto rotation = [](double theta) {
        double sn, cs;
        ::sincos(theta, &sn, &cs);
        return Affine2{cs, sn, 0, -sn, cs, 0};
    };
    const std::pair<double, double> points[] = {{3.3, 7.7}, {11.0, 2.0}, {29.5, 19.25}};
    // Runs the transform on a sample carrying the test points and returns the keypoints it
    // produced. It uses EXPECT rather than ASSERT because gtest's fatal assertions need a function
    // returning void.
    auto moved = [&](const Transform& t, std::size_t h, std::size_t w) {
        auto s = make_sample(h, w);
        for (const auto& [x, y] : points) s.keypoints.push_back({x, y, 0.0, 1.0, 0});
        Rng rng = Rng::seed_from_u64(0);
        EXPECT_TRUE(transforms::apply_forced(t, s, rng, false).ok());
        return s.keypoints;
    };
    auto expect_moved_by = [&](const std::vector<targets::Keypoint>& got, const Affine2& m) {
        // Stops here if a keypoint was lost or added, since the loop pairs results with source
        // points by index.
        ASSERT_EQ(got.size(), std::size(points));
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto [x, y] = m.apply(points[i].first, points[i].second);
            // The comparison is exact, so the expected matrices must be built from the same steps
            // in the same grouping; an equivalent formula that rounds differently could fail.
            EXPECT_EQ(got[i].x, x) << i;
            EXPECT_EQ(got[i].y, y) << i;
        }
    };

    rec::Affine a;
    a.scale_x = {1.25, 1.25};
    a.scale_y = {0.8, 0.8};
    a.translate_x = {0.1, 0.1};
    a.translate_y = {-0.2, -0.2};
    a.rotate = {30.0, 30.0};
    a.shear_x = {10.0, 10.0};
    a.shear_y = {-5.0, -5.0};
    // 20 x 30 image: centre (15, 10), translation trunc(3.0) and trunc(-4.0).
    const Affine2 affine = Affine2{1, 0, -15.0, 0, 1, -10.0}
                               .then(Affine2{1.25, 0, 0, 0, 0.8, 0})
                               .then(rotation(30.0 * k))
                               .then(Affine2{1, std::tan(-(10.0 * k)), 0,
                                             std::tan(-(-5.0 * k)), 1, 0})
                               .then(Affine2{1, 0, 15.0 + 3.0, 0, 1, 10.0 + -4.0});
    expect_moved_by(moved(Transform{a}, 20, 30), affine);

    rec::ShiftScaleRotate ssr;
    ssr.shift_limit_x = {0.07, 0.07};
    ssr.shift_limit_y = {-0.11, -0.11};
    ssr.scale_limit = {1.1, 1.1};
    ssr.rotate_limit = {-25.0, -25.0};
    // dx_px = trunc(2.1) = 2, dy_px = trunc(-2.2) = -2.
    const Affine2 shift = Affine2{1, 0, -15.0, 0, 1, -10.0}
                              .then(Affine2{1.1, 0, 0, 0, 1.1, 0})
                              .then(rotation(-25.0 * k))
                              .then(Affine2{1, 0, 15.0 + 2.0, 0, 1, 10.0 + -2.0});
    expect_moved_by(moved(Transform{ssr}, 20, 30), shift);

    rec::Rotate rot;
    rot.limit = {20.0, 20.0};
    rot.crop_border = true;
    auto [wr, hr] = transforms::rotated_rect_with_max_area(30.0, 20.0, 20.0 * k);
    // The crop uses whole pixels, so the floored sides, not the exact ones, decide the offset
    // below.
    const double width = std::floor(wr), height = std::floor(hr);
    // After rotating about the centre, the origin moves to the crop's corner by half of the width
    // and height removed. This shift stays a separate step from the return to the centre, because
    // merging them could change the rounding.
    const Affine2 cropped = Affine2{1, 0, -15.0, 0, 1, -10.0}
                                .then(rotation(20.0 * k))
                                .then(Affine2{1, 0, 15.0, 0, 1, 10.0})
                                .then(Affine2{1, 0, (30.0 - width) * -0.5, 0, 1,
                                              (20.0 - height) * -0.5});
    expect_moved_by(moved(Transform{rot}, 20, 30), cropped);
}

// Scale, rotation and both shifts each take a draw even when their ranges hold a single value, and
// the resulting identity map must leave the pixels exactly as they were.
TEST(ShiftScaleRotateArm, DegenerateRangesStillDrawFour) {
    rec::ShiftScaleRotate r;
    r.shift_limit_x = {0, 0};
    r.shift_limit_y = {0, 0};
    r.scale_limit = {1, 1};
    r.rotate_limit = {0, 0};
    auto s = make_sample(7, 5);
    Buf before = s.image.clone();
    Rng rng = Rng::seed_from_u64(3);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    EXPECT_EQ(draws_spent(3, rng), 4u);
    EXPECT_TRUE(same_pixels(s.image, before));
    const auto& p = params(s);
    EXPECT_EQ(num(p, "scale"), 1.0);
    EXPECT_EQ(num(p, "dx_px"), 0.0);
}

TEST(PerspectiveArm, ZeroScaleKeepsTheImage) {
    rec::Perspective r;
    r.scale = {0, 0};
    auto s = make_sample(6, 9);
    Buf before = s.image.clone();
    Rng rng = Rng::seed_from_u64(5);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    // The draw count is pinned even though a zero scale leaves the corners where they are, so the
    // setting does not alter the random sequence for whatever follows.
    EXPECT_EQ(draws_spent(5, rng), 17u);
    const auto& p = params(s);
    EXPECT_EQ(uint_of(p, "height"), 6u);
    EXPECT_EQ(uint_of(p, "width"), 9u);
    const auto& points = std::get<json::Array>(p.at("points").v);
    ASSERT_EQ(points.size(), 4u);
    // The third corner is the bottom right one, stored as x then y, so width 9 comes before height
    // 6. It lies on the outer edge of the image, not on the last pixel's index (8, 5).
    EXPECT_EQ(points[2], json::Value(json::Array{9.0, 6.0}));
    EXPECT_TRUE(same_pixels(s.image, before));
}

// The warped output of a 1 x 1 image measures 2 x 2; with keep_size on, the result returns to the
// original 1 x 1.
TEST(PerspectiveArm, TinyImageSides) {
    for (bool keep : {true, false}) {
        rec::Perspective r;
        r.keep_size = keep;
        auto s = make_sample(1, 1);
        Rng rng = Rng::seed_from_u64(7);
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        EXPECT_EQ(s.image.h(), keep ? 1u : 2u);
        EXPECT_EQ(s.image.w(), keep ? 1u : 2u);
    }
}

TEST(PerspectiveArm, OffsetsStayBelowTheBound) {
    rec::Perspective r;
    // A huge scale would throw corners far outside the image if the offsets were not limited.
    r.scale = {1e6, 1e6};
    r.keep_size = false;
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        auto s = make_sample(20, 30);
        Rng rng = Rng::seed_from_u64(seed);
        ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
        for (const auto& pt : std::get<json::Array>(params(s).at("points").v)) {
            const auto& xy = std::get<json::Array>(pt.v);
            const double x = std::get<double>(xy[0].v), y = std::get<double>(xy[1].v);
            // Each coordinate must stay in an outer band of its side: below 9.6 or above 20.4 for
            // width 30, and below 6.4 or above 13.6 for height 20. The middle 36 percent stays
            // free, which keeps corners from opposite sides apart.
            EXPECT_TRUE((x < 0.32 * 30 || x > 0.68 * 30) && (y < 0.32 * 20 || y > 0.68 * 20));
        }
    }
}

TEST(ElasticArm, GridAndDraws) {
    // same_dxdy draws one plane: half the draws, dx == dy.
    Rng a = Rng::seed_from_u64(9), b = a;
    auto two = transforms::elastic_field(1.0, 4.0, false, false,
                                         transforms::NoiseDistribution::Gaussian, 10, 12, a);
    auto one = transforms::elastic_field(1.0, 4.0, false, true,
                                         transforms::NoiseDistribution::Gaussian, 10, 12, b);
    EXPECT_EQ(draws_spent(9, a), 2 * 30u);  // 120 values per plane, four per draw
    EXPECT_EQ(draws_spent(9, b), 30u);
    EXPECT_TRUE(std::ranges::equal(one.dx.span(), one.dy.span()));
    EXPECT_EQ(two.dx.size(), 120u);

    // Uniform noise: one draw per grid value; sigma 50 gives a 4 x 4 grid here.
    Rng u = Rng::seed_from_u64(1);
    auto coarse = transforms::elastic_field(3.0, 50.0, false, false,
                                            transforms::NoiseDistribution::Uniform, 40, 40, u);
    // The 16 grid points per plane set the cost, while the finished plane still has 40 * 40 = 1600
    // values.
    EXPECT_EQ(draws_spent(1, u), 2 * 16u);
    EXPECT_EQ(coarse.dx.size(), 1600u);

    // alpha 0: the noise is drawn and the field is all zeros.
    Rng z = Rng::seed_from_u64(2);
    auto zero = transforms::elastic_field(0.0, 4.0, true, false,
                                          transforms::NoiseDistribution::Gaussian, 5, 5, z);
    for (float v : zero.dx.span()) EXPECT_EQ(v, 0.0f);
    // A plane of 25 values needs 7 draws at four values each, because the last, partly used draw
    // counts in full. An alpha of zero does not skip the noise, so the generator ends in the same
    // place as for any other strength.
    EXPECT_EQ(draws_spent(2, z), 2 * 7u);
}

// A single value per plane makes the scaling visible: one of the two must reach the full alpha of
// 2, and the other may be smaller because it is divided by the same number.
TEST(ElasticArm, SinglePixelIsNormalised) {
    Rng rng = Rng::seed_from_u64(6);
    auto f = transforms::elastic_field(2.0, 1.0, false, false,
                                       transforms::NoiseDistribution::Gaussian, 1, 1, rng);
    ASSERT_EQ(f.dx.size(), 1u);
    // Both planes share one normaliser: the larger value becomes +-1, times alpha.
    EXPECT_NEAR(std::max(std::fabs(f.dx.data()[0]), std::fabs(f.dy.data()[0])), 2.0f, 1e-5f);
    EXPECT_LE(std::min(std::fabs(f.dx.data()[0]), std::fabs(f.dy.data()[0])), 2.0f);
}

// The noise is scaled so that its largest magnitude is 1; the blur and the
// bilinear resize only average it, and the coarse grid's sigma / 4 divides
// it, so no offset passes |alpha| / (sigma / 4) above sigma 8 without
// approximate, nor |alpha| otherwise. Float sums may pass the bound by a few
// units in the last place.
TEST(ElasticArm, OffsetsStayWithinAlphaOverTheGridFactor) {
    using transforms::NoiseDistribution;
    for (const double sigma : {0.5, 4.0, 8.0, 9.0, 20.0, 50.0})
        for (const bool approximate : {false, true})
            for (const bool same : {false, true})
                for (const auto noise : {NoiseDistribution::Gaussian, NoiseDistribution::Uniform})
                    for (const double alpha : {3.0, -1.5}) {
                        SCOPED_TRACE(testing::Message()
                                     << "sigma " << sigma << (approximate ? " approximate" : "")
                                     << (same ? " same_dxdy" : "") << " alpha " << alpha);
                        Rng rng = Rng::seed_from_u64(static_cast<std::uint64_t>(sigma * 10));
                        const auto f = transforms::elastic_field(alpha, sigma, approximate, same,
                                                                 noise, 37, 45, rng);
                        // With sigma 20 and alpha 3 the factor is 20 / 4 = 5, so the bound is 0.6,
                        // or 3 with approximate on. Sigma 8 itself still falls under the plain
                        // |alpha| bound.
                        const double bound =
                            std::fabs(alpha) / (sigma > 8.0 && !approximate ? sigma / 4.0 : 1.0);
                        float most = 0.0f;
                        for (const Array3<float>* plane : {&f.dx, &f.dy})
                            for (const float v : plane->span()) most = std::max(most, std::fabs(v));
                        EXPECT_LE(most, bound * (1.0 + 1e-6));
                        // An all-zero field would satisfy the upper bound, so this makes sure that
                        // noise really reached the output.
                        EXPECT_GT(most, 0.0f);
                    }
}

TEST(ElasticArm, RecordsAlphaAndSigma) {
    rec::ElasticTransform r;
    r.alpha = 2.5;
    r.sigma = 9.0;
    auto s = make_sample(16, 16);
    Rng rng = Rng::seed_from_u64(0);
    ASSERT_TRUE(transforms::apply_forced(Transform{r}, s, rng, true).ok());
    // Compares the whole object, so a missing, renamed or extra parameter fails as well as a wrong
    // value.
    EXPECT_EQ(s.applied->back().params,
              json::Value(json::Object{{"alpha", 2.5}, {"sigma", 9.0}}));
    EXPECT_EQ(s.image.h(), 16u);
}
