"""Forked workers: a pipeline seeded from entropy draws fresh seeds in each child;
a pipeline given a seed carries its stream on unchanged."""

import multiprocessing
import os
import signal

import numpy as np
import pytest

from conftest import image, pipeline
import vorns._vorns as m

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")

EMPTY = '{"transforms":[]}'


def draws_in_child(p, count=4):
    """The seeds a forked child draws from p: apply (no seed) then next_seed."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: never return into pytest
        code = 1
        try:
            signal.alarm(30)
            os.close(read)
            seeds = [p.apply(image(), seed=None)[7]] + [p.next_seed() for _ in range(count - 1)]
            os.write(write, (" ".join(map(str, seeds))).encode())
            code = 0
        finally:
            os._exit(code)
    os.close(write)
    with os.fdopen(read) as f:
        text = f.read()
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    return [int(v) for v in text.split()]


def test_entropy_seeded_pipeline_reseeds_in_each_child():
    p = pipeline({"type": "HorizontalFlip"}, seed=None)
    p.next_seed()
    first, second = draws_in_child(p), draws_in_child(p)
    own = [p.next_seed() for _ in range(4)]
    assert len({*first, *second, *own}) == 12
    # the parent's stream is untouched by its children
    assert own != first


@pytest.mark.parametrize("args", [(None,), ()], ids=["None", "no argument"])
def test_entropy_after_set_seed_none_also_reseeds(args):
    p = m._Pipeline(EMPTY, 5)
    p.set_seed(*args)
    assert draws_in_child(p) != draws_in_child(p)
    assert p.next_seed() != m._Pipeline(EMPTY, 5).next_seed()


# set_seed restarts the stream as the constructor starts it over the whole
# range, the top bit included: 2^63 + 5 is not 5.
@pytest.mark.parametrize(
    "seed",
    [11, 2**63, 2**63 + 5, 2**64 - 1, np.uint64(2**64 - 1)],
    ids=["11", "2^63", "2^63 + 5", "2^64 - 1", "numpy 2^64 - 1"],
)
def test_explicit_seed_is_kept_in_children(seed):
    want = m._Pipeline(EMPTY, int(seed))
    expected = [want.next_seed() for _ in range(4)]
    if seed >= 2**63:
        low = m._Pipeline(EMPTY, int(seed) - 2**63)
        assert expected != [low.next_seed() for _ in range(4)]
    for make in (lambda: m._Pipeline(EMPTY, 11), lambda: m._Pipeline(EMPTY, None)):
        p = make()
        p.next_seed()
        p.set_seed(seed)
        assert draws_in_child(p) == expected
        assert draws_in_child(p) == expected
        assert [p.next_seed() for _ in range(4)] == expected


def seeds_of_task(_):
    return [SHARED.apply(image(), seed=None)[7] for _ in range(3)] + [SHARED.next_seed()]


SHARED = None


@pytest.mark.parametrize("seed", [None, 21])
def test_fork_pool_workers(seed):
    global SHARED
    SHARED = m._Pipeline(EMPTY, seed)
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool:
        results = pool.map(seeds_of_task, range(8), chunksize=1)
    with context.Pool(2) as pool:
        again = pool.map(seeds_of_task, range(8), chunksize=1)
    draws = [s for r in results + again for s in r]
    if seed is None:
        # 16 tasks over four forked workers: no worker repeats another, no
        # round of workers repeats the one before
        assert len(set(draws)) == len(draws)
    else:
        # every worker starts from the parent's stream as it was
        expected = m._Pipeline(EMPTY, seed)
        assert set(draws) <= {expected.next_seed() for _ in range(4 * 8)}
        assert results[0] == again[0]
