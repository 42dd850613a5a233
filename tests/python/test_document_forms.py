"""The forms a document may take beside the plain one: kind indices inside
compositions, array forms of the document, its targets' parameters and its
transforms, words written as objects, and the reader's nesting limit."""

import json
import re
from pathlib import Path

import pytest

import vorns._vorns as m
from conftest import module_kinds, required_values

SPEC = "invalid parameter: bad pipeline spec: "
REFERENCE = Path(__file__).resolve().parents[2] / "docs" / "reference.md"


def refusal(text):
    with pytest.raises(ValueError) as e:
        m._Pipeline(text, 0)
    return str(e.value)


def written(text):
    return json.loads(m._Pipeline(text, 0).to_json())


def reference_indices():
    """The kind indices as docs/reference.md lists them: [(index, kind)]."""
    text = REFERENCE.read_text().split("in this order: ", 1)[1].split(". So", 1)[0]
    return [(int(i), kind) for i, kind in re.findall(r"(\d+) `(\w+)`", text)]


def test_a_kind_index_inside_a_composition_names_the_kind_the_reference_lists():
    listed = reference_indices()
    assert [index for index, _ in listed] == list(range(30))
    assert sorted(kind for _, kind in listed) == sorted(module_kinds())
    for index, kind in listed:
        for holder in ("Compose", "OneOf", "SomeOf", "Sequential"):
            document = {"transforms": [{"type": holder, "transforms": [{"type": index, **required_values(kind)}]}]}
            (child,) = written(json.dumps(document))["transforms"][0]["transforms"]
            assert child["type"] == kind, (holder, index)
    # the array form takes an index inside a composition too
    text = '{"transforms":[{"type":"Compose","transforms":[[4, 1.0]]}]}'
    assert written(text)["transforms"][0]["transforms"] == [{"type": "HorizontalFlip", "p": 1.0}]


@pytest.mark.parametrize("text, message", [
    ('{"transforms":[{"type":4}]}', "invalid type: integer `4`, expected variant identifier at line 1 column 25"),
    ('{"transforms":[[4]]}', "invalid type: integer `4`, expected variant identifier at line 1 column 18"),
    ('{"transforms":[{"type":"Compose","transforms":[{"type":30}]}]}',
     "invalid value: integer `30`, expected variant index 0 <= i < 30 at line 1 column 62"),
])
def test_a_kind_index_is_refused_in_the_document_list_and_past_29(text, message):
    assert refusal(text) == SPEC + message


def test_array_forms_take_values_in_table_order_with_defaults_at_the_end():
    full = written('[[{"type":"HorizontalFlip"}], 0.5, ["coco"], ["xy"]]')
    assert full == written(json.dumps({
        "transforms": [{"type": "HorizontalFlip"}], "p": 0.5,
        "bbox_params": {"format": "coco"}, "keypoint_params": {"format": "xy"}}))
    assert full["p"] == 0.5 and full["bbox_params"]["min_area"] == 0.0
    assert written("[[]]") == written('{"transforms":[]}')
    boxes = written('[[], 1, ["coco", 1, 0.5, 2, 3, false, 4]]')["bbox_params"]
    assert boxes == {"format": "coco", "min_area": 1.0, "min_visibility": 0.5, "min_width": 2.0,
                     "min_height": 3.0, "clip": False, "max_accept_ratio": 4.0}
    points = written('[[], 1, null, ["yx", false, false, true]]')["keypoint_params"]
    assert points == {"format": "yx", "remove_invisible": False, "angle_in_degrees": False,
                      "pixel_index_coords": True}
    assert written('{"transforms":[["HorizontalFlip"]]}')["transforms"] == [{"type": "HorizontalFlip", "p": 0.5}]
    crop = written('{"transforms":[["RandomCrop", 5, 6, true]]}')["transforms"][0]
    assert (crop["height"], crop["width"], crop["pad_if_needed"], crop["p"]) == (5, 6, True, 1.0)


@pytest.mark.parametrize("text, message", [
    ('{"transforms":[["RandomCrop",5]]}',
     "invalid length 1, expected struct variant Transform::RandomCrop with 8 elements at line 1 column 33"),
    ('{"transforms":[["HorizontalFlip",1,1]]}', "invalid length 2, expected 1 element in sequence at line 1 column 39"),
    ("[]", "invalid length 0, expected struct PipelineSpec with 4 elements at line 1 column 2"),
    ('{"transforms":[],"bbox_params":[]}', "invalid length 0, expected struct BboxParams with 7 elements at line 1 column 34"),
    ('{"transforms":[],"keypoint_params":[]}',
     "invalid length 0, expected struct KeypointParams with 4 elements at line 1 column 38"),
    # one value too many in the document or its targets' parameters
    ("[[],1,null,null,5]", "trailing characters at line 1 column 17"),
    ('[[],1,["coco",1,0.5,0,0,true,null,1]]', "trailing characters at line 1 column 35"),
    ('[[],1,null,["xy",true,true,false,1]]', "trailing characters at line 1 column 34"),
])
def test_array_forms_of_the_wrong_length(text, message):
    assert refusal(text) == SPEC + message


