#!/usr/bin/python3
"""Independent weighted least-squares solution of a type-2 virtual-to-stage
fit. Input rows: source x y z, reference x y z, sigma. Prints camera angle,
XY angle (radians from 90 degrees), SX, SY, OX, OY."""
import sys

import numpy as np
from scipy.optimize import least_squares

rows = np.loadtxt(sys.argv[1], ndmin=2)
vx, vy = rows[:, 0], rows[:, 1]
rx, ry = rows[:, 3], rows[:, 4]
w = 1.0 / rows[:, 6]


def residuals(p):
    cam, xy, sx, sy, ox, oy = p
    x, y = vx - ox, vy - oy
    sec = 1.0 / np.cos(xy)
    mx = (x * np.cos(cam + xy) / sx + y * np.sin(cam + xy) / sy) * sec
    my = (y * np.cos(cam) / sy - x * np.sin(cam) / sx) * sec
    return np.concatenate(((mx - rx) * w, (my - ry) * w))


fit = least_squares(residuals, [0, 0, 1, 1, 0, 0], method="lm", xtol=1e-15, ftol=1e-15,
                    gtol=1e-15, max_nfev=100000)
print(" ".join("%.12e" % v for v in fit.x))
