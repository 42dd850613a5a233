// Geometric operations applied to whole samples: output sizes and their
// checks, the choice of kernel settings per buffer, and boxes and keypoints
// following the pixels. The main oracle is the pixels themselves: a keypoint
// put on the centre of a marked pixel must land inside the pixel that carries
// the mark afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "geo.h"
#include "pipeline/sample.h"

using namespace vorns_core;
using namespace vorns_core::geo;
using pipeline::Sample;
using targets::BBox;
using targets::Keypoint;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// value is called with row, column and channel, and its result is cast to T, so it must fit T's
// range: 1 + 5 * y + x ends at 15 for a 3 x 5 uint8 image. The finished array is handed to the Buf
// by move.
template <class T, class F>
Buf make(std::size_t h, std::size_t w, std::size_t c, F value) {
    Array3<T> a(h, w, c);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) a.at(y, x, ch) = static_cast<T>(value(y, x, ch));
    return Buf(std::move(a));
}

template <class T>
Buf zeros(std::size_t h, std::size_t w, std::size_t c) {
    return Buf(Array3<T>::zeros(h, w, c));
}

// get_if is dereferenced unchecked, so T must be the element type b holds.
template <class T>
T px(const Buf& b, std::size_t y, std::size_t x, std::size_t c = 0) {
    return b.get_if<T>()->at(y, x, c);
}

Sample sample_of(Buf image) {
    Sample s;
    s.image = std::move(image);
    return s;
}

// The address identifies a buffer's storage, so a test can tell whether an operation replaced it.
// Casting to a void pointer gives visit one return type for the different element types.
const void* data_of(const Buf& b) {
    return buffer::visit(b, [](const auto& a) { return static_cast<const void*>(a.data()); });
}

void expect_box(const BBox& b, double x0, double y0, double x1, double y1) {
    EXPECT_DOUBLE_EQ(b.x_min, x0);
    EXPECT_DOUBLE_EQ(b.y_min, y0);
    EXPECT_DOUBLE_EQ(b.x_max, x1);
    EXPECT_DOUBLE_EQ(b.y_max, y1);
}

// m holds two rows, a b tx and c d ty, and maps source points to output points: 1 0 2 0 1 1 moves
// pixels and boxes by (2, 1). Images get linear sampling and masks nearest. Fields are filled by
// position, so their order matters.
Affine affine(Affine2 m, std::size_t h, std::size_t w) {
    return Affine{{0}, {0}, m, h, w, targets::BboxMethod::LargestBox,
                  Interp::Linear, Interp::Nearest, BorderMode::Constant};
}

geo::Homography homography(geometry::Homography m, std::size_t h, std::size_t w) {
    return geo::Homography{{0}, {0}, m, h, w, Interp::Linear, Interp::Nearest,
                           BorderMode::Constant};
}

// The rectangle is given x before y with its end excluded, but the output size as height before
// width. An output equal to the rectangle's size makes a plain crop; a different one makes a
// resize.
CropResize crop_resize(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
                       std::size_t h, std::size_t w, Interp interp = Interp::Linear,
                       Interp mask_interp = Interp::Nearest) {
    return CropResize{x0, y0, x1, y1, h, w, interp, mask_interp};
}

Pad pad(std::size_t top, std::size_t bottom, std::size_t left, std::size_t right) {
    return Pad{{0}, {0}, top, bottom, left, right, BorderMode::Constant};
}

