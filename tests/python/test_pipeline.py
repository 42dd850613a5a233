"""Construction, seeds, the document round trip and _validate_transform."""

import json
import re

import numpy as np
import pytest

import vorns._vorns as m
from conftest import assert_same_result, document, image, module_kinds, pipeline, required_values

EMPTY = '{"transforms":[]}'


def test_empty_pipeline_changes_nothing():
    img = image(4, 5, 3)
    out = m._Pipeline(EMPTY, 1).apply(img)
    np.testing.assert_array_equal(out[0], img)
    assert out[1] == [] and out[8] == []
    assert out[2].shape == (0, 4) and out[3] == []
    assert out[4].shape == (0, 2) and out[5] == []
    assert out[6] is None


@pytest.mark.parametrize(
    "fmt, cols", [("xy", 2), ("yx", 2), ("xya", 3), ("xys", 3), ("xyas", 4), ("xysa", 4)]
)
def test_keypoint_columns_follow_the_format(fmt, cols):
    p = m._Pipeline(document(keypoint_params={"format": fmt}), 0)
    img = image(4, 4)
    assert p.apply(img)[4].shape == (0, cols)
    assert p.apply(img, keypoints=np.ones((2, cols)))[4].shape == (2, cols)
    assert p.apply_batch([img])[0][4].shape == (0, cols)


@pytest.mark.parametrize("seed", [0, 1, 2**64 - 1, np.uint64(2**64 - 1), np.int64(5), True])
def test_seed_range_accepted(seed):
    p = m._Pipeline(EMPTY, seed)
    assert p.next_seed() == m._Pipeline(EMPTY, int(seed)).next_seed()


@pytest.mark.parametrize(
    "seed, error", [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), ("1", TypeError)]
)
def test_seed_out_of_range_refused(seed, error):
    with pytest.raises(error, match="seed"):
        m._Pipeline(EMPTY, seed)
    p = m._Pipeline(EMPTY, 3)
    expected = m._Pipeline(EMPTY, 3).next_seed()
    with pytest.raises(error, match="seed"):
        p.set_seed(seed)
    assert p.next_seed() == expected  # a refused set_seed leaves the stream alone
    with pytest.raises(error, match="seed"):
        p.apply(image(), seed=seed)
    with pytest.raises(error, match="seed"):
        p.apply_batch([image()], seed=seed)


def test_bad_seed_reported_before_bad_document():
    with pytest.raises(OverflowError):
        m._Pipeline("not json", -1)


def test_entropy_seeds_differ():
    a, b = m._Pipeline(EMPTY), m._Pipeline(EMPTY, None)
    assert a.next_seed() != b.next_seed()
    p = m._Pipeline(EMPTY, 1)
    p.set_seed()
    x = p.next_seed()
    p.set_seed(None)
    assert p.next_seed() != x


def test_seed_sequences_reproducible():
    a, b = m._Pipeline(EMPTY, 42), m._Pipeline(EMPTY, 42)
    seq = [a.next_seed() for _ in range(5)]
    assert seq == [b.next_seed() for _ in range(5)]
    assert len(set(seq)) == 5
    assert all(0 <= s < 2**64 for s in seq)
    c = m._Pipeline(EMPTY, 1)
    c.next_seed()
    c.set_seed(42)
    assert [c.next_seed() for _ in range(5)] == seq
    c.set_seed(seed=42)
    assert c.next_seed() == seq[0]


def test_spec_json_must_be_text():
    with pytest.raises(TypeError, match="spec_json"):
        m._Pipeline(b'{"transforms":[]}')
    with pytest.raises(TypeError, match="spec_json"):
        m._Pipeline(None)

    class Text(str):
        pass

    m._Pipeline(Text(EMPTY), 0)
    with pytest.raises(UnicodeEncodeError):
        m._Pipeline('{"transforms":[], "x": "\ud800"}')
    with pytest.raises(TypeError, match="spec_json"):
        m._validate_transform(1)


def test_unicode_document_accepted():
    p = m._Pipeline('{"transforms":[], "note": "caf\u00e9 \u2603"}', 0)
    assert p.to_json() == '{"transforms":[],"p":1.0,"bbox_params":null,"keypoint_params":null}'


