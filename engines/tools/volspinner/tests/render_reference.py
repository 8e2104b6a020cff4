#!/usr/bin/python3
"""The volume renderers written out in numpy float32 from their description.

usage: render_reference.py <volume.u8> <nw> <nx> <ny> <nz> <dx> <dy> <dz>
         <method> <quality> <frames> <a1:a2:a3> <d1:d2:d3> <threshold>
         <original_size 0|1> <out.u8>
The volume holds nw x nz x ny x nx bytes (already scaled). Methods: 0
Additive, 1 MaxIntensity, 2 Progressive, 3 RGBOpacity; qualities: 0 Best,
1 Better, 2 Good. Writes frames x outputs x H x W bytes, each frame value
truncated into 0..255 as a byte image stores it.
"""
import math
import sys

import numpy as np

f32 = np.float32
HALF = f32(0.5)


def matrix(a):
    r = 0.017453293
    a1, a2, a3 = (float(f32(v)) * r for v in a)
    ca, sa, cb, sb, cc, sc = (math.cos(a1), math.sin(a1), math.cos(a2), math.sin(a2),
                              math.cos(a3), math.sin(a3))
    return [f32(v) for v in (cb * cc, sa * sb * cc + ca * sc, -ca * sb * cc + sa * sc,
                             -cb * sc, -sa * sb * sc + ca * cc, ca * sb * sc + sa * cc,
                             sb, -sa * cb, ca * cb)]


def multiply(a, b):
    """b x a, row by row."""
    out = []
    for r in range(3):
        for c in range(3):
            s = f32(0)
            for k in range(3):
                s = s + b[3 * r + k] * a[3 * k + c]
            out.append(s)
    return out


