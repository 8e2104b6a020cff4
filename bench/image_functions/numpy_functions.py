#!/usr/bin/python3
"""Times the numpy versions of edge enhancement and 2D resampling on a
stack: numpy_functions.py RAW nx ny nz. Prints "edge <s>" and "resample <s>"."""
import os
import sys
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(root, "apps/desktop/edgeboost/tests"))
sys.path.insert(0, os.path.join(root, "apps/desktop/planeresize/tests"))
import edge_reference  # noqa: E402
import resample_reference  # noqa: E402


def main():
    nx, ny, nz = (int(v) for v in sys.argv[2:5])
    stack = np.fromfile(sys.argv[1], dtype=np.float32).reshape(nz, ny, nx)
    start = time.perf_counter()
    edge_reference.enhance(stack, 0, 1000, 1, 0.3, 3.0)
    print("edge %.6f" % (time.perf_counter() - start))
    M = resample_reference.matrix(0.1, 0.1, 1.5, 1.5, 30, 90)
    onx, ony = int(nx * 1.5), int(ny * 1.5)
    start = time.perf_counter()
    for p in stack:
        resample_reference.resample(p, M, onx, ony, 0, 0, nx // 2, ny // 2)
    print("resample %.6f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
