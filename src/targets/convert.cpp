// Boxes and keypoints in and out of the caller's row formats: rows become
// absolute corners and points on the continuous image plane at the input
// size, and come back out at the final size after the box filters and the
// keypoint visibility test. Input rows are checked and the first bad row is
// reported; the conversions out never fail.
#include <algorithm>
#include <cmath>
#include <span>

#include "../targets.h"
#include "../text.h"

namespace vorns_core::targets {

namespace {

// Pi/180 and its inverse: keypoint angles are held in radians between keypoints_in and
// keypoints_out, so 180 degrees is held as about 3.14159.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// min(hi, max(0, v)); a NaN lands on 0.
double clamp_to(double v, double hi) { return std::min(hi, std::max(0.0, v)); }

// Where a keypoint format keeps each value, by column; -1 for absent.
struct KeypointLayout {
    int x, y, angle, scale;
};

// Used by keypoints_in to pick columns. It has to agree with keypoint_columns and with the row
// order written by keypoints_out, or a round trip would swap values. For example, an Xysa row {10,
// 20, 2, 90} has scale 2 in column 2 and angle 90 in column 3.
constexpr KeypointLayout layout_of(KeypointFormat f) {
    switch (f) {
        case KeypointFormat::Xy: return {0, 1, -1, -1};
        case KeypointFormat::Yx: return {1, 0, -1, -1};
        case KeypointFormat::Xya: return {0, 1, 2, -1};
        case KeypointFormat::Xys: return {0, 1, -1, 2};
        case KeypointFormat::Xyas: return {0, 1, 2, 3};
        case KeypointFormat::Xysa: return {0, 1, 3, 2};
    }
    // Reached only by a value outside the enumerators, which is read as Xy; keypoint_columns falls
    // back to 2 to match.
    return {0, 1, -1, -1};
}

}  // namespace

const char* bbox_format_display(BboxFormat f) {
    switch (f) {
        case BboxFormat::PascalVoc: return "PascalVoc";
        case BboxFormat::Coco: return "Coco";
        case BboxFormat::Yolo: return "Yolo";
        case BboxFormat::Quenfels: return "Quenfels";
    }
    return "PascalVoc";
}

std::size_t keypoint_columns(KeypointFormat f) {
    switch (f) {
        case KeypointFormat::Xy:
        case KeypointFormat::Yx: return 2;
        case KeypointFormat::Xya:
        case KeypointFormat::Xys: return 3;
        case KeypointFormat::Xyas:
        case KeypointFormat::Xysa: return 4;
    }
    return 2;
}

// Returns the first failure found, or success. Visibility needs no isfinite test because its upper
// bound already rejects infinity.
Status validate_bbox_params(const BboxParams& params) {
    // Written so that NaN fails every test.
    if (!(params.min_visibility >= 0.0 && params.min_visibility <= 1.0))
        return error::param("BboxParams.min_visibility must be in [0, 1]");
    // Infinity would pass v >= 0 and then drop every finite box in boxes_out, hence the isfinite
    // test.
    for (double v : {params.min_area, params.min_width, params.min_height}) {
        if (!(std::isfinite(v) && v >= 0.0))
            return error::param("BboxParams.min_area/min_width/min_height must be finite and >= 0");
    }
    // boxes_out compares this with the longer side over the shorter, which is at least 1, so a
    // limit below 1 is accepted here but leaves no boxes.
    if (params.max_accept_ratio) {
        const double r = *params.max_accept_ratio;
        if (!(std::isfinite(r) && r > 0.0))
            return error::param(text::format(
                "BboxParams.max_accept_ratio must be finite and > 0 (None for no limit), got {}",
                r));
    }
    return {};
}

// All or nothing: one bad row returns an error and no boxes. Only format and clip are used from
// params; the size, visibility and ratio limits wait for boxes_out. Each box takes its row index
// as id, so results can still be matched to input rows after filtering.
Result<std::vector<BBox>> boxes_in(const std::vector<Row>& rows, const BboxParams& params,
                                   std::size_t height, std::size_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    // Tolerance for rounding in the caller's coordinates, scaled to the longer side: 0.001 pixel
    // for a 1000x500 image. The 1.0 keeps it above zero for an empty image.
    const double eps = std::max({W, H, 1.0}) * 1e-6;

    std::vector<BBox> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto [c0, c1, c2, c3] = row;
        if (!(std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2) && std::isfinite(c3)))
            return error::input(
                text::format("bbox {} has non-finite values: {}", i, text::FloatRow{row}));

