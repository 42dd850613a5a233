// What every family file of the catalogue provides, and what they share.
// Each transform kind has two overloads on its record type, kept side by side
// in its family file:
//   rules(checker, record): the kind's parameter rules, checked at validation;
//   step(record, sample, rng, remove_invisible): its draws in their fixed order,
//     its applied record and its effect, once its probability roll has won.
// Transform::validate_at and Transform::run pick the overloads with
// std::visit, so a new kind needs no other wiring.
// Family files: compose.cpp (compositions, the roll), simple_geo.cpp (flips,
// quarter turns, crops, resizes, padding), warp_geo.cpp (Rotate, Affine,
// ShiftScaleRotate, Perspective), elastic.cpp, color.cpp (ColorJitter,
// RandomBrightnessContrast, RandomGamma), hsv_gray.cpp (HueSaturationValue,
// CLAHE, ToGray), dropout.cpp (CoarseDropout), normalize.cpp, blur_noise.cpp
// (GaussianBlur, GaussNoise).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "../geo.h"
#include "../pipeline/sample.h"
#include "../rng.h"
#include "../text.h"
#include "records.h"

namespace vorns_core::ops::hsv {
struct HsvEdit;
}

namespace vorns_core::transforms {

using pipeline::Sample;

// ---------------------------------------------------------------------------
// Validation

inline AugError fault(std::string_view message) { return error::param(message); }

// "(lo, hi)", each end in the row form of numbers (1.0, 1e16, NaN).
std::string range_text(const Pair& r);

// The shared checks, bound to the name of the transform under validation.
struct Checker {
    std::string_view name;
    std::size_t depth;

    Status range(std::string_view field, const Pair& r) const;
    // `who` is the kind's name, or "<kind> (fill_mask)" for the mask fill.
    static Status fill(std::string_view who, const FillList& values);
    Status mask_fill(const FillList& values) const;
    Status fills(const FillList& image_fill, const FillList& mask) const;
    // A size within vorns' side limit.
    Status side(std::string_view field, std::size_t value) const;
    // An output size: both sides > 0 and within the side limit.
    Status hw(std::size_t height, std::size_t width) const;
    Status children(const TransformList& list) const;
};

// ---------------------------------------------------------------------------
// The two overloads of every kind, by family file.

#define VORNS_KIND(R)                                                                  \
    Status rules(const Checker& c, const rec::R& r);                                   \
    Status step(const rec::R& r, Sample& s, Rng& rng, bool remove_invisible);
// compose.cpp
VORNS_KIND(Compose)
VORNS_KIND(OneOf)
VORNS_KIND(SomeOf)
VORNS_KIND(Sequential)
// simple_geo.cpp
VORNS_KIND(HorizontalFlip)
VORNS_KIND(VerticalFlip)
VORNS_KIND(Transpose)
VORNS_KIND(RandomRotate90)
VORNS_KIND(RandomCrop)
VORNS_KIND(CenterCrop)
VORNS_KIND(RandomResizedCrop)
VORNS_KIND(Resize)
VORNS_KIND(LongestMaxSize)
VORNS_KIND(SmallestMaxSize)
VORNS_KIND(PadIfNeeded)
// warp_geo.cpp
VORNS_KIND(Rotate)
VORNS_KIND(Affine)
VORNS_KIND(ShiftScaleRotate)
VORNS_KIND(Perspective)
// elastic.cpp
VORNS_KIND(ElasticTransform)
// color.cpp
VORNS_KIND(ColorJitter)
VORNS_KIND(RandomBrightnessContrast)
VORNS_KIND(RandomGamma)
// hsv_gray.cpp
VORNS_KIND(HueSaturationValue)
VORNS_KIND(CLAHE)
VORNS_KIND(ToGray)
// dropout.cpp
VORNS_KIND(CoarseDropout)
// normalize.cpp
VORNS_KIND(Normalize)
// blur_noise.cpp
VORNS_KIND(GaussianBlur)
VORNS_KIND(GaussNoise)
#undef VORNS_KIND

// Applies a transform without rolling its probability.
Status apply_forced(const Transform& t, Sample& sample, Rng& rng, bool remove_invisible);

// The padding that brings an H x W image to at least the target size; draws
// (top first, then left) only for the random position.
geo::Pad pad_geo(Rng& rng, std::size_t h, std::size_t w, std::size_t target_h,
                 std::size_t target_w, PadPosition position, BorderMode border_mode,
                 const FillList& fill, const FillList& fill_mask);

// ---------------------------------------------------------------------------
// Helpers shared by family files (and reached by the tests)

// The displacement planes of ElasticTransform, H x W each, row-major.
struct ElasticField {
    Array3<float> dx, dy;
};
ElasticField elastic_field(double alpha, double sigma, bool approximate, bool same_dxdy,
                           NoiseDistribution noise, std::size_t h, std::size_t w, Rng& rng);
// Separable blur of a float32 plane, edges replicated, taps summed in
// ascending order.
Array3<float> blur_plane(const Array3<float>& plane, std::span<const float> kernel);
// Bilinear resize of a plane to out_h x out_w.
Array3<float> upsample_plane(const Array3<float>& plane, std::size_t out_h, std::size_t out_w);

struct FitResult {
    Affine2 matrix;
    std::size_t height, width;
};
// The smallest whole-pixel output holding the warped h x w image, and the
// matrix shifted so that output starts at the origin.
FitResult fit_affine(const Affine2& m, std::size_t h, std::size_t w);
// The largest axis-aligned rectangle (width, height) inside a w x h rectangle
// turned by angle radians.
std::array<double, 2> rotated_rect_with_max_area(double w, double h, double angle);
// One scale factor of Affine: with balanced set and lo < 1 < hi, either half
// of the range with probability one half (two draws); otherwise one uniform draw.
double draw_scale(bool balanced, Rng& rng, double lo, double hi);

// Per-image steps of CLAHE, HueSaturationValue and CoarseDropout's hole
// filling (Sample's for_each_image hands them each image in turn). with_u8_io
// runs an 8-bit kernel (CLAHE with its clip limit and tile grid, or the HSV
// edit) on a uint8 buffer, or on a float32 buffer through a uint8 copy (x * 255
// rounded half away from zero, clamped, NaN to 0; back as v / 255), and refuses
// uint16 and int32 buffers with "unsupported image dtype {}"; fill_holes fills
// every hole of a buffer with the fill values or, for the random modes, with
// draws from rng.
struct Hole {
    std::size_t x_min, y_min, x_max, y_max;
};
Status with_u8_io(Buf& buf, double clip_limit, std::size_t tiles_x, std::size_t tiles_y);
Status with_u8_io(Buf& buf, const ops::hsv::HsvEdit& edit);
void fill_holes(Buf& buf, std::span<const Hole> holes, const DropoutFill& fill, Rng& rng);

// Rounds half away from zero and converts to an unsigned size: negative or
// NaN gives 0, too large gives the largest size.
std::size_t round_to_size(double v);
// The same with ties to even.
std::size_t round_even_to_size(double v);

}  // namespace vorns_core::transforms
