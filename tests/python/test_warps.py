"""The warping kinds end to end: Rotate, Affine, ShiftScaleRotate, Perspective
and ElasticTransform move every buffer, box and keypoint together."""

import json

import numpy as np
import pytest

from conftest import assert_same_result, image, pipeline

WARPS = [
    {"type": "Rotate", "p": 1.0, "limit": [-30, 30]},
    {"type": "Affine", "p": 1.0, "scale_x": [0.8, 1.2], "rotate": [-20, 20],
     "shear_x": [-10, 10], "translate_x": [-0.1, 0.1]},
    {"type": "ShiftScaleRotate", "p": 1.0},
    {"type": "Perspective", "p": 1.0, "scale": [0.05, 0.1]},
    {"type": "ElasticTransform", "p": 1.0, "alpha": 30.0, "sigma": 5.0},
]


def warp_id(t):
    return t["type"]


@pytest.mark.parametrize("t", WARPS, ids=warp_id)
def test_every_buffer_follows_with_its_dtype(t):
    p = pipeline(t, seed=3)
    img = image(24, 31, 3)
    masks = [image(24, 31, c, dtype=d, seed=c) for c, d in
             [(1, np.uint8), (2, np.uint16), (1, np.int32), (4, np.float32)]]
    extra = [image(24, 31, 1, dtype=np.float32)]
    out = p.apply(img, masks=masks, seed=11, extra_images=extra, record=True)
    h, w = out[0].shape[:2]
    assert out[0].dtype == np.uint8 and out[0].shape[2] == 3
    for got, given in zip(out[1], masks):
        assert got.dtype == given.dtype and got.shape == (h, w, given.shape[2])
    assert out[8][0].shape == (h, w, 1) and out[8][0].dtype == np.float32
    [rec] = json.loads(out[6])
    assert rec["name"] == t["type"]


@pytest.mark.parametrize("t", WARPS, ids=warp_id)
def test_strided_inputs_match_contiguous_copies(t):
    p = pipeline(t, seed=1)
    base = image(40, 50, 3, seed=5)
    view = base[::-1, ::2]
    mask = image(40, 25, 1, dtype=np.int32, seed=2)[:, ::-1]
    a = p.apply(view, masks=[mask], seed=9)
    b = p.apply(np.ascontiguousarray(view), masks=[np.ascontiguousarray(mask)], seed=9)
    assert_same_result(a, b)
    assert a[0].flags.c_contiguous


@pytest.mark.parametrize("t,nan_at", [
    # A warp that moves nothing still blends: each output pixel takes its
    # pixel and the ones right and below with weights 1, 0, 0 and 0.
    ({"type": "Rotate", "limit": [0, 0]}, {(3, 3), (3, 4), (4, 3), (4, 4)}),
    ({"type": "Rotate", "limit": [0, 0], "interpolation": "cubic"},
     {(3, 3), (3, 4), (4, 3), (4, 4)}),
    ({"type": "Affine"}, {(3, 3), (3, 4), (4, 3), (4, 4)}),
    ({"type": "Rotate", "limit": [0, 0], "interpolation": "nearest"}, {(4, 4)}),
    # An output of the input's size is a copy.
    ({"type": "Resize", "height": 8, "width": 8}, {(4, 4)}),
])
def test_a_nan_reaches_taps_of_weight_zero(t, nan_at):
    img = np.full((8, 8, 1), 0.5, np.float32)
    img[4, 4, 0] = np.nan
    out = pipeline(dict(t, p=1.0)).apply(img, seed=1)[0]
    assert set(zip(*np.nonzero(np.isnan(out[:, :, 0])))) == nan_at
    assert (out[~np.isnan(out)] == 0.5).all()


def test_affine_translation_moves_pixels_boxes_and_keypoints():
    # A whole-pixel shift with nearest sampling moves pixels exactly.
    t = {"type": "Affine", "p": 1.0, "translate_px": True, "translate_x": [3, 3],
         "translate_y": [-2, -2], "interpolation": "nearest"}
    p = pipeline(t, bbox_params={"format": "pascal_voc"},
                 keypoint_params={"format": "xy", "remove_invisible": False})
    img = image(12, 16, 1)
    boxes = np.array([[2.0, 4.0, 6.0, 9.0]])
    kps = np.array([[5.5, 7.25]])
    out = p.apply(img, bboxes=boxes, keypoints=kps, seed=0, record=True)
    want = np.zeros_like(img)
    want[:10, 3:] = img[2:, :13]
    np.testing.assert_array_equal(out[0], want)
    np.testing.assert_array_equal(out[2], [[5.0, 2.0, 9.0, 7.0]])
    np.testing.assert_array_equal(out[4], [[8.5, 5.25]])
    params = json.loads(out[6])[0]["params"]
    assert params["translate_px"] == [3.0, -2.0]


def test_perspective_keypoints_follow_the_recorded_matrix():
    t = {"type": "Perspective", "p": 1.0, "scale": [0.05, 0.1], "keep_size": False}
    p = pipeline(t, keypoint_params={"format": "xy", "remove_invisible": False})
    kps = np.array([[10.0, 12.0], [30.5, 4.0], [2.0, 20.0]])
    out = p.apply(image(24, 40, 3), keypoints=kps, seed=4, record=True)
    params = json.loads(out[6])[0]["params"]
    h = np.array(params["matrix"]).reshape(3, 3)
    ones = np.hstack([kps, np.ones((3, 1))])
    moved = ones @ h.T
    np.testing.assert_allclose(out[4], moved[:, :2] / moved[:, 2:], rtol=0, atol=1e-9)
    assert out[0].shape[:2] == (params["height"], params["width"])


def test_rotate_fit_output_and_crop_border_sizes():
    fit = pipeline({"type": "Rotate", "p": 1.0, "limit": [90, 90], "fit_output": True})
    assert fit.apply(image(50, 100, 3), seed=0)[0].shape == (100, 50, 3)
    crop = pipeline({"type": "Rotate", "p": 1.0, "limit": [45, 45], "crop_border": True})
    assert crop.apply(image(100, 100, 3), seed=0)[0].shape == (70, 70, 3)


def test_singular_affine_is_an_input_fault():
    p = pipeline({"type": "Affine", "p": 1.0, "shear_x": [45, 45], "shear_y": [45, 45]})
    with pytest.raises(ValueError, match=r"^invalid input: affine transform is singular "
                                         r"\(zero scale\?\)$"):
        p.apply(image(8, 8, 3), seed=0)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_elastic_keeps_size_and_is_reproducible(dtype):
    p = pipeline({"type": "ElasticTransform", "p": 1.0, "alpha": 40.0, "sigma": 10.0},
                 seed=2)
    img = image(33, 27, 3, dtype=dtype)
    a = p.apply(img, seed=5, record=True)
    b = p.apply(img, seed=5, record=True)
    assert_same_result(a, b)
    assert a[0].shape == img.shape
    assert json.loads(a[6]) == [{"name": "ElasticTransform",
                                 "params": {"alpha": 40.0, "sigma": 10.0}}]
