// Family file of the warping kinds: Rotate, Affine and ShiftScaleRotate through one
// random affine map, and Perspective through a random homography. Matrices
// are built as chains of elementary maps, in a fixed order, so their floating
// point results are reproducible to the bit.
#include <algorithm>
#include <cmath>
#include <limits>

#include "../ops/element.h"
#include "../text.h"
#include "steps.h"

namespace vorns_core::transforms {

namespace {

using text::format;

// Pi / 180. Record angles are in degrees and are converted just before the trigonometry.
constexpr double kDegToRad = 0.017453292519943295;

// The six numbers are the two rows of x' = m0 x + m1 y + m2 and y' = m3 x + m4 y + m5.
Affine2 translation(double a, double b) { return Affine2{1, 0, a, 0, 1, b}; }
Affine2 scaling(double p, double q) { return Affine2{p, 0, 0, 0, q, 0}; }
// With y pointing down, a positive angle turns the picture counter-clockwise on screen: at 90
// degrees the point (1, 0) goes to (0, -1), from right to top.
Affine2 rotation(double theta) {
    double s, c;
    ::sincos(theta, &s, &c);
    return Affine2{c, s, 0, -s, c, 0};
}
// kx moves x in proportion to y, and ky moves y in proportion to x. Both are slopes, not angles.
Affine2 shear(double kx, double ky) { return Affine2{1, kx, 0, ky, 1, 0}; }

json::Value size_value(std::size_t v) { return json::Value(std::uint64_t{v}); }

}  // namespace

// Takes the bounding box of the four mapped corners. A 100 x 50 (w x h) image turned 90 degrees
// about its centre spans x 25 to 75 and y -25 to 75, so the output is 50 wide and 100 high and the
// matrix is shifted by (-25, 25).
FitResult fit_affine(const Affine2& m, std::size_t h, std::size_t w) {
    const double W = static_cast<double>(w), H = static_cast<double>(h);
    const double corners[4][2] = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const auto& c : corners) {
        auto [x, y] = m.apply(c[0], c[1]);
        // NaN coordinates are skipped, so one bad corner does not spoil the box made by the
        // others.
        if (!std::isnan(x)) min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        if (!std::isnan(y)) min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    // The 1e-6 slack absorbs rounding noise: a right edge at 75.00000000000001 would otherwise
    // round up to 76 and add an empty column.
    const double x0 = std::floor(min_x + 1e-6), y0 = std::floor(min_y + 1e-6);
    std::size_t width = ops::trunc_sat_u64(std::ceil(max_x - 1e-6) - x0);
    std::size_t height = ops::trunc_sat_u64(std::ceil(max_y - 1e-6) - y0);
    // An extent thinner than the slack, such as 25 to 25.0000005, comes to 0 here, and the output
    // needs at least one pixel.
    if (width == 0) width = 1;
    if (height == 0) height = 1;
    return FitResult{m.then(translation(-x0, -y0)), height, width};
}

// Works from the absolute sine and cosine, so the direction of the turn does not matter. Two cases
// follow, depending on whether the short side alone limits the rectangle.
std::array<double, 2> rotated_rect_with_max_area(double w, double h, double angle) {
    if (w <= 0 || h <= 0) return {0.0, 0.0};
    const bool wide = w >= h;
    const double side_short = h <= w ? h : w;
    const double side_long = w >= h ? w : h;
    const double sa = std::fabs(std::sin(angle)), ca = std::fabs(std::cos(angle));
    double wr, hr;
    // Here the short side is the only limit: 200 x 50 at 30 degrees has 50 <= 173.2, so x = 25 and
    // the result is 50 x 28.9. The second test sends angles near 45 degrees this way too, because
    // cos2a in the other branch would be close to zero.
    if (side_short <= 2.0 * sa * ca * side_long || std::fabs(sa - ca) < 1e-10) {
        const double x = 0.5 * side_short;
        if (wide) {
            wr = x / std::max(sa, 1e-12);
            hr = x / std::max(ca, 1e-12);
        } else {
            wr = x / std::max(ca, 1e-12);
            hr = x / std::max(sa, 1e-12);
        }
    } else {
        // All four sides limit the rectangle, and cos2a is the cosine of twice the angle. For 200
        // x 100 at 10 degrees this gives about 191.1 x 67.8.
        const double cos2a = std::cos(angle) * std::cos(angle) - std::sin(angle) * std::sin(angle);
        wr = (w * ca - h * sa) / cos2a;
        hr = (h * ca - w * sa) / cos2a;
    }
    // The result is capped at the input's own sides: 200 x 100 at 90 degrees gives 100 x 200, and
    // the height is cut to 100. A NaN, as from a NaN angle, falls back to the full side.
    wr = std::isnan(wr) ? w : std::min(wr, w);
    hr = std::isnan(hr) ? h : std::min(hr, h);
    return {wr, hr};
}

double draw_scale(bool balanced, Rng& rng, double lo, double hi) {
    if (balanced && lo < 1.0 && 1.0 < hi) {
        // t picks the half and u the place in it. Both are drawn before the choice, so either half
        // uses the same number of draws. For 0.5 to 2 with u = 0.5, t = 0.3 gives 0.75 and t = 0.7
        // gives 1.5.
        const double t = rng.unit();
        const double u = rng.unit();
        auto blend = [u](double a, double b) {
            const double d = b - a;
            if (std::isfinite(d)) return a + d * u;
            return (a * (1.0 - u)) + (b * u);
        };
        return t < 0.5 ? blend(lo, 1.0) : blend(1.0, hi);
    }
    return rng.uniform(lo, hi);
}

Status rules(const Checker& c, const rec::Rotate& r) {
    VORNS_TRY(c.range("limit", r.limit));
    VORNS_TRY(c.fills(r.fill, r.fill_mask));
    // Each option sets the output size by itself. The step tests fit_output first, so with both
    // set crop_border would have no effect.
    if (r.fit_output && r.crop_border)
        return fault(format("{}: fit_output and crop_border are mutually exclusive", c.name));
    return {};
}

Status step(const rec::Rotate& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    // The centre is in edge coordinates, where the image spans 0 to W, so W = 4 gives 2.0 and not
    // 1.5. fit_affine takes its corners in the same coordinates.
    const double cx = static_cast<double>(W) * 0.5, cy = static_cast<double>(H) * 0.5;
    const double angle = rng.uniform(r.limit[0], r.limit[1]);
    const double theta = angle * kDegToRad;
    // The chain applies from left to right: the centre goes to the origin, the turn happens there,
    // and the centre goes back.
    Affine2 m = translation(-cx, -cy).then(rotation(theta)).then(translation(cx, cy));
    std::size_t height = H, width = W;
    if (r.fit_output) {
        auto fit = fit_affine(m, H, W);
        m = fit.matrix, height = fit.height, width = fit.width;
    } else if (r.crop_border) {
        auto [wr, hr] =
            rotated_rect_with_max_area(static_cast<double>(W), static_cast<double>(H), theta);
        // Rounding down keeps the crop inside the valid area, and the lower bound keeps at least
        // one pixel. std::clamp needs 1 <= W and 1 <= H, so the image must not be empty.
        width = std::clamp<std::size_t>(ops::trunc_sat_u64(std::floor(wr)), 1, W);
        height = std::clamp<std::size_t>(ops::trunc_sat_u64(std::floor(hr)), 1, H);
        // Moves the crop's corner to the origin while keeping it centred: 200 x 100 cut to 191 x
        // 67 shifts by (-4.5, -16.5).
        m = m.then(translation((static_cast<double>(W) - static_cast<double>(width)) * -0.5,
                               (static_cast<double>(H) - static_cast<double>(height)) * -0.5));
    }
    s.record("Rotate", [&] {
        return json::Object{
            {"angle", angle}, {"height", size_value(height)}, {"width", size_value(width)}};
    });
    return geo::apply_geo(s,
                          geo::Affine{r.fill, r.fill_mask, m, height, width, r.rotate_method,
                                      r.interpolation, r.mask_interpolation, r.border_mode},
                          remove_invisible);
}

Status rules(const Checker& c, const rec::Affine& r) {
    VORNS_TRY(c.range("scale_x", r.scale_x));
    VORNS_TRY(c.range("scale_y", r.scale_y));
    VORNS_TRY(c.range("translate_x", r.translate_x));
    VORNS_TRY(c.range("translate_y", r.translate_y));
    VORNS_TRY(c.range("rotate", r.rotate));
    VORNS_TRY(c.range("shear_x", r.shear_x));
    VORNS_TRY(c.range("shear_y", r.shear_y));
    // Testing the lower ends is enough, since range() has already ensured lo <= hi.
    if (!(r.scale_x[0] > 0.0 && r.scale_y[0] > 0.0))
        return fault(format("{}: scale must be > 0", c.name));
    // The tangent taken in the step grows without bound towards 90 degrees. Both ends are tested
    // because the range may be negative: (-95, 10) is refused for its 95.
    for (const Pair* shear : {&r.shear_x, &r.shear_y})
        if (!(std::fmax(std::fabs((*shear)[0]), std::fabs((*shear)[1])) < 90.0))
            return fault(format("{}: |shear| must be < 90 degrees", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status step(const rec::Affine& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    const double cx = static_cast<double>(W) * 0.5, cy = static_cast<double>(H) * 0.5;
    // The draw order is scale, translation, rotation, shear, x before y in each pair. Changing it
    // gives other images for the same seed.
    const double sx = draw_scale(r.balanced_scale, rng, r.scale_x[0], r.scale_x[1]);
    // With keep_ratio the y scale is not drawn at all, so the later draws come from earlier places
    // in the random stream. The scale_y range is still validated.
    const double sy =
        r.keep_ratio ? sx : draw_scale(r.balanced_scale, rng, r.scale_y[0], r.scale_y[1]);
    double tx, ty;
    // Pixel mode draws whole numbers with both ends included, after cutting the bounds towards
    // zero: (-2.7, 3.9) draws from -2 to 3.
    if (r.translate_px) {
        tx = static_cast<double>(
            rng.int_inclusive(ops::trunc_sat_i64(r.translate_x[0]), ops::trunc_sat_i64(r.translate_x[1])));
        ty = static_cast<double>(
            rng.int_inclusive(ops::trunc_sat_i64(r.translate_y[0]), ops::trunc_sat_i64(r.translate_y[1])));
    } else {
        const double fx = rng.uniform(r.translate_x[0], r.translate_x[1]);
        const double fy = rng.uniform(r.translate_y[0], r.translate_y[1]);
        // A fraction of the side, cut to whole pixels towards zero: 0.1 of 55 is 5.5 and moves by
        // 5, and -0.1 moves by -5.
        tx = std::trunc(fx * static_cast<double>(W));
        ty = std::trunc(fy * static_cast<double>(H));
    }
    const double rot = rng.uniform(r.rotate[0], r.rotate[1]);
    const double shx = rng.uniform(r.shear_x[0], r.shear_x[1]);
    const double shy = rng.uniform(r.shear_y[0], r.shear_y[1]);
    // The shear angles are negated: 45 degrees gives kx = -1, so a point 10 px below the centre
    // moves 10 px left.
    const double kx = std::tan(-(shx * kDegToRad)), ky = std::tan(-(shy * kDegToRad));
    const double theta = rot * kDegToRad;
    // Scaling, rotation and shear act about the centre in this order, and swapping them gives a
    // different map. The translation is folded into the move back.
    Affine2 m = translation(-cx, -cy)
                    .then(scaling(sx, sy))
                    .then(rotation(theta))
                    .then(shear(kx, ky))
                    .then(translation(cx + tx, cy + ty));
    std::size_t height = H, width = W;
    // Fitting shifts the box back to the origin, so the whole-pixel translation cancels out of the
    // result, though it is still recorded.
    if (r.fit_output) {
        auto fit = fit_affine(m, H, W);
        m = fit.matrix, height = fit.height, width = fit.width;
    }
    s.record("Affine", [&] {
        return json::Object{{"height", size_value(height)},        {"rotate", rot},
                            {"scale", json::Array{sx, sy}},        {"shear", json::Array{shx, shy}},
                            {"translate_px", json::Array{tx, ty}}, {"width", size_value(width)}};
    });
    return geo::apply_geo(s,
                          geo::Affine{r.fill, r.fill_mask, m, height, width, r.rotate_method,
                                      r.interpolation, r.mask_interpolation, r.border_mode},
                          remove_invisible);
}

Status rules(const Checker& c, const rec::ShiftScaleRotate& r) {
    VORNS_TRY(c.range("shift_limit_x", r.shift_limit_x));
    VORNS_TRY(c.range("shift_limit_y", r.shift_limit_y));
    VORNS_TRY(c.range("scale_limit", r.scale_limit));
    VORNS_TRY(c.range("rotate_limit", r.rotate_limit));
    // The record holds the scale factor itself, which the step uses directly. The message counts
    // the limit from 1 instead, so its -1 is the 0 tested here.
    if (!(r.scale_limit[0] > 0.0))
        return fault(
            format("{}: scale must stay > 0 (scale_limit lower bound > -1)", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status step(const rec::ShiftScaleRotate& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    const double cx = static_cast<double>(W) * 0.5, cy = static_cast<double>(H) * 0.5;
    // The draw order differs from Affine: angle first, then scale, then the two shifts.
    const double angle = rng.uniform(r.rotate_limit[0], r.rotate_limit[1]);
    const double scale = rng.uniform(r.scale_limit[0], r.scale_limit[1]);
    const double dx = rng.uniform(r.shift_limit_x[0], r.shift_limit_x[1]);
    const double dy = rng.uniform(r.shift_limit_y[0], r.shift_limit_y[1]);
    // Shifts are fractions of the side, cut towards zero to whole pixels: 0.0625 of 101 is 6.3125
    // and moves by 6.
    const double dx_px = std::trunc(dx * static_cast<double>(W));
    const double dy_px = std::trunc(dy * static_cast<double>(H));
    // One factor serves both axes, so proportions are kept. The output stays H x W, and what moves
    // beyond it is cut off.
    Affine2 m = translation(-cx, -cy)
                    .then(scaling(scale, scale))
                    .then(rotation(angle * kDegToRad))
                    .then(translation(cx + dx_px, cy + dy_px));
    s.record("ShiftScaleRotate", [&] {
        return json::Object{{"angle", angle}, {"dx_px", dx_px}, {"dy_px", dy_px}, {"scale", scale}};
    });
    return geo::apply_geo(s,
                          geo::Affine{r.fill, r.fill_mask, m, H, W, r.rotate_method,
                                      r.interpolation, r.mask_interpolation, r.border_mode},
                          remove_invisible);
}

Status rules(const Checker& c, const rec::Perspective& r) {
    VORNS_TRY(c.range("scale", r.scale));
    // The drawn value multiplies normal noise as its standard deviation, so zero is allowed and
    // leaves the corners in place.
    if (!(r.scale[0] >= 0.0)) return fault(format("{}.scale must be >= 0", c.name));
    return c.fills(r.fill, r.fill_mask);
}

Status step(const rec::Perspective& r, Sample& s, Rng& rng, bool remove_invisible) {
    const std::size_t H = s.image.h(), W = s.image.w();
    const double Wf = static_cast<double>(W), Hf = static_cast<double>(H);
    const double scale = rng.uniform(r.scale[0], r.scale[1]);
    double f[8];
    // Eight insets, two per corner, each a normal number made from two uniform draws by the
    // Box-Muller method.
    for (double& v : f) {
        const double u1 = rng.unit();
        const double u2 = rng.unit();
        // With u1 below 1 the logarithm's argument stays above zero, even when u1 is 0.
        const double radius = std::sqrt(std::log(1.0 - u1) * -2.0);
        const double n = std::cos(u2 * 6.283185307179586) * radius * scale;
        // Folds the noise into [0, 0.32), so -0.35 becomes 0.03. Opposite corners therefore cannot
        // cross: left ones stay below 0.32 W and right ones above 0.68 W.
        v = std::fmod(std::fabs(n), 0.32);
    }
    using Point = geometry::Homography::Point;
    // Corners run top left, top right, bottom right, bottom left. dst must list them in the same
    // order, as they are paired by index.
    const std::array<Point, 4> src{{{f[0] * Wf, f[1] * Hf},
                                    {(1 - f[2]) * Wf, f[3] * Hf},
                                    {(1 - f[4]) * Wf, (1 - f[5]) * Hf},
                                    {f[6] * Wf, (1 - f[7]) * Hf}}};
    auto dist = [](const Point& a, const Point& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
    // The output takes the longer of each pair of opposite edges, and at least 2 px.
    const double wd = std::max({dist(src[1], src[0]), dist(src[2], src[3]), 2.0});
    const double hd = std::max({dist(src[2], src[1]), dist(src[3], src[0]), 2.0});
    const std::size_t w = ops::trunc_sat_u64(std::trunc(wd)), h = ops::trunc_sat_u64(std::trunc(hd));
    const double wf = static_cast<double>(w), hf = static_cast<double>(h);
    const std::array<Point, 4> dst{{{0, 0}, {wf, 0}, {wf, hf}, {0, hf}}};
    auto fitted = geometry::Homography::from_quad(src, dst);
    if (!fitted) return error::input("Perspective: degenerate quadrilateral");
    geometry::Homography m = *fitted;
    std::size_t out_h = h, out_w = w;
    if (r.fit_output) {
        // The box starts as the rectangle the quadrilateral maps to and grows to hold the image's
        // own corners.
        double lo_x = 0, lo_y = 0, hi_x = wf, hi_y = hf;
        const double corners[4][2] = {{0, 0}, {Wf, 0}, {Wf, Hf}, {0, Hf}};
        for (const auto& c : corners) {
            const double x = c[0], y = c[1];
            const double d = m.h20 * x + m.h21 * y + m.h22;
            // A corner whose divisor is not clearly positive has no usable image under the map and
            // is skipped. The negated test also catches NaN.
            if (!(d > 1e-12)) continue;
            double px = (m.h00 * x + m.h01 * y + m.h02) / d;
            double py = (m.h10 * x + m.h11 * y + m.h12) / d;
            // Corners near the horizon land very far away. The clamp limits the output to five
            // times wf: for wf = 80, x stays within -160 to 240.
            px = std::clamp(px, -2.0 * wf, 3.0 * wf);
            py = std::clamp(py, -2.0 * hf, 3.0 * hf);
            if (!std::isnan(px)) lo_x = std::min(lo_x, px), hi_x = std::max(hi_x, px);
            if (!std::isnan(py)) lo_y = std::min(lo_y, py), hi_y = std::max(hi_y, py);
        }
        // Subtracting lo times the bottom row shifts the result after the division, since that row
        // is the divisor. The bottom row itself stays unchanged.
        m.h00 = m.h00 - lo_x * m.h20, m.h01 = m.h01 - lo_x * m.h21, m.h02 = m.h02 - lo_x * m.h22;
        m.h10 = m.h10 - lo_y * m.h20, m.h11 = m.h11 - lo_y * m.h21, m.h12 = m.h12 - lo_y * m.h22;
        out_w = std::max<std::size_t>(1, ops::trunc_sat_u64(std::round(hi_x - lo_x)));
        out_h = std::max<std::size_t>(1, ops::trunc_sat_u64(std::round(hi_y - lo_y)));
    }
    if (r.keep_size) {
        // Each axis is stretched on its own to the input size, so proportions may change: 80 px
        // wide brought back to 100 gives kx = 1.25.
        const double kx = Wf / static_cast<double>(out_w), ky = Hf / static_cast<double>(out_h);
        m.h00 *= kx, m.h01 *= kx, m.h02 *= kx;
        m.h10 *= ky, m.h11 *= ky, m.h12 *= ky;
        out_h = H, out_w = W;
    }
    s.record("Perspective", [&] {
        // The points are the source corners in input pixels. The matrix is the final one, with any
        // fitting and resizing included.
        json::Array points;
        for (const auto& p : src) points.emplace_back(json::Array{p[0], p[1]});
        return json::Object{{"height", size_value(out_h)},
                            {"matrix", json::Array{m.h00, m.h01, m.h02, m.h10, m.h11, m.h12,
                                                   m.h20, m.h21, m.h22}},
                            {"points", std::move(points)},
                            {"width", size_value(out_w)}};
    });
    return geo::apply_geo(s,
                          geo::Homography{r.fill, r.fill_mask, m, out_h, out_w, r.interpolation,
                                          r.mask_interpolation, r.border_mode},
                          remove_invisible);
}

}  // namespace vorns_core::transforms
