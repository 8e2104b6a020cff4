"""Reference choice of a guided point, written with numpy.

Reads cases from the input file, one a line:
  method box weight threshold m v0 v1 ... v(m*m-1)
and writes "dx dy" per case to the output file.
"""
import sys

import numpy as np


def guide(method, box, weight, threshold, patch):
    b = box + 1 if box % 2 == 0 else box
    m = b + 2
    h = (b + 1) // 2
    p = np.asarray(patch, dtype=np.float64).reshape(m, m)
    q = p.copy()
    for r in range(1, m - 1):
        for c in range(1, m - 1):
            q[r, c] = np.sort(p[r - 1:r + 2, c - 1:c + 2].ravel())[4]
    q = q + 10
    if weight:
        rr, cc = np.mgrid[0:m, 0:m]
        q = q * (1 - 0.15 * (np.abs(cc - h) + np.abs(rr - h)) / (2 * h))
    best, pick, first = None, (h, h), True
    for r in range(1, b + 1):
        for c in range(1, b + 1):
            if method == 0:
                g = np.sum(np.abs(q[r, c] - q[r - 1:r + 2, c - 1:c + 2]))
                if best is None:
                    best = -1.0
                if g > best:
                    best, pick = g, (r, c)
            else:
                d = abs(q[r, c] - (10 + threshold))
                if first or d < best:
                    best, pick, first = d, (r, c), False
    return pick[1] - h, pick[0] - h


def main():
    with open(sys.argv[1]) as f, open(sys.argv[2], "w") as out:
        for line in f:
            v = line.split()
            if not v:
                continue
            method, box, weight = int(v[0]), int(v[1]), int(v[2])
            threshold, m = float(v[3]), int(v[4])
            patch = [float(x) for x in v[5:5 + m * m]]
            dx, dy = guide(method, box, weight, threshold, patch)
            out.write(f"{dx} {dy}\n")


main()
