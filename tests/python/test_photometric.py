"""CoarseDropout, Normalize, GaussianBlur and GaussNoise end to end.

Each test applies one transform with a fixed seed, reads the values it drew
from the applied record, and recomputes the pixels independently in NumPy or
plain Python from the formulas: the random stream (xoshiro256++ seeded through
SplitMix64), the normal quantile table, the Gaussian taps and both blurs, the
hole fills and the box and keypoint handling, every Normalize path and mode.
"""

import json
import math

import numpy as np
import pytest

import vorns._vorns as m
from conftest import document, image

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


# ---------------------------------------------------------------- the stream
def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class Stream:
    def __init__(self, seed):
        self.s = [mix((seed + i * GOLDEN) & M64) for i in (1, 2, 3, 4)]

    def next(self):
        s0, s1, s2, s3 = self.s
        out = (rotl((s0 + s3) & M64, 23) + s0) & M64
        t = (s1 << 17) & M64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = rotl(s3, 45)
        self.s = [s0, s1, s2, s3]
        return out

    def unit(self):
        return (self.next() >> 11) * 2.0**-53

    def uniform(self, a, b):
        r = self.next()
        if a == b:
            return a
        u = (r >> 11) * 2.0**-53
        return a + (b - a) * u

    def int_inclusive(self, lo, hi):
        r = self.next()
        if hi <= lo:
            return lo
        return lo + (((hi - lo + 1) * r) >> 64)

    def skip(self, n):
        for _ in range(n):
            self.next()
        return self


def arm_stream(seed):
    """The stream as the arm of the document's single transform sees it: the
    root's roll and the transform's own roll are spent."""
    return Stream(seed).skip(2)


def apply(transforms, img, seed=3, **kw):
    if isinstance(transforms, dict):
        transforms = [transforms]
    doc_kw = {k: kw.pop(k) for k in ("bbox_params", "keypoint_params") if k in kw}
    p = m._Pipeline(document(*transforms, **doc_kw), 0)
    out = p.apply(img, seed=seed, record=True, **kw)
    return out, json.loads(out[6])


def f32(x):
    return np.float32(x)


# --------------------------------------------------------------- CoarseDropout
def dropout(**kw):
    return {"type": "CoarseDropout", "p": 1.0, **kw}


def draw_holes(stream, count_range, hr, wr, h, w):
    count = stream.int_inclusive(*count_range)
    pixels = hr[1] >= 1.0
    holes = []
    for _ in range(count):
        sides = []
        for rng_, side in ((hr, h), (wr, w)):
            if pixels:
                n = stream.int_inclusive(math.trunc(rng_[0]), math.trunc(min(rng_[1], side)))
            else:
                n = max(0, math.trunc(side * stream.uniform(*rng_)))
            sides.append(min(n, side))
        hh, hw = sides
        y = stream.int_inclusive(0, h - hh)
        x = stream.int_inclusive(0, w - hw)
        holes.append([x, y, x + hw, y + hh])
    return holes, stream.next()


def element(v, dtype):
    if dtype == np.float32:
        return np.float32(v)
    if dtype == np.int32:
        r = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)
        return max(-(2**31), min(2**31 - 1, r))
    top = 255 if dtype == np.uint8 else 65535
    return math.trunc(min(max(v + 0.5, 0.0), top))


def fill_oracle(arr, holes, fill, seed):
    out = arr.copy()
    c = arr.shape[2]
    s = Stream(seed)

    def rand():
        if arr.dtype == np.float32:
            return np.float32(s.uniform(0.0, 1.0))
        return s.int_inclusive(0, 255)

    for x0, y0, x1, y1 in holes:
        if fill == "random":
            for y in range(y0, y1):
                for x in range(x0, x1):
                    for ch in range(c):
                        out[y, x, ch] = rand()
            continue
        if fill == "random_uniform":
            px = [rand() for _ in range(c)]
        else:
            vals = fill if isinstance(fill, list) else [fill]
            px = [element(vals[min(ch, len(vals) - 1)], arr.dtype) for ch in range(c)]
        out[y0:y1, x0:x1] = np.array(px, dtype=arr.dtype)
    return out


