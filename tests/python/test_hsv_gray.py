"""HueSaturationValue, CLAHE and ToGray end to end.

Each test applies one transform with a fixed seed, checks the values it drew
in the applied record against the random stream, and recomputes the pixels
independently in NumPy from the formulas: the four gray methods, the integer
HSV conversion with its float32 way back (the 32-pixel blocks truncate, the
tail rounds), the tile tables and blend of CLAHE and its Lab lightness path,
and the uint8 round trip of float32 images. OpenCV checks the readings where
its rules coincide.
"""

import json

import cv2
import numpy as np
import pytest

import vorns._vorns as m
from conftest import image
from test_photometric import apply, arm_stream

F = np.float32


# ------------------------------------------------------------ uint8 round trip
def to_u8(img):
    """float32 -> uint8: x * 255 in float32, half away from zero, clamped, NaN 0."""
    y = img.astype(F) * F(255)
    y = np.where(np.isnan(y), F(0), y)
    return np.clip(np.floor(np.clip(y, 0, 255) + 0.5), 0, 255).astype(np.uint8)


def from_u8(u):
    return u.astype(F) / F(255)


# -------------------------------------------------------------------- ToGray
def gray_oracle(img, method, n):
    x = img
    c = x.shape[2]
    if img.dtype == np.uint8:
        w = x.astype(np.int64)
        if method == "weighted_average":
            g = (9798 * w[..., 0] + 19235 * w[..., 1] + 3735 * w[..., 2] + 16384) >> 15 if c >= 3 \
                else w[..., 0]
        elif method == "desaturation":
            g = (w.min(2) + w.max(2)) // 2
        elif method == "average":
            g = w.sum(2) // c
        else:
            g = w.max(2)
        g = g.astype(np.uint8)
    else:
        if method == "weighted_average":
            g = (x[..., 0] * F(0.299) + x[..., 1] * F(0.587)) + x[..., 2] * F(0.114) if c >= 3 \
                else x[..., 0]
        elif method == "desaturation":
            g = np.clip((x.max(2) + x.min(2)) * F(0.5), 0, 1)
        elif method == "average":
            s = np.zeros(x.shape[:2], F)
            for k in range(c):
                s = s + x[..., k]
            g = s / F(c)
        else:
            g = x.max(2)
    return np.repeat(g[..., None], n, axis=2)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("method", ["weighted_average", "desaturation", "average", "max"])
def test_to_gray_methods(dtype, method):
    for c in (1, 2, 3, 4):
        if c == 2 and method == "weighted_average":
            continue
        for n in (1, 3, 4):
            img = image(9, 35, c, dtype, seed=c)
            extra = image(9, 35, c, dtype, seed=c + 10)
            t = {"type": "ToGray", "method": method, "num_output_channels": n, "p": 1.0}
            out, rec = apply(t, img, extra_images=[extra])
            assert rec == [{"name": "ToGray", "params": {}}]
            want = img if (c == 1 and n == 1) else gray_oracle(img, method, n)
            assert out[0].dtype == np.dtype(dtype) and out[0].shape == (9, 35, n)
            np.testing.assert_array_equal(out[0], want)
            np.testing.assert_array_equal(
                out[8][0], extra if (c == 1 and n == 1) else gray_oracle(extra, method, n))


def test_to_gray_worked_pixel():
    img = np.array([[[200, 100, 50]]], np.uint8)
    got = [apply({"type": "ToGray", "method": mth, "p": 1.0}, img)[0][0][0, 0].tolist()
           for mth in ("weighted_average", "desaturation", "average", "max")]
    assert got == [[124] * 3, [125] * 3, [116] * 3, [200] * 3]


