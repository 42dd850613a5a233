"""Memory: no leak over many calls, and allocation failures become MemoryError."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import image, pipeline


# Under AddressSanitizer freed memory waits in a quarantine and a failed
# allocation aborts: memory use and allocation failure are not this module's.
not_under_sanitizer = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="memory is the sanitizer's"
)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@not_under_sanitizer
def test_no_leak_over_many_applications():
    p = pipeline({"type": "HorizontalFlip"}, {"type": "RandomCrop", "height": 6, "width": 6},
                 bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"})
    img = image(8, 8)
    mask = image(8, 8, 1)
    boxes = np.array([[1.0, 1.0, 5.0, 5.0]])
    points = np.array([[2.0, 3.0]])

    def burst(n):
        for i in range(n):
            p.apply(img, masks=[mask], bboxes=boxes, keypoints=points, record=(i & 1) == 0)

    def batches(n):
        for _ in range(n):
            p.apply_batch([img] * 8, masks=[[mask]] * 8, bboxes=[boxes] * 8, num_threads=2, record=True)

    burst(5_000)
    batches(20)
    before = rss_bytes()
    burst(100_000)
    grown = rss_bytes() - before
    # one leaked 8x8 buffer per call would be about 25 MB
    assert grown < 4 << 20, f"RSS grew by {grown} bytes over 100,000 calls"
    before = rss_bytes()
    batches(500)
    grown = rss_bytes() - before
    assert grown < 4 << 20, f"RSS grew by {grown} bytes over 4,000 batched samples"


@not_under_sanitizer
def test_failed_calls_do_not_leak():
    p = pipeline(bbox_params={"format": "pascal_voc"})
    img = image(8, 8)
    bad_boxes = np.array([[5.0, 5.0, 1.0, 1.0]])
    for _ in range(2_000):
        try:
            p.apply(img, masks=[img], bboxes=bad_boxes)
        except ValueError:
            pass
    before = rss_bytes()
    for _ in range(50_000):
        try:
            p.apply(img, masks=[img], bboxes=bad_boxes)
        except ValueError:
            pass
    assert rss_bytes() - before < 8 << 20


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


@not_under_sanitizer
def test_allocation_failure_is_memory_error():
    # A 2 GiB view within the size limit but beyond the address space allowed:
    # the copy cannot be made, and the caller gets MemoryError, not a crash.
    result = run_python(
        """
        import resource, numpy as np, vorns._vorns as m
        p = m._Pipeline('{"transforms":[{"type":"HorizontalFlip"}]}', 0)
        small = np.zeros((4, 4, 3), np.uint8)
        p.apply(small)
        p.apply_batch([small] * 4, num_threads=2)
        p.apply_batch([small] * 4)
        big = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (1048576, 2047, 1))
        usage = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (usage + (512 << 20), resource.RLIM_INFINITY))
        calls = [
            lambda: p.apply(big),
            lambda: p.apply(small, extra_images=[big]),
            lambda: p.apply_batch([small, big, small], num_threads=2),
            lambda: p.apply_batch([big]),
        ]
        for call in calls:
            try:
                call()
            except MemoryError:
                pass
            else:
                raise AssertionError("no MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        out = p.apply(small, seed=1)
        assert out[0].shape == (4, 4, 3)
        print("ok")
        """
    )
    assert result.stdout.strip().endswith("ok"), result.stderr
