"""apply: argument forms, array conversion, the result tuple and input faults."""

import numpy as np
import pytest

import vorns._vorns as m
from conftest import assert_same_result, document, image, pipeline

ARRAY_TEXT = "{} must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"
BOXES = {"format": "pascal_voc"}
POINTS = {"format": "xy"}


def empty(**kw):
    return m._Pipeline(document(**kw), 0)


@pytest.mark.parametrize(
    "bad",
    [
        np.zeros((4, 4), np.uint8),
        np.zeros((4, 4, 3), np.float64),
        np.zeros((4, 4, 3), np.int64),
        np.zeros((4, 4, 3), np.bool_),
        np.zeros((4, 4, 3), ">u2"),
        np.zeros((1, 4, 4, 3), np.uint8),
        [[[0]]],
        None,
        "image",
    ],
)
def test_bad_arrays_refused(bad):
    p = empty()
    with pytest.raises(TypeError) as e:
        p.apply(bad)
    assert str(e.value) == ARRAY_TEXT.format("image")
    with pytest.raises(TypeError) as e:
        p.apply(image(), masks=[np.zeros((6, 5, 1), np.uint8), bad])
    assert str(e.value) == ARRAY_TEXT.format("mask")
    with pytest.raises(TypeError) as e:
        p.apply(image(), extra_images=[bad])
    assert str(e.value) == ARRAY_TEXT.format("image")


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.int32, np.float32, np.intc, "=u2"])
def test_mask_dtypes_accepted_and_kept(dtype):
    mask = image(6, 5, 2).astype(dtype)
    out = empty().apply(image(), masks=[mask])
    assert out[1][0].dtype == mask.dtype
    np.testing.assert_array_equal(out[1][0], mask)


def test_ndarray_subclass_accepted():
    class Sub(np.ndarray):
        pass

    img = image().view(Sub)
    out = empty().apply(img)
    assert type(out[0]) is np.ndarray
    np.testing.assert_array_equal(out[0], img)


@pytest.mark.parametrize("dtype, word", [(np.uint16, "uint16"), (np.int32, "int32")])
def test_image_dtype_refused_by_the_core(dtype, word):
    with pytest.raises(ValueError) as e:
        empty().apply(image(dtype=dtype), masks=[np.zeros((1, 1, 1), np.uint8)])
    assert str(e.value) == f"invalid input: image dtype must be uint8 or float32, got {word}"


def test_core_input_faults():
    p = empty()
    cases = [
        (dict(image=np.zeros((0, 4, 3), np.uint8)), "image must be non-empty, got shape (0, 4, 3)"),
        (dict(image=np.zeros((4, 4, 0), np.uint8)), "image must be non-empty, got shape (4, 4, 0)"),
        (
            dict(image=image(6, 5), extra_images=[image(5, 5, dtype=np.uint16)]),
            "additional image 0 has shape (5, 5) but the image is (6, 5)",
        ),
        (
            dict(image=image(6, 5), extra_images=[image(6, 5), image(6, 5, 0)]),
            "additional image 1 has no channels",
        ),
        (
            dict(image=image(6, 5), extra_images=[image(6, 5, dtype=np.int32)]),
            "additional image 0 dtype must be uint8 or float32, got int32",
        ),
        (
            dict(image=image(6, 5), extra_images=[image(6, 4)], masks=[image(1, 1)]),
            "additional image 0 has shape (6, 4) but the image is (6, 5)",
        ),
        (dict(image=image(6, 5), masks=[image(6, 4)]), "mask 0 has shape (6, 4) but the image is (6, 5)"),
        (dict(image=image(6, 5), masks=[image(6, 5, 0)]), "mask 0 has no channels"),
        (
            dict(image=image(6, 5), bboxes=np.array([[0.0, 0.0, 1.0, 1.0]])),
            "bboxes were passed but the pipeline has no bbox_params",
        ),
        (
            dict(image=image(6, 5), keypoints=np.array([[1.0, 1.0]])),
            "keypoints were passed but the pipeline has no keypoint_params",
        ),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError) as e:
            p.apply(**kwargs)
        assert str(e.value) == "invalid input: " + message
    out = p.apply(image(6, 5), masks=[image(6, 5, 5, np.int32)])
    assert out[1][0].shape == (6, 5, 5)


def test_keypoints_refused_even_when_boxes_convert():
    p = empty(bbox_params=BOXES)
    with pytest.raises(ValueError) as e:
        p.apply(image(), bboxes=np.array([[0.0, 0.0, 1.0, 1.0]]), keypoints=np.array([[1.0, 1.0]]))
    assert str(e.value) == "invalid input: keypoints were passed but the pipeline has no keypoint_params"


