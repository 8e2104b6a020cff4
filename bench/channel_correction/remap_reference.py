"""OpenCV's bicubic remap of one float section through given maps.

Usage: remap_reference.py SECTION MAPX MAPY NX NY THREADS RUNS
Prints the best time of RUNS remaps in seconds.
"""
import sys
import time

import cv2
import numpy as np

section, mapx, mapy = sys.argv[1:4]
nx, ny, threads, runs = (int(v) for v in sys.argv[4:8])
src = np.fromfile(section, dtype=np.float32).reshape(ny, nx)
mx = np.fromfile(mapx, dtype=np.float32).reshape(ny, nx)
my = np.fromfile(mapy, dtype=np.float32).reshape(ny, nx)
cv2.setNumThreads(threads)
cv2.remap(src, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
best = 1e30
for _ in range(runs):
    start = time.perf_counter()
    cv2.remap(src, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    best = min(best, time.perf_counter() - start)
print("%.6f" % best)
