// Internal interface of the transform catalogue: the per-kind arms that
// Transform::run dispatches to once a transform's probability roll has won,
// and the padding operation shared by PadIfNeeded and the crops.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "../error.h"
#include "../geo.h"
#include "../pipeline/sample.h"
#include "../rng.h"
#include "records.h"

namespace vorns_core::transforms {

using pipeline::Sample;

// Applies a transform without rolling its probability.
Status apply_forced(const Transform& t, Sample& sample, Rng& rng, bool remove_invisible);

// The padding that brings an H x W image to at least the target size; draws
// (top first, then left) only for the random position.
geo::Pad pad_geo(Rng& rng, std::size_t h, std::size_t w, std::size_t target_h,
                 std::size_t target_w, PadPosition position, BorderMode border_mode,
                 const FillList& fill, const FillList& fill_mask);

// Arms of the simple geometric kinds.
Status apply_hflip(Sample& s, bool remove_invisible);
Status apply_vflip(Sample& s, bool remove_invisible);
Status apply_transpose(Sample& s, bool remove_invisible);
Status apply_random_rotate90(Sample& s, Rng& rng, bool remove_invisible);
Status apply_crop(const rec::RandomCrop& r, bool random, Sample& s, Rng& rng,
                  bool remove_invisible);
Status apply_random_resized_crop(const rec::RandomResizedCrop& r, Sample& s, Rng& rng,
                                 bool remove_invisible);
Status apply_resize(const rec::Resize& r, Sample& s, bool remove_invisible);
Status apply_max_size(const rec::LongestMaxSize& r, bool longest, Sample& s, Rng& rng,
                      bool remove_invisible);
Status apply_pad_if_needed(const rec::PadIfNeeded& r, Sample& s, Rng& rng,
                           bool remove_invisible);

// Arms of the warping kinds.
Status apply_rotate(const rec::Rotate& r, Sample& s, Rng& rng, bool remove_invisible);
Status apply_affine(const rec::Affine& r, Sample& s, Rng& rng, bool remove_invisible);
Status apply_shift_scale_rotate(const rec::ShiftScaleRotate& r, Sample& s, Rng& rng,
                                bool remove_invisible);
Status apply_perspective(const rec::Perspective& r, Sample& s, Rng& rng, bool remove_invisible);

Status apply_elastic(const rec::ElasticTransform& r, Sample& s, Rng& rng, bool remove_invisible);

// The displacement planes of ElasticTransform, H x W each, row-major.
struct ElasticField {
    std::vector<float> dx, dy;
};
ElasticField elastic_field(double alpha, double sigma, bool approximate, bool same_dxdy,
                           NoiseDistribution noise, std::size_t h, std::size_t w, Rng& rng);
// Separable blur of a rows x cols float32 plane, edges replicated, taps summed
// in ascending order.
std::vector<float> blur_plane(const std::vector<float>& plane, std::size_t rows,
                              std::size_t cols, std::span<const float> kernel);
// Bilinear resize of a rows x cols plane to out_h x out_w.
std::vector<float> upsample_plane(const std::vector<float>& plane, std::size_t rows,
                                  std::size_t cols, std::size_t out_h, std::size_t out_w);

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

// Per-image steps of CLAHE and of CoarseDropout's hole filling (Sample's
// for_each_image hands them each image in turn). with_u8_io runs the CLAHE
// kernel on a uint8 buffer, or on a float32 buffer through a uint8 copy, and
// refuses uint16 and int32 buffers; fill_holes fills every hole of a buffer
// with the fill values or, for the random modes, with draws from rng. Their
// bodies arrive with the photometric kinds.
struct Hole {
    std::size_t x_min, y_min, x_max, y_max;
};
Status with_u8_io(Buf& buf, double clip_limit, std::size_t tiles_x, std::size_t tiles_y);
void fill_holes(Buf& buf, std::span<const Hole> holes, const DropoutFill& fill, Rng& rng);

// Rounds half away from zero and converts to an unsigned size: negative or
// NaN gives 0, too large gives the largest size.
std::size_t round_to_size(double v);
// The same with ties to even.
std::size_t round_even_to_size(double v);

}  // namespace vorns_core::transforms
