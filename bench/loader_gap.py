"""A loader's batches with a training step between them.

    PYTHONPATH=<dir holding the vorns package> python bench/loader_gap.py [--step S] [--batch N]

Runs `apply_batch` (8 threads) on the Classification pipeline of
bench_api.py, 375x500x3 uint8 images, then holds the results for --step
seconds of busy work on the calling thread (the training step) before
dropping them, as a loader feeding a training loop does. Prints the median
wall time, processor time and minor page faults per batch. Memory that the
allocator returned to the system during the step comes back through page
faults, zeroed by the kernel; compare --step 0 with a step of a few seconds.
"""

import argparse
import os
import resource
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_api  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--step", type=float, default=3.0, help="seconds between batches")
    ap.add_argument("--batch", type=int, default=256)
    ap.add_argument("--batches", type=int, default=8)
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()

    rng = np.random.default_rng(0)
    images = [rng.integers(0, 256, (bench_api.H, bench_api.W, 3), dtype=np.uint8)
              for _ in range(args.batch)]
    steps, _ = bench_api.classification(images[0])
    p = bench_api.pipeline(*steps)

    def faults():
        return resource.getrusage(resource.RUSAGE_SELF).ru_minflt

    rows = []
    for i in range(args.batches):
        f0, c0, t0 = faults(), time.process_time(), time.perf_counter()
        out = p.apply_batch(images, seed=i, num_threads=args.threads)
        t1, c1, f1 = time.perf_counter(), time.process_time(), faults()
        start = time.perf_counter()
        while time.perf_counter() - start < args.step:
            pass
        del out
        if i >= 2:  # the first batches set the heap up
            rows.append(((t1 - t0) * 1e3, (c1 - c0) * 1e3, f1 - f0))
    med = [statistics.median(r[k] for r in rows) for k in range(3)]
    print(f"step {args.step:g} s, {args.batch} images, {args.threads} threads: per batch "
          f"{med[0]:.1f} ms wall, {med[1]:.1f} ms processor, {med[2]:.0f} minor faults")


if __name__ == "__main__":
    main()
