"""How the memory of vorns' results goes back to the system, and how address space is reserved.

    PYTHONPATH=<dir holding the vorns package> python bench/memory.py steps --threads 6 --images 6
    python bench/memory.py steps --threads 8 --images 16 [--later apply|batch|small|none] [--later-size 500] [--max-steps 12]
    python bench/memory.py delay [--first-images 4 --first-size 2000 --gap 3] [--second-images 4 --second-size 4000]
    python bench/memory.py vmsize --threads 6 [--limit 1G]
    python bench/memory.py cap --limit 1G --scenario batch4000 [--threads 6]
    python bench/memory.py cap --limit 1300M --scenario apply500
    python bench/memory.py cap --limit 1G --scenario hold4000
    python bench/memory.py single --size 20000 [--count 1] [--before 0] [--limit 1G]
    python bench/memory.py workers --threads 8 --images 8 --size 10 [--runs 10]

Every figure is read from /proc/self/status: VmRSS (the memory the process
holds) and VmSize (the address space it has reserved), in MiB = kB / 1024.
The work is a pipeline of one Resize that turns an 8x8x3 uint8 image into
an HxWx3 result; results are freed with `del` and `gc.collect()`.

- steps: after one 100x100x3 warm-up apply, `apply_batch` of --images images
  to 9000x9000x3 on --threads threads, results freed. Then, until RSS is
  back within 50 MiB of its level after the warm-up (or --max-steps): sleep
  11 s, make one later call (--later apply: one apply to SxSx3, S being
  --later-size, 500 by default; batch: `apply_batch` of --threads images to
  SxSx3 on --threads threads;
  small: one 100x100x3 apply; none: nothing), free it, print RSS and the
  call made. Freed memory goes back to the system only when a later call
  comes after the allocator's purge delay, and then a part per call.
- delay: what the purge delay counts from. After a 100x100x3 warm-up apply,
  optionally a first batch (--first-images results of --first-size, 0 for
  none) freed --gap seconds before a second batch (--second-images results
  of --second-size), both on --threads threads; then one apply to SxSx3 (S
  being --later-size) every --interval seconds, each logged with the time
  since each free, until RSS is back within 50 MiB of its level after the
  warm-up (or --max-time seconds have passed after the second free). It
  prints each call at which RSS fell by more than 10 MiB.
- vmsize: VmSize at each stage, from before NumPy is imported to after a
  batch of --threads 2000x2000x3 results on --threads threads and two
  rounds of sleep 11 s + a 500x500x3 apply: the address space reserved
  never goes down. --limit sets RLIMIT_AS first, as cap does, and a batch
  that the limit refuses is logged with its error: MemoryError, or the
  ValueError of a worker thread that the system would not start.
- cap: sets RLIMIT_AS to --limit before NumPy or vorns is imported, runs the
  scenario (apply500: one 500x500x3 apply; batch4000: `apply_batch` of 6
  4000x4000x3 images on --threads threads; hold4000: applies to 4000x4000x3,
  each result held, until MemoryError or 12, with VmSize after each, then
  all freed) and reports OK or MemoryError, then tries NumPy allocations of
  100e6 and 500e6 bytes (filled) under the same limit.
- single: VmSize and RSS after a 100x100x3 first call, while --count
  results of --size x --size x 3 (1 by default) are held, and after they
  are freed: the address space results take beyond the first reservation,
  and whether it and their memory are kept. --before S makes and frees one
  SxSx3 result first (figures count from after it).
  --limit sets RLIMIT_AS first, as cap does.
- workers: the VmSize that one `apply_batch` of --images images to
  --size x --size x 3 on --threads threads adds, after a 500x500x3 apply has
  made the first reservation, and the C library heaps it adds (as
  malloc_info counts them), in --runs fresh processes. Each worker starts
  with its stack and takes a C library heap of its own when it first works
  on an image, while the C library's limit on heaps allows; a worker that
  gets no image takes none.

A `steps` run makes one later call every 11 s until RSS is back: with
`--later apply` or `batch` 2 or 3 steps, 23 to 35 s; with `small` or `none`,
which give nothing back, all --max-steps steps (132 s by default). A `delay`
run takes about 10 s after its first free. The allocator's settings can
be set in front of the command to see their effect, e.g.
`MIMALLOC_PURGE_DELAY=0`, `MIMALLOC_ARENA_RESERVE=64M`, `MALLOC_ARENA_MAX=1`.
NumPy and vorns are imported inside the functions, so that `vmsize` and
`cap` can measure or limit the process before they are loaded.
"""

