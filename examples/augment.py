"""Augment one PNG image with a vorns pipeline document and write the result.

    python examples/augment.py examples/sample.png examples/pipeline.json out.png --seed 7

Reads and writes 8-bit PNG (gray, gray with alpha, RGB, RGBA; not interlaced)
with the standard library alone, so the example needs nothing beyond vorns
and NumPy. Boxes given with --box follow the image and are printed.
"""

import argparse
import json
import struct
import sys
import zlib

import numpy as np

from vorns import _vorns

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS_BY_COLOR_TYPE = {0: 1, 4: 2, 2: 3, 6: 4}
COLOR_TYPE_BY_CHANNELS = {c: t for t, c in CHANNELS_BY_COLOR_TYPE.items()}


def read_png(path):
    """An (H, W, C) uint8 array from an 8-bit, non-interlaced PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f"{path}: not a PNG file")
    pos, header, idat = len(PNG_SIGNATURE), None, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no IHDR chunk")
    width, height, depth, color_type, _, _, interlace = header
    if depth != 8 or color_type not in CHANNELS_BY_COLOR_TYPE or interlace != 0:
        raise ValueError(
            f"{path}: only 8-bit gray, gray+alpha, RGB and RGBA non-interlaced PNG are supported"
        )
    channels = CHANNELS_BY_COLOR_TYPE[color_type]
    raw = np.frombuffer(zlib.decompress(b"".join(idat)), np.uint8)
    stride = width * channels
    raw = raw[: height * (stride + 1)].reshape(height, stride + 1)
    out = np.zeros((height, stride), np.uint8)
    prev = np.zeros(stride, np.uint8)
    for y in range(height):
        out[y] = unfilter(raw[y, 0], raw[y, 1:], prev, channels)
        prev = out[y]
    return out.reshape(height, width, channels)


def unfilter(kind, line, prev, bpp):
    if kind == 0:
        return line
    if kind == 2:
        return line + prev
    if kind == 1:
        # Sub: a running sum per channel, modulo 256.
        per_channel = line.reshape(-1, bpp).astype(np.uint32)
        return (np.cumsum(per_channel, axis=0) & 0xFF).astype(np.uint8).reshape(-1)
    cur = bytearray(line.tobytes())
    up = prev.tobytes()
    for i in range(len(cur)):
        left = cur[i - bpp] if i >= bpp else 0
        if kind == 3:
            cur[i] = (cur[i] + ((left + up[i]) >> 1)) & 0xFF
        elif kind == 4:
            up_left = up[i - bpp] if i >= bpp else 0
            p = left + up[i] - up_left
            pa, pb, pc = abs(p - left), abs(p - up[i]), abs(p - up_left)
            pred = left if pa <= pb and pa <= pc else (up[i] if pb <= pc else up_left)
            cur[i] = (cur[i] + pred) & 0xFF
        else:
            raise ValueError(f"unknown PNG filter type {kind}")
    return np.frombuffer(bytes(cur), np.uint8)


def write_png(path, pixels):
    """Writes an (H, W, C) uint8 array, C in 1..4, with the Sub filter on every row."""
    pixels = np.ascontiguousarray(pixels, np.uint8)
    height, width, channels = pixels.shape
    rows = pixels.reshape(height, width * channels)
    sub = rows.copy()
    sub[:, channels:] = rows[:, channels:] - rows[:, :-channels]
    lines = np.concatenate([np.ones((height, 1), np.uint8), sub], axis=1)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, COLOR_TYPE_BY_CHANNELS[channels], 0, 0, 0)
    with open(path, "wb") as f:
        f.write(PNG_SIGNATURE)
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(lines.tobytes(), 9)))
        f.write(chunk(b"IEND", b""))


def parse_box(text):
    values = [float(v) for v in text.split(",")]
    if len(values) != 4:
        raise argparse.ArgumentTypeError("a box is four numbers: x_min,y_min,x_max,y_max")
    return values


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", help="input PNG (8-bit gray, gray+alpha, RGB or RGBA)")
    parser.add_argument("pipeline", help="pipeline document (JSON)")
    parser.add_argument("output", help="where to write the augmented PNG")
    parser.add_argument("--seed", type=int, default=None, help="seed of the application (default: random)")
    parser.add_argument(
        "--box", type=parse_box, action="append", default=[],
        help="a box x_min,y_min,x_max,y_max in pixels (needs bbox_params in pascal_voc format)",
    )
    args = parser.parse_args(argv)

    with open(args.pipeline, encoding="utf-8") as f:
        pipeline = _vorns._Pipeline(f.read())
    pixels = read_png(args.image)
    boxes = np.array(args.box, np.float64).reshape(-1, 4) if args.box else None
    out = pipeline.apply(pixels, bboxes=boxes, seed=args.seed, record=True)
    result = out[0]
    if result.dtype != np.uint8:
        result = np.clip(np.rint(result.astype(np.float64) * 255.0), 0, 255).astype(np.uint8)
    write_png(args.output, result)

    print(f"{args.image} {pixels.shape[1]}x{pixels.shape[0]} -> {args.output} "
          f"{result.shape[1]}x{result.shape[0]} (seed {out[7]})")
    for step in json.loads(out[6]):
        print(f"  {step['name']} {json.dumps(step['params'])}")
    for row, index in zip(out[2], out[3]):
        print(f"  box {index}: {', '.join(f'{v:.1f}' for v in row)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
