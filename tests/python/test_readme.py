"""The README: its two commands are the ones CI runs, its examples run, every
link of the README and the documents beside it reaches a file and a heading,
and the refusals it quotes and the rules of its API items hold."""

import json
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import vorns._vorns as m

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()


def blocks(language):
    return re.findall(rf"```{language}\n(.*?)```", README, re.S)


def test_the_two_commands():
    first, second = blocks("sh")[0].strip().splitlines()
    assert first.startswith("pip install . && python examples/augment.py ")
    assert second == "bash .ci/test"
    assert "bash .ci/test" in (ROOT / ".ci" / "run").read_text()


def test_usage_example_runs(tmp_path):
    example = blocks("python")[0]
    run = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True,
                         timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("(") and "(200, 200, 1)" in lines[0]
    assert any(line.startswith("Rotate ") for line in lines)
    assert lines[-1].startswith("4 [")


def test_training_loop_examples_run(tmp_path):
    # The examples after the usage example check themselves with asserts; the
    # one that needs PyTorch is left out.
    examples = [block for block in blocks("python")[1:] if "import torch" not in block]
    assert len(examples) >= 2
    for example in examples:
        run = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True,
                             timeout=120, cwd=tmp_path)
        assert run.returncode == 0, example + run.stderr


DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md")), ROOT / "bench" / "README.md"]


def prose(path):
    """A Markdown file's text without its code blocks."""
    return re.sub(r"```.*?```", "", path.read_text(), flags=re.S)


def anchors(path):
    """The anchors a Markdown file's headings get: lower case, punctuation
    but hyphens and underscores dropped, spaces turned into hyphens."""
    text = prose(path)
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+\s+(.*)$", text, re.M)}


def links(path):
    """(target file, anchor or None) of each relative link, code left out."""
    text = re.sub(r"(`+).*?\1", "", prose(path))
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        yield (path.parent / file).resolve() if file else path, anchor or None


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_link_points_at_a_file_and_heading_that_exist(document):
    found = list(links(document))
    assert found or document.parent.name == "bench"
    for target, anchor in found:
        assert target.exists(), f"{document.name}: {target} does not exist"
        if anchor is not None:
            assert anchor in anchors(target), f"{document.name}: no heading #{anchor} in {target.name}"


FLIP = '{"type": "HorizontalFlip", "p": 1.5}'
CROP = '{"transforms":[{"type":"RandomCrop","height":5.0,"width":5}]}'
FLIP_THEN_CROP = '{"transforms":[{"type":"HorizontalFlip","p":1.5},{"type":"RandomCrop","height":5.0,"width":5}]}'
CROP_MESSAGE = "invalid parameter: bad pipeline spec: invalid type: floating point `5.0`, expected usize at line 1 column {}"
EMPTY = json.dumps({"transforms": []})
HALF_CROP = '{"type":"RandomCrop","height":5}'


