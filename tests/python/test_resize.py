"""The "area" resize of uint8 images against OpenCV and against its rule."""

import numpy as np
import pytest

from conftest import pipeline


def resize(img, h, w, interpolation):
    p = pipeline({"type": "Resize", "height": h, "width": w, "interpolation": interpolation})
    return p.apply(img)[0]


@pytest.mark.parametrize("factor", [2, 3, 4, 5, 6, 8])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_area_shrink_by_whole_factors_matches_opencv(factor, channels):
    cv2 = pytest.importorskip("cv2")
    oh, ow = 6, 10
    img = np.random.default_rng(factor * 10 + channels).integers(
        0, 256, size=(oh * factor, ow * factor, channels), dtype=np.uint8
    )
    got = resize(img, oh, ow, "area")
    want = cv2.resize(img, (ow, oh), interpolation=cv2.INTER_AREA).reshape(oh, ow, channels)
    mean = img.reshape(oh, factor, ow, factor, channels).astype(np.float64).mean(axis=(1, 3))
    # Only a block mean of exactly k + 1/2 may round the other way: OpenCV
    # rounds it to even, the fixed-point weights here to either neighbour.
    tie = np.abs(mean - np.floor(mean) - 0.5) < 1e-9
    np.testing.assert_array_equal(got[~tie], want[~tie])
    np.testing.assert_array_equal(np.abs(got[tie] - mean[tie]), 0.5)
    assert np.abs(got.astype(int) - want).max() <= 1


@pytest.mark.parametrize("shape", [(2, 3, 5, 7), (3, 2, 3, 8), (4, 5, 11, 5), (1, 1, 4, 9)])
def test_area_enlargement_copies_the_nearest_pixel(shape):
    h, w, oh, ow = shape
    img = np.random.default_rng(h * w).integers(0, 256, size=(h, w, 3), dtype=np.uint8)
    rows = (2 * np.arange(oh) + 1) * h // (2 * oh)
    cols = (2 * np.arange(ow) + 1) * w // (2 * ow)
    np.testing.assert_array_equal(resize(img, oh, ow, "area"), img[rows][:, cols])
