"""Every processor form gives the same bytes: a table of every kind, for uint8
and float32 images (float32 ones holding +inf, -inf and NaN, also mixed in one
pixel), at widths on both sides of the vector blocks, run in two fresh
processes with VORNS_FORCE_SCALAR "0" (AVX2 forms allowed) and "1" (portable
forms only). Each process runs the whole table (this file run as a script) and
prints one hash per row; the test names the rows whose outputs differ.

Run as a script it prints the table's rows and hashes as JSON."""

import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import module_kinds

# Five rows at widths on both sides of the vector blocks, and two taller shapes.
SHAPES = [(5, w) for w in (1, 7, 8, 9, 31, 33, 40, 67, 150)] + [(37, 41), (67, 45)]
SEEDS = (0, 1, 2)
INTERPS = ("nearest", "linear", "cubic", "area", "lanczos")
BORDERS = ("constant", "replicate", "reflect", "wrap", "reflect101")
IMAGES = ("uint8", "float32", "float32 inf nan")
BOXES = {"format": "pascal_voc"}
POINTS = {"format": "xy"}
# The kernels' forms, by the VORNS_FORCE_SCALAR value that selects them. The
# wide forms need AVX2 and FMA: without them, both runs take the portable ones.
FORMS = {"wide": "0", "portable": "1"}


