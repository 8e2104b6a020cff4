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
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0


def main():
    path, nz_want, nt_want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    with open(path, "rb") as f:
        data = f.read()
    order = "<" if struct.unpack_from("<H", data, 96)[0] == FILE_ID else ">"

    def get(fmt, offset):
        return struct.unpack_from(order + fmt, data, offset)[0]

    nx, ny, sections, mode = (get("i", o) for o in (0, 4, 8, 12))
    ext_bytes = get("i", 92)
    ints, floats = get("h", 128), get("h", 130)
    nt, nw = get("H", 180), get("H", 196)
    nz = sections // max(nw * nt, 1)
    check((nz, nw, nt) == (nz_want, 1, nt_want), "Z/W/T %d/%d/%d" % (nz, nw, nt))
    check(mode == 6, "mode %d" % mode)
    check((ints, floats) == (4, 4), "extended header of %d ints, %d floats" % (ints, floats))
    fields = data[1024 + sections * 4 * (ints + floats):1024 + ext_bytes]
    for name, kind in (("CameraType", "c"), ("CameraGain", "f"), ("CameraBinning", "i")):
        check((b"\n" + fields).find(b"\n%s,%s," % (name.encode(), kind.encode())) >= 0,
              "no field %s" % name)

    per = nx * ny
    pixels = np.frombuffer(data, dtype=order + "u2", count=sections * per,
                           offset=1024 + ext_bytes).astype(np.float64)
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