def test_bad_json_message():
    with pytest.raises(ValueError) as e:
        m._Pipeline("", 0)
    assert str(e.value) == "invalid parameter: bad pipeline spec: EOF while parsing a value at line 1 column 0"
    assert e.value.args == (str(e.value),)
    # broken JSON at the character at fault; other faults outside a
    # transform's parameters at or just past the value or object at fault
    for text, words, column in [
        ('{"transforms": [}', "expected value", 17),
        ('{"transforms":[{"type":"HorizontalFlip","p":0.5},]}', "trailing comma", 50),
        ('{"transforms":[],"p":"x"}', 'invalid type: string "x", expected f64', 25),
        ('{"transforms":[{"p":0.5}]}', "missing field `type`", 25),
    ]:
        with pytest.raises(ValueError) as e:
            m._Pipeline(text, 0)
        assert str(e.value) == f"invalid parameter: bad pipeline spec: {words} at line 1 column {column}"


def test_trailing_characters():
    m._Pipeline(EMPTY + "  \n\t\r ", 0)
    with pytest.raises(ValueError) as e:
        m._Pipeline(EMPTY + " x", 0)
    assert re.fullmatch(
        r"invalid parameter: bad pipeline spec: trailing characters at line 1 column \d+",
        str(e.value),
    )


def test_document_p_out_of_range():
    with pytest.raises(ValueError) as e:
        m._Pipeline('{"transforms":[],"p":1.5}', 0)
    assert str(e.value) == "invalid parameter: Compose.p must be in [0, 1], got 1.5"


def test_to_json_round_trip():
    doc = json.dumps({"transforms": [{"type": "HorizontalFlip"}, {"type": "RandomCrop", "height": 2, "width": 3}]})
    p = m._Pipeline(doc, 9)
    text = p.to_json()
    written = json.loads(text)
    assert list(written) == ["transforms", "p", "bbox_params", "keypoint_params"]
    assert written["bbox_params"] is None and '"bbox_params":null' in text
    assert written["transforms"][0] == {"type": "HorizontalFlip", "p": 0.5}
    q = m._Pipeline(text, 9)
    assert q.to_json() == text
    img = image(5, 6)
    for _ in range(5):
        assert_same_result(p.apply(img, record=True), q.apply(img, record=True))


def test_validate_transform_accepts_and_returns_none():
    assert m._validate_transform('{"type":"HorizontalFlip","p":0.3}') is None
    assert m._validate_transform(' {"type":"HorizontalFlip"} \n\t\r') is None
    assert m._validate_transform(spec_json='{"type":"RandomCrop","height":2,"width":2}') is None


def test_validate_transform_trailing_characters():
    with pytest.raises(ValueError) as e:
        m._validate_transform('{"type":"HorizontalFlip"} x')
    text = str(e.value)
    assert text.startswith("invalid transform parameters: trailing characters at line 1 column ")


def test_validate_transform_on_a_document():
    with pytest.raises(ValueError) as e:
        m._validate_transform(EMPTY)
    assert str(e.value) == "invalid transform parameters: missing field `type` at line 1 column 17"


def test_validate_transform_record_errors_have_no_position():
    with pytest.raises(ValueError) as e:
        m._validate_transform('{"type":"Resize","width":5}')
    assert str(e.value) == "invalid transform parameters: missing field `height`"
    with pytest.raises(ValueError) as e:
        m._validate_transform('{"type":"Resize","height":5,"width":5,"interpolation":"bogus"}')
    assert str(e.value).startswith("invalid transform parameters: unknown variant `bogus`, expected")
    assert " at line " not in str(e.value)
    with pytest.raises(ValueError) as e:
        m._Pipeline('{"transforms":[{"type":"Resize"}]}', 0)
    assert re.fullmatch(
        r"invalid parameter: bad pipeline spec: missing field `height` at line 1 column \d+",
        str(e.value),
    )


def test_validate_transform_syntax_error_is_positioned():
    with pytest.raises(ValueError) as e:
        m._validate_transform('{"type":\n"HorizontalFlip",}')
    assert str(e.value).startswith("invalid transform parameters: ")
    assert " at line 2 column " in str(e.value)


