#!/usr/bin/python3
"""Target registration error bound of a landmark map, for the dewarping
quality test.

  fle_bound.py LANDMARKS BEADS MARGIN
LANDMARKS: rows "row col var_row var_col" (a map pair's position in the
reference frame and the variances of its pair error per axis). BEADS: rows
"row col". Prints per bead "inside var_row var_col": inside is 1 when the
bead lies at least MARGIN inside the landmarks' convex hull; the variances
carry the pair errors through the barycentric weights of the landmarks'
Delaunay triangle holding the bead.
"""
import sys

import numpy as np
from scipy.spatial import ConvexHull, Delaunay

land = np.loadtxt(sys.argv[1], ndmin=2)
beads = np.loadtxt(sys.argv[2], ndmin=2)
margin = float(sys.argv[3])
pts = land[:, :2]
tri = Delaunay(pts)
hull = ConvexHull(pts)
for b in beads:
    depth = -np.max(hull.equations[:, :2] @ b + hull.equations[:, 2])
    s = tri.find_simplex(b)
    if s < 0:
        print(0, "nan", "nan")
        continue
    t = tri.transform[s]
    lam = t[:2] @ (b - t[2])
    lam = np.append(lam, 1 - lam.sum())
    v = tri.simplices[s]
    vr = float(np.sum(lam ** 2 * land[v, 2]))
    vc = float(np.sum(lam ** 2 * land[v, 3]))
    print(1 if depth >= margin else 0, repr(vr), repr(vc))
