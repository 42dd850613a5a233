"""docs/reference.md lists every kind and every key that to_json() writes.

The kinds come from the module itself (the message for an unknown `type`
names them all), and each kind's keys from to_json() of a transform of that
kind, so a kind or key added to the module without a line in the reference
fails here. The other way round, each table must hold exactly the keys that
to_json() writes, in its order, with the defaults it writes, and a key's
default reads `required` exactly when the module refuses the object without
that key.
"""

import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest

import vorns._vorns as m
from conftest import module_kinds, pipeline

REFERENCE = Path(__file__).resolve().parents[2] / "docs" / "reference.md"

# Values for the keys some kinds require, enough to build one of each kind.
REQUIRED_VALUES = {"transforms": [{"type": "HorizontalFlip"}], "height": 8, "width": 8, "max_size": 8}
# The target parameters, given the format each requires.
TARGETS = {"bbox_params": {"format": "coco"}, "keypoint_params": {"format": "xy"}}


def sections():
    """Heading text (backticks removed) -> the text under it, to the next heading."""
    out, name, lines = {}, None, []
    for line in REFERENCE.read_text().splitlines():
        heading = re.match(r"#+\s+(.*)", line)
        if heading:
            if name is not None:
                out[name] = "\n".join(lines)
            name, lines = heading.group(1).replace("`", "").strip(), []
        else:
            lines.append(line)
    if name is not None:
        out[name] = "\n".join(lines)
    return out


def rows(text):
    """(key, default cell) of each row of the key table in a section's text, in order."""
    out, inside = [], False
    for line in text.splitlines():
        if re.match(r"\|\s*key\s*\|\s*type\s*\|\s*default\s*\|", line):
            inside = True
        elif inside and line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            key = re.fullmatch(r"`(\w+)`", cells[0])
            if key:
                out.append((key.group(1), cells[2]))
        elif inside:
            break
    return out


def written(transform, **document):
    """The document as to_json() writes it, for one transform given the
    values of its kind's required keys."""
    transform = {**transform, **required_keys(transform["type"])}
    return json.loads(m._Pipeline(json.dumps({"transforms": [transform], **document})).to_json())


def refusal_when_built_with(section, given):
    """Builds the object a section describes from just `given`: None when
    the module accepts it, else the module's message."""
    if section == "The document":
        document = given
    elif section in TARGETS:
        document = {"transforms": [], section: given}
    else:
        document = {"transforms": [{"type": section, **given}]}
    try:
        m._Pipeline(json.dumps(document))
    except ValueError as error:
        return str(error)
    return None


def required_keys(section):
    """The keys the module asks for, one missing-field refusal at a time,
    with the values it was given for them."""
    values = {**REQUIRED_VALUES, **TARGETS.get(section, {})}
    given = {}
    while (refused := refusal_when_built_with(section, given)) is not None:
        missing = re.search(r"bad pipeline spec: missing field `(\w+)`", refused)
        assert missing, f"{section}: cannot build it: {refused}"
        key = missing.group(1)
        assert key not in given, refused
        assert key in values, f"{section}: required key {key!r} has no value in REQUIRED_VALUES"
        given[key] = values[key]
    return given


KINDS = module_kinds()


def test_the_module_names_thirty_kinds():
    assert len(KINDS) == 30, KINDS


@pytest.mark.parametrize("kind", KINDS)
def test_every_key_of_the_kind_is_in_its_section(kind):
    text = sections()
    assert kind in text, f"docs/reference.md has no section headed {kind!r}"
    (transform,) = written({"type": kind})["transforms"]
    keys = [key for key in transform if key != "type"]
    missing = [key for key in keys if f"`{key}`" not in text[kind]]
    assert not missing, f"docs/reference.md, section {kind}: keys {missing} are not listed"


@pytest.mark.parametrize("section, formats", [
    ("bbox_params", {"bbox_params": {"format": "coco"}}),
    ("keypoint_params", {"keypoint_params": {"format": "xy"}}),
])
def test_every_key_of_the_target_parameters_is_in_its_section(section, formats):
    text = sections()
    assert section in text, f"docs/reference.md has no section headed {section!r}"
    keys = written({"type": "HorizontalFlip"}, **formats)[section]
    missing = [key for key in keys if f"`{key}`" not in text[section]]
    assert not missing, f"docs/reference.md, section {section}: keys {missing} are not listed"