def centre(n):
    return f32(n // 2) if n % 2 == 0 else f32(n) * HALF - HALF


def forward(vol, slots, method, m, rel, S):
    D, H, W = vol[slots[0]].shape
    cx, cy, cz = centre(W), centre(H), centre(D)
    least, near, corners = f32(1e30), None, []
    for x in (0, W - 1):
        for y in (0, H - 1):
            for z in (0, D - 1):
                fx, fy, fz = (f32(x) - cx) * rel[0], (f32(y) - cy) * rel[1], (f32(z) - cz) * rel[2]
                v = [fx * m[j] + fy * m[3 + j] + fz * m[6 + j] for j in range(3)]
                corners.append((v[0] + f32(S // 2), v[1] + f32(S // 2)))
                if v[2] + cz < least:
                    least, near = v[2] + cz, (x, y, z, len(corners) - 1)
    ranges = []
    for axis, n in ((0, W), (1, H), (2, D)):
        ranges.append(range(n) if near[axis] == 0 else range(n - 1, -1, -1))
    dirs = [1 if near[a] == 0 else -1 for a in range(3)]
    x0, y0 = corners[near[3]]
    inc = [(f32(dirs[a]) * m[3 * a] * rel[a], f32(dirs[a]) * m[3 * a + 1] * rel[a])
           for a in range(3)]
    ccx = f32((W * 0.5 - 0.5) * float(rel[0]))
    ccy = f32((H * 0.5 - 0.5) * float(rel[1]))
    ccz = f32((D * 0.5 - 0.5) * float(rel[2]))
    first, last = ranges[0][0], (W if dirs[0] == 1 else -1)
    ntab = max(S, 4000)
    xs = np.array(list(ranges[0]))
    index_rows, voxel_rows = [], []
    pz = [x0, y0]
    for z in ranges[2]:
        py = list(pz)
        for y in ranges[1]:
            base = (f32(y) - ccy) * m[5] + (f32(z) - ccz) * m[8] + ccz
            pz1 = (f32(first) - ccx) * m[2] + base
            pz2 = (f32(last) - ccx) * m[2] + base
            if not pz1 > pz2:
                steps = np.arange(W, dtype=f32)
                px = py[0] + steps * inc[0][0]
                pyy = py[1] + steps * inc[0][1]
                c = np.clip((px + HALF).astype(np.int64), 0, ntab - 1)
                r = np.clip((pyy + HALF).astype(np.int64), 0, ntab - 1)
                index_rows.append(np.minimum(c, S - 1) + np.minimum(r, S - 1) * S)
                voxel_rows.append((z, y))
            py = [py[0] + inc[1][0], py[1] + inc[1][1]]
        pz = [pz[0] + inc[2][0], pz[1] + inc[2][1]]
    idx = np.concatenate(index_rows)
    zs = np.repeat([zy[0] for zy in voxel_rows], W)
    ys = np.repeat([zy[1] for zy in voxel_rows], W)
    xx = np.tile(xs, len(voxel_rows))
    outs = []
    if method == 3:
        a = vol[4][zs, ys, xx].astype(np.int64)
        chans = [vol[s][zs, ys, xx].astype(np.int64) for s in slots]
        img = [[0] * (S * S) for _ in range(3)]
        for n, at in enumerate(idx.tolist()):
            an = int(a[n])
            for c in range(3):
                img[c][at] = ((256 - an) * img[c][at] + int(chans[c][n]) * an) >> 8
        return [np.array(i, dtype=f32) for i in img]
    for s in slots:
        v = vol[s][zs, ys, xx]
        if method == 1:
            out = np.zeros(S * S, dtype=f32)
            np.maximum.at(out, idx, v.astype(f32))
        elif method == 0:
            total = np.zeros(S * S, dtype=f32)
            count = np.ones(S * S, dtype=f32)
            np.add.at(total, idx, v.astype(f32))
            np.add.at(count, idx, f32(1))
            out = total / count
        else:
            img = [0] * (S * S)
            for at, vv in zip(idx.tolist(), v.tolist()):
                img[at] = ((256 - vv) * img[at] + vv * vv) >> 8
            out = np.array(img, dtype=f32)
        outs.append(out)
    return outs


def sample(vol, X, Y, Z, nearest):
    D, H, W = vol.shape
    if nearest:
        i, j, l = ((X + HALF).astype(np.int64), (Y + HALF).astype(np.int64),
                   (Z + HALF).astype(np.int64))
    else:
        i, j, l = X.astype(np.int64), Y.astype(np.int64), Z.astype(np.int64)
    valid = (i >= 0) & (j >= 0) & (l >= 0) & (i + 1 <= W - 1) & (j + 1 <= H - 1) & (l + 1 <= D - 1)
    i, j, l = np.where(valid, i, 0), np.where(valid, j, 0), np.where(valid, l, 0)
    if nearest:
        value = vol[l, j, i].astype(f32)
    else:
        fx, fy, fz = X - i.astype(f32), Y - j.astype(f32), Z - l.astype(f32)
        gx, gy, gz = f32(1) - fx, f32(1) - fy, f32(1) - fz
        g = lambda dl, dj, di: vol[l + dl, j + dj, i + di].astype(f32)
        c00 = g(0, 0, 0) * gx + g(0, 0, 1) * fx
        c10 = g(0, 1, 0) * gx + g(0, 1, 1) * fx
        c01 = g(1, 0, 0) * gx + g(1, 0, 1) * fx
        c11 = g(1, 1, 0) * gx + g(1, 1, 1) * fx
        value = (c00 * gy + c10 * fy) * gz + (c01 * gy + c11 * fy) * fz
    return np.where(valid, value, f32(-1)), valid


def rays(vol, slots, method, m, rel, W, H, nearest, threshold, P):
    D, Hv, Wv = vol[slots[0]].shape
    inv = [f32(1) / r for r in rel]
    half = [f32((Wv - 2) // 2) * rel[0], f32((Hv - 2) // 2) * rel[1],
            f32(D // 2 if D < 4 else (D - 2) // 2) * rel[2]]
    d = [m[2], m[5], m[8]]
    dx, dy, dz = d[0] * inv[0], d[1] * inv[1], d[2] * inv[2]
    cx, cy = f32(W // 2), f32(H // 2)
    jj, ii = np.meshgrid(np.arange(1, H - 1), np.arange(1, W - 1), indexing="ij")
    a, b = ii.astype(f32) - cx, jj.astype(f32) - cy
    p = [m[0] * a + m[1] * b, m[3] * a + m[4] * b, m[6] * a + m[7] * b]
    t = [np.zeros(a.shape, f32), np.zeros(a.shape, f32)]
    found = np.zeros(a.shape, np.int64)
    for axis in range(3):
        if d[axis] == 0:
            continue
        for face in (-half[axis], half[axis]):
            tt = (face - p[axis]) / d[axis]
            inside = found < 2
            for o in range(3):
                if o != axis:
                    inside &= np.abs(p[o] + d[o] * tt) <= half[o]
            t[0] = np.where(inside & (found == 0), tt, t[0])
            t[1] = np.where(inside & (found == 1), tt, t[1])
            found += inside
    t0, t1 = np.minimum(t[0], t[1]), np.maximum(t[0], t[1])
    if D > 15:
        t0, t1 = t0 + f32(1), t1 - f32(1)
    count = (t1 - t0).astype(np.int64)
    X = (half[0] + p[0] + d[0] * t0) * inv[0]
    Y = (half[1] + p[1] + d[1] * t0) * inv[1]
    Z = (half[2] + p[2] + d[2] * t0) * inv[2]
    n_out = 3 if method == 3 else len(slots)
    results = [np.zeros(a.shape, f32) for _ in range(n_out)]
    acc = [np.zeros(a.shape, np.int64) for _ in range(n_out)]
    total = [np.zeros(a.shape, f32) for _ in range(n_out)]
    valid_n = [np.zeros(a.shape, np.int64) for _ in range(n_out)]
    for n in range(int(count.max()) if count.size else 0):
        active = n < count
        if method == 3:
            ov, ok = sample(vol[4], X, Y, Z, nearest)
            ok &= active
            o = ov.astype(np.int64)
            for k in range(3):
                V = sample(vol[slots[k]], X, Y, Z, nearest)[0].astype(np.int64)
                acc[k] = np.where(ok, (o * V + (256 - o) * acc[k]) >> 8, acc[k])
        else:
            for k, s in enumerate(slots):
                v, ok = sample(vol[s], X, Y, Z, nearest)
                ok &= active
                if method == 0:
                    total[k] = np.where(ok, total[k] + v, total[k])
                    valid_n[k] += ok
                elif method == 1:
                    acc[k] = np.where(ok, np.maximum(acc[k], v.astype(np.int64)), acc[k])
                else:
                    iv = np.where(ok, v.astype(np.int64), 0)
                    up = ok & (iv >= threshold)
                    acc[k] = np.where(up, P[acc[k], np.clip(iv, 0, 255)], acc[k])
        X, Y, Z = X + dx, Y + dy, Z + dz
    outs = []
    for k in range(n_out):
        img = np.zeros((H, W), f32)
        if method == 0:
            inner = np.where(valid_n[k] > 0, total[k] / np.maximum(valid_n[k], 1).astype(f32),
                             f32(0))
        else:
            inner = acc[k].astype(f32)
        img[1:H - 1, 1:W - 1] = np.where(count > 0, inner, f32(0))
        outs.append(img.ravel())
    return outs


def main():
    a = sys.argv
    nw, nx, ny, nz = (int(v) for v in a[2:6])
    dx, dy, dz = (f32(float(v)) for v in a[6:9])
    method, quality, frames = int(a[9]), int(a[10]), int(a[11])
    start = [float(v) for v in a[12].split(":")]
    step = [float(v) for v in a[13].split(":")]
    threshold, original = int(a[14]), a[15] == "1"
    data = np.fromfile(a[1], dtype=np.uint8).reshape(nw, nz, ny, nx)
    vol = {w: data[w] for w in range(nw)}
    slots = [1, 2, 3] if method == 3 else list(range(min(nw, 5)))
    rel = [f32(1), dy / dx, dz / dx]
    T = (int(rel[1] * f32(ny * ny) * rel[1]) + int(f32(nx * nx)) +
         int(rel[2] * f32(nz * nz) * rel[2]))
    S = (int(np.floor(np.sqrt(f32(T)))) + 3) // 4 * 4
    P = np.array([[(256 * x - x * v + v * v) >> 8 for v in range(256)] for x in range(256)],
                 dtype=np.int64)
    m, stepm = matrix(start), matrix(step)
    result = []
    for _ in range(frames):
        if quality == 2:
            outs = forward(vol, slots, method, m, rel, S)
            if original:
                r0, c0 = (S - ny) // 2, (S - nx) // 2
                outs = [o.reshape(S, S)[r0:r0 + ny, c0:c0 + nx].ravel() for o in outs]
        else:
            W, H = (nx, ny) if original else (S, S)
            outs = rays(vol, slots, method, m, rel, W, H, quality == 1, threshold, P)
        for o in outs:
            result.append(np.clip(np.trunc(o), 0, 255).astype(np.uint8))
        m = multiply(stepm, m)
    np.concatenate(result).tofile(a[16])


main()
