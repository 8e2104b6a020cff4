#!/usr/bin/python3
"""Recomputes the ratio monitor's time points from the saved camera images.

  check_ratio.py PAIR RATIOS ORDER NUMERATOR_OFFSET DENOMINATOR_OFFSET

PAIR holds the two channels of each time point (the earlier image first),
RATIOS the ratio window's time points as raw native float32, ORDER is
"last_over_before" or "before_over_last". A pixel whose denominator minus
its offset is not above 0.0001 must be 0. Prints one line per problem and
exits 1 when there is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0


def sections(path):
    with open(path, "rb") as f:
        data = f.read()
    little = struct.unpack_from("<H", data, 96)[0] == FILE_ID
    order = "<" if little else ">"
    nx, ny, count = (struct.unpack_from(order + "i", data, o)[0] for o in (0, 4, 8))
    ext = struct.unpack_from(order + "i", data, 92)[0]
    pixels = np.frombuffer(data, dtype=np.dtype(order + "u2"), count=count * nx * ny,
                           offset=1024 + ext)
    return pixels.reshape(count, ny, nx)


def main():
    pair = sections(sys.argv[1])
    times = pair.shape[0] // 2
    ny, nx = pair.shape[1:]
    ratios = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, ny, nx)
    numerator_offset, denominator_offset = float(sys.argv[4]), float(sys.argv[5])
    problems = []
    if ratios.shape[0] != times:
        problems.append("%d ratios for %d time points" % (ratios.shape[0], times))
    for t in range(min(times, ratios.shape[0])):
        before = pair[2 * t].astype(np.float64)
        last = pair[2 * t + 1].astype(np.float64)
        num, den = (last, before) if sys.argv[3] == "last_over_before" else (before, last)
        below = den - denominator_offset
        safe = np.where(below > 0.0001, below, 1.0)
        want = np.where(below > 0.0001, (num - numerator_offset) / safe, 0.0)
        got = ratios[t].astype(np.float64)
        bad = np.abs(got - want) > 1e-5 * np.maximum(np.abs(want), 1e-30)
        bad &= ~((want == 0) & (got == 0))
        if np.any(bad):
            problems.append("time point %d: %d pixels differ" % (t, int(np.count_nonzero(bad))))
        if np.all(want == 0):
            problems.append("time point %d: the ratio is 0 everywhere" % t)
        print("time point %d: ratio %.4f..%.4f, %d zero pixels"
              % (t, want.min(), want.max(), int(np.count_nonzero(below <= 0.0001))))
    for text in problems:
        print(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
