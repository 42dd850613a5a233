"""apply_batch: argument forms, determinism across thread counts, the pool cache, fork."""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import vorns._vorns as m
from conftest import assert_same_result, document, image, pipeline

ARRAY_TEXT = "{} must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"
BOXES = {"format": "coco"}
POINTS = {"format": "xya"}


def busy_pipeline(seed=0):
    return pipeline(
        {"type": "HorizontalFlip"},
        {"type": "VerticalFlip"},
        {"type": "Transpose"},
        {"type": "RandomRotate90"},
        {"type": "RandomCrop", "height": 6, "width": 6},
        seed=seed,
        bbox_params=BOXES,
        keypoint_params=POINTS,
    )


def samples(n):
    images = [image(9, 8, 3, np.uint8 if i % 2 else np.float32, seed=i) for i in range(n)]
    masks = [[image(9, 8, 1, np.int32, seed=100 + i)] for i in range(n)]
    extras = [[image(9, 8, 2, np.uint8, seed=200 + i)] for i in range(n)]
    boxes = [np.array([[1.0, 1.0, 4.0, 3.0], [2.0, 3.0, 5.0, 5.0]]) for _ in range(n)]
    points = [np.array([[1.5, 2.5, 30.0], [6.5, 7.5, 200.0], [4.0, 4.0, 0.0]]) for _ in range(n)]
    return dict(images=images, masks=masks, extra_images=extras, bboxes=boxes, keypoints=points)


def thread_names():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def run_python(code, timeout=60, **kw):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout, **kw
    )


def test_empty_batch():
    a, b = pipeline(seed=5), pipeline(seed=5)
    assert a.apply_batch([]) == []
    b.next_seed()
    assert a.next_seed() == b.next_seed()
    assert a.apply_batch((), seed=3, num_threads=3) == []
    assert a.next_seed() == b.next_seed()
    assert a.apply_batch(np.zeros((0, 4, 4, 3), np.uint8), num_threads=3) == []


def test_empty_batch_builds_the_pool():
    result = run_python(
        """
        import os, vorns._vorns as m
        def names():
            out = []
            for t in os.listdir("/proc/self/task"):
                out.append(open(f"/proc/self/task/{t}/comm").read().strip())
            return sorted(n for n in out if n.startswith("vorns-") and n[6:].isdigit())
        p = m._Pipeline('{"transforms":[]}', 0)
        assert names() == [], names()
        assert p.apply_batch([], num_threads=3) == []
        assert names() == ["vorns-0", "vorns-1", "vorns-2"], names()
        print("ok")
        """
    )
    assert result.stdout.strip() == "ok", result.stderr


def test_results_independent_of_thread_count():
    p = busy_pipeline()
    data = samples(12)
    want = p.apply_batch(**data, seed=99, record=True)
    assert len(want) == 12
    for threads in (None, 0, 1, 2, 8, np.int64(3)):
        got = p.apply_batch(**data, seed=99, num_threads=threads, record=True)
        for a, b in zip(want, got):
            assert_same_result(a, b)


def test_tuple_i_equals_apply_with_its_seed():
    p = busy_pipeline()
    data = samples(6)
    batch = p.apply_batch(**data, seed=2024, record=True, num_threads=2)
    seeds = [t[7] for t in batch]
    assert len(set(seeds)) == 6 and 2024 not in seeds
    for i, t in enumerate(batch):
        single = p.apply(
            data["images"][i],
            masks=data["masks"][i],
            bboxes=data["bboxes"][i],
            keypoints=data["keypoints"][i],
            extra_images=data["extra_images"][i],
            seed=t[7],
            record=True,
        )
        assert_same_result(t, single)
    # the derived seeds are a function of the batch seed and the index only
    other = busy_pipeline(seed=123).apply_batch([image(9, 8)] * 6, seed=2024)
    assert [t[7] for t in other] == seeds


