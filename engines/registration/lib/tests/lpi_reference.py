"""Values of scipy's LinearNDInterpolator at query points.

usage: lpi_reference.py points.txt (x y z) queries.txt (x y) out.txt"""
import sys

import numpy as np
from scipy.interpolate import LinearNDInterpolator

pts = np.loadtxt(sys.argv[1], ndmin=2)
queries = np.loadtxt(sys.argv[2], ndmin=2)
values = LinearNDInterpolator(pts[:, :2], pts[:, 2])(queries[:, 0], queries[:, 1])
np.savetxt(sys.argv[3], values, fmt="%.17g")
