"""Checks a triangulation against qhull: counter-clockwise triangles, no
point strictly inside any circumcircle, and the same vertex triples as
scipy.spatial.Delaunay of the same points.

usage: check_delaunay.py points.txt triangles.txt"""
import sys

import numpy as np
from scipy.spatial import Delaunay, cKDTree

pts = np.loadtxt(sys.argv[1]).reshape(-1, 2)
tri = np.loadtxt(sys.argv[2]).reshape(-1, 3).astype(np.int64)
a, b, c = pts[tri[:, 0]], pts[tri[:, 1]], pts[tri[:, 2]]
orient = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
failures = []
if not np.all(orient > 0):
    failures.append("%d triangles not counter-clockwise" % np.sum(orient <= 0))

# Circumcentres relative to a.
bx, by = b[:, 0] - a[:, 0], b[:, 1] - a[:, 1]
cx, cy = c[:, 0] - a[:, 0], c[:, 1] - a[:, 1]
d = 2 * (bx * cy - by * cx)
ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d
uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d
centre = a + np.stack([ux, uy], axis=1)
radius = np.hypot(ux, uy)
tree = cKDTree(pts)
inside = tree.query_ball_point(centre, radius * (1 - 1e-9))
bad = [i for i, found in enumerate(inside) if len(found) > 0]
if bad:
    failures.append("%d circumcircles hold a point, first triangle %d" % (len(bad), bad[0]))

ours = set(tuple(sorted(t)) for t in tri.tolist())
qhull = set(tuple(sorted(t)) for t in Delaunay(pts).simplices.tolist())
if ours != qhull:
    failures.append("%d triangles only here, %d only in qhull" % (len(ours - qhull), len(qhull - ours)))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("OK", len(ours))
