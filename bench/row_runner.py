"""The standalone runner of a bench/rows_*.py file: each row's transform
through _Pipeline.apply beside its peer, interleaved, medians and ratios.
bench_api.py runs the same rows in its own table."""

import argparse
import json
import statistics
import time

import cv2
import numpy as np


def run(rows, make_u8=None):
    """Times rows of (label, transform, dtype, peer) on a square RGB image.

    make_u8(rng, size) gives the uint8 image (random by default); the float32
    image is it divided by 255."""
    from vorns import _vorns

    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--repeats", type=int, default=15)
    args = ap.parse_args()
    cv2.setNumThreads(1)
    rng = np.random.default_rng(12345)
    if make_u8 is None:
        u8 = rng.integers(0, 256, (args.size, args.size, 3), dtype=np.uint8)
    else:
        u8 = make_u8(rng, args.size)
    images = {"uint8": u8, "float32": u8.astype(np.float32) / np.float32(255.0)}
    print(f"{'kind':<32} {'dtype':<8} {'vorns ms':>9} {'peer ms':>9} {'ratio':>6}")
    for label, t, dt, peer in rows:
        img = images[dt]
        pipe = _vorns._Pipeline(json.dumps({"transforms": [t]}), 0)
        try:
            pipe.apply(img, seed=4)
        except ValueError as e:
            print(f"{label:<32} {dt:<8} {e}")
            continue
        ours, theirs = [], []
        for _ in range(args.repeats):
            for f, out in ((lambda: pipe.apply(img, seed=4), ours), (lambda: peer(img), theirs)):
                t0 = time.perf_counter()
                f()
                out.append(time.perf_counter() - t0)
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"{label:<32} {dt:<8} {a * 1e3:9.3f} {b * 1e3:9.3f} {a / b:6.2f}")
