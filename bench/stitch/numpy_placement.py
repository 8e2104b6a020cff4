#!/usr/bin/env python3
"""numpy_placement.py PANELS COLS ROWS SIZE STEP OUT: reads COLS x ROWS
unsigned 16-bit panels of SIZE x SIZE (stored one after another, row by row),
places them STEP pixels apart and writes the mosaic; prints the seconds of
the read, the placement and the write together."""
import sys
import time

import numpy as np

path, cols, rows, size, step, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
start = time.perf_counter()
panels = np.fromfile(path, dtype=np.uint16).reshape(rows * cols, size, size)
w, h = (cols - 1) * step + size, (rows - 1) * step + size
mosaic = np.zeros((h, w), dtype=np.uint16)
for r in range(rows):
    for c in range(cols):
        mosaic[r * step:r * step + size, c * step:c * step + size] = panels[r * cols + c]
mosaic.tofile(out)
print(f"{time.perf_counter() - start:.6f}")