def test_to_gray_faults():
    with pytest.raises(ValueError) as e:
        apply({"type": "ToGray", "p": 1.0}, image(4, 4, 2))
    assert str(e.value) == "invalid input: ToGray: weighted_average needs 3 channels, got 2"
    with pytest.raises(ValueError) as e:
        apply({"type": "ToGray", "num_output_channels": 2048, "p": 1.0}, image(1024, 1024, 1))
    assert str(e.value) == ("invalid input: ToGray would be 1024x1024x2048, over vorns' size "
                            "limit (1048576 px per side, 2147483647 elements)")


def test_to_gray_matches_opencv():
    img = image(33, 47, 3)
    out, _ = apply({"type": "ToGray", "num_output_channels": 1, "p": 1.0}, img)
    want = cv2.cvtColor(img, cv2.COLOR_RGB2GRAY)
    assert np.abs(out[0][..., 0].astype(int) - want).max() <= 1


# ---------------------------------------------------------------------- HSV
HDIV = np.array([round(122880 / max(d, 1)) for d in range(256)], np.int64)
SDIV = np.array([round(1044480 / max(v, 1)) for v in range(256)], np.int64)


def rgb_to_hsv8(img):
    r, g, b = (img[..., k].astype(np.int64) for k in range(3))
    v = np.maximum(np.maximum(r, g), b)
    d = v - np.minimum(np.minimum(r, g), b)
    num = np.where(r == v, g - b, np.where(g == v, 2 * d + (b - r), 4 * d + (r - g)))
    h = (num * HDIV[d] + 2048) >> 12
    h = np.where(h < 0, h + 180, h)
    h = np.where(d == 0, 0, h)
    s = np.where(v == 0, 0, (d * SDIV[v] + 2048) >> 12)
    return h, s, v


def fma32(a, b, c):
    """float32(a * b + c) with one rounding (the product is exact in long double)."""
    L = np.longdouble
    return (a.astype(L) * b.astype(L) + L(c)).astype(F)


def hsv_oracle(img, hue_lut, sat_shift, val_shift, keep_gray=True):
    h_, w_, c = img.shape
    if c >= 3:
        h, s, v = rgb_to_hsv8(img)
    else:
        v = img[..., 0].astype(np.int64)
        h, s = np.zeros_like(v), np.zeros_like(v)
    if hue_lut is not None:
        h = hue_lut[h].astype(np.int64)
    if sat_shift != 0:
        s = np.where(keep_gray & (s == 0), 0, np.clip(s + sat_shift, 0, 255))
    if val_shift != 0:
        v = np.clip(v + val_shift, 0, 255)
    hf = h.astype(F) * F(0.033333335)
    i = np.floor(hf).astype(np.int64)
    f = hf - i.astype(F)
    sector = i % 6
    sf = s.astype(F) * F(0.003921569)
    vv = v.astype(F) * F(0.003921569)
    p = (F(1) - sf) * vv
    q = fma32(-sf, f, 1.0) * vv
    t = fma32(-sf, F(1) - f, 1.0) * vv
    table = {0: (vv, t, p), 1: (q, vv, p), 2: (p, vv, t), 3: (p, q, vv), 4: (t, p, vv),
             5: (vv, p, q)}
    rgb = [np.zeros(v.shape, F) for _ in range(3)]
    for k, chans in table.items():
        for ch in range(3):
            rgb[ch] = np.where(sector == k, chans[ch], rgb[ch])
    block_w = w_ - w_ % 32
    in_block = (np.arange(w_) < block_w)[None, :]
    out = img.copy()
    for ch in range(3 if c >= 3 else 1):
        x = rgb[ch] * F(255)
        blk = np.minimum(np.trunc(x), 255)
        tail = np.where(s == 0, np.minimum(np.rint(vv * F(255)), 255), np.clip(np.rint(x), 0, 255))
        out[..., ch] = np.where(in_block, blk, tail).astype(np.uint8)
    return out


def hue_table(hue):
    v = np.fmod(np.arange(256, dtype=np.float64) + hue, 180.0)
    v = np.where(v < 0, v + 180.0, v)
    return np.trunc(np.clip(v, 0, 255)).astype(np.uint8)


