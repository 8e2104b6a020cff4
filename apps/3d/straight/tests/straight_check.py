"""Reads a Straight output image with struct/numpy and measures its bands.

usage: straight_check.py straight|tunnel|band2d PATH WIDTH SKIP...
Prints "shape nx ny nz", then for the cross-sections away from the listed
slice indices "centre worst" (largest distance of the intensity-weighted
centre from the band centre, pixels) and "sigma lo hi" (the widths, pixels).
"""
import struct
import sys

import numpy as np


def read_image(path):
    data = open(path, "rb").read()
    order = "<" if struct.unpack_from("<h", data, 96)[0] == -16224 else ">"
    get = lambda fmt, off: struct.unpack_from(order + fmt, data, off)[0]
    nx, ny, sections, mode, ext = get("i", 0), get("i", 4), get("i", 8), get("i", 12), get("i", 92)
    dtype = np.dtype({0: "u1", 1: "i2", 2: "f4", 6: "u2"}[mode]).newbyteorder(order)
    pix = np.frombuffer(data, dtype, sections * nx * ny, 1024 + ext)
    origin = (get("f", 208), get("f", 212), get("f", 216))
    return pix.reshape(sections, ny, nx).astype(np.float64), origin


def profile(v):
    i = np.arange(len(v))
    m = (v * i).sum() / v.sum()
    return m, np.sqrt((v * (i - m) ** 2).sum() / v.sum())


def main():
    kind, path, w = sys.argv[1], sys.argv[2], int(sys.argv[3])
    skip = [int(s) for s in sys.argv[4:]]
    vol, _ = read_image(path)
    nz, ny, nx = vol.shape
    print("shape", nx, ny, nz)
    worst, sig = 0.0, []
    steps = nz if kind == "tunnel" else nx
    for k in range(steps):
        if any(abs(k - s) <= w + 3 for s in skip):
            continue
        if kind == "tunnel":
            rows = vol[k, :, w // 2]
        elif kind == "straight":
            rows = vol[w // 2, :, k]
        else:
            rows = vol[0, :, k]
        if rows.sum() <= 0:
            continue
        m, s = profile(rows)
        worst = max(worst, abs(m - (len(rows) - 1) / 2))
        sig.append(s)
    print("centre", worst)
    print("sigma", min(sig), max(sig), len(sig))


main()