def test_box_faults_reach_python():
    p = empty(bbox_params=BOXES)
    with pytest.raises(ValueError) as e:
        p.apply(image(), bboxes=np.array([[10.0, 5.0, 4.0, 20.0]]))
    assert str(e.value) == "invalid input: bbox 0 [10.0, 5.0, 4.0, 20.0] (PascalVoc) has negative width or height"


def test_masks_argument_forms():
    p = empty()
    img = image()
    masks = [image(6, 5, 1), image(6, 5, 2, np.float32)]
    base = p.apply(img, masks=masks, seed=1)
    assert_same_result(base, p.apply(img, masks=tuple(masks), seed=1))
    stacked = np.stack([image(6, 5, 1, seed=3), image(6, 5, 1, seed=4)])
    out = p.apply(img, masks=stacked, seed=1)
    assert len(out[1]) == 2
    np.testing.assert_array_equal(out[1][1], stacked[1])
    assert p.apply(img, masks=[], extra_images=())[1] == []
    for bad in (None, "ab", 3, {"a": 1}, iter([img])):
        with pytest.raises(TypeError, match="masks"):
            p.apply(img, masks=bad)
        with pytest.raises(TypeError, match="extra_images"):
            p.apply(img, extra_images=bad)


def test_argument_conversion_comes_before_image_check():
    with pytest.raises(TypeError, match="masks"):
        empty().apply(None, masks=None)


@pytest.mark.parametrize("shape", [(0, 0), (0, 1), (0, 2), (0, 4)])
def test_empty_box_arrays_accepted(shape):
    out = empty().apply(image(), bboxes=np.zeros(shape), keypoints=np.zeros(shape))
    assert out[2].shape == (0, 4) and out[3] == []


@pytest.mark.parametrize("shape", [(0, 5), (3, 1), (1, 0), (2, 6)])
def test_box_array_shape_refused(shape):
    p = empty(bbox_params=BOXES, keypoint_params=POINTS)
    with pytest.raises(ValueError) as e:
        p.apply(image(), bboxes=np.zeros(shape))
    assert str(e.value) == f"bboxes must have shape (N, 2..4), got {shape}"
    with pytest.raises(ValueError) as e:
        p.apply(image(), keypoints=np.zeros(shape))
    assert str(e.value) == f"keypoints must have shape (N, 2..4), got {shape}"


def test_short_rows_padded_with_zeros():
    p = empty(keypoint_params={"format": "xyas", "angle_in_degrees": False})
    out = p.apply(image(), keypoints=np.array([[1.0, 2.0], [3.0, 4.0], [0.5, 0.25]]))
    np.testing.assert_array_equal(out[4], [[1, 2, 0, 0], [3, 4, 0, 0], [0.5, 0.25, 0, 0]])
    assert out[5] == [0, 1, 2]
    # coco rows (x, y) padded to zero size pass the input check and are dropped on output
    out = empty(bbox_params={"format": "coco"}).apply(image(), bboxes=np.ones((3, 2)))
    assert out[2].shape == (0, 4)


@pytest.mark.parametrize(
    "bad", [[[0.0, 0.0, 1.0, 1.0]], np.zeros((1, 4), np.float32), np.zeros((1, 1, 4)), np.zeros(4), "x"]
)
def test_box_array_type_refused(bad):
    p = empty(bbox_params=BOXES, keypoint_params=POINTS)
    with pytest.raises(TypeError, match="bboxes"):
        p.apply(image(), bboxes=bad)
    with pytest.raises(TypeError, match="keypoints"):
        p.apply(image(), keypoints=bad)


def test_strided_box_arrays():
    p = empty(bbox_params=BOXES)
    rows = np.array([[1.0, 1.0, 3.0, 4.0], [0.0, 0.0, 2.0, 2.0]])
    want = p.apply(image(), bboxes=rows)
    wide = np.zeros((2, 8))
    wide[:, ::2] = rows
    assert_same_result(want, p.apply(image(), bboxes=wide[:, ::2], seed=want[7]))
    assert_same_result(want, p.apply(image(), bboxes=np.asfortranarray(rows), seed=want[7]))
    rev = rows[::-1]
    out = p.apply(image(), bboxes=rev)
    np.testing.assert_array_equal(out[2], rev)


def test_record_flag():
    p = pipeline({"type": "HorizontalFlip", "p": 0.0})
    assert p.apply(image())[6] is None
    assert p.apply(image(), record=False)[6] is None
    assert p.apply(image(), record=True)[6] == "[]"
    assert p.apply(image(), record=np.bool_(True))[6] == "[]"
    assert p.apply(image(), record=np.bool_(False))[6] is None
    for bad in (None, 1, 0, "yes", np.array([True])):
        with pytest.raises(TypeError, match="record"):
            p.apply(image(), record=bad)
    q = pipeline({"type": "HorizontalFlip", "p": 1.0})
    assert q.apply(image(), record=True)[6] == '[{"name":"HorizontalFlip","params":{}}]'


