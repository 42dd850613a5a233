// Bounding boxes and keypoints: their row formats and parameters, conversion
// of input rows into absolute pixel coordinates and back out with filtering,
// and their movement under affine, projective and displacement maps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "geometry.h"

namespace vorns_core::geo {
struct DispField;
}

namespace vorns_core::targets {

enum class BboxFormat : std::uint8_t { PascalVoc = 0, Coco = 1, Yolo = 2, Quenfels = 3 };
enum class KeypointFormat : std::uint8_t { Xy = 0, Yx = 1, Xya = 2, Xys = 3, Xyas = 4, Xysa = 5 };
// How boxes follow a rotating affine map.
enum class BboxMethod : std::uint8_t { LargestBox = 0, Ellipse = 1 };

// "PascalVoc", "Coco", "Yolo", "Quenfels".
const char* bbox_format_display(BboxFormat f);
// Columns used by a keypoint format: 2, 3 or 4.
std::size_t keypoint_columns(KeypointFormat f);

struct BboxParams {
    BboxFormat format = BboxFormat::PascalVoc;
    double min_area = 0.0;
    double min_visibility = 0.0;
    double min_width = 0.0;
    double min_height = 0.0;
    bool clip = true;
    std::optional<double> max_accept_ratio;

    bool operator==(const BboxParams&) const = default;
};

struct KeypointParams {
    KeypointFormat format = KeypointFormat::Xy;
    bool remove_invisible = true;
    bool angle_in_degrees = true;
    bool pixel_index_coords = false;

    bool operator==(const KeypointParams&) const = default;
};

// Absolute corners on the image plane, x_min <= x_max and y_min <= y_max.
struct BBox {
    double x_min, y_min, x_max, y_max;
    double visibility;
    std::size_t id;
};

struct Keypoint {
    double x, y;
    double angle;  // radians
    double scale;
    std::size_t id;
};

using Row = std::array<double, 4>;

Status validate_bbox_params(const BboxParams& params);

Result<std::vector<BBox>> boxes_in(const std::vector<Row>& rows, const BboxParams& params,
                                   std::size_t height, std::size_t width);
Result<std::vector<Keypoint>> keypoints_in(const std::vector<Row>& rows,
                                           const KeypointParams& params);

struct RowsOut {
    std::vector<Row> rows;
    std::vector<std::size_t> ids;
};

RowsOut boxes_out(const std::vector<BBox>& boxes, const BboxParams& params, std::size_t height,
                  std::size_t width);
RowsOut keypoints_out(const std::vector<Keypoint>& keypoints, const KeypointParams& params,
                      std::size_t height, std::size_t width);

// Movement under an affine map (boxes clipped to the output, keypoints
// dropped when they leave it and remove_invisible is set).
void transform_boxes(std::vector<BBox>& boxes, const Affine2& m, bool ellipse,
                     std::size_t out_h, std::size_t out_w);
void transform_keypoints(std::vector<Keypoint>& keypoints, const Affine2& m, std::size_t out_h,
                         std::size_t out_w, bool remove_invisible);

// Movement under any other map.
using BoxMap = std::function<std::array<double, 4>(const BBox&)>;
struct PointImage {
    double x, y;
    double j00, j01, j10, j11;
};
using PointMap = std::function<std::optional<PointImage>(double x, double y)>;

void transform_boxes_with(std::vector<BBox>& boxes, double out_w, double out_h,
                          const BoxMap& map);
void transform_keypoints_with(std::vector<Keypoint>& keypoints, bool remove_invisible,
                              double out_w, double out_h, const PointMap& map);

// The maps of a forward homography.
std::array<double, 4> projective_box(const Homography& h, const BBox& box);
std::optional<PointImage> projective_point(const Homography& h, double x, double y);

// The maps of a displacement field (a backward map) with its reach: the
// output box covering a box, and the output point showing a point with the
// Jacobian by forward differences.
std::array<double, 4> displacement_box(const geo::DispField& field, double reach,
                                       const BBox& box);
std::optional<PointImage> displacement_point(const geo::DispField& field, double reach, double x,
                                             double y);

}  // namespace vorns_core::targets

// ---------------------------------------------------------------------------
// The box and keypoint parameters as JSON (targets/params_json.cpp): formats
// read as their words (or a one-key object {"word": null}), the records as an
// object of their keys or an array of their values in field order, written
// back as an object with every key in declaration order.

namespace vorns_core::json {
class Reader;
struct ReadError;
template <class T>
using ReadResult = Result<T, ReadError>;
}  // namespace vorns_core::json

namespace vorns_core::targets {

// "pascal_voc", "coco", "yolo", "quenfels"; "xy", "yx", "xya", "xys", "xyas", "xysa".
std::string_view bbox_format_word(BboxFormat f);
std::string_view keypoint_format_word(KeypointFormat f);

json::ReadResult<BboxFormat> read_bbox_format(json::Reader& reader);
json::ReadResult<KeypointFormat> read_keypoint_format(json::Reader& reader);
json::ReadResult<BboxParams> read_bbox_params(json::Reader& reader);
json::ReadResult<KeypointParams> read_keypoint_params(json::Reader& reader);

// Each writer appends compact JSON: a format as its word in quotes, a record
// as an object.
void write_json(BboxFormat format, std::string& out);
void write_json(KeypointFormat format, std::string& out);
void write_json(const BboxParams& params, std::string& out);
void write_json(const KeypointParams& params, std::string& out);

}  // namespace vorns_core::targets
