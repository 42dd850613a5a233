// Affine and projective maps on continuous image coordinates: composition of
// affine maps, inversion of homographies and the fit of a homography to four
// point pairs. Pure functions, no allocation.
#pragma once

#include <array>
#include <optional>
#include <utility>

namespace vorns_core::geometry {

// (x, y) -> (m00 x + m01 y + m02, m10 x + m11 y + m12).
struct Affine2 {
    double m00 = 1, m01 = 0, m02 = 0;
    double m10 = 0, m11 = 1, m12 = 0;

    static Affine2 identity() { return {}; }

    // The map that applies *this first and next afterwards.
    Affine2 then(const Affine2& next) const;

    // Image of a point, the two products summed first and the constant last.
    std::pair<double, double> apply(double x, double y) const {
        return {(m00 * x + m01 * y) + m02, (m10 * x + m11 * y) + m12};
    }

    bool operator==(const Affine2&) const = default;
};

// (x, y) -> ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w),
// w = h20 x + h21 y + h22. Never rescaled to a standard form.
struct Homography {
    double h00 = 1, h01 = 0, h02 = 0;
    double h10 = 0, h11 = 1, h12 = 0;
    double h20 = 0, h21 = 0, h22 = 1;

    // Adjugate over determinant; none when |det| < 1e-15 or det is not finite.
    std::optional<Homography> inverse() const;

    using Point = std::array<double, 2>;
    // The map with h22 = 1 sending src[k] to dst[k], by Gauss-Jordan
    // elimination of the 8 x 9 system; none when a pivot is below 1e-12.
    static std::optional<Homography> from_quad(const std::array<Point, 4>& src,
                                               const std::array<Point, 4>& dst);

    bool operator==(const Homography&) const = default;
};

}  // namespace vorns_core::geometry

namespace vorns_core {
using geometry::Affine2;
using geometry::Homography;
}  // namespace vorns_core