// The offsets go from an output pixel to the place it samples, the reverse of the matrices above:
// dx = 1 shows the source one pixel to the right, so content moves left.
DispField constant_field(std::size_t h, std::size_t w, float dx, float dy) {
    DispField f;
    f.h = h;
    f.w = w;
    f.dx = vorns_core::Array3<float>(h, w, 1);
    f.dy = vorns_core::Array3<float>(h, w, 1);
    std::ranges::fill(f.dx.span(), dx);
    std::ranges::fill(f.dy.span(), dy);
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixels and points move together

TEST(ApplyGeo, PointsFollowThePixels) {
    // A 3 x 5 image whose pixel (x, y) holds 1 + 5 y + x, with a keypoint on
    // every pixel centre; the keypoint's id names its pixel.
    struct Case {
        const char* name;
        Geo op;
        std::size_t out_h, out_w;
    };
    // Turns by odd k swap the sides; pad 2, 0, 3, 1 gives 3 + 2 rows and 5 + 4 columns. The shifts
    // by (2, 1) use a 4 x 8 output so that the moved pixels still fit.
    const Case cases[] = {
        {"hflip", HFlip{}, 3, 5},
        {"vflip", VFlip{}, 3, 5},
        {"transpose", Transpose{}, 5, 3},
        {"rot90 0", Rot90{0}, 3, 5},
        {"rot90 1", Rot90{1}, 5, 3},
        {"rot90 2", Rot90{2}, 3, 5},
        {"rot90 3", Rot90{3}, 5, 3},
        {"rot90 5", Rot90{5}, 5, 3},
        {"crop", crop_resize(1, 1, 4, 3, 2, 3), 2, 3},
        {"resize x2", crop_resize(0, 0, 5, 3, 6, 10, Interp::Nearest, Interp::Nearest), 6, 10},
        // One side already has the output size, the other does not: a resize.
        {"stretch rows", crop_resize(0, 0, 5, 3, 6, 5, Interp::Nearest, Interp::Nearest), 6, 5},
        {"stretch columns", crop_resize(0, 0, 5, 3, 3, 10, Interp::Nearest, Interp::Nearest), 3,
         10},
        {"pad", pad(2, 0, 3, 1), 5, 9},
        {"affine shift", affine(Affine2{1, 0, 2, 0, 1, 1}, 4, 8), 4, 8},
        {"homography shift", homography(geometry::Homography{1, 0, 2, 0, 1, 1, 0, 0, 1}, 4, 8),
         4, 8},
    };
    for (const Case& c : cases) {
        Sample s = sample_of(
            make<std::uint8_t>(3, 5, 1, [](auto y, auto x, auto) { return 1 + 5 * y + x; }));
        // A centre lies half a pixel from its pixel's edges, so rounding cannot push the point
        // into a neighbour. Pixel values run from 1 to 15, leaving 0 for the fill.
        for (std::size_t y = 0; y < 3; ++y)
            for (std::size_t x = 0; x < 5; ++x)
                s.keypoints.push_back(Keypoint{x + 0.5, y + 0.5, 0.0, 1.0, 5 * y + x});
        // Nearest sampling, so shifted pixels keep their values.
        Geo op = c.op;
        // op is a copy because the table is const; the cases built by affine() and homography()
        // start with linear sampling.
        if (auto* a = std::get_if<Affine>(&op)) a->interpolation = Interp::Nearest;
        if (auto* h = std::get_if<geo::Homography>(&op)) h->interpolation = Interp::Nearest;

        // false keeps keypoints that leave the output, so the loop below must skip them itself.
        Status st = apply_geo(s, op, false);
        ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().message;
        ASSERT_EQ(s.image.h(), c.out_h) << c.name;
        ASSERT_EQ(s.image.w(), c.out_w) << c.name;
        ASSERT_EQ(s.image.c(), 1u) << c.name;
        std::size_t inside = 0;
        for (const Keypoint& k : s.keypoints) {
            // Written as a negated range so that NaN coordinates are skipped too. The test
            // precedes the casts, as converting a negative double such as -1.5 to std::size_t is
            // undefined.
            if (!(k.x >= 0 && k.x < c.out_w && k.y >= 0 && k.y < c.out_h)) continue;
            ++inside;
            const auto got = px<std::uint8_t>(s.image, static_cast<std::size_t>(k.y),
                                              static_cast<std::size_t>(k.x));
            // Truncation finds the pixel that contains the point. In the doubled image keypoint 0
            // sits at (1, 1), and output pixel (1, 1) repeats source pixel (0, 0), value 1.
            EXPECT_EQ(got, 1 + k.id) << c.name << " keypoint " << k.id << " at " << k.x << ","
                                     << k.y;
        }
        // Guards against passing with no point compared; six is what the crop keeps, 2 x 3 pixels.
        EXPECT_GE(inside, 6u) << c.name;
    }
}

TEST(ApplyGeo, HandWorkedMoves) {
    {
        // Transpose of 3 x 5: the box (1, 0, 2, 3) becomes (0, 1, 3, 2).
        Sample s = sample_of(zeros<std::uint8_t>(3, 5, 1));
        s.boxes = {BBox{1, 0, 2, 3, 1, 0}};
        ASSERT_TRUE(apply_geo(s, Transpose{}, true).ok());
        EXPECT_EQ(s.image.h(), 5u);
        EXPECT_EQ(s.image.w(), 3u);
        ASSERT_EQ(s.boxes.size(), 1u);
        expect_box(s.boxes[0], 0, 1, 3, 2);
    }
    {
        // Rot90 by 5 acts as by 1: (1, 0) moves to (0, 4); the box turns exactly.
        Sample s = sample_of(zeros<std::uint8_t>(3, 5, 1));
        // Coordinates run along pixel edges, so this quarter turn sends (x, y) to (y, w - x) with
        // w = 5: (1, 0) gives (0, 4), without the extra - 1 that pixel indices need. The box spans
        // 5 - 2 = 3 to 5 - 1 = 4 in y.
        s.keypoints = {Keypoint{1, 0, 0, 1, 0}};
        s.boxes = {BBox{1, 0, 2, 3, 1, 0}};
        ASSERT_TRUE(apply_geo(s, Rot90{5}, true).ok());
        EXPECT_EQ(s.image.h(), 5u);
        EXPECT_EQ(s.image.w(), 3u);
        ASSERT_EQ(s.keypoints.size(), 1u);
        EXPECT_EQ(s.keypoints[0].x, 0.0);
        EXPECT_EQ(s.keypoints[0].y, 4.0);
        // A quarter turn back from 0 is reported as 1.5 pi, not -0.5 pi.
        EXPECT_DOUBLE_EQ(s.keypoints[0].angle, 1.5 * kPi);
        ASSERT_EQ(s.boxes.size(), 1u);
        expect_box(s.boxes[0], 0, 3, 3, 4);
    }
    {
        // HFlip of a 4-wide image.
        Sample s = sample_of(zeros<std::uint8_t>(2, 4, 1));
        // x becomes 4 - x, which also swaps the ends: 0 and 1 give 4 and 3, stored as x_min 3 and
        // x_max 4.
        s.boxes = {BBox{0, 0, 1, 1, 1, 0}};
        ASSERT_TRUE(apply_geo(s, HFlip{}, true).ok());
        expect_box(s.boxes[0], 3, 0, 4, 1);
    }
    {
        // Pad 2, 0, 3, 1 on 4 x 4: 6 x 8, boxes shifted by (3, 2).
        Sample s = sample_of(zeros<std::uint8_t>(4, 4, 1));
        s.boxes = {BBox{0, 0, 4, 4, 1, 0}};
        ASSERT_TRUE(apply_geo(s, pad(2, 0, 3, 1), true).ok());
        EXPECT_EQ(s.image.h(), 6u);
        EXPECT_EQ(s.image.w(), 8u);
        expect_box(s.boxes[0], 3, 2, 7, 6);
    }
}

TEST(ApplyGeo, CropOrResize) {
    auto image = [] {
        return make<float>(10, 8, 1, [](auto y, auto x, auto) { return 10.0 * y + x; });
    };
    {
        // The rectangle (2, 3, 7, 9) is 5 wide and 6 high: a plain copy, even
        // with an interpolation that would otherwise blur.
        Sample s = sample_of(image());
        s.boxes = {BBox{2, 3, 7, 9, 1, 0}};
        ASSERT_TRUE(apply_geo(s, crop_resize(2, 3, 7, 9, 6, 5, Interp::Lanczos, Interp::Cubic),
                              true)
                        .ok());
        ASSERT_EQ(s.image.h(), 6u);
        ASSERT_EQ(s.image.w(), 5u);
        for (std::size_t y = 0; y < 6; ++y)
            for (std::size_t x = 0; x < 5; ++x)
                EXPECT_EQ(px<float>(s.image, y, x), 10.0f * (y + 3) + (x + 2));
        expect_box(s.boxes[0], 0, 0, 5, 6);
    }
    {
        // Output 12 x 10: scaled by 2 on both axes.
        Sample s = sample_of(image());
        // Both factors are 2, from 10 / 5 and 12 / 6, so scale goes from 1.5 to 3 and the angle is
        // unchanged. The second point lands on (10, 12), on the excluded edge, and survives
        // because the call passes false.
        s.keypoints = {Keypoint{2, 3, 0.5, 1.5, 0}, Keypoint{7, 9, 0, 1, 1}};
        s.boxes = {BBox{2, 3, 7, 9, 1, 0}};
        ASSERT_TRUE(apply_geo(s, crop_resize(2, 3, 7, 9, 12, 10), false).ok());
        EXPECT_EQ(s.image.h(), 12u);
        EXPECT_EQ(s.image.w(), 10u);
        EXPECT_EQ(s.keypoints[0].x, 0.0);
        EXPECT_EQ(s.keypoints[0].y, 0.0);
        EXPECT_EQ(s.keypoints[0].scale, 3.0);
        EXPECT_NEAR(s.keypoints[0].angle, 0.5, 1e-15);
        EXPECT_EQ(s.keypoints[1].x, 10.0);
        EXPECT_EQ(s.keypoints[1].y, 12.0);
        expect_box(s.boxes[0], 0, 0, 10, 12);
    }
}

// ---------------------------------------------------------------------------
// Checks before anything changes

TEST(ApplyGeo, ErrorsLeaveTheSampleUntouched) {
    const std::string limit = "(1048576 px per side, 2147483647 elements)";
    const geometry::Affine2 id{};
    struct Case {
        const char* name;
        Geo op;
        // Varied so that the mask alone can break the limit: 65536 x 8192 is 2^29 elements for the
        // image but 2^31 with four channels, and the message names the mask's shape.
        std::size_t mask_channels;
        std::string message;
    };
    // The checks run in a fixed order: empty output, then size, then matrix. 65536 x 32768 is
    // 2^31, one element too many. SIZE_MAX rows plus the 4 of the source are reported as SIZE_MAX,
    // so the sum saturates instead of wrapping to 3. The zero column and the homography whose
    // second row is twice its first have determinant 0; a NaN determinant is refused too, which a
    // plain < comparison would let through.
    const Case cases[] = {
        {"empty crop", crop_resize(0, 0, 4, 4, 0, 5), 1,
         "transform would produce an empty 0x5 image"},
        {"empty affine", affine(id, 3, 0), 1, "transform would produce an empty 3x0 image"},
        {"empty before over", crop_resize(0, 0, 4, 4, 0, 2000000), 1,
         "transform would produce an empty 0x2000000 image"},
        {"side", affine(id, 1048577, 1), 1,
         "the transformed image would be 1048577x1x1, over vorns' size limit " + limit},
        {"elements", affine(id, 65536, 32768), 1,
         "the transformed image would be 65536x32768x1, over vorns' size limit " + limit},
        {"mask channels count", affine(id, 65536, 8192), 4,
         "the transformed image would be 65536x8192x4, over vorns' size limit " + limit},
        {"pad beyond any size", pad(SIZE_MAX, 0, 0, 0), 1,
         "the transformed image would be 18446744073709551615x4x1, over vorns' size limit " +
             limit},
        // The size limit is checked before the matrix.
        {"over and singular", affine(Affine2{0, 0, 0, 0, 0, 0}, 1048577, 1), 1,
         "the transformed image would be 1048577x1x1, over vorns' size limit " + limit},
        {"zero column", affine(Affine2{0, 1, 0, 0, 1, 0}, 4, 4), 1,
         "affine transform is singular (zero scale?)"},
        {"nan determinant", affine(Affine2{kNaN, 0, 0, 0, 1, 0}, 4, 4), 1,
         "affine transform is singular (zero scale?)"},
        {"determinant below 1e-12", affine(Affine2{0.99e-12, 0, 0, 0, 1, 0}, 4, 4), 1,
         "affine transform is singular (zero scale?)"},
        {"singular homography", homography(geometry::Homography{1, 2, 0, 2, 4, 0, 0, 0, 1}, 4, 4),
         1, "perspective transform is singular"},
    };
    for (const Case& c : cases) {
        Sample s = sample_of(zeros<std::uint8_t>(4, 4, 1));
        s.extra_images.push_back(zeros<float>(4, 4, 1));
        s.masks.push_back(zeros<std::uint8_t>(4, 4, c.mask_channels));
        s.boxes = {BBox{1, 1, 2, 2, 1, 0}};
        s.keypoints = {Keypoint{1, 1, 0, 1, 0}};
        // Addresses are taken before the call: equal ones afterwards show that no buffer was
        // replaced, even by one with the same contents.
        const void* image = data_of(s.image);
        const void* extra = data_of(s.extra_images[0]);
        const void* mask = data_of(s.masks[0]);

        // Checks must finish before the first buffer changes, otherwise a failure at the mask
        // would leave the image already transformed.
        Status st = apply_geo(s, c.op, true);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().kind, AugError::Kind::InvalidInput) << c.name;
        EXPECT_EQ(st.error().message, c.message) << c.name;
        EXPECT_EQ(data_of(s.image), image) << c.name;
        EXPECT_EQ(data_of(s.extra_images[0]), extra) << c.name;
        EXPECT_EQ(data_of(s.masks[0]), mask) << c.name;
        EXPECT_EQ(s.image.h(), 4u) << c.name;
        EXPECT_EQ(s.boxes[0].x_min, 1.0) << c.name;
        EXPECT_EQ(s.keypoints[0].x, 1.0) << c.name;
    }
}

