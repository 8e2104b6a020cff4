#!/usr/bin/python3
"""Checks frames of the emulated camera (raw native-order uint16 files)
against the emulator's model.

  check_frames.py field FILE NX NY MU SIGMA
      a uniform field: mean of the truncated values MU - 0.5 (+-0.1), SD
      within 2 % of sqrt(SIGMA^2 + 1/12), even and odd elements alike.
  check_frames.py spot FILE N AMPLITUDE ELECTRONS FINAL_GAIN
      the centred spot of an N x N image: every element lies within the
      uniform noise of its model value s + 50 (s = AMPLITUDE exp(-v) + 1.5),
      times FINAL_GAIN when that is above 1.
"""
import sys

import numpy as np


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def field(path, nx, ny, mu, sigma):
    a = np.fromfile(path, dtype=np.uint16).astype(np.float64)
    if a.size != nx * ny:
        fail(f"{a.size} values, expected {nx * ny}")
    mean, sd = a.mean(), a.std(ddof=1)
    want_sd = np.sqrt(sigma**2 + 1.0 / 12.0)
    even, odd = a[0::2].mean(), a[1::2].mean()
    print(f"mean={mean:.4f} sd={sd:.4f} (model {want_sd:.4f}) even={even:.4f} odd={odd:.4f}")
    if abs(mean - (mu - 0.5)) > 0.1:
        fail(f"mean {mean} is not {mu - 0.5} +- 0.1")
    if abs(sd - want_sd) > 0.02 * want_sd:
        fail(f"sd {sd} is not within 2 % of {want_sd}")
    if abs(even - odd) > 0.05:
        fail(f"even mean {even} and odd mean {odd} differ by more than 0.05")


def spot(path, n, amplitude, electrons, final_gain):
    a = np.fromfile(path, dtype=np.uint16).astype(np.float64).reshape(n, n)
    w = n // 6
    q = 0.5 / (w * w) if w > 0 else 0.125
    y, x = np.mgrid[0:n, 0:n]
    v = ((x - n // 2) ** 2 + (y - n // 2) ** 2) * q
    s = np.maximum(amplitude * np.exp(-np.minimum(v, 15.0)) + 1.5, 1e-6)
    base = a
    if final_gain > 1.001:
        if np.any(a % final_gain != 0):
            fail("values are not multiples of the final gain")
        base = a / final_gain
    low = s + 50.0 - 1.0
    high = s + 50.0 + np.sqrt(s / electrons)
    bad = np.argwhere((base < low) | (base > high))
    print(f"centre={a[n // 2, n // 2]:.0f} corners={a[0, 0]:.0f},{a[0, -1]:.0f},"
          f"{a[-1, 0]:.0f},{a[-1, -1]:.0f} outside={len(bad)}")
    if len(bad):
        r, c = bad[0]
        fail(f"element ({c}, {r}) = {a[r, c]} outside [{low[r, c]}, {high[r, c]}]")


def main():
    kind = sys.argv[1]
    if kind == "field":
        field(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
              float(sys.argv[6]))
    elif kind == "spot":
        spot(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]),
             float(sys.argv[6]))
    else:
        fail("unknown check " + kind)
    print("OK")


if __name__ == "__main__":
    main()