def test_batch_without_seed_draws_once():
    a, b = busy_pipeline(seed=8), busy_pipeline(seed=8)
    data = samples(3)
    first = a.apply_batch(**data)
    b.next_seed()
    assert a.next_seed() == b.next_seed()
    again = busy_pipeline(seed=8).apply_batch(**data)
    for x, y in zip(first, again):
        assert_same_result(x, y)


def test_4d_array_of_images():
    p = busy_pipeline()
    stack = np.stack([image(9, 8, seed=i) for i in range(3)])
    got = p.apply_batch(stack, seed=1)
    want = p.apply_batch(list(stack), seed=1)
    for x, y in zip(got, want):
        assert_same_result(x, y)


def test_entry_counts():
    p = busy_pipeline()
    imgs = [image(9, 8), image(9, 8)]
    cases = [
        (dict(masks=[[], [], []]), "masks has 3 entries but there are 2 images"),
        (dict(masks=[]), "masks has 0 entries but there are 2 images"),
        (dict(extra_images=[[]]), "extra_images has 1 entries but there are 2 images"),
        (dict(bboxes=[None]), "bboxes has 1 entries but there are 2 images"),
        (dict(keypoints=[None, None, None]), "keypoints has 3 entries but there are 2 images"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError) as e:
            p.apply_batch(imgs, **kwargs)
        assert str(e.value) == message
    out = p.apply_batch(imgs, masks=None, extra_images=None, bboxes=None, keypoints=None)
    assert all(t[1] == [] and t[8] == [] and t[2].shape == (0, 4) for t in out)
    assert all(t[4].shape == (0, 3) for t in out)


def test_per_sample_none_boxes():
    p = pipeline(bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"})
    boxes = np.array([[0.0, 0.0, 2.0, 2.0]])
    out = p.apply_batch([image(), image(), image()], bboxes=[boxes, None, boxes], keypoints=[None, np.ones((1, 2)), None])
    assert [t[3] for t in out] == [[0], [], [0]]
    assert [t[5] for t in out] == [[], [0], []]
    np.testing.assert_array_equal(out[2][2], boxes)


def test_array_names_in_batch():
    p = busy_pipeline()
    good = image(9, 8)
    with pytest.raises(TypeError) as e:
        p.apply_batch([good, good, np.zeros((9, 8))])
    assert str(e.value) == ARRAY_TEXT.format("image")
    with pytest.raises(TypeError) as e:
        p.apply_batch([good], masks=[[image(9, 8, 1), np.zeros((9, 8), np.uint8)]])
    assert str(e.value) == ARRAY_TEXT.format("masks")
    with pytest.raises(TypeError) as e:
        p.apply_batch([good], extra_images=[[np.zeros((9, 8, 1), np.float64)]])
    assert str(e.value) == ARRAY_TEXT.format("extra_images")
    with pytest.raises(ValueError) as e:
        p.apply_batch([good, good], bboxes=[None, np.zeros((2, 5))])
    assert str(e.value) == "bboxes must have shape (N, 2..4), got (2, 5)"
    with pytest.raises(ValueError) as e:
        p.apply_batch([good], keypoints=[np.zeros((1, 1))])
    assert str(e.value) == "keypoints must have shape (N, 2..4), got (1, 1)"


def test_argument_conversion_errors():
    p = busy_pipeline()
    good = [image(9, 8)]
    with pytest.raises(TypeError, match="images"):
        p.apply_batch("abc")
    with pytest.raises(TypeError, match="images"):
        p.apply_batch(None)
    with pytest.raises(TypeError, match="masks"):
        p.apply_batch(good, masks=[None])
    with pytest.raises(TypeError, match="masks"):
        p.apply_batch(good, masks=["ab"])
    with pytest.raises(TypeError, match="extra_images"):
        p.apply_batch(good, extra_images=5)
    with pytest.raises(TypeError, match="bboxes"):
        p.apply_batch(good, bboxes=[[[0.0, 0.0, 1.0, 1.0]]])
    with pytest.raises(TypeError, match="keypoints"):
        p.apply_batch(good, keypoints=[np.zeros((1, 2), np.float32)])
    with pytest.raises(OverflowError, match="num_threads"):
        p.apply_batch(good, num_threads=-1)
    with pytest.raises(TypeError, match="num_threads"):
        p.apply_batch(good, num_threads=2.0)
    with pytest.raises(TypeError, match="record"):
        p.apply_batch(good, record=None)


def test_first_failing_sample_reported():
    p = busy_pipeline()
    imgs = [image(9, 8), image(9, 8, dtype=np.uint16), image(9, 8), image(9, 8, dtype=np.int32)]
    for threads in (None, 1, 4):
        with pytest.raises(ValueError) as e:
            p.apply_batch(imgs, num_threads=threads)
        assert str(e.value) == "sample 1: invalid input: image dtype must be uint8 or float32, got uint16"


def test_transform_failure_in_a_sample():
    p = pipeline({"type": "CenterCrop", "height": 8, "width": 8})
    with pytest.raises(ValueError) as e:
        p.apply_batch([image(9, 9), image(9, 9), image(5, 9), image(4, 4)])
    assert str(e.value) == "sample 2: invalid input: CenterCrop: crop size 8x8 is larger than the 5x9 image"


def test_huge_views_in_a_batch():
    big = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (2_000_000, 2_000_000, 1))
    p = pipeline()
    with pytest.raises(ValueError) as e:
        p.apply_batch([image(), big, image(dtype=np.uint16)], num_threads=2)
    assert str(e.value).startswith("sample 1: invalid input: the input image would be 2000000x2000000x1, over")
    # a lower failing index wins over a refused view
    with pytest.raises(ValueError) as e:
        p.apply_batch([image(), image(dtype=np.uint16), image()], masks=[[], [], [big]])
    assert str(e.value) == "sample 1: invalid input: image dtype must be uint8 or float32, got uint16"
    with pytest.raises(ValueError) as e:
        p.apply_batch([image(6, 5)] * 2, masks=[[], [big]])
    assert str(e.value) == "sample 1: invalid input: mask 0 has shape (2000000, 2000000) but the image is (6, 5)"


def test_thread_count_cap():
    with pytest.raises(ValueError) as e:
        pipeline().apply_batch([image()], num_threads=1025)
    assert str(e.value) == "cannot build thread pool: num_threads must be at most 1024, got 1025"
    with pytest.raises(ValueError) as e:
        pipeline().apply_batch([image()], num_threads=2**64 - 1)
    assert str(e.value).startswith("cannot build thread pool: ")


def test_pool_cache_names_and_reuse():
    result = run_python(
        """
        import os, numpy as np, vorns._vorns as m
        def names():
            out = []
            for t in os.listdir("/proc/self/task"):
                out.append(open(f"/proc/self/task/{t}/comm").read().strip())
            return sorted(n for n in out if n.startswith("vorns-") and n[6:].isdigit())
        p = m._Pipeline('{"transforms":[{"type":"HorizontalFlip"}]}', 0)
        img = np.zeros((4, 4, 3), np.uint8)
        p.apply_batch([img] * 5, num_threads=0)
        p.apply_batch([img] * 5)
        assert names() == [], names()
        for n in (2, 4, 2):
            p.apply_batch([img] * 5, num_threads=n)
        q = m._Pipeline('{"transforms":[]}', 1)
        q.apply_batch([img], num_threads=4)
        assert names() == ["vorns-0", "vorns-0", "vorns-1", "vorns-1", "vorns-2", "vorns-3"], names()
        print("ok")
        """
    )
    assert result.stdout.strip() == "ok", result.stderr


@pytest.mark.skipif(
    not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 3,
    reason="needs an affinity mask of at least 3 processors",
)
@pytest.mark.parametrize("num_threads", [None, 0])
def test_default_pool_follows_the_affinity_mask(num_threads):
    # Pinned to two processors, a process's default pool starts two workers,
    # however many processors the machine has.
    pinned = sorted(os.sched_getaffinity(0))[:2]
    result = run_python(
        f"""
        import os, numpy as np, vorns._vorns as m
        os.sched_setaffinity(0, {pinned})
        p = m._Pipeline('{{"transforms":[{{"type":"HorizontalFlip"}}]}}', 0)
        img = np.zeros((4, 4, 3), np.uint8)
        before = len(os.listdir("/proc/self/task"))
        assert len(p.apply_batch([img] * 16, num_threads={num_threads})) == 16
        print(len(os.listdir("/proc/self/task")) - before)
        """
    )
    assert result.stdout.strip() == "2", result.stderr


def test_pool_that_cannot_start_is_reported():
    # Too little address space for a thousand thread stacks: the pool fails to
    # build, the error is a ValueError and the process carries on.
    result = run_python(
        """
        import re, resource, numpy as np, vorns._vorns as m
        p = m._Pipeline('{"transforms":[{"type":"HorizontalFlip"}]}', 0)
        img = np.zeros((4, 4, 3), np.uint8)
        want = p.apply_batch([img] * 3, seed=1, num_threads=2)
        usage = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (usage + (256 << 20), resource.RLIM_INFINITY))
        try:
            p.apply_batch([img], num_threads=1000)
        except ValueError as e:
            pattern = r"cannot build thread pool: could not start worker thread \\d+ of 1000: .+"
            assert re.fullmatch(pattern, str(e)), str(e)
        else:
            raise AssertionError("no error")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        got = p.apply_batch([img] * 3, seed=1, num_threads=2)
        assert all((a[0] == b[0]).all() for a, b in zip(want, got))
        print("ok")
        """
    )
    assert result.stdout.strip() == "ok", result.stderr


STACK = 64 << 20  # each worker thread's stack, from the child's stack limit


def stack_limit_allows(size):
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    return hard == resource.RLIM_INFINITY or hard >= size


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="memory is the sanitizer's")
@pytest.mark.skipif(not hasattr(os, "sched_getaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs an affinity mask of at least 2 processors")
@pytest.mark.skipif(not stack_limit_allows(STACK), reason="needs a stack limit of 64 MiB")
def test_the_shared_pool_starts_with_fewer_workers_rather_than_refuse():
    # Room for one worker's stack and a half, and no shared pool yet: a pool
    # of a worker per processor is refused, while a batch with num_threads
    # None or 0 runs on a shared pool of one worker, or of none.
    def big_stacks():
        resource.setrlimit(resource.RLIMIT_STACK, (STACK, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    result = run_python(
        f"""
        import os, resource, numpy as np, vorns._vorns as m
        cpus = len(os.sched_getaffinity(0))
        p = m._Pipeline('{{"transforms":[{{"type":"HorizontalFlip", "p": 1.0}}]}}', 0)
        img = np.arange(48, dtype=np.uint8).reshape(4, 4, 3)
        p.apply(img)
        size = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) << 10
        resource.setrlimit(resource.RLIMIT_AS, (size + {STACK} * 3 // 2, resource.RLIM_INFINITY))
        try:
            p.apply_batch([img] * 4, num_threads=cpus)
        except ValueError:
            pass
        else:
            raise AssertionError(f"{{cpus}} threads started")
        threads = len(os.listdir("/proc/self/task"))
        for num_threads in (None, 0):
            assert all((r[0] == img[:, ::-1]).all() for r in p.apply_batch([img] * 4, num_threads=num_threads))
        started = len(os.listdir("/proc/self/task")) - threads
        assert started in (0, 1), started
        print("ok")
        """,
        preexec_fn=big_stacks,
    )
    assert result.stdout.strip() == "ok", result.stderr


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_batches_work_in_a_forked_child():
    p = busy_pipeline()
    data = samples(8)
    want = p.apply_batch(**data, seed=5, num_threads=2)
    assert p.apply_batch(**data, seed=5)[0][7] == want[0][7]
    pid = os.fork()
    if pid == 0:  # the child: never return into pytest
        code = 1
        try:
            signal.alarm(30)
            for threads in (2, None, 3, 0):
                got = p.apply_batch(**data, seed=5, num_threads=threads)
                for a, b in zip(want, got):
                    assert_same_result(a, b)
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    # the parent's pools still work
    got = p.apply_batch(**data, seed=5, num_threads=2)
    assert_same_result(want[3], got[3])


def test_python_threads_share_a_pipeline():
    p = busy_pipeline()
    data = samples(4)
    kw = {k: v[0] for k, v in data.items() if k != "images"}
    img = data["images"][1]
    seeds = list(range(200))
    want = {s: p.apply(img, **kw, seed=s, record=True) for s in seeds}
    got = {}
    errors = []

    def work(part):
        try:
            for s in part:
                got[s] = p.apply(img, **kw, seed=s, record=True)
            got[("batch", part[0])] = p.apply_batch(**data, seed=part[0], num_threads=2)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(seeds[i::8],)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for s in seeds:
        assert_same_result(want[s], got[s])
    for i in range(8):
        serial = p.apply_batch(**data, seed=i)
        for a, b in zip(serial, got[("batch", i)]):
            assert_same_result(a, b)


def test_order_of_checks():
    p = busy_pipeline()
    bad = np.zeros((9, 8))
    good = image(9, 8)
    # every argument is converted before any array is looked at
    conversions = [
        (dict(images=[bad], masks=[[bad]], bboxes=[None, [[1.0]]]), "bboxes"),
        (dict(images=[bad], keypoints=[], seed=-1.5), "seed"),
        (dict(images=[bad], seed=1, num_threads=-1, record=None), "num_threads"),
        (dict(images=[bad], record=1), "record"),
        (dict(images=[bad], masks=[], extra_images=[None]), "extra_images"),
    ]
    for kwargs, name in conversions:
        with pytest.raises((TypeError, OverflowError), match=name):
            p.apply_batch(**kwargs)
    # then images, masks, extra images, boxes and keypoints, each whole before the next
    checks = [
        (dict(images=[good, bad], masks=[]), TypeError, ARRAY_TEXT.format("image")),
        (dict(images=[good], masks=[], extra_images=[[bad]]), ValueError,
         "masks has 0 entries but there are 1 images"),
        (dict(images=[good, good], masks=[[], [bad]], extra_images=[]), TypeError, ARRAY_TEXT.format("masks")),
        (dict(images=[good], extra_images=[], bboxes=[np.zeros((1, 7))]), ValueError,
         "extra_images has 0 entries but there are 1 images"),
        (dict(images=[good], extra_images=[[bad]], bboxes=[]), TypeError, ARRAY_TEXT.format("extra_images")),
        (dict(images=[good], bboxes=[], keypoints=[np.zeros((1, 7))]), ValueError,
         "bboxes has 0 entries but there are 1 images"),
        (dict(images=[good], bboxes=[np.zeros((1, 7))], keypoints=[]), ValueError,
         "bboxes must have shape (N, 2..4), got (1, 7)"),
        (dict(images=[good], keypoints=[None, None]), ValueError, "keypoints has 2 entries but there are 1 images"),
    ]
    for kwargs, error, message in checks:
        with pytest.raises(error) as e:
            p.apply_batch(**kwargs)
        assert str(e.value) == message


def test_batch_seed_drawn_only_after_conversions_and_pool():
    a, b = busy_pipeline(seed=4), busy_pipeline(seed=4)
    good = [image(9, 8), image(9, 8)]
    failures = [
        (TypeError, dict(images=[good[0], np.zeros((2, 2))])),
        (TypeError, dict(images=good, record=None)),
        (ValueError, dict(images=good, masks=[[]])),
        (ValueError, dict(images=good, keypoints=[None, np.zeros((1, 5))])),
        (ValueError, dict(images=good, num_threads=1025)),
    ]
    for error, kwargs in failures:
        with pytest.raises(error):
            a.apply_batch(**kwargs)
    assert a.next_seed() == b.next_seed()
    # a failing sample comes after the draw, which stays spent
    with pytest.raises(ValueError, match="^sample 1: "):
        a.apply_batch([good[0], image(9, 8, dtype=np.uint16)], num_threads=2)
    b.next_seed()
    assert a.next_seed() == b.next_seed()
