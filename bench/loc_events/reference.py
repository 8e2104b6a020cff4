#!/usr/bin/python3
"""scipy reference of the event-finder bench; prints the best seconds of one
frame and the number of events found, on one line.

  reference.py FILE ROWS COLUMNS MEAN SD FACTOR
      FILE holds ROWS x COLUMNS native 16-bit values. Events: pixels of the
      interior whose 3 x 3 maximum is themselves and whose value exceeds
      mean + factor x sd; each refined to the centroid of its 5 x 5 window
      (clipped at the edges) and counted into an accumulation image.
"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402
from scipy import ndimage  # noqa: E402


def best(fn, runs=5):
    fn()
    top = 1e30
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        top = min(top, time.perf_counter() - start)
    return top, result


def main():
    path, rows, columns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    mean, sd, factor = (np.float32(v) for v in sys.argv[4:7])
    frame = np.fromfile(path, dtype=np.uint16).reshape(rows, columns)
    offsets = np.arange(-2, 3)
    accumulation = np.zeros((rows, columns), dtype=np.float32)

    def find():
        peaks = ndimage.maximum_filter(frame, size=3) == frame
        peaks &= (frame.astype(np.float32) - mean) > sd * factor
        peaks[0, :] = peaks[-1, :] = False
        peaks[:, 0] = peaks[:, -1] = False
        r, c = np.nonzero(peaks)
        padded = np.pad(frame.astype(np.int64), 2)
        wr = (r[:, None, None] + 2 + offsets[None, :, None])
        wc = (c[:, None, None] + 2 + offsets[None, None, :])
        windows = padded[wr, wc]
        total = windows.sum(axis=(1, 2))
        row = (windows * (r[:, None, None] + offsets[None, :, None])).sum(axis=(1, 2)) / total
        col = (windows * (c[:, None, None] + offsets[None, None, :])).sum(axis=(1, 2)) / total
        ir = np.minimum(np.floor(row + 0.5).astype(np.int64), rows - 1)
        ic = np.minimum(np.floor(col + 0.5).astype(np.int64), columns - 1)
        np.add.at(accumulation, (ir, ic), 1.0)
        return len(r)

    seconds, count = best(find)
    print("%.6f %d" % (seconds, count))


if __name__ == "__main__":
    main()
