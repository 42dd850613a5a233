"""Affine warp and remap: vorns kernels beside OpenCV, as time ratios.

Runs the C++ benchmark binary (bench/bench_warp.cpp) and OpenCV on the same
1024 x 1024 images and maps, both on one thread, alternating the two case by
case for a few rounds, and prints for every case the best median time of each
and the ratio vorns / OpenCV (below 1 means vorns is faster). Times are CPU
time of the calling thread, which waiting for a core on a shared machine does
not inflate; even so absolute times drift, and the ratio is the figure to
read.

Usage:
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVORNS_BUILD_BENCH=ON -DVORNS_BUILD_MODULE=OFF
    ninja -C build-bench bench_warp
    pip install opencv-python-headless numpy
    python bench/opencv_warp.py build-bench/bench_warp [repeats [rounds]]

OpenCV counterparts: cv2.warpAffine and cv2.warpPerspective with
WARP_INVERSE_MAP (the kernels also take the output-to-source map), cv2.remap
with float32 maps x + dx, y + dy. The maps repeat those of bench_warp.cpp.
"""

import math
import subprocess
import sys
import time

import cv2
import numpy as np

SIDE = 1024


def test_image(dtype):
    # Random bytes, like bench_warp.cpp's; the content does not change the work.
    rng = np.random.default_rng(12345)
    return rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8).astype(dtype)


def rotation_inverse():
    a, s = 30.0 * math.pi / 180.0, 1.1
    c, n, h = math.cos(a) / s, math.sin(a) / s, SIDE * 0.5
    return np.array([[c, n, h - c * h - n * h], [-n, c, h + n * h - c * h]], dtype=np.float64)


def tilt_inverse():
    return np.array(
        [[1.05, 0.08, -30.0], [-0.04, 0.98, 20.0], [6e-5, -4e-5, 1.0]], dtype=np.float64
    )


def displacement_maps():
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    dx = (4.0 * np.sin(y * 0.05) * np.cos(x * 0.03)).astype(np.float32)
    dy = (4.0 * np.cos(y * 0.04) * np.sin(x * 0.02)).astype(np.float32)
    return (x + dx).astype(np.float32), (y + dy).astype(np.float32)


def median_ms(repeats, f):
    f()
    times = []
    for _ in range(repeats):
        t0 = time.thread_time()
        f()
        times.append((time.thread_time() - t0) * 1000.0)
    times.sort()
    return times[len(times) // 2]


def opencv_cases():
    u8, f32 = test_image(np.uint8), test_image(np.float32)
    rot, tilt = rotation_inverse(), tilt_inverse()
    mx, my = displacement_maps()
    size = (SIDE, SIDE)
    inv = cv2.WARP_INVERSE_MAP
    cst = dict(borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    refl = dict(borderMode=cv2.BORDER_REFLECT_101)
    lin, nn = cv2.INTER_LINEAR, cv2.INTER_NEAREST
    return {
        "affine_u8_linear": lambda: cv2.warpAffine(u8, rot, size, flags=lin | inv, **cst),
        "affine_u8_nearest": lambda: cv2.warpAffine(u8, rot, size, flags=nn | inv, **cst),
        "affine_u8_linear_reflect101": lambda: cv2.warpAffine(u8, rot, size, flags=lin | inv, **refl),
        "affine_f32_linear": lambda: cv2.warpAffine(f32, rot, size, flags=lin | inv, **cst),
        "affine_f32_nearest": lambda: cv2.warpAffine(f32, rot, size, flags=nn | inv, **cst),
        "perspective_u8_linear": lambda: cv2.warpPerspective(u8, tilt, size, flags=lin | inv, **cst),
        "perspective_f32_linear": lambda: cv2.warpPerspective(f32, tilt, size, flags=lin | inv, **cst),
        "displacement_u8_linear": lambda: cv2.remap(u8, mx, my, lin, **refl),
        "displacement_f32_linear": lambda: cv2.remap(f32, mx, my, lin, **refl),
    }


def vorns_ms(binary, repeats, case):
    out = subprocess.run([binary, str(repeats), case], check=True, capture_output=True, text=True)
    name, ms = out.stdout.split()
    return float(ms)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench_warp"
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    cv2.setNumThreads(1)
    cases = opencv_cases()
    print(f"OpenCV {cv2.__version__}, {SIDE}x{SIDE}x3, one thread, "
          f"best of {rounds} rounds of the median of {repeats}")
    print(f"{'case':30} {'vorns ms':>10} {'opencv ms':>10} {'ratio':>7}")
    for name, f in cases.items():
        # Alternate the two so that both see the same load on a shared machine.
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(vorns_ms(binary, repeats, name))
            theirs.append(median_ms(repeats, f))
        a, b = min(ours), min(theirs)
        print(f"{name:30} {a:10.2f} {b:10.2f} {a / b:7.2f}", flush=True)


if __name__ == "__main__":
    main()
