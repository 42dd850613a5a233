// The geometric operation of one transform and its application to a whole
// sample: image, extra images and masks through the geometric kernels, boxes
// and keypoints through the matching point map. Also the displacement field
// of the elastic transform and its forward inversion for geometry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "border.h"
#include "buffer.h"
#include "error.h"
#include "geometry.h"
#include "ops/resize.h"
#include "targets.h"

namespace vorns_core::pipeline {
struct Sample;
}

namespace vorns_core::geo {

// Per-pixel backward map: output pixel (j, i) shows the source point
// (j + 0.5 + dx[i w + j], i + 0.5 + dy[i w + j]). The planes are h x w x 1
// arrays, held as the kernels that made them returned them.
struct DispField {
    Array3<float> dx;
    Array3<float> dy;
    std::size_t h = 0;
    std::size_t w = 0;

    DispField() = default;
    DispField(Array3<float> dx_, Array3<float> dy_, std::size_t h_, std::size_t w_)
        : dx(std::move(dx_)), dy(std::move(dy_)), h(h_), w(w_) {}
    DispField(DispField&&) noexcept = default;
    DispField& operator=(DispField&&) noexcept = default;
    // A copy owns copies of the planes.
    DispField(const DispField& o) : dx(o.dx.clone()), dy(o.dy.clone()), h(o.h), w(o.w) {}
    DispField& operator=(const DispField& o) {
        if (this != &o) *this = DispField(o);
        return *this;
    }

    struct Found {
        double x, y, residual;
    };

    // Displacement sampled bilinearly at a continuous point, edges clamped.
    std::array<double, 2> at(double x, double y) const;
    // Fixed-point inversion of p + D(p) = target from a start point.
    Found iterate(double tx, double ty, double x, double y) const;
    // The output point that shows source point (x, y).
    std::array<double, 2> forward(double x, double y, double reach) const;
    // Output box covering a source box; may be empty (+inf, +inf, -inf, -inf).
    std::array<double, 4> map_box(double x_min, double y_min, double x_max, double y_max,
                                  double reach) const;
};

struct HFlip {};
struct VFlip {};
struct Transpose {};
struct Rot90 {
    std::uint8_t factor = 0;
};
struct CropResize {
    std::size_t x_min, y_min, x_max, y_max;
    std::size_t height, width;
    Interp interpolation, mask_interpolation;
};
struct Pad {
    std::vector<double> fill, fill_mask;
    std::size_t top, bottom, left, right;
    BorderMode border_mode;
};
struct Affine {
    std::vector<double> fill, fill_mask;
    geometry::Affine2 matrix;  // forward, source to output
    std::size_t height, width;
    targets::BboxMethod rotate_method;
    Interp interpolation, mask_interpolation;
    BorderMode border_mode;
};
struct Homography {
    std::vector<double> fill, fill_mask;
    geometry::Homography matrix;  // forward, source to output
    std::size_t height, width;
    Interp interpolation, mask_interpolation;
    BorderMode border_mode;
};
struct Displacement {
    DispField field;  // backward map, the image's size
    std::vector<double> fill, fill_mask;
    Interp interpolation, mask_interpolation;
    BorderMode border_mode;
};

using Geo = std::variant<HFlip, VFlip, Transpose, Rot90, CropResize, Pad, Affine, Homography,
                         Displacement>;

// Moves the whole sample. Fails, before anything changes, on an empty or
// over-limit output and on a singular matrix.
Status apply_geo(pipeline::Sample& sample, const Geo& op, bool remove_invisible);

// One buffer through the operation's kernel.
Result<Buf> geo_buf(const Buf& buf, const Geo& op, const geometry::Affine2& point_map, std::size_t out_h,
                    std::size_t out_w, bool is_mask);

}  // namespace vorns_core::geo
