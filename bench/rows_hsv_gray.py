"""Benchmark rows of HueSaturationValue, CLAHE and ToGray.

`ROWS` holds `(label, transform_dict, dtype_str, peer)`: one transform as its
JSON object (p=1) and `peer(img)` doing the same work on an H x W x 3 image
with OpenCV: the HSV round trip with a table per channel, gray and back to
three channels, CLAHE on the lightness plane of Lab. float32 peers take the
same 8-bit route the transforms take (to uint8, the work, back to float32),
except ToGray, which OpenCV does in float32 directly. bench/bench_api.py
imports these rows; run this file to time them alone:

    python bench/rows_hsv_gray.py [--size 1024] [--repeats 15]
"""

import cv2
import numpy as np

HUE, SAT, VAL = 10.0, 20.0, -10.0
CLIP = 2.0
_HUE = ((np.arange(256) + HUE) % 180).astype(np.uint8)
_SAT = np.clip(np.arange(256) + SAT, 0, 255).astype(np.uint8)
_VAL = np.clip(np.arange(256) + VAL, 0, 255).astype(np.uint8)
_HSV_LUT = np.stack([_HUE, _SAT, _VAL], axis=1).reshape(1, 256, 3)
_CLAHE = cv2.createCLAHE(clipLimit=CLIP, tileGridSize=(8, 8))
_INV255 = np.float32(1.0 / 255.0)


def _to_u8(img):
    return cv2.convertScaleAbs(img, alpha=255.0)


def _to_f32(img):
    return np.multiply(img, _INV255, dtype=np.float32)


def _hsv_peer(img):
    hsv = cv2.cvtColor(img, cv2.COLOR_RGB2HSV)
    return cv2.cvtColor(cv2.LUT(hsv, _HSV_LUT), cv2.COLOR_HSV2RGB)


def _hsv_peer_f32(img):
    return _to_f32(_hsv_peer(_to_u8(img)))


def _gray_peer(img):
    return cv2.cvtColor(cv2.cvtColor(img, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)


def _clahe_peer(img):
    lab = cv2.cvtColor(img, cv2.COLOR_RGB2LAB)
    lab[..., 0] = _CLAHE.apply(np.ascontiguousarray(lab[..., 0]))
    return cv2.cvtColor(lab, cv2.COLOR_LAB2RGB)


def _clahe_peer_f32(img):
    return _to_f32(_clahe_peer(_to_u8(img)))


_HSV_T = {"type": "HueSaturationValue", "hue_shift_limit": [HUE, HUE],
          "sat_shift_limit": [SAT, SAT], "val_shift_limit": [VAL, VAL], "p": 1.0}
_GRAY_T = {"type": "ToGray", "num_output_channels": 3, "method": "weighted_average", "p": 1.0}
_CLAHE_T = {"type": "CLAHE", "clip_limit": [CLIP, CLIP], "tile_grid_size": [8, 8], "p": 1.0}

ROWS = [
    ("HueSaturationValue vs HSV+LUT", _HSV_T, "uint8", _hsv_peer),
    ("HueSaturationValue vs HSV+LUT", _HSV_T, "float32", _hsv_peer_f32),
    ("ToGray vs gray and back", _GRAY_T, "uint8", _gray_peer),
    ("ToGray vs gray and back", _GRAY_T, "float32", _gray_peer),
    ("CLAHE vs Lab + CLAHE on L", _CLAHE_T, "uint8", _clahe_peer),
    ("CLAHE vs Lab + CLAHE on L", _CLAHE_T, "float32", _clahe_peer_f32),
]


def _smooth_u8(rng, size):
    # A smooth image, so that CLAHE's tiles and the hue sectors look like a photograph's.
    return cv2.GaussianBlur(rng.integers(0, 256, (size, size, 3), dtype=np.uint8), (9, 9), 0)


def main():
    from row_runner import run

    run(ROWS, _smooth_u8)


if __name__ == "__main__":
    main()
