// The parameter records of the 30 transform kinds and the enumerated values
// that live beside them. Records are plain values: reading fills defaults and
// checks form only; every range and relation is judged by validation. The
// defaults below are the documents' defaults: a key left out keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../border.h"
#include "../error.h"
#include "../json/content.h"
#include "../json/result.h"
#include "../rng.h"
#include "../ops/gray.h"
#include "../ops/resize.h"
#include "../targets.h"

namespace vorns_core::pipeline {
struct Sample;
}

namespace vorns_core::json {
class Reader;
}

namespace vorns_core::transforms {

using ops::color::GrayMethod;
using targets::BboxMethod;

enum class PadPosition : std::uint8_t {
    Center = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
    Random = 5,
};
enum class NoiseDistribution : std::uint8_t { Gaussian = 0, Uniform = 1 };
enum class NormMode : std::uint8_t {
    Standard = 0,
    Image = 1,
    ImagePerChannel = 2,
    MinMax = 3,
    MinMaxPerChannel = 4,
};
enum class DropoutBboxes : std::uint8_t { Shrink = 0, Visibility = 1, Keep = 2 };
enum class DropoutKeypoints : std::uint8_t { Auto = 0, Remove = 1, Keep = 2 };

using Pair = std::array<double, 2>;
using SizePair = std::array<std::size_t, 2>;
using FillList = std::vector<double>;

// The fill of CoarseDropout: per-channel values, or a mode name.
struct DropoutFill {
    struct Value {
        FillList values;
        bool operator==(const Value&) const = default;
    };
    struct Mode {
        std::string name;
        bool operator==(const Mode&) const = default;
    };
    std::variant<Value, Mode> v = Value{{0.0}};
    bool operator==(const DropoutFill&) const = default;
};

// A new list holding one 0.0: the default of fill and fill_mask.
inline FillList d_fill() { return FillList{0.0}; }

// A transform object (or any JSON value inside it) held whole, as read.
using BufferedContent = json::Content;

// The number-or-list value forms. A single number and the same number in a
// one-element list read alike; nothing is range-checked here.
// A number or an array of numbers (fill values).
json::ReadResult<FillList> num_or_vec(const BufferedContent& value);
// A non-negative integer or an array of them (max_size).
json::ReadResult<std::vector<std::size_t>> usize_or_vec(const BufferedContent& value);
// null (none), or as num_or_vec (the mask fill of CoarseDropout).
json::ReadResult<std::optional<FillList>> opt_num_or_vec(const BufferedContent& value);
// Values as num_or_vec, else a string naming a mode (the fill of CoarseDropout).
json::ReadResult<DropoutFill> read_dropout_fill(const BufferedContent& value);

struct Transform;
using TransformList = std::vector<Transform>;

namespace rec {

struct Compose {
    TransformList transforms;
    double p = 1.0;
    bool operator==(const Compose&) const = default;
};
struct OneOf {
    TransformList transforms;
    double p = 0.5;
    bool operator==(const OneOf&) const = default;
};
struct SomeOf {
    TransformList transforms;
    std::size_t n = 1;
    bool replace = false;
    double p = 1.0;
    bool operator==(const SomeOf&) const = default;
};
struct Sequential {
    TransformList transforms;
    double p = 0.5;
    bool operator==(const Sequential&) const = default;
};
struct HorizontalFlip {
    double p = 0.5;
    bool operator==(const HorizontalFlip&) const = default;
};
struct VerticalFlip {
    double p = 0.5;
    bool operator==(const VerticalFlip&) const = default;
};
struct Transpose {
    double p = 0.5;
    bool operator==(const Transpose&) const = default;
};
struct RandomRotate90 {
    double p = 1.0;
    bool operator==(const RandomRotate90&) const = default;
};
struct RandomCrop {
    std::size_t height = 0, width = 0;
    bool pad_if_needed = false;
    PadPosition pad_position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    double p = 1.0;
    bool operator==(const RandomCrop&) const = default;
};
struct CenterCrop : RandomCrop {};
struct RandomResizedCrop {
    std::size_t height = 0, width = 0;
    Pair scale{0.08, 1.0};
    Pair ratio{0.75, 1.3333333333333333};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const RandomResizedCrop&) const = default;
};
struct Resize {
    std::size_t height = 0, width = 0;
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const Resize&) const = default;
};
struct LongestMaxSize {
    std::vector<std::size_t> max_size;
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    double p = 1.0;
    bool operator==(const LongestMaxSize&) const = default;
};
struct SmallestMaxSize : LongestMaxSize {};
struct PadIfNeeded {
    std::size_t min_height = 0, min_width = 0;
    std::optional<std::size_t> pad_height_divisor, pad_width_divisor;
    PadPosition position = PadPosition::Center;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    double p = 1.0;
    bool operator==(const PadIfNeeded&) const = default;
};
struct Rotate {
    Pair limit{-90.0, 90.0};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    BboxMethod rotate_method = BboxMethod::LargestBox;
    bool fit_output = false;
    bool crop_border = false;
    double p = 0.5;
    bool operator==(const Rotate&) const = default;
};
struct Affine {
    Pair scale_x{1.0, 1.0}, scale_y{1.0, 1.0};
    bool keep_ratio = false;
    bool balanced_scale = false;
    Pair translate_x{0.0, 0.0}, translate_y{0.0, 0.0};
    bool translate_px = false;
    Pair rotate{0.0, 0.0}, shear_x{0.0, 0.0}, shear_y{0.0, 0.0};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    BboxMethod rotate_method = BboxMethod::LargestBox;
    bool fit_output = false;
    double p = 0.5;
    bool operator==(const Affine&) const = default;
};
struct ShiftScaleRotate {
    Pair shift_limit_x{-0.0625, 0.0625}, shift_limit_y{-0.0625, 0.0625};
    Pair scale_limit{0.9, 1.1};
    Pair rotate_limit{-45.0, 45.0};
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    BboxMethod rotate_method = BboxMethod::LargestBox;
    double p = 0.5;
    bool operator==(const ShiftScaleRotate&) const = default;
};
struct Perspective {
    Pair scale{0.05, 0.1};
    bool keep_size = true;
    bool fit_output = false;
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    double p = 0.5;
    bool operator==(const Perspective&) const = default;
};
struct ElasticTransform {
    double alpha = 1.0;
    double sigma = 50.0;
    Interp interpolation = Interp::Linear;
    Interp mask_interpolation = Interp::Nearest;
    bool approximate = false;
    bool same_dxdy = false;
    NoiseDistribution noise_distribution = NoiseDistribution::Gaussian;
    BorderMode border_mode = BorderMode::Constant;
    FillList fill = d_fill();
    FillList fill_mask = d_fill();
    double p = 0.5;
    bool operator==(const ElasticTransform&) const = default;
};
struct ColorJitter {
    Pair brightness{0.8, 1.2}, contrast{0.8, 1.2}, saturation{0.8, 1.2};
    Pair hue{-0.5, 0.5};
    double p = 0.5;
    bool operator==(const ColorJitter&) const = default;
};
struct RandomBrightnessContrast {
    Pair brightness_limit{-0.2, 0.2}, contrast_limit{-0.2, 0.2};
    bool brightness_by_max = true;
    bool ensure_safe_range = false;
    double p = 0.5;
    bool operator==(const RandomBrightnessContrast&) const = default;
};
struct HueSaturationValue {
    Pair hue_shift_limit{-20.0, 20.0};
    Pair sat_shift_limit{-30.0, 30.0};
    Pair val_shift_limit{-20.0, 20.0};
    double p = 0.5;
    bool operator==(const HueSaturationValue&) const = default;
};
struct RandomGamma {
    Pair gamma_limit{80.0, 120.0};
    double p = 0.5;
    bool operator==(const RandomGamma&) const = default;
};
struct CLAHE {
    Pair clip_limit{1.0, 4.0};
    SizePair tile_grid_size{8, 8};  // tile columns, tile rows
    double p = 0.5;
    bool operator==(const CLAHE&) const = default;
};
struct GaussNoise {
    Pair std_range{0.2, 0.44};
    Pair mean_range{0.0, 0.0};
    bool per_channel = true;
    double noise_scale_factor = 1.0;
    double p = 0.5;
    bool operator==(const GaussNoise&) const = default;
};
struct ToGray {
    std::size_t num_output_channels = 3;
    GrayMethod method = GrayMethod::WeightedAverage;
    double p = 0.5;
    bool operator==(const ToGray&) const = default;
};
struct CoarseDropout {
    SizePair num_holes_range{1, 2};
    Pair hole_height_range{0.1, 0.2}, hole_width_range{0.1, 0.2};
    DropoutFill fill;
    std::optional<FillList> fill_mask;
    DropoutBboxes bbox_handling = DropoutBboxes::Shrink;
    DropoutKeypoints keypoint_handling = DropoutKeypoints::Auto;
    double p = 0.5;
    bool operator==(const CoarseDropout&) const = default;
};
struct Normalize {
    std::vector<double> mean{0.485, 0.456, 0.406};
    std::vector<double> std{0.229, 0.224, 0.225};
    double max_pixel_value = 255.0;
    NormMode normalization = NormMode::Standard;
    double p = 1.0;
    bool operator==(const Normalize&) const = default;
};
struct GaussianBlur {
    SizePair blur_limit{0, 0};
    Pair sigma_limit{0.5, 3.0};
    double p = 0.5;
    bool operator==(const GaussianBlur&) const = default;
};

}  // namespace rec

