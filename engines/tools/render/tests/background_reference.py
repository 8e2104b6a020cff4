#!/usr/bin/python3
"""Histogram background level in numpy. usage: background_reference.py <values.f32>"""
import sys

import numpy as np

f32 = np.float32
v = np.fromfile(sys.argv[1], dtype=np.float32)
lo, hi = v.min(), v.max()
if v.size == 0 or not lo < hi:
    print("0")
    sys.exit(0)
k = f32(256) / (hi - lo)
width = f32(1) / k
bins = np.clip(((v - lo) * k + f32(0.5)).astype(np.int64), 0, 255)
counts = np.bincount(bins, minlength=256)
peak, previous, most = 0, 0, 0
for b in range(256):
    if counts[b] > most:
        previous, peak, most = peak, b, counts[b]
last = int(np.nonzero(counts)[0][-1])
if last == peak:
    peak = previous
t = f32(peak) * width + f32(0.5) * width
background = v[v <= lo + t].astype(np.float64)
sd = background.std(ddof=1) if background.size >= 2 else 0.0
print("%.9g" % f32(float(lo + t) + 2.0 * sd))
