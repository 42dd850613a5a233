"""Pixels, boxes and keypoints end to end against independent oracles.

Images go through NumPy (np.flip, np.rot90, np.pad, slicing); boxes and
keypoints are moved by hand with the same point maps, in every row format.
"""

import json
import math

import numpy as np
import pytest

import vorns._vorns as m
from conftest import document, image

H, W = 7, 10
TWO_PI = 6.283185307179586
NP_PAD_MODE = {"replicate": "edge", "reflect": "symmetric", "reflect101": "reflect", "wrap": "wrap"}
BOX_FORMATS = ["pascal_voc", "coco", "yolo", "quenfels"]
POINT_FORMATS = ["xy", "yx", "xya", "xys", "xyas", "xysa"]

# Boxes as absolute corners and keypoints as (x, y, angle in degrees, scale).
BOXES = [(1.0, 1.0, 4.0, 3.0), (0.0, 0.0, 10.0, 7.0), (6.5, 2.25, 9.5, 6.75), (8.0, 5.0, 10.0, 7.0)]
POINTS = [(0.5, 0.5, 0.0, 1.0), (9.25, 6.5, 30.0, 2.0), (3.0, 4.0, 200.0, 0.5), (0.0, 6.99, 359.0, 1.5)]


def boxes_to_rows(boxes, fmt, h, w):
    rows = []
    for x0, y0, x1, y1 in boxes:
        if fmt == "pascal_voc":
            rows.append((x0, y0, x1, y1))
        elif fmt == "coco":
            rows.append((x0, y0, x1 - x0, y1 - y0))
        elif fmt == "yolo":
            rows.append(((x0 + x1) * 0.5 / w, (y0 + y1) * 0.5 / h, (x1 - x0) / w, (y1 - y0) / h))
        else:
            rows.append((x0 / w, y0 / h, x1 / w, y1 / h))
    return np.array(rows, dtype=np.float64).reshape(-1, 4)


def points_to_rows(points, fmt):
    rows = []
    for x, y, a, s in points:
        rows.append(
            {"xy": (x, y), "yx": (y, x), "xya": (x, y, a), "xys": (x, y, s), "xyas": (x, y, a, s), "xysa": (x, y, s, a)}[fmt]
        )
    cols = {"xy": 2, "yx": 2, "xya": 3, "xys": 3, "xyas": 4, "xysa": 4}[fmt]
    return np.array(rows, dtype=np.float64).reshape(-1, cols)


def reduce_angle(phi):
    r = math.fmod(phi, TWO_PI)
    return r + TWO_PI if r < 0 else r


