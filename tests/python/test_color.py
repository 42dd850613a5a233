"""ColorJitter, RandomBrightnessContrast and RandomGamma end to end.

Each test applies one transform with a fixed seed, checks the applied record
against the draws replayed from the random stream, and recomputes the pixels
from the recorded values in NumPy, written from the formulas: the brightness,
contrast and gamma tables, the Q15 gray and the Q12 saturation blend, the float
gray, the float hue turn and the clamps.
"""

import ctypes
import ctypes.util
import json
import math

import cv2
import numpy as np
import pytest

import vorns._vorns as m
from conftest import document, image
from test_photometric import arm_stream

F = np.float32


def apply(t, img, seed=3, extra=()):
    p = m._Pipeline(document(t), 0)
    out = p.apply(img, seed=seed, record=True, extra_images=list(extra))
    rec = json.loads(out[6])
    assert len(rec) == 1
    return out, rec[0]


def shuffle(stream, v):
    v = list(v)
    for c in range(len(v), 1, -1):
        j = (stream.next() * c) >> 64
        v[c - 1], v[j] = v[j], v[c - 1]
    return v


def truncate_u8(v):
    """Clamp to [0, 255] and truncate toward zero; NaN gives 0."""
    v = np.nan_to_num(np.asarray(v, dtype=np.float64), nan=0.0)
    return np.clip(v, 0, 255).astype(np.uint8)


def lut(img, table):
    return np.asarray(table, dtype=np.uint8)[img]


# ---------------------------------------------------------------- uint8 oracles
def gray_q15(img):
    x = img.astype(np.int64)
    return (9798 * x[..., 0] + 19235 * x[..., 1] + 3735 * x[..., 2] + 16384) >> 15


def brightness_u8(img, f):
    if f == 1.0:
        return img
    return lut(img, truncate_u8(np.arange(256) * f + 0.5))


def contrast_u8(img, f):
    if f == 1.0:
        return img
    h, w, c = img.shape
    s = int(gray_q15(img).sum()) if c >= 3 else int(img[..., 0].astype(np.int64).sum())
    mean = s / (h * w)
    return lut(img, truncate_u8((np.arange(256) * f + (1 - f) * mean) + 0.5))


def saturation_u8(img, f):
    if f == 1.0 or img.shape[2] < 3:
        return img
    a = math.floor(abs(f) * 4096 + 0.5) * (1 if f >= 0 else -1)
    # Exact in Python integers, whatever the factor.
    g = gray_q15(img)[..., None].astype(object)
    rgb = img[..., :3].astype(object)
    out = img.copy()
    out[..., :3] = np.clip((a * rgb + (4096 - a) * g + 2048) >> 12, 0, 255).astype(np.uint8)
    return out


_libm_fmaf = None


def _fma_tables():
    """fmaf(-sf, f, 1) and fmaf(-sf, 1 - f, 1) for every hue 0..255 (f) and
    saturation 0..255 (sf), from the C library's correctly rounded fmaf."""
    global _libm_fmaf
    if _libm_fmaf is None:
        fmaf = _libm.fmaf
        fmaf.restype = ctypes.c_float
        fmaf.argtypes = [ctypes.c_float] * 3
        hf = np.arange(256, dtype=np.float32) * F(0.033333335)
        f = hf - np.floor(hf)
        sf = np.arange(256, dtype=np.float32) * F(0.003921569)
        q = np.array([[fmaf(-a, b, 1.0) for a in sf] for b in f], dtype=np.float32)
        t = np.array([[fmaf(-a, F(1) - b, 1.0) for a in sf] for b in f], dtype=np.float32)
        _libm_fmaf = (q, t)
    return _libm_fmaf


