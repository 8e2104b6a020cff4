#!/usr/bin/python3
"""Reference rendering of an untracked localization table in nm, compared
with an engine's image.

  render_reference.py TABLE IMAGE MODE GAIN PIXEL [READER]

MODE is "histogram" (numpy.histogram2d of the unrounded output positions,
bin edges at half output pixels) or "gaussian" (normalised kernels of sigma
1..100 nm placed at the rounded positions, cut at the grid's edge). The whole
camera image is rendered; every row must pass the selection. Prints
"maxdiff D max M sum S" for the difference against the engine's image.
"""
import math
import os
import subprocess
import sys

import numpy as np

READER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "libs", "imwin",
                      "imfile", "tests", "reference_image.py")


def read_table(path):
    header, rows, body = {}, [], False
    with open(path) as f:
        for line in f:
            if not body:
                if line.startswith("##"):
                    body = True
                elif line.startswith("#") and " " in line:
                    key, value = line[1:].strip().split(" ", 1)
                    header[key] = value
                continue
            fields = line.split()
            if len(fields) >= 7:
                rows.append([float(v) for v in fields[:7]])
    return header, np.array(rows)


def read_image(path, reader):
    out = subprocess.run(["/usr/bin/python3", reader, "read", path], check=True,
                         capture_output=True, text=True).stdout
    keys, section = {}, None
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        if key == "section":
            section = np.array([float(v) for v in value.split(" ", 1)[1].split(",")])
        else:
            keys[key] = value
    return int(keys["nx"]), int(keys["ny"]), section


def main():
    table, image, mode, gain, p = sys.argv[1:6]
    gain, p = float(gain), float(p)
    reader = sys.argv[6] if len(sys.argv) > 6 else READER
    header, rows = read_table(table)
    psx = float(header["PIXEL_SIZE_X"]) * 1000.0
    psy = float(header["PIXEL_SIZE_Y"]) * 1000.0
    npx, npy = int(header["N_PIXELS_X"]), int(header["N_PIXELS_Y"])
    H = int(math.floor(npy * psy / p + 0.5))
    W = int(math.floor(npx * psx / p + 0.5))
    sy, sx = H / npy, W / npx
    y = rows[:, 2] / psy * sy
    x = rows[:, 4] / psx * sx
    if mode == "histogram":
        ref, _, _ = np.histogram2d(y, x, bins=[np.arange(H + 1) - 0.5, np.arange(W + 1) - 0.5])
    else:
        yp, xp = rows[:, 3] / psy, rows[:, 5] / psx
        sigma = np.where(xp > yp, xp * psx, yp * psy)  # nm
        k = np.clip((np.maximum(sigma, 1.0) - 1.0).astype(int), 0, 99)
        N = int(math.ceil(400.0 / p))
        d = (np.arange(2 * N + 1) - N) * p
        r2 = d[:, None] ** 2 + d[None, :] ** 2
        ref = np.zeros((H, W))
        for yi, xi, ki in zip(np.floor(y + 0.5).astype(int), np.floor(x + 0.5).astype(int), k):
            s = ki + 1.0
            kernel = np.exp(-r2 / (2 * s * s))
            kernel /= kernel.sum()
            r0, r1 = max(0, yi - N), min(H, yi + N + 1)
            c0, c1 = max(0, xi - N), min(W, xi + N + 1)
            ref[r0:r1, c0:c1] += kernel[r0 - yi + N:r1 - yi + N, c0 - xi + N:c1 - xi + N]
    ref *= gain
    nx, ny, section = read_image(image, reader)
    if (nx, ny) != (W, H):
        print("size %d %d expected %d %d" % (nx, ny, W, H))
        return 1
    engine = section.reshape(H, W)
    print("maxdiff %.17g max %.17g sum %.17g" % (np.abs(engine - ref).max(), ref.max(),
                                                ref.sum()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
