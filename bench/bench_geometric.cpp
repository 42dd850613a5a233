// Times the pixel-moving kernels and the uint8 resize on a 1024 x 1024 uint8
// RGB image, one thread, with the wide forms on (form=wide) and forced off
// (form=portable). One line per case:
//   case=<name> form=<wide|portable> ms=<median of runs>
// bench/opencv_geometric.py runs this binary, times OpenCV's function for the
// same operation on the same input (pixel (y, x, c) = (7x + 13y + 29c) mod 256)
// and prints the ratios vorns / OpenCV.
// Build and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DVORNS_BUILD_BENCH=ON -DVORNS_BUILD_MODULE=OFF   (one command)
//   ninja -C build-bench bench_geometric
//   build-bench/bench_geometric [runs]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "buffer.h"
#include "ops/flip.h"
#include "ops/resize.h"
#include "ops/simd.h"

namespace {

using vorns_core::Array3;
using vorns_core::BorderMode;
using vorns_core::Interp;
namespace flip = vorns_core::ops::flip;
namespace rs = vorns_core::ops::resize;
namespace simd = vorns_core::ops::simd;

constexpr std::size_t kSide = 1024;

Array3<std::uint8_t> test_image() {
    Array3<std::uint8_t> a(kSide, kSide, 3);
    for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                a.at(y, x, c) = static_cast<std::uint8_t>((7 * x + 13 * y + 29 * c) % 256);
    return a;
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    f();  // warm-up
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const Array3<std::uint8_t> img = test_image();
    const std::vector<double> fill = {0.0};

    struct Case {
        std::string name;
        std::function<Array3<std::uint8_t>()> run;
    };
    std::vector<Case> cases = {
        {"copy", [&] { return img.clone(); }},
        {"hflip", [&] { return flip::hflip(img); }},
        {"vflip", [&] { return flip::vflip(img); }},
        {"transpose", [&] { return flip::transpose(img); }},
        {"rot90_1", [&] { return flip::rot90(img, 1); }},
        {"rot90_2", [&] { return flip::rot90(img, 2); }},
        {"rot90_3", [&] { return flip::rot90(img, 3); }},
        {"crop_512", [&] { return flip::crop(img, 256, 256, 768, 768); }},
        {"pad_16_reflect101",
         [&] { return flip::pad(img, 16, 16, 16, 16, BorderMode::Reflect101, fill); }},
        {"pad_16_constant",
         [&] { return flip::pad(img, 16, 16, 16, 16, BorderMode::Constant, fill); }},
    };
    const std::pair<const char*, Interp> modes[] = {{"nearest", Interp::Nearest},
                                                    {"linear", Interp::Linear},
                                                    {"cubic", Interp::Cubic},
                                                    {"area", Interp::Area},
                                                    {"lanczos", Interp::Lanczos}};
    for (std::size_t side : {512, 1536, 700}) {
        for (const auto& [word, mode] : modes) {
            cases.push_back(
                {std::string("resize_") + word + "_" + std::to_string(side), [&, side, mode] {
                     return rs::resize_u8(img, rs::Rect{0, 0, kSide, kSide}, side, side, mode);
                 }});
        }
    }

    for (const bool portable : {false, true}) {
        simd::FORCE_SCALAR = portable;
        for (const auto& c : cases) {
            const double ms = median_ms(runs, c.run);
            std::printf("case=%s form=%s ms=%.4f\n", c.name.c_str(), portable ? "portable" : "wide",
                        ms);
            std::fflush(stdout);
        }
    }
    simd::FORCE_SCALAR = false;
    return 0;
}
