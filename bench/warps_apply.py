"""Warps and remaps through `_Pipeline.apply` beside OpenCV doing the same work.

    PYTHONPATH=<dir holding the vorns package> python bench/warps_apply.py [repeats]

One transform with p = 1 per pipeline, one thread, 1024 x 1024 x 3 images of
uint8 and float32. The two sides run interleaved, call by call, and the
medians are compared: the ratio is vorns / OpenCV (below 1 means vorns is
faster). Counterparts:

- Rotate 30 degrees and Affine: cv2.warpAffine, linear, constant border.
- Perspective: cv2.warpPerspective with a matrix of the same strength.
- ElasticTransform (sigma 50, alpha 1; and approximate, a full-size 17-tap
  field): drawing the two noise planes with NumPy, cv2.GaussianBlur of both
  planes (replicated border, the same taps), cv2.resize to the image when the
  grid is coarser, the maps x + dx and y + dy, and cv2.remap.
"""

import json
import math
import statistics
import sys
import time

import cv2
import numpy as np

from vorns import _vorns

SIDE = 1024


def pipeline(kind, **params):
    return _vorns._Pipeline(json.dumps({"transforms": [dict(type=kind, p=1.0, **params)]}), 0)


def rotation(deg, scale=1.0):
    return cv2.getRotationMatrix2D((SIDE * 0.5 - 0.5, SIDE * 0.5 - 0.5), deg, scale)


def elastic_cv(img, approximate):
    rng = np.random.default_rng(1)
    sigma = 50.0
    if approximate:
        f, ksize, ks = 1.0, 17, sigma
    else:
        f, ksize, ks = sigma * 0.25, 33, 4.0
    g = math.ceil(SIDE / f)
    planes = []
    for _ in range(2):
        p = rng.standard_normal((g, g), dtype=np.float32)
        p /= np.abs(p).max()
        b = cv2.GaussianBlur(p, (ksize, ksize), ks, borderType=cv2.BORDER_REPLICATE)
        b *= np.float32(1.0 / f)
        if g != SIDE:
            b = cv2.resize(b, (SIDE, SIDE), interpolation=cv2.INTER_LINEAR)
        planes.append(b)
    xs = np.arange(SIDE, dtype=np.float32)
    mx = planes[0] + xs[None, :]
    my = planes[1] + xs[:, None]
    return cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)


def cases():
    tilt = np.array([[1.05, 0.08, -30.0], [-0.04, 0.98, 20.0], [6e-5, -4e-5, 1.0]])
    lin, const = cv2.INTER_LINEAR, cv2.BORDER_CONSTANT
    yield ("Rotate 30", pipeline("Rotate", limit=[30, 30]),
           lambda a: cv2.warpAffine(a, rotation(30), (SIDE, SIDE), flags=lin, borderMode=const))
    yield ("Affine", pipeline("Affine", rotate=[15, 15], scale_x=[0.9, 0.9], scale_y=[0.9, 0.9],
                              translate_x=[0.05, 0.05], translate_y=[0.05, 0.05]),
           lambda a: cv2.warpAffine(a, rotation(15, 0.9), (SIDE, SIDE), flags=lin,
                                    borderMode=const))
    yield ("Perspective", pipeline("Perspective", scale=[0.05, 0.1]),
           lambda a: cv2.warpPerspective(a, tilt, (SIDE, SIDE), flags=lin, borderMode=const))
    yield ("ElasticTransform", pipeline("ElasticTransform"), lambda a: elastic_cv(a, False))
    yield ("Elastic approximate", pipeline("ElasticTransform", approximate=True),
           lambda a: elastic_cv(a, True))


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    cv2.setNumThreads(1)
    rng = np.random.default_rng(12345)
    base = rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8)
    print(f"{'kind':<22}{'dtype':<9}{'vorns ms':>10}{'OpenCV ms':>11}{'ratio':>8}")
    for name, p, cv in cases():
        for dtype in (np.uint8, np.float32):
            img = base.astype(dtype)
            ours, theirs = [], []
            p.apply(img, seed=1)
            cv(img)
            for i in range(repeats):
                t0 = time.perf_counter()
                p.apply(img, seed=i)
                t1 = time.perf_counter()
                cv(img)
                t2 = time.perf_counter()
                ours.append(t1 - t0)
                theirs.append(t2 - t1)
            a, b = statistics.median(ours), statistics.median(theirs)
            print(f"{name:<22}{np.dtype(dtype).name:<9}{a * 1e3:>10.2f}{b * 1e3:>11.2f}"
                  f"{a / b:>8.2f}", flush=True)


if __name__ == "__main__":
    main()
