"""The README: its two commands are the ones CI runs, its examples run, and every
link of the README and the documents beside it reaches a file and a heading."""

import pathlib
import re
import subprocess
import sys

import pytest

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
