"""Flips, crops and pads against their floor, with the heap taken into account.

    python bench/copy_floor.py [--size 1024] [--repeats 200] [--stat median|best]

bench_api.py times `apply`, its peer and `np.copy` of vorns' output, in a
new order every repeat. The peer's result and the copy both come from
NumPy's heap: each frees a block that the next one gets back, often still in
the processor's cache, while vorns' results come from its own heap, a
second block that the other two push out of the cache between calls. For an output that fits in the
per-core cache (a 512x512x3 uint8 crop is 768 KiB) that alone is worth a
third or more of the time, whatever the kernel does.

This script times each kind four ways in interleaved repeats, one thread:

- vorns: `_Pipeline.apply`, as bench_api.py does;
- peer: the same peer as bench_api.py, writing a fresh array each call
  (the crops' slice taken where vorns' crop lies, so that both read the
  same source rows);
- peer, kept output: the peer writing into one array kept between calls
  (`dst=` for OpenCV, `np.copyto` for the slice), so that its output block,
  like vorns', is not the one the copy below just freed;
- copy: `np.copy` of vorns' output, as bench_api.py does.

`vorns / kept` compares the two sides writing to blocks of their own: the
kernel and the call path against OpenCV or NumPy on equal terms. Of two
functions reading the same source, the one timed first finds it out of the
cache and the next one in it, so every repeat runs the four in a new
random order.
"""

import argparse
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import cv2  # noqa: E402
import numpy as np  # noqa: E402

from bench_api import STAT, geometric_rows, interleaved, pipeline  # noqa: E402


def find_crop(img, out):
    """The corner (y, x) of img where the crop out lies."""
    h, w = out.shape[:2]
    hits = np.all(img[:img.shape[0] - h + 1, :img.shape[1] - w + 1] == out[0, 0], axis=-1)
    for y, x in np.argwhere(hits):
        if np.array_equal(img[y:y + h, x:x + w], out):
            return int(y), int(x)
    raise ValueError("crop not found in its source")


def crop_peers(half):
    """Peers taking the slice where vorns' crop of img lies."""
    def peers(img, out):
        y, x = find_crop(img, out)
        return (lambda a: a[y:y + half, x:x + half].copy(),
                lambda a, d: np.copyto(d, a[y:y + half, x:x + half]))
    return peers


def fixed(peer, peer_into):
    return lambda img, out: (peer, peer_into)


def rows(size):
    """(label, transform, peers(img, vorns_out) -> (peer(img), peer_into(img, dst))),
    with the transforms of bench_api.py's rows of the same labels."""
    half = size // 2
    transforms = {label: t for label, t, _, _ in geometric_rows(size)}

    def pad(border):
        return fixed(
            lambda a: cv2.copyMakeBorder(a, 128, 128, 128, 128, border, value=0),
            lambda a, d: cv2.copyMakeBorder(a, 128, 128, 128, 128, border, dst=d, value=0))

    peers = [
        ("HorizontalFlip",
         fixed(lambda a: cv2.flip(a, 1), lambda a, d: cv2.flip(a, 1, dst=d))),
        ("VerticalFlip", fixed(lambda a: cv2.flip(a, 0), lambda a, d: cv2.flip(a, 0, dst=d))),
        (f"RandomCrop {half} vs slice copy", crop_peers(half)),
        (f"CenterCrop {half} vs slice copy", crop_peers(half)),
        ("PadIfNeeded +128, constant", pad(cv2.BORDER_CONSTANT)),
        ("PadIfNeeded +128, reflect101", pad(cv2.BORDER_REFLECT_101)),
    ]
    return [(label, transforms[label], peer) for label, peer in peers]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--repeats", type=int, default=200)
    ap.add_argument("--stat", choices=sorted(STAT), default="median")
    args = ap.parse_args()
    cv2.setNumThreads(1)
    rng = np.random.default_rng(0)
    u8 = rng.integers(0, 256, (args.size, args.size, 3), dtype=np.uint8)
    images = {"uint8": u8, "float32": u8.astype(np.float32) / 255.0}
    print(f"## Copy-like kinds, {args.size}x{args.size}x3, one thread, "
          f"{args.stat} of {args.repeats} interleaved repeats (ms)\n")
    print("| kind | dtype | vorns | peer | peer, kept output | copy | vorns / peer | "
          "vorns / kept | vorns / copy |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, transform, peers in rows(args.size):
        for dt, img in images.items():
            p = pipeline(transform)
            out = p.apply(img, seed=1)[0]
            peer, peer_into = peers(img, out)
            kept = np.empty_like(out)
            fns = [lambda: p.apply(img, seed=1), lambda: peer(img),
                   lambda: peer_into(img, kept), lambda: np.copy(out)]
            t = interleaved(fns, args.repeats, stat=STAT[args.stat])
            print(f"| {label} | {dt} | {t[0] * 1e3:.3f} | {t[1] * 1e3:.3f} | "
                  f"{t[2] * 1e3:.3f} | {t[3] * 1e3:.3f} | {t[0] / t[1]:.2f} | "
                  f"{t[0] / t[2]:.2f} | {t[0] / t[3]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
