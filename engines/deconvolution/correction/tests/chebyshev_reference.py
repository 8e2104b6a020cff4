"""Weighted Chebyshev fit with numpy: reads "k" then "x y w" lines, prints
the coefficients (numpy's convention) and the fit at each x."""
import sys

import numpy as np
from numpy.polynomial import chebyshev

lines = open(sys.argv[1]).read().split("\n")
k = int(lines[0])
data = np.array([[float(v) for v in line.split()] for line in lines[1:] if line.strip()])
x, y, w = data[:, 0], data[:, 1], data[:, 2]
c = chebyshev.chebfit(x, y, k - 1, w=w)
print(" ".join("%.17g" % v for v in c))
print(" ".join("%.17g" % v for v in chebyshev.chebval(x, c)))
