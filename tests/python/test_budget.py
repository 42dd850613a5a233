"""A document whose worst case runs too many transforms per sample is refused
when the pipeline is built, and when the composition is validated alone."""

import json

import pytest

import vorns._vorns as m

FLIP = {"type": "HorizontalFlip"}


def some_of(n, child):
    return {"type": "SomeOf", "n": n, "replace": True, "transforms": [child]}


NESTED = some_of(1024, some_of(1024, some_of(1024, FLIP)))
TEXT = "invalid parameter: SomeOf may run 1049601 transforms per sample, over the limit of 1000000"


def test_three_nested_repetitions_refused():
    with pytest.raises(ValueError) as e:
        m._Pipeline(json.dumps({"transforms": [NESTED]}), 0)
    assert str(e.value) == TEXT
    with pytest.raises(ValueError) as e:
        m._validate_transform(json.dumps(NESTED))
    assert str(e.value) == TEXT


def test_large_but_bounded_documents_accepted():
    doc = {"transforms": [some_of(1024, some_of(900, FLIP)), some_of(1024, FLIP)]}
    p = m._Pipeline(json.dumps(doc), 0)
    m._validate_transform(json.dumps(doc["transforms"][0]))
    assert p.to_json()


def test_a_transform_validated_alone_is_the_outermost_composition_counted():
    # 999 * (1000 flips + their SomeOf) + the outer SomeOf = 1,000,000, the
    # count for the transform alone; in a document, the document's own Compose
    # makes it 1,000,001.
    at_limit = some_of(999, some_of(1000, FLIP))
    assert m._validate_transform(json.dumps(at_limit)) is None
    with pytest.raises(ValueError) as e:
        m._Pipeline(json.dumps({"transforms": [at_limit]}), 0)
    assert str(e.value) == (
        "invalid parameter: Compose may run 1000001 transforms per sample, over the limit of 1000000")