def outcome(call):
    """(exception type, message) of a call, or None when it returns."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the type is what is checked
        return type(error), str(error)
    return None


def an_image(dtype=np.uint8, shape=(4, 4, 3)):
    return np.zeros(shape, dtype)


FLIP_MESSAGE = "invalid parameter: HorizontalFlip.p must be in [0, 1], got 1.5"
ARRAY_MESSAGE = "image must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"
DTYPE_MESSAGE = "invalid input: image dtype must be uint8 or float32, got uint16"
SHAPE_MESSAGE = "invalid input: mask 0 has shape (5, 4) but the image is (4, 4)"

# (a name, the call, the exception and message it gives, the text the README
# quotes where that is not the message itself: a string, or a tuple of them)
QUOTED_REFUSALS = [
    ("value-rule", lambda: m._Pipeline(json.dumps({"transforms": [json.loads(FLIP)]})), ValueError, FLIP_MESSAGE,
     None),
    ("value-rule-quoted-transform", lambda: m._validate_transform(FLIP), ValueError, FLIP_MESSAGE, FLIP),
    ("json-type-fault", lambda: m._Pipeline(CROP), ValueError, CROP_MESSAGE.format(61), None),
    # a value fault written first, a fault of the JSON text named
    ("json-fault-named-over-value-fault", lambda: m._Pipeline(FLIP_THEN_CROP), ValueError,
     CROP_MESSAGE.format(95), FLIP_THEN_CROP),
    ("required-key-left-out", lambda: m._Pipeline('{"transforms":[%s]}' % HALF_CROP), ValueError,
     "invalid parameter: bad pipeline spec: missing field `width` at line 1 column 49",
     (HALF_CROP, "``missing field `width` ``")),
    ("float64-image", lambda: m._Pipeline(EMPTY).apply(an_image(np.float64)), TypeError, ARRAY_MESSAGE, None),
    ("grayscale-16-bit-png", lambda: m._Pipeline(EMPTY).apply(an_image(np.uint16, (4, 4))), TypeError,
     ARRAY_MESSAGE, "a grayscale PNG read as an (H, W) array, 16-bit or not"),
    ("big-endian-float32", lambda: m._Pipeline(EMPTY).apply(an_image(">f4")), TypeError, ARRAY_MESSAGE, '`">f4"`'),
    ("colour-16-bit-png", lambda: m._Pipeline(EMPTY).apply(an_image(np.uint16)), ValueError, DTYPE_MESSAGE, None),
    ("shapes-disagree", lambda: m._Pipeline(EMPTY).apply(an_image(), masks=[an_image(shape=(5, 4, 1))]),
     ValueError, SHAPE_MESSAGE, None),
]


@pytest.mark.parametrize("call, kind, message, quoted", [case[1:] for case in QUOTED_REFUSALS],
                         ids=[case[0] for case in QUOTED_REFUSALS])
def test_the_refusals_the_readme_quotes(call, kind, message, quoted):
    for text in quoted if isinstance(quoted, tuple) else [quoted or message]:
        assert text in prose(ROOT / "README.md")
    assert outcome(call) == (kind, message)


DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
          np.uint64, np.float16, np.float32, np.float64, np.complex64]


def test_which_input_gets_a_type_error_and_which_a_value_error():
    """apply's Raises item: arrays of no type a mask may have, or of the wrong
    number of dimensions, are TypeErrors; mask-only types in an image or an
    extra image are ValueErrors; boxes and keypoints take 2-D float64 only."""
    pipeline = m._Pipeline(json.dumps({"transforms": [], "bbox_params": {"format": "coco"},
                                       "keypoint_params": {"format": "xy"}}))
    for dtype in DTYPES:
        name = np.dtype(dtype).name
        mask_type = name in ("uint8", "uint16", "int32", "float32")
        image_type = name in ("uint8", "float32")
        for image, extra in ((an_image(dtype), []), (an_image(), [an_image(dtype)])):
            got = outcome(lambda: pipeline.apply(image, extra_images=extra))
            if image_type:
                assert got is None, name
            else:
                assert got and got[0] is (ValueError if mask_type else TypeError), (name, got)
        got = outcome(lambda: pipeline.apply(an_image(), masks=[an_image(dtype, (4, 4, 1))]))
        assert (got is None) if mask_type else (got[0] is TypeError), (name, got)
        for key in ("bboxes", "keypoints"):
            got = outcome(lambda: pipeline.apply(an_image(), **{key: np.zeros((1, 4), dtype)}))
            assert (got is None) if name == "float64" else (got[0] is TypeError), (key, name, got)
    for shape in ((4, 4), (4, 4, 3, 1)):
        assert outcome(lambda: pipeline.apply(an_image(shape=shape)))[0] is TypeError
        assert outcome(lambda: pipeline.apply(an_image(), masks=[an_image(shape=shape)]))[0] is TypeError
    for rows in ([[0.0, 0.0, 1.0, 1.0]], np.zeros(4)):
        assert outcome(lambda: pipeline.apply(an_image(), bboxes=rows))[0] is TypeError


def test_arrays_of_the_other_byte_order_get_type_errors_until_converted():
    pipeline = m._Pipeline(json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}],
                                       "bbox_params": {"format": "coco"}, "keypoint_params": {"format": "xy"}}))
    for dtype in (">f4", ">u2", ">i4", ">f8"):
        calls = [lambda: pipeline.apply(an_image(dtype)),
                 lambda: pipeline.apply(an_image(), masks=[an_image(dtype, (4, 4, 1))]),
                 lambda: pipeline.apply(an_image(), extra_images=[an_image(dtype)])]
        for key in ("bboxes", "keypoints"):
            calls.append(lambda key=key: pipeline.apply(an_image(), **{key: np.zeros((1, 4), dtype)}))
        for call in calls:
            assert outcome(call)[0] is TypeError, dtype
    big = (np.arange(48, dtype=">f4") / 47).reshape(4, 4, 3)
    native = big.astype(big.dtype.newbyteorder("="))  # as the README converts it
    assert np.array_equal(pipeline.apply(native)[0], big[:, ::-1])


def test_a_batch_without_seed_takes_one_from_the_stream_and_each_sample_replays():
    document = json.dumps({"transforms": [{"type": "RandomCrop", "height": 6, "width": 6},
                                          {"type": "GaussNoise", "p": 1.0}]})
    images = [np.random.default_rng(i).integers(0, 256, (9, 8, 3), dtype=np.uint8) for i in range(3)]
    seed = m._Pipeline(document, seed=3).next_seed()
    pipeline = m._Pipeline(document, seed=3)
    batch = pipeline.apply_batch(images, record=True)
    again = pipeline.apply_batch(images, seed=seed, record=True)
    for i, (one, other) in enumerate(zip(batch, again)):
        assert np.array_equal(one[0], other[0]) and one[6:8] == other[6:8]
        single = pipeline.apply(images[i], seed=one[7], record=True)
        assert np.array_equal(single[0], one[0]) and single[6:8] == one[6:8]