import argparse
import gc
import json
import sys
import time

T0 = time.time()


def status():
    """(VmRSS, VmSize) of this process in MiB."""
    found = {}
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmSize:")):
                key, value = line.split(":")
                found[key] = int(value.split()[0]) / 1024.0
    return found["VmRSS"], found["VmSize"]


def log(msg):
    rss, size = status()
    print(f"[{time.time() - T0:6.1f}s] {msg:55s} RSS {rss:7.0f} MiB  VmSize {size:7.0f} MiB",
          flush=True)


_pipelines = {}


def pipeline(h, w):
    """A pipeline of one Resize to h x w, built once."""
    from vorns import _vorns
    if (h, w) not in _pipelines:
        doc = {"transforms": [{"type": "Resize", "height": h, "width": w}]}
        _pipelines[(h, w)] = _vorns._Pipeline(json.dumps(doc))
    return _pipelines[(h, w)]


def small_image():
    import numpy as np
    return np.zeros((8, 8, 3), np.uint8)


def apply(h, w):
    out = pipeline(h, w).apply(small_image())
    del out
    gc.collect()


def batch(h, w, n, threads):
    images = [small_image() for _ in range(n)]
    out = pipeline(h, w).apply_batch(images, num_threads=threads)
    del out
    gc.collect()


def run_steps(args):
    import numpy as np  # noqa: F401
    from vorns import _vorns  # noqa: F401

    t, n, later, size = args.threads, args.images, args.later, args.later_size
    log(f"start threads={t} images={n} later={later}"
        + (f" later-size={size}" if later in ("apply", "batch") else ""))
    apply(100, 100)  # warm-up: the first call sets the heap up
    base, _ = status()
    log("after warm-up apply 100x100x3")
    batch(9000, 9000, n, t)
    log(f"batch {n}x9000x9000x3 on {t} threads, freed")
    calls = 0
    back = False
    step = 0
    for step in range(1, args.max_steps + 1):
        time.sleep(11)
        if later == "apply":
            apply(size, size)
            made = f"apply {size}x{size}x3"
        elif later == "batch":
            batch(size, size, t, t)
            made = f"batch {t}x{size}x{size}x3 on {t} threads"
        elif later == "small":
            apply(100, 100)
            made = "apply 100x100x3"
        else:
            made = "no call"
        if later != "none":
            calls += 1
        log(f"step {step}: sleep 11 s + {made}")
        if status()[0] < base + 50:
            back = True
            break
    rss = status()[0]
    verdict = "back within 50 MiB of the warm-up level" if back else "not back within 50 MiB"
    print(f"RESULT threads={t} images={n} later={later}: {verdict} after {step} steps, "
          f"{calls} later calls, final RSS {rss:.0f} MiB (warm-up {base:.0f} MiB)", flush=True)


def run_delay(args):
    import numpy as np  # noqa: F401
    from vorns import _vorns  # noqa: F401

    t, size = args.threads, args.later_size
    apply(100, 100)  # warm-up: the first call sets the heap up
    base, _ = status()
    log("after warm-up apply 100x100x3")
    first_free = None
    if args.first_images:
        n, s = args.first_images, args.first_size
        batch(s, s, n, t)
        first_free = time.time()
        log(f"batch {n}x{s}x{s}x3 on {t} threads, freed")
        time.sleep(args.gap)
    n, s = args.second_images, args.second_size
    batch(s, s, n, t)
    second_free = time.time()
    log(f"batch {n}x{s}x{s}x3 on {t} threads, freed")
    falls = []
    held = status()[0]
    while time.time() - second_free < args.max_time and held >= base + 50:
        time.sleep(args.interval)
        called = time.time()
        apply(size, size)
        since = f"{called - second_free:.1f} s after the last free"
        if first_free is not None:
            since += f", {called - first_free:.1f} s after the first"
        log(f"apply {size}x{size}x3 made {since}")
        rss = status()[0]
        if rss < held - 10:
            falls.append(f"by {held - rss:.0f} MiB at the apply made {since}")
        held = rss
    print(f"RESULT first={args.first_images}x{args.first_size} gap={args.gap} s "
          f"second={n}x{s}: RSS fell " + ("; ".join(falls) if falls else "at no call")
          + f"; final RSS {held:.0f} MiB (warm-up {base:.0f} MiB)", flush=True)


