// The pipeline document: its transforms, overall probability and optional box
// and keypoint parameters, read from JSON text and written back compactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../targets.h"
#include "../transforms/records.h"

namespace vorns_core::pipeline {

struct PipelineSpec {
    std::vector<transforms::Transform> transforms;
    double p = 1.0;
    std::optional<targets::BboxParams> bbox_params;
    std::optional<targets::KeypointParams> keypoint_params;

    // Reading and writing are declared by the document reader (spec.cpp).
};

}  // namespace vorns_core::pipeline
