"""Interpreter exit while daemon threads are inside apply or apply_batch: the
threads are ended quietly and the process exits normally, with nothing on
stderr (under the sanitizer build, no report either)."""

import subprocess
import sys

import pytest

import vorns._vorns as m

SCRIPT = """
import sys, threading, time
import numpy as np
from vorns import _vorns

mode, threads = sys.argv[1], int(sys.argv[2])
p = _vorns._Pipeline(
    '{"transforms": [{"type": "Rotate", "limit": [-30, 30], "p": 1.0},'
    ' {"type": "GaussNoise", "p": 1.0}, {"type": "CLAHE", "p": 1.0},'
    ' {"type": "Resize", "height": 70, "width": 90}]}', 1)
# Small and large images: some calls end (and take the lock back) while the
# interpreter exits, others are still running in pool workers when it is gone.
images = [np.zeros((s, s, 3), np.uint8) for s in (48, 400)]
inside = threading.Event()
KINDS = ["apply", "pool", "default"]

def work(k):
    for call in range(k, 1 << 62):
        inside.set()
        kind = KINDS[call % 3] if mode == "mix" else mode
        img = images[call % 2]
        if kind == "apply":
            p.apply(img, masks=[img[:, :, :1]])
        elif kind == "pool":
            p.apply_batch([img] * 4, num_threads=2)
        else:
            p.apply_batch([img] * 4)

for k in range(threads):
    threading.Thread(target=work, args=(k,), daemon=True).start()
inside.wait()
time.sleep(0.05)
print(_vorns.__file__, flush=True)
"""


@pytest.mark.parametrize("threads", [2, 4, 8])
@pytest.mark.parametrize("mode", ["apply", "pool", "default", "mix"])
def test_exit_while_daemon_threads_run_calls(mode, threads):
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", SCRIPT, mode, str(threads)],
                             capture_output=True, text=True, timeout=60)
        assert (run.returncode, run.stderr[-3000:]) == (0, "")
        # The child ran the module under test (the sanitizer build in CI).
        assert run.stdout == m.__file__ + "\n"