def run_vmsize(args):
    k = args.threads
    log("before importing numpy")
    import numpy as np  # noqa: F401
    log("after importing numpy")
    from vorns import _vorns  # noqa: F401
    log("after importing vorns._vorns")
    pipeline(100, 100)
    log("after building a pipeline")
    apply(100, 100)
    log("after apply 100x100x3")
    apply(500, 500)
    log("after apply 500x500x3")
    try:
        batch(2000, 2000, k, k)
        log(f"after batch {k}x2000x2000x3 on {k} threads")
    except (MemoryError, ValueError) as e:  # under a tight --limit: no memory, or no thread
        log(f"batch {k}x2000x2000x3 on {k} threads: {type(e).__name__} {e}")
    for _ in range(2):
        time.sleep(11)
        apply(500, 500)
        log("after sleep 11 s + apply 500x500x3")


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    suffix = text[-1].upper()
    if suffix in units:
        return int(float(text[:-1]) * units[suffix])
    return int(text)


def set_address_space_limit(text):
    """Sets RLIMIT_AS to `text` (see parse_size), before NumPy or vorns loads; returns it in bytes."""
    import resource
    limit = parse_size(text)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return limit


def attempt(name, fn):
    try:
        fn()
        log(f"{name}: OK")
    except MemoryError as e:
        log(f"{name}: MemoryError {e}")
    except Exception as e:  # anything else the limit brings out is reported, not hidden
        log(f"{name}: {type(e).__name__} {e}")


def hold(size, count):
    """Up to `count` results of size x size x 3, made one after another and
    held, each logged, until one raises MemoryError; returns the list."""
    held = []
    for i in range(1, count + 1):
        try:
            held.append(pipeline(size, size).apply(small_image())[0])
        except MemoryError:
            log(f"apply {size}x{size}x3 number {i}: MemoryError")
            break
        log(f"apply {size}x{size}x3 number {i} ({held[-1].nbytes / 2**20:.0f} MiB), held")
    return held


def run_cap(args, limit):
    import numpy as np
    from vorns import _vorns  # noqa: F401

    pipeline(500, 500)
    pipeline(4000, 4000)
    print(f"RLIMIT_AS {limit / 2**20:.0f} MiB, scenario {args.scenario}, threads {args.threads}",
          flush=True)
    log("after imports")
    if args.scenario == "apply500":
        attempt("apply 500x500x3", lambda: apply(500, 500))
    elif args.scenario == "hold4000":
        hold(4000, 12)  # the results go with the list
        gc.collect()
    else:
        attempt(f"batch 6x4000x4000x3 on {args.threads} threads",
                lambda: batch(4000, 4000, 6, args.threads))

    def numpy_alloc(n):
        a = np.empty(n, np.uint8)
        a.fill(1)
        del a

    attempt("numpy 100e6 uint8 + fill", lambda: numpy_alloc(100_000_000))
    attempt("numpy 500e6 uint8 + fill", lambda: numpy_alloc(500_000_000))


def run_single(args):
    import numpy as np  # noqa: F401
    from vorns import _vorns  # noqa: F401

    s = args.size
    apply(100, 100)
    log("after apply 100x100x3")
    if args.before:
        apply(args.before, args.before)
        log(f"after apply {args.before}x{args.before}x3, freed")
    before = status()
    held = hold(s, args.count)
    during = status()
    n = len(held)
    del held
    gc.collect()
    after = status()
    log(f"{n} results of {s}x{s}x3 freed")
    print(f"RESULT {n} x {s}x{s}x3: VmSize {during[1] - before[1]:+.0f} MiB held, "
          f"{after[1] - before[1]:+.0f} MiB after the free; RSS {during[0] - before[0]:+.0f} MiB held, "
          f"{after[0] - before[0]:+.0f} MiB after the free", flush=True)


