// Composition, inversion and fitting of the geometric maps.
#include "geometry.h"

#include <cmath>

namespace vorns_core::geometry {

// Affine maps are chained by multiplying their matrices with the argument's on the left, so this
// map moves a point first and b second. Homographies are inverted through cofactors, or fitted to
// four point pairs by elimination on an 8 x 9 system. Both give nullopt when the number they would
// divide by is too close to zero.
Affine2 Affine2::then(const Affine2& b) const {
    const Affine2& a = *this;
    Affine2 r;
    r.m00 = b.m00 * a.m00 + b.m01 * a.m10;
    r.m01 = b.m00 * a.m01 + b.m01 * a.m11;
    r.m02 = b.m00 * a.m02 + b.m01 * a.m12 + b.m02;
    r.m10 = b.m10 * a.m00 + b.m11 * a.m10;
    r.m11 = b.m10 * a.m01 + b.m11 * a.m11;
    r.m12 = b.m10 * a.m02 + b.m11 * a.m12 + b.m12;
    return r;
}

std::optional<Homography> Homography::inverse() const {
    const double c00 = h11 * h22 - h12 * h21;
    const double c01 = h12 * h20 - h10 * h22;
    const double c02 = h10 * h21 - h11 * h20;
    const double det = h00 * c00 + h01 * c01 + h02 * c02;
    // NaN compares false with everything and would slip past the magnitude test, hence the
    // finiteness check.
    if (!std::isfinite(det) || std::fabs(det) < 1e-15) return std::nullopt;
    Homography r;
    // Cofactors land transposed: c00, c01 and c02 run along the first row but fill the first
    // column.
    r.h00 = (h11 * h22 - h12 * h21) / det;
    r.h01 = (h02 * h21 - h01 * h22) / det;
    r.h02 = (h01 * h12 - h02 * h11) / det;
    r.h10 = (h12 * h20 - h10 * h22) / det;
    r.h11 = (h00 * h22 - h02 * h20) / det;
    r.h12 = (h02 * h10 - h00 * h12) / det;
    r.h20 = (h10 * h21 - h11 * h20) / det;
    r.h21 = (h01 * h20 - h00 * h21) / det;
    r.h22 = (h00 * h11 - h01 * h10) / det;
    return r;
}

namespace {

// Magnitude order in which NaN ranks above every number, infinity included.
bool magnitude_less(double a, double b) {
    const double fa = std::fabs(a), fb = std::fabs(b);
    if (std::isnan(fa)) return false;
    if (std::isnan(fb)) return true;
    return fa < fb;
}

}  // namespace

std::optional<Homography> Homography::from_quad(const std::array<Point, 4>& src,
                                                const std::array<Point, 4>& dst) {
    double m[8][9];
    for (int k = 0; k < 4; ++k) {
        const double sx = src[k][0], sy = src[k][1], dx = dst[k][0], dy = dst[k][1];
        double* r0 = m[2 * k];
        double* r1 = m[2 * k + 1];
        // Each pair gives two linear equations, the projective division multiplied out with h22
        // fixed at 1. Source (2, 3) going to x = 10 gives 2 3 1 0 0 0 -20 -30 | 10.
        r0[0] = sx, r0[1] = sy, r0[2] = 1, r0[3] = 0, r0[4] = 0, r0[5] = 0;
        r0[6] = -sx * dx, r0[7] = -sy * dx, r0[8] = dx;
        r1[0] = 0, r1[1] = 0, r1[2] = 0, r1[3] = sx, r1[4] = sy, r1[5] = 1;
        r1[6] = -sx * dy, r1[7] = -sy * dy, r1[8] = dy;
    }
    for (int c = 0; c < 8; ++c) {
        int best = c;
        for (int r = c + 1; r < 8; ++r) {
            // Ties go to the later row.
            if (!magnitude_less(m[r][c], m[best][c])) best = r;
        }
        if (std::fabs(m[best][c]) < 1e-12) return std::nullopt;
        if (best != c) {
            for (int j = 0; j < 9; ++j) std::swap(m[best][j], m[c][j]);
        }
        const double p = m[c][c];
        // Rows above the pivot are cleared as well as those below, so only the diagonal remains
        // and each unknown is one division, without back substitution.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / p;
            if (f == 0.0) continue;
            for (int j = c; j < 9; ++j) m[r][j] = m[r][j] - m[c][j] * f;
        }
    }
    double h[8];
    for (int k = 0; k < 8; ++k) h[k] = m[k][8] / m[k][k];
    Homography out;
    out.h00 = h[0], out.h01 = h[1], out.h02 = h[2];
    out.h10 = h[3], out.h11 = h[4], out.h12 = h[5];
    out.h20 = h[6], out.h21 = h[7], out.h22 = 1.0;
    return out;
}

}  // namespace vorns_core::geometry
