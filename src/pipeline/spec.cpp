// Reading and writing the pipeline document. The document's own values are
// read straight from the text; each transform goes through the tag layer.
#include "spec.h"

#include <array>

#include "../json/reader.h"
#include "../json/writer.h"

namespace vorns_core::pipeline {

namespace {

using json::ReadStatus;
using json::Reader;

ReadStatus read_transforms(Reader& r, PipelineSpec& spec) {
    return r.container(
        json::msg::kSequence,
        [&]() -> ReadStatus {
            bool first = true;
            for (;;) {
                auto more = r.has_next(first);
                if (!more.ok()) return std::move(more).error();
                if (!*more) return {};
                auto t = transforms::Transform::read_json(r);
                if (!t.ok()) return std::move(t).error();
                spec.transforms.push_back(std::move(*t));
            }
        },
        nullptr);
}

ReadStatus read_p(Reader& r, PipelineSpec& spec) {
    auto p = r.read_f64();
    if (!p.ok()) return std::move(p).error();
    spec.p = *p;
    return {};
}

// null means none.
template <class Params, std::optional<Params> PipelineSpec::*M,
          json::ReadResult<Params> (*Read)(Reader&)>
ReadStatus read_optional(Reader& r, PipelineSpec& spec) {
    auto null = r.take_null();
    if (!null.ok()) return std::move(null).error();
    if (*null) {
        (spec.*M).reset();
        return {};
    }
    auto params = Read(r);
    if (!params.ok()) return std::move(params).error();
    spec.*M = std::move(*params);
    return {};
}

constexpr std::array<json::StreamField<PipelineSpec>, 4> kFields = {{
    {"transforms", true, read_transforms},
    {"p", false, read_p},
    {"bbox_params", false,
     read_optional<targets::BboxParams, &PipelineSpec::bbox_params, targets::read_bbox_params>},
    {"keypoint_params", false,
     read_optional<targets::KeypointParams, &PipelineSpec::keypoint_params,
                   targets::read_keypoint_params>},
}};

}  // namespace

json::ReadResult<PipelineSpec> PipelineSpec::read_json(std::string_view text) {
    Reader reader(text);
    PipelineSpec spec;
    if (auto s = json::read_struct(reader, "struct PipelineSpec", kFields, spec); !s.ok())
        return std::move(s).error();
    if (auto s = reader.end(); !s.ok()) return std::move(s).error();
    return spec;
}

void PipelineSpec::write_json(std::string& out) const {
    out += '{';
    bool first = true;
    transforms::write_transform_list(first, transforms, out);
    out += ",\"p\":";
    json::append_float(out, p);
    out += ",\"bbox_params\":";
    if (bbox_params) targets::write_json(*bbox_params, out);
    else out += "null";
    out += ",\"keypoint_params\":";
    if (keypoint_params) targets::write_json(*keypoint_params, out);
    else out += "null";
    out += '}';
}

}  // namespace vorns_core::pipeline