def test_every_key_of_the_document_is_in_its_section():
    text = sections()
    document = written({"type": "HorizontalFlip"})
    missing = [key for key in document if f"`{key}`" not in text["The document"]]
    assert not missing, f"docs/reference.md, section The document: keys {missing} are not listed"


def written_object(section):
    """What to_json() writes for the object a section describes, keys in order."""
    if section == "The document":
        return written({"type": "HorizontalFlip"})
    if section in TARGETS:
        return written({"type": "HorizontalFlip"}, **{section: TARGETS[section]})[section]
    (transform,) = written({"type": section})["transforms"]
    return {key: value for key, value in transform.items() if key != "type"}


@pytest.mark.parametrize("section", KINDS + ["The document", *TARGETS])
def test_each_table_holds_the_written_keys_in_order_with_their_defaults(section):
    text = sections()
    assert section in text, f"docs/reference.md has no section headed {section!r}"
    where = f"docs/reference.md, section {section}"
    listed = rows(text[section])
    written_keys = written_object(section)
    unwritten = [key for key, _ in listed if key not in written_keys]
    assert not unwritten, f"{where}: keys {unwritten} are listed but to_json() does not write them"
    order = list(written_keys)
    for row, (mine, theirs) in enumerate(itertools.zip_longest([key for key, _ in listed], order), 1):
        assert mine == theirs, (
            f"{where}: row {row} lists {mine!r} where to_json() writes {theirs!r} (it writes {order})")
    for key, default in listed:
        if default == "required":
            continue
        shown = re.fullmatch(r"`(.+)`", default)
        assert shown, f"{where}, key {key!r}: default {default!r} is neither required nor a JSON value"
        expected = json.dumps(written_keys[key])
        assert json.dumps(json.loads(shown.group(1))) == expected, (
            f"{where}, key {key!r}: the listed default {shown.group(1)} is not to_json()'s {expected}")


@pytest.mark.parametrize("section", KINDS + ["The document", *TARGETS])
def test_a_key_is_listed_as_required_exactly_when_the_module_requires_it(section):
    where = f"docs/reference.md, section {section}"
    listed = [key for key, default in rows(sections()[section]) if default == "required"]
    given = required_keys(section)
    for key in listed:
        rest = {k: v for k, v in given.items() if k != key}
        refused = refusal_when_built_with(section, rest)
        assert refused is not None, (
            f"{where}, key {key!r}: listed as required, but the module accepts {section} "
            f"without it (to_json() writes {json.dumps(written_object(section)[key])})")
        assert f"bad pipeline spec: missing field `{key}`" in refused, (
            f"{where}, key {key!r}: listed as required, but without it the module says: {refused}")
    unlisted = [key for key in given if key not in listed]
    assert not unlisted, f"{where}: the module requires keys {unlisted}, not listed as required"


def value_refusals():
    """(given, message) of each rule listed under Refusals > Values."""
    return re.findall(r"^- `(\{.*?\})`: `(.+?)`", sections()["Values"], re.M)


def test_the_value_rules_listed_give_their_messages_through_both_entry_points():
    listed = value_refusals()
    bullets = [line for line in sections()["Values"].splitlines() if line.startswith("- ")]
    assert listed and len(listed) == len(bullets), "a bullet under Values does not parse"
    for given, message in listed:
        parsed = json.loads(given)
        if "transforms" in parsed and "type" not in parsed:
            document = given
        else:
            document = json.dumps({"transforms": [parsed]})
            with pytest.raises(ValueError) as e:
                m._validate_transform(given)
            assert str(e.value) == "invalid parameter: " + message, given
        with pytest.raises(ValueError) as e:
            m._Pipeline(document)
        assert str(e.value) == "invalid parameter: " + message, given


