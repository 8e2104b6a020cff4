#!/usr/bin/python3
"""Reads image files with struct and numpy and renders volumes independently.

Subcommands (results as "key value" lines on standard output):
  header IMAGE                 sizes, mode, counts, origin, data fields, the
                               stored statistics per wavelength and numpy's
                               min, max and mean of the section means
  raycast IN OUT SLOT METHOD NEAREST ZSTEP AX AY AZ THRESHOLD MIN MAX DX DY DZ
                               casts rays through slot SLOT of IN (scaled to
                               bytes by MIN, MAX; spacing DX, DY, DZ),
                               compares with section 0 of
                               OUT: maxdiff, equal (fraction), rms
  identity IN OUT SLOT KIND MIN MAX
                               KIND best: the maximum along Z placed where a
                               ray at the identity view samples it; good: the
                               nearest-pixel splat of the voxels
  section IMAGE Z W T          prints the section's bytes as hex
"""
import struct
import sys

import numpy as np

F = np.float32
MODES = {0: "u1", 1: "i2", 2: "f4", 6: "u2"}


def read_image(path):
    data = open(path, "rb").read()
    order = "<" if struct.unpack_from("<h", data, 96)[0] == -16224 else ">"

    def get(fmt, off):
        return struct.unpack_from(order + fmt, data, off)[0]

    h = {
        "nx": get("i", 0), "ny": get("i", 4), "sections": get("i", 8), "mode": get("i", 12),
        "ext": get("i", 92), "nt": get("H", 180), "sequence": get("h", 182),
        "nw": get("H", 196),
        # Stored z0, x0, y0; given as x, y, z.
        "origin": (get("f", 212), get("f", 216), get("f", 208)),
        "fields": (get("h", 160), get("H", 162), get("h", 164), get("h", 166),
                   get("h", 168) / 100.0, get("h", 170) / 100.0),
    }
    offs = [(76, 80, 84), (136, 140, None), (144, 148, None), (152, 156, None),
            (172, 176, None)]
    h["wave_stats"] = []
    for w in range(min(h["nw"], 5)):
        a, b, c = offs[w]
        h["wave_stats"].append((get("f", a), get("f", b), get("f", c) if c else None))
    h["waves"] = [get("h", 198 + 2 * w) for w in range(min(h["nw"], 5))]
    nw, nt = max(h["nw"], 1), max(h["nt"], 1)
    h["nz"] = h["sections"] // (nw * nt)
    dtype = np.dtype(MODES[h["mode"]]).newbyteorder(order)
    n = h["nx"] * h["ny"]
    start = 1024 + h["ext"]
    count = min(h["sections"], (len(data) - start) // (n * dtype.itemsize))
    pix = np.frombuffer(data, dtype, count * n, start).reshape(count, h["ny"], h["nx"])
    h["pixels"] = pix.astype(F)
    return h


def section_index(h, z, w, t):
    nz, nw = h["nz"], max(h["nw"], 1)
    seq = h["sequence"]
    if seq == 1:
        return w + nw * (z + nz * t)
    if seq == 2:
        return z + nz * (w + nw * t)
    return z + nz * (t + max(h["nt"], 1) * w)


def volume(h, w, t=0):
    return np.stack([h["pixels"][section_index(h, z, w, t)] for z in range(h["nz"])])


def to_bytes(v, lo, hi):
    k = F(255.0) / (F(hi) - F(lo))
    x = ((v.astype(F) - F(lo)) * k).astype(F)
    return np.clip(x, F(0), F(255)).astype(np.int32)


def matrix(ax, ay, az):
    r = np.radians([ax, ay, az])
    cx, cy, cz = np.cos(r)
    sx, sy, sz = np.sin(r)
    return np.array([[cy * cz, sx * sy * cz + cx * sz, -cx * sy * cz + sx * sz],
                     [-cy * sz, -sx * sy * sz + cx * cz, cx * sy * sz + sx * cz],
                     [sy, -sx * cy, cx * cy]], dtype=F)


def blend_table():
    a = np.arange(256)[:, None]
    v = np.arange(256)[None, :]
    return (a * (256 - v) + v * v) >> 8


def ray_cast(vol, scale, m, W, H, method, nearest, zstep, threshold):
    """The ray caster of the viewer's geometry: box crossings, the trim above
    15 sections, samples along the ray and the validity of a sample."""
    nz, ny, nx = vol.shape
    m = m.astype(F).ravel()
    sx, sy, sz = (F(s) for s in scale)
    zs = F(zstep)
    d = [m[2] * zs, m[5] * zs, m[8] * zs]
    inv = [F(1) / sx, F(1) / sy, F(1) / sz]
    h = [F(nx // 2 - 1) * sx, F(ny // 2 - 1) * sy,
         F(nz // 2 if nz < 4 else nz // 2 - 1) * sz]
    cx, cy = F(W // 2), F(H // 2)
    jj, ii = np.mgrid[1:H - 1, 1:W - 1]
    a = ii.astype(F) - cx
    b = jj.astype(F) - cy
    p = [m[0] * a + m[1] * b, m[3] * a + m[4] * b, m[6] * a + m[7] * b]
    found = np.zeros(a.shape, np.int32)
    t = [np.zeros(a.shape, F), np.zeros(a.shape, F)]
    for axis in range(3):
        if d[axis] == 0:
            continue
        for face in (-h[axis], h[axis]):
            tt = ((F(face) - p[axis]) / d[axis]).astype(F)
            inside = np.ones(a.shape, bool)
            for o in range(3):
                if o != axis:
                    inside &= np.abs(p[o] + d[o] * tt) <= h[o]
            take = inside & (found < 2)
            t[0] = np.where(take & (found == 0), tt, t[0])
            t[1] = np.where(take & (found == 1), tt, t[1])
            found += take
    t0 = np.minimum(t[0], t[1])
    t1 = np.maximum(t[0], t[1])
    if nz > 15:
        t0 = t0 + F(1)
        t1 = t1 - F(1)
    samples = np.trunc(t1 - t0).astype(np.int64)
    samples[found < 2] = 0
    X = ((h[0] + p[0] + d[0] * t0) * inv[0]).astype(F)
    Y = ((h[1] + p[1] + d[1] * t0) * inv[1]).astype(F)
    Z = ((h[2] + p[2] + d[2] * t0) * inv[2]).astype(F)
    step = [d[0] * inv[0], d[1] * inv[1], d[2] * inv[2]]
    flat = vol.astype(F).ravel()
    total = np.zeros(a.shape, F)
    count = np.zeros(a.shape, np.int64)
    acc = np.zeros(a.shape, np.int64)
    table = blend_table()
    for n in range(int(samples.max(initial=0))):
        live = n < samples
        if nearest:
            i = (X + F(0.5)).astype(np.int64)
            j = (Y + F(0.5)).astype(np.int64)
            l = (Z + F(0.5)).astype(np.int64)
        else:
            i, j, l = X.astype(np.int64), Y.astype(np.int64), Z.astype(np.int64)
        ok = live & (i >= 0) & (j >= 0) & (l >= 0) & (i + 1 <= nx - 1) & (j + 1 <= ny - 1) & \
            (l + 1 <= nz - 1)
        ic, jc, lc = np.where(ok, i, 0), np.where(ok, j, 0), np.where(ok, l, 0)
        base = (lc * ny + jc) * nx + ic
        if nearest:
            v = flat[base]
        else:
            fx, fy, fz = X - ic.astype(F), Y - jc.astype(F), Z - lc.astype(F)
            gx, gy, gz = F(1) - fx, F(1) - fy, F(1) - fz
            q = base + nx * ny
            c00 = flat[base] * gx + flat[base + 1] * fx
            c10 = flat[base + nx] * gx + flat[base + nx + 1] * fx
            c01 = flat[q] * gx + flat[q + 1] * fx
            c11 = flat[q + nx] * gx + flat[q + nx + 1] * fx
            c0 = c00 * gy + c10 * fy
            c1 = c01 * gy + c11 * fy
            v = c0 * gz + c1 * fz
        iv = v.astype(np.int64)
        if method == 0:
            total = np.where(ok, total + v, total)
            count += ok
        elif method == 1:
            acc = np.where(ok, np.maximum(acc, iv), acc)
        elif method == 2:
            use = ok & (iv >= threshold)
            acc = np.where(use, table[acc, np.clip(iv, 0, 255)], acc)
        X = (X + step[0]).astype(F)
        Y = (Y + step[1]).astype(F)
        Z = (Z + step[2]).astype(F)
    out = np.zeros((H, W), F)
    if method == 0:
        out[1:H - 1, 1:W - 1] = np.where(count > 0, total / np.maximum(count, 1), 0)
    else:
        out[1:H - 1, 1:W - 1] = acc
    return out


def compare(mine, theirs):
    diff = np.abs(mine.astype(np.float64) - theirs.astype(np.float64))
    print("maxdiff %.6g" % diff.max())
    print("equal %.6f" % np.mean(diff == 0))
    print("within1 %.6f" % np.mean(diff <= 1))
    print("rms %.6g" % np.sqrt(np.mean(diff ** 2)))


def output_size(nx, ny, nz, sy, sz):
    t = int(F(sy) * F(ny * ny) * F(sy)) + nx * nx + int(F(sz) * F(nz * nz) * F(sz))
    s0 = int(np.floor(np.sqrt(F(t))))
    return (s0 + 3) // 4 * 4


def main():
    cmd = sys.argv[1]
    if cmd == "header":
        h = read_image(sys.argv[2])
        print("size", h["nx"], h["ny"], h["nz"])
        print("mode", h["mode"])
        print("waves", h["nw"], "times", h["nt"], "sequence", h["sequence"])
        print("origin %g %g %g" % h["origin"])
        print("fields %d %d %d %d %.2f %.2f" % h["fields"])
        for w, (lo, hi, mean) in enumerate(h["wave_stats"]):
            print("stored %d %.6g %.6g" % (w, lo, hi) + ("" if mean is None else " %.6g" % mean))
        nw, nt = max(h["nw"], 1), max(h["nt"], 1)
        for w in range(nw):
            secs = [h["pixels"][section_index(h, z, w, t)] for t in range(nt)
                    for z in range(h["nz"])]
            means = [float(np.mean(s.astype(np.float64))) for s in secs]
            print("numpy %d %.6g %.6g %.6g" % (w, min(float(s.min()) for s in secs),
                                                max(float(s.max()) for s in secs),
                                                float(np.mean(means))))
        return
    if cmd == "raycast":
        (src, out, slot, method, nearest, zstep, ax, ay, az, thr, lo, hi, dx, dy,
         dz) = sys.argv[2:17]
        hin = read_image(src)
        vol = to_bytes(volume(hin, int(slot)), float(lo), float(hi))
        nz, ny, nx = vol.shape
        d = [F(dx), F(dy), F(dz)]
        scale = (F(1), d[1] / d[0], d[2] / d[0])
        S = output_size(nx, ny, nz, scale[1], scale[2])
        ref = ray_cast(vol, scale, matrix(float(ax), float(ay), float(az)), S, S, int(method),
                       int(nearest) != 0, int(zstep), int(thr))
        hout = read_image(out)
        compare(hout["pixels"][0], ref)
        return
    if cmd == "identity":
        src, out, slot, kind, lo, hi = sys.argv[2:8]
        hin = read_image(src)
        vol = to_bytes(volume(hin, int(slot)), float(lo), float(hi))
        nz, ny, nx = vol.shape
        hout = read_image(out)
        S = hout["nx"]
        ref = np.zeros((S, S), F)
        top = vol.max(axis=0)
        if kind == "best":
            # A ray at column px samples voxel column px - S/2 + nx/2 - 1.
            c0, r0 = S // 2 - nx // 2 + 1, S // 2 - ny // 2 + 1
        else:
            c0, r0 = S // 2 - nx // 2, S // 2 - ny // 2
        ref[r0:r0 + ny, c0:c0 + nx] = top
        compare(hout["pixels"][0], ref)
        return
    if cmd == "section":
        h = read_image(sys.argv[2])
        z, w, t = (int(a) for a in sys.argv[3:6])
        print(h["pixels"][section_index(h, z, w, t)].astype(np.uint8).tobytes().hex())
        return
    sys.exit("unknown subcommand " + cmd)


if __name__ == "__main__":
    main()