TEST(ApplyGeo, ImageChannelsCountToo) {
    // The output has 2^30 pixels, within the limit for the one-channel mask but 3 * 2^30 =
    // 3221225472 elements for the image.
    Sample s = sample_of(zeros<std::uint8_t>(2, 2, 3));
    s.masks.push_back(zeros<std::uint8_t>(2, 2, 1));
    Status st = apply_geo(s, affine(Affine2{}, 65536, 16384), true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message,
              "the transformed image would be 65536x16384x3, over vorns' size limit (1048576 px "
              "per side, 2147483647 elements)");
}

TEST(ApplyGeo, SizeLimitBoundaryPasses) {
    // A 1048576 x 1 result is allowed.
    Sample s = sample_of(zeros<std::uint8_t>(1048575, 1, 1));
    // 1048575 + 1 is exactly the side limit, so the comparison must accept equality.
    ASSERT_TRUE(apply_geo(s, pad(1, 0, 0, 0), true).ok());
    EXPECT_EQ(s.image.h(), 1048576u);
}

TEST(ApplyGeo, MatricesThatAreNotSingular) {
    // A determinant of exactly 1e-12 passes; a NaN translation alone passes.
    for (const Affine2& m : {Affine2{1e-12, 0, 0, 0, 1, 0}, Affine2{1, 0, kNaN, 0, 1, kNaN}}) {
        // Translation takes no part in the determinant, which is 1 for the second matrix. What the
        // pixels become is left unchecked; success and height are enough here.
        Sample s = sample_of(zeros<std::uint8_t>(4, 4, 1));
        Status st = apply_geo(s, affine(m, 4, 4), true);
        EXPECT_TRUE(st.ok()) << st.error().message;
        EXPECT_EQ(s.image.h(), 4u);
    }
}