class Oracle:
    """Replays an applied-transform list on NumPy arrays and hand-moved targets."""

    def __init__(self, img, masks, extras, pad_mode="constant", fill=(0.0,), fill_mask=(0.0,)):
        self.img, self.masks, self.extras = img, list(masks), list(extras)
        self.boxes = [(b, i, 1.0) for i, b in enumerate(BOXES)]
        self.points = [((x, y, a * 0.017453292519943295, s), i) for i, (x, y, a, s) in enumerate(POINTS)]
        self.pad_mode, self.fill, self.fill_mask = pad_mode, fill, fill_mask

    @property
    def size(self):
        return self.img.shape[0], self.img.shape[1]

    def pixels(self, f):
        self.img = f(self.img, False)
        self.extras = [f(e, False) for e in self.extras]
        self.masks = [f(k, True) for k in self.masks]

    def move(self, lin, off, h2, w2):
        (a, b), (c, d) = lin
        e, f = off

        def mp(x, y):
            return (a * x + b * y) + e, (c * x + d * y) + f

        boxes = []
        for (x0, y0, x1, y1), i, vis in self.boxes:
            pts = [mp(x0, y0), mp(x1, y0), mp(x0, y1), mp(x1, y1)]
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            ex = (min(xs), min(ys), max(xs), max(ys))
            a0 = max(ex[2] - ex[0], 0) * max(ex[3] - ex[1], 0)
            if a0 <= 0:
                continue
            cx = [min(w2, max(0.0, v)) for v in (ex[0], ex[2])]
            cy = [min(h2, max(0.0, v)) for v in (ex[1], ex[3])]
            a1 = max(cx[1] - cx[0], 0) * max(cy[1] - cy[0], 0)
            if a1 <= 0:
                continue
            boxes.append(((cx[0], cy[0], cx[1], cy[1]), i, vis * a1 / a0))
        self.boxes = boxes
        points = []
        scale = max(math.hypot(a, c), math.hypot(b, d))
        for (x, y, t, s), i in self.points:
            x2, y2 = mp(x, y)
            dx = a * math.cos(t) + b * math.sin(t)
            dy = c * math.cos(t) + d * math.sin(t)
            if 0 <= x2 < w2 and 0 <= y2 < h2:
                points.append(((x2, y2, reduce_angle(math.atan2(dy, dx)), s * scale), i))
        self.points = points

    def replay(self, applied):
        for entry in applied:
            name, params = entry["name"], entry["params"]
            h, w = self.size
            if name == "HorizontalFlip":
                self.pixels(lambda a, _: np.flip(a, 1))
                self.move(((-1, 0), (0, 1)), (w, 0), h, w)
            elif name == "VerticalFlip":
                self.pixels(lambda a, _: np.flip(a, 0))
                self.move(((1, 0), (0, -1)), (0, h), h, w)
            elif name == "Transpose":
                self.pixels(lambda a, _: a.transpose(1, 0, 2))
                self.move(((0, 1), (1, 0)), (0, 0), w, h)
            elif name == "RandomRotate90":
                k = params["factor"]
                if k == 0:
                    continue
                self.pixels(lambda a, _: np.rot90(a, k))
                lin, off = {1: (((0, 1), (-1, 0)), (0, w)), 2: (((-1, 0), (0, -1)), (w, h)), 3: (((0, -1), (1, 0)), (h, 0))}[k]
                self.move(lin, off, w if k % 2 else h, h if k % 2 else w)
            elif name in ("RandomCrop", "CenterCrop"):
                x0, y0, x1, y1 = params["x_min"], params["y_min"], params["x_max"], params["y_max"]
                self.pixels(lambda a, _: a[y0:y1, x0:x1])
                self.move(((1, 0), (0, 1)), (-x0, -y0), y1 - y0, x1 - x0)
            elif name == "PadIfNeeded":
                t, b, l, r = params["top"], params["bottom"], params["left"], params["right"]
                if t + b + l + r == 0:
                    continue
                self.pixels(lambda a, is_mask: self.pad(a, t, b, l, r, is_mask))
                self.move(((1, 0), (0, 1)), (l, t), h + t + b, w + l + r)
            elif name in ("Resize", "LongestMaxSize", "SmallestMaxSize"):
                assert (params["height"], params["width"]) == (h, w), "only sizes kept have an oracle"
            elif name == "SomeOf":
                continue
            else:
                raise AssertionError(f"no oracle for {name}")

    def pad(self, a, t, b, l, r, is_mask):
        widths = ((t, b), (l, r), (0, 0))
        if self.pad_mode != "constant":
            return np.pad(a, widths, mode=NP_PAD_MODE[self.pad_mode])
        fill = self.fill_mask if is_mask else self.fill
        planes = [
            np.pad(a[:, :, ch], widths[:2], mode="constant", constant_values=fill[min(ch, len(fill) - 1)])
            for ch in range(a.shape[2])
        ]
        return np.stack(planes, axis=2).astype(a.dtype)

    def box_rows(self, fmt):
        h, w = self.size
        kept = [(b, i) for b, i, _ in self.boxes if b[2] - b[0] > 0 and b[3] - b[1] > 0]
        return boxes_to_rows([b for b, _ in kept], fmt, h, w), [i for _, i in kept]

    def point_rows(self, fmt):
        pts = [(x, y, t * 57.29577951308232, s) for (x, y, t, s), _ in self.points]
        return points_to_rows(pts, fmt), [i for _, i in self.points]


def check(transforms, seeds, box_fmt="pascal_voc", point_fmt="xyas", **oracle_kw):
    doc = document(*transforms, bbox_params={"format": box_fmt}, keypoint_params={"format": point_fmt})
    p = m._Pipeline(doc, 0)
    img = image(H, W, 3)
    masks = [image(H, W, 1, np.int32, seed=1), image(H, W, 2, np.uint16, seed=2)]
    extras = [image(H, W, 4, np.float32, seed=3)]
    box_rows = boxes_to_rows(BOXES, box_fmt, H, W)
    point_rows = points_to_rows(POINTS, point_fmt)
    seen = set()
    for seed in seeds:
        out = p.apply(img, masks=masks, bboxes=box_rows, keypoints=point_rows, seed=seed, record=True, extra_images=extras)
        applied = json.loads(out[6])
        seen.add(json.dumps(applied, sort_keys=True))
        o = Oracle(img, masks, extras, **oracle_kw)
        o.replay(applied)
        for got, want in [(out[0], o.img)] + list(zip(out[1], o.masks)) + list(zip(out[8], o.extras)):
            assert got.dtype == want.dtype
            np.testing.assert_array_equal(got, want)
        want_boxes, want_ids = o.box_rows(box_fmt)
        assert out[3] == want_ids
        np.testing.assert_allclose(out[2], want_boxes, rtol=1e-12, atol=1e-12)
        want_points, want_pids = o.point_rows(point_fmt)
        assert out[5] == want_pids
        np.testing.assert_allclose(out[4], want_points, rtol=1e-9, atol=1e-9)
    return seen


