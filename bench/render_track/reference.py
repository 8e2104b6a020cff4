#!/usr/bin/python3
"""References of bench/render_track, timed here.

  reference.py bincount INDICES H W GAIN   numpy bincount of int64 pixel
                                            indices plus the gain pass
  reference.py matching PROBLEMS           scipy's minimum-weight full
                                            matching of every problem
Each prints "seconds S".
"""
import sys
import time

import numpy as np


def bincount(path, h, w, gain):
    idx = np.fromfile(path, dtype=np.int64)
    start = time.perf_counter()
    image = (np.bincount(idx, minlength=h * w) * gain).astype(np.float32)
    seconds = time.perf_counter() - start
    assert image.size == h * w
    print("seconds %.6f" % seconds)


def matching(path):
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import min_weight_full_bipartite_matching
    data = np.fromfile(path, dtype=np.uint8)
    at, matrices = 0, []
    while at < data.size:
        n, m = np.frombuffer(data[at:at + 8], dtype=np.int32)
        at += 8
        rows = np.frombuffer(data[at:at + 4 * m], dtype=np.int32)
        at += 4 * m
        cols = np.frombuffer(data[at:at + 4 * m], dtype=np.int32)
        at += 4 * m
        costs = np.frombuffer(data[at:at + 8 * m], dtype=np.float64)
        at += 8 * m
        shift = 1.0 + np.abs(costs).max()
        matrices.append(csr_matrix((costs + shift, (rows, cols)), shape=(n, n)))
    start = time.perf_counter()
    for matrix in matrices:
        min_weight_full_bipartite_matching(matrix)
    print("seconds %.6f" % (time.perf_counter() - start))


if __name__ == "__main__":
    if sys.argv[1] == "bincount":
        bincount(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    else:
        matching(sys.argv[2])
