"""Reads a Straight output image with struct/numpy and measures its bands.

usage: straight_check.py straight|tunnel|band2d PATH WIDTH SKIP...
Prints "shape nx ny nz", then for the cross-sections away from the listed
slice indices "centre worst" (largest distance of the intensity-weighted
centre from the band centre, pixels) and "sigma lo hi" (the widths, pixels).

usage: straight_check.py slices PATH TEXT band2d|tunnel G DIVISOR
Compares a slice-data file with the sums of the output's slices grouped by
G and divided by DIVISOR.

usage: straight_check.py cookie PATH INPUT INNER OUTER X Y Z...
Compares a Cookie output with its input along the path of pixel points.
"""
import struct
import sys

import numpy as np


def read_image(path):
    data = open(path, "rb").read()
    order = "<" if struct.unpack_from("<h", data, 96)[0] == -16224 else ">"
    get = lambda fmt, off: struct.unpack_from(order + fmt, data, off)[0]
    nx, ny, sections, mode, ext = get("i", 0), get("i", 4), get("i", 8), get("i", 12), get("i", 92)
    dtype = np.dtype({0: "u1", 1: "i2", 2: "f4", 6: "u2"}[mode]).newbyteorder(order)
    pix = np.frombuffer(data, dtype, sections * nx * ny, 1024 + ext)
    origin = (get("f", 208), get("f", 212), get("f", 216))
    return pix.reshape(sections, ny, nx).astype(np.float64), origin


def profile(v):
    i = np.arange(len(v))
    m = (v * i).sum() / v.sum()
    return m, np.sqrt((v * (i - m) ** 2).sum() / v.sum())


def header(path):
    data = open(path, "rb").read()
    order = "<" if struct.unpack_from("<h", data, 96)[0] == -16224 else ">"
    start = struct.unpack_from(order + "3i", data, 16)
    spacing = struct.unpack_from(order + "3f", data, 40)
    z0, x0, y0 = struct.unpack_from(order + "3f", data, 208)
    return start, spacing, (x0, y0, z0)


def distance_to_path(shape, spacing, corner, path):
    """Distance in um of every voxel of a box at `corner` from the polyline
    `path` (pixel positions), and whether its nearest point is on a segment
    away from the corners."""
    nz, ny, nx = shape
    z, y, x = np.meshgrid(np.arange(nz), np.arange(ny), np.arange(nx), indexing="ij")
    p = np.stack([(x + corner[0]) * spacing[0], (y + corner[1]) * spacing[1],
                  (z + corner[2]) * spacing[2]], -1)
    pts = np.array(path, np.float64) * np.array(spacing)
    best = np.full(shape, np.inf)
    away = np.zeros(shape, bool)
    for a, b in zip(pts[:-1], pts[1:]):
        d = b - a
        t = np.clip(((p - a) @ d) / (d @ d), 0, 1)
        dist = np.linalg.norm(p - a - t[..., None] * d, axis=-1)
        length = np.linalg.norm(d)
        closer = dist < best
        best = np.where(closer, dist, best)
        mid = (t * length > 1.0) & ((1 - t) * length > 1.0)
        away = np.where(closer, mid, away)
    return best, away


def cookie(path, source, inner, outer, path_points):
    """The crop's box in the input, whether the origin moved by the box
    corner times the spacing, voxels differing from the input, voxels near
    the path left out and voxels far from it copied."""
    out, _ = read_image(path)
    vol, _ = read_image(source)
    start, d, origin = header(path)
    _, _, base = header(source)
    nz, ny, nx = out.shape
    print("shape", nx, ny, nz)
    print("box", start[0], start[1], start[2], start[0] + nx - 1, start[1] + ny - 1,
          start[2] + nz - 1)
    shift = max(abs(origin[a] - base[a] - start[a] * d[a]) for a in range(3))
    print("origin_error", shift)
    ref = vol[start[2]:start[2] + nz, start[1]:start[1] + ny, start[0]:start[0] + nx]
    copied = out != 0
    print("mismatch", int(np.count_nonzero(out[copied] != ref[copied])))
    dist, away = distance_to_path(out.shape, d, start, path_points)
    print("missing", int(np.count_nonzero(~copied & away & (dist < inner))))
    print("stray", int(np.count_nonzero(copied & (dist > outer))))
    print("copied", int(np.count_nonzero(copied)))


def slices(path, text_path, kind, G, divisor):
    """Slice-data lines against the slice sums of a one-object output."""
    out, _ = read_image(path)
    sums = out.sum(axis=(1, 2)) if kind == "tunnel" else out[0].sum(axis=0)
    text = open(text_path).read()
    print("framed", int(text.startswith("object 1\n\n") and text.endswith("\n\n")))
    values = [float(v) for v in text[len("object 1\n\n"):].split()]
    print("lines", len(values), len(sums))
    worst = 0.0
    for i, v in enumerate(values):
        want = sums[i * G:(i + 1) * G].sum() / divisor
        worst = max(worst, abs(v - want) / max(abs(want), 1e-6))
    print("worst", worst)


def main():
    if sys.argv[1] == "slices":
        slices(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]))
        return
    if sys.argv[1] == "cookie":
        xyz = [float(v) for v in sys.argv[6:]]
        cookie(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]),
               [xyz[i:i + 3] for i in range(0, len(xyz), 3)])
        return
    kind, path, w = sys.argv[1], sys.argv[2], int(sys.argv[3])
    skip = [int(s) for s in sys.argv[4:]]
    vol, _ = read_image(path)
    nz, ny, nx = vol.shape
    print("shape", nx, ny, nz)
    worst, sig = 0.0, []
    steps = nz if kind == "tunnel" else nx
    for k in range(steps):
        if any(abs(k - s) <= w + 3 for s in skip):
            continue
        if kind == "tunnel":
            rows = vol[k, :, w // 2]
        elif kind == "straight":
            rows = vol[w // 2, :, k]
        else:
            rows = vol[0, :, k]
        if rows.sum() <= 0:
            continue
        m, s = profile(rows)
        worst = max(worst, abs(m - (len(rows) - 1) / 2))
        sig.append(s)
    print("centre", worst)
    print("sigma", min(sig), max(sig), len(sig))


main()