// ---------------------------------------------------------------------------
// Kernel settings per buffer

TEST(ApplyGeo, MasksTakeTheirOwnFill) {
    // Constant border: image and extra images get fill, masks fill_mask, per channel.
    struct Case {
        const char* name;
        Geo op;
        std::size_t y, x;  // an output pixel with no source
    };
    // Two values serve buffers of up to three channels: the last is repeated, so channel 2 gets 20
    // in images and 7 in masks. A one-channel mask takes 200.
    const std::vector<double> fill = {10, 20}, fill_mask = {200, 7};
    // With dx = 1, column 3 samples column 4, past the edge; the matrix cases shift right by 1
    // instead, so there column 0 has no source.
    DispField shift = constant_field(4, 4, 1, 0);
    const Case cases[] = {
        {"pad", Pad{fill, fill_mask, 1, 0, 0, 0, BorderMode::Constant}, 0, 2},
        {"affine", Affine{fill, fill_mask, Affine2{1, 0, 1, 0, 1, 0}, 4, 4,
                          targets::BboxMethod::LargestBox, Interp::Linear, Interp::Nearest,
                          BorderMode::Constant},
         2, 0},
        {"homography",
         geo::Homography{fill, fill_mask, geometry::Homography{1, 0, 1, 0, 1, 0, 0, 0, 1}, 4, 4,
                         Interp::Linear, Interp::Nearest, BorderMode::Constant},
         2, 0},
        {"displacement",
         Displacement{shift, fill, fill_mask, Interp::Linear, Interp::Nearest,
                      BorderMode::Constant},
         2, 3},
    };
    for (const Case& c : cases) {
        // The sources hold 1, a value in neither fill list, so a match cannot be a source pixel.
        // Four different element types show that the dtype is kept per buffer.
        Sample s = sample_of(make<std::uint8_t>(4, 4, 2, [](auto, auto, auto) { return 1; }));
        s.extra_images.push_back(make<float>(4, 4, 3, [](auto, auto, auto) { return 1; }));
        s.masks.push_back(make<std::int32_t>(4, 4, 3, [](auto, auto, auto) { return 1; }));
        s.masks.push_back(make<std::uint16_t>(4, 4, 1, [](auto, auto, auto) { return 1; }));
        ASSERT_TRUE(apply_geo(s, c.op, true).ok()) << c.name;

        EXPECT_EQ(s.image.dtype(), Dtype::U8);
        EXPECT_EQ(s.extra_images[0].dtype(), Dtype::F32);
        EXPECT_EQ(s.masks[0].dtype(), Dtype::I32);
        EXPECT_EQ(s.masks[1].dtype(), Dtype::U16);
        EXPECT_EQ(px<std::uint8_t>(s.image, c.y, c.x, 0), 10) << c.name;
        EXPECT_EQ(px<std::uint8_t>(s.image, c.y, c.x, 1), 20) << c.name;
        EXPECT_EQ(px<float>(s.extra_images[0], c.y, c.x, 0), 10.0f) << c.name;
        EXPECT_EQ(px<float>(s.extra_images[0], c.y, c.x, 2), 20.0f) << c.name;
        EXPECT_EQ(px<std::int32_t>(s.masks[0], c.y, c.x, 0), 200) << c.name;
        EXPECT_EQ(px<std::int32_t>(s.masks[0], c.y, c.x, 2), 7) << c.name;
        EXPECT_EQ(px<std::uint16_t>(s.masks[1], c.y, c.x, 0), 200) << c.name;
    }
}

