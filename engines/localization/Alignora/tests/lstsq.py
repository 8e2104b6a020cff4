"""Second-order surface fit by numpy's least squares on the normalised
design, for comparison with the engine's SVD fit.

Usage: lstsq.py POINTS  (lines "x y z"); prints six coefficients in the
order 1, y, y^2, x, x*y, x^2.
"""
import sys

import numpy as np

data = np.loadtxt(sys.argv[1], ndmin=2)
x, y, z = data[:, 0], data[:, 1], data[:, 2]
sx, sy, sz = np.abs(x).max(), np.abs(y).max(), np.abs(z).max()
powers = [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (2, 0)]
design = np.column_stack([(x / sx) ** i * (y / sy) ** j for i, j in powers])
coef, *_ = np.linalg.lstsq(design, z / sz, rcond=None)
for (i, j), c in zip(powers, coef):
    print("%.17g" % (c * sz / (sx ** i * sy ** j)))