# A value refusal names the kind, then either a key (Kind.key) or, after
# "Kind: ", a rule in words; the first two messages give the value, the
# others do not.
VALUE_REFUSALS = [
    ({"type": "HorizontalFlip", "p": 2}, "HorizontalFlip.p must be in [0, 1], got 2"),
    ({"type": "Resize", "height": 0, "width": 5}, "Resize: height and width must be > 0, got 0x5"),
    ({"type": "CLAHE", "tile_grid_size": [0, 8]},
     "CLAHE: clip_limit must be >= 0 and the tile grid non-empty"),
    ({"type": "Affine", "shear_y": [-90, 0]}, "Affine: |shear| must be < 90 degrees"),
    ({"type": "Normalize", "std": [0.0]}, "Normalize: std and max_pixel_value must be non-zero"),
]


@pytest.mark.parametrize("transform, text", VALUE_REFUSALS)
def test_value_refusals_name_the_kind_and_the_key_or_the_rule(transform, text):
    for build in (lambda: m._Pipeline(document(transform), 0),
                  lambda: m._validate_transform(json.dumps(transform))):
        with pytest.raises(ValueError) as e:
            build()
        assert str(e.value) == "invalid parameter: " + text


def test_min_visibility_refusal_gives_no_value():
    with pytest.raises(ValueError) as e:
        m._Pipeline(document(bbox_params={"format": "coco", "min_visibility": 5}), 0)
    assert str(e.value) == "invalid parameter: BboxParams.min_visibility must be in [0, 1]"


@pytest.mark.parametrize("text, words", [
    # the reader's words name a kind: for a short array form of a transform,
    # and for target parameters of the wrong type
    ('{"transforms":[["RandomCrop",5]]}', "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements"),
    ('{"transforms":[],"bbox_params":5}', "invalid type: integer `5`, expected struct BboxParams"),
    ('{"transforms":[],"keypoint_params":"xy"}', 'invalid type: string "xy", expected struct KeypointParams'),
    # valid JSON but not a valid document, given broken JSON's words: a
    # format that is neither a string nor an object
    ('{"transforms":[],"bbox_params":{"format":7}}', "expected value"),
    ('{"transforms":[],"bbox_params":{"format":null}}', "expected value"),
    ('{"transforms":[],"keypoint_params":{"format":[]}}', "expected value"),
])
def test_reader_words_that_name_a_kind_or_that_broken_json_would_give(text, words):
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    assert re.fullmatch(re.escape("invalid parameter: bad pipeline spec: " + words) + r" at line 1 column \d+",
                        str(e.value)), str(e.value)


WRONG_HEIGHT = ("invalid parameter: bad pipeline spec: invalid type: floating point `5.0`, "
                "expected usize at line {} column {}")
CROP = {"type": "RandomCrop", "height": 5.0, "width": 5}
FLIP = {"type": "HorizontalFlip"}


@pytest.mark.parametrize("text, line, column", [
    # past the last transform: the character after the list's ], the
    # document's closing brace in the first two rows and the comma before "p"
    # in the third
    ('{"transforms":[{"type":"RandomCrop","height":5.0,"width":5}]}', 1, 61),
    (json.dumps({"transforms": [CROP]}), 1, 67),
    ('{"transforms":[{"type":"RandomCrop","height":5.0,"width":5}],"p":1.0}', 1, 61),
    # the first character of the next transform, past the separating comma
    ('{"transforms":[{"type":"RandomCrop","height":5.0,"width":5}  ,  {"type":"HorizontalFlip"}]}',
     1, 65),
    (json.dumps({"transforms": [CROP, FLIP]}, indent=2), 8, 5),
    # a line break after the ] is column 0 of the next line
    (json.dumps({"transforms": [CROP]}, indent=2), 9, 0),
    # however deep the transform lies, and in the array form too
    (json.dumps({"transforms": [{"type": "OneOf", "transforms": [CROP, FLIP]}, FLIP]}), 1, 131),
    ('{"transforms":[["RandomCrop",5.0,5], {"type":"HorizontalFlip"}]}', 1, 38),
], ids=["compact", "dumps", "then p", "spaced", "indented", "indented last", "nested", "array"])
def test_a_parameter_of_the_wrong_type_is_placed_past_its_transform(text, line, column):
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    assert str(e.value) == WRONG_HEIGHT.format(line, column)