@pytest.mark.parametrize("key, params", [("bboxes", "bbox_params"), ("keypoints", "keypoint_params")])
def test_the_columns_of_box_and_keypoint_arrays(key, params):
    """More than four columns, or fewer than two with a row, are refused, as
    the sections quote; no rows and at most four columns are no rows, with or
    without the parameters."""
    text = sections()[params]
    assert f"{key} must have shape (N, 2..4), got (1, 5)" in text and "`got (1, 0)`" in text
    image = np.zeros((4, 4, 3), np.uint8)
    with_params = m._Pipeline(json.dumps({"transforms": [], params: TARGETS[params]}))
    without = m._Pipeline(json.dumps({"transforms": []}))
    for shape in [(1, 5), (0, 5), (2, 7), (1, 1), (1, 0), (3, 0), (2, 1)]:
        for built in (with_params, without):
            with pytest.raises(ValueError) as e:
                built.apply(image, **{key: np.zeros(shape)})
            assert str(e.value) == f"{key} must have shape (N, 2..4), got {shape}"
    for shape in [(0, 0), (0, 1), (0, 4)]:
        for built in (with_params, without):
            out = built.apply(image, **{key: np.zeros(shape)})
            assert out[3 if key == "bboxes" else 5] == []


def run(transforms, image, seed=0, bbox_params=None, keypoint_params=None, **inputs):
    """The result tuple of one apply with the given seed."""
    built = pipeline(*transforms, bbox_params=bbox_params, keypoint_params=keypoint_params)
    return built.apply(image, seed=seed, **inputs)


ON_255 = (np.arange(48, dtype=np.float32) * 5).reshape(4, 4, 3)  # a float32 image holding 0..235
NO_SHIFTS = {"hue_shift_limit": [0, 0], "sat_shift_limit": [0, 0], "val_shift_limit": [0, 0]}


@pytest.mark.parametrize("transform, clamps", [
    ({"type": "ColorJitter"}, True),
    ({"type": "RandomBrightnessContrast"}, True),
    ({"type": "GaussNoise"}, True),
    ({"type": "HueSaturationValue"}, True),
    ({"type": "CLAHE"}, True),
    ({"type": "ToGray", "method": "desaturation"}, True),
    ({"type": "ToGray", "method": "weighted_average"}, False),
    ({"type": "ToGray", "method": "average"}, False),
    ({"type": "ToGray", "method": "max"}, False),
    ({"type": "RandomGamma", "gamma_limit": [150, 150]}, False),
    # where the kind leaves the image as it is, nothing is clamped
    (dict(type="HueSaturationValue", **NO_SHIFTS), "unchanged"),
    ({"type": "ToGray", "method": "desaturation", "num_output_channels": 1, "one channel": True}, "unchanged"),
], ids=lambda v: str(v) if not isinstance(v, dict) else "-".join(str(x) for x in v.values() if isinstance(x, str)))
def test_which_colour_kinds_clamp_a_float32_image_holding_0_to_255(transform, clamps):
    transform = dict(transform)
    image = ON_255[:, :, :1] if transform.pop("one channel", False) else ON_255
    out = run([dict(transform, p=1.0)], image)[0]
    if clamps == "unchanged":
        assert np.array_equal(out, image)
        return
    assert (out.max() <= 1.0) == clamps
    if transform["type"] == "RandomGamma":
        assert round(float(out.max()), 2) == 3602.48  # as the reference rounds it
    elif not clamps:
        assert 1 < out.max() <= 235  # ToGray: on the image's own scale


TALL = np.zeros((20, 30, 3), np.uint8)  # 20 rows of 30 pixels
ZERO_WIDE = np.array([[5.0, 5.0, 5.0, 10.0], [5.0, 5.0, 10.0, 5.0]])  # 0 wide, 0 high
VOC = {"format": "pascal_voc"}


