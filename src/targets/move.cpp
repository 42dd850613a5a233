// Boxes and keypoints following a geometric operation into the output image:
// under an affine map, a forward homography or a displacement field. Every
// mover works in place in one pass, keeps the survivors' order and ids, clips
// boxes to the output (lowering their visibility by the area they lose) and
// drops what can no longer be placed.
#include <algorithm>
#include <cmath>

#include "../geo.h"
#include "../targets.h"

namespace vorns_core::targets {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// fmod keeps the sign of phi, so one correction brings it into [0, 2 pi].
double reduced_angle(double phi) {
    const double r = std::fmod(phi, kTwoPi);
    return r < 0.0 ? r + kTwoPi : r;
}

// The larger length, or the other one when a length is NaN.
double larger(double a, double b) { return std::fmax(a, b); }

double clip_to(double v, double hi) { return std::min(hi, std::max(0.0, v)); }

// Clips a moved extent to the output and updates the box; false when the box
// is to be dropped.
bool place_box(BBox& b, double x0, double y0, double x1, double y1, double out_w, double out_h) {
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)))
        return false;
    const double a0 = std::max(x1 - x0, 0.0) * std::max(y1 - y0, 0.0);
    if (a0 <= 0.0) return false;
    x0 = clip_to(x0, out_w);
    x1 = clip_to(x1, out_w);
    y0 = clip_to(y0, out_h);
    y1 = clip_to(y1, out_h);
    const double a1 = std::max(x1 - x0, 0.0) * std::max(y1 - y0, 0.0);
    if (a1 <= 0.0) return false;
    b.x_min = x0;
    b.y_min = y0;
    b.x_max = x1;
    b.y_max = y1;
    b.visibility = (a1 / a0) * b.visibility;
    return true;
}

bool inside_output(double x, double y, double out_w, double out_h) {
    return x >= 0.0 && x < out_w && y >= 0.0 && y < out_h;
}

// Extent of a set of points; NaN coordinates are passed over, so a set with
// nothing usable stays at (+inf, +inf, -inf, -inf).
struct Extent {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;

    void add(double x, double y) {
        x0 = std::fmin(x0, x);
        y0 = std::fmin(y0, y);
        x1 = std::fmax(x1, x);
        y1 = std::fmax(y1, y);
    }
    std::array<double, 4> corners() const { return {x0, y0, x1, y1}; }
};

}  // namespace

void transform_boxes_with(std::vector<BBox>& boxes, double out_w, double out_h,
                          const BoxMap& map) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        BBox b = boxes[i];
        const auto [x0, y0, x1, y1] = map(b);
        if (place_box(b, x0, y0, x1, y1, out_w, out_h)) boxes[kept++] = b;
    }
    boxes.resize(kept);
}

void transform_boxes(std::vector<BBox>& boxes, const Affine2& m, bool ellipse,
                     std::size_t out_h, std::size_t out_w) {
    const double W = static_cast<double>(out_w);
    const double H = static_cast<double>(out_h);
    // NaN elements fail both tests and take the general path.
    const bool axis_aligned = std::fabs(m.m01) < 1e-12 && std::fabs(m.m10) < 1e-12;

    std::size_t kept = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        BBox b = boxes[i];
        Extent e;
        if (axis_aligned) {
            const auto [ax, ay] = m.apply(b.x_min, b.y_min);
            const auto [bx, by] = m.apply(b.x_max, b.y_max);
            e.add(ax, ay);
            e.add(bx, by);
        } else if (ellipse) {
            // Bounding box of the image of the ellipse inscribed in the box.
            const double a = (b.x_max - b.x_min) * 0.5;
            const double bb = (b.y_max - b.y_min) * 0.5;
            const auto [cx, cy] = m.apply((b.x_min + b.x_max) * 0.5, (b.y_min + b.y_max) * 0.5);
            const double hx = std::hypot(m.m00 * a, m.m01 * bb);
            const double hy = std::hypot(m.m10 * a, m.m11 * bb);
            e = Extent{cx - hx, cy - hy, cx + hx, cy + hy};
        } else {
            const std::pair<double, double> corners[4] = {
                {b.x_min, b.y_min}, {b.x_max, b.y_min}, {b.x_min, b.y_max}, {b.x_max, b.y_max}};
            for (const auto& [px, py] : corners) {
                const auto [x, y] = m.apply(px, py);
                e.add(x, y);
            }
        }
        if (place_box(b, e.x0, e.y0, e.x1, e.y1, W, H)) boxes[kept++] = b;
    }
    boxes.resize(kept);
}