# Where the reader places its other faults, as a rule over the text: in a
# transform of the document's list, every fault among its keys is placed past
# the transform (PAST: at the next transform's brace), but one of its `type`,
# which is placed at or just past it; in a transform held by a composition,
# its `type`'s too; and outside the transforms, at or just past the value at
# fault. ("after", s): the character after the first s; ("at", s): the first
# character of the first s.
NEXT = ',{"type":"HorizontalFlip"}]}'
PAST = ("past",)
POSITIONS = [
    ('{"transforms":[{"type":"Rotate","p":1.0000,"p":1}' + NEXT, "duplicate field `p`", PAST),
    ('{"transforms":[{"type":"Rotate","limit":[1,2,3]}' + NEXT, "invalid length 3, expected 2 elements in sequence", PAST),
    ('{"transforms":[{"type":"SomeOf","transforms":[],"n":-1}' + NEXT, "invalid value: integer `-1`, expected usize", PAST),
    ('{"transforms":[{"type":"Rotate","fill":"white"}' + NEXT, "data did not match any variant of untagged enum NV", PAST),
    ('{"transforms":[{"type":"Resize","height":5,"width":5,"interpolation":"bogus"}' + NEXT,
     "unknown variant `bogus`, expected one of `nearest`, `linear`, `cubic`, `area`, `lanczos`", PAST),
    ('{"transforms":[["Rotate",[0,0],"linear","nearest","constant",[0],[0],"largest_box",false,false,1,1]' + NEXT,
     "invalid length 11, expected 10 elements in sequence", PAST),
    ('{"transforms":[{"type":"Rotate","rotate_method":"bogus"}' + NEXT,
     "unknown variant `bogus`, expected `largest_box` or `ellipse`", PAST),
    # a transform of the document's list that is not one, and a fault of its `type`
    ('{"transforms":[7' + NEXT, "invalid type: integer `7`, expected internally tagged enum Transform", ("after", "7")),
    ('{"transforms":[{"type":"Flip"}' + NEXT, "unknown variant `Flip`, expected one of `Compose`", ("after", '"Flip"')),
    ('{"transforms":[{"type":["Rotate"]}' + NEXT, "invalid type: sequence, expected variant identifier",
     ("at", '["Rotate"]')),
    ('{"transforms":[{"type":"Rotate","type" :"Rotate"}' + NEXT, "duplicate field `type`", ("at", ':"Rotate"}')),
    ('{"transforms":[{"p":1}' + NEXT, "missing field `type`", ("after", '{"p":1}')),
    # inside a composition, a fault of `type` is placed past the top-level transform
    ('{"transforms":[{"type":"OneOf","transforms":[{"type":"Flip"}]}' + NEXT,
     "unknown variant `Flip`, expected one of `Compose`", PAST),
    ('{"transforms":[{"type":"OneOf","transforms":[{"p":1}]}' + NEXT, "missing field `type`", PAST),
    ('{"transforms":[{"type":"OneOf","transforms":[7]}' + NEXT,
     "invalid type: integer `7`, expected internally tagged enum Transform", PAST),
    ('{"transforms":[{"type":"OneOf","transforms":[{"type":"Rotate","type":"Rotate"}]}' + NEXT,
     "duplicate field `type`", PAST),
    # but a number out of range is placed at the number, wherever it lies
    ('{"transforms":[{"type":"OneOf","transforms":[{"type":"Rotate","p":1e400}]}' + NEXT, "number out of range",
     ("at", "0}")),
    # also in the value of a key the kind does not have
    ('{"transforms":[{"type":"Rotate","junk":[1e400]}' + NEXT, "number out of range", ("at", "0]")),
    # outside the transforms
    ('{"transforms":[],"bbox_params":{"format":"coco","clip":1}}', "invalid type: integer `1`, expected a boolean",
     ("after", '"clip":1')),
    ('{"transforms":[],"bbox_params":{"format":"coco","clip":[]}}', "invalid type: sequence, expected a boolean",
     ("at", "[]}}")),
    ('{"transforms":[],"bbox_params":{"clip":true} }', "missing field `format`", ("after", '{"clip":true}')),
    ('{"transforms":[],"keypoint_params":{"format":"xy","format" : "xy"}}', "duplicate field `format`",
     ("at", ': "xy"}')),
    ('{"transforms":[],"keypoint_params":{"format":"zx"}}', "unknown variant `zx`, expected one of `xy`",
     ("after", '"zx"')),
    # a missing key of the document when nothing follows its brace: at the brace
    ('{"p":0}', "missing field `transforms`", ("at", "}")),
    # a format object takes one key, holding null: no key gets broken JSON's
    # words at the brace, anything after the null (a second key, a trailing
    # comma) at the comma, and a key holding an object the reader's
    # `expected unit` at that object's brace
    ('{"transforms":[],"bbox_params":{"format":{}}}', "expected value", ("at", "}}}")),
    ('{"transforms":[],"keypoint_params":{"format":{"xy":null,"yx":null}}}', "expected value", ("at", ',"yx"')),
    ('{"transforms":[],"bbox_params":{"format":{"coco":null,}}}', "expected value", ("at", ",}")),
    ('{"transforms":[],"bbox_params":{"format":{"coco":{}}}}', "invalid type: map, expected unit", ("at", "{}")),
]