TEST(ApplyGeo, MasksTakeTheirOwnInterpolation) {
    // A shift by a quarter pixel: output x samples the source at x - 0.25, so
    // bilinear gives 0.75 src[x] + 0.25 src[x - 1] and nearest src[x].
    auto row = [] { return make<float>(1, 4, 1, [](auto, auto x, auto) { return 4.0 * x; }); };
    // The two settings are swapped on the second pass, so a mask that took the image's setting
    // would fail in both.
    for (bool image_linear : {true, false}) {
        const Interp lin = Interp::Linear, near = Interp::Nearest;
        Affine op{{0}, {0}, Affine2{1, 0, 0.25, 0, 1, 0}, 1, 4, targets::BboxMethod::LargestBox,
                  image_linear ? lin : near, image_linear ? near : lin, BorderMode::Replicate};
        Sample s = sample_of(row());
        s.extra_images.push_back(row());
        s.masks.push_back(row());
        ASSERT_TRUE(apply_geo(s, op, true).ok());
        // At x = 1 the sample point is 0.75: bilinear gives 0.75 * 4 + 0.25 * 0 = 3, and nearest
        // picks source 1, value 4.
        const float linear = 3.0f, nearest = 4.0f;
        EXPECT_EQ(px<float>(s.image, 0, 1), image_linear ? linear : nearest);
        EXPECT_EQ(px<float>(s.extra_images[0], 0, 1), image_linear ? linear : nearest);
        EXPECT_EQ(px<float>(s.masks[0], 0, 1), image_linear ? nearest : linear);
    }

    // Resizing 2 x 2 to 4 x 4: the nearest mask repeats each pixel twice.
    auto quad = [](auto y, auto x, auto) { return 10.0 * (2 * y + x); };
    Sample s = sample_of(make<float>(2, 2, 1, quad));
    s.masks.push_back(make<float>(2, 2, 1, quad));
    ASSERT_TRUE(apply_geo(s, crop_resize(0, 0, 2, 2, 4, 4, Interp::Linear, Interp::Nearest), true)
                    .ok());
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4; ++x)
            EXPECT_EQ(px<float>(s.masks[0], y, x), 10.0f * (2 * (y / 2) + x / 2));
    // The linear image blends neighbours at column 1 where the mask still repeats 0; equal values
    // would mean that both used one setting.
    EXPECT_NE(px<float>(s.image, 0, 1), px<float>(s.masks[0], 0, 1));
}

