"""Gaussian blur speed of vorns against cv2.GaussianBlur, one thread.

Runs the C++ benchmark bench_blur (which times vorns' blur, wide and portable
builds), times cv2.GaussianBlur on the same 1024 x 1024 input (pixel
(y, x, c) = (7x + 13y + 29c) mod 256; float32 divided by 255) with the same
ksize, sigma and reflect-101 borders, and prints the time ratio vorns/OpenCV
per case (below 1 means vorns is faster). The goal is at most 1.5.

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVORNS_BUILD_BENCH=ON -DVORNS_BUILD_MODULE=OFF
    ninja -C build-bench bench_blur
    pip install opencv-python-headless numpy
    python3 bench/opencv_blur.py build-bench/bench_blur [runs]
"""

import re
import subprocess
import sys
import time

import cv2
import numpy as np

SIDE = 1024


def test_image(dtype, channels):
    y, x, c = np.mgrid[0:SIDE, 0:SIDE, 0:channels]
    img = ((7 * x + 13 * y + 29 * c) % 256).astype(np.uint8)
    if dtype == "float32":
        img = img.astype(np.float32) / np.float32(255)
    if channels == 1:
        img = np.ascontiguousarray(img[:, :, 0])
    return img


def opencv_ms(img, ksize, sigma, runs):
    blur = lambda: cv2.GaussianBlur(img, (ksize, ksize), sigmaX=sigma, sigmaY=sigma,
                                    borderType=cv2.BORDER_REFLECT_101)
    blur()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        blur()
        times.append((time.perf_counter() - t0) * 1000.0)
    return sorted(times)[len(times) // 2]


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench_blur"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    cv2.setNumThreads(1)
    out = subprocess.run([binary, str(runs)], check=True, capture_output=True, text=True).stdout
    line = re.compile(r"case=(\w+)_(\d+)_k(\d+) sigma=(\S+) form=(\w+) ms=(\S+)")
    vorns = {}
    for m in line.finditer(out):
        dtype, ch, k, sigma, form, ms = m.groups()
        vorns.setdefault((dtype, int(ch), int(k), float(sigma)), {})[form] = float(ms)
    print(f"{'case':<22}{'opencv ms':>11}{'vorns ms':>10}{'ratio':>7}"
          f"{'portable ms':>13}{'ratio':>7}")
    for (dtype, ch, k, sigma), forms in vorns.items():
        ref = opencv_ms(test_image(dtype, ch), k, sigma, runs)
        wide, portable = forms["wide"], forms["portable"]
        name = f"{dtype} C={ch} k={k}"
        print(f"{name:<22}{ref:>11.3f}{wide:>10.3f}{wide / ref:>7.2f}"
              f"{portable:>13.3f}{portable / ref:>7.2f}")


if __name__ == "__main__":
    main()