// Kind indices, in the fixed order of the document format.
enum class Kind : std::uint8_t {
    Compose, OneOf, SomeOf, Sequential, HorizontalFlip, VerticalFlip, Transpose, RandomRotate90,
    RandomCrop, CenterCrop, RandomResizedCrop, Resize, LongestMaxSize, SmallestMaxSize,
    PadIfNeeded, Rotate, Affine, ShiftScaleRotate, Perspective, ElasticTransform, ColorJitter,
    RandomBrightnessContrast, HueSaturationValue, RandomGamma, CLAHE, GaussNoise, ToGray,
    CoarseDropout, Normalize, GaussianBlur,
};
inline constexpr std::size_t kKindCount = 30;

// The `type` words of the kinds, in kind order; matched only exactly.
inline constexpr std::array<std::string_view, kKindCount> KIND_NAMES = {
    "Compose", "OneOf", "SomeOf", "Sequential", "HorizontalFlip", "VerticalFlip",
    "Transpose", "RandomRotate90", "RandomCrop", "CenterCrop", "RandomResizedCrop", "Resize",
    "LongestMaxSize", "SmallestMaxSize", "PadIfNeeded", "Rotate", "Affine",
    "ShiftScaleRotate", "Perspective", "ElasticTransform", "ColorJitter",
    "RandomBrightnessContrast", "HueSaturationValue", "RandomGamma", "CLAHE", "GaussNoise",
    "ToGray", "CoarseDropout", "Normalize", "GaussianBlur",
};

