"""Reads frames written by the frame writers and compares their samples with
a numpy transcription of the linear display scaling.

  frame_check.py tiff FILE PLANES W H TYPE SCALE MIN MAX OFFSET [MAP...]
  frame_check.py jpeg FILE
PLANES is a raw float32 file (three planes for colour). Prints one line of
facts, or "mismatch ..." and exits 1.
"""
import json
import sys

import numpy as np
import tifffile
from PIL import Image


def scale_grey(v, lo, hi, mn, mx, scale, dtype):
    v = v.astype(np.float32)
    lo, hi = np.float32(lo), np.float32(hi)
    if not scale:
        return np.clip(v, lo, hi).astype(np.int32).astype(dtype)
    mn, mx = np.float32(mn), np.float32(mx)
    if mx == mn:
        return np.where(v <= mn, lo, hi).astype(dtype)
    k = np.float32((hi - lo) / (mx - mn))
    return np.clip(lo + (v - mn) * k, lo, hi).astype(np.int32).astype(dtype)


def scale_rgb(planes, mn, mx, channel_map, scale):
    out = np.zeros(planes.shape[1:] + (3,), np.uint8)
    for c, w in enumerate(channel_map):
        if w < 0 or w > 4:
            continue
        v = planes[c].astype(np.float32)
        if not scale:
            out[..., c] = np.clip(v, 0, 255).astype(np.uint8)
            continue
        k = np.float32(np.float32(255) / (np.float32(mx) - np.float32(mn)))
        out[..., c] = np.clip((v - np.float32(mn)) * k, 0, 255).astype(np.uint8)
    return out


def tiff(args):
    name, raw = args[0], args[1]
    w, h, kind, scale = (int(a) for a in args[2:6])
    mn, mx, offset = (float(a) for a in args[6:9])
    channel_map = [int(a) for a in args[9:]]
    planes = np.fromfile(raw, np.float32)
    with tifffile.TiffFile(name) as tif:
        page = tif.pages[0]
        # Compressed files are left to PIL (tifffile needs imagecodecs).
        compressed = page.compression != 1
        read = None if compressed else page.asarray()
    pil = np.asarray(Image.open(name))
    if read is None:
        read = pil
    if kind == 2 and read.shape == (3, h, w):  # separate planes
        read = np.moveaxis(read, 0, -1)
    if kind == 2:
        planes = planes.reshape(3, h, w)
        want = scale_rgb(planes, mn, mx, channel_map, scale)
    else:
        plane = planes[: w * h].reshape(h, w) + np.float32(offset)
        if kind == 0:
            want = scale_grey(plane, 0, 255, mn, mx, scale, np.uint8)
        elif kind == 1:
            want = scale_grey(plane, 0, 65535, mn, mx, scale, np.uint16)
        else:
            want = plane.astype(np.float32)
    want = np.flipud(want)
    if read.shape != want.shape or read.dtype != want.dtype:
        print("mismatch shape", read.shape, read.dtype, want.shape, want.dtype)
        return 1
    if not np.array_equal(read, want):
        bad = np.argwhere(read != want)[0]
        print("mismatch at", bad.tolist(), read[tuple(bad)], want[tuple(bad)])
        return 1
    if kind != 2 and not np.array_equal(pil, want):
        print("mismatch PIL")
        return 1
    print(json.dumps({"dtype": str(read.dtype), "shape": list(read.shape)}))
    return 0


def jpeg(args):
    image = Image.open(args[0])
    pixels = np.asarray(image).astype(np.float64)
    facts = {"size": list(image.size), "mode": image.mode,
             "comment": image.info.get("comment", b"").decode("latin-1"),
             "first_row_mean": float(pixels[0].mean()), "last_row_mean": float(pixels[-1].mean())}
    if pixels.ndim == 3:
        facts["channel_max"] = [float(pixels[..., c].max()) for c in range(3)]
    print(json.dumps(facts))
    return 0


if __name__ == "__main__":
    sys.exit(tiff(sys.argv[2:]) if sys.argv[1] == "tiff" else jpeg(sys.argv[2:]))
