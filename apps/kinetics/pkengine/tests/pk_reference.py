#!/usr/bin/python3
"""Independent numpy/scipy references for the photo-kinetic engine's tests.

  pk_reference.py COMMAND DIR

Every command reads its inputs from files in DIR and writes its results
there (raw little-endian arrays and "key value" text).
"""
import math
import sys

import numpy as np


def path(folder, name):
    return folder + "/" + name


def load(folder, name, dtype="<f8"):
    return np.fromfile(path(folder, name), dtype=dtype)


def save(folder, name, array, dtype="<f8"):
    np.asarray(array, dtype=dtype).tofile(path(folder, name))


def keys(folder, name):
    values = {}
    with open(path(folder, name)) as f:
        for line in f:
            parts = line.split()
            if parts:
                values[parts[0]] = float(parts[1])
    return values


def cmd_series(folder):
    """S(t; K, tau) by a direct sum of the ten terms, rows of (t, K, tau)."""
    rows = load(folder, "series_in.f8").reshape(-1, 3)
    out = []
    for t, k, tau in rows:
        total = 0.0
        for n in range(10):
            total += ((-k) ** n / float(math.factorial(n))) / (1.0 + n * (1.0 + 2.0 * t / tau))
        out.append(total)
    save(folder, "series_out.f8", out)


def cmd_inv(folder):
    """Inverses of square matrices: sizes.i4, then the matrices row by row."""
    sizes = load(folder, "sizes.i4", "<i4")
    data = load(folder, "matrices.f8")
    out, at = [], 0
    for n in sizes:
        m = data[at:at + n * n].reshape(n, n)
        at += n * n
        out.extend(np.linalg.inv(m).ravel())
    save(folder, "inverses.f8", out)


def cmd_polyfit(folder):
    xy = load(folder, "xy.f8").reshape(2, -1)
    slope, intercept = np.polyfit(xy[0], xy[1], 1)
    save(folder, "line.f8", [slope, intercept, np.corrcoef(xy[0], xy[1])[0, 1]])


def frap_series(t, k, tau):
    n = np.arange(10.0)
    coeff = np.array([(-k) ** i / float(math.factorial(int(i))) for i in n])
    t = np.asarray(t, dtype=float)[:, None]
    return (coeff / (1.0 + n * (1.0 + 2.0 * t / tau))).sum(axis=1)


def k_of(f0):
    from scipy.optimize import brentq
    return brentq(lambda k: (1.0 - np.exp(-k)) / k - f0, 1e-9, 60.0, xtol=1e-14)


def cmd_recovery(folder):
    """curve_fit of (F0, Mf, tau) with exact K(F0): draws of y over one t."""
    from scipy.optimize import curve_fit
    t = load(folder, "t.f8")
    sigma = load(folder, "sigma.f8")
    draws = load(folder, "y.f8").reshape(-1, t.size)
    start = load(folder, "start.f8").reshape(-1, 3)

    def model(x, f0, mf, tau):
        return mf * frap_series(x, k_of(min(max(f0, 1e-6), 0.999999)), tau) + (1 - mf) * f0

    out, errors = [], []
    for y, p0 in zip(draws, start):
        p, cov = curve_fit(model, t, y, p0=p0, sigma=sigma, absolute_sigma=False, maxfev=4000)
        out.extend(p)
        errors.extend(np.sqrt(np.diag(cov)))
    save(folder, "fit.f8", out)
    # Standard errors scaled by the residuals, not by the nominal sigma.
    save(folder, "fit_se.f8", errors)


def cmd_logistic(folder):
    from scipy.optimize import curve_fit
    t = load(folder, "t.f8")
    sigma = load(folder, "sigma.f8")
    draws = load(folder, "y.f8").reshape(-1, t.size)
    start = load(folder, "start.f8").reshape(-1, 4)

    def model(x, base, amplitude, rate, half):
        z = np.clip(-rate * (x - half), -40, 40)
        return base + amplitude / (np.exp(z) + 1.0)

    out = []
    for y, p0 in zip(draws, start):
        p, _ = curve_fit(model, t, y, p0=p0, sigma=sigma, absolute_sigma=True, maxfev=4000)
        out.extend(p)
    save(folder, "fit.f8", out)


