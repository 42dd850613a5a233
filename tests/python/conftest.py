"""Shared helpers for the module tests: pipeline documents and sample arrays."""

import json
import re

import numpy as np
import pytest

import vorns._vorns as m


def document(*transforms, p=1.0, bbox_params=None, keypoint_params=None):
    return json.dumps(
        {
            "transforms": list(transforms),
            "p": p,
            "bbox_params": bbox_params,
            "keypoint_params": keypoint_params,
        }
    )


def module_kinds():
    """Every kind the module reads, in its order, from its own refusal of an
    unknown `type` (the message names them all)."""
    try:
        m._Pipeline(json.dumps({"transforms": [{"type": "NoSuchKind"}]}), 0)
    except ValueError as error:
        listed = str(error).split("expected one of", 1)[1]
        return re.findall(r"`(\w+)`", listed)
    raise AssertionError("a transform of an unknown type was accepted")


# Values for the keys some kinds require, and SomeOf's `n` (its default of 1
# needs a child): enough to build a transform of each kind.
BUILD_VALUES = {"transforms": [], "n": 0, "height": 4, "width": 4, "max_size": [4]}


def required_values(kind):
    """The keys of BUILD_VALUES that `kind` has, with their values: what a
    transform of that kind needs beside its `type` to build."""
    written = json.loads(pipeline({"type": kind, **BUILD_VALUES}).to_json())["transforms"][0]
    return {key: value for key, value in BUILD_VALUES.items() if key in written}


def pipeline(*transforms, seed=0, **kw):
    return m._Pipeline(document(*transforms, **kw), seed)


def image(h=6, w=5, c=3, dtype=np.uint8, seed=0):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype) == np.float32:
        return rng.random((h, w, c), dtype=np.float32)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=(h, w, c), endpoint=True, dtype=dtype)


def assert_same_result(a, b):
    """Two result tuples are equal element by element, arrays by value and dtype."""
    assert len(a) == len(b) == 9
    for x, y in zip(a, b):
        if isinstance(x, np.ndarray):
            assert x.dtype == y.dtype and x.shape == y.shape
            np.testing.assert_array_equal(x, y)
        elif isinstance(x, list) and x and isinstance(x[0], np.ndarray):
            assert len(x) == len(y)
            for u, v in zip(x, y):
                assert u.dtype == v.dtype and u.shape == v.shape
                np.testing.assert_array_equal(u, v)
        else:
            assert x == y


@pytest.fixture
def flips():
    """A pipeline whose result depends on the seed."""
    return pipeline(
        {"type": "HorizontalFlip", "p": 0.5},
        {"type": "VerticalFlip", "p": 0.5},
        {"type": "RandomRotate90"},
        {"type": "RandomCrop", "height": 3, "width": 3},
        seed=7,
    )