// The kind's `type` word, e.g. "HorizontalFlip".
std::string_view kind_name(Kind k);

// A transform: the record of one of the 30 kinds; the variant index is the kind.
struct Transform {
    using Record = std::variant<
        rec::Compose, rec::OneOf, rec::SomeOf, rec::Sequential, rec::HorizontalFlip,
        rec::VerticalFlip, rec::Transpose, rec::RandomRotate90, rec::RandomCrop, rec::CenterCrop,
        rec::RandomResizedCrop, rec::Resize, rec::LongestMaxSize, rec::SmallestMaxSize,
        rec::PadIfNeeded, rec::Rotate, rec::Affine, rec::ShiftScaleRotate, rec::Perspective,
        rec::ElasticTransform, rec::ColorJitter, rec::RandomBrightnessContrast,
        rec::HueSaturationValue, rec::RandomGamma, rec::CLAHE, rec::GaussNoise, rec::ToGray,
        rec::CoarseDropout, rec::Normalize, rec::GaussianBlur>;
    Record record;

    Kind kind() const { return static_cast<Kind>(record.index()); }
    std::string_view name() const { return kind_name(kind()); }
    double p() const;

    // Checks p, the nesting of compositions and the kind's own parameter
    // rules; a composition checks its children at depth + 1. Parameter errors.
    Status validate_at(std::size_t depth) const;

    // Rolls the probability (one unit draw, always) and, when p is greater,
    // applies the kind's step: draws its values in its fixed order, records
    // itself and changes the sample.
    Status run(pipeline::Sample& sample, Rng& rng, bool remove_invisible) const;

    bool operator==(const Transform&) const = default;

    // --- JSON: the `type` tag layer ---
    // A transform object ({"type": name, key: value, ...}) or array
    // ([name, value, ...]) at the reader's position. Errors of the tag step
    // and of the syntax are positioned; errors of the record reader are not
    // (the enclosing list places them).
    static json::ReadResult<Transform> read_json(json::Reader& reader);
    static json::ReadResult<Transform> deserialize(json::Reader& reader) {
        return read_json(reader);
    }
    // The same from buffered content (a composition's children); the tag may
    // also be a kind index. No error is positioned.
    static json::ReadResult<Transform> read_buffered(BufferedContent content);
    // A whole text holding exactly one transform; only whitespace may follow.
    static json::ReadResult<Transform> from_json(std::string_view text);
    static json::ReadResult<Kind> kind_from_name(std::string_view name);
    static json::ReadResult<Kind> kind_from_index(std::uint64_t index);