def cmd_profile(folder):
    """least_squares of the Gaussian spot on every plane of planes.f4 (T x ny x nx
    ratio values of the fitted sub-region) with the engine's sigma rule; shape.f8
    holds dx, dy, elliptic, beam radius X and Y; size.txt the sub-region's nx, ny,
    first column x0 and row y0 and the starting centre cx, cy (um). Writes base,
    depth, x0, y0, rx, ry, angle per plane."""
    from scipy.optimize import least_squares
    dx, dy, elliptic, bx, by = load(folder, "shape.f8")
    planes = load(folder, "planes.f4", "<f4").astype(float)
    size = keys(folder, "size.txt")
    nx, ny = int(size["nx"]), int(size["ny"])
    planes = planes.reshape(-1, ny, nx)
    rows, cols = np.mgrid[0:ny, 0:nx]
    x, y = (cols.ravel() + size["x0"]) * dx, (rows.ravel() + size["y0"]) * dy
    out = []
    for plane in planes:
        v = plane.ravel()
        sigma = np.where(v < 1.0, 0.1 / (1.0 - v) ** 2, 1.0)
        sigma = np.where(sigma > 0, sigma, 0.001)
        start = [1.0, -0.4, size["cx"], size["cy"], 2 / bx ** 2]
        if elliptic:
            start += [2 / by ** 2, 0.0]

            def residual(p):
                X, Y = x - p[2], y - p[3]
                u = np.cos(p[6]) * X - np.sin(p[6]) * Y
                w = np.sin(p[6]) * X + np.cos(p[6]) * Y
                return (p[0] + p[1] * np.exp(-(p[4] * u * u + p[5] * w * w)) - v) / sigma

            p = least_squares(residual, start, method="lm", xtol=1e-12, ftol=1e-12).x
            rx, ry, angle = math.sqrt(2 / abs(p[4])), math.sqrt(2 / abs(p[5])), p[6]
            if rx < ry:
                rx, ry, angle = ry, rx, angle - math.pi / 2
            angle = (angle + math.pi / 2) % math.pi - math.pi / 2
        else:
            def model(p):
                X, Y = x - p[2], y - p[3]
                e = np.exp(-p[4] * (X * X + Y * Y))
                return p[0] + p[1] * e, e, X, Y

            def residual(p):
                return (model(p)[0] - v) / sigma

            def jacobian(p):
                _, e, X, Y = model(p)
                columns = [np.ones_like(e), e, p[1] * e * 2 * p[4] * X, p[1] * e * 2 * p[4] * Y,
                           -p[1] * e * (X * X + Y * Y)]
                return np.stack(columns, axis=1) / sigma[:, None]

            p = least_squares(residual, start, jac=jacobian, method="lm", xtol=1e-12,
                              ftol=1e-12).x
            rx = ry = math.sqrt(2 / abs(p[4]))
            angle = 0.0
        out.extend([p[0], p[1], p[2], p[3], rx, ry, angle])
    save(folder, "profile.f8", out)


def smooth(plane, size):
    """Mean over the in-image part of the size x size window (odd size)."""
    half = size // 2
    ny, nx = plane.shape
    padded = np.zeros((ny + 1, nx + 1))
    padded[1:, 1:] = plane.astype(np.float64).cumsum(0).cumsum(1)
    out = np.empty((ny, nx), dtype=np.float32)
    for y in range(ny):
        y0, y1 = max(y - half, 0), min(y + half, ny - 1) + 1
        for x in range(nx):
            x0, x1 = max(x - half, 0), min(x + half, nx - 1) + 1
            total = padded[y1, x1] - padded[y0, x1] - padded[y1, x0] + padded[y0, x0]
            out[y, x] = np.float32(total / ((y1 - y0) * (x1 - x0)))
    return out


