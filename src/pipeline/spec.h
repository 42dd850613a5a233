// The pipeline document: its transforms, overall probability and optional box
// and keypoint parameters, read from JSON text and written back compactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../json/result.h"
#include "../targets.h"
#include "../transforms/records.h"

namespace vorns_core::pipeline {

struct PipelineSpec {
    std::vector<transforms::Transform> transforms;
    double p = 1.0;
    std::optional<targets::BboxParams> bbox_params;
    std::optional<targets::KeypointParams> keypoint_params;

    // The whole document text: an object of the four keys (`transforms`
    // required, unknown keys skipped) or an array of the values in that
    // order; only whitespace may follow. Every error is positioned; its
    // display() is "{message} at line {line} column {column}".
    static json::ReadResult<PipelineSpec> read_json(std::string_view text);

    // Appends the document as compact JSON: all four keys in order, every
    // transform with all of its keys, absent parameters as null.
    void write_json(std::string& out) const;

    bool operator==(const PipelineSpec&) const = default;
};

}  // namespace vorns_core::pipeline
