// Times reading and writing a pipeline document with one transform of each of
// the 30 kinds (both parameter records set), one thread. The reference run in
// the same process is the reader's tokenizer alone (skipping the same text as
// an unknown value), so the ratio shows what the typed reading adds. One line
// per case:
//   case=<read|write|skip> bytes=<document size> us=<median per document> ratio=<vs skip>
// Usage: bench_json [runs]   (build with -DCMAKE_BUILD_TYPE=Release -DVORNS_BUILD_BENCH=ON)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/reader.h"
#include "pipeline/spec.h"

namespace {

using vorns_core::pipeline::PipelineSpec;

const char* const kDocument =
    R"({"transforms":[)"
    R"({"type":"Compose","transforms":[{"type":"HorizontalFlip"},{"type":"VerticalFlip"}]},)"
    R"({"type":"OneOf","transforms":[{"type":"Transpose"},{"type":"RandomRotate90"}],"p":0.9},)"
    R"({"type":"SomeOf","transforms":[{"type":"HorizontalFlip"}],"n":1,"replace":true},)"
    R"({"type":"Sequential","transforms":[{"type":"Resize","height":64,"width":64}]},)"
    R"({"type":"HorizontalFlip","p":0.1},{"type":"VerticalFlip"},{"type":"Transpose"},)"
    R"({"type":"RandomRotate90"},)"
    R"({"type":"RandomCrop","height":64,"width":32,"fill":[1,2,3],"border_mode":"reflect_101"},)"
    R"({"type":"CenterCrop","height":8,"width":8,"pad_if_needed":true},)"
    R"({"type":"RandomResizedCrop","height":224,"width":224,"scale":[0.5,1]},)"
    R"({"type":"Resize","height":100,"width":50,"interpolation":"area"},)"
    R"({"type":"LongestMaxSize","max_size":512},)"
    R"({"type":"SmallestMaxSize","max_size":[256,320]},)"
    R"({"type":"PadIfNeeded","min_height":512,"pad_width_divisor":32},)"
    R"({"type":"Rotate","limit":[-30,30],"rotate_method":"ellipse"},)"
    R"({"type":"Affine","scale_x":[0.9,1.1],"translate_px":true,"translate_x":[-3,3]},)"
    R"({"type":"ShiftScaleRotate","scale_limit":[0.8,1.25]},)"
    R"({"type":"Perspective","keep_size":false},)"
    R"({"type":"ElasticTransform","alpha":34,"sigma":4},)"
    R"({"type":"ColorJitter","hue":[-0.1,0.1]},)"
    R"({"type":"RandomBrightnessContrast","ensure_safe_range":true},)"
    R"({"type":"HueSaturationValue"},{"type":"RandomGamma","gamma_limit":[90,110]},)"
    R"({"type":"CLAHE","tile_grid_size":[4,6]},{"type":"GaussNoise","per_channel":false},)"
    R"({"type":"ToGray","num_output_channels":1,"method":"max"},)"
    R"({"type":"CoarseDropout","fill":"random","fill_mask":0},)"
    R"({"type":"Normalize","mean":[0.5],"std":[0.5]},)"
    R"({"type":"GaussianBlur","blur_limit":[3,7]}],)"
    R"("p":0.75,"bbox_params":{"format":"coco","min_area":4,"clip":false},)"
    R"("keypoint_params":["xysa",false,false,true]})";

template <class F>
double median_us(int runs, int reps, F&& f) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) f();
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / reps);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int reps = 2000;

    // The canonical form: every key written out, as to_json produces it.
    auto spec = PipelineSpec::read_json(kDocument);
    if (!spec.ok()) {
        std::fprintf(stderr, "document: %s\n", spec.error().display().c_str());
        return 1;
    }
    std::string text;
    spec->write_json(text);

    std::size_t sink = 0;
    const double skip = median_us(runs, reps, [&] {
        vorns_core::json::Reader r(text);
        sink += r.skip_value().ok();
    });
    const double read = median_us(runs, reps, [&] {
        auto s = PipelineSpec::read_json(text);
        sink += s->transforms.size();
    });
    const double write = median_us(runs, reps, [&] {
        std::string out;
        spec->write_json(out);
        sink += out.size();
    });

    std::printf("case=skip bytes=%zu us=%.2f ratio=1.00\n", text.size(), skip);
    std::printf("case=read bytes=%zu us=%.2f ratio=%.2f\n", text.size(), read, read / skip);
    std::printf("case=write bytes=%zu us=%.2f ratio=%.2f\n", text.size(), write, write / skip);
    return sink == 0;
}