@pytest.mark.parametrize("fill", [0, [10, 20], [-3.5, 300.2, 7.49], "random", "random_uniform"])
@pytest.mark.parametrize("fill_mask", [None, 2.5, [-2.5, 70000.0]])
@pytest.mark.parametrize("hr,wr", [((2, 9), (3, 12)), ((0.1, 0.5), (0.2, 0.6))])
def test_dropout_fills(fill, fill_mask, hr, wr):
    h, w = 24, 30
    img = image(h, w, 3, seed=1)
    extra = [image(h, w, 3, np.float32, seed=2), image(h, w, 1, seed=3)]
    masks = [image(h, w, 1, seed=4), image(h, w, 2, np.int32, seed=5), image(h, w, 1, np.uint16, seed=6),
             image(h, w, 3, np.float32, seed=7)]
    t = dropout(num_holes_range=[3, 6], hole_height_range=list(hr), hole_width_range=list(wr),
                fill=fill, fill_mask=fill_mask)
    for seed in (1, 2, 3):
        out, rec = apply(t, img, seed=seed, masks=masks, extra_images=extra)
        holes, fill_seed = draw_holes(arm_stream(seed), (3, 6), hr, wr, h, w)
        assert rec == [{"name": "CoarseDropout", "params": {"holes": holes}}]
        assert all(x1 > x0 and y1 > y0 for x0, y0, x1, y1 in holes)
        np.testing.assert_array_equal(out[0], fill_oracle(img, holes, fill, fill_seed))
        for got, e in zip(out[8], extra):
            np.testing.assert_array_equal(got, fill_oracle(e, holes, fill, fill_seed))
        for got, mk in zip(out[1], masks):
            want = mk if fill_mask is None else fill_oracle(mk, holes, fill_mask, fill_seed)
            assert got.dtype == mk.dtype
            np.testing.assert_array_equal(got, want)


def test_dropout_random_fill_same_draws_across_buffers():
    h, w = 16, 16
    img, extra = image(h, w, 3), image(h, w, 3, np.float32)
    out, rec = apply(dropout(num_holes_range=[2, 2], hole_height_range=[4, 8], hole_width_range=[4, 8],
                             fill="random"), img, extra_images=[extra, extra])
    x0, y0, x1, y1 = rec[0]["params"]["holes"][0]
    a = out[0][y0:y1, x0:x1]
    b = out[8][0][y0:y1, x0:x1]
    assert a.dtype == np.uint8 and b.dtype == np.float32
    assert 0.0 <= b.min() and b.max() <= 1.0
    np.testing.assert_array_equal(out[8][0], out[8][1])


def test_dropout_zero_holes_spends_two_draws():
    img = image(8, 8)
    t = [dropout(num_holes_range=[0, 0]), {"type": "RandomRotate90"}]
    for seed in range(5):
        out, rec = apply(t, img, seed=seed)
        s = Stream(seed).skip(4)  # root, dropout roll, count, fill seed
        s.next()  # the turn's roll
        assert rec[0] == {"name": "CoarseDropout", "params": {"holes": []}}
        assert rec[1] == {"name": "RandomRotate90", "params": {"factor": s.next() >> 62}}