def expected_column(text, where):
    if where == PAST:
        return text.index(NEXT) + 2
    how, part = where
    return text.index(part) + (len(part) if how == "after" else 0) + 1


@pytest.mark.parametrize("text, words, where", POSITIONS)
def test_where_the_reader_places_a_fault(text, words, where):
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    message = str(e.value)
    assert message.startswith("invalid parameter: bad pipeline spec: " + words), message
    assert message.endswith(f" at line 1 column {expected_column(text, where)}"), message


def test_columns_count_bytes():
    text = '{"transforms":[],"p":"\u00e9"}'  # a string where p's number should be
    after = text.index("}")  # the character after the value, where the fault is placed
    column = len(text[:after].encode()) + 1
    assert column == after + 2  # the two bytes of é count
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    assert str(e.value).endswith(f" at line 1 column {column}")


@pytest.mark.parametrize("text, words, position", [
    # the given transform's `type`, a text that is not a transform, and a
    # number out of range are placed
    ('{"type":"Flip"} ', "unknown variant `Flip`, expected one of `Compose`", "line 1 column 15"),
    ("7", "invalid type: integer `7`, expected internally tagged enum Transform", "line 1 column 1"),
    ('{"type":"Rotate","type":"Rotate"}', "duplicate field `type`", "line 1 column 24"),
    ('{"p":1}', "missing field `type`", "line 1 column 7"),
    ('{"type":"Rotate","p":1e400}', "number out of range", "line 1 column 26"),
    # its other keys' faults, and every fault of the transforms it holds, are not
    ('{"type":"Rotate","p":1,"p":1}', "duplicate field `p`", None),
    ('{"type":"OneOf","transforms":[{"type":"Flip"}]}', "unknown variant `Flip`, expected one of `Compose`", None),
    ('{"type":"OneOf","transforms":[{"p":1}]}', "missing field `type`", None),
    ('{"type":"OneOf","transforms":[7]}', "invalid type: integer `7`, expected internally tagged enum Transform", None),
])
def test_where_validate_transform_places_a_fault(text, words, position):
    with pytest.raises(ValueError) as e:
        m._validate_transform(text)
    got = str(e.value)
    assert got.startswith("invalid transform parameters: " + words), got
    if position is None:
        assert " at line " not in got, got
    else:
        assert got.endswith(" at " + position), got


def test_the_indented_example_places_the_height_on_line_5_past_its_transform():
    text = json.dumps({"transforms": [CROP, FLIP]}, indent=2)
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    assert str(e.value) == WRONG_HEIGHT.format(8, 5)
    lines = text.splitlines()
    assert lines[4].strip() == '"height": 5.0,'
    assert lines[7][4] == "{"  # the flip's brace


@pytest.mark.parametrize("kind", ["HorizontalFlip", "VerticalFlip", "Transpose", "RandomRotate90"])
def test_validate_transform_parameter_out_of_range(kind):
    with pytest.raises(ValueError) as e:
        m._validate_transform(json.dumps({"type": kind, "p": 1.5}))
    assert str(e.value) == f"invalid parameter: {kind}.p must be in [0, 1], got 1.5"


