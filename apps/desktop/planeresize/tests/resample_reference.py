#!/usr/bin/python3
"""2D resampling written from its formulas with numpy, for the tests.

resample_reference.py IN OUT w h onx ony sx sy magx magy rot angle shiftx shifty cx cy
IN holds h x w float32 (the region); OUT gets ony x onx float32. cx, cy are
the centre relative to the region."""
import sys

import numpy as np

f32 = np.float32


def matrix(sx, sy, magx, magy, rot, angle):
    sx, sy, magx, magy, rot, angle = (f32(v) for v in (sx, sy, magx, magy, rot, angle))
    ox, oy = sx / magx, sy / magy
    r, g = rot * f32(0.01745329), angle * f32(0.01745329)
    cg, sg, cr, sr = np.cos(g), np.sin(g), np.cos(r), np.sin(r)
    S = np.array([[sx, cg * sy], [0, sg * sy]], dtype=np.float32)
    R = np.array([[cr, sr], [-sr, cr]], dtype=np.float32)
    t11 = f32(1) / ox if ox != 0 else f32(1)
    if sg * ox != 0:
        t12 = cg / (sg * ox)
        if t12 < 1e-7:
            t12 = f32(0)
    else:
        t12 = f32(1)
    t22 = f32(1) / (sg * oy) if sg * oy != 0 else f32(1)
    T = np.array([[t11, t12], [0, t22]], dtype=np.float32)
    return (T @ (R @ S)).astype(np.float32)


def resample(img, M, onx, ony, shx, shy, cx, cy):
    """The output section (ony, onx) of the region section img (h, w)."""
    h, w = img.shape
    shx, shy, cx, cy = (f32(v) for v in (shx, shy, cx, cy))
    det = M[0, 0] * M[1, 1] - M[0, 1] * M[1, 0]
    i, k = np.meshgrid(np.arange(1, ony + 1, dtype=np.float32),
                       np.arange(1, onx + 1, dtype=np.float32), indexing="ij")
    dy = i - (f32(ony) * f32(0.5) + shy + f32(1))
    dx = k - (f32(onx) * f32(0.5) + shx + f32(1))
    X = (M[1, 1] * dx - M[0, 1] * dy) / det + f32(1) + cx
    Y = (-M[1, 0] * dx + M[0, 0] * dy) / det + f32(1) + cy

    def rnd(v):
        return (np.sign(v) * np.floor(np.abs(v.astype(np.float64)) + 0.5)).astype(np.int64)

    L, N = rnd(X), rnd(Y)
    inside = (L >= 1) & (L <= w) & (N >= 1) & (N <= h)
    Lc, Nc = np.clip(L, 1, w), np.clip(N, 1, h)

    def at(l, n):
        return img[n - 1, l - 1]

    c = at(Lc, Nc)
    u = at(Lc, np.maximum(Nc - 1, 1))
    d = at(Lc, np.minimum(Nc + 1, h))
    le = at(np.maximum(Lc - 1, 1), Nc)
    ri = at(np.minimum(Lc + 1, w), Nc)
    py, px = Y - Nc, X - Lc
    v = (c + py * f32(0.5) * (d - u) + px * f32(0.5) * (ri - le) + py * py * (f32(0.5) * (u + d) - c)
         + px * px * (f32(0.5) * (le + ri) - c))
    return np.where(inside, v, f32(0)).astype(np.float32)


def main():
    a = sys.argv
    src, dst = a[1], a[2]
    w, h, onx, ony = (int(v) for v in a[3:7])
    img = np.fromfile(src, dtype=np.float32).reshape(h, w)
    M = matrix(*a[7:13])
    resample(img, M, onx, ony, *a[13:17]).tofile(dst)


if __name__ == "__main__":
    main()