// ---------------------------------------------------------------------------
// Boxes and keypoints per kind of map

TEST(ApplyGeo, AffineBoxMethod) {
    // 45 degrees about the centre of a 10 x 10 image, square box of side 2.
    const double c = std::cos(kPi / 4), sn = std::sin(kPi / 4);
    // The translation is the centre minus the rotated centre, so (5, 5) maps to itself and the
    // expected box stays centred there.
    const Affine2 rot{c, -sn, 5 - (c * 5 - sn * 5), sn, c, 5 - (sn * 5 + c * 5)};
    for (auto method : {targets::BboxMethod::LargestBox, targets::BboxMethod::Ellipse}) {
        Affine op = affine(rot, 10, 10);
        op.rotate_method = method;
        Sample s = sample_of(zeros<std::uint8_t>(10, 10, 1));
        s.boxes = {BBox{4, 4, 6, 6, 1, 0}};
        ASSERT_TRUE(apply_geo(s, op, true).ok());
        ASSERT_EQ(s.boxes.size(), 1u);
        // Turned by 45 degrees, the corners reach half the diagonal, sqrt(2), from the centre. The
        // ellipse inscribed in a square is a circle, here of radius 1, which rotation leaves
        // alone.
        const double half = method == targets::BboxMethod::Ellipse ? 1.0 : std::sqrt(2.0);
        EXPECT_NEAR(s.boxes[0].x_min, 5 - half, 1e-12);
        EXPECT_NEAR(s.boxes[0].y_max, 5 + half, 1e-12);
    }
}

