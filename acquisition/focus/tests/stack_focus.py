#!/usr/bin/python3
"""Finds the best focus of a stack the way the bright-field autofocus must.

usage: stack_focus.py STACK.raw NX NY NZ

STACK.raw holds NZ float32 sections of NX x NY pixels. Prints the index of
the lowest gradient-energy section between the two highest peaks, or
"fail" when there are fewer than two peaks or none lies between them.
"""
import sys

import numpy as np


def main():
    path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    stack = np.fromfile(path, dtype=np.float32).reshape(nz, ny, nx).astype(np.float64)
    f = []
    for s in stack:
        d = np.empty_like(s)
        d[:, 0] = s[:, 1] - s[:, 0]
        d[:, -1] = s[:, -1] - s[:, -2]
        d[:, 1:-1] = (s[:, 2:] - s[:, :-2]) / 2.0
        f.append(float(np.mean(d * d)))
    peaks = []
    if nz > 1 and f[0] > f[1]:
        peaks.append(0)
    if nz > 1 and f[-1] > f[-2]:
        peaks.append(nz - 1)
    peaks += [z for z in range(1, nz - 1) if f[z] > f[z - 1] and f[z] > f[z + 1]]
    if len(peaks) < 2:
        print("fail")
        return
    first, second = sorted(peaks, key=lambda z: -f[z])[:2]
    low, high = sorted((first, second))
    between = range(low + 1, high)
    print("fail" if not between else min(between, key=lambda z: f[z]))


main()
