#!/usr/bin/python3
"""Timings of the numpy/scipy references of the OTF programs' bench.

objective DIR W H DX DY   map_coordinates(order=1) shift and the correlation sum
spectra   DIR NX NY NZ    |FFT|^2 of every line along X, Y and Z, summed
Prints the best time in seconds of several runs.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def best(fn, runs=5):
    fn()
    t = 1e30
    for _ in range(runs):
        s = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - s)
    return t


def main(argv):
    if argv[1] == "objective":
        d, w, h, dx, dy = argv[2], int(argv[3]), int(argv[4]), float(argv[5]), float(argv[6])
        ref = np.fromfile(d + "/reference.raw", dtype=np.float32).reshape(h, w)
        cur = np.fromfile(d + "/current.raw", dtype=np.float32).reshape(h, w)
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        coords = np.array([yy - dy, xx - dx])

        def run():
            moved = ndimage.map_coordinates(cur, coords, order=1, mode="constant", cval=0.0)
            return float(np.dot(ref.ravel().astype(np.float64), moved.ravel()))

        print("%.6f" % best(run))
    elif argv[1] == "spectra":
        d, nx, ny, nz = argv[2], int(argv[3]), int(argv[4]), int(argv[5])
        block = np.fromfile(d + "/block.raw", dtype=np.float32).reshape(nz, ny, nx)

        def run():
            out = []
            for axis in (2, 1, 0):
                f = np.fft.fft(block, axis=axis)
                p = (f.real ** 2 + f.imag ** 2)
                out.append(np.moveaxis(p, axis, -1).reshape(-1, block.shape[axis]).sum(axis=0))
            return out

        print("%.6f" % best(run, 3))


if __name__ == "__main__":
    main(sys.argv)
