"""Benchmark rows of ColorJitter, RandomBrightnessContrast and RandomGamma.

`ROWS` holds `(label, transform_dict, dtype_str, peer)`: one transform as its
JSON object (p=1, fixed ranges, so every call does the same work) and
`peer(img)` doing the same work on an H x W x 3 image with OpenCV. Run this
file to time them:

    python bench/rows_color.py [--size 1024] [--repeats 15]
"""

import cv2
import numpy as np

ALPHA, BETA = 1.3, 0.1  # RandomBrightnessContrast: contrast 0.3, brightness 0.1
GAMMA = 1.4
B, C, S, H = 1.2, 0.8, 1.3, 0.1  # ColorJitter factors and hue turn


def _u8_table(values):
    return np.clip(np.nan_to_num(values), 0, 255).astype(np.uint8)


_RBC_LUT = _u8_table(np.arange(256, dtype=np.float32) * np.float32(ALPHA) + np.float32(BETA * 255))
_GAMMA_LUT = _u8_table((np.arange(256) / 255.0) ** GAMMA * 255.0)
_BRIGHT_LUT = _u8_table(np.arange(256) * B + 0.5)
_HUE_LUT = _u8_table(np.fmod(np.arange(256) + 180 * H, 180))


def _rbc_u8(img):
    return cv2.LUT(img, _RBC_LUT)


def _rbc_f32(img):
    out = cv2.addWeighted(img, ALPHA, img, 0.0, BETA)
    return np.clip(out, 0.0, 1.0, out=out)


def _gamma_u8(img):
    return cv2.LUT(img, _GAMMA_LUT)


def _gamma_f32(img):
    return cv2.pow(np.maximum(img, 0.0), GAMMA)


def _jitter_u8(img, hue=True):
    out = cv2.LUT(img, _BRIGHT_LUT)
    mean = cv2.mean(cv2.cvtColor(out, cv2.COLOR_RGB2GRAY))[0]
    out = cv2.LUT(out, _u8_table(np.arange(256) * C + (1 - C) * mean + 0.5))
    gray = cv2.cvtColor(cv2.cvtColor(out, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
    out = cv2.addWeighted(out, S, gray, 1 - S, 0.0)
    if hue:
        hsv = cv2.cvtColor(out, cv2.COLOR_RGB2HSV)
        hsv[..., 0] = cv2.LUT(hsv[..., 0], _HUE_LUT)
        out = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
    return out


def _jitter_u8_no_hue(img):
    return _jitter_u8(img, hue=False)


def _jitter_f32(img):
    out = cv2.multiply(img, B)
    np.clip(out, 0.0, 1.0, out=out)
    mean = cv2.mean(cv2.cvtColor(out, cv2.COLOR_RGB2GRAY))[0]
    out = cv2.addWeighted(out, C, out, 0.0, (1 - C) * mean)
    np.clip(out, 0.0, 1.0, out=out)
    gray = cv2.cvtColor(cv2.cvtColor(out, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
    out = cv2.addWeighted(out, S, gray, 1 - S, 0.0)
    np.clip(out, 0.0, 1.0, out=out)
    hsv = cv2.cvtColor(out, cv2.COLOR_RGB2HSV)
    h = hsv[..., 0]
    h += 360 * H
    h[h >= 360] -= 360
    return cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)


def _jitter(hue):
    return {"type": "ColorJitter", "brightness": [B, B], "contrast": [C, C],
            "saturation": [S, S], "hue": [hue, hue], "p": 1.0}


_RBC = {"type": "RandomBrightnessContrast", "brightness_limit": [BETA, BETA],
        "contrast_limit": [ALPHA - 1, ALPHA - 1], "p": 1.0}
_GAMMA = {"type": "RandomGamma", "gamma_limit": [GAMMA * 100, GAMMA * 100], "p": 1.0}

ROWS = [
    ("RandomBrightnessContrast vs LUT", _RBC, "uint8", _rbc_u8),
    ("RandomBrightnessContrast", _RBC, "float32", _rbc_f32),
    ("RandomGamma vs LUT", _GAMMA, "uint8", _gamma_u8),
    ("RandomGamma vs pow", _GAMMA, "float32", _gamma_f32),
    ("ColorJitter (no hue)", _jitter(0.0), "uint8", _jitter_u8_no_hue),
    ("ColorJitter", _jitter(H), "uint8", _jitter_u8),
    ("ColorJitter", _jitter(H), "float32", _jitter_f32),
]


def main():
    from row_runner import run

    run(ROWS)


if __name__ == "__main__":
    main()
