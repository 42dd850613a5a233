// The box and keypoint parameters of a pipeline document, read straight from
// the document's text and written back compactly with every key.
#include "../json/fields.h"
#include "../targets.h"

namespace vorns_core::targets {

namespace {

using json::Reader;

// The box and keypoint records each have one field table, and both the struct reader and the
// writer at the end of the namespace work from it, so accepted and written keys stay in step. The
// format words live in arrays indexed by the enum's numeric value. Their order must therefore
// follow the enumerators: inserting a word in the middle shifts the ones after it.
constexpr std::string_view kBboxFormatWords[] = {"pascal_voc", "coco", "yolo", "quenfels"};
constexpr json::WordTable kBboxFormats{kBboxFormatWords, {}, kBboxFormatWords};

constexpr std::string_view kKeypointFormatWords[] = {"xy", "yx", "xya", "xys", "xyas", "xysa"};
constexpr json::WordTable kKeypointFormats{kKeypointFormatWords, {}, kKeypointFormatWords};

using json::Field;
using json::kBoolean;
using json::kNumber;
using json::kRequired;
using json::kWord;

using B = BboxParams;
// Shared by read_bbox_params and the BboxParams write_json, so a key renamed or added here changes
// reading and writing together. Only format is marked kRequired.
constexpr auto kBboxFields = json::table(
    Field{"format", &B::format, kWord<BboxFormat, kBboxFormats>, kRequired},
    Field{"min_area", &B::min_area, kNumber},
    Field{"min_visibility", &B::min_visibility, kNumber},
    Field{"min_width", &B::min_width, kNumber},
    Field{"min_height", &B::min_height, kNumber},
    Field{"clip", &B::clip, kBoolean},
    // null means no limit.
    Field{"max_accept_ratio", &B::max_accept_ratio, json::kOptional<double, kNumber>});

using K = KeypointParams;
constexpr auto kKeypointFields = json::table(
    Field{"format", &K::format, kWord<KeypointFormat, kKeypointFormats>, kRequired},
    Field{"remove_invisible", &K::remove_invisible, kBoolean},
    Field{"angle_in_degrees", &K::angle_in_degrees, kBoolean},
    Field{"pixel_index_coords", &K::pixel_index_coords, kBoolean});

}  // namespace

// The cast value indexes the array unchecked, so f must be an enumerator that has an entry. The
// view points at a string literal and stays valid for the whole program.
std::string_view bbox_format_word(BboxFormat f) {
    return kBboxFormatWords[static_cast<std::size_t>(f)];
}

std::string_view keypoint_format_word(KeypointFormat f) {
    return kKeypointFormatWords[static_cast<std::size_t>(f)];
}

// Reads a lone format word with the same kWord reader as the table's format field, so both places
// accept the same words. The value-initialised format is returned only on success.
json::ReadResult<BboxFormat> read_bbox_format(Reader& reader) {
    BboxFormat format{};
    if (auto s = json::read_as(kWord<BboxFormat, kBboxFormats>, reader, format); !s.ok())
        return std::move(s).error();
    return format;
}

json::ReadResult<KeypointFormat> read_keypoint_format(Reader& reader) {
    KeypointFormat format{};
    if (auto s = json::read_as(kWord<KeypointFormat, kKeypointFormats>, reader, format); !s.ok())
        return std::move(s).error();
    return format;
}

json::ReadResult<BboxParams> read_bbox_params(Reader& reader) {
    return json::read_struct<BboxParams>(reader, "struct BboxParams", kBboxFields);
}

json::ReadResult<KeypointParams> read_keypoint_params(Reader& reader) {
    return json::read_struct<KeypointParams>(reader, "struct KeypointParams", kKeypointFields);
}

void write_json(BboxFormat format, std::string& out) {
    json::append_string(out, bbox_format_word(format));
}

void write_json(KeypointFormat format, std::string& out) {
    json::append_string(out, keypoint_format_word(format));
}

// Goes through the same table as reading, so no key is spelled out a second time here.
void write_json(const BboxParams& params, std::string& out) {
    json::write_struct(params, kBboxFields, out);
}

void write_json(const KeypointParams& params, std::string& out) {
    json::write_struct(params, kKeypointFields, out);
}

}  // namespace vorns_core::targets
