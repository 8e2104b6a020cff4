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

    out = []
    for y, p0 in zip(draws, start):
        p, _ = curve_fit(model, t, y, p0=p0, sigma=sigma, absolute_sigma=True, maxfev=4000)
        out.extend(p)
    save(folder, "fit.f8", out)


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


def main():
    command, folder = sys.argv[1], sys.argv[2]
    globals()["cmd_" + command](folder)


if __name__ == "__main__":
    main()