def kinds(h, w):
    """(row name, transform) for every kind, its modes and its geometric
    options, sized for an h x w input."""
    rows = []

    def add(name, t):
        rows.append((name, dict(t, p=1.0)))

    add("HorizontalFlip", {"type": "HorizontalFlip"})
    add("VerticalFlip", {"type": "VerticalFlip"})
    add("Transpose", {"type": "Transpose"})
    add("RandomRotate90", {"type": "RandomRotate90"})
    add("RandomCrop", {"type": "RandomCrop", "height": max(1, h - 2), "width": max(1, w - 3)})
    for b in BORDERS:
        add(f"RandomCrop pad {b}", {"type": "RandomCrop", "height": h + 3, "width": w + 11,
                                    "pad_if_needed": True, "border_mode": b, "fill": [0.25, 7, 1]})
    add("CenterCrop", {"type": "CenterCrop", "height": max(1, h - 1), "width": max(1, w - 2)})
    add("CenterCrop pad", {"type": "CenterCrop", "height": h + 2, "width": w + 9,
                           "pad_if_needed": True, "border_mode": "reflect101"})
    for b in BORDERS:
        add(f"PadIfNeeded {b}", {"type": "PadIfNeeded", "min_height": h + 5, "min_width": w + 13,
                                 "border_mode": b, "fill": 3})
    add("PadIfNeeded divisor", {"type": "PadIfNeeded", "min_height": 1, "min_width": 1,
                                "pad_height_divisor": 4, "pad_width_divisor": 16,
                                "position": "random", "border_mode": "wrap"})
    for i in INTERPS:
        for oh, ow in ((3, max(1, w // 2)), (h * 2 + 1, w * 2 + 3), (7, w + 1)):
            add(f"Resize {i} {oh}x{ow}", {"type": "Resize", "height": oh, "width": ow,
                                          "interpolation": i, "mask_interpolation": i})
        add(f"RandomResizedCrop {i}", {"type": "RandomResizedCrop", "height": h + 1,
                                       "width": w + 5, "interpolation": i,
                                       "scale": [0.3, 1.0]})
        add(f"LongestMaxSize {i}", {"type": "LongestMaxSize", "max_size": 2 * w + 5,
                                    "interpolation": i})
        add(f"SmallestMaxSize {i}", {"type": "SmallestMaxSize", "max_size": 3,
                                     "interpolation": i})
    warps = {
        "Rotate": {"type": "Rotate", "limit": [-170, 170]},
        "Affine": {"type": "Affine", "scale_x": [0.6, 1.5], "scale_y": [0.7, 1.3],
                   "translate_x": [-0.2, 0.2], "translate_y": [-0.1, 0.3],
                   "rotate": [-60, 60], "shear_x": [-20, 20], "shear_y": [-10, 10]},
        "ShiftScaleRotate": {"type": "ShiftScaleRotate", "scale_limit": [0.5, 1.6]},
        "Perspective": {"type": "Perspective", "scale": [0.05, 0.3]},
        "ElasticTransform": {"type": "ElasticTransform", "alpha": 30.0, "sigma": 3.0},
    }
    for name, t in warps.items():
        for i in INTERPS:
            add(f"{name} {i}", dict(t, interpolation=i, mask_interpolation=i,
                                    fill=[0.5, 9, 1], fill_mask=2))
        for b in BORDERS[1:]:
            add(f"{name} linear {b}", dict(t, border_mode=b))
    add("Rotate fit_output", {"type": "Rotate", "limit": [10, 80], "fit_output": True})
    add("Rotate crop_border", {"type": "Rotate", "limit": [10, 80], "crop_border": True})
    add("Affine fit_output", dict(warps["Affine"], fit_output=True, keep_ratio=True,
                                  interpolation="cubic"))
    add("Perspective fit_output", dict(warps["Perspective"], fit_output=True,
                                       keep_size=False))
    add("ElasticTransform approximate", dict(warps["ElasticTransform"], approximate=True,
                                             same_dxdy=True, noise_distribution="uniform"))

    add("ColorJitter", {"type": "ColorJitter", "brightness": [0.3, 1.8],
                        "contrast": [0.2, 1.9], "saturation": [0, 3], "hue": [-0.5, 0.5]})
    add("ColorJitter no hue", {"type": "ColorJitter", "saturation": [0, 3], "hue": [0, 0]})
    add("ColorJitter saturation", {"type": "ColorJitter", "brightness": [1, 1],
                                   "contrast": [1, 1], "saturation": [0.9, 0.9],
                                   "hue": [0, 0]})
    add("ColorJitter hue", {"type": "ColorJitter", "brightness": [1, 1], "contrast": [1, 1],
                            "saturation": [1, 1], "hue": [-0.4, 0.4]})
    add("RandomBrightnessContrast", {"type": "RandomBrightnessContrast",
                                     "brightness_limit": [-0.5, 0.5],
                                     "contrast_limit": [-0.7, 0.7]})
    add("RandomBrightnessContrast by mean", {"type": "RandomBrightnessContrast",
                                             "brightness_by_max": False})
    add("RandomBrightnessContrast safe", {"type": "RandomBrightnessContrast",
                                          "brightness_limit": [-0.5, 0.5],
                                          "ensure_safe_range": True})
    add("HueSaturationValue", {"type": "HueSaturationValue", "hue_shift_limit": [-90, 90],
                               "sat_shift_limit": [-60, 60], "val_shift_limit": [-50, 50]})
    add("RandomGamma", {"type": "RandomGamma", "gamma_limit": [40, 250]})
    add("CLAHE", {"type": "CLAHE", "clip_limit": [1.0, 4.0], "tile_grid_size": [3, 2]})
    add("CLAHE 8x8", {"type": "CLAHE"})
    add("GaussNoise", {"type": "GaussNoise"})
    add("GaussNoise shared", {"type": "GaussNoise", "per_channel": False,
                              "mean_range": [-0.2, 0.2], "noise_scale_factor": 0.5})
    for method in ("weighted_average", "desaturation", "average", "max"):
        add(f"ToGray {method}", {"type": "ToGray", "method": method})
    add("ToGray one channel", {"type": "ToGray", "num_output_channels": 1})
    add("CoarseDropout", {"type": "CoarseDropout", "num_holes_range": [1, 4],
                          "hole_height_range": [0.2, 0.6], "hole_width_range": [0.2, 0.6],
                          "fill": [0.5, 9, 1], "fill_mask": 3})
    for fill in ("random", "random_uniform"):
        add(f"CoarseDropout {fill}", {"type": "CoarseDropout", "num_holes_range": [1, 4],
                                      "hole_height_range": [0.2, 0.6],
                                      "hole_width_range": [0.2, 0.6], "fill": fill})
    for mode in ("standard", "image", "image_per_channel", "min_max", "min_max_per_channel"):
        add(f"Normalize {mode}", {"type": "Normalize", "normalization": mode, "mean": [0.4],
                                  "std": [0.3], "max_pixel_value": 2.0})
    add("Normalize per channel", {"type": "Normalize"})
    for mode in ("standard", "image", "image_per_channel", "min_max", "min_max_per_channel"):
        add(f"Normalize {mode}, more channels", {"type": "Normalize", "normalization": mode,
                                                 "mean": [0.4], "std": [0.3]})
    add("GaussianBlur", {"type": "GaussianBlur", "sigma_limit": [0.5, 3.0]})
    add("GaussianBlur sized", {"type": "GaussianBlur", "blur_limit": [3, 7],
                               "sigma_limit": [0.0, 0.0]})

    add("Normalize, GaussNoise, GaussianBlur", {"type": "Sequential", "transforms": [
        {"type": "Normalize"}, {"type": "GaussNoise", "p": 1.0},
        {"type": "GaussianBlur", "p": 1.0}]})
    add("GaussianBlur, CoarseDropout", {"type": "Sequential", "transforms": [
        {"type": "GaussianBlur", "p": 1.0}, {"type": "CoarseDropout", "p": 1.0, "fill": "random"}]})
    add("compositions", {"type": "Compose", "transforms": [
        {"type": "OneOf", "p": 1.0, "transforms": [
            {"type": "HorizontalFlip"}, {"type": "ColorJitter"}, {"type": "Transpose"}]},
        {"type": "SomeOf", "n": 2, "transforms": [
            {"type": "VerticalFlip", "p": 1.0}, {"type": "GaussianBlur", "p": 1.0},
            {"type": "RandomGamma", "p": 1.0}]},
        {"type": "Sequential", "p": 1.0, "transforms": [
            {"type": "RandomBrightnessContrast", "p": 1.0}, {"type": "Rotate", "p": 1.0}]},
    ]})
    return rows


def images(h, w, kind, seed):
    """The image, extra images of 4, 1 and 3 channels and a mask, of one of
    the KINDS. float32 values reach beyond [0, 1]; "float32 inf nan" ones also
    hold +inf, -inf and NaN: whole pixels of [inf, -inf, nan] in several
    orders, and single elements."""
    rng = np.random.default_rng(seed)
    out = []
    for c in (3, 4, 1, 3):
        if kind == "uint8":
            out.append(rng.integers(0, 256, (h, w, c), dtype=np.uint8))
            continue
        img = rng.random((h, w, c), dtype=np.float32) * np.float32(1.4) - np.float32(0.2)
        if kind == "float32 inf nan":
            flat = img.reshape(-1, c)
            specials = [[np.inf, -np.inf, np.nan, 0.5], [-np.inf, np.nan, np.inf, np.inf],
                        [np.nan, np.inf, -np.inf, -np.inf], [np.inf, 0.5, -np.inf, 0.1]]
            at = rng.choice(len(flat), min(len(flat), 4 + len(flat) // 9), replace=False)
            for k, where in enumerate(at):
                flat[where] = specials[k % 4][:c] if c > 1 else [specials[k % 4][k % 3]]
            singles = rng.choice(img.size, img.size // 11, replace=False)
            img.reshape(-1)[singles] = rng.choice(
                np.array([np.inf, -np.inf, np.nan], np.float32), len(singles))
        out.append(img)
    mask = rng.integers(0, 4, (h, w, 1), dtype=np.uint8)
    return out[0], out[1:], mask


def more_channels(img, extra):
    """Extra images of 2, 5, 6, 8 and 25 channels, cut from the image's and
    the extra images' channels: the channel counts of the vector lanes
    besides 1, 3 and 4, one that runs lane by lane, and one past the lanes."""
    wide = np.concatenate([img, *extra], axis=2)
    wide = np.concatenate([wide, wide, wide], axis=2)
    return [np.ascontiguousarray(wide[:, :, :c]) for c in (2, 5, 6, 8, 25)]


def digest_of(value, digest):
    """Feeds a result element to the digest: arrays by dtype, shape and bytes."""
    if isinstance(value, np.ndarray):
        digest.update(f"{value.dtype.str}{value.shape}".encode())
        digest.update(np.ascontiguousarray(value).tobytes())
    elif isinstance(value, (list, tuple)):
        digest.update(b"[%d" % len(value))
        for v in value:
            digest_of(v, digest)
    else:
        digest.update(repr(value).encode())


def run_table():
    import vorns._vorns as m

    hashes = {}
    for h, w in SHAPES:
        inputs = {kind: images(h, w, kind, w) for kind in IMAGES}
        boxes = np.array([[0.0, 0.0, w, h], [0.2 * w, 1.0, 0.7 * w, h - 0.5]])
        points = np.array([[0.5 * w, 0.5], [w - 0.25, h - 0.75]])
        for name, t in kinds(h, w):
            doc = json.dumps({"transforms": [t], "bbox_params": BOXES, "keypoint_params": POINTS})
            p = m._Pipeline(doc, 0)
            for kind in IMAGES:
                img, extra, mask = inputs[kind]
                # HueSaturationValue and CLAHE take 1 or 3 channels only, the
                # three means and deviations 3 channels.
                if name.startswith(("HueSat", "CLAHE")):
                    extra = extra[1:]
                elif name in ("Normalize per channel", "Normalize, GaussNoise, GaussianBlur"):
                    extra = extra[2:]
                elif name.endswith("more channels"):
                    extra = more_channels(img, extra)
                else:
                    extra = extra[:2]
                digest = hashlib.sha256()
                for seed in SEEDS:
                    out = p.apply(img, masks=[mask], bboxes=boxes, keypoints=points, seed=seed,
                                  extra_images=extra)
                    digest_of(out, digest)
                hashes[f"{name} | {kind} | {h}x{w}"] = digest.hexdigest()
    return hashes


def cpu_has_wide_forms():
    """Whether the processor has AVX2 and FMA, which the wide forms need;
    without them both children would run the portable forms."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = next((line.split(":", 1)[1].split() for line in f
                          if line.startswith("flags")), [])
    except OSError:
        return False
    return "avx2" in flags and "fma" in flags


needs_wide_forms = pytest.mark.skipif(
    not cpu_has_wide_forms(),
    reason="the processor lacks AVX2 or FMA: both runs would take the portable forms, "
           "so there is nothing to compare")


def table_kinds(t):
    yield t["type"]
    for inner in t.get("transforms", []):
        yield from table_kinds(inner)


def test_the_table_holds_every_kind():
    listed = {kind for h, w in SHAPES for _, t in kinds(h, w) for kind in table_kinds(t)}
    assert len(module_kinds()) >= 30
    missing = sorted(set(module_kinds()) - listed)
    assert not missing, f"kinds the form table leaves out: {missing}"


@needs_wide_forms
def test_every_form_gives_the_same_bytes():
    procs = [subprocess.Popen([sys.executable, __file__], stdout=subprocess.PIPE,
                              env=dict(os.environ, VORNS_FORCE_SCALAR=value))
             for value in FORMS.values()]
    runs = [json.loads(p.communicate()[0]) for p in procs]
    assert [p.returncode for p in procs] == [0, 0]
    wide, portable = runs
    assert wide.keys() == portable.keys() and len(wide) > 3000
    differ = [row for row in wide if wide[row] != portable[row]]
    assert not differ, "rows whose forms differ:\n" + "\n".join(differ)


def run_in_form(script, form, *args):
    """What `script` prints as JSON, run in a fresh process in `form` ("wide"
    or "portable")."""
    env = dict(os.environ, VORNS_FORCE_SCALAR=FORMS[form])
    return json.loads(subprocess.run([sys.executable, "-c", script, *args], env=env,
                                     check=True, capture_output=True).stdout)


PINNED = r"""
import json, sys, numpy as np
import vorns._vorns as m
ts = [{"type": "ColorJitter", "brightness": [1, 1], "contrast": [1, 1],
       "saturation": [0.9, 0.9], "hue": [0, 0], "p": 1.0},
      {"type": "RandomBrightnessContrast", "brightness_by_max": False, "p": 1.0},
      {"type": "ToGray", "p": 1.0},
      {"type": "GaussianBlur", "sigma_limit": [2, 2], "p": 1.0}]
out = []
for t in ts:
    p = m._Pipeline(json.dumps({"transforms": [t]}), 1)
    for w in (1, 40):
        img = np.full((5, w, 3), 0.5, np.float32)
        img[2, 0] = [np.inf, -np.inf, np.nan]
        out.append([int(v) for v in p.apply(img, seed=1)[0].view(np.uint32).ravel()])
# Blends of neighbouring pixels: +inf, -inf and NaN meet within each channel.
p = m._Pipeline(json.dumps({"transforms": [
    {"type": "Resize", "height": 9, "width": 81, "interpolation": "linear", "p": 1.0}]}), 1)
for w in (1, 40):
    img = np.full((5, w, 3), 0.5, np.float32)
    img[2, 0] = [np.inf, -np.inf, np.nan]
    img[3, 0] = [-np.inf, np.nan, np.inf]
    img[2, -1] = [np.nan, np.inf, -np.inf]
    out.append([int(v) for v in p.apply(img, seed=1)[0].view(np.uint32).ravel()])
print(json.dumps(out))
"""


def test_mixed_infinities_give_numpys_nan_in_every_form():
    """A pixel [inf, -inf, nan] (the others 0.5) at widths 1 and 40 under the
    ColorJitter of the report (saturation 0.9, the rest unchanged), the mean
    shift, gray and blur, and pixels mixing them in a bilinear resize: the
    same bytes with the wide forms on and off, and
    every NaN is 0x7fc00000 (NumPy's nan). ColorJitter makes every element NaN
    (the image mean is NaN)."""
    runs = [run_in_form(PINNED, form) for form in FORMS]
    assert runs[0] == runs[1]
    assert runs[0][:2] == [[0x7FC00000] * 5 * 3, [0x7FC00000] * 5 * 40 * 3]
    values = np.array([v for out in runs[0] for v in out], np.uint32)
    is_nan = np.isnan(values.view(np.float32))
    assert is_nan.sum() > 2 * 5 * 41 * 3
    assert (values[is_nan] == 0x7FC00000).all()


WARP_BLENDS = """
import json, sys, numpy as np
import vorns._vorns as m
warps = [{"type": "Rotate", "limit": [30, 30]},
         {"type": "Affine", "scale": [1.2, 1.2], "rotate": [-20, -20], "shear_x": [10, 10]},
         {"type": "Perspective", "scale": [0.2, 0.2]},
         {"type": "ElasticTransform", "alpha": 30.0, "sigma": 3.0}]
rng = np.random.default_rng(3)
img = rng.random((37, 45, 3), dtype=np.float32)
flat = img.reshape(-1, 3)
orders = [[np.inf, -np.inf, np.nan], [-np.inf, np.nan, np.inf], [np.nan, np.inf, -np.inf]]
for k, at in enumerate(rng.choice(len(flat), len(flat) // 3, replace=False)):
    flat[at] = orders[k % 3]
out = []
for t in warps:
    for interp in ("linear", "cubic"):
        for border in ("constant", "reflect101"):
            doc = {"transforms": [dict(t, interpolation=interp, border_mode=border, p=1.0)]}
            p = m._Pipeline(json.dumps(doc), 1)
            out.append([int(v) for v in p.apply(img, seed=2)[0].view(np.uint32).ravel()])
print(json.dumps(out))
"""


def test_warp_blends_give_numpys_nan_in_every_form():
    """Rotate, Affine, Perspective and ElasticTransform, linear and cubic, on
    a float32 image whose pixels are a third [inf, -inf, nan] in three orders:
    the same bytes with the wide forms on and off, and every NaN the blends
    make (inf - inf, or two NaNs meeting) is 0x7fc00000."""
    runs = [run_in_form(WARP_BLENDS, form) for form in FORMS]
    assert runs[0] == runs[1] and len(runs[0]) == 16
    values = np.array([v for out in runs[0] for v in out], np.uint32)
    is_nan = np.isnan(values.view(np.float32))
    assert is_nan.sum() > values.size // 4
    assert (values[is_nan] == 0x7FC00000).all()


ONE_NAN = r"""
import json, sys, numpy as np
import vorns._vorns as m
kinds = {
    # Three channels take the 24 float32 lanes, five run element by element.
    "Normalize, 3 channels": ({"type": "Normalize", "mean": [0.1, 0.2, 0.3],
                               "std": [0.5, 0.25, 2.0], "max_pixel_value": 1.0}, 3),
    "Normalize, 5 channels": ({"type": "Normalize", "mean": [0.1], "std": [0.5],
                               "max_pixel_value": 1.0}, 5),
    "RandomBrightnessContrast": ({"type": "RandomBrightnessContrast",
                                  "brightness_limit": [0.1, 0.1],
                                  "contrast_limit": [-0.2, -0.2]}, 3),
    "GaussNoise": ({"type": "GaussNoise"}, 3),
}
out = {}
for name, (t, c) in kinds.items():
    p = m._Pipeline(json.dumps({"transforms": [dict(t, p=1.0)]}), 1)
    img = np.random.default_rng(5).random((5, 41, c), dtype=np.float32) * 0.5 + 0.25
    bits = img.reshape(-1).view(np.uint32)
    for k, b in enumerate(json.loads(sys.argv[1])):
        bits[4 + k] = bits[-1 - k] = b
    res = p.apply(img, seed=1)[0].reshape(-1).view(np.uint32)
    out[name] = [int(v) for v in res]
print(json.dumps(out))
"""

# Each NaN is placed twice: at elements 4 to 6, and in the last three elements
# (of 615 on three channels, 1025 on five). Three-channel Normalize maps whole
# blocks of 24 elements in its float32 lanes and the brightness shift, in the
# wide forms, whole blocks of 8, so for both the first three lie in a block
# and the last three in the tail after the last whole one (615 = 25 * 24 + 15
# = 76 * 8 + 7). Five-channel Normalize and GaussNoise go element by element
# in both places.
NAN_BITS = [(0x7F800001, 0x7FC00001), (0x7FC12345, 0x7FC12345), (0xFFC00000, 0xFFC00000)]


@pytest.mark.parametrize("form", FORMS)
def test_one_nan_keeps_its_bits_or_is_quieted(form):
    """Arithmetic that carries one NaN through (the standard Normalize, the
    brightness shift, GaussNoise) keeps a quiet NaN's bits, sign and payload
    included, and quiets a signalling one, in each form; no other element
    comes out NaN."""
    outs = run_in_form(ONE_NAN, form, json.dumps([b for b, _ in NAN_BITS]))
    wrong = []
    for kind, values in outs.items():
        res = np.array(values, np.uint32)
        want = {4 + k: w for k, (_, w) in enumerate(NAN_BITS)}
        want.update({res.size - 1 - k: w for k, (_, w) in enumerate(NAN_BITS)})
        bad = [f"element {at}: {int(res[at]):#x} where {w:#x} is right"
               for at, w in want.items() if res[at] != w]
        if bad:
            wrong.append(f"{kind}: " + ", ".join(bad))
        nans = set(np.flatnonzero(np.isnan(res.view(np.float32))).tolist())
        if nans != set(want):
            wrong.append(f"{kind}: NaN at {sorted(nans - set(want))[:4]} too")
    assert not wrong, "\n".join(wrong)


if __name__ == "__main__":
    sys.stdout.write(json.dumps(run_table()))