def test_dropout_pixel_mode_empty_holes_change_nothing():
    img = image(20, 20)
    t = dropout(num_holes_range=[4, 4], hole_height_range=[0.5, 4], hole_width_range=[0.1, 0.3], fill=9)
    out, rec = apply(t, img, bboxes=np.array([[1.0, 1.0, 19.0, 19.0]]), keypoints=np.array([[5.0, 5.0]]),
                     bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"})
    holes = rec[0]["params"]["holes"]
    assert len(holes) == 4 and all(h[0] == h[2] for h in holes)
    np.testing.assert_array_equal(out[0], img)
    assert list(out[3]) == [0] and list(out[5]) == [0]


def test_dropout_fraction_and_pixel_modes():
    img = image(100, 50, 1)
    for seed in range(4):
        _, rec = apply(dropout(num_holes_range=[8, 8]), img, seed=seed)
        for x0, y0, x1, y1 in rec[0]["params"]["holes"]:
            assert 10 <= y1 - y0 <= 20 and 5 <= x1 - x0 <= 10
        _, rec = apply(dropout(num_holes_range=[8, 8], hole_height_range=[8, 16], hole_width_range=[3, 3]),
                       image(10, 50, 1), seed=seed)
        for x0, y0, x1, y1 in rec[0]["params"]["holes"]:
            assert 8 <= y1 - y0 <= 10 and x1 - x0 == 3


def boxes_oracle(boxes, holes, h, w, shrink):
    mask = np.zeros((h, w), bool)
    for x0, y0, x1, y1 in holes:
        mask[y0:y1, x0:x1] = True
    kept = []
    for i, (bx0, by0, bx1, by1) in enumerate(boxes):
        cx0, cy0 = max(0, min(w, math.floor(bx0))), max(0, min(h, math.floor(by0)))
        cx1, cy1 = max(0, min(w, math.ceil(bx1))), max(0, min(h, math.ceil(by1)))
        area = max(cy1 - cy0, 0) * max(cx1 - cx0, 0)
        if area == 0:
            kept.append((i, (bx0, by0, bx1, by1), 1.0))
            continue
        free = ~mask[cy0:cy1, cx0:cx1]
        n = int(free.sum())
        if n == 0:
            continue
        vis = n / area
        if shrink:
            ys, xs = np.nonzero(free)
            bx0, by0 = max(bx0, cx0 + xs.min()), max(by0, cy0 + ys.min())
            bx1, by1 = min(bx1, cx0 + xs.max() + 1), min(by1, cy0 + ys.max() + 1)
        kept.append((i, (bx0, by0, bx1, by1), vis))
    return kept


@pytest.mark.parametrize("handling", ["shrink", "visibility", "keep"])
def test_dropout_boxes(handling):
    h, w = 40, 50
    rng = np.random.default_rng(5)
    x0 = rng.uniform(0, w - 1, 40)
    y0 = rng.uniform(0, h - 1, 40)
    boxes = np.stack([x0, y0, np.minimum(x0 + rng.uniform(0.5, 25, 40), w),
                      np.minimum(y0 + rng.uniform(0.5, 25, 40), h)], 1)
    boxes[:10] = np.round(boxes[:10])
    boxes[:10, 2:] = np.maximum(boxes[:10, 2:], boxes[:10, :2] + 1)
    t = dropout(num_holes_range=[4, 8], hole_height_range=[0.2, 0.6], hole_width_range=[0.2, 0.6],
                bbox_handling=handling)
    for seed in range(6):
        out, rec = apply(t, image(h, w), seed=seed, bboxes=boxes,
                         bbox_params={"format": "pascal_voc", "min_visibility": 0.3})
        holes = rec[0]["params"]["holes"]
        if handling == "keep":
            want = [(i, tuple(b), 1.0) for i, b in enumerate(boxes)]
        else:
            want = boxes_oracle(boxes, holes, h, w, handling == "shrink")
        want = [(i, b) for i, b, vis in want if vis >= 0.3]
        assert list(out[3]) == [i for i, _ in want]
        np.testing.assert_array_equal(out[2], np.array([b for _, b in want]).reshape(-1, 4))


def test_dropout_box_half_covered():
    # A box over 10 x 10 pixels and the hole [5, 0, 10, 10].
    t = dropout(num_holes_range=[1, 1], hole_height_range=[10, 10], hole_width_range=[5, 5], fill=0)
    for seed in range(200):
        out, rec = apply(t, image(10, 10), seed=seed, bboxes=np.array([[0.0, 0.0, 10.0, 10.0]]),
                         bbox_params={"format": "pascal_voc", "min_visibility": 0.5})
        if rec[0]["params"]["holes"] == [[5, 0, 10, 10]]:
            break
    else:
        pytest.fail("no seed drew the hole")
    np.testing.assert_array_equal(out[2], [[0.0, 0.0, 5.0, 10.0]])
    t["bbox_handling"] = "visibility"
    out, _ = apply(t, image(10, 10), seed=seed, bboxes=np.array([[0.0, 0.0, 10.0, 10.0]]),
                   bbox_params={"format": "pascal_voc", "min_visibility": 0.5})
    np.testing.assert_array_equal(out[2], [[0.0, 0.0, 10.0, 10.0]])
    out, _ = apply(t, image(10, 10), seed=seed, bboxes=np.array([[0.0, 0.0, 10.0, 10.0]]),
                   bbox_params={"format": "pascal_voc", "min_visibility": 0.51})
    assert out[2].shape[0] == 0


@pytest.mark.parametrize("handling,remove_invisible", [("auto", True), ("auto", False), ("remove", False),
                                                      ("keep", True)])
def test_dropout_keypoints_on_hole_edges(handling, remove_invisible):
    t = dropout(num_holes_range=[1, 1], hole_height_range=[4, 4], hole_width_range=[3, 3],
                keypoint_handling=handling)
    img = image(12, 12)
    _, rec = apply(t, img, seed=11)
    x0, y0, x1, y1 = rec[0]["params"]["holes"][0]
    pts = [(x0, y0), (x1, y0), (x0, y1), (x1 - 1e-9, y1 - 1e-9), (x0 - 1e-9, y0 + 1), (x0 + 1.5, y0 + 2.5)]
    inside = [x0 <= x < x1 and y0 <= y < y1 for x, y in pts]
    assert inside == [True, False, False, True, False, True]
    out, _ = apply(t, img, seed=11, keypoints=np.array(pts, dtype=np.float64),
                   keypoint_params={"format": "xy", "remove_invisible": remove_invisible})
    remove = handling == "remove" or (handling == "auto" and remove_invisible)
    assert list(out[5]) == [i for i, ins in enumerate(inside) if not (remove and ins)]


# ------------------------------------------------------------------- Normalize
IMAGENET = {"mean": [0.485, 0.456, 0.406], "std": [0.229, 0.224, 0.225]}


def normalize(**kw):
    return {"type": "Normalize", **kw}


def standard_oracle(arr, mean, std, maxv):
    c = arr.shape[2]
    mean = mean * c if len(mean) == 1 else mean
    std = std * c if len(std) == 1 else std
    k = [1.0 / (s * maxv) for s in std]
    mv = [mu * maxv for mu in mean]
    out = np.empty(arr.shape, np.float32)
    for ch in range(c):
        x = arr[:, :, ch]
        if arr.dtype == np.uint8 and c == 3:
            out[:, :, ch] = x.astype(np.float32) * f32(k[ch]) + f32(k[ch] * -mv[ch])
        else:
            if arr.dtype == np.int32:
                x = x.astype(np.float32)
            out[:, :, ch] = ((x.astype(np.float64) - mv[ch]) * k[ch]).astype(np.float32)
    return out


@pytest.mark.parametrize("dtype,c", [(np.uint8, 3), (np.uint8, 1), (np.uint8, 4), (np.float32, 3),
                                     (np.float32, 2)])
def test_normalize_standard_paths(dtype, c):
    for mean, std, maxv in [(IMAGENET["mean"], IMAGENET["std"], 255.0), ([0.5], [0.25], 1.0),
                            ([0.1, 0.2, 0.3, 0.4][:c] if c != 3 else [0.1, 0.2, 0.3], [0.7], 200.0)]:
        if len(mean) not in (1, c):
            continue
        for h, w in [(7, 9), (1, 13), (32, 33)]:
            img = image(h, w, c, dtype, seed=h)
            out, rec = apply(normalize(mean=mean, std=std, max_pixel_value=maxv), img)
            assert rec == [{"name": "Normalize", "params": {}}]
            assert out[0].dtype == np.float32
            np.testing.assert_array_equal(out[0], standard_oracle(img, mean, std, maxv))


def test_normalize_extra_image_with_wrong_channel_count():
    img, extra = image(4, 4, 3), image(4, 4, 3, np.float32)
    p = m._Pipeline(document(normalize(**IMAGENET)), 0)
    out = p.apply(img, extra_images=[extra])
    np.testing.assert_array_equal(out[0], standard_oracle(img, IMAGENET["mean"], IMAGENET["std"], 255.0))
    np.testing.assert_array_equal(out[8][0], standard_oracle(extra, IMAGENET["mean"], IMAGENET["std"], 255.0))
    with pytest.raises(ValueError) as e:
        p.apply(img, extra_images=[image(4, 4, 1)])
    assert str(e.value) == "invalid parameter: Normalize: mean has 3 values but the image has 1 channels"


@pytest.mark.parametrize("std,maxv,text", [
    ([1e-200], 1e-200, "channel 0: std 1e-200 times max_pixel_value 1e-200 underflows to zero"),
    ([1.0, 1e200, 1.0], 1e200, "channel 1: std 1e200 times max_pixel_value 1e200 is beyond float64's range"),
    ([2.9e-39], 1.0, "channel 0: std 2.9e-39 times max_pixel_value 1.0 is 2.9e-39, whose inverse is beyond "
                     "float32's range"),
])
def test_normalize_refuses_a_scale_outside_the_float_range(std, maxv, text):
    p = m._Pipeline(document(normalize(mean=[0.0], std=std, max_pixel_value=maxv)), 0)
    with pytest.raises(ValueError) as e:
        p.apply(image(3, 3, 3, np.float32))
    assert str(e.value) == "invalid parameter: Normalize: " + text


def seq_sum(values):
    """Left-to-right float64 sum from -0.0 (cumsum adds in order)."""
    return -0.0 if values.size == 0 else float(np.cumsum(values, dtype=np.float64)[-1])


def per_image_oracle(arr, mode):
    v = arr.astype(np.float32).astype(np.float64)
    h, w, c = arr.shape
    eps = 0.0 if (mode == "image_per_channel" and arr.dtype != np.uint8) else 0.0001
    per_channel = mode in ("image_per_channel", "min_max_per_channel") and c > 1
    out = np.empty(arr.shape, np.float32)
    groups = [[ch] for ch in range(c)] if per_channel else [list(range(c))]
    for g in groups:
        x = v[:, :, g].reshape(-1)  # pixel by pixel, the group's channels in order
        n = max(1.0, float(x.size))
        if mode.startswith("image"):
            mean = seq_sum(x) / n
            scale = math.sqrt(seq_sum((x - mean) ** 2) / n) + eps
            centre, clamp = mean, True
        else:
            lo, hi = np.nanmin(x), np.nanmax(x)
            centre = lo
            scale, clamp = (hi - lo + eps, True) if per_channel else (max(hi - lo, 2.2250738585072014e-308), False)
        if scale == 0.0:
            y = np.zeros_like(x)  # a constant group with no eps: 0, not 0 / 0
        else:
            y = (x - centre) / scale
            if clamp:
                y = np.clip(y, -20.0, 20.0)  # keeps NaN
        out[:, :, g] = y.reshape(h, w, len(g)).astype(np.float32)
    return out


@pytest.mark.parametrize("mode", ["image", "image_per_channel", "min_max", "min_max_per_channel"])
@pytest.mark.parametrize("dtype,c", [(np.uint8, 3), (np.uint8, 1), (np.float32, 3), (np.float32, 1),
                                     (np.float32, 5)])
def test_normalize_per_image_modes(mode, dtype, c):
    img = image(9, 11, c, dtype, seed=c)
    out, rec = apply(normalize(normalization=mode), img, extra_images=[image(9, 11, 2, np.float32)])
    assert rec == [{"name": "Normalize", "params": {}}]
    np.testing.assert_array_equal(out[0], per_image_oracle(img, mode))
    np.testing.assert_array_equal(out[8][0], per_image_oracle(image(9, 11, 2, np.float32), mode))


@pytest.mark.parametrize("mode", ["image", "image_per_channel", "min_max", "min_max_per_channel"])
def test_normalize_constant_groups_give_zero(mode):
    """A constant group gives 0 in every mode, image_per_channel on float32
    too, where no eps keeps 0 / 0 from happening."""
    for dtype in (np.uint8, np.float32):
        img = image(5, 6, 3, dtype)
        img[:, :, 1] = 7
        if mode in ("image", "min_max"):
            img[:] = 7
        out, _ = apply(normalize(normalization=mode), img)
        assert not np.isnan(out[0]).any()
        np.testing.assert_array_equal(out[0][:, :, 1], 0.0)


# The per-image loops run 24 lanes (any channel count dividing 24) or lane by
# lane (5 channels), with a tail after the last whole block: NaNs with bits of
# their own inside the lanes (element 1) and at the very end.
@pytest.mark.parametrize("shape", [(2, 2, 3), (5, 5, 1), (4, 4, 3), (3, 9, 3), (4, 7, 5)])
@pytest.mark.parametrize("mode", ["image", "image_per_channel", "min_max", "min_max_per_channel"])
def test_normalize_per_image_modes_write_numpys_nan(mode, shape):
    """Two NaNs with their own bits in one image: whichever survives the
    statistics' sums, every NaN out is 0x7fc00000 (NumPy's nan), and the
    other values are those of the oracle."""
    img = np.random.default_rng(len(mode)).random(shape, dtype=np.float32)
    flat = img.reshape(-1)
    flat.view(np.uint32)[1] = 0x7FC12345
    flat.view(np.uint32)[-1] = 0xFFD00001
    flat[2 * shape[2] + 1] = np.inf
    out, _ = apply(normalize(normalization=mode), img)
    bits = out[0].view(np.uint32).reshape(-1)
    nan = np.isnan(out[0]).reshape(-1)
    wrong = {int(i): hex(bits[i]) for i in np.flatnonzero(nan) if bits[i] != 0x7FC00000}
    assert nan[1] and nan[-1] and not wrong, (
        f"{len(wrong)} NaNs other than 0x7fc00000, the first at elements "
        f"{dict(list(wrong.items())[:4])}")
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(out[0], per_image_oracle(img, mode))


@pytest.mark.parametrize("mode,want", [
    # One group: the first zero in element order is +0 (pixel 1, channel 0).
    ("min_max", {(1, 0): 0x00000000, (2, 1): 0x80000000, (12, 0): 0x80000000, (12, 1): 0x00000000}),
    # Each channel alone: channel 0's first zero is +0 (pixel 1), channel
    # 1's is -0 (pixel 2); the lanes meet the other signs first.
    ("min_max_per_channel",
     {(1, 0): 0x00000000, (2, 1): 0x00000000, (12, 0): 0x80000000, (12, 1): 0x00000000}),
])
def test_normalize_min_max_takes_each_groups_first_zero(mode, want):
    """The least value is the first of equal ones in the group's own
    elements, which decides the sign of x - min where x is a zero."""
    img = np.full((1, 30, 2), 5.0, np.float32)
    img[0, 1, 0], img[0, 12, 0] = 0.0, -0.0
    img[0, 2, 1], img[0, 12, 1] = -0.0, 0.0
    out, _ = apply(normalize(normalization=mode), img)
    bits = out[0].view(np.uint32)[0]
    assert {at: hex(bits[at]) for at in want} == {at: hex(v) for at, v in want.items()}


def test_normalize_min_max_over_channels_takes_the_first_zero_of_any_channel():
    """One group over two channels: the first zero in element order is the -0
    of channel 1 (element 1), before channel 0's +0 (element 2). The least
    value is that -0, so element 1 comes out -0 - -0 = +0, where a least
    value of +0 would give -0."""
    img = np.array([[[1, -0.0], [0.0, 2], [3, 4]]], np.float32)
    out, _ = apply(normalize(normalization="min_max"), img)
    want = np.array([[[0.25, 0.0], [0.0, 0.5], [0.75, 1.0]]], np.float32)
    assert out[0].view(np.uint32).ravel().tolist() == want.view(np.uint32).ravel().tolist()


def test_normalize_min_max_takes_the_first_zero():
    """The least value is the first of equal ones: with +0.0 at element 1 and
    -0.0 at element 24, the range starts at +0.0, so -0.0 - 0.0 stays -0.0."""
    img = np.full((1, 30, 1), 5.0, np.float32)
    img[0, 1, 0], img[0, 24, 0] = 0.0, -0.0
    for mode in ("min_max", "min_max_per_channel"):
        out, _ = apply(normalize(normalization=mode), img)
        bits = out[0].view(np.uint32)[0, :, 0]
        assert (bits[1], bits[24]) == (0x00000000, 0x80000000)
    img[0, 1, 0], img[0, 24, 0] = -0.0, 0.0
    out, _ = apply(normalize(normalization="min_max"), img)
    assert out[0].view(np.uint32)[0, 1, 0] == 0x00000000


def test_normalize_clamps_and_min_max_range():
    img = np.zeros((30, 30, 1), np.float32)
    img[0, 0, 0] = 1e6
    out, _ = apply(normalize(normalization="image"), img)
    assert out[0][0, 0, 0] == 20.0
    img = np.where(image(4, 4, 1, np.float32) < 0.5, 2.0, 6.0).astype(np.float32)
    out, _ = apply(normalize(normalization="min_max"), img)
    assert set(np.unique(out[0])) <= {0.0, 1.0}


# ---------------------------------------------------------------- GaussianBlur
def reflect101(p, n):
    if 0 <= p < n:
        return p
    if n == 1:
        return 0
    period = 2 * n - 2
    mm = p % period
    return mm if mm < n else period - mm


def kernel_1d(ksize, sigma):
    if ksize == 0:
        ksize = 2 * math.trunc(3.5 * max(sigma, 0.0))
    if sigma <= 0:
        sigma = (((ksize | 1) - 1) * 0.5 - 1) * 0.3 + 0.8
    r = ksize // 2
    ws = [math.exp(((i / sigma) ** 2) * -0.5) for i in range(-r, r + 1)]
    s = 0.0
    for x in ws:
        s += x
    return np.array([x / s for x in ws], np.float32)


def blur_oracle(arr, taps):
    h, w, c = arr.shape
    n = len(taps)
    r = n // 2
    if n <= 1:
        return arr.copy()
    cols = [reflect101(j - r, w) for j in range(w + 2 * r)]
    if arr.dtype == np.uint8:
        q = [int(math.floor(float(t) * 256.0 + 0.5)) for t in taps]
        q[r] = max(q[r] + 256 - sum(q), 0)
        padded = arr[:, cols, :].astype(np.int64)
        inter = sum(q[k] * padded[:, k:k + w, :] for k in range(n))
        out = np.zeros((h, w, c), np.int64)
        for y in range(h):
            out[y] = sum(q[k] * inter[reflect101(y + k - r, h)] for k in range(n))
        return ((out + 32768) >> 16).astype(np.uint8)
    padded = arr[:, cols, :].astype(np.float32)
    inter = np.zeros((h, w, c), np.float32)
    for k in range(n):
        inter = inter + taps[k] * padded[:, k:k + w, :]
    out = np.zeros((h, w, c), np.float32)
    for y in range(h):
        acc = np.zeros((w, c), np.float32)
        for k in range(n):
            acc = acc + taps[k] * inter[reflect101(y + k - r, h)]
        out[y] = acc
    return out


def blur(**kw):
    return {"type": "GaussianBlur", "p": 1.0, **kw}


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("shape", [(12, 17, 3), (1, 9, 1), (8, 1, 2), (3, 3, 3)])
@pytest.mark.parametrize("limits", [((0, 0), (0.5, 3.0)), ((3, 9), (0.0, 2.0)), ((7, 7), (1.0, 1.0)),
                                    ((25, 31), (0.1, 9.0))])
def test_blur_matches_the_formulas(dtype, shape, limits):
    img = image(*shape, dtype=dtype, seed=sum(shape))
    extra = image(*shape[:2], 2, dtype=np.float32)
    for seed in (1, 2):
        out, rec = apply(blur(blur_limit=list(limits[0]), sigma_limit=list(limits[1])), img, seed=seed,
                         extra_images=[extra])
        params = rec[0]["params"]
        s = arm_stream(seed)
        lo, hi = limits[0]
        if hi == 0:
            ksize = 0
        else:
            lo2 = 3 if lo < 4 else lo | 1
            hi2 = max(hi, lo2) | 1
            ksize = lo2 + 2 * ((s.next() * ((hi2 - lo2) // 2 + 1)) >> 64)
        sigma = s.uniform(*limits[1])
        big = 2 * max(shape[0], shape[1]) + 1
        if ksize:
            size = min(ksize, big)
        else:
            size = big if 2 * math.trunc(3.5 * min(max(sigma, 0.0), 1e9)) > big - 1 else 0
        taps = kernel_1d(size, sigma)
        assert params == {"ksize": len(taps), "sigma": sigma}
        np.testing.assert_array_equal(out[0], blur_oracle(img, taps))
        np.testing.assert_array_equal(out[8][0], blur_oracle(extra, taps))


@pytest.mark.parametrize("limit,taps", [((3, 3), 3), ((4, 4), 5), ((0, 1), 3), ((7, 7), 5)])
def test_blur_kernel_sizes(limit, taps):
    img = image(2, 2) if limit == (7, 7) else image(20, 20)
    _, rec = apply(blur(blur_limit=list(limit), sigma_limit=[1.0, 1.0]), img)
    assert rec[0]["params"] == {"ksize": taps, "sigma": 1.0}


def test_blur_sigma_derived_size_capped_by_image():
    for side, taps in ((8, 17), (10, 21)):
        _, rec = apply(blur(sigma_limit=[3.0, 3.0]), image(side, 4))
        assert rec[0]["params"] == {"ksize": taps, "sigma": 3.0}


def test_blur_rounded_taps_land_levels_from_a_float_gaussian():
    """The reference's example: 7 taps of sigma 1.5 rounded to 1/256 put the
    centre of a plus of 255 on 0 at 113, where a float Gaussian gives 109.25."""
    img = np.zeros((7, 7, 1), np.uint8)
    img[3, 1:6] = img[1:6, 3] = 255
    out, _ = apply(blur(blur_limit=[7, 7], sigma_limit=[1.5, 1.5]), img)
    k = np.exp(-np.arange(-3, 4) ** 2 / (2 * 1.5 ** 2))
    k /= k.sum()
    exact = k @ img[:, :, 0].astype(np.float64) @ k  # the centre's taps lie inside
    assert out[0][3, 3, 0] == 113 and round(exact, 2) == 109.25


# ------------------------------------------------------------------ GaussNoise
ACKLAM_A = [-3.969683028665376e01, 2.209460984245205e02, -2.759285104469687e02, 1.383577518672690e02,
            -3.066479806614716e01, 2.506628277459239e00]
ACKLAM_B = [-5.447609879822406e01, 1.615858368580409e02, -1.556989798598866e02, 6.680131188771972e01,
            -1.328068155288572e01]
ACKLAM_C = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e00, -2.549732539343734e00,
            4.374664141464968e00, 2.938163982698783e00]
ACKLAM_D = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e00, 3.754408661907416e00]


def horner(coeffs, x, one=False):
    acc = 0.0
    for c in coeffs:
        acc = acc * x + c
    return acc * x + 1.0 if one else acc


def inv_norm_cdf(p):
    if p < 0.02425:
        q = math.sqrt(-2.0 * math.log(p))
        return horner(ACKLAM_C, q) / horner(ACKLAM_D, q, one=True)
    if p > 0.97575:
        return -inv_norm_cdf(1.0 - p)
    q = p - 0.5
    r = q * q
    return (q * horner(ACKLAM_A, r)) / horner(ACKLAM_B, r, one=True)


_TABLE = []


def quantiles():
    if not _TABLE:
        _TABLE.append(np.array([inv_norm_cdf((i + 0.5) * 2.0**-16) for i in range(65536)], np.float32))
    return _TABLE[0]


def normal(stream, n, mean, std):
    table = quantiles()
    idx = []
    for _ in range((n + 3) // 4):
        x = stream.next()
        idx += [(x >> s) & 0xFFFF for s in (0, 16, 32, 48)]
    return table[np.array(idx[:n], np.int64)] * f32(std) + f32(mean)


def resize_linear(src, out_h, out_w):
    def axis(n_in, n_out):
        inv = 1.0 / (n_out / n_in)
        taps = []
        for i in range(n_out):
            x = float(np.float32((i + 0.5) * inv - 0.5))
            f = math.floor(x)
            if f < 0:
                taps.append((0, 0, f32(0)))
            elif f >= n_in - 1:
                taps.append((n_in - 1, n_in - 1, f32(0)))
            else:
                taps.append((f, f + 1, f32(x) - f32(f)))
        return taps

    ys, xs = axis(src.shape[0], out_h), axis(src.shape[1], out_w)
    out = np.empty((out_h, out_w, src.shape[2]), np.float32)
    for oy, (y0, y1, fy) in enumerate(ys):
        rows = []
        for yy in (y0, y1):
            a = src[yy, [t[0] for t in xs]]
            b = src[yy, [t[1] for t in xs]]
            fx = np.array([t[2] for t in xs], np.float32)[:, None]
            rows.append((b - a) * fx + a)
        out[oy] = (rows[1] - rows[0]) * fy + rows[0]
    return out


def noise_oracle(arr, seed, mean, std, per_channel, factor):
    h, w, c = arr.shape
    scale = 255.0 if arr.dtype == np.uint8 else 1.0
    mm = c if per_channel else 1
    s = Stream(seed)
    mu, sd = f32(mean * scale), f32(std * scale)
    if factor >= 1.0:
        noise = normal(s, h * w * mm, mu, sd).reshape(h, w, mm)
    else:
        sh, sw = max(1, math.trunc(h * factor)), max(1, math.trunc(w * factor))
        noise = resize_linear(normal(s, sh * sw * mm, mu, sd).reshape(sh, sw, mm), h, w)
    if arr.dtype == np.uint8:
        total = (arr.astype(np.float32) + noise) + f32(0.5)
        return np.trunc(np.clip(np.nan_to_num(total, nan=0.0), 0, 255)).astype(np.uint8)
    return np.clip(arr + noise, f32(0), f32(1))


def noise(**kw):
    return {"type": "GaussNoise", "p": 1.0, **kw}


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("per_channel", [True, False])
@pytest.mark.parametrize("factor,h,w", [(1.0, 13, 18), (1.0, 41, 37), (0.5, 13, 18), (0.23, 13, 18),
                                        (0.01, 13, 18)])
def test_noise_matches_the_sampler(dtype, per_channel, factor, h, w):
    img = image(h, w, 3, dtype)
    if dtype == np.float32:
        img = img * 1.4 - 0.2  # values outside [0, 1] are clamped back
    extra = image(h, w, 3, np.float32)
    t = noise(std_range=[0.05, 0.3], mean_range=[-0.1, 0.1], per_channel=per_channel, noise_scale_factor=factor)
    for seed in (1, 2):
        out, rec = apply(t, img, seed=seed, extra_images=[extra])
        s = arm_stream(seed)
        std, mean, noise_seed = s.uniform(0.05, 0.3), s.uniform(-0.1, 0.1), s.next()
        assert rec == [{"name": "GaussNoise", "params": {"mean": mean, "sigma": std}}]
        np.testing.assert_array_equal(out[0], noise_oracle(img, noise_seed, mean, std, per_channel, factor))
        np.testing.assert_array_equal(out[8][0], noise_oracle(extra, noise_seed, mean, std, per_channel, factor))


def test_noise_three_draws_and_zero_noise():
    img = image(6, 7)
    for seed in range(4):
        out, rec = apply([noise(std_range=[0.0, 0.0]), {"type": "RandomRotate90"}], img, seed=seed)
        s = Stream(seed).skip(5)  # root, noise roll, std, mean, seed
        s.next()
        assert rec[1]["params"] == {"factor": s.next() >> 62}
        if rec[1]["params"]["factor"] == 0:
            np.testing.assert_array_equal(out[0], img)


def test_noise_overflowing_ranges():
    """std and mean 1e300 become +inf in float32: the noise is +inf where the
    quantile is positive and inf - inf = NaN where it is negative. uint8 takes
    NaN to 0 and +inf to 255; the float32 clamp gives 1 and keeps NaN."""
    t = noise(std_range=[1e300, 1e300], mean_range=[1e300, 1e300])
    for dtype in (np.uint8, np.float32):
        img = image(8, 8, 3, dtype)
        out, rec = apply(t, img, seed=7)
        s = arm_stream(7)
        s.next(), s.next()
        ns = Stream(s.next())
        idx = np.array([(x >> sh) & 0xFFFF for x in [ns.next() for _ in range(48)] for sh in (0, 16, 32, 48)])
        nan_at = (idx < 32768).reshape(8, 8, 3)
        assert 0 < nan_at.sum() < nan_at.size
        if dtype == np.uint8:
            np.testing.assert_array_equal(out[0], np.where(nan_at, 0, 255).astype(np.uint8))
        else:
            np.testing.assert_array_equal(np.isnan(out[0]), nan_at)
            np.testing.assert_array_equal(out[0][~nan_at], 1.0)


def test_noise_float32_keeps_nan_elements():
    img = np.array([[[np.nan], [1.5], [-0.5], [0.25]]], np.float32)
    out, _ = apply(noise(std_range=[0.0, 0.0]), img)
    assert np.isnan(out[0][0, 0, 0])
    np.testing.assert_array_equal(out[0][0, 1:, 0], [1.0, 0.0, 0.25])