void transform_keypoints(std::vector<Keypoint>& keypoints, const Affine2& m, std::size_t out_h,
                         std::size_t out_w, bool remove_invisible) {
    const double W = static_cast<double>(out_w);
    const double H = static_cast<double>(out_h);
    const double s = larger(std::hypot(m.m00, m.m10), std::hypot(m.m01, m.m11));

    std::size_t kept = 0;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        Keypoint k = keypoints[i];
        const auto [x, y] = m.apply(k.x, k.y);
        const double c = std::cos(k.angle), sn = std::sin(k.angle);
        const double dx = m.m00 * c + m.m01 * sn;
        const double dy = m.m10 * c + m.m11 * sn;
        k.x = x;
        k.y = y;
        k.angle = reduced_angle(std::atan2(dy, dx));
        k.scale = k.scale * s;
        if (!remove_invisible || inside_output(x, y, W, H)) keypoints[kept++] = k;
    }
    keypoints.resize(kept);
}

void transform_keypoints_with(std::vector<Keypoint>& keypoints, bool remove_invisible,
                              double out_w, double out_h, const PointMap& map) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        Keypoint k = keypoints[i];
        const std::optional<PointImage> p = map(k.x, k.y);
        if (!p) continue;
        const double c = std::cos(k.angle), sn = std::sin(k.angle);
        const double dx = p->j00 * c + p->j01 * sn;
        const double dy = p->j10 * c + p->j11 * sn;
        k.x = p->x;
        k.y = p->y;
        k.angle = reduced_angle(std::atan2(dy, dx));
        k.scale = k.scale * larger(std::hypot(p->j00, p->j10), std::hypot(p->j01, p->j11));
        if (!remove_invisible || inside_output(k.x, k.y, out_w, out_h)) keypoints[kept++] = k;
    }
    keypoints.resize(kept);
}

std::array<double, 4> projective_box(const Homography& h, const BBox& box) {
    struct Corner {
        double x, y, w;
    };
    auto weight = [&](double x, double y) { return (h.h20 * x + h.h21 * y) + h.h22; };
    Corner c[4] = {{box.x_min, box.y_min, 0}, {box.x_max, box.y_min, 0},
                   {box.x_max, box.y_max, 0}, {box.x_min, box.y_max, 0}};
    double largest = 0.0;  // fmax passes NaN weights over
    for (Corner& p : c) {
        p.w = weight(p.x, p.y);
        largest = std::fmax(largest, std::fabs(p.w));
    }
    const double t = std::max(1e-6 * largest, 1e-9);
    auto inside = [t](double w) { return w >= t; };

    Extent e;
    auto project = [&](double x, double y, double w) {
        e.add(((h.h00 * x + h.h01 * y) + h.h02) / w, ((h.h10 * x + h.h11 * y) + h.h12) / w);
    };
    // Walk the closed outline and cut it where the weight falls to t, so that
    // nothing behind the camera is projected.
    for (int k = 0; k < 4; ++k) {
        const Corner& p = c[k];
        const Corner& q = c[(k + 1) & 3];
        const bool p_in = inside(p.w);
        if (p_in && p.w > 1e-12) project(p.x, p.y, p.w);
        if (p_in != inside(q.w)) {
            const double s = (t - p.w) / (q.w - p.w);
            const double x = s * (q.x - p.x) + p.x;
            const double y = s * (q.y - p.y) + p.y;
            const double w = weight(x, y);
            if (!(w <= 1e-12)) project(x, y, w);
        }
    }
    return e.corners();
}

std::optional<PointImage> projective_point(const Homography& h, double x, double y) {
    const double w = (h.h20 * x + h.h21 * y) + h.h22;
    if (w <= 1e-12) return std::nullopt;
    const double u = (h.h00 * x + h.h01 * y) + h.h02;
    const double v = (h.h10 * x + h.h11 * y) + h.h12;
    const double w2 = w * w;
    return PointImage{u / w,
                      v / w,
                      (h.h00 * w - u * h.h20) / w2,
                      (h.h01 * w - u * h.h21) / w2,
                      (h.h10 * w - v * h.h20) / w2,
                      (h.h11 * w - v * h.h21) / w2};
}

std::array<double, 4> displacement_box(const geo::DispField& field, double reach,
                                       const BBox& box) {
    return field.map_box(box.x_min, box.y_min, box.x_max, box.y_max, reach);
}

std::optional<PointImage> displacement_point(const geo::DispField& field, double reach, double x,
                                             double y) {
    const auto p = field.forward(x, y, reach);
    const auto px = field.forward(x + 0.25, y, reach);
    const auto py = field.forward(x, y + 0.25, reach);
    return PointImage{p[0],
                      p[1],
                      (px[0] - p[0]) * 4.0,
                      (py[0] - p[0]) * 4.0,
                      (px[1] - p[1]) * 4.0,
                      (py[1] - p[1]) * 4.0};
}

}  // namespace vorns_core::targets