def shift(x):
    return int(max(-255, min(255, np.trunc(x))))


def hsv(hue, sat, val):
    return {"type": "HueSaturationValue", "hue_shift_limit": hue, "sat_shift_limit": sat,
            "val_shift_limit": val, "p": 1.0}


def test_forward_step_matches_opencv():
    img = np.stack(np.meshgrid(np.arange(0, 256, 3), np.arange(0, 256, 5), indexing="ij"), -1)
    img = np.concatenate([img, (img[..., :1] * 7 + img[..., 1:] * 3) % 256], -1).astype(np.uint8)
    h, s, v = rgb_to_hsv8(img)
    np.testing.assert_array_equal(np.stack([h, s, v], -1), cv2.cvtColor(img, cv2.COLOR_RGB2HSV))


@pytest.mark.parametrize("width", [31, 32, 40, 75])
def test_hsv_draws_and_pixels(width):
    t = hsv([-30.0, 30.0], [-40.0, 40.0], [-25.0, 25.0])
    img, extra = image(5, width, 3, seed=width), image(5, width, 1, seed=width + 1)
    out, rec = apply(t, img, seed=11, extra_images=[extra])
    st = arm_stream(11)
    hue, sat, val = st.uniform(-30, 30), st.uniform(-40, 40), st.uniform(-25, 25)
    assert rec == [{"name": "HueSaturationValue",
                    "params": {"hue_shift": hue, "sat_shift": sat, "val_shift": val}}]
    np.testing.assert_array_equal(out[0], hsv_oracle(img, hue_table(hue), shift(sat), shift(val)))
    # One channel: the value shift alone.
    np.testing.assert_array_equal(out[8][0], hsv_oracle(extra, None, 0, shift(val)))


def test_hsv_block_truncates_tail_rounds():
    img = np.tile(np.array([123, 45, 67], np.uint8), (1, 40, 1))
    out, _ = apply(hsv([0.0, 0.0], [0.0, 0.0], [0.4, 0.4]), img)
    assert out[0][0, 0].tolist() == [123, 44, 65] and out[0][0, 31].tolist() == [123, 44, 65]
    assert out[0][0, 32].tolist() == [123, 45, 66] and out[0][0, 39].tolist() == [123, 45, 66]


def test_hsv_hue_tables_wrap_at_180():
    assert hue_table(5.5)[[0, 174, 175]].tolist() == [5, 179, 0]
    assert hue_table(-20.0)[[0, 20]].tolist() == [160, 0]
    img = np.tile(np.array([255, 0, 0], np.uint8), (2, 40, 1))
    out, _ = apply(hsv([60.0, 60.0], [0.0, 0.0], [0.0, 0.0]), img)
    assert (out[0] == np.array([0, 255, 0], np.uint8)).all()


def test_hsv_gray_pixels_keep_gray():
    img = np.tile(np.arange(0, 256, 4, dtype=np.uint8)[None, :, None], (2, 1, 3))
    out, _ = apply(hsv([17.0, 17.0], [90.0, 90.0], [0.0, 0.0]), img)
    np.testing.assert_array_equal(out[0], img)


def test_hsv_huge_shifts_act_as_255():
    img = image(3, 45, 3, seed=4)
    out, rec = apply(hsv([0.0, 0.0], [1e10, 1e10], [-1e10, -1e10]), img)
    assert rec[0]["params"]["sat_shift"] == 1e10
    assert (out[0] == 0).all()
    out, _ = apply(hsv([0.0, 0.0], [1e10, 1e10], [1e10, 1e10]), img)
    np.testing.assert_array_equal(out[0], hsv_oracle(img, None, 255, 255))