@pytest.mark.parametrize("box_fmt", BOX_FORMATS)
@pytest.mark.parametrize("point_fmt", POINT_FORMATS)
def test_flips_and_turns_in_every_format(box_fmt, point_fmt):
    for kind in ("HorizontalFlip", "VerticalFlip", "Transpose"):
        check([{"type": kind, "p": 1.0}], [0], box_fmt, point_fmt)
    seen = check([{"type": "RandomRotate90"}], range(16), box_fmt, point_fmt)
    assert len(seen) == 4  # every quarter-turn count was exercised


def test_flip_oracles_directly():
    img = image(H, W, 3)
    cases = {
        "HorizontalFlip": np.flip(img, 1),
        "VerticalFlip": np.flip(img, 0),
        "Transpose": img.transpose(1, 0, 2),
    }
    for kind, want in cases.items():
        p = m._Pipeline(document({"type": kind, "p": 1.0}), 0)
        np.testing.assert_array_equal(p.apply(img)[0], want)
    p = m._Pipeline(document({"type": "RandomRotate90"}), 0)
    for seed in range(8):
        out = p.apply(img, seed=seed, record=True)
        k = json.loads(out[6])[0]["params"]["factor"]
        np.testing.assert_array_equal(out[0], np.rot90(img, k))


def test_horizontal_flip_worked_example():
    p = m._Pipeline(document({"type": "HorizontalFlip", "p": 1.0}, bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xya"}), 0)
    out = p.apply(image(50, 100), bboxes=np.array([[10.0, 20.0, 30.0, 40.0]]), keypoints=np.array([[10.0, 5.0, 0.0]]))
    np.testing.assert_allclose(out[2], [[70.0, 20.0, 90.0, 40.0]])
    np.testing.assert_allclose(out[4], [[90.0, 5.0, 180.0]])


@pytest.mark.parametrize("box_fmt", BOX_FORMATS)
def test_crops(box_fmt):
    check([{"type": "CenterCrop", "height": 5, "width": 6}], [0], box_fmt, "xy")
    check([{"type": "CenterCrop", "height": 4, "width": 3}], [0], box_fmt, "xysa")
    seen = check([{"type": "RandomCrop", "height": 4, "width": 5}], range(12), box_fmt, "xya")
    assert len(seen) > 3
    check([{"type": "RandomCrop", "height": H, "width": W}], range(2), box_fmt, "yx")
    check([{"type": "Resize", "height": H, "width": W}], [0], box_fmt, "xy")


def test_center_crop_offsets():
    p = m._Pipeline(document({"type": "CenterCrop", "height": 51, "width": 51}), 0)
    out = p.apply(image(100, 100), record=True)
    assert json.loads(out[6]) == [{"name": "CenterCrop", "params": {"x_max": 75, "x_min": 24, "y_max": 75, "y_min": 24}}]


@pytest.mark.parametrize("mode", ["constant", "replicate", "reflect", "reflect101", "wrap"])
@pytest.mark.parametrize("position", ["center", "top_left", "top_right", "bottom_left", "bottom_right", "random"])
def test_pads(mode, position):
    fill, fill_mask = [7.0, 8.0, 9.0], [3.0]
    spec = {
        "type": "PadIfNeeded",
        "min_height": 12,
        "min_width": 13,
        "position": position,
        "border_mode": mode,
        "fill": fill,
        "fill_mask": fill_mask,
    }
    check([spec], range(3), "coco", "xyas", pad_mode=mode, fill=fill, fill_mask=fill_mask)


@pytest.mark.parametrize("mode", ["replicate", "reflect", "reflect101", "wrap"])
def test_pads_wider_than_the_image(mode):
    spec = {"type": "PadIfNeeded", "min_height": 3 * H + 2, "min_width": 3 * W + 1, "border_mode": mode}
    check([spec], [0], "yolo", "xy", pad_mode=mode)


def test_pad_divisors_worked_example():
    spec = {"type": "PadIfNeeded", "pad_height_divisor": 32, "pad_width_divisor": 32}
    out = m._Pipeline(document(spec), 0).apply(image(100, 70, 1), record=True)
    assert out[0].shape == (128, 96, 1)
    assert json.loads(out[6])[0]["params"] == {"bottom": 14, "left": 13, "right": 13, "top": 14}


@pytest.mark.parametrize("box_fmt", BOX_FORMATS)
def test_compositions(box_fmt):
    transforms = [
        {"type": "HorizontalFlip", "p": 0.5},
        {
            "type": "SomeOf",
            "n": 2,
            "transforms": [{"type": "VerticalFlip", "p": 1.0}, {"type": "Transpose", "p": 1.0}, {"type": "RandomRotate90"}],
        },
        {"type": "OneOf", "p": 1.0, "transforms": [{"type": "RandomCrop", "height": 5, "width": 5}, {"type": "CenterCrop", "height": 4, "width": 6}]},
        {"type": "Sequential", "p": 0.5, "transforms": [{"type": "PadIfNeeded", "min_height": 9, "min_width": 9, "border_mode": "reflect101"}]},
    ]
    seen = check(transforms, range(40), box_fmt, "xysa", pad_mode="reflect101")
    assert len(seen) > 10