    // The record readers: the transform's members other than `type` (object
    // form) or its elements after the tag (array form). Unpositioned errors.
    static json::ReadResult<Transform> read_record(Kind kind, BufferedContent rest);
    static json::ReadResult<Transform> read_compose_record(BufferedContent rest);
    static json::ReadResult<Transform> read_one_of_record(BufferedContent rest);
    static json::ReadResult<Transform> read_some_of_record(BufferedContent rest);
    static json::ReadResult<Transform> read_sequential_record(BufferedContent rest);
    static json::ReadResult<Transform> read_horizontal_flip_record(BufferedContent rest);
    static json::ReadResult<Transform> read_vertical_flip_record(BufferedContent rest);
    static json::ReadResult<Transform> read_transpose_record(BufferedContent rest);
    static json::ReadResult<Transform> read_random_rotate90_record(BufferedContent rest);
    static json::ReadResult<Transform> read_random_crop_record(BufferedContent rest);
    static json::ReadResult<Transform> read_center_crop_record(BufferedContent rest);
    static json::ReadResult<Transform> read_random_resized_crop_record(BufferedContent rest);
    static json::ReadResult<Transform> read_resize_record(BufferedContent rest);
    static json::ReadResult<Transform> read_longest_max_size_record(BufferedContent rest);
    static json::ReadResult<Transform> read_smallest_max_size_record(BufferedContent rest);
    static json::ReadResult<Transform> read_pad_if_needed_record(BufferedContent rest);
    static json::ReadResult<Transform> read_rotate_record(BufferedContent rest);
    static json::ReadResult<Transform> read_affine_record(BufferedContent rest);
    static json::ReadResult<Transform> read_shift_scale_rotate_record(BufferedContent rest);
    static json::ReadResult<Transform> read_perspective_record(BufferedContent rest);
    static json::ReadResult<Transform> read_elastic_transform_record(BufferedContent rest);
    static json::ReadResult<Transform> read_color_jitter_record(BufferedContent rest);
    static json::ReadResult<Transform> read_random_brightness_contrast_record(
        BufferedContent rest);
    static json::ReadResult<Transform> read_hue_saturation_value_record(BufferedContent rest);
    static json::ReadResult<Transform> read_random_gamma_record(BufferedContent rest);
    static json::ReadResult<Transform> read_clahe_record(BufferedContent rest);
    static json::ReadResult<Transform> read_gauss_noise_record(BufferedContent rest);
    static json::ReadResult<Transform> read_to_gray_record(BufferedContent rest);
    static json::ReadResult<Transform> read_coarse_dropout_record(BufferedContent rest);
    static json::ReadResult<Transform> read_normalize_record(BufferedContent rest);
    static json::ReadResult<Transform> read_gaussian_blur_record(BufferedContent rest);

    // The key index: a key's field index in the kind's record (declaration
    // order, `p` last), matched exactly over the whole text.
    static std::optional<std::size_t> field_index(Kind kind, std::string_view key);
    static std::size_t field_count(Kind kind);
    // As field_index, with field_count(kind) standing for an unknown key.
    static std::size_t field_of_key(Kind kind, std::string_view key);
    static std::size_t random_crop_field_from_name(std::string_view key);  // and CenterCrop
    static std::size_t random_resized_crop_field_from_name(std::string_view key);
    static std::size_t resize_field_from_name(std::string_view key);
    static std::size_t longest_max_size_field_from_name(std::string_view key);  // both MaxSize
    static std::size_t color_jitter_field_from_name(std::string_view key);
    static std::size_t random_brightness_contrast_field_from_name(std::string_view key);
    static std::size_t gauss_noise_field_from_name(std::string_view key);
    static std::size_t normalize_field_from_name(std::string_view key);

    // Appends {"type":name,key:value,...} with every key of the record in
    // declaration order, defaults included; no whitespace.
    void write_json(std::string& out) const;
};

// Appends the "transforms" entry of an object: "," unless it is the object's
// first entry, the key, ":" and the list as an array.
void write_transform_list(bool& first, const TransformList& list, std::string& out);

}  // namespace vorns_core::transforms
