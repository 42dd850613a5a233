"""End-to-end benchmarks of the extension module (not tests).

    python bench/bench_module.py

1. Per-call overhead of `apply` with an empty pipeline on an 8x8 image,
   against a plain NumPy copy of the same image in the same process.
2. `apply_batch` throughput of HorizontalFlip + RandomCrop + Resize on 64
   images of 512x512x3 with 1, 2, 4 and 8 threads, against one thread and
   against the same steps done serially with OpenCV when it is installed.

Absolute times drift on shared machines; the ratios are the figures to compare.
"""

import json
import os
import time

import numpy as np

from vorns import _vorns


def best_of(fn, repeats=7):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def bench_overhead():
    p = _vorns._Pipeline('{"transforms":[]}', 0)
    img = np.zeros((8, 8, 3), np.uint8)
    n = 20_000

    def calls():
        for _ in range(n):
            p.apply(img, seed=1)

    def copies():
        for _ in range(n):
            img.copy()

    calls()
    per_call = best_of(calls) / n
    per_copy = best_of(copies) / n
    print(f"apply, empty pipeline, 8x8x3: {per_call * 1e6:.2f} us per call "
          f"({per_call / per_copy:.1f}x a NumPy copy of the image, {per_copy * 1e6:.2f} us)")


def bench_batch():
    doc = json.dumps({"transforms": [
        {"type": "HorizontalFlip", "p": 0.5},
        {"type": "RandomCrop", "height": 448, "width": 448},
        {"type": "Resize", "height": 256, "width": 256},
    ]})
    p = _vorns._Pipeline(doc, 0)
    rng = np.random.default_rng(0)
    images = [rng.integers(0, 256, (512, 512, 3), dtype=np.uint8) for _ in range(64)]
    p.apply_batch(images, seed=1, num_threads=1)

    times = {}
    for threads in (1, 2, 4, 8):
        p.apply_batch(images, seed=1, num_threads=threads)
        times[threads] = best_of(lambda: p.apply_batch(images, seed=1, num_threads=threads), 5)
    print(f"apply_batch, 64 x 512x512x3, HorizontalFlip + RandomCrop 448 + Resize 256 "
          f"({os.cpu_count()} processors):")
    for threads, t in times.items():
        print(f"  {threads} thread{'s' if threads > 1 else ' '}: {t * 1e3:7.1f} ms, "
              f"{64 / t:7.0f} images/s, {times[1] / t:.2f}x one thread")

    try:
        import cv2
    except ImportError:
        return
    cv2.setNumThreads(1)
    draws = np.random.default_rng(1)

    def opencv():
        for img in images:
            a = cv2.flip(img, 1) if draws.random() < 0.5 else img
            y, x = draws.integers(0, 65, 2)
            cv2.resize(np.ascontiguousarray(a[y:y + 448, x:x + 448]), (256, 256),
                       interpolation=cv2.INTER_LINEAR)

    t = best_of(opencv, 5)
    print(f"  OpenCV, serial, one thread: {t * 1e3:7.1f} ms "
          f"(vorns with 1 thread: {t / times[1]:.2f}x its speed)")


if __name__ == "__main__":
    bench_overhead()
    bench_batch()
