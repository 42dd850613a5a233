"""The benchmark a user would run: vorns through its Python API beside OpenCV.

    python bench/bench_api.py [--size 1024] [--repeats 15] [--batch 64]
                              [--threads 1,2,4,8] [--only kinds|pipelines]
                              [--baseline other/_vorns.abi3.so] [--stat median|best]
                              [--calls 1]

0. Per call: an empty pipeline on a tiny image beside a NumPy copy of it.
1. Kinds. Each kind as a one-transform pipeline (p=1) through
   `_Pipeline.apply`, on one thread, on a size x size x 3 image of uint8 and
   of float32, beside its OpenCV (or NumPy) counterpart doing the same work.
   The two are timed in interleaved repeats (in a new order every repeat)
   and the medians compared: the table gives both times, vorns / peer, and
   vorns / a NumPy copy of vorns' own output (the floor for flips, crops
   and pads). The rows of colour and other kinds come from the
   bench/rows_*.py files (imported when present); a kind this build cannot
   apply is left out.
2. Pipelines. Classification, Detection and Segmentation on 375x500x3 uint8
   images, as images per second for the `apply` loop (keeping its results,
   as a loader building a batch does) and for `apply_batch`
   with each thread count; efficiency is images/s with n threads divided by
   n times images/s with one thread, and CPU efficiency the processor time
   of the process per batch with one thread divided by that with n threads
   (it stays near 1 when the threads add no work of their own, however busy
   the machine is).

With --calls K (K > 1) every timed sample of a kind is a short loop: one
untimed call, then K calls timed together, as a loop of calls runs them;
each function then writes to the block its own previous call freed (see
bench/README.md on why that matters).

Absolute times drift on a shared machine; interleaving puts both sides of a
ratio under the same load. Run it on an idle machine for batch efficiencies.
"""

import argparse
import glob
import importlib.machinery
import importlib.util
import json
import math
import os
import random
import statistics
import sys
import time

# NumPy's BLAS threads would otherwise spin beside the pool's workers and take
# their processors; nothing here uses BLAS.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import cv2  # noqa: E402
import numpy as np  # noqa: E402

from vorns import _vorns

HERE = os.path.dirname(os.path.abspath(__file__))


def pipeline(*transforms, bbox_params=None, module=None):
    doc = {"transforms": list(transforms), "p": 1.0, "bbox_params": bbox_params}
    return (module or _vorns)._Pipeline(json.dumps(doc), 0)


def load_build(path):
    """Another build's extension module, loaded beside this one."""
    loader = importlib.machinery.ExtensionFileLoader("_vorns", path)
    spec = importlib.util.spec_from_file_location("_vorns", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def applies(transform, img):
    """False when this build refuses to apply the kind."""
    try:
        pipeline(transform).apply(img, seed=0)
    except ValueError as e:
        if "cannot be applied" in str(e):
            return False
        raise
    return True


# ---------------------------------------------------------------------------
# Kinds


def _rotate_peer(angle):
    def peer(img):
        h, w = img.shape[:2]
        m = cv2.getRotationMatrix2D(((w - 1) / 2, (h - 1) / 2), angle, 1.0)
        return cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    return peer


def _affine_peer(img):
    h, w = img.shape[:2]
    m = cv2.getRotationMatrix2D(((w - 1) / 2, (h - 1) / 2), 15.0, 0.9)
    return cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=0)


def _perspective_peer(img):
    h, w = img.shape[:2]
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    d = 0.07
    dst = np.float32([[d * w, d * h], [w * (1 - d), 0.5 * d * h], [w, h * (1 - d)],
                      [0.5 * d * w, h]])
    m = cv2.getPerspectiveTransform(src, dst)
    return cv2.warpPerspective(img, m, (w, h), flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)


