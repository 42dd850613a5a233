// The values that flow through one application: the input, the sample the
// transforms change, the applied-transform records and the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../buffer.h"
#include "../error.h"
#include "../json/value.h"
#include "../targets.h"

namespace vorns_core::pipeline {

using targets::Row;

struct Input {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<Row> bboxes;     // in the pipeline's box format, missing columns 0.0
    std::vector<Row> keypoints;  // in the pipeline's keypoint format, missing columns 0.0
};

struct Applied {
    std::string name;
    json::Value params;
};

struct Sample {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<targets::BBox> boxes;
    std::vector<targets::Keypoint> keypoints;
    // Present exactly when the caller asked for a record of applied transforms.
    std::optional<std::vector<Applied>> applied;

    // Appends a record of make()'s parameters when recording. make is called
    // only then, so a sample that keeps no record builds none.
    template <class Make>
    void record(std::string_view name, Make&& make) {
        if (applied) applied->push_back(Applied{std::string(name), json::Value(make())});
    }

    // Runs step on the image, then on each extra image; stops at the first error.
    template <class Step>
    Status for_each_image(Step&& step) {
        if (auto s = step(image); !s.ok()) return s;
        for (auto& b : extra_images) {
            if (auto s = step(b); !s.ok()) return s;
        }
        return {};
    }
};

struct Output {
    Buf image;
    std::vector<Buf> extra_images;
    std::vector<Buf> masks;
    std::vector<Row> bboxes;
    std::vector<std::size_t> bbox_ids;
    std::vector<Row> keypoints;
    std::vector<std::size_t> keypoint_ids;
    std::optional<std::vector<Applied>> applied;
    std::uint64_t seed = 0;
};

// Appends the compact JSON of the list: [{"name":...,"params":...},...].
void write_applied_json(const std::vector<Applied>& applied, std::string& out);

}  // namespace vorns_core::pipeline