# A word other than the default, for each key whose value is a word.
OTHER_WORD = {"pad_position": "top_left", "position": "top_left", "border_mode": "wrap",
              "interpolation": "cubic", "mask_interpolation": "linear", "rotate_method": "ellipse",
              "noise_distribution": "uniform", "method": "max", "bbox_handling": "keep",
              "keypoint_handling": "remove", "normalization": "min_max"}


def test_every_word_may_be_an_object_of_one_key_holding_null():
    keys = set()
    for kind in module_kinds():
        required = required_values(kind)
        (transform,) = written(json.dumps({"transforms": [{"type": kind, **required}]}))["transforms"]
        for key, value in transform.items():
            if key == "type" or not isinstance(value, str):
                continue
            word = OTHER_WORD[key]
            for inner in (None, {}):  # a transform's word also takes {}
                given = {"type": kind, **required, key: {word: inner}}
                (got,) = written(json.dumps({"transforms": [given]}))["transforms"]
                assert got[key] == word, (kind, key, inner)
            keys.add(key)
    assert keys == set(OTHER_WORD)
    for target, word in (("bbox_params", "yolo"), ("keypoint_params", "xyas")):
        assert written(json.dumps({"transforms": [], target: {"format": {word: None}}}))[target]["format"] == word
        # a format takes null only
        assert refusal(json.dumps({"transforms": [], target: {"format": {word: {}}}})).startswith(
            SPEC + "invalid type: map, expected unit at line 1 column ")
    # CoarseDropout's fill takes its words as strings only
    assert refusal('{"transforms":[{"type":"CoarseDropout","fill":{"random":null}}]}') == (
        SPEC + "data did not match any variant of untagged enum DropoutFill at line 1 column 64")


@pytest.mark.parametrize("value, message", [
    ('{"cubic":1}', "invalid type: integer `1`, expected unit"),
    ("{}", "invalid value: map, expected map with a single key"),
    ('{"cubic":null,"area":null}', "invalid value: map, expected map with a single key"),
    ("5", "invalid type: integer `5`, expected string or map"),
])
def test_a_word_of_the_wrong_form(value, message):
    transform = '{"type":"Resize","height":5,"width":5,"interpolation":%s}' % value
    with pytest.raises(ValueError) as e:
        m._validate_transform(transform)
    assert str(e.value) == "invalid transform parameters: " + message


def nested_arrays(levels):
    return "[" * levels + "]" * levels


def test_the_reader_takes_127_levels_counted_from_the_text_given():
    # document 1, its list 2, the transform 3: an unknown key holds 124 more
    def doc(levels):
        return '{"transforms":[{"type":"HorizontalFlip","junk":%s}]}' % nested_arrays(levels)

    m._Pipeline(doc(124), 0)
    # placed at the bracket that opens the 128th level
    column = len('{"transforms":[{"type":"HorizontalFlip","junk":') + 125
    assert refusal(doc(125)) == SPEC + f"recursion limit exceeded at line 1 column {column}"
    # the same transform given alone is level 1
    def alone(levels):
        return '{"type":"HorizontalFlip","junk":%s}' % nested_arrays(levels)

    for levels in (124, 125, 126):
        assert m._validate_transform(alone(levels)) is None
    with pytest.raises(ValueError) as e:
        m._validate_transform(alone(127))
    column = len('{"type":"HorizontalFlip","junk":') + 127
    assert str(e.value) == f"invalid transform parameters: recursion limit exceeded at line 1 column {column}"
    # every level of a composition counts: Compose 3, its list 4, the flip 5
    inner = '{"transforms":[{"type":"Compose","transforms":[{"type":"HorizontalFlip","junk":%s}]}]}'
    m._Pipeline(inner % nested_arrays(122), 0)
    assert refusal(inner % nested_arrays(123)).startswith(SPEC + "recursion limit exceeded")


@pytest.mark.parametrize("text", [
    '{"transforms":[],"junk":%s}',
    '{"transforms":[],"bbox_params":{"format":"coco","junk":%s}}',
    '{"transforms":[],"keypoint_params":{"format":"xy","junk":%s}}',
])
@pytest.mark.parametrize("value", [nested_arrays(1000), "1e400", "[-1e400]"])
def test_unknown_keys_outside_the_transforms_are_skipped_however_deep_or_large(text, value):
    m._Pipeline(text % value, 0)