def test_result_tuple_shape():
    p = empty(bbox_params=BOXES, keypoint_params={"format": "xys"})
    img = image()
    out = p.apply(
        img,
        masks=[image(6, 5, 1, np.uint16)],
        bboxes=np.array([[0.0, 0.0, 2.0, 2.0]]),
        keypoints=np.array([[1.0, 1.0, 2.0]]),
        seed=5,
        record=True,
        extra_images=[image(6, 5, 4, np.float32)],
    )
    assert isinstance(out, tuple) and len(out) == 9
    img_out, masks, boxes, box_ids, kps, kp_ids, applied, seed, extras = out
    assert img_out.dtype == np.uint8 and img_out.shape == (6, 5, 3)
    assert masks[0].dtype == np.uint16 and extras[0].dtype == np.float32
    assert boxes.dtype == np.float64 and boxes.shape == (1, 4) and box_ids == [0]
    assert kps.dtype == np.float64 and kps.shape == (1, 3) and kp_ids == [0]
    np.testing.assert_array_equal(kps, [[1.0, 1.0, 2.0]])
    assert applied == "[]" and seed == 5
    assert all(type(i) is int for i in box_ids + kp_ids + [seed])


def test_seed_element():
    a, b = pipeline(seed=11), pipeline(seed=11)
    assert a.apply(image())[7] == b.next_seed()
    assert a.apply(image())[7] == b.next_seed()
    assert a.apply(image(), seed=2**64 - 1)[7] == 2**64 - 1
    assert a.apply(image())[7] == b.next_seed()  # a given seed draws nothing


def test_failed_call_before_draw_keeps_stream():
    a, b = pipeline(seed=11), pipeline(seed=11)
    with pytest.raises(TypeError):
        a.apply(np.zeros((2, 2)))
    with pytest.raises(ValueError):
        a.apply(image(), bboxes=np.zeros((1, 7)))
    assert a.next_seed() == b.next_seed()
    # a fault found by the core comes after the draw
    with pytest.raises(ValueError):
        a.apply(image(dtype=np.uint16))
    b.next_seed()
    assert a.next_seed() == b.next_seed()


def test_same_seed_same_tuple(flips):
    img = image(7, 9)
    masks = [image(7, 9, 1, seed=2)]
    for seed in (0, 1, 2**63):
        assert_same_result(
            flips.apply(img, masks=masks, seed=seed, record=True),
            flips.apply(img, masks=masks, seed=seed, record=True),
        )


def test_results_are_fresh_writeable_c_arrays(flips):
    img = image(7, 9)
    mask = image(7, 9, 1, np.int32)
    extra = image(7, 9, 2, np.float32)
    before = [a.copy() for a in (img, mask, extra)]
    out = flips.apply(img, masks=[mask], extra_images=[extra], seed=3)
    for arr in [out[0], out[1][0], out[2], out[4], out[8][0]]:
        assert arr.flags.c_contiguous and arr.flags.writeable
        assert not np.shares_memory(arr, img)
        arr[...] = 0
    for a, b in zip((img, mask, extra), before):
        np.testing.assert_array_equal(a, b)


def test_result_buffers_outlive_everything():
    p = empty()
    arrays = [p.apply(image(seed=i))[0] for i in range(50)]
    del p
    for i, arr in enumerate(arrays):
        np.testing.assert_array_equal(arr, image(seed=i))
        if arr.base is not None:
            assert not isinstance(arr.base, np.ndarray)


def test_read_only_inputs_accepted(flips):
    img = image(7, 9)
    want = flips.apply(img, seed=4)
    img.setflags(write=False)
    assert_same_result(want, flips.apply(img, seed=4))


def strided_views(base):
    """Views of base's values that are not C-contiguous, each with its contiguous copy."""
    h, w, c = base.shape
    wide = np.zeros((h * 2, w * 3, c + 2), base.dtype)
    wide[::2, ::3, 1 : c + 1] = base
    yield wide[::2, ::3, 1 : c + 1]
    rev = np.ascontiguousarray(base[::-1, ::-1, ::-1])
    yield rev[::-1, ::-1, ::-1]
    yield np.asfortranarray(base)
    t = np.ascontiguousarray(base.transpose(1, 0, 2))
    yield t.transpose(1, 0, 2)
    # unaligned elements
    raw = np.zeros(base.nbytes + 1, np.uint8)
    un = np.frombuffer(raw.data, dtype=base.dtype, count=base.size, offset=1).reshape(base.shape)
    un[...] = base
    yield un
    # zero strides
    yield np.broadcast_to(base[:1, :1, :], base.shape)


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_strided_inputs_match_contiguous_copies(flips, dtype):
    img = image(7, 9, 3, dtype)
    mask = image(7, 9, 2, np.uint16, seed=5)
    extra = image(7, 9, 1, np.float32, seed=6)
    for view_img, view_mask, view_extra in zip(strided_views(img), strided_views(mask), strided_views(extra)):
        want = flips.apply(
            np.ascontiguousarray(view_img),
            masks=[np.ascontiguousarray(view_mask)],
            extra_images=[np.ascontiguousarray(view_extra)],
            seed=8,
            record=True,
        )
        got = flips.apply(view_img, masks=[view_mask], extra_images=[view_extra], seed=8, record=True)
        assert_same_result(want, got)


