"""Module start-up, the _Pipeline type's shape and the docstrings."""

import inspect
import weakref

import pytest

import vorns
import vorns._vorns as m

STANDARD = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_version():
    assert m.__version__ == "0.1.0"
    assert vorns.__version__ == "0.1.0"


def test_exactly_three_attributes_in_order():
    own = [k for k in vars(m) if k not in STANDARD]
    assert own == ["_Pipeline", "_validate_transform", "__version__"]
    assert m.__doc__ in ("", None)


def test_pipeline_type_identity():
    t = m._Pipeline
    assert t.__name__ == "_Pipeline"
    assert t.__module__ == "vorns._vorns"
    assert t.__qualname__ == "_Pipeline"
    assert t.__doc__ == "Low-level pipeline. Use `vorns.Compose` instead."
    assert t.__text_signature__ == "(spec_json, seed=None)"
    assert str(inspect.signature(t)) == "(spec_json, seed=None)"
    assert t.__bases__ == (object,)


def test_pipeline_cannot_be_subclassed():
    with pytest.raises(TypeError):

        class Sub(m._Pipeline):
            pass


def test_pipeline_has_no_dict_weakref_or_protocols():
    p = m._Pipeline('{"transforms":[]}', 0)
    with pytest.raises(AttributeError):
        p.anything = 1
    assert not hasattr(p, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(p)
    with pytest.raises(TypeError):
        len(p)
    with pytest.raises(TypeError):
        iter(p)
    with pytest.raises(TypeError):
        p[0]
    members = {k for k in vars(m._Pipeline) if not k.startswith("__")}
    assert members == {"apply", "apply_batch", "set_seed", "next_seed", "to_json"}


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("set_seed", "($self, seed=None)", "Reset the random stream (`None` = reseed from entropy)."),
        ("next_seed", "($self)", ""),
        ("to_json", "($self)", ""),
    ],
)
def test_method_docstrings(name, signature, doc):
    method = getattr(m._Pipeline, name)
    assert method.__text_signature__ == signature
    assert (method.__doc__ or "") == doc


def test_apply_docstrings():
    apply = m._Pipeline.apply
    assert apply.__text_signature__ == (
        "($self, image, masks=..., bboxes=None, keypoints=None, seed=None, record=False, "
        "extra_images=...)"
    )
    first, second = apply.__doc__.split("\n")
    assert first.startswith("Augment one sample.") and "GIL" in first
    assert second == (
        "Returns `(image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json, "
        "seed, extra_images)`."
    )
    batch = m._Pipeline.apply_batch
    assert batch.__text_signature__ == (
        "($self, images, masks=None, bboxes=None, keypoints=None, seed=None, "
        "num_threads=None, record=False, extra_images=None)"
    )
    first, second = batch.__doc__.split("\n")
    assert "parallel" in first and "GIL" in first and first.endswith("Sample `i`")
    assert second == "uses a seed derived from `(seed, i)`, independent of `num_threads`."
    sig = inspect.signature(m._Pipeline(  '{"transforms":[]}', 0).apply_batch)
    assert list(sig.parameters) == [
        "images", "masks", "bboxes", "keypoints", "seed", "num_threads", "record", "extra_images",
    ]


def test_validate_transform_docstring():
    f = m._validate_transform
    assert f.__text_signature__ == "(spec_json)"
    assert f.__doc__ == (
        "Validate one transform's spec (JSON, as built by the Python classes). Raises `ValueError`\n"
        "naming the transform and the offending parameter. Called by every transform constructor, so\n"
        "invalid parameters fail where the transform is created."
    )
    assert f.__module__ == "vorns._vorns"


@pytest.mark.parametrize("name", ["next_seed", "to_json"])
def test_no_argument_methods_refuse_arguments(name):
    p = m._Pipeline('{"transforms":[]}', 0)
    with pytest.raises(TypeError):
        getattr(p, name)(1)
    with pytest.raises(TypeError):
        getattr(p, name)(seed=1)


def test_argument_matching_errors():
    with pytest.raises(TypeError):
        m._Pipeline()
    with pytest.raises(TypeError):
        m._Pipeline('{"transforms":[]}', 0, 1)
    with pytest.raises(TypeError):
        m._Pipeline('{"transforms":[]}', sed=0)
    with pytest.raises(TypeError):
        m._Pipeline('{"transforms":[]}', spec_json='{"transforms":[]}')
    with pytest.raises(TypeError):
        m._validate_transform()


def test_extension_loaded_before_numpy():
    # The extension file loaded on its own, ahead of NumPy: NumPy is only
    # looked up at the first array operation, and NumPy's own C++ code must
    # keep working when it is imported after the extension.
    import subprocess
    import sys
    import textwrap

    code = textwrap.dedent(
        f"""
        import importlib.machinery, importlib.util, sys
        path = {m.__file__!r}
        loader = importlib.machinery.ExtensionFileLoader("vorns._vorns", path)
        spec = importlib.util.spec_from_file_location("vorns._vorns", path, loader=loader)
        ext = importlib.util.module_from_spec(spec)
        loader.exec_module(ext)
        p = ext._Pipeline('{{"transforms":[{{"type":"HorizontalFlip","p":1.0}}]}}', 0)
        assert p.to_json().startswith('{{"transforms"')
        assert "numpy" not in sys.modules
        import numpy as np
        img = np.arange(24, dtype=np.uint8).reshape(2, 4, 3)
        out = p.apply(img)
        assert (out[0] == img[:, ::-1]).all()
        assert np.unique(np.arange(10_000) % 7).size == 7
        print("ok")
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.strip() == "ok", (result.returncode, result.stderr)


def test_module_exports_only_its_initialiser():
    # The allocator linked into the module stays inside it: neither its own
    # names nor the process's malloc and operator new come from the module.
    import ctypes
    import sys

    if not sys.platform.startswith("linux"):
        pytest.skip("ELF symbol lookup")
    lib = ctypes.CDLL(m.__file__)
    process = ctypes.CDLL(None)
    assert hasattr(lib, "PyInit__vorns")
    for name in ("mi_malloc", "mi_free", "mi_malloc_aligned"):
        assert not hasattr(lib, name), name
    for name in ("malloc", "free", "_Znwm", "_ZdlPv"):
        if hasattr(process, name):
            assert ctypes.cast(getattr(lib, name), ctypes.c_void_p).value == ctypes.cast(
                getattr(process, name), ctypes.c_void_p
            ).value, name