def test_hsv_float32_through_uint8():
    img = image(4, 37, 3, np.float32, seed=2)
    img[0, 0] = [np.nan, -0.5, 2.0]
    t = hsv([-10.0, 10.0], [-20.0, 20.0], [-0.9, 0.9])
    out, rec = apply(t, img, seed=5)
    p = rec[0]["params"]
    want = hsv_oracle(to_u8(img), hue_table(p["hue_shift"]), shift(p["sat_shift"]),
                      shift(p["val_shift"]))
    assert out[0].dtype == np.float32
    np.testing.assert_array_equal(out[0], from_u8(want))
    # A draw that truncates to no shift still re-quantises a float32 image.
    out, _ = apply(hsv([0.0, 0.0], [0.4, 0.4], [0.0, 0.0]), img[..., :1].copy())
    np.testing.assert_array_equal(out[0], from_u8(to_u8(img[..., :1])))


def test_hsv_all_zero_leaves_images_alone():
    img = image(3, 5, 3, np.float32)
    out, rec = apply(hsv([0.0, 0.0], [0.0, 0.0], [0.0, 0.0]), img)
    assert rec[0]["params"] == {"hue_shift": 0.0, "sat_shift": 0.0, "val_shift": 0.0}
    np.testing.assert_array_equal(out[0], img)


@pytest.mark.parametrize("kind", ["HueSaturationValue", "CLAHE"])
@pytest.mark.parametrize("c", [2, 4])
def test_channel_count_messages(kind, c):
    with pytest.raises(ValueError) as e:
        apply({"type": kind, "p": 1.0}, image(4, 4, c))
    assert str(e.value) == f"invalid input: {kind} expects 1- or 3-channel images, got {c} channels"
    # An extra image is checked when its turn comes.
    with pytest.raises(ValueError) as e:
        apply({"type": kind, "p": 1.0}, image(4, 4, 3), extra_images=[image(4, 4, c)])
    assert str(e.value).endswith(f"got {c} channels")


# --------------------------------------------------------------------- CLAHE
def clahe_plane(plane, tiles_x, tiles_y, clip):
    h, w = plane.shape
    tiles_x, tiles_y = max(tiles_x, 1), max(tiles_y, 1)
    ph, pw = h, w
    if h % tiles_y or w % tiles_x:
        ph, pw = h + tiles_y - h % tiles_y, w + tiles_x - w % tiles_x
    def mirror(i, n):  # reflect-101, the edge not repeated
        if i < n or n == 1:
            return min(i, n - 1)
        r = i % (2 * n - 2)
        return r if r < n else 2 * n - 2 - r

    padded = plane[np.ix_([mirror(i, h) for i in range(ph)], [mirror(i, w) for i in range(pw)])]
    th, tw = ph // tiles_y, pw // tiles_x
    area = th * tw
    limit = max(int(clip * area / 256), 1) if clip > 0 else 0
    luts = np.zeros((tiles_y, tiles_x, 256), np.uint8)
    for ty in range(tiles_y):
        for tx in range(tiles_x):
            hist = np.bincount(padded[ty * th:(ty + 1) * th, tx * tw:(tx + 1) * tw].ravel(),
                               minlength=256).astype(np.int64)
            if limit > 0:
                excess = int(np.maximum(hist - limit, 0).sum())
                hist = np.minimum(hist, limit) + excess // 256
                residual = excess - excess // 256 * 256
                if residual > 0:
                    step = max(256 // residual, 1)
                    for i in range(0, 256, step):
                        if residual == 0:
                            break
                        hist[i] += 1
                        residual -= 1
            scale = F(255) / F(area)
            luts[ty, tx] = np.clip(np.rint(np.cumsum(hist).astype(F) * scale), 0, 255)
    txf = np.arange(w, dtype=F) * (F(1) / F(tw)) - F(0.5)
    tx1 = np.floor(txf).astype(np.int64)
    xa = txf - tx1.astype(F)
    left, right = np.maximum(tx1, 0), np.minimum(tx1 + 1, tiles_x - 1)
    tyf = np.arange(h, dtype=F) * (F(1) / F(th)) - F(0.5)
    ty1 = np.floor(tyf).astype(np.int64)
    ya = (tyf - ty1.astype(F))[:, None]
    a, b = np.maximum(ty1, 0)[:, None], np.minimum(ty1 + 1, tiles_y - 1)[:, None]
    v = plane.astype(np.int64)
    al, ar = luts[a, left[None, :], v].astype(F), luts[a, right[None, :], v].astype(F)
    bl, br = luts[b, left[None, :], v].astype(F), luts[b, right[None, :], v].astype(F)
    top = al * (F(1) - xa) + ar * xa
    bottom = bl * (F(1) - xa) + br * xa
    return np.clip(np.rint(top * (F(1) - ya) + bottom * ya), 0, 255).astype(np.uint8)


def lab_tables():
    i = np.arange(256) / 255.0
    lin = np.where(i <= 0.04045, i / 12.92, ((i + 0.055) / 1.055) ** 2.4).astype(F)
    t = np.arange(4098) / 4096.0
    lab_f = np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 0.13793103448275862).astype(F)
    x = np.minimum(np.arange(4098) / 4096.0, 1.0)
    enc = (np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** 0.4166666666666667 - 0.055) * 255.0)
    enc[4096:] = 255.0
    return lin, lab_f, enc.astype(F)


