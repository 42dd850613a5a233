// Timing of the affine warp and the remap kernels on 1024 x 1024 images, one
// thread: uint8 RGB and float32 RGB, bilinear (and nearest for the warp).
// Prints one line per case, "name median_ms" (thread CPU time), for bench/opencv_warp.py,
// which runs OpenCV on the same sizes and maps and prints the ratios.
//
//   bench_warp [repeats [case]]
//
// The maps are fixed here and repeated in opencv_warp.py: a rotation by 30
// degrees with scale 1.1 about the centre, a perspective tilt, and a smooth
// sinusoidal displacement field of up to 4 pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ops/remap.h"
#include "ops/warp.h"

using namespace vorns_core;

namespace {

constexpr std::size_t kSide = 1024;
constexpr std::size_t kChannels = 3;

template <class T>
Array3<T> test_image() {
    Array3<T> a(kSide, kSide, kChannels);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        a.data()[i] = static_cast<T>((s >> 24) & 255);
    }
    return a;
}

// Output-to-source map of a rotation by 30 degrees and scale 1.1 about the centre.
Affine2 rotation_inverse() {
    const double a = 30.0 * 3.141592653589793 / 180.0, s = 1.1;
    const double c = std::cos(a) / s, n = std::sin(a) / s, h = kSide * 0.5;
    return {c, n, h - c * h - n * h, -n, c, h + n * h - c * h};
}

Homography tilt_inverse() { return {1.05, 0.08, -30.0, -0.04, 0.98, 20.0, 6e-5, -4e-5, 1.0}; }

void displacement(std::vector<float>& dx, std::vector<float>& dy) {
    dx.resize(kSide * kSide);
    dy.resize(kSide * kSide);
    for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x) {
            dx[y * kSide + x] = static_cast<float>(4.0 * std::sin(y * 0.05) * std::cos(x * 0.03));
            dy[y * kSide + x] = static_cast<float>(4.0 * std::cos(y * 0.04) * std::sin(x * 0.02));
        }
}

// CPU time of this thread: on a shared machine it does not count the time
// the thread waits for a core.
double thread_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

template <class F>
double median_ms(int repeats, F&& f) {
    f();  // warm the caches and the allocator
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const double t0 = thread_ms();
        f();
        t.push_back(thread_ms() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

volatile std::uint64_t sink;

template <class T>
void keep(const Array3<T>& a) {
    sink = sink + static_cast<std::uint64_t>(a.data()[a.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto u8 = test_image<std::uint8_t>();
    const auto f32 = test_image<float>();
    const Affine2 rot = rotation_inverse();
    const ops::remap::HomographyMap persp{tilt_inverse()};
    std::vector<float> dx, dy;
    displacement(dx, dy);
    const ops::remap::DisplacementMap field{dx, dy, kSide};
    const std::vector<double> fill{0.0};
    const auto cst = BorderMode::Constant;
    const auto refl = BorderMode::Reflect101;

    struct Case {
        const char* name;
        double ms;
    };
    std::vector<Case> cases;
    auto run = [&](const char* name, auto&& f) {
        if (only.empty() || only == name) cases.push_back({name, median_ms(repeats, f)});
    };

    run("affine_u8_linear",
        [&] { keep(ops::warp::warp_affine_u8(u8, rot, kSide, kSide, Interp::Linear, cst, fill)); });
    run("affine_u8_nearest", [&] {
        keep(ops::warp::warp_affine_u8(u8, rot, kSide, kSide, Interp::Nearest, cst, fill));
    });
    run("affine_u8_linear_reflect101", [&] {
        keep(ops::warp::warp_affine_u8(u8, rot, kSide, kSide, Interp::Linear, refl, fill));
    });
    run("affine_f32_linear", [&] {
        keep(ops::warp::warp_affine<float>(f32, rot, kSide, kSide, Interp::Linear, cst, fill));
    });
    run("affine_f32_nearest", [&] {
        keep(ops::warp::warp_affine<float>(f32, rot, kSide, kSide, Interp::Nearest, cst, fill));
    });
    run("perspective_u8_linear", [&] {
        keep(ops::remap::remap<std::uint8_t>(u8, kSide, kSide, Interp::Linear, cst, fill, persp));
    });
    run("perspective_f32_linear", [&] {
        keep(ops::remap::remap<float>(f32, kSide, kSide, Interp::Linear, cst, fill, persp));
    });
    run("displacement_u8_linear", [&] {
        keep(ops::remap::remap<std::uint8_t>(u8, kSide, kSide, Interp::Linear, refl, fill, field));
    });
    run("displacement_f32_linear", [&] {
        keep(ops::remap::remap<float>(f32, kSide, kSide, Interp::Linear, refl, fill, field));
    });

    for (const auto& c : cases) std::printf("%s %.3f\n", c.name, c.ms);
    return 0;
}