@pytest.mark.parametrize("transform", [
    {"type": "HorizontalFlip"}, {"type": "VerticalFlip"}, {"type": "Transpose"},
    {"type": "RandomRotate90"}, {"type": "RandomCrop", "height": 15, "width": 20},
    {"type": "CenterCrop", "height": 15, "width": 20},
    {"type": "RandomResizedCrop", "height": 15, "width": 20}, {"type": "Resize", "height": 40, "width": 60},
    {"type": "LongestMaxSize", "max_size": 60}, {"type": "SmallestMaxSize", "max_size": 60},
    {"type": "PadIfNeeded", "min_height": 40, "min_width": 40}, {"type": "Rotate", "limit": [180, 180]},
    {"type": "CoarseDropout"}, {"type": "GaussianBlur"},
], ids=lambda t: t["type"])
def test_a_box_of_no_width_or_height_stays_so_and_is_dropped(transform):
    for seed in range(3):
        out = run([dict(transform, p=1.0)], TALL, seed, bboxes=ZERO_WIDE, bbox_params=VOC)
        assert out[2].shape == (0, 4) and out[3] == []
    assert run([], TALL, bboxes=ZERO_WIDE, bbox_params=VOC)[3] == []


def test_a_rotation_can_give_a_box_of_no_width_an_area_and_keep_it():
    rotated = run([{"type": "Rotate", "limit": [30, 30], "p": 1.0}], TALL, bboxes=ZERO_WIDE[:1], bbox_params=VOC)
    assert np.round(rotated[2], 2).tolist() == [[3.84, 10.67, 6.34, 15.0]]
    quarter = run([{"type": "Rotate", "limit": [90, 90], "p": 1.0}], TALL, bboxes=ZERO_WIDE, bbox_params=VOC)
    assert quarter[2].tolist() == [[9.999999999999998, 15.0, 10.0, 20.0]] and quarter[3] == [1]


@pytest.mark.parametrize("transform", [
    {"type": "Affine", "rotate": [30, 30]}, {"type": "Affine", "shear_x": [10, 10]},
    {"type": "ShiftScaleRotate"}, {"type": "Perspective"}, {"type": "ElasticTransform"},
], ids=lambda t: "-".join(str(v) for v in t.values()))
def test_a_warp_keeps_a_box_of_no_width_in_every_seed(transform):
    widths = []
    for seed in range(5):
        out = run([dict(transform, p=1.0)], TALL, seed, bboxes=ZERO_WIDE[:1], bbox_params=VOC)
        assert out[3] == [0], seed
        widths.append(out[2][0, 2] - out[2][0, 0])
        assert widths[-1] > 0, seed
    if transform["type"] == "ElasticTransform":
        assert round(min(widths), 4) == 0.0008 and round(max(widths), 3) == 0.007  # as the reference rounds them


def test_clipping_an_input_box_does_not_count_toward_its_visibility():
    params = {"format": "pascal_voc", "min_visibility": 0.9}
    out = run([], np.zeros((20, 20, 3), np.uint8), bboxes=np.array([[-10.0, 0, 10, 10]]), bbox_params=params)
    assert out[2].tolist() == [[0.0, 0.0, 10.0, 10.0]]


@pytest.mark.parametrize("degrees, turn", [(True, 360.0), (False, 2 * np.pi)])
def test_a_moved_angle_lies_in_one_turn_both_ends_included(degrees, turn):
    params = {"format": "xya", "angle_in_degrees": degrees}
    angle = 270.0 if degrees else 1.5 * np.pi
    out = run([{"type": "Rotate", "limit": [-90, -90], "p": 1.0}], TALL,
              keypoints=np.array([[5.0, 5.0, angle]]), keypoint_params=params)
    assert out[4][0, 2] == turn  # 360.0, and 6.283185307179586
    points = np.array([[5.0, 5.0, 90.0], [5.0, 5.0, 720.0], [5.0, 5.0, -90.0]]) * [1, 1, turn / 360]
    seen, factors = set(), set()
    for seed in range(8):
        out = run([{"type": "RandomRotate90", "p": 1.0}], np.zeros((20, 20, 3), np.uint8), seed,
                  keypoints=points, keypoint_params=params, record=True)
        angles = out[4][:, 2]
        factor = json.loads(out[6])[0]["params"]["factor"]
        factors.add(factor)
        if factor == 0:
            assert np.allclose(angles, points[:, 2])  # turned by 0: as given
        else:
            assert all(0 <= a <= turn for a in angles)
            seen.add(angles[0])
    assert turn in seen and factors == {0, 1, 2, 3}  # 90 turned into a whole turn