        double x_min, y_min, x_max, y_max;
        switch (params.format) {
            case BboxFormat::PascalVoc:
                x_min = c0, y_min = c1, x_max = c2, y_max = c3;
                break;
            case BboxFormat::Coco:
                x_min = c0, y_min = c1, x_max = c2 + c0, y_max = c3 + c1;
                break;
            // Centre and size as fractions of the image. With W = 200 and H = 100, {0.5, 0.5, 0.2,
            // 0.4} gives centre (100, 50) and half sizes of 20, so the corners are (80, 30) and
            // (120, 70).
            case BboxFormat::Yolo: {
                const double cx = c0 * W, cy = c1 * H;
                const double hw = (c2 * W) * 0.5, hh = (c3 * H) * 0.5;
                x_min = cx - hw, y_min = cy - hh, x_max = hw + cx, y_max = hh + cy;
                break;
            }
            // Corners as fractions of the image. Sharing the default label means the four corners
            // are set for any format value.
            case BboxFormat::Quenfels:
            default:
                x_min = c0 * W, y_min = c1 * H, x_max = c2 * W, y_max = c3 * H;
                break;
        }

        // Must come before the clamp, which could hide a reversed box: with W = 100, x_min = 120
        // and x_max = 110 would both become 100. Equal corners pass, and boxes_out drops such a
        // box later if it still has no extent.
        if (x_max < x_min || y_max < y_min)
            return error::input(text::format("bbox {} {} ({}) has negative width or height", i,
                                             text::FloatRow{row},
                                             bbox_format_display(params.format)));
        // With a 100x100 image eps is 0.0001, so x_max = 100.00005 is accepted even without clip
        // while 100.001 is an error. Visibility starts at 1 even when clamping cuts the box, so
        // area lost here does not count towards min_visibility.
        const bool outside = x_min < -eps || y_min < -eps || x_max > W + eps || y_max > H + eps;
        if (outside && !params.clip)
            return error::input(
                text::format("bbox {} {} lies outside the {}x{} image (set clip=True to clip it)",
                             i, text::FloatRow{row}, width, height));

        // Clamped whatever clip says: without clip this moves a corner by at most eps.
        out.push_back(BBox{clamp_to(x_min, W), clamp_to(y_min, H), clamp_to(x_max, W),
                           clamp_to(y_max, H), 1.0, i});
    }
    return out;
}

// Rejects only non-finite values, failing on the first bad row. Points outside the image are kept,
// since the visibility test belongs to keypoints_out and a later move may bring them inside.
Result<std::vector<Keypoint>> keypoints_in(const std::vector<Row>& rows,
                                           const KeypointParams& params) {
    // Moves a pixel index to that pixel's centre on the continuous plane, so index 3 becomes 3.5.
    // keypoints_out subtracts the same offset.
    const double offset = params.pixel_index_coords ? 0.5 : 0.0;
    const KeypointLayout at = layout_of(params.format);
    const std::size_t used = keypoint_columns(params.format);

    std::vector<Keypoint> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const double x = row[at.x], y = row[at.y];
        // Absent values get neutral defaults: angle 0, and scale 1 because the movers multiply it.
        // Columns outside the format are never read, so a NaN there does not reject the row.
        const double angle = at.angle >= 0 ? row[at.angle] : 0.0;
        const double scale = at.scale >= 0 ? row[at.scale] : 1.0;
        // Messages show only the columns the format uses.
        const std::span<const double> shown(row.data(), used);
        if (!(std::isfinite(x) && std::isfinite(y)))
            return error::input(text::format("keypoint {} has non-finite coordinates: {}", i,
                                             text::FloatRow{shown}));
        if (!(std::isfinite(angle) && std::isfinite(scale)))
            return error::input(text::format("keypoint {} has a non-finite angle or scale: {}", i,
                                             text::FloatRow{shown}));
        out.push_back(Keypoint{x + offset, y + offset,
                               params.angle_in_degrees ? angle * kDegToRad : angle, scale, i});
    }
    return out;
}