def run_workers(args):
    """One batch in this process when --runs is 0, else --runs fresh processes."""
    if args.runs:
        import subprocess
        command = [sys.executable, __file__, "workers", "--threads", str(args.threads),
                   "--images", str(args.images), "--size", str(args.size), "--runs", "0"]
        for _ in range(args.runs):
            subprocess.run(command, check=True)
        return
    import numpy as np  # noqa: F401
    from vorns import _vorns  # noqa: F401

    apply(500, 500)  # the first call makes the allocator's first reservation
    before, heaps_before = status()[1], c_library_heaps()
    batch(args.size, args.size, args.images, args.threads)
    added = status()[1] - before
    heaps = "?" if heaps_before is None else c_library_heaps() - heaps_before
    print(f"batch {args.images}x{args.size}x{args.size}x3 on {args.threads} threads: VmSize {added:+.0f} MiB, "
          f"{added / args.threads:.1f} MiB per thread, {heaps} C library heaps more", flush=True)


def c_library_heaps():
    """The heaps (arenas) of the C library's malloc, as malloc_info counts them; None without it."""
    import ctypes
    import re
    import tempfile
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "malloc_info"):  # not glibc
        return None
    libc.fopen.restype = ctypes.c_void_p
    libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.malloc_info.argtypes = [ctypes.c_int, ctypes.c_void_p]
    libc.fclose.argtypes = [ctypes.c_void_p]
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        stream = libc.fopen(f.name.encode(), b"w")
        libc.malloc_info(0, stream)
        libc.fclose(stream)
        return len(re.findall(r'<heap nr="', open(f.name).read()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command")
    sub.required = True
    p = sub.add_parser("steps", help="RSS after a large batch, step by step")
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--images", type=int, default=6)
    p.add_argument("--later", choices=["apply", "batch", "small", "none"], default="apply")
    p.add_argument("--later-size", type=int, default=500,
                   help="side of the later call's results (apply and batch)")
    p.add_argument("--max-steps", type=int, default=12)
    p = sub.add_parser("delay", help="when freed memory goes back, after one or two frees")
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--first-images", type=int, default=0, help="0: no first batch")
    p.add_argument("--first-size", type=int, default=2000)
    p.add_argument("--gap", type=float, default=3.0, help="seconds between the two frees")
    p.add_argument("--second-images", type=int, default=4)
    p.add_argument("--second-size", type=int, default=4000)
    p.add_argument("--interval", type=float, default=0.5, help="seconds between later calls")
    p.add_argument("--later-size", type=int, default=500)
    p.add_argument("--max-time", type=float, default=15.0)
    p = sub.add_parser("vmsize", help="VmSize at each stage")
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--limit", help="RLIMIT_AS to set first, as for cap")
    p = sub.add_parser("cap", help="calls and NumPy allocations under RLIMIT_AS")
    p.add_argument("--limit", required=True, help="bytes, or KiB, MiB or GiB with a K, M or G suffix")
    p.add_argument("--scenario", choices=["apply500", "batch4000", "hold4000"], required=True)
    p.add_argument("--threads", type=int, default=6)
    p = sub.add_parser("single", help="VmSize while one large result is held and after its free")
    p.add_argument("--size", type=int, default=20000)
    p.add_argument("--count", type=int, default=1, help="results held at once")
    p.add_argument("--before", type=int, default=0,
                   help="side of a result made and freed first (0: none)")
    p.add_argument("--limit", help="RLIMIT_AS to set first, as for cap")
    p = sub.add_parser("workers", help="VmSize that one batch's workers add")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--images", type=int, default=8)
    p.add_argument("--size", type=int, default=2000)
    p.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()

    if args.command == "cap":
        run_cap(args, set_address_space_limit(args.limit))
        return
    if getattr(args, "limit", None):  # vmsize and single: before NumPy or vorns loads
        print(f"RLIMIT_AS {set_address_space_limit(args.limit) / 2**20:.0f} MiB", flush=True)
    if args.command == "workers":
        run_workers(args)
    elif args.command == "vmsize":
        run_vmsize(args)
    elif args.command == "single":
        run_single(args)
    elif args.command == "delay":
        run_delay(args)
    else:
        run_steps(args)


if __name__ == "__main__":
    sys.exit(main())