TEST(ApplyGeo, HomographyTargets) {
    {
        // A shift by (2, 1) written as a homography.
        Sample s = sample_of(zeros<std::uint8_t>(6, 6, 1));
        // The second box moves to (5, 4, 7, 6) and is cut at width 6, keeping 2 of its 4 units of
        // area: visibility 0.5. The second keypoint lands on (7, 6), outside, and true removes it.
        s.boxes = {BBox{1, 1, 3, 3, 1, 0}, BBox{3, 3, 5, 5, 1, 1}};
        s.keypoints = {Keypoint{1, 1, 0, 1, 0}, Keypoint{5, 5, 0, 1, 1}};
        ASSERT_TRUE(
            apply_geo(s, homography(geometry::Homography{1, 0, 2, 0, 1, 1, 0, 0, 1}, 6, 6), true)
                .ok());
        ASSERT_EQ(s.boxes.size(), 2u);
        expect_box(s.boxes[0], 3, 2, 5, 4);
        expect_box(s.boxes[1], 5, 4, 6, 6);
        EXPECT_EQ(s.boxes[1].visibility, 0.5);
        ASSERT_EQ(s.keypoints.size(), 1u);
        EXPECT_EQ(s.keypoints[0].x, 3.0);
        EXPECT_EQ(s.keypoints[0].y, 2.0);
    }
    {
        // Everything behind the camera: every output pixel lacks a source and
        // takes the fill, boxes and keypoints are gone even when keypoints are
        // otherwise kept.
        Sample s = sample_of(make<std::uint8_t>(4, 4, 1, [](auto, auto, auto) { return 5; }));
        s.boxes = {BBox{1, 1, 3, 3, 1, 0}};
        s.keypoints = {Keypoint{1, 1, 0, 1, 0}};
        // The last row makes the divisor -1 at each point. Dividing would still give finite
        // coordinates, (-1, -1) for (1, 1), so the sign of the divisor itself has to decide.
        geo::Homography op = homography(geometry::Homography{1, 0, 0, 0, 1, 0, 0, 0, -1}, 4, 4);
        op.fill = {99};
        op.border_mode = BorderMode::Constant;
        ASSERT_TRUE(apply_geo(s, op, false).ok());
        EXPECT_TRUE(s.boxes.empty());
        EXPECT_TRUE(s.keypoints.empty());
        for (std::size_t y = 0; y < 4; ++y)
            for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(px<std::uint8_t>(s.image, y, x), 99);
    }
}