def clahe_rgb(img, tiles_x, tiles_y, clip):
    lin, lab_f, enc = lab_tables()
    r, g, b = (lin[img[..., k]] for k in range(3))
    X = (F(0.43395275) * r + F(0.37621942) * g) + F(0.18982783) * b
    Y = (F(0.212671) * r + F(0.71516) * g) + F(0.072169) * b
    Z = (F(0.017757913) * r + F(0.109476514) * g) + F(0.87276554) * b

    def lerp(tab, v):
        p = np.clip(v, 0, 1) * F(4096)
        k = np.trunc(p).astype(np.int64)
        return tab[k] + (p - k.astype(F)) * (tab[k + 1] - tab[k])

    fx, fy, fz = lerp(lab_f, X), lerp(lab_f, Y), lerp(lab_f, Z)
    lum = (F(116) * fy - F(16)) * F(2.55)
    l8 = np.clip(np.floor(np.abs(lum) + F(0.5)) * np.sign(lum), 0, 255).astype(np.uint8)
    eq = clahe_plane(l8, tiles_x, tiles_y, clip)
    fy2 = (eq.astype(F) * F(0.39215687) + F(16)) / F(116)
    fx2, fz2 = fy2 + (fx - fy), fy2 - (fy - fz)

    def g_(t):
        return np.where(t > F(0.206893), t * t * t, (t - F(0.13793103)) / F(7.787))

    Y2, X2, Z2 = g_(fy2), g_(fx2) * F(0.950456), g_(fz2) * F(1.088754)
    R = (F(-1.53715) * Y2 + F(3.240479) * X2) - F(0.498535) * Z2
    G = (F(1.875991) * Y2 - F(0.969256) * X2) + F(0.041556) * Z2
    B = (F(0.055648) * X2 - F(0.204043) * Y2) + F(1.057311) * Z2

    def encode(v):
        q = np.clip(v, 0, 1) * F(4096)
        k = np.trunc(q).astype(np.int64)
        e = ((q - k.astype(F)) * (enc[k + 1] - enc[k]) + enc[k]) + F(0.5)
        return np.trunc(np.clip(e, 0, 255)).astype(np.uint8)

    out = img.copy()
    changed = eq != l8
    for ch, v in enumerate((R, G, B)):
        out[..., ch] = np.where(changed, encode(v), img[..., ch])
    return out


def clahe(clip, grid=(8, 8)):
    return {"type": "CLAHE", "clip_limit": clip, "tile_grid_size": list(grid), "p": 1.0}


@pytest.mark.parametrize("shape,grid", [((64, 48), (8, 8)), ((37, 53), (8, 8)),
                                        ((16, 10), (8, 8)), ((1, 9), (4, 2)), ((7, 5), (8, 3)),
                                        ((40, 40), (1, 1))])
