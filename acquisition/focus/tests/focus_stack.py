#!/usr/bin/python3
"""Writes a synthetic bright-field defocus series and its expected focus.

usage: focus_stack.py KIND NX NY NZ OUT.raw OUT.expected

The stack (float32, section after section) is a fixed random texture whose
contrast follows a profile over Z; KIND picks the profile:
  plane=<k>   zero contrast at section k, rising to a peak either side
  single      one contrast peak only
  ends        contrast falling from the first section to a minimum in the
              middle and rising to the last section
The expected file holds the measure of every section (one per line) and
then the best section by the two-peak rule, or "fail".
"""
import sys

import numpy as np


def profile(kind, nz):
    z = np.arange(nz, dtype=float)
    if kind.startswith("plane="):
        k = int(kind.split("=")[1])
        s = 3.0
        return np.abs(z - k) * np.exp(-((z - k) ** 2) / (2 * s * s)) + 0.02
    if kind == "single":
        return np.exp(-((z - nz / 2.0) ** 2) / 8.0) + 0.02
    if kind == "ends":
        return np.abs(z - (nz - 1) / 2.0) + 0.5
    raise SystemExit("unknown kind " + kind)


def measure(section):
    d = np.empty_like(section)
    d[:, 0] = section[:, 1] - section[:, 0]
    d[:, -1] = section[:, -1] - section[:, -2]
    d[:, 1:-1] = (section[:, 2:] - section[:, :-2]) / 2.0
    return float(np.mean(d.astype(np.float64) ** 2))


def best_section(f):
    n = len(f)
    peaks = []
    if n > 1 and f[0] > f[1]:
        peaks.append(0)
    if n > 1 and f[-1] > f[-2]:
        peaks.append(n - 1)
    peaks += [z for z in range(1, n - 1) if f[z] > f[z - 1] and f[z] > f[z + 1]]
    if len(peaks) < 2:
        return None
    first, second = sorted(peaks, key=lambda z: -f[z])[:2]
    low, high = sorted((first, second))
    between = list(range(low + 1, high))
    if not between:
        return None
    return min(between, key=lambda z: f[z])


def main():
    kind, nx, ny, nz, raw, expected = sys.argv[1:7]
    nx, ny, nz = int(nx), int(ny), int(nz)
    rng = np.random.default_rng(7)
    texture = rng.normal(0.0, 1.0, (ny, nx))
    stack = np.stack([1000.0 + 200.0 * a * texture for a in profile(kind, nz)])
    stack = stack.astype(np.float32)
    stack.tofile(raw)
    f = [measure(s) for s in stack]
    best = best_section(f)
    with open(expected, "w") as out:
        for v in f:
            out.write("%.9g\n" % v)
        out.write("fail\n" if best is None else "%d\n" % best)


main()
