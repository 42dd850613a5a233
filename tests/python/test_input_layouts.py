"""Inputs of any memory layout give the results of their contiguous copies
and are never written: reversed, sliced, strided and read-only arrays, for the
image, the masks and the extra images, through apply and apply_batch."""

import numpy as np
import pytest

import vorns._vorns as m
from conftest import assert_same_result, document

H, W = 37, 45

# One pipeline per family of kinds; p=1 so every step runs.
FAMILIES = {
    "none": [],
    "skipped": [{"type": "HorizontalFlip", "p": 0.0}],
    "flips": [
        {"type": "HorizontalFlip", "p": 1.0},
        {"type": "VerticalFlip", "p": 1.0},
        {"type": "Transpose", "p": 1.0},
        {"type": "RandomRotate90", "p": 1.0},
    ],
    "crops": [
        {"type": "RandomCrop", "height": 30, "width": 31},
        {"type": "CenterCrop", "height": 25, "width": 27},
    ],
    "crop_only": [{"type": "RandomCrop", "height": 20, "width": 21}],
    "resizes": [
        {"type": "RandomResizedCrop", "height": 29, "width": 33},
        {"type": "Resize", "height": 40, "width": 20, "interpolation": "area"},
        {"type": "LongestMaxSize", "max_size": [50]},
        {"type": "SmallestMaxSize", "max_size": [31], "interpolation": "cubic"},
    ],
    "pads": [
        {"type": "PadIfNeeded", "min_height": 50, "min_width": 60, "border_mode": "reflect101"},
        {"type": "PadIfNeeded", "min_height": 70, "min_width": 70},
    ],
    "warps": [
        {"type": "Rotate", "limit": [-30, 30], "p": 1.0},
        {"type": "Affine", "p": 1.0, "rotate": [-20, 20], "scale_x": [0.8, 1.2],
         "scale_y": [0.8, 1.2]},
        {"type": "ShiftScaleRotate", "p": 1.0},
        {"type": "Perspective", "p": 1.0},
    ],
    "elastic": [{"type": "ElasticTransform", "p": 1.0, "alpha": 30.0, "sigma": 5.0}],
    "dropout": [{"type": "CoarseDropout", "p": 1.0, "num_holes_range": [2, 4],
                 "hole_height_range": [0.2, 0.4], "hole_width_range": [0.2, 0.4]}],
    "blur_noise": [
        {"type": "GaussianBlur", "p": 1.0, "blur_limit": [3, 7]},
        {"type": "GaussNoise", "p": 1.0},
    ],
    "normalize": [{"type": "Normalize"}],
    "normalize_image": [{"type": "Normalize", "normalization": "min_max_per_channel"}],
    "tone": [
        {"type": "ColorJitter", "p": 1.0},
        {"type": "RandomBrightnessContrast", "p": 1.0},
        {"type": "RandomGamma", "p": 1.0},
    ],
    "hsv_gray": [
        {"type": "HueSaturationValue", "p": 1.0},
        {"type": "CLAHE", "p": 1.0},
        {"type": "ToGray", "p": 1.0},
    ],
}

BBOX_PARAMS = {"format": "pascal_voc", "min_visibility": 0.0}


