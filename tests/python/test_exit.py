"""Interpreter exit while a daemon thread is inside apply or apply_batch: the
thread is ended quietly and the process exits normally."""

import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(
    """
    import sys, threading, time
    import numpy as np
    from vorns import _vorns

    mode = sys.argv[1]
    p = _vorns._Pipeline(
        '{"transforms": [{"type": "Rotate", "limit": [-30, 30], "p": 1.0},'
        ' {"type": "Resize", "height": 700, "width": 900}]}', 1)
    img = np.zeros((1024, 1024, 3), np.uint8)
    inside = threading.Event()

    def work():
        while True:
            inside.set()
            if mode == "apply":
                p.apply(img, masks=[img[:, :, :1]])
            elif mode == "pool":
                p.apply_batch([img] * 8, num_threads=2)
            else:
                p.apply_batch([img] * 8)

    for _ in range(2):
        threading.Thread(target=work, daemon=True).start()
    inside.wait()
    time.sleep(0.05)
    print("exiting", flush=True)
    """
)


@pytest.mark.parametrize("mode", ["apply", "pool", "default"])
def test_exit_while_a_daemon_thread_runs_a_call(mode):
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", SCRIPT, mode], capture_output=True,
                             text=True, timeout=60)
        assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
        assert run.stdout == "exiting\n"