def test_validate_transform_checks_children():
    spec = {"type": "OneOf", "transforms": [{"type": "VerticalFlip", "p": -0.5}]}
    with pytest.raises(ValueError) as e:
        m._validate_transform(json.dumps(spec))
    assert str(e.value) == "invalid parameter: VerticalFlip.p must be in [0, 1], got -0.5"


def nested_composes(levels):
    t = {"type": "HorizontalFlip"}
    for _ in range(levels):
        t = {"type": "Compose", "transforms": [t]}
    return t


def test_validate_transform_reads_and_validates_at_depth_0():
    deep = "invalid parameter: compositions are nested more than 32 levels deep"
    assert m._validate_transform(json.dumps(nested_composes(33))) is None
    with pytest.raises(ValueError) as e:
        m._validate_transform(json.dumps(nested_composes(34)))
    assert str(e.value) == deep
    # under a pipeline the root Compose is depth 0
    m._Pipeline(document(nested_composes(32)), 0)
    with pytest.raises(ValueError) as e:
        m._Pipeline(document(nested_composes(33)), 0)
    assert str(e.value) == deep
    # no box parameters are checked, only the transform
    assert m._validate_transform('{"type":"HorizontalFlip","bbox_params":{"format":"coco","min_visibility":5}}') is None
    # the reader's default nesting limit: 127 levels pass, the 128th fails
    def text(levels):
        return '{"type":"HorizontalFlip","x":' + "[" * (levels - 1) + "]" * (levels - 1) + "}"

    assert m._validate_transform(text(127)) is None
    with pytest.raises(ValueError) as e:
        m._validate_transform(text(128))
    assert re.fullmatch(r"invalid transform parameters: recursion limit exceeded at line 1 column \d+", str(e.value))


# Values of each JSON type, and arrays of the wrong length, for every key.
SWEEP_VALUES = ['"x"', "null", "true", "{}", "[]", "-1", "1.5", "5", "[1]", "[1,2,3]", '[1,"a"]', "[2,1]"]


def test_every_key_of_every_kind_follows_the_refusal_rules():
    """Over every kind, every key and values of every JSON type: a value
    refusal names the kind first, with no position; the reader's words name no
    kind and are placed past the transform of the document's list (here at
    the next transform's brace), however deep, or, from _validate_transform,
    not placed at all."""
    kinds = module_kinds()
    named = re.compile(r"\b(" + "|".join(kinds) + r")\b")
    checked = 0
    for kind in kinds:
        required = required_values(kind)
        (keys,) = json.loads(m._Pipeline(document({"type": kind, **required}), 0).to_json())["transforms"]
        for key in keys:
            if key == "type":
                continue
            for value in SWEEP_VALUES:
                rest = ",".join(f'"{k}":{json.dumps(v)}' for k, v in required.items() if k != key)
                transform = '{"type":"%s",%s"%s":%s}' % (kind, rest + "," if rest else "", key, value)
                held = '{"type":"Compose","transforms":[%s]}' % transform
                try:
                    m._validate_transform(transform)
                    alone = None
                except ValueError as e:
                    alone = str(e)
                for top in (transform, held):
                    text = '{"transforms":[%s' % top + NEXT
                    try:
                        m._Pipeline(text, 0)
                        refused = None
                    except ValueError as e:
                        refused = str(e)
                    if refused is None:
                        assert alone is None, transform
                        continue
                    checked += 1
                    if not refused.startswith("invalid parameter: bad pipeline spec: "):
                        assert refused.startswith(f"invalid parameter: {kind}"), (text, refused)
                        assert " at line " not in refused and alone == refused, (text, refused, alone)
                        continue
                    words = refused[len("invalid parameter: bad pipeline spec: "):]
                    assert not named.search(words), (text, refused)
                    assert words.endswith(f" at line 1 column {expected_column(text, PAST)}"), (text, refused)
                    assert alone == "invalid transform parameters: " + words.rsplit(" at line ", 1)[0], (text, alone)
    assert checked