def _elastic_peer(img):
    # Draw the field, blur it, scale it and remap through it.
    h, w = img.shape[:2]
    rng = np.random.default_rng(0)
    dx = rng.random((h, w), dtype=np.float32) * 2 - 1
    dy = rng.random((h, w), dtype=np.float32) * 2 - 1
    k = 17
    dx = cv2.GaussianBlur(dx, (k, k), 50.0) * 30.0
    dy = cv2.GaussianBlur(dy, (k, k), 50.0) * 30.0
    xs, ys = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    return cv2.remap(img, xs + dx, ys + dy, interpolation=cv2.INTER_LINEAR,
                     borderMode=cv2.BORDER_CONSTANT, borderValue=0)


def _resize_peer(side, inter):
    return lambda img: cv2.resize(img, (side, side), interpolation=inter)


def _crop_peer(side):
    def peer(img):
        h, w = img.shape[:2]
        y, x = (h - side) // 3, (w - side) // 3
        return img[y:y + side, x:x + side].copy()
    return peer


def _resized_crop_peer(img):
    h, w = img.shape[:2]
    side = int(round(math.sqrt(0.5) * min(h, w)))
    y, x = (h - side) // 2, (w - side) // 2
    return cv2.resize(img[y:y + side, x:x + side], (512, 512), interpolation=cv2.INTER_LINEAR)


def _pad_peer(border):
    return lambda img: cv2.copyMakeBorder(img, 128, 128, 128, 128, border, value=0)


def geometric_rows(size):
    half = size // 2
    linear = {"interpolation": "linear"}
    rows = [
        ("HorizontalFlip", {"type": "HorizontalFlip", "p": 1.0}, lambda a: cv2.flip(a, 1)),
        ("VerticalFlip", {"type": "VerticalFlip", "p": 1.0}, lambda a: cv2.flip(a, 0)),
        ("Transpose", {"type": "Transpose", "p": 1.0}, cv2.transpose),
        ("RandomRotate90 vs rotate 90", {"type": "RandomRotate90", "p": 1.0},
         lambda a: cv2.rotate(a, cv2.ROTATE_90_CLOCKWISE)),
        (f"RandomCrop {half} vs slice copy", {"type": "RandomCrop", "height": half,
                                              "width": half}, _crop_peer(half)),
        (f"CenterCrop {half} vs slice copy", {"type": "CenterCrop", "height": half,
                                              "width": half}, _crop_peer(half)),
        (f"RandomResizedCrop {half}", {"type": "RandomResizedCrop", "height": half, "width": half,
                                       "scale": [0.5, 0.5], "ratio": [1.0, 1.0]},
         _resized_crop_peer),
    ]
    for word, inter in [("nearest", cv2.INTER_NEAREST), ("linear", cv2.INTER_LINEAR),
                        ("cubic", cv2.INTER_CUBIC), ("area", cv2.INTER_AREA),
                        ("lanczos", cv2.INTER_LANCZOS4)]:
        rows.append((f"Resize {word} {size}->{half}",
                     {"type": "Resize", "height": half, "width": half, "interpolation": word},
                     _resize_peer(half, inter)))
    rows += [
        (f"LongestMaxSize {half}", {"type": "LongestMaxSize", "max_size": [half], **linear},
         _resize_peer(half, cv2.INTER_LINEAR)),
        ("PadIfNeeded +128, constant", {"type": "PadIfNeeded", "min_height": size + 256,
                                        "min_width": size + 256, "border_mode": "constant"},
         _pad_peer(cv2.BORDER_CONSTANT)),
        ("PadIfNeeded +128, reflect101", {"type": "PadIfNeeded", "min_height": size + 256,
                                          "min_width": size + 256, "border_mode": "reflect101"},
         _pad_peer(cv2.BORDER_REFLECT_101)),
        ("Rotate 30", {"type": "Rotate", "limit": [30, 30], "p": 1.0}, _rotate_peer(30.0)),
        ("Affine rotate 15, scale 0.9", {"type": "Affine", "rotate": [15, 15],
                                         "scale_x": [0.9, 0.9], "scale_y": [0.9, 0.9],
                                         "p": 1.0}, _affine_peer),
        ("ShiftScaleRotate", {"type": "ShiftScaleRotate", "p": 1.0}, _affine_peer),
        ("Perspective", {"type": "Perspective", "scale": [0.05, 0.1], "p": 1.0},
         _perspective_peer),
        ("ElasticTransform vs field + blur + remap",
         {"type": "ElasticTransform", "alpha": 30.0, "sigma": 5.0, "p": 1.0}, _elastic_peer),
    ]
    return [(label, t, dt, peer) for label, t, peer in rows for dt in ("uint8", "float32")]


