#!/usr/bin/python3
"""Per-pixel least squares of an exposure series, the reference of the
calibration fit.

Usage: fit_reference.py SERIES COUNT NX NY DARK_MEAN OUT
SERIES holds COUNT images of NX x NY little-endian uint16 values; OUT
receives three float64 planes: inverse slope, offset and P / sqrt(e Q).
"""
import sys

import numpy as np


def main():
    series, count, nx, ny, dark_mean, out = sys.argv[1:7]
    count, nx, ny, dark_mean = int(count), int(nx), int(ny), float(dark_mean)
    v = np.fromfile(series, dtype="<u2").astype(np.float64).reshape(count, nx * ny)
    s = v.mean(axis=1) - dark_mean
    design = np.stack([np.ones(count), s], axis=1)
    (intercept, slope), *_ = np.linalg.lstsq(design, v, rcond=None)
    e = np.sum(s * s)
    corr = (s @ v) / np.sqrt(e * np.sum(v * v, axis=0))
    np.concatenate([1.0 / slope, intercept, corr]).astype("<f8").tofile(out)


if __name__ == "__main__":
    main()