BIG = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (2_000_000, 2_000_000, 1))
LIMIT = "over vorns' size limit (1048576 px per side, 2147483647 elements)"


def test_huge_broadcast_views_refused_before_copying():
    p = empty()
    a, b = pipeline(seed=3), pipeline(seed=3)
    with pytest.raises(ValueError) as e:
        a.apply(BIG)
    assert str(e.value) == f"invalid input: the input image would be 2000000x2000000x1, {LIMIT}"
    assert a.next_seed() == (b.next_seed(), b.next_seed())[1]  # the draw happened as usual
    img = image(1024, 1024, 1)
    deep = np.broadcast_to(np.zeros((1, 1, 1), np.float32), (1024, 1024, 3000))
    with pytest.raises(ValueError) as e:
        p.apply(img, masks=[deep])
    assert str(e.value) == f"invalid input: a mask would be 1024x1024x3000, {LIMIT}"
    with pytest.raises(ValueError) as e:
        p.apply(img, extra_images=[deep])
    assert str(e.value) == f"invalid input: an additional image would be 1024x1024x3000, {LIMIT}"
    # the core's order of checks decides which fault is reported
    cases = [
        (dict(image=image(dtype=np.uint16), masks=[BIG]), "image dtype must be uint8 or float32, got uint16"),
        (dict(image=np.zeros((0, 3, 1), np.uint8), masks=[BIG]), "image must be non-empty, got shape (0, 3, 1)"),
        (dict(image=image(6, 5), masks=[BIG]), "mask 0 has shape (2000000, 2000000) but the image is (6, 5)"),
        (
            dict(image=image(6, 5), extra_images=[image(6, 5, dtype=np.int32)], masks=[BIG]),
            "additional image 0 dtype must be uint8 or float32, got int32",
        ),
        (
            dict(image=image(6, 5), extra_images=[BIG]),
            "additional image 0 has shape (2000000, 2000000) but the image is (6, 5)",
        ),
        (
            dict(image=image(6, 5), masks=[image(6, 5, 0), BIG]),
            "mask 0 has no channels",
        ),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError) as e:
            p.apply(**kwargs)
        assert str(e.value) == "invalid input: " + message


def test_exceptions_of_a_callers_sequence_pass_through():
    class Broken:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            raise KeyError("broken")

    class Odd(Exception):
        def __init__(self, a, b):
            super().__init__(a, b)

    class Worse(Broken):
        def __getitem__(self, i):
            raise Odd(1, 2)

    with pytest.raises(KeyError):
        empty().apply(image(), masks=Broken())
    with pytest.raises(Odd):
        empty().apply(image(), masks=Worse())
    with pytest.raises(Odd):
        empty().apply_batch(Worse())


def test_order_of_checks():
    p = empty()
    bad = np.zeros((2, 2))
    wide = np.zeros((1, 7))
    # every argument is converted before any array is looked at
    conversions = [
        (dict(image=bad, masks=[bad], bboxes=[[1.0]]), "bboxes"),
        (dict(image=bad, keypoints=wide, seed=1.5), "seed"),
        (dict(image=bad, seed=2, record=None, extra_images=None), "record"),
        (dict(image=bad, masks=[bad], extra_images=None), "extra_images"),
    ]
    for kwargs, name in conversions:
        with pytest.raises(TypeError, match=name):
            p.apply(**kwargs)
    # then image, masks, extra images, boxes and keypoints, in that order
    checks = [
        (dict(image=bad, masks=[bad], bboxes=wide), TypeError, ARRAY_TEXT.format("image")),
        (dict(image=image(), masks=[image(), bad], extra_images=[bad]), TypeError, ARRAY_TEXT.format("mask")),
        (dict(image=image(), extra_images=[bad], bboxes=wide), TypeError, ARRAY_TEXT.format("image")),
        (dict(image=image(), bboxes=wide, keypoints=np.zeros((1, 1))), ValueError,
         "bboxes must have shape (N, 2..4), got (1, 7)"),
        (dict(image=image(), keypoints=np.zeros((1, 1))), ValueError,
         "keypoints must have shape (N, 2..4), got (1, 1)"),
    ]
    for kwargs, error, message in checks:
        with pytest.raises(error) as e:
            p.apply(**kwargs)
        assert str(e.value) == message
