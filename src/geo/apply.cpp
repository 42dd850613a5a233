// Applying one geometric operation to a whole sample: the output size and its
// checks, each buffer through its kernel (masks with their own interpolation
// and fill), then boxes and keypoints through the operation's point map. Every
// check that can fail runs before the first buffer is replaced.
#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

#include "../geo.h"
#include "../ops/flip.h"
#include "../ops/remap.h"
#include "../ops/resize.h"
#include "../ops/warp.h"
#include "../pipeline/sample.h"
#include "../text.h"

namespace vorns_core::geo {

namespace {

// Pads too large to add up stay too large, so the size limit refuses them
// instead of a wrapped-around size reaching the kernel.
std::size_t sat_add(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

enum class MapKind { Affine, Homography, Displacement };

// Output size and the map that moves boxes and keypoints.
struct Plan {
    std::size_t out_h = 0, out_w = 0;
    MapKind kind = MapKind::Affine;
    geometry::Affine2 affine;  // when kind is Affine
};

// Output size and point map of each operation on an H x W image.
Plan plan(const HFlip&, std::size_t H, std::size_t W) {
    return {H, W, MapKind::Affine, {-1, 0, static_cast<double>(W), 0, 1, 0}};
}
Plan plan(const VFlip&, std::size_t H, std::size_t W) {
    return {H, W, MapKind::Affine, {1, 0, 0, 0, -1, static_cast<double>(H)}};
}
Plan plan(const Transpose&, std::size_t H, std::size_t W) {
    return {W, H, MapKind::Affine, {0, 1, 0, 1, 0, 0}};
}
Plan plan(const Rot90& g, std::size_t H, std::size_t W) {
    const double h = static_cast<double>(H), w = static_cast<double>(W);
    switch (g.factor & 3) {
        case 0: return {H, W, MapKind::Affine, {1, 0, 0, 0, 1, 0}};
        case 1: return {W, H, MapKind::Affine, {0, 1, 0, -1, 0, w}};
        case 2: return {H, W, MapKind::Affine, {-1, 0, w, 0, -1, h}};
        default: return {W, H, MapKind::Affine, {0, -1, h, 1, 0, 0}};
    }
}
Plan plan(const CropResize& g, std::size_t, std::size_t) {
    const double sx = static_cast<double>(g.width) / static_cast<double>(g.x_max - g.x_min);
    const double sy = static_cast<double>(g.height) / static_cast<double>(g.y_max - g.y_min);
    return {g.height, g.width, MapKind::Affine,
            {sx, 0, -static_cast<double>(g.x_min) * sx, 0, sy,
             -static_cast<double>(g.y_min) * sy}};
}
Plan plan(const Pad& g, std::size_t H, std::size_t W) {
    return {sat_add(sat_add(H, g.top), g.bottom), sat_add(sat_add(W, g.left), g.right),
            MapKind::Affine,
            {1, 0, static_cast<double>(g.left), 0, 1, static_cast<double>(g.top)}};
}
Plan plan(const Affine& g, std::size_t, std::size_t) {
    return {g.height, g.width, MapKind::Affine, g.matrix};
}
Plan plan(const Homography& g, std::size_t, std::size_t) {
    return {g.height, g.width, MapKind::Homography, {}};
}
Plan plan(const Displacement&, std::size_t H, std::size_t W) {
    return {H, W, MapKind::Displacement, {}};
}

// The warp wants output-to-source; a near-zero determinant would blow the
// inverse up, so it is refused rather than producing garbage pixels.
Result<geometry::Affine2> invert_affine(const geometry::Affine2& m) {
    const double det = m.m00 * m.m11 - m.m01 * m.m10;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return error::input("affine transform is singular (zero scale?)");
    geometry::Affine2 inv;
    inv.m00 = m.m11 / det;
    inv.m01 = -m.m01 / det;
    inv.m10 = -m.m10 / det;
    inv.m11 = m.m00 / det;
    inv.m02 = -(inv.m00 * m.m02 + inv.m01 * m.m12);
    inv.m12 = -(inv.m10 * m.m02 + inv.m11 * m.m12);
    return inv;
}

// Largest magnitude in the field, NaN entries passed over, in float32.
double field_reach(const DispField& f) {
    float reach = 0.0f;
    for (const Array3<float>* plane : {&f.dx, &f.dy})
        for (float v : plane->span()) reach = std::fmax(reach, std::fabs(v));
    return static_cast<double>(reach);
}

// The settings a buffer takes: masks their own interpolation and fill.
template <class G>
Interp interp_for(const G& g, bool is_mask) {
    return is_mask ? g.mask_interpolation : g.interpolation;
}
template <class G>
std::span<const double> fill_for(const G& g, bool is_mask) {
    return is_mask ? std::span<const double>(g.fill_mask) : std::span<const double>(g.fill);
}

// What a buffer's kernel needs beside the operation: the point map (for the
// affine warp, whose inverse it samples through), the output size, and
// whether the buffer is a mask.
struct Target {
    const geometry::Affine2& point_map;
    std::size_t out_h, out_w;
    bool is_mask;
};

// One overload per operation: the buffer through its kernel.
template <class T>
Result<Buf> kernel(const Array3<T>& src, const HFlip&, const Target&) {
    return Buf(ops::flip::hflip(src));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const VFlip&, const Target&) {
    return Buf(ops::flip::vflip(src));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Transpose&, const Target&) {
    return Buf(ops::flip::transpose(src));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Rot90& g, const Target&) {
    return Buf(ops::flip::rot90(src, g.factor));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const CropResize& g, const Target& t) {
    // A rectangle that already has the output size needs no resampling.
    if (g.x_max - g.x_min == g.width && g.y_max - g.y_min == g.height)
        return Buf(ops::flip::crop(src, g.x_min, g.y_min, g.x_max, g.y_max));
    const ops::resize::Rect rect{g.x_min, g.y_min, g.x_max, g.y_max};
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return Buf(ops::resize::resize_u8(src, rect, g.height, g.width, interp_for(g, t.is_mask)));
    else
        return Buf(ops::resize::resize(src, rect, g.height, g.width, interp_for(g, t.is_mask)));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Pad& g, const Target& t) {
    return Buf(ops::flip::pad(src, g.top, g.bottom, g.left, g.right, g.border_mode,
                              fill_for(g, t.is_mask)));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Affine& g, const Target& t) {
    auto inv = invert_affine(t.point_map);
    if (!inv.ok()) return std::move(inv).error();
    const Interp interp = interp_for(g, t.is_mask);
    const auto fill = fill_for(g, t.is_mask);
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return Buf(ops::warp::warp_affine_u8(src, *inv, g.height, g.width, interp, g.border_mode,
                                             fill));
    else
        return Buf(
            ops::warp::warp_affine(src, *inv, g.height, g.width, interp, g.border_mode, fill));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Homography& g, const Target& t) {
    const auto inv = g.matrix.inverse();
    if (!inv) return error::input("perspective transform is singular");
    return Buf(ops::remap::remap(src, t.out_h, t.out_w, interp_for(g, t.is_mask), g.border_mode,
                                 fill_for(g, t.is_mask), ops::remap::HomographyMap{*inv}));
}
template <class T>
Result<Buf> kernel(const Array3<T>& src, const Displacement& g, const Target& t) {
    const ops::remap::DisplacementMap map{g.field.dx.span(), g.field.dy.span(), g.field.w};
    return Buf(ops::remap::remap(src, t.out_h, t.out_w, interp_for(g, t.is_mask), g.border_mode,
                                 fill_for(g, t.is_mask), map));
}

}  // namespace

Result<Buf> geo_buf(const Buf& buf, const Geo& op, const geometry::Affine2& point_map,
                    std::size_t out_h, std::size_t out_w, bool is_mask) {
    const Target target{point_map, out_h, out_w, is_mask};
    return buffer::visit(buf, [&](const auto& src) {
        return std::visit([&](const auto& g) { return kernel(src, g, target); }, op);
    });
}

Status apply_geo(pipeline::Sample& sample, const Geo& op, bool remove_invisible) {
    const Plan plan = std::visit(
        [&](const auto& g) { return geo::plan(g, sample.image.h(), sample.image.w()); }, op);
    const std::size_t out_h = plan.out_h, out_w = plan.out_w;

    if (out_h == 0 || out_w == 0)
        return error::input(
            text::format("transform would produce an empty {}x{} image", out_h, out_w));

    std::size_t channels = std::max<std::size_t>(sample.image.c(), 1);
    for (const Buf& b : sample.extra_images) channels = std::max(channels, b.c());
    for (const Buf& b : sample.masks) channels = std::max(channels, b.c());
    if (!buffer::within_size_limit(out_h, out_w, channels))
        return buffer::size_limit_error("the transformed image", out_h, out_w, channels);

    // The image goes first, so a singular matrix is refused before anything
    // of the sample has changed. Each result replaces its source at once to
    // keep only one extra buffer alive.
    auto replace = [&](Buf& b, bool is_mask) -> Status {
        Result<Buf> r = geo_buf(b, op, plan.affine, out_h, out_w, is_mask);
        if (!r.ok()) return std::move(r).error();
        b = std::move(r).value();
        return {};
    };
    VORNS_TRY(replace(sample.image, false));
    for (Buf& b : sample.extra_images) VORNS_TRY(replace(b, false));
    for (Buf& b : sample.masks) VORNS_TRY(replace(b, true));

    auto& boxes = sample.boxes;
    auto& keypoints = sample.keypoints;
    if (boxes.empty() && keypoints.empty()) return {};
    const double W = static_cast<double>(out_w), H = static_cast<double>(out_h);

    switch (plan.kind) {
        case MapKind::Affine: {
            const auto* affine = std::get_if<Affine>(&op);
            const bool ellipse =
                affine != nullptr && affine->rotate_method == targets::BboxMethod::Ellipse;
            if (!boxes.empty()) targets::transform_boxes(boxes, plan.affine, ellipse, out_h, out_w);
            if (!keypoints.empty())
                targets::transform_keypoints(keypoints, plan.affine, out_h, out_w,
                                             remove_invisible);
            break;
        }
        case MapKind::Homography: {
            const geometry::Homography& h = std::get<Homography>(op).matrix;
            if (!boxes.empty())
                targets::transform_boxes_with(boxes, W, H, [&h](const targets::BBox& b) {
                    return targets::projective_box(h, b);
                });
            if (!keypoints.empty())
                targets::transform_keypoints_with(
                    keypoints, remove_invisible, W, H,
                    [&h](double x, double y) { return targets::projective_point(h, x, y); });
            break;
        }
        case MapKind::Displacement: {
            const DispField& field = std::get<Displacement>(op).field;
            const double reach = field_reach(field);
            if (!boxes.empty())
                targets::transform_boxes_with(boxes, W, H, [&](const targets::BBox& b) {
                    return targets::displacement_box(field, reach, b);
                });
            if (!keypoints.empty())
                targets::transform_keypoints_with(keypoints, remove_invisible, W, H,
                                                  [&](double x, double y) {
                                                      return targets::displacement_point(
                                                          field, reach, x, y);
                                                  });
            break;
        }
    }
    return {};
}

}  // namespace vorns_core::geo
