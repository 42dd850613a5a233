// Reading and writing the pipeline document. The document's own values are
// read straight from the text; each transform goes through the tag layer.
#include "spec.h"

#include "../json/fields.h"

namespace vorns_core::pipeline {

namespace {

using json::ReadStatus;
using json::Reader;
using transforms::Transform;
using transforms::TransformList;

// Appends each transform to out as soon as it is read, keeping document order and without clearing
// out first. An error stops the loop and is passed up, with the transforms read before it still in
// out.
ReadStatus read_transforms(Reader& r, TransformList& out) {
    return r.container(
        json::msg::kSequence,
        [&]() -> ReadStatus {
            bool first = true;
            for (;;) {
                auto more = r.has_next(first);
                if (!more.ok()) return std::move(more).error();
                if (!*more) return {};
                auto t = Transform::read_json(r);
                if (!t.ok()) return std::move(t).error();
                out.push_back(std::move(*t));
            }
        },
        nullptr);
}

void write_transforms(const TransformList& list, std::string& out) {
    json::append_list(out, list, [&](const Transform& t) { t.write_json(out); });
}

constexpr json::Codec<TransformList> kTransforms{read_transforms, write_transforms};
// targets::write_json is overloaded; the codec's type argument picks the overload for these
// parameters.
constexpr json::Codec<targets::BboxParams> kBboxParams{
    json::codec::read_into<targets::BboxParams, targets::read_bbox_params>, targets::write_json};
constexpr json::Codec<targets::KeypointParams> kKeypointParams{
    json::codec::read_into<targets::KeypointParams, targets::read_keypoint_params>,
    targets::write_json};

using S = PipelineSpec;
// Reading and writing share this table, so a key and its codec cannot drift apart between the two.
// Entry order matters: it fixes the positions in the array form and the order of the written keys.
constexpr auto kFields = json::table(
    json::Field{"transforms", &S::transforms, kTransforms, json::kRequired},
    json::Field{"p", &S::p, json::kNumber},
    // null means none.
    json::Field{"bbox_params", &S::bbox_params,
                json::kOptional<targets::BboxParams, kBboxParams>},
    json::Field{"keypoint_params", &S::keypoint_params,
                json::kOptional<targets::KeypointParams, kKeypointParams>});

}  // namespace

json::ReadResult<PipelineSpec> PipelineSpec::read_json(std::string_view text) {
    Reader reader(text);
    auto spec = json::read_struct<PipelineSpec>(reader, "struct PipelineSpec", kFields);
    if (!spec.ok()) return spec;
    // read_struct stops after the one value, so without this check a complete document followed by
    // other text would be accepted.
    if (auto s = reader.end(); !s.ok()) return std::move(s).error();
    return spec;
}

void PipelineSpec::write_json(std::string& out) const { json::write_struct(*this, kFields, out); }

}  // namespace vorns_core::pipeline
