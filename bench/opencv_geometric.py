"""Ratios vorns / OpenCV for the geometric kernels on a 1024 x 1024 uint8 RGB image.

Runs bench_geometric (C++, see bench/bench_geometric.cpp), times OpenCV's
function for the same operation on the same input with one thread, and prints
one line per case: both times and the ratio (below 1: vorns is faster). Both
sides run in alternating rounds and each case keeps its best median, so a
burst of load on a shared machine does not land on one side only.

    pip install opencv-python-headless numpy
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVORNS_BUILD_BENCH=ON -DVORNS_BUILD_MODULE=OFF
    ninja -C build-bench bench_geometric
    python3 bench/opencv_geometric.py [path/to/bench_geometric] [runs] [rounds]
"""

import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

SIDE = 1024


def test_image():
    y, x, c = np.meshgrid(np.arange(SIDE), np.arange(SIDE), np.arange(3), indexing="ij")
    return ((7 * x + 13 * y + 29 * c) % 256).astype(np.uint8)


def median_ms(f, runs):
    f()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def opencv_cases(img):
    cases = {
        "copy": lambda: img.copy(),
        "hflip": lambda: cv2.flip(img, 1),
        "vflip": lambda: cv2.flip(img, 0),
        "transpose": lambda: cv2.transpose(img),
        "rot90_1": lambda: cv2.rotate(img, cv2.ROTATE_90_COUNTERCLOCKWISE),
        "rot90_2": lambda: cv2.rotate(img, cv2.ROTATE_180),
        "rot90_3": lambda: cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE),
        "crop_512": lambda: img[256:768, 256:768].copy(),
        "pad_16_reflect101": lambda: cv2.copyMakeBorder(img, 16, 16, 16, 16, cv2.BORDER_REFLECT_101),
        "pad_16_constant": lambda: cv2.copyMakeBorder(
            img, 16, 16, 16, 16, cv2.BORDER_CONSTANT, value=(0, 0, 0)
        ),
    }
    modes = {
        "nearest": cv2.INTER_NEAREST,
        "linear": cv2.INTER_LINEAR,
        "cubic": cv2.INTER_CUBIC,
        "area": cv2.INTER_AREA,
        "lanczos": cv2.INTER_LANCZOS4,
    }
    for side in (512, 1536, 700):
        for word, flag in modes.items():
            cases[f"resize_{word}_{side}"] = (
                lambda s=side, f=flag: cv2.resize(img, (s, s), interpolation=f)
            )
    return cases


def run_ours(binary, runs):
    out = subprocess.run([binary, str(runs)], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        fields = dict(part.split("=", 1) for part in line.split())
        times[(fields["case"], fields["form"])] = float(fields["ms"])
    return times


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench_geometric"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 31
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

    cv2.setNumThreads(1)
    img = test_image()
    cases = opencv_cases(img)
    ours, ref = {}, {}
    for _ in range(rounds):
        for key, ms in run_ours(binary, runs).items():
            ours[key] = min(ms, ours.get(key, ms))
        for name, f in cases.items():
            ms = median_ms(f, runs)
            ref[name] = min(ms, ref.get(name, ms))

    print(f"{'case':28} {'opencv ms':>10} {'vorns ms':>10} {'ratio':>7} {'portable ms':>12} {'ratio':>7}")
    for name in cases:
        wide = ours.get((name, "wide"))
        port = ours.get((name, "portable"))
        if wide is None:
            continue
        r = ref[name]
        print(f"{name:28} {r:10.3f} {wide:10.3f} {wide / r:7.2f} {port:12.3f} {port / r:7.2f}")


if __name__ == "__main__":
    main()
