"""The reference of the TIFF export row: tifffile.imwrite of the same planes,
one file per plane. Prints the time of the second of two rounds in seconds,
then that of np.fromfile reading the planes followed by the writes.

  tifffile_write.py RAW COUNT WIDTH HEIGHT FOLDER
RAW holds COUNT unsigned 16-bit planes, the first row first.
"""
import os
import sys
import time

import numpy as np
import tifffile

raw, count, width, height, folder = sys.argv[1], *map(int, sys.argv[2:5]), sys.argv[5]


def write(planes):
    for z in range(count):
        tifffile.imwrite(os.path.join(folder, f"ref_z{z + 1:03d}.tif"), planes[z])


planes = np.fromfile(raw, np.uint16).reshape(count, height, width)
for _ in range(2):
    start = time.perf_counter()
    write(planes)
    writes = time.perf_counter() - start
start = time.perf_counter()
write(np.fromfile(raw, np.uint16).reshape(count, height, width))
both = time.perf_counter() - start
print(f"{writes:.6f} {both:.6f}")