def hsv_hue_u8(img, table):
    """The 8-bit HSV round trip with a hue table and no shifts: fixed-point
    RGB to HSV, the table, float32 HSV to RGB; the first W - W % 32 columns
    truncate, the rest round."""
    x = img[..., :3].astype(np.int64)
    r, g, b = x[..., 0], x[..., 1], x[..., 2]
    v = x.max(axis=2)
    d = v - x.min(axis=2)
    num = np.where(r == v, g - b, np.where(g == v, 2 * d + (b - r), 4 * d + (r - g)))
    hdiv = np.rint(F(122880) / np.maximum(d, 1).astype(np.float32)).astype(np.int64)
    sdiv = np.rint(F(1044480) / np.maximum(v, 1).astype(np.float32)).astype(np.int64)
    h = np.where(d == 0, 0, (num * hdiv + 2048) >> 12)
    h = np.where(h < 0, h + 180, h)
    s = np.where(v == 0, 0, (d * sdiv + 2048) >> 12)
    h = np.asarray(table, dtype=np.int64)[h]
    hf = h.astype(np.float32) * F(0.033333335)
    sf = s.astype(np.float32) * F(0.003921569)
    vv = v.astype(np.float32) * F(0.003921569)
    sector = np.floor(hf).astype(np.int64) % 6
    qt, tt = _fma_tables()
    p_ = (F(1) - sf) * vv
    q_ = qt[h, s] * vv
    t_ = tt[h, s] * vv
    rgb = {0: (vv, t_, p_), 1: (q_, vv, p_), 2: (p_, vv, t_), 3: (p_, q_, vv), 4: (t_, p_, vv),
           5: (vv, p_, q_)}
    out = img.copy()
    w = img.shape[1]
    block = np.arange(w) < w - w % 32
    for ch in range(3):
        val = np.zeros(h.shape, np.float32)
        for sec, trip in rgb.items():
            val = np.where(sector == sec, trip[ch], val)
        trunc = np.minimum(np.trunc(val * F(255)), 255)
        rnd = np.where(s == 0, np.minimum(np.rint(vv * F(255)), 255),
                       np.clip(np.rint(val * F(255)), 0, 255))
        out[..., ch] = np.where(block[None, :], trunc, rnd).astype(np.uint8)
    return out


def hue_u8(img, h):
    if h == 0.0 or img.shape[2] < 3:
        return img
    table = []
    for i in range(256):
        v = math.fmod(i + 180 * h, 180)
        if v < 0:
            v += 180
        table.append(math.trunc(min(max(v, 0), 255)))
    return hsv_hue_u8(img, table)


# -------------------------------------------------------------- float32 oracles
def unit(x):
    return np.clip(x, F(0), F(1))


def gray_f32(img):
    return (F(0.299) * img[..., 0] + F(0.587) * img[..., 1]) + F(0.114) * img[..., 2]


def brightness_f32(img, f):
    return unit(img * F(f))


def contrast_f32(img, f):
    h, w, c = img.shape
    g = gray_f32(img) if c >= 3 else img[..., 0]
    # A float64 sum in pixel order (cumsum adds one at a time).
    mean = np.cumsum(g.ravel().astype(np.float64))[-1] / (h * w)
    ff = F(f)
    return unit(img * ff + (F(1) - ff) * F(mean))


def saturation_f32(img, f):
    if img.shape[2] < 3:
        return img
    ff = F(f)
    g = gray_f32(img) * (F(1) - ff)
    out = img.copy()
    out[..., :3] = unit(img[..., :3] * ff + g[..., None])
    return out


def hue_f32(img, shift):
    if shift == 0.0 or img.shape[2] < 3:
        return img
    r, g, b = img[..., 0], img[..., 1], img[..., 2]
    mx = np.fmax(np.fmax(r, g), b)
    mn = np.fmin(np.fmin(r, g), b)
    d = mx - mn
    inv = F(1) / np.maximum(d, F(0.000001))
    h6 = np.where(mx == r, (g - b) * inv, np.where(g == mx, (b - r) * inv + F(2), (r - g) * inv + F(4)))
    h = (h6 + F(shift * 6)) + F(12)
    out = img.copy()
    for ch, n in ((0, 5), (1, 3), (2, 1)):
        x = h + F(n)
        q = np.rint(x * F(0.16666667) - F(0.5))
        k = x - F(6) * q
        out[..., ch] = mx - d * np.clip(np.minimum(k, F(4) - k), F(0), F(1))
    return out


JITTER_U8 = [brightness_u8, contrast_u8, saturation_u8, hue_u8]
JITTER_F32 = [brightness_f32, contrast_f32, saturation_f32, hue_f32]


def jitter_oracle(img, p):
    ops = JITTER_U8 if img.dtype == np.uint8 else JITTER_F32
    values = [p["brightness"], p["contrast"], p["saturation"], p["hue"]]
    out = img.copy()
    for i in p["order"]:
        out = ops[i](out, values[i])
    return out