// Takes the final image size, used only to normalise the Yolo and Quenfels rows. Nothing is
// clipped here; corners are written as they stand.
RowsOut boxes_out(const std::vector<BBox>& boxes, const BboxParams& params, std::size_t height,
                  std::size_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);

    RowsOut out;
    out.rows.reserve(boxes.size());
    out.ids.reserve(boxes.size());
    for (const BBox& b : boxes) {
        const double w = b.x_max - b.x_min;
        const double h = b.y_max - b.y_min;
        // Negated tests so that a NaN extent is dropped too.
        if (!(w > 0.0) || !(h > 0.0)) continue;
        // The limits are inclusive: a 10x5 box survives min_area = 50.
        if (w * h < params.min_area) continue;
        if (b.visibility < params.min_visibility) continue;
        if (w < params.min_width || h < params.min_height) continue;
        // Both sides are known to be positive here, so neither division is by zero. A 20x5 box and
        // a 5x20 box both have ratio 4, and a limit of 3 drops them.
        if (params.max_accept_ratio && std::max(w / h, h / w) > *params.max_accept_ratio) continue;

        Row row;
        switch (params.format) {
            case BboxFormat::PascalVoc: row = {b.x_min, b.y_min, b.x_max, b.y_max}; break;
            case BboxFormat::Coco: row = {b.x_min, b.y_min, w, h}; break;
            // Inverse of the Yolo case in boxes_in: corners (80, 30) and (120, 70) in a 200x100
            // image give {0.5, 0.5, 0.2, 0.4}.
            case BboxFormat::Yolo:
                row = {((b.x_max + b.x_min) * 0.5) / W, ((b.y_max + b.y_min) * 0.5) / H, w / W,
                       h / H};
                break;
            case BboxFormat::Quenfels:
            default: row = {b.x_min / W, b.y_min / H, b.x_max / W, b.y_max / H}; break;
        }
        // Rows and ids grow together, after the last filter, so ids[k] always names the input row
        // behind rows[k].
        out.rows.push_back(row);
        out.ids.push_back(b.id);
    }
    return out;
}

RowsOut keypoints_out(const std::vector<Keypoint>& keypoints, const KeypointParams& params,
                      std::size_t height, std::size_t width) {
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    const double offset = params.pixel_index_coords ? 0.5 : 0.0;

    RowsOut out;
    out.rows.reserve(keypoints.size());
    out.ids.reserve(keypoints.size());
    for (const Keypoint& k : keypoints) {
        // Tested on the plane, before the offset comes off; NaN fails.
        if (params.remove_invisible && !(k.x >= 0.0 && k.x < W && k.y >= 0.0 && k.y < H))
            continue;
        const double x = k.x - offset, y = k.y - offset;
        // The angle is not wrapped here: a keypoint that was never moved keeps an input of -90
        // degrees, up to rounding, while the movers reduce theirs to 0 to 360.
        const double a = params.angle_in_degrees ? k.angle * kRadToDeg : k.angle;
        const double s = k.scale;
        Row row;
        // Columns the format lacks are filled with zero; keypoint_columns tells how many of the
        // four carry data.
        switch (params.format) {
            case KeypointFormat::Xy: row = {x, y, 0.0, 0.0}; break;
            case KeypointFormat::Yx: row = {y, x, 0.0, 0.0}; break;
            case KeypointFormat::Xya: row = {x, y, a, 0.0}; break;
            case KeypointFormat::Xys: row = {x, y, s, 0.0}; break;
            case KeypointFormat::Xyas: row = {x, y, a, s}; break;
            case KeypointFormat::Xysa:
            default: row = {x, y, s, a}; break;
        }
        out.rows.push_back(row);
        out.ids.push_back(k.id);
    }
    return out;
}

}  // namespace vorns_core::targets