TEST(ApplyGeo, DisplacementTargets) {
    // Every output pixel shows the source one pixel to its right.
    Sample s = sample_of(make<std::uint8_t>(4, 8, 1, [](auto, auto x, auto) { return 10 * x; }));
    // Targets move against the offset: the image samples x + 1, so x falls by 1 and the box goes
    // from 2..4 to 1..3. Keypoint 1 ends at -0.5 and is removed.
    s.boxes = {BBox{2, 1, 4, 3, 1, 0}};
    s.keypoints = {Keypoint{5.5, 2.5, 0.25, 2, 0}, Keypoint{0.5, 0.5, 0, 1, 1}};
    Displacement op{constant_field(4, 8, 1, 0), {0}, {0}, Interp::Nearest, Interp::Nearest,
                    BorderMode::Constant};
    ASSERT_TRUE(apply_geo(s, op, true).ok());
    EXPECT_EQ(px<std::uint8_t>(s.image, 0, 0), 10);
    EXPECT_EQ(px<std::uint8_t>(s.image, 0, 7), 0);
    ASSERT_EQ(s.boxes.size(), 1u);
    expect_box(s.boxes[0], 1, 1, 3, 3);
    ASSERT_EQ(s.keypoints.size(), 1u);
    EXPECT_EQ(s.keypoints[0].x, 4.5);
    EXPECT_EQ(s.keypoints[0].y, 2.5);
    // A constant field is a pure shift, so angle and scale keep their values up to rounding.
    EXPECT_NEAR(s.keypoints[0].angle, 0.25, 1e-9);
    EXPECT_NEAR(s.keypoints[0].scale, 2.0, 1e-9);
}
