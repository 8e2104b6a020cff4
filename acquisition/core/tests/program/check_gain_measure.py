#!/usr/bin/python3
"""Checks an e-/ADU measurement file, reading the file format on its own,
and prints the conversion factor its images give.

  check_gain_measure.py FILE NZ NT

The file must hold NZ images per level (Z) for NT levels (T; level 0 the
dark images) of one wavelength, and the named fields "CameraType",
"CameraGain" and "CameraBinning". The factor is 1 / mean((V - Vd) / (S -
D)) over the consecutive image pairs of the lit levels, with S and V the
pair's mean and half mean squared difference and D, Vd their means over the
dark pairs; 0 when the sum is 0. Prints "factor %.4f", then one line per
problem, and exits 1 when there is any.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402


def main():
    path, nz_want, nt_want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    img = image_header.read(path)
    data = img.data
    nx, ny, sections, mode = img.nx, img.ny, img.sections, img.mode
    ext_bytes, ints, floats = img.ext_bytes, img.ints, img.floats
    nt, nw, nz = img.nt, img.nw, img.nz
    check((nz, nw, nt) == (nz_want, 1, nt_want), "Z/W/T %d/%d/%d" % (nz, nw, nt))
    check(mode == 6, "mode %d" % mode)
    check((ints, floats) == (4, 4), "extended header of %d ints, %d floats" % (ints, floats))
    fields = data[1024 + sections * 4 * (ints + floats):1024 + ext_bytes]
    for name, kind in (("CameraType", "c"), ("CameraGain", "f"), ("CameraBinning", "i")):
        check((b"\n" + fields).find(b"\n%s,%s," % (name.encode(), kind.encode())) >= 0,
              "no field %s" % name)

    per = nx * ny
    pixels = img.pixels().astype(np.float64)
    # Sections run Z fastest, then T.
    images = pixels.reshape(nt, nz, per)
    dark_s, dark_v, ratios = [], [], []
    for t in range(nt):
        for z in range(1, nz):
            a, b = images[t, z - 1], images[t, z]
            s = (a + b).sum() / (2.0 * per)
            v = ((a - b) ** 2).sum() / (2.0 * per)
            if t == 0:
                dark_s.append(s)
                dark_v.append(v)
            else:
                ratios.append((v - np.mean(dark_v)) / (s - np.mean(dark_s)))
    ratios = [r for r in ratios if np.isfinite(r)]
    total = sum(ratios)
    print("factor %.4f" % (1.0 / (total / len(ratios)) if ratios and total != 0 else 0.0))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
