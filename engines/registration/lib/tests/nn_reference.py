"""Independent references of the natural-neighbour interpolators.

usage:
  nn_reference.py sibson points.txt queries.txt out.txt
      Sibson weights as the Voronoi area each site loses to the query: the
      query's cell in scipy's Voronoi diagram of the points with the query,
      clipped against each neighbour's cell in the diagram without it.
      out: one line per query, "index weight" pairs.
  nn_reference.py laplace points.txt queries.txt out.txt
      The non-Sibsonian weights: natural neighbours from qhull's triangles
      whose circumcircles hold the query, ordered around the query, and the
      edge-over-distance formula.
  nn_reference.py anchors edges.txt queries.txt out.txt
      The anchor q and the second point q2 of boundary extrapolation.
      edges: ax ay bx by per boundary edge, in stored order."""
import functools
import sys

import numpy as np
from scipy.spatial import Delaunay, Voronoi


def area(poly):
    if len(poly) < 3:
        return 0.0
    x, y = poly[:, 0], poly[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def clip(poly, a, b, c):
    """The part of the convex polygon where a*x + b*y <= c."""
    out = []
    n = len(poly)
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        fp, fq = a * p[0] + b * p[1] - c, a * q[0] + b * q[1] - c
        if fp <= 0:
            out.append(p)
        if fp * fq < 0:
            t = fp / (fp - fq)
            out.append(p + t * (q - p))
    return np.array(out)


def convex_intersection(p1, p2):
    """Clips convex polygon p1 by every edge of the counter-clockwise convex p2."""
    out = p1
    n = len(p2)
    for i in range(n):
        u, v = p2[i], p2[(i + 1) % n]
        # inside: left of u->v, i.e. cross(v-u, x-u) >= 0
        a, b = (v[1] - u[1]), -(v[0] - u[0])
        out = clip(out, a, b, a * u[0] + b * u[1])
        if len(out) == 0:
            break
    return out


def ccw(poly):
    x, y = poly[:, 0], poly[:, 1]
    s = np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))
    return poly if s > 0 else poly[::-1]


def cell(vor, i):
    region = vor.regions[vor.point_region[i]]
    if -1 in region or not region:
        return None
    return ccw(vor.vertices[region])


def sibson(pts, queries):
    old = Voronoi(pts)
    lines = []
    for q in queries:
        new = Voronoi(np.vstack([pts, q]))
        qcell = cell(new, len(pts))
        total = area(qcell)
        # Natural neighbours: the sites whose cells meet the query's.
        neighbours = set()
        for (i, j) in new.ridge_points:
            if i == len(pts):
                neighbours.add(j)
            elif j == len(pts):
                neighbours.add(i)
        weights = []
        for k in sorted(neighbours):
            c = cell(old, k)
            if c is None:
                raise SystemExit("neighbour %d has an unbounded cell" % k)
            weights.append((k, area(convex_intersection(qcell, c)) / total))
        lines.append(" ".join("%d %.17g" % w for w in weights))
    return lines


def laplace(pts, queries):
    tri = Delaunay(pts)
    a, b, c = (pts[tri.simplices[:, k]] for k in range(3))
    bx, by = b[:, 0] - a[:, 0], b[:, 1] - a[:, 1]
    cx, cy = c[:, 0] - a[:, 0], c[:, 1] - a[:, 1]
    d = 2 * (bx * cy - by * cx)
    ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d
    uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d
    centre = a + np.stack([ux, uy], axis=1)
    radius = np.hypot(ux, uy)
    lines = []
    for p in queries:
        holds = np.hypot(centre[:, 0] - p[0], centre[:, 1] - p[1]) <= radius
        v = sorted(set(tri.simplices[holds].ravel().tolist()))
        r = pts[v[0]]

        def s(q, u):
            return (p[0] - q[0]) * (u[1] - q[1]) - (p[1] - q[1]) * (u[0] - q[0]) > 0

        def cmp(ia, ib):
            A, B = pts[ia], pts[ib]
            if s(A, B):
                return 1 if (s(A, r) and not s(B, r)) else -1
            return -1 if (s(B, r) and not s(A, r)) else 1

        if len(v) >= 4:
            v = [v[0]] + sorted(v[1:], key=functools.cmp_to_key(cmp))
        m = len(v)
        w = {}
        for i in range(m):
            A, B, E = pts[v[i]], pts[v[(i + 1) % m]], pts[v[(i - 1) % m]]
            detB = (A[0] - p[0]) * (B[1] - p[1]) - (A[1] - p[1]) * (B[0] - p[0])
            detE = (A[0] - p[0]) * (E[1] - p[1]) - (A[1] - p[1]) * (E[0] - p[0])
            w[v[i]] = (((A[0] - B[0]) * (B[0] - p[0]) + (B[1] - p[1]) * (A[1] - B[1])) / detB
                       - ((E[0] - p[0]) * (A[0] - E[0]) + (E[1] - p[1]) * (A[1] - E[1])) / detE)
        total = sum(w.values())
        lines.append(" ".join("%d %.17g" % (k, w[k] / total) for k in sorted(w)))
    return lines


def anchors(edges, queries):
    lines = []
    for p in queries:
        best, q = 3.4028234663852886e38, None
        for ax, ay, bx, by in edges:
            s = (bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax)
            if min(ax, bx) <= p[0] <= max(ax, bx) and s <= 0:
                q = np.array([p[0], (ay + by) / 2])
                break
            if min(ay, by) <= p[1] <= max(ay, by) and s <= 0:
                q = np.array([(ax + bx) / 2, p[1]])
                break
            for v in (np.array([ax, ay]), np.array([bx, by])):
                if np.hypot(*(p - v)) < best:
                    best, q = np.hypot(*(p - v)), v
        q2 = q + 0.1 * (q - p) / np.hypot(*(q - p))
        lines.append("%.17g %.17g %.17g %.17g" % (q[0], q[1], q2[0], q2[1]))
    return lines


mode = sys.argv[1]
first = np.loadtxt(sys.argv[2], ndmin=2)
queries = np.loadtxt(sys.argv[3], ndmin=2)[:, :2]
if mode == "sibson":
    out = sibson(first[:, :2], queries)
elif mode == "laplace":
    out = laplace(first[:, :2], queries)
else:
    out = anchors(first, queries)
with open(sys.argv[4], "w") as f:
    f.write("\n".join(out) + "\n")
