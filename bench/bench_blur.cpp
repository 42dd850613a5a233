// Times the Gaussian blur on 1024 x 1024 images (uint8 RGB, float32 RGB and
// float32 one-channel) for a few kernel sizes, one thread, for the wide and
// the portable build of the passes. One line per case:
//   case=<dtype>_<C>_k<ksize> form=<wide|portable> ms=<median of runs>
// bench/opencv_blur.py runs this binary, times cv2.GaussianBlur on the same
// input (pixel (y, x, c) = (7x + 13y + 29c) mod 256, float32 divided by 255)
// and kernel (ksize, sigma, reflect-101 borders) and prints the ratios.
// Usage: bench_blur [runs]   (build with -DCMAKE_BUILD_TYPE=Release)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "buffer.h"
#include "ops/blur.h"
#include "ops/simd.h"

namespace {

using vorns_core::Array3;
namespace blur = vorns_core::ops::blur;
namespace simd = vorns_core::ops::simd;

constexpr std::size_t kSide = 1024;

template <class T>
Array3<T> test_image(std::size_t c) {
    Array3<T> a(kSide, kSide, c);
    for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x)
            for (std::size_t ch = 0; ch < c; ++ch) {
                const unsigned v = (7 * x + 13 * y + 29 * ch) % 256;
                if constexpr (std::is_same_v<T, float>)
                    a.at(y, x, ch) = static_cast<float>(v) / 255.0f;
                else
                    a.at(y, x, ch) = static_cast<T>(v);
            }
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

template <class T>
void run_case(const char* name, std::size_t c, std::size_t ksize, double sigma, int runs) {
    const Array3<T> img = test_image<T>(c);
    const std::vector<float> kernel = blur::gaussian_kernel_1d(ksize, sigma);
    for (bool portable : {false, true}) {
        simd::FORCE_SCALAR = portable;
        volatile std::size_t sink = 0;
        double ms = median_ms(runs, [&] {
            if constexpr (std::is_same_v<T, std::uint8_t>)
                sink = sink + blur::gaussian_blur_u8(img, kernel).size();
            else
                sink = sink + blur::gaussian_blur(img, kernel).size();
        });
        std::printf("case=%s_%zu_k%zu sigma=%g form=%s ms=%.3f\n", name, c, ksize, sigma,
                    portable ? "portable" : "wide", ms);
    }
    simd::FORCE_SCALAR = false;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    struct Case {
        std::size_t ksize;
        double sigma;
    };
    const Case cases[] = {{3, 0.8}, {7, 1.5}, {15, 3.0}, {31, 6.0}};
    for (const Case& k : cases) run_case<std::uint8_t>("uint8", 3, k.ksize, k.sigma, runs);
    for (const Case& k : cases) run_case<float>("float32", 3, k.ksize, k.sigma, runs);
    for (const Case& k : cases) run_case<float>("float32", 1, k.ksize, k.sigma, runs);
    return 0;
}
