#!/usr/bin/python3
"""View geometry written out in numpy from the routines' description.

usage: geometry_reference.py <a1> <a2> <a3> <W> <H> <D> <sx> <sy> <sz> <S> <k>
Prints the 16 corner values, the nearest corner (4 ints), start, end and
dir per axis, then for rows (y, z, first_x, end_x, clip) read from standard
input: result kept_first kept_end.
"""
import math
import sys

import numpy as np

f32 = np.float32


def matrix(a):
    r = 0.017453293
    a1, a2, a3 = (float(f32(v)) * r for v in a)
    ca, sa, cb, sb, cc, sc = (math.cos(a1), math.sin(a1), math.cos(a2), math.sin(a2),
                              math.cos(a3), math.sin(a3))
    return [f32(v) for v in (cb * cc, sa * sb * cc + ca * sc, -ca * sb * cc + sa * sc,
                             -cb * sc, -sa * sb * sc + ca * cc, ca * sb * sc + sa * cc,
                             sb, -sa * cb, ca * cb)]


def centre(n):
    return f32(n // 2) if n % 2 == 0 else f32(n) * f32(0.5) - f32(0.5)


def main():
    a = [float(v) for v in sys.argv[1:4]]
    W, H, D = (int(v) for v in sys.argv[4:7])
    s = [f32(float(v)) for v in sys.argv[7:10]]
    S, k = int(sys.argv[10]), int(sys.argv[11])
    m = matrix(a)
    w, h, d = W // k, H // k, D // k
    cx, cy, cz = centre(w), centre(h), centre(d)
    corners, least, nearest, number = [], f32(1e30), None, 0
    for x in (0, w - 1):
        for y in (0, h - 1):
            for z in (0, d - 1):
                fx, fy, fz = (f32(x) - cx) * s[0], (f32(y) - cy) * s[1], (f32(z) - cz) * s[2]
                v = [fx * m[j] + fy * m[3 + j] + fz * m[6 + j] for j in range(3)]
                corners += [v[0] + f32(S // 2), v[1] + f32(S // 2)]
                if v[2] + cz < least:
                    least, nearest = v[2] + cz, (x, y, z, number)
                number += 1
    print(" ".join("%.9g" % c for c in corners))
    print(" ".join(str(v) for v in nearest))
    start, end, direction = [], [], []
    for axis, size in ((0, W), (1, H)):
        n = size // k
        if nearest[axis] == 0:
            start.append(0), end.append(n * k), direction.append(1)
        else:
            start.append(size - 1), end.append(size - 1 - n * k), direction.append(-1)
    if nearest[2] == 0:
        start.append(0), end.append(D), direction.append(1)
    else:
        start.append(D - 1), end.append(-1), direction.append(-1)
    print(" ".join(str(v) for v in start + end + direction))
    ccx = f32((W * 0.5 - 0.5) * float(s[0]))
    ccy = f32((H * 0.5 - 0.5) * float(s[1]))
    ccz = f32((D * 0.5 - 0.5) * float(s[2]))
    for line in sys.stdin:
        y, z, first, last, clip = line.split()
        y, z, first, last, clip = int(y), int(z), int(first), int(last), f32(float(clip))
        base = (f32(y) - ccy) * m[5] + (f32(z) - ccz) * m[8] + ccz
        pz1 = (f32(first) - ccx) * m[2] + base
        pz2 = (f32(last) - ccx) * m[2] + base
        if pz1 > pz2:
            print(0, 0, -9999)
        elif clip < pz1:
            print(1, 0, -9999)
        elif pz2 > clip:
            print(1, first, int(f32(first) + f32(last - first) * (clip - pz1) / (pz2 - pz1)))
        else:
            print(1, first, last)


main()