def assert_bytes(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


# ------------------------------------------------------------------ ColorJitter
def jitter(**kw):
    return {"type": "ColorJitter", "p": 1.0, **kw}


def rbc(**kw):
    return {"type": "RandomBrightnessContrast", "p": 1.0, **kw}


@pytest.mark.parametrize("seed", range(6))
def test_jitter_draws_seven_values_in_order(seed):
    t = jitter(brightness=[0.5, 1.5], contrast=[0.2, 1.8], saturation=[0.0, 3.0], hue=[-0.5, 0.5])
    # Two channels: the hue step has nothing to do on uint8 either.
    _, rec = apply(t, image(4, 5, 2), seed=seed)
    s = arm_stream(seed)
    want = {"brightness": s.uniform(0.5, 1.5), "contrast": s.uniform(0.2, 1.8),
            "saturation": s.uniform(0.0, 3.0), "hue": s.uniform(-0.5, 0.5)}
    want["order"] = shuffle(s, range(4))
    assert rec == {"name": "ColorJitter", "params": want}
    assert sorted(want["order"]) == [0, 1, 2, 3]


@pytest.mark.parametrize("first,draws", [
    (jitter(brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[0, 0]), 7),
    (rbc(brightness_limit=[0, 0], contrast_limit=[0, 0]), 2),
    ({"type": "RandomGamma", "gamma_limit": [100, 100], "p": 1.0}, 1),
])
def test_draw_counts_with_fixed_ranges(first, draws):
    t = [first, {"type": "RandomGamma", "gamma_limit": [50, 150], "p": 1.0}]
    p = m._Pipeline(document(*t), 0)
    for seed in range(4):
        rec = json.loads(p.apply(image(3, 3), seed=seed, record=True)[6])
        s = arm_stream(seed).skip(draws)
        s.next()  # the second transform's roll
        assert rec[1] == {"name": "RandomGamma", "params": {"gamma": s.uniform(50, 150) / 100}}


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("c", [1, 2, 3, 4])
@pytest.mark.parametrize("w", [31, 32, 40, 77])
@pytest.mark.parametrize("seed", range(3))
def test_jitter_pixels(dtype, c, w, seed):
    img = image(9, w, c, dtype, seed=seed)
    extra = [image(9, w, 3, np.float32, seed=10 + seed), image(9, w, 1, np.uint8, seed=20 + seed),
             image(9, w, 3, np.uint8, seed=30 + seed)]
    t = jitter(brightness=[0.3, 1.9], contrast=[0.2, 1.8], saturation=[0.0, 2.5], hue=[-0.5, 0.5])
    out, rec = apply(t, img, seed=seed, extra=extra)
    p = rec["params"]
    assert_bytes(out[0], jitter_oracle(img, p))
    for got, e in zip(out[8], extra):
        assert_bytes(got, jitter_oracle(e, p))


def test_jitter_uint8_hue_through_hsv():
    img = np.array([[[123, 45, 67], [1, 2, 3], [200, 100, 50], [90, 90, 90]]], dtype=np.uint8)
    wide = np.tile(img, (1, 10, 1))  # 40 pixels: 32 in blocks, 8 in the tail
    still = jitter(brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[0, 0])
    assert_bytes(apply(still, wide)[0][0], wide)
    # A tiny turn keeps every hue but still passes the pixels through HSV.
    tiny = jitter(brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[1e-9, 1e-9])
    out = apply(tiny, wide)[0][0]
    assert out[0, 0].tolist() == [123, 44, 65] and out[0, 32].tolist() == [123, 45, 66]
    assert out[0, 1].tolist() == [1, 1, 3] and out[0, 33].tolist() == [1, 2, 3]
    assert out[0, 2].tolist() == [200, 100, 50] and out[0, 34].tolist() == [200, 100, 50]
    assert out[0, 3].tolist() == [90, 90, 90]
    # A third of a turn takes red to green (hue 0 -> 60); gray stays gray.
    red = np.array([[[255, 0, 0], [77, 77, 77]]], dtype=np.uint8)
    third = jitter(brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[1 / 3, 1 / 3])
    np.testing.assert_array_equal(apply(third, red)[0][0], [[[0, 255, 0], [77, 77, 77]]])


def test_jitter_hue_table_rounds_down_and_wraps():
    # Saturated pixels of hue 0, 177 and 178 (checked with OpenCV's forward
    # conversion); h = 0.0123 shifts by 2.214, so they take hues 2, 179, 0.
    img = np.array([[[255, 0, 0], [255, 0, 25], [255, 0, 17]]], dtype=np.uint8)
    assert cv2.cvtColor(img, cv2.COLOR_RGB2HSV)[0, :, 0].tolist() == [0, 177, 178]
    t = jitter(brightness=[1, 1], contrast=[1, 1], saturation=[1, 1], hue=[0.0123, 0.0123])
    table = list(range(256))
    table[0], table[177], table[178] = 2, 179, 0
    assert_bytes(apply(t, img)[0][0], hsv_hue_u8(img, table))
    assert_bytes(apply(t, img)[0][0], hue_u8(img, 0.0123))


# ---------------------------------------------------- RandomBrightnessContrast
def rbc_oracle(img, c, b, by_max=True, safe=False):
    maxv = 255.0 if img.dtype == np.uint8 else 1.0
    mean = float(img.astype(np.float64).ravel().cumsum()[-1] / img.size)
    shift = b * maxv if by_max else b * mean
    alpha = c + 1
    if safe:
        if alpha > 0:
            shift = min(max(shift, 0.0), maxv)
            alpha = min(alpha, (maxv - shift) / maxv)
        else:
            shift = min(shift, maxv)
            alpha = max(alpha, -shift / maxv)
    if img.dtype == np.uint8:
        table = np.arange(256, dtype=np.float32) * F(alpha) + F(shift)
        return lut(img, truncate_u8(table)), (alpha, shift)
    y = np.clip(img.astype(np.float64) * alpha + shift, 0.0, 1.0)
    return y.astype(np.float32), (alpha, shift)


@pytest.mark.parametrize("seed", range(5))
def test_rbc_draws_contrast_first(seed):
    t = rbc(brightness_limit=[-0.3, 0.1], contrast_limit=[-0.6, 0.9])
    _, rec = apply(t, image(3, 4), seed=seed)
    s = arm_stream(seed)
    c = s.uniform(-0.6, 0.9)
    b = s.uniform(-0.3, 0.1)
    assert rec == {"name": "RandomBrightnessContrast", "params": {"alpha": 1 + c, "beta": b}}


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("c", [1, 2, 3, 4])
@pytest.mark.parametrize("by_max,safe", [(True, False), (False, False), (True, True), (False, True)])
def test_rbc_pixels(dtype, c, by_max, safe):
    img = image(7, 13, c, dtype, seed=c)
    extra = [image(7, 13, 2, np.uint8, seed=9), image(7, 13, 3, np.float32, seed=8)]
    t = rbc(brightness_limit=[-0.4, 0.4], contrast_limit=[-1.5, 0.8], brightness_by_max=by_max,
            ensure_safe_range=safe)
    for seed in range(4):
        out, rec = apply(t, img, seed=seed, extra=extra)
        a, b = rec["params"]["alpha"], rec["params"]["beta"]
        assert_bytes(out[0], rbc_oracle(img, a - 1, b, by_max, safe)[0])
        for got, e in zip(out[8], extra):
            assert_bytes(got, rbc_oracle(e, a - 1, b, by_max, safe)[0])


def test_rbc_worked_values():
    img = np.arange(256, dtype=np.uint8).reshape(16, 16, 1)
    # Zero draws: the identity.
    out, _ = apply(rbc(brightness_limit=[0, 0], contrast_limit=[0, 0]), img)
    assert_bytes(out[0], img)
    # alpha 1.5, shift 0: 3 becomes 4 (4.5 truncated).
    out, _ = apply(rbc(brightness_limit=[0, 0], contrast_limit=[0.5, 0.5]), img)
    assert out[0][0, 3, 0] == 4
    # ensure_safe_range: alpha 1.2 and shift 51 becomes alpha 0.8.
    out, rec = apply(rbc(brightness_limit=[0.2, 0.2], contrast_limit=[0.2, 0.2],
                         ensure_safe_range=True), img)
    want = truncate_u8(np.arange(256, dtype=np.float32) * F(204 / 255) + F(51))
    assert_bytes(out[0], want.reshape(16, 16, 1))
    assert rec["params"] == {"alpha": 1.2, "beta": 0.2}
    # By the mean of an all-zero image: nothing is added.
    zeros = np.zeros((4, 4, 3), np.uint8)
    out, _ = apply(rbc(brightness_limit=[0.5, 0.5], contrast_limit=[0, 0], brightness_by_max=False), zeros)
    assert_bytes(out[0], zeros)


def test_rbc_lut_matches_cv2():
    img = image(20, 30, 3, seed=2)
    for seed in range(3):
        out, rec = apply(rbc(), img, seed=seed)
        a, b = rec["params"]["alpha"], rec["params"]["beta"]
        table = truncate_u8(np.arange(256, dtype=np.float32) * F(a) + F(b * 255.0))
        assert_bytes(out[0], cv2.LUT(img, table))


# ------------------------------------------------------------------ RandomGamma
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def powf(x, g):
    """The C library's float32 power, element by element (NumPy's own float32
    power may take a vector routine with other roundings)."""
    gf = F(g)
    return np.array([_libm.powf(v, gf) for v in x.ravel()], dtype=np.float32).reshape(x.shape)


def gamma_table(g):
    return [min(max(((i * 0.00392156862745098) ** g) * 255.0, 0.0), 255.0) for i in range(256)]


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("c", [1, 2, 3, 4])
def test_gamma_pixels(dtype, c):
    img = image(6, 11, c, dtype, seed=c)
    if dtype == np.float32:
        img[0, 0, 0], img[0, 1, 0], img[0, 2, 0] = -0.5, 1.5, np.nan
    extra = [image(6, 11, 3, np.float32, seed=5), image(6, 11, 1, np.uint8, seed=6)]
    for seed in range(4):
        out, rec = apply({"type": "RandomGamma", "gamma_limit": [40, 250], "p": 1.0}, img, seed=seed,
                         extra=extra)
        g = arm_stream(seed).uniform(40, 250) / 100
        assert rec == {"name": "RandomGamma", "params": {"gamma": g}}
        for got, e in zip([out[0], *out[8]], [img, *extra]):
            if e.dtype == np.uint8:
                want = lut(e, truncate_u8(gamma_table(g)))
                assert_bytes(got, want)
                assert_bytes(got, cv2.LUT(e, truncate_u8(gamma_table(g))).reshape(e.shape))
            else:
                assert_bytes(got, powf(np.where(e > 0, e, F(0)), g))


def test_gamma_one_is_not_identity_on_uint8():
    img = np.arange(256, dtype=np.uint8).reshape(1, 256, 1)
    out, _ = apply({"type": "RandomGamma", "gamma_limit": [100, 100], "p": 1.0}, img)
    lowered = [int(v) for v in np.nonzero(out[0].ravel() != img.ravel())[0]]
    assert lowered == [33, 37, 41, 45, 49, 53, 57, 61, 66, 74, 82, 90, 98, 106, 114, 122, 132, 148,
                       164, 180, 196, 212, 228, 244]
    assert (img.ravel()[lowered] - out[0].ravel()[lowered] == 1).all()
    out, _ = apply({"type": "RandomGamma", "gamma_limit": [200, 200], "p": 1.0}, img)
    assert out[0][0, 128, 0] == 64


def test_float32_gain_truncates_a_whole_product_one_level_down():
    """The gain 1.3 is a float32 just below 1.3, so 90 * gain truncates to
    116 where 1.3 * 90 = 117; 100 * gain still gives 130."""
    img = np.array([[[90], [100]]], np.uint8)
    out, rec = apply(rbc(brightness_limit=[0, 0], contrast_limit=[0.3, 0.3]), img)
    assert rec["params"]["alpha"] == 1.3
    assert out[0].ravel().tolist() == [116, 130]


def test_huge_factors_on_uint8():
    img = np.arange(256, dtype=np.uint8).reshape(16, 16, 1)
    want = np.where(img == 0, 0, 255).astype(np.uint8)
    # alpha beyond float32: entry 0 is 0 * inf = NaN, which gives 0.
    out, _ = apply(rbc(brightness_limit=[0, 0], contrast_limit=[1e300, 1e300]), img)
    assert_bytes(out[0], want)
    out, _ = apply(jitter(brightness=[1e300, 1e300], contrast=[1, 1], saturation=[1, 1], hue=[0, 0]), img)
    assert_bytes(out[0], want)
    out, _ = apply(rbc(brightness_limit=[-1e300, -1e300], contrast_limit=[0, 0]), img)
    assert_bytes(out[0], np.zeros_like(img))


@pytest.mark.parametrize("t", [jitter(), jitter(hue=[0, 0]), rbc(), rbc(brightness_by_max=False),
                               {"type": "RandomGamma", "p": 1.0}])
@pytest.mark.parametrize("c", [1, 3, 4])
def test_inputs_are_left_untouched(t, c):
    img8, imgf = image(6, 40, c, seed=1), image(6, 40, c, np.float32, seed=2)
    extra = [image(6, 40, 3, seed=3), image(6, 40, 4, np.float32, seed=4)]
    before = [a.copy() for a in (img8, imgf, *extra)]
    for img in (img8, imgf):
        out, _ = apply(t, img, extra=extra)
        assert not np.shares_memory(out[0], img)
    for a, b in zip((img8, imgf, *extra), before):
        assert_bytes(a, b)
