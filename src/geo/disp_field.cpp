// The displacement field of the elastic transform, inverted for geometry:
// pixels are pulled backwards through the field, so boxes and keypoints are
// pushed forwards by a fixed-point iteration, rescued by a coarse grid search
// when the iteration does not settle. Pure reads of an immutable field; no
// allocation.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "../geo.h"

namespace vorns_core::geo {

namespace {

// floor(v) as an index: NaN and negatives give 0, huge values saturate.
std::size_t to_index(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 9.2e18) return static_cast<std::size_t>(INT64_MAX);
    return static_cast<std::size_t>(v);
}

// v as a signed integer (v already whole): NaN gives 0, out of range saturates.
std::int64_t to_signed(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Clamp that lets NaN through unchanged.
double clamp_keep_nan(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Growing extent whose min and max pass NaN over.
struct Extent {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;

    void add(double ax, double ay, double bx, double by) {
        x0 = std::fmin(x0, ax);
        y0 = std::fmin(y0, ay);
        x1 = std::fmax(x1, bx);
        y1 = std::fmax(y1, by);
    }
    void add(std::array<double, 2> p) { add(p[0], p[1], p[0], p[1]); }
};

}  // namespace

std::array<double, 2> DispField::at(double x, double y) const {
    const double cx = clamp_keep_nan(x - 0.5, 0.0, static_cast<double>(w - 1));
    const double cy = clamp_keep_nan(y - 0.5, 0.0, static_cast<double>(h - 1));
    const std::size_t x0 = to_index(std::floor(cx));
    const std::size_t y0 = to_index(std::floor(cy));
    const std::size_t x1 = std::min(x0 + 1, w - 1);
    const std::size_t y1 = std::min(y0 + 1, h - 1);
    const double fx = cx - static_cast<double>(x0);
    const double fy = cy - static_cast<double>(y0);

    auto sample = [&](const Array3<float>& a) {
        const float* p = a.data();
        const double p00 = p[y0 * w + x0], p01 = p[y0 * w + x1];
        const double p10 = p[y1 * w + x0], p11 = p[y1 * w + x1];
        const double top = p00 + fx * (p01 - p00);
        const double bottom = p10 + fx * (p11 - p10);
        return top + fy * (bottom - top);
    };
    return {sample(dx), sample(dy)};
}

DispField::Found DispField::iterate(double tx, double ty, double x, double y) const {
    double px = x, py = y;
    for (int step = 0; step < 32; ++step) {
        const auto d = at(px, py);
        const double nx = tx - d[0], ny = ty - d[1];
        const double change = std::fabs(nx - px) + std::fabs(ny - py);
        px = nx;
        py = ny;
        if (change < 1e-5) break;
    }
    const auto d = at(px, py);
    return {px, py, std::hypot(px + d[0] - tx, py + d[1] - ty)};
}

std::array<double, 2> DispField::forward(double x, double y, double reach) const {
    const Found first = iterate(x, y, x, y);
    if (first.residual < 0.05) return {first.x, first.y};

    // Look for a better start among a coarse grid of pixels around the point;
    // the step grows with the window so fewer than 128 rows and columns are seen.
    const double side = static_cast<double>(std::max(h, w));
    const std::int64_t R = std::max<std::int64_t>(to_signed(std::ceil(std::fmin(reach, side))), 0);
    const std::int64_t step = std::max<std::int64_t>(1, (2 * R + 3) / 64);
    const std::int64_t cy = to_signed(std::floor(clamp_keep_nan(y, -1.0, static_cast<double>(h))));
    const std::int64_t cx = to_signed(std::floor(clamp_keep_nan(x, -1.0, static_cast<double>(w))));
    const auto H = static_cast<std::int64_t>(h), W = static_cast<std::int64_t>(w);
    const std::int64_t r_begin = std::max<std::int64_t>(cy - R - 1, 0);
    const std::int64_t r_end = std::min(H, cy + R + 2);
    const std::int64_t c_begin = std::max<std::int64_t>(cx - R - 1, 0);
    const std::int64_t c_end = std::min(W, cx + R + 2);

    double best_x = x, best_y = y, best_d = INFINITY;
    for (std::int64_t r = r_begin; r < r_end; r += step) {
        const std::size_t row = static_cast<std::size_t>(r) * w;
        for (std::int64_t c = c_begin; c < c_end; c += step) {
            const std::size_t i = row + static_cast<std::size_t>(c);
            const double sx = static_cast<double>(c) + 0.5 + static_cast<double>(dx.data()[i]);
            const double sy = static_cast<double>(r) + 0.5 + static_cast<double>(dy.data()[i]);
            const double d = std::hypot(sx - x, sy - y);
            if (d < best_d) {
                best_d = d;
                best_x = static_cast<double>(c) + 0.5;
                best_y = static_cast<double>(r) + 0.5;
            }
        }
    }
    const Found second = iterate(x, y, best_x, best_y);
    if (first.residual > second.residual) return {second.x, second.y};
    return {first.x, first.y};
}

std::array<double, 4> DispField::map_box(double x_min, double y_min, double x_max, double y_max,
                                         double reach) const {
    Extent e;

    // Output pixels whose source point falls inside the box.
    const double m = std::ceil(reach) + 1.0;
    const std::size_t c_begin = to_index(std::floor(x_min - m));
    const std::size_t c_end = std::min(w, to_index(std::ceil(x_max + m)));
    const std::size_t r_begin = to_index(std::floor(y_min - m));
    const std::size_t r_end = std::min(h, to_index(std::ceil(y_max + m)));
    for (std::size_t r = r_begin; r < r_end; ++r) {
        const float* row_dx = dx.data() + r * w;
        const float* row_dy = dy.data() + r * w;
        const double sy_base = static_cast<double>(r) + 0.5;
        for (std::size_t c = c_begin; c < c_end; ++c) {
            const double sx = static_cast<double>(c) + 0.5 + static_cast<double>(row_dx[c]);
            const double sy = sy_base + static_cast<double>(row_dy[c]);
            if (x_min <= sx && sx <= x_max && y_min <= sy && sy <= y_max)
                e.add(static_cast<double>(c), static_cast<double>(r), static_cast<double>(c + 1),
                      static_cast<double>(r + 1));
        }
    }

    // The box outline pushed forwards, so that parts of the box no pixel
    // centre lands on still count.
    const double bw = x_max - x_min;
    const std::size_t n = std::max<std::size_t>(to_index(std::ceil(bw)), 1);
    const double nd = static_cast<double>(n);
    for (std::size_t i = 0; i <= n; ++i) {
        const double x = static_cast<double>(i) * bw / nd + x_min;
        e.add(forward(x, y_min, reach));
        e.add(forward(x, y_max, reach));
    }
    const double bh = y_max - y_min;
    const std::size_t k = to_index(std::ceil(bh));
    if (k >= 2) {
        const double kd = static_cast<double>(k);
        for (std::size_t j = 1; j < k; ++j) {
            const double y = static_cast<double>(j) * bh / kd + y_min;
            e.add(forward(x_min, y, reach));
            e.add(forward(x_max, y, reach));
        }
    }
    return {e.x0, e.y0, e.x1, e.y1};
}

}  // namespace vorns_core::geo