def cmd_normalise(folder):
    """The normalised output image of a series, from its raw planes."""
    p = keys(folder, "params.txt")
    nx, ny, nt = int(p["nx"]), int(p["ny"]), int(p["nt"])
    raw = load(folder, "raw.f4", "<f4").reshape(nt, ny, nx)
    stamps = load(folder, "stamps.f8")
    photo = load(folder, "photo.f8")
    bias, bkg, t0 = p["bias"], p["bkg"], p["t0"]
    pre_mask = stamps - t0 < -0.0001
    pre = int(pre_mask.sum())
    post = nt - pre
    if pre == 0:
        pre, post = 1, nt - 1
    last = int(p["last"])
    if last < 1 or last > pre + post - 1:
        last = pre + post - 1
    else:
        post = last + 1 - pre
    kind = int(p["kind"])
    mean_factor = np.ones(nt)
    if p["norm_to_mean"]:
        m = np.maximum(raw.astype(np.float64).reshape(nt, -1).mean(axis=1) - bias, 1e-10)
        reference, start = p["header_mean"], 0
        if kind == 0:
            reference = m[0]
        if kind == 1:
            reference, start = m[pre], pre
        mean_factor[start:] = reference / m[start:]
    photo = np.where(photo < 0.0001, 1.0, photo)
    ps = photo.mean() / photo
    photosensor = int(p["photosensor"])
    if nt >= 2:
        same = sum(1 for i in range(1, nt) if ps[i] == 0 or abs(ps[i] - ps[i - 1]) < 1e-20)
        if same >= 1:
            photosensor = 0
    if not photosensor:
        ps = np.ones(nt)
    combined = ps * mean_factor
    combined[pre:] *= p["post_corr"]
    average = np.zeros((ny, nx))
    for t in range(pre):
        average += (raw[t].astype(np.float64) - bias) * combined[t] - bkg
    average = np.maximum((average / pre).astype(np.float32), np.float32(0.01))
    waves = 5 if p["vel_map"] else 3
    out = np.zeros((waves, nt, ny, nx), dtype=np.float32)
    stats = np.zeros((3, nt, 3))
    low, high = np.float32(0.0), np.float32(1.2)
    for t in range(nt):
        norm = np.maximum(0.0, (raw[t].astype(np.float64) - bias) * combined[t] - bkg)
        norm = norm.astype(np.float32)
        ratio = norm / average
        out[0, t], out[1, t] = norm, ratio
        rs = (ratio.min(), ratio.max(), np.float32(ratio.astype(np.float64).mean()))
        stats[1, t] = rs
        if t < pre:
            out[2, t] = 1.0
            stats[2, t] = (np.float32(0.99), 1.0, 1.0)
        else:
            if t == pre:
                out[2, t] = 1.0
            stats[2, t] = rs
            low, high = min(low, rs[0]), max(high, rs[1])
    rel = (stamps - t0).astype(np.float32).astype(np.float64)
    header = np.zeros((waves, 3), dtype=np.float32)
    offset = np.float32(bias + bkg)
    for i, key in enumerate(("header_min", "header_max", "header_mean")):
        header[0, i] = max(np.float32(p[key]) - offset, np.float32(0))
    mid = np.float32((low + high) / np.float32(2))
    header[1] = header[2] = (low, high, mid)
    if p["vel_map"]:
        size = int(p["vel_smoothing"])
        if size < 0:
            size = 0
        if size > 0 and size % 2 == 0:
            size += 1
        smoothed = [smooth(out[0, t], size) if size > 0 else out[0, t] for t in range(nt)]
        for wave, source in ((3, smoothed), (4, None)):
            if source is None:
                source = [out[3, t] for t in range(nt)]
            total, lo, hi = 0.0, None, None
            for t in range(1, nt):
                dt = rel[t] - rel[t - 1]
                if dt == 0:
                    dt = 1.0
                v = ((source[t] - source[t - 1]).astype(np.float64) / dt).astype(np.float32)
                out[wave, t] = v
                if t == 1:
                    out[wave, 0] = v
                total += v.astype(np.float64).sum()
                lo = v.min() if lo is None else min(lo, v.min())
                hi = v.max() if hi is None else max(hi, v.max())
            header[wave] = (lo, hi, np.float32(total / (nt * nx * ny)))
    save(folder, "out.f4", out, "<f4")
    save(folder, "stats.f8", stats)
    save(folder, "header.f4", header, "<f4")
    save(folder, "average.f4", average, "<f4")
    save(folder, "times.f8", rel)
    with open(path(folder, "split.txt"), "w") as f:
        f.write("pre %d\npost %d\nlast %d\nphotosensor %d\n" % (pre, post, last, photosensor))


def box_sums(plane, bw, bh):
    ny, nx = plane.shape
    table = np.zeros((ny + 1, nx + 1))
    table[1:, 1:] = plane.astype(np.float64).cumsum(0).cumsum(1)
    rows = []
    for y in range(bh + 2, ny - bh - 2):
        for x in range(bw + 2, nx - bw - 2):
            x0, x1, y0, y1 = x - bw, x + bw + 1, y - bh, y + bh + 1
            total = ((table[y1, x1] - table[y0, x1]) - table[y1, x0]) + table[y0, x0]
            rows.append((total, x, y))
    return rows


def cmd_sites(folder):
    """The ranked candidate lists of the site scan (stable order)."""
    p = keys(folder, "params.txt")
    nx, ny = int(p["nx"]), int(p["ny"])
    plane = load(folder, "plane.f4", "<f4").reshape(ny, nx)
    rows = box_sums(plane, int(p["bw"]), int(p["bh"]))
    n = int(p["n"])
    sums = np.array([r[0] for r in rows])
    bleach = np.argsort(sums, kind="stable")[:n]
    active = np.argsort(-sums, kind="stable")[:n]
    out = []
    for order in (bleach, active):
        for i in order:
            out.extend(rows[i])
    save(folder, "ranked.f8", out)


def cmd_masks(folder):
    """Means of a plane over a box, the disc in it and a pixel list."""
    p = keys(folder, "params.txt")
    nx, ny = int(p["nx"]), int(p["ny"])
    plane = load(folder, "plane.f4", "<f4").reshape(ny, nx).astype(np.float64)
    cx, cy, hx, hy, r = int(p["cx"]), int(p["cy"]), int(p["hx"]), int(p["hy"]), p["r"]
    yy, xx = np.mgrid[0:ny, 0:nx]
    box = (abs(xx - cx) <= hx) & (abs(yy - cy) <= hy)
    disc = box & ((xx - cx) ** 2 + (yy - cy) ** 2 < r * r)
    listed = load(folder, "pixels.i4", "<i4").reshape(-1, 2)
    pick = np.zeros_like(box)
    pick[listed[:, 1], listed[:, 0]] = True
    save(folder, "means.f8", [plane[box].mean(), plane[disc].mean(), plane[pick].mean(),
                              box.sum(), disc.sum()])


def main():
    command, folder = sys.argv[1], sys.argv[2]
    globals()["cmd_" + command](folder)


if __name__ == "__main__":
    main()
