"""The README: its two commands are the ones CI runs, and its examples run."""

import pathlib
import re
import subprocess
import sys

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
