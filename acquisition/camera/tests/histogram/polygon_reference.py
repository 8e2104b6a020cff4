#!/usr/bin/python3
"""The live histogram's polygon, evaluated directly with numpy for a ramp
image whose pixel i holds (i x STEP) mod VALUES.

  polygon_reference.py VALUES STEP LO HI SIDE BINS WIDTH HEIGHT OUT

Writes the polygon's points to OUT, one "x y" line each.
"""
import math
import sys

import numpy as np


def main():
    values, step, lo, hi, side, n, gw, gh = (int(a) for a in sys.argv[1:9])
    out = sys.argv[9]
    image = (np.arange(side * side, dtype=np.int64) * step) % values

    # Counts start at 1; a value lands in entry int((v - lo) x s) + 32.
    e = np.zeros(548, dtype=np.int64)
    e[:n + 32] = 1
    s = n / (max(n, hi - lo) + 1.0)
    index = np.clip(((image - lo) * s).astype(np.int64) + 32, 0, 547)
    e += np.bincount(index, minlength=548)

    # Smoothed in place: the two entries before are already smoothed. The
    # first bin is taken on the same root scale as the others.
    e[32] = math.isqrt(int(e[32]))
    m = int(e[32])
    for i in range(33, n + 32):
        e[i] = math.isqrt(int(e[i - 2:i + 3].sum()) // 5)
        m = max(m, int(e[i]))

    u = (gw - 20) / n
    v = 1.0 if m < 2 else gh / (m - 1)
    points = [(10, gh - 1)]
    for k in range(1, n + 1):
        points.append((int((k - 1) * u + 10.5), gh - int((e[31 + k] - 1) * v + 0.5)))
    points.append((int(u * n + 10.5), gh - 1))
    points.append((10, gh - 1))
    with open(out, "w") as f:
        for x, y in points:
            f.write("%d %d\n" % (x, y))
    return 0


if __name__ == "__main__":
    sys.exit(main())
