// The box and keypoint parameters of a pipeline document, read straight from
// the document's text and written back compactly with every key.
#include <array>

#include "../json/reader.h"
#include "../json/writer.h"
#include "../targets.h"

namespace vorns_core::targets {

namespace {

using json::ReadStatus;
using json::Reader;

constexpr std::string_view kBboxFormatWords[] = {"pascal_voc", "coco", "yolo", "quenfels"};
constexpr json::WordTable kBboxFormats{kBboxFormatWords, {}, kBboxFormatWords};

constexpr std::string_view kKeypointFormatWords[] = {"xy", "yx", "xya", "xys", "xyas", "xysa"};
constexpr json::WordTable kKeypointFormats{kKeypointFormatWords, {}, kKeypointFormatWords};

template <class T, double T::*M>
ReadStatus read_f64_into(Reader& r, T& out) {
    auto v = r.read_f64();
    if (!v.ok()) return std::move(v).error();
    out.*M = *v;
    return {};
}

template <class T, bool T::*M>
ReadStatus read_bool_into(Reader& r, T& out) {
    auto v = r.read_bool();
    if (!v.ok()) return std::move(v).error();
    out.*M = *v;
    return {};
}

ReadStatus read_box_format(Reader& r, BboxParams& out) {
    auto f = read_bbox_format(r);
    if (!f.ok()) return std::move(f).error();
    out.format = *f;
    return {};
}

// null means no limit.
ReadStatus read_max_accept_ratio(Reader& r, BboxParams& out) {
    auto null = r.take_null();
    if (!null.ok()) return std::move(null).error();
    if (*null) {
        out.max_accept_ratio.reset();
        return {};
    }
    auto v = r.read_f64();
    if (!v.ok()) return std::move(v).error();
    out.max_accept_ratio = *v;
    return {};
}

ReadStatus read_point_format(Reader& r, KeypointParams& out) {
    auto f = read_keypoint_format(r);
    if (!f.ok()) return std::move(f).error();
    out.format = *f;
    return {};
}

template <class T, double T::*M>
void write_f64(const T& in, std::string& out) {
    json::append_float(out, in.*M);
}

template <class T, bool T::*M>
void write_bool(const T& in, std::string& out) {
    json::append_bool(out, in.*M);
}

void write_box_format(const BboxParams& in, std::string& out) { write_json(in.format, out); }

void write_max_accept_ratio(const BboxParams& in, std::string& out) {
    if (in.max_accept_ratio) json::append_float(out, *in.max_accept_ratio);
    else out += "null";
}

void write_point_format(const KeypointParams& in, std::string& out) {
    write_json(in.format, out);
}

// One line per field, in declaration order: key, required, reader, writer.
template <class T>
struct ParamField {
    std::string_view key;
    bool required;
    ReadStatus (*read)(Reader&, T&);
    void (*write)(const T&, std::string&);
};

constexpr bool kRequired = true;
constexpr bool kDefaulted = false;

using B = BboxParams;
constexpr std::array<ParamField<B>, 7> kBboxFields = {{
    {"format", kRequired, read_box_format, write_box_format},
    {"min_area", kDefaulted, read_f64_into<B, &B::min_area>, write_f64<B, &B::min_area>},
    {"min_visibility", kDefaulted, read_f64_into<B, &B::min_visibility>,
     write_f64<B, &B::min_visibility>},
    {"min_width", kDefaulted, read_f64_into<B, &B::min_width>, write_f64<B, &B::min_width>},
    {"min_height", kDefaulted, read_f64_into<B, &B::min_height>, write_f64<B, &B::min_height>},
    {"clip", kDefaulted, read_bool_into<B, &B::clip>, write_bool<B, &B::clip>},
    {"max_accept_ratio", kDefaulted, read_max_accept_ratio, write_max_accept_ratio},
}};

using K = KeypointParams;
constexpr std::array<ParamField<K>, 4> kKeypointFields = {{
    {"format", kRequired, read_point_format, write_point_format},
    {"remove_invisible", kDefaulted, read_bool_into<K, &K::remove_invisible>,
     write_bool<K, &K::remove_invisible>},
    {"angle_in_degrees", kDefaulted, read_bool_into<K, &K::angle_in_degrees>,
     write_bool<K, &K::angle_in_degrees>},
    {"pixel_index_coords", kDefaulted, read_bool_into<K, &K::pixel_index_coords>,
     write_bool<K, &K::pixel_index_coords>},
}};

template <class T, std::size_t N>
constexpr auto reading(const std::array<ParamField<T>, N>& fields) {
    std::array<json::StreamField<T>, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = {fields[i].key, fields[i].required, fields[i].read};
    return out;
}

constexpr auto kBboxReading = reading(kBboxFields);
constexpr auto kKeypointReading = reading(kKeypointFields);

template <class T, std::size_t N>
json::ReadResult<T> read_params(Reader& reader, std::string_view name,
                                const std::array<json::StreamField<T>, N>& fields) {
    T params;
    if (auto s = json::read_struct(reader, name, fields, params); !s.ok())
        return std::move(s).error();
    return params;
}

template <class T, std::size_t N>
void write_params(const T& params, const std::array<ParamField<T>, N>& fields,
                  std::string& out) {
    out += '{';
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ',';
        json::append_string(out, fields[i].key);
        out += ':';
        fields[i].write(params, out);
    }
    out += '}';
}

}  // namespace

std::string_view bbox_format_word(BboxFormat f) {
    return kBboxFormatWords[static_cast<std::size_t>(f)];
}

std::string_view keypoint_format_word(KeypointFormat f) {
    return kKeypointFormatWords[static_cast<std::size_t>(f)];
}

json::ReadResult<BboxFormat> read_bbox_format(Reader& reader) {
    auto i = reader.read_word(kBboxFormats);
    if (!i.ok()) return std::move(i).error();
    return static_cast<BboxFormat>(*i);
}

json::ReadResult<KeypointFormat> read_keypoint_format(Reader& reader) {
    auto i = reader.read_word(kKeypointFormats);
    if (!i.ok()) return std::move(i).error();
    return static_cast<KeypointFormat>(*i);
}

json::ReadResult<BboxParams> read_bbox_params(Reader& reader) {
    return read_params(reader, "struct BboxParams", kBboxReading);
}

json::ReadResult<KeypointParams> read_keypoint_params(Reader& reader) {
    return read_params(reader, "struct KeypointParams", kKeypointReading);
}

void write_json(BboxFormat format, std::string& out) {
    json::append_string(out, bbox_format_word(format));
}

void write_json(KeypointFormat format, std::string& out) {
    json::append_string(out, keypoint_format_word(format));
}

void write_json(const BboxParams& params, std::string& out) {
    write_params(params, kBboxFields, out);
}

void write_json(const KeypointParams& params, std::string& out) {
    write_params(params, kKeypointFields, out);
}

}  // namespace vorns_core::targets