def base(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return rng.random(shape, dtype=np.float32)
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


# Each layout builds an array with the given contents from scratch.
def contiguous(a):
    return np.ascontiguousarray(a)


def reversed_both(a):
    return np.ascontiguousarray(a[::-1, ::-1])[::-1, ::-1]


def reversed_rows(a):
    return np.ascontiguousarray(a[::-1])[::-1]


def row_slice(a):
    big = np.zeros((a.shape[0] + 9,) + a.shape[1:], a.dtype)
    big[4:4 + a.shape[0]] = a
    return big[4:4 + a.shape[0]]


def window(a):
    big = np.zeros((a.shape[0] + 6, a.shape[1] + 11, a.shape[2]), a.dtype)
    big[3:3 + a.shape[0], 5:5 + a.shape[1]] = a
    return big[3:3 + a.shape[0], 5:5 + a.shape[1]]


def strided(a):
    big = np.zeros((a.shape[0] * 2, a.shape[1] * 3, a.shape[2] + 1), a.dtype)
    big[::2, ::3, : a.shape[2]] = a
    return big[::2, ::3, : a.shape[2]]


def fortran(a):
    return np.asfortranarray(a)


def read_only(a):
    b = np.ascontiguousarray(a).copy()
    b.flags.writeable = False
    return b


LAYOUTS = [reversed_both, reversed_rows, row_slice, window, strided, fortran, read_only]


def runnable(transforms):
    return m._Pipeline(document(*transforms), 0)


def sample(dtype, layout, seed=0):
    img = layout(base((H, W, 3), dtype, seed))
    masks = [layout(base((H, W, 1), np.uint8, seed + 1))]
    extras = [layout(base((H, W, 3), dtype, seed + 2))]
    return img, masks, extras


def boxes():
    return np.array([[2.0, 3.0, 20.0, 30.0], [10.0, 5.0, 40.0, 36.0]])


def snapshot(img, masks, extras):
    return [a.copy() for a in [img, *masks, *extras]]


def assert_unchanged(arrays, saved):
    for a, s in zip(arrays, saved):
        np.testing.assert_array_equal(a, s)


@pytest.mark.parametrize("family", sorted(FAMILIES))
@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_apply_layouts_match_contiguous(family, dtype):
    transforms = FAMILIES[family]
    runnable(transforms)
    p = m._Pipeline(document(*transforms, bbox_params=BBOX_PARAMS), 0)
    ref_img, ref_masks, ref_extras = sample(dtype, contiguous)
    want = p.apply(ref_img, masks=ref_masks, extra_images=ref_extras, bboxes=boxes(), seed=11,
                   record=True)
    for layout in LAYOUTS:
        img, masks, extras = sample(dtype, layout)
        saved = snapshot(img, masks, extras)
        got = p.apply(img, masks=masks, extra_images=extras, bboxes=boxes(), seed=11,
                      record=True)
        assert_same_result(got, want)
        assert_unchanged([img, *masks, *extras], saved)
        # Results are fresh, writeable arrays of their own.
        for out in [got[0], *got[1], *got[8]]:
            assert out.flags.c_contiguous and out.flags.writeable
            for a in [img, *masks, *extras]:
                assert not np.shares_memory(out, a)


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_apply_batch_layouts_match_contiguous(family):
    transforms = FAMILIES[family]
    runnable(transforms)
    p = m._Pipeline(document(*transforms), 0)
    layouts = [contiguous, *LAYOUTS]
    samples = [sample(np.uint8, layout, seed=i) for i, layout in enumerate(layouts)]
    refs = [sample(np.uint8, contiguous, seed=i) for i in range(len(layouts))]
    saved = [snapshot(*s) for s in samples]

    def run(batch, threads):
        return p.apply_batch([s[0] for s in batch], masks=[s[1] for s in batch],
                             extra_images=[s[2] for s in batch], seed=3, num_threads=threads)

    want = run(refs, 1)
    for threads in (1, 4):
        got = run(samples, threads)
        for g, w in zip(got, want):
            assert_same_result(g, w)
        for s, kept in zip(samples, saved):
            assert_unchanged([s[0], *s[1], *s[2]], kept)


def test_one_array_shared_by_every_sample_stays_unwritten():
    p = m._Pipeline(document(*FAMILIES["dropout"], *FAMILIES["blur_noise"]), 0)
    img = read_only(base((H, W, 3), np.uint8, 5))
    saved = img.copy()
    out = p.apply_batch([img] * 16, masks=[[img[:, :, :1]]] * 16, seed=2, num_threads=4)
    np.testing.assert_array_equal(img, saved)
    assert len({o[0].tobytes() for o in out}) > 1
