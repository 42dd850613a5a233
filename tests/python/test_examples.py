"""The README's main job: examples/augment.py on the sample image and pipeline."""

import importlib.util
import pathlib
import subprocess
import sys

import numpy as np
import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def augment():
    spec = importlib.util.spec_from_file_location("augment", EXAMPLES / "augment.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_png_round_trip(augment, tmp_path, channels):
    rng = np.random.default_rng(channels)
    pixels = rng.integers(0, 256, (37, 53, channels), dtype=np.uint8)
    pixels[:10] = 17  # flat rows as well as noisy ones
    path = tmp_path / "x.png"
    augment.write_png(path, pixels)
    np.testing.assert_array_equal(augment.read_png(path), pixels)


@pytest.mark.parametrize("channels", [1, 3, 4])
def test_png_against_opencv(augment, tmp_path, channels):
    cv2 = pytest.importorskip("cv2")
    rng = np.random.default_rng(10 + channels)
    y, x = np.mgrid[0:41, 0:29]
    planes = [((x * 7 + y * 3 + 40 * c) % 256) for c in range(channels)]
    pixels = np.stack(planes, -1).astype(np.uint8)
    pixels[20:] = rng.integers(0, 256, pixels[20:].shape, dtype=np.uint8)
    order = {1: [0], 3: [2, 1, 0], 4: [2, 1, 0, 3]}[channels]
    written_by_cv = tmp_path / "cv.png"
    assert cv2.imwrite(str(written_by_cv), pixels[..., order])  # OpenCV stores BGR(A)
    np.testing.assert_array_equal(augment.read_png(written_by_cv), pixels)
    written_here = tmp_path / "ours.png"
    augment.write_png(written_here, pixels)
    back = cv2.imread(str(written_here), cv2.IMREAD_UNCHANGED)
    np.testing.assert_array_equal(back.reshape(pixels.shape)[..., order], pixels)


def test_main_job(tmp_path):
    out = tmp_path / "augmented.png"
    command = [sys.executable, str(EXAMPLES / "augment.py"), str(EXAMPLES / "sample.png"),
               str(EXAMPLES / "pipeline.json"), str(out), "--seed", "7", "--box", "330,130,430,290"]
    first = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert first.returncode == 0, first.stderr
    assert "RandomResizedCrop" in first.stdout
    data = out.read_bytes()
    assert data.startswith(b"\x89PNG")
    second = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert second.stdout == first.stdout and out.read_bytes() == data
    assert (EXAMPLES / "sample.png").stat().st_size <= 200_000