@pytest.mark.parametrize("clip", [0.0, 1.0, 3.0, 40.0])
def test_clahe_plane_against_numpy_and_opencv(shape, grid, clip):
    rng = np.random.default_rng(shape[0] * 100 + shape[1])
    plane = np.clip(rng.normal(90, 30, shape), 0, 255).astype(np.uint8)
    out, rec = apply(clahe([clip, clip], grid), plane[..., None], seed=2)
    assert rec == [{"name": "CLAHE", "params": {"clip_limit": clip}}]
    np.testing.assert_array_equal(out[0][..., 0], clahe_plane(plane, *grid, clip))
    if clip > 0:
        ref = cv2.createCLAHE(clipLimit=clip, tileGridSize=grid).apply(plane)
        assert np.abs(out[0][..., 0].astype(int) - ref).max() <= 1


def test_clahe_draw_and_constant_plane():
    plane = np.full((12, 20, 1), 77, np.uint8)
    out, rec = apply(clahe([0.0, 6.0]), plane, seed=9)
    clip = arm_stream(9).uniform(0.0, 6.0)
    assert rec[0]["params"]["clip_limit"] == clip
    out, _ = apply(clahe([0.0, 0.0]), plane)
    assert (out[0] == 255).all()


@pytest.mark.parametrize("shape", [(64, 64), (37, 45)])
def test_clahe_rgb_through_lab_tables(shape):
    rng = np.random.default_rng(1)
    img = cv2.GaussianBlur(rng.integers(0, 256, shape + (3,), dtype=np.uint8), (5, 5), 0)
    extra = rng.integers(0, 256, shape + (1,), dtype=np.uint8)
    out, _ = apply(clahe([2.5, 2.5], (4, 3)), img, extra_images=[extra])
    np.testing.assert_array_equal(out[0], clahe_rgb(img, 4, 3, 2.5))
    np.testing.assert_array_equal(out[8][0][..., 0], clahe_plane(extra[..., 0], 4, 3, 2.5))
    # OpenCV's own Lab round trip lands close by.
    lab = cv2.cvtColor(img, cv2.COLOR_RGB2LAB)
    lab[..., 0] = cv2.createCLAHE(2.5, (4, 3)).apply(lab[..., 0])
    assert np.abs(out[0].astype(int) - cv2.cvtColor(lab, cv2.COLOR_LAB2RGB)).mean() < 1.5


def test_clahe_float32_is_quantised():
    img = image(20, 24, 3, np.float32, seed=3)
    out, _ = apply(clahe([2.0, 2.0], (3, 2)), img)
    assert out[0].dtype == np.float32
    np.testing.assert_array_equal(out[0], from_u8(clahe_rgb(to_u8(img), 3, 2, 2.0)))
    one = image(20, 24, 1, np.float32, seed=4)
    out, _ = apply(clahe([0.0, 0.0], (3, 2)), one)
    np.testing.assert_array_equal(out[0][..., 0], from_u8(clahe_plane(to_u8(one)[..., 0], 3, 2, 0.0)))


@pytest.mark.parametrize("t", [hsv([-9.0, 9.0], [-9.0, 9.0], [-9.0, 9.0]), clahe([1.0, 3.0]),
                               {"type": "ToGray", "method": "max", "p": 1.0}])
def test_same_values_for_every_image_and_masks_alone(t):
    img = image(20, 36, 3, seed=1)
    extras = [img.astype(np.float32) / np.float32(255), img.copy()]
    mask = image(20, 36, 2, np.int32, seed=2)
    out, _ = apply(t, img, seed=8, extra_images=extras, masks=[mask])
    np.testing.assert_array_equal(out[8][1], out[0])
    np.testing.assert_array_equal(out[8][0], from_u8(out[0]))
    np.testing.assert_array_equal(out[1][0], mask)