AS_GIVEN = [720.0, -90.0]
REDUCED = [359.99999999999994, 270.0]


@pytest.mark.parametrize("transform, angles", [
    ({"type": "CenterCrop", "height": 20, "width": 30}, REDUCED),  # the whole image
    ({"type": "RandomCrop", "height": 20, "width": 30}, REDUCED),
    ({"type": "Resize", "height": 20, "width": 30}, REDUCED),
    ({"type": "Rotate", "limit": [0, 0]}, REDUCED),
    (None, AS_GIVEN),
    ({"type": "Rotate", "limit": [0, 0], "p": 0.0}, AS_GIVEN),  # does not run
    ({"type": "PadIfNeeded", "min_height": 10, "min_width": 10}, AS_GIVEN),  # pads nothing
], ids=lambda v: "-".join(str(x) for x in v.values()) if isinstance(v, dict) else None)
def test_a_geometric_kind_that_runs_reduces_angles_it_does_not_move(transform, angles):
    transforms = [] if transform is None else [dict({"p": 1.0}, **transform)]
    points = np.array([[5.0, 5.0, 720.0], [6.0, 6.0, -90.0]])
    out = run(transforms, TALL, keypoints=points, keypoint_params={"format": "xya"})
    assert out[4][:, :2].tolist() == points[:, :2].tolist()
    assert out[4][:, 2].tolist() == angles


def test_gamma_one_keeps_float32_values_but_not_every_uint8_value():
    gamma_one = [{"type": "RandomGamma", "gamma_limit": [100, 100], "p": 1.0}]
    levels = np.arange(256, dtype=np.uint8).reshape(16, 16, 1).repeat(3, axis=2)
    out = run(gamma_one, levels)[0].astype(int) - levels
    lower = np.unique(np.nonzero(out)[0] * 16 + np.nonzero(out)[1])
    assert out.min() == -1 and out.max() == 0 and len(lower) == 24
    assert lower[:3].tolist() == [33, 37, 41]
    ramp = np.linspace(0, 1, 48, dtype=np.float32).reshape(4, 4, 3)
    assert np.array_equal(run(gamma_one, ramp)[0], ramp)


@pytest.mark.parametrize("kind", ["LongestMaxSize", "SmallestMaxSize"])
def test_every_wrong_max_size_gets_the_untagged_enum_words(kind):
    assert "a `max_size` of LongestMaxSize or SmallestMaxSize" in sections()["Types and structure"]
    for value in ["5.0", "-1", "[5.0]", "null", "[-1]", '"8"', "true"]:
        with pytest.raises(ValueError) as e:
            m._Pipeline('{"transforms":[{"type":"%s","max_size":%s}]}' % (kind, value))
        assert "bad pipeline spec: data did not match any variant of untagged enum NV at line 1" in str(e.value)


def test_a_required_key_left_out_is_refused_naming_it():
    bullet = next(line for line in REFERENCE.read_text().splitlines() if line.startswith("- **Leaving a key out**"))
    for kind in ("RandomCrop", "CenterCrop", "RandomResizedCrop", "Resize", "LongestMaxSize", "SmallestMaxSize"):
        assert kind in bullet
        for key in required_keys(kind):
            given = {k: REQUIRED_VALUES[k] for k in required_keys(kind) if k != key}
            with pytest.raises(ValueError, match=f"^invalid parameter: bad pipeline spec: missing field `{key}` at "):
                m._Pipeline(json.dumps({"transforms": [dict(given, type=kind)]}))


@pytest.mark.parametrize("infinities, counts", [
    ([np.inf], {48: 5, 3: 2, 0: 5}),
    ([np.inf, -np.inf], {48: 9, 0: 3}),
])
def test_how_often_an_infinity_makes_color_jitter_nan(infinities, counts):
    """The reference's counts over seeds 0 to 11 of the default ranges."""
    image = np.full((4, 4, 3), 0.5, np.float32)
    for row, value in enumerate(infinities):
        image[row, 0, 0] = value
    nans = [int(np.isnan(run([{"type": "ColorJitter", "p": 1.0}], image, seed)[0]).sum()) for seed in range(12)]
    assert {n: nans.count(n) for n in set(nans)} == counts
