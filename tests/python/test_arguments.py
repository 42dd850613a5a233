"""Conversion errors of arguments: each names the argument, what it takes and
what it was given; the module's own array and shape messages stay as they are."""

import numpy as np
import pytest

import vorns._vorns as m
from conftest import assert_same_result, image, pipeline

ROWS = "None or a 2-D numpy array of float64"
ROWS_PER_IMAGE = (
    "None or a sequence with one entry per image, each None or a 2-D numpy array of float64"
)
ARRAYS = "a sequence (a list or a tuple) of 3-D numpy arrays"
ARRAYS_PER_IMAGE = "None or a sequence with one entry per image, each a sequence of 3-D numpy arrays"
SEED = "None or an integer in [0, 2^64 - 1]"
THREADS = "None or a number of threads (an integer >= 0)"


def message(name, expected, got):
    return f"argument '{name}': expected {expected}, got {got}"


def boxed():
    return pipeline(bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"})


APPLY_CASES = [
    ({"bboxes": np.array([[1, 2, 3, 4]])}, TypeError,
     message("bboxes", ROWS, "a 2-D numpy array of int64")),
    ({"keypoints": np.zeros((2, 2), np.float32)}, TypeError,
     message("keypoints", ROWS, "a 2-D numpy array of float32")),
    ({"bboxes": np.zeros((1, 1, 4))}, TypeError,
     message("bboxes", ROWS, "a 3-D numpy array of float64")),
    ({"bboxes": [[1.0, 2.0, 3.0, 4.0]]}, TypeError, message("bboxes", ROWS, "'list'")),
    ({"masks": None}, TypeError, message("masks", ARRAYS, "None")),
    ({"extra_images": "ab"}, TypeError, message("extra_images", ARRAYS, "'str'")),
    ({"seed": 1.0}, TypeError, message("seed", SEED, "'float'")),
    ({"seed": -1}, OverflowError, message("seed", SEED, "-1")),
    ({"seed": 2**64}, OverflowError, message("seed", SEED, str(2**64))),
    ({"record": None}, TypeError, message("record", "a bool or a numpy bool", "None")),
    ({"record": 1}, TypeError, message("record", "a bool or a numpy bool", "'int'")),
]


@pytest.mark.parametrize("kwargs, kind, text", APPLY_CASES)
def test_apply_argument_errors(kwargs, kind, text):
    with pytest.raises(kind) as e:
        boxed().apply(image(), **kwargs)
    assert type(e.value) is kind
    assert str(e.value) == text


BATCH_CASES = [
    # one array for the whole batch instead of one per image
    ({"bboxes": np.array([[1.0, 2.0, 3.0, 4.0]])}, TypeError,
     message("bboxes", ROWS_PER_IMAGE,
             "a 2-D numpy array of float64 whose entry 0 is a 1-D numpy array of float64")),
    ({"keypoints": [None, np.zeros((1, 2), np.float32)]}, TypeError,
     message("keypoints", ROWS_PER_IMAGE, "'list' whose entry 1 is a 2-D numpy array of float32")),
    ({"bboxes": 3}, TypeError, message("bboxes", ROWS_PER_IMAGE, "'int'")),
    ({"masks": [None, []]}, TypeError,
     message("masks", ARRAYS_PER_IMAGE, "'list' whose entry 0 is None")),
    ({"extra_images": 5}, TypeError, message("extra_images", ARRAYS_PER_IMAGE, "'int'")),
    ({"num_threads": -1}, OverflowError, message("num_threads", THREADS, "-1")),
    ({"num_threads": 2.0}, TypeError, message("num_threads", THREADS, "'float'")),
    ({"seed": "1"}, TypeError, message("seed", SEED, "'str'")),
]


@pytest.mark.parametrize("kwargs, kind, text", BATCH_CASES)
def test_apply_batch_argument_errors(kwargs, kind, text):
    with pytest.raises(kind) as e:
        boxed().apply_batch([image(), image()], **kwargs)
    assert type(e.value) is kind
    assert str(e.value) == text


def test_images_argument_error():
    with pytest.raises(TypeError) as e:
        boxed().apply_batch(None)
    assert str(e.value) == message("images", ARRAYS, "None")


def test_constructor_and_seed_argument_errors():
    with pytest.raises(TypeError) as e:
        m._Pipeline(b'{"transforms":[]}')
    assert str(e.value) == message("spec_json", "str", "'bytes'")
    with pytest.raises(OverflowError) as e:
        m._Pipeline('{"transforms":[]}', -5)
    assert str(e.value) == message("seed", SEED, "-5")
    with pytest.raises(TypeError) as e:
        boxed().set_seed(1.5)
    assert str(e.value) == message("seed", SEED, "'float'")
    with pytest.raises(TypeError) as e:
        boxed().set_seed("3")
    assert str(e.value) == message("seed", SEED, "'str'")
    with pytest.raises(OverflowError) as e:
        boxed().set_seed(-1)
    assert str(e.value) == "argument 'seed': expected None or an integer in [0, 2^64 - 1], got -1"
    with pytest.raises(TypeError) as e:
        m._validate_transform(None)
    assert str(e.value) == message("spec_json", "str", "None")
    with pytest.raises(TypeError) as e:
        m._validate_transform(b'{"type":"HorizontalFlip"}')
    assert str(e.value) == "argument 'spec_json': expected str, got 'bytes'"


def test_module_messages_unchanged():
    p = boxed()
    with pytest.raises(TypeError) as e:
        p.apply(np.zeros((4, 4)))
    assert str(e.value) == "image must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"
    with pytest.raises(ValueError) as e:
        p.apply(image(), bboxes=np.zeros((2, 5)))
    assert str(e.value) == "bboxes must have shape (N, 2..4), got (2, 5)"
    with pytest.raises(ValueError) as e:
        p.apply_batch([image()], bboxes=[None, None])
    assert str(e.value) == "bboxes has 2 entries but there are 1 images"
    # a 3-D float64 array is a sequence of per-image 2-D arrays
    out = p.apply_batch([image(), image()], bboxes=np.zeros((2, 1, 4)) + [0, 0, 1, 1])
    assert [o[3] for o in out] == [[0], [0]]


class Key(str):
    pass


def test_arguments_by_position_and_by_name_agree():
    p = boxed()
    img, mask = image(), image(c=1)
    boxes = np.array([[0.0, 0.0, 3.0, 2.0]])
    points = np.array([[1.0, 1.0]])
    by_position = p.apply(img, [mask], boxes, points, 7, True, [img])
    for kwargs in (
        {"extra_images": [img], "record": True, "seed": 7, "keypoints": points, "bboxes": boxes,
         "masks": [mask], "image": img},
        # names built at run time, and a str subclass, are the same names
        {"image": img, "masks": [mask], "bboxes": boxes, "keypoints": points,
         "".join(["se", "ed"]): 7, Key("record"): True, "".join(["extra_", "images"]): [img]},
    ):
        assert_same_result(p.apply(**kwargs), by_position)
    assert_same_result(p.apply(img, [mask], boxes, keypoints=points, record=True, seed=7,
                               extra_images=[img]), by_position)

    batch = p.apply_batch([img], [[mask]], [boxes], [points], 7, 2, True, [[img]])
    named = p.apply_batch(extra_images=[[img]], record=True, num_threads=2, seed=7,
                          keypoints=[points], bboxes=[boxes], masks=[[mask]], images=[img])
    for a, b in zip(batch, named):
        assert_same_result(a, b)


@pytest.mark.parametrize("call, words", [
    (lambda p: p.apply(image(), colour=1), "colour"),
    (lambda p: p.apply(image(), image=image()), "image"),
    (lambda p: p.apply(seed=1), "image"),
    (lambda p: p.apply(*[image(), [], None, None, 1, False, [], 0]), "8"),
    (lambda p: p.apply_batch([image()], images=[image()]), "images"),
    (lambda p: p.apply_batch([image()], threads=2), "threads"),
])
def test_argument_refusals(call, words):
    with pytest.raises(TypeError) as e:
        call(boxed())
    assert words in str(e.value)