def imported_rows():
    """The ROWS lists of bench/rows_*.py: (label, transform, dtype, peer)."""
    rows = []
    for path in sorted(glob.glob(os.path.join(HERE, "rows_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except Exception as e:  # a broken rows file must not stop the run
            print(f"# {name}: not loaded ({e})", file=sys.stderr)
            continue
        rows += list(getattr(module, "ROWS", []))
    return rows


def test_image(size, dtype):
    rng = np.random.default_rng(0)
    img = rng.integers(0, 256, (size, size, 3), dtype=np.uint8)
    return img if dtype == "uint8" else img.astype(np.float32) / 255.0


# How the repeats of one measurement are summarised: "median", or "best" (the
# shortest), which on a machine shared with bursts of other work estimates
# what an idle machine gives.
STAT = {"median": statistics.median, "best": min}
summary = statistics.median


def stat_name():
    return next(name for name, fn in STAT.items() if fn is summary)


def interleaved(fns, repeats, cpu=False, stat=None, calls=1):
    """Summary (see STAT; stat, else the --stat one) of the seconds of each
    function, timed once within every repeat; with cpu, also of the processor
    seconds of the whole process. With calls > 1 a function's turn is one
    untimed call, then `calls` calls timed together (seconds per call).

    Every repeat runs the functions in a new order (a fixed random sequence).
    In a fixed order the function after another one finds what that one left
    in the cache: the source it read, and a block it freed that NumPy's heap
    hands straight back to the next array of that size."""
    stat = stat or summary
    times = [[] for _ in fns]
    cpus = [[] for _ in fns]
    order = list(range(len(fns)))
    shuffle = random.Random(0).shuffle
    for fn in fns:
        fn()  # warm up
    for _ in range(repeats):
        shuffle(order)
        for k in order:
            if calls > 1:
                fns[k]()
            c0 = time.process_time()
            t0 = time.perf_counter()
            for _ in range(calls):
                fns[k]()
            times[k].append((time.perf_counter() - t0) / calls)
            cpus[k].append((time.process_time() - c0) / calls)
    walls = [stat(t) for t in times]
    return (walls, [stat(c) for c in cpus]) if cpu else walls


def bench_kinds(size, repeats, baseline=None, calls=1):
    cv2.setNumThreads(1)
    images = {dt: test_image(size, dt) for dt in ("uint8", "float32")}
    each = f", each a loop of {calls} calls" if calls > 1 else ""
    print(f"## Kinds: one transform through _Pipeline.apply, p=1, one thread, "
          f"{size}x{size}x3, {stat_name()} of {repeats} interleaved repeats{each}\n")
    head = "| kind | dtype | vorns ms | peer ms | vorns / peer | vorns / copy of output |"
    rule = "|---|---|---:|---:|---:|---:|"
    if baseline:
        head += " baseline ms | vorns / baseline |"
        rule += "---:|---:|"
    print(head)
    print(rule)
    for label, transform, dt, peer in geometric_rows(size) + imported_rows():
        img = images[dt]
        if not applies(transform, img):
            continue
        p = pipeline(transform)
        out = p.apply(img, seed=1)[0]
        fns = [lambda: p.apply(img, seed=1), lambda: peer(img), lambda: np.copy(out)]
        if baseline:
            try:
                b = pipeline(transform, module=baseline)
                b.apply(img, seed=1)
                fns.append(lambda: b.apply(img, seed=1))
            except ValueError:
                pass  # a kind the baseline build cannot apply
        t = interleaved(fns, repeats, calls=calls)
        row = (f"| {label} | {dt} | {t[0] * 1e3:.3f} | {t[1] * 1e3:.3f} | "
               f"{t[0] / t[1]:.2f} | {t[0] / t[2]:.2f} |")
        if baseline:
            row += f" {t[3] * 1e3:.3f} | {t[0] / t[3]:.2f} |" if len(t) > 3 else " - | - |"
        print(row, flush=True)
    print()


def bench_overhead(repeats):
    """What a call costs beyond its pixels: an empty pipeline on an 8x8 image
    (its result is a copy) beside NumPy copying the same image."""
    p = pipeline()
    img = np.zeros((8, 8, 3), np.uint8)
    n = 2000

    def calls():
        for _ in range(n):
            p.apply(img, seed=1)

    def copies():
        for _ in range(n):
            img.copy()

    ours, theirs = interleaved([calls, copies], repeats)
    print(f"## Per call: apply with an empty pipeline on 8x8x3 takes {ours / n * 1e6:.2f} us, "
          f"{ours / theirs:.1f}x a NumPy copy of the image ({theirs / n * 1e6:.2f} us)\n")


# ---------------------------------------------------------------------------
# Pipelines

H, W = 375, 500


def classification(img):
    steps = [{"type": "RandomResizedCrop", "height": 224, "width": 224},
             {"type": "HorizontalFlip", "p": 0.5}]
    extra = [{"type": "ColorJitter", "brightness": [0.6, 1.4], "contrast": [0.6, 1.4],
              "saturation": [0.6, 1.4], "hue": [-0.1, 0.1], "p": 0.8},
             {"type": "Normalize"}]
    skipped = [t["type"] for t in extra if not applies(t, img)]
    steps += [t for t in extra if t["type"] not in skipped]
    return steps, skipped


def bench_pipelines(batch, repeats, thread_counts):
    rng = np.random.default_rng(0)
    images = [rng.integers(0, 256, (H, W, 3), dtype=np.uint8) for _ in range(batch)]
    masks = [[rng.integers(0, 5, (H, W, 1), dtype=np.uint8)] for _ in range(batch)]

    def boxes():
        xy = rng.uniform(0, 1, (10, 2)) * [W - 60, H - 60]
        wh = rng.uniform(20, 60, (10, 2))
        return np.hstack([xy, xy + wh]).astype(np.float64)

    bboxes = [boxes() for _ in range(batch)]

    cls_steps, skipped = classification(images[0])
    cases = [
        ("Classification: RandomResizedCrop 224 + HorizontalFlip"
         + "".join(f" + {t['type']}" for t in cls_steps[2:])
         + ("" if not skipped else f" ({', '.join(skipped)} not applied by this build)"),
         pipeline(*cls_steps), {}),
        ("Detection: LongestMaxSize 512 + PadIfNeeded 512 + Affine + HorizontalFlip, "
         "10 pascal_voc boxes",
         pipeline({"type": "LongestMaxSize", "max_size": [512]},
                  {"type": "PadIfNeeded", "min_height": 512, "min_width": 512},
                  {"type": "Affine", "rotate": [-15, 15], "scale_x": [0.9, 1.1],
                   "scale_y": [0.9, 1.1], "translate_x": [-0.05, 0.05],
                   "translate_y": [-0.05, 0.05], "p": 1.0},
                  {"type": "HorizontalFlip", "p": 0.5},
                  bbox_params={"format": "pascal_voc", "min_visibility": 0.0}),
         {"bboxes": bboxes}),
        ("Segmentation: RandomCrop 256 + Rotate + ElasticTransform, one mask",
         pipeline({"type": "RandomCrop", "height": 256, "width": 256},
                  {"type": "Rotate", "limit": [-30, 30], "p": 1.0},
                  {"type": "ElasticTransform", "alpha": 30.0, "sigma": 5.0, "p": 1.0}),
         {"masks": masks}),
    ]

    # A control that stays in each core's cache and does no memory traffic to
    # speak of: the efficiency the machine itself gives at each thread count.
    small = [rng.integers(0, 256, (64, 64, 3), dtype=np.uint8) for _ in range(batch)]
    cases.append(("Control: 20 x Rotate on 64x64x3 (cache-resident, compute-bound)",
                  pipeline(*[{"type": "Rotate", "limit": [-30, 30], "p": 1.0}] * 20),
                  {"images": small}))

    print(f"## Pipelines: {batch} images of {H}x{W}x3 uint8, images/s ({stat_name()} of "
          f"{repeats} "
          f"interleaved repeats), {os.cpu_count()} processors, load average "
          f"{os.getloadavg()[0]:.1f} at the start\n")
    multi = [n for n in thread_counts if n > 1]
    print("| pipeline | apply loop | " + " | ".join(f"batch {n}t" for n in thread_counts)
          + "".join(f" | eff. {n}t" for n in multi)
          + "".join(f" | CPU eff. {n}t" for n in multi) + " |")
    print("|---|---:|" + "---:|" * (len(thread_counts) + 2 * len(multi)))
    for label, p, per_sample in cases:
        per_sample = dict(per_sample)
        inputs = per_sample.pop("images", images)

        def loop(p=p, per_sample=per_sample, inputs=inputs):
            # The results are kept, as a loader building a batch keeps them.
            out = []
            for i, img in enumerate(inputs):
                kw = {}
                if "bboxes" in per_sample:
                    kw["bboxes"] = per_sample["bboxes"][i]
                if "masks" in per_sample:
                    kw["masks"] = per_sample["masks"][i]
                out.append(p.apply(img, seed=i, **kw))
            return out

        def batched(n, p=p, per_sample=per_sample, inputs=inputs):
            return lambda: p.apply_batch(inputs, seed=1, num_threads=n, **per_sample)

        walls, cpus = interleaved([loop] + [batched(n) for n in thread_counts], repeats,
                                  cpu=True)
        ips = [batch / s for s in walls]
        cells = [f"{v:.0f}" for v in ips]
        if 1 in thread_counts:
            k1 = 1 + thread_counts.index(1)
            for n in multi:
                k = 1 + thread_counts.index(n)
                cells.append(f"{ips[k] / (n * ips[k1]):.2f}")
            # Processor time per image with one thread over that with n: below
            # 1 when threads cost extra work (contention, faults, spinning),
            # whatever else runs on the machine.
            for n in multi:
                k = 1 + thread_counts.index(n)
                cells.append(f"{cpus[k1] / cpus[k]:.2f}")
        print(f"| {label} | " + " | ".join(cells) + " |", flush=True)
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--repeats", type=int, default=15)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--only", choices=["kinds", "pipelines"])
    ap.add_argument("--stat", choices=sorted(STAT), default="median",
                    help="summary of the repeats: median, or best (the shortest)")
    ap.add_argument("--calls", type=int, default=1,
                    help="kinds: time loops of this many consecutive calls (after one untimed)")
    ap.add_argument("--baseline", metavar="SO",
                    help="another build's _vorns.abi3.so, timed beside this one in the kinds")
    args = ap.parse_args()
    threads = [int(n) for n in args.threads.split(",")]
    global summary
    summary = STAT[args.stat]
    if args.only != "pipelines":
        bench_overhead(args.repeats)
        bench_kinds(args.size, args.repeats,
                    load_build(args.baseline) if args.baseline else None, max(1, args.calls))
    if args.only != "kinds":
        bench_pipelines(args.batch, args.repeats, threads)


if __name__ == "__main__":
    main()
