"""Benchmark rows of CoarseDropout, Normalize, GaussianBlur and GaussNoise.

`ROWS` holds `(label, transform_dict, dtype_str, peer)`: one transform as its
JSON object (p=1) and `peer(img)` doing the same work on an H x W x 3 image
with OpenCV or NumPy. bench/bench_api.py imports these rows; run this file to
time them alone:

    python bench/rows_dropout.py [--size 1024] [--repeats 15]
"""

import cv2
import numpy as np

MEAN = [0.485, 0.456, 0.406]
STD = [0.229, 0.224, 0.225]

# Three-channel tables of the ImageNet map for 8-bit input: cv2.LUT gives the
# float32 image in one pass, the fastest way to do it with OpenCV or NumPy.
_LUT = np.stack([((np.arange(256) - m * 255.0) / (s * 255.0)).astype(np.float32)
                 for m, s in zip(MEAN, STD)], axis=1).reshape(1, 256, 3)

HOLE = 102
# Eight fixed hole corners (fractions of the side); the peer fills them in
# place in a copy, as the transform does.
_CORNERS = [(0.05, 0.1), (0.3, 0.6), (0.5, 0.2), (0.7, 0.7), (0.1, 0.8), (0.85, 0.05),
            (0.4, 0.4), (0.6, 0.9)]


def _dropout_peer(img):
    out = img.copy()
    h, w = img.shape[:2]
    for fy, fx in _CORNERS:
        y, x = int(fy * (h - HOLE)), int(fx * (w - HOLE))
        out[y:y + HOLE, x:x + HOLE] = 0
    return out


def _noise_peer_u8(img):
    noise = np.empty(img.shape, np.float32)
    cv2.randn(noise, 0.0, 0.1 * 255.0)
    return cv2.add(img, noise, dtype=cv2.CV_8U)


def _noise_peer_f32(img):
    noise = np.empty(img.shape, np.float32)
    cv2.randn(noise, 0.0, 0.1)
    out = cv2.add(img, noise)
    return np.clip(out, 0.0, 1.0, out=out)


def _blur_peer(img):
    return cv2.GaussianBlur(img, (7, 7), 0, borderType=cv2.BORDER_REFLECT_101)


def _normalize_peer(img):
    return cv2.LUT(img, _LUT)


_MEAN32 = np.array(MEAN, np.float32)
_INV_STD32 = np.array([1.0 / s for s in STD], np.float32)


def _normalize_peer_f32(img):
    out = np.subtract(img, _MEAN32)
    return np.multiply(out, _INV_STD32, out=out)


def _per_image_peer(img):
    # Statistics of the whole image in float64, the map in float32.
    x = img.astype(np.float32)
    mean, std = x.mean(dtype=np.float64), x.std(dtype=np.float64)
    out = np.subtract(x, np.float32(mean), out=x)
    out *= np.float32(1.0 / (std + 1e-4))
    return np.clip(out, -20.0, 20.0, out=out)


def _min_max_peer(img):
    x = img.astype(np.float32)
    lo, hi = float(x.min()), float(x.max())
    out = np.subtract(x, np.float32(lo), out=x)
    out *= np.float32(1.0 / max(hi - lo, 2.2250738585072014e-308))
    return out


ROWS = [
    ("GaussianBlur 7x7", {"type": "GaussianBlur", "blur_limit": [7, 7], "sigma_limit": [0.0, 0.0],
                          "p": 1.0}, "uint8", _blur_peer),
    ("GaussianBlur 7x7", {"type": "GaussianBlur", "blur_limit": [7, 7], "sigma_limit": [0.0, 0.0],
                          "p": 1.0}, "float32", _blur_peer),
    ("GaussNoise vs randn + add", {"type": "GaussNoise", "std_range": [0.1, 0.1],
                                   "mean_range": [0.0, 0.0], "p": 1.0}, "uint8", _noise_peer_u8),
    ("GaussNoise vs randn + add", {"type": "GaussNoise", "std_range": [0.1, 0.1],
                                   "mean_range": [0.0, 0.0], "p": 1.0}, "float32", _noise_peer_f32),
    ("CoarseDropout 8 x 102x102", {"type": "CoarseDropout", "num_holes_range": [8, 8],
                                   "hole_height_range": [HOLE, HOLE],
                                   "hole_width_range": [HOLE, HOLE], "fill": 0, "p": 1.0},
     "uint8", _dropout_peer),
    ("CoarseDropout 8 x 102x102", {"type": "CoarseDropout", "num_holes_range": [8, 8],
                                   "hole_height_range": [HOLE, HOLE],
                                   "hole_width_range": [HOLE, HOLE], "fill": 0, "p": 1.0},
     "float32", _dropout_peer),
    ("Normalize ImageNet -> float32", {"type": "Normalize", "mean": MEAN, "std": STD,
                                       "max_pixel_value": 255.0, "p": 1.0}, "uint8",
     _normalize_peer),
    ("Normalize ImageNet -> float32", {"type": "Normalize", "mean": MEAN, "std": STD,
                                       "max_pixel_value": 1.0, "p": 1.0}, "float32",
     _normalize_peer_f32),
    ("Normalize image", {"type": "Normalize", "normalization": "image", "p": 1.0}, "uint8",
     _per_image_peer),
    ("Normalize image", {"type": "Normalize", "normalization": "image", "p": 1.0}, "float32",
     _per_image_peer),
    ("Normalize min_max", {"type": "Normalize", "normalization": "min_max", "p": 1.0}, "float32",
     _min_max_peer),
]


def main():
    from row_runner import run

    run(ROWS)


if __name__ == "__main__":
    main()
