#!/usr/bin/python3
"""Independent numpy/scipy evaluations the numeric programs are checked against.

otfmodel  NA n lambda_nm NZF NRF out.raw          widefield grid (float32)
otfmodel2 NA n lambda_nm dxy dz aper zL cf NZF NRF out.raw
sici      x ...                                   "ci si" per line
aperture  z0 h kz ...                             aperture function per line
powspect  in.raw mx my mz sub window bin out.raw  spectra X, Y, Z (float64)
"""
import sys

import numpy as np
from scipy.special import sici


def widefield(na, n, lam, nzf, nrf):
    lam *= 0.001
    alpha = np.arcsin(na / n)
    F = 1 / (2 * np.tan(alpha))
    fr = 1 / (lam * F)
    fz = 1 / (8 * lam * F * F)
    dkz, dkr = fz / nzf, fr / nrf
    kz = np.arange(nzf) * dkz
    kr = (np.arange(nrf) * dkr)[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        s = 2 * kz * F / kr + kr * lam * F
        v = np.sqrt(np.clip(1 - s * s, 0, None)) / (lam * lam * kr * F)
    v = np.where((kr > 0) & (s < 1), v, 0.0)
    grid = np.zeros((nrf, 2 * nzf))
    grid[:, :nzf] = v
    grid[0, 0] = 1.2 * grid[1, 0]
    grid[:, :nzf] /= grid[0, 0]
    for k in range(1, nzf - 1):
        grid[:, 2 * nzf - k] = grid[:, k]
    return grid


def aperture(z0, h, kz):
    x = np.float32(6.2831855) * np.asarray(kz, dtype=np.float64)
    u0, uL, u1 = x * z0, x * h, x * (z0 + h)
    s0, c0 = sici(u0)
    s1, c1 = sici(u1)
    with np.errstate(invalid="ignore"):
        t0 = np.where(u0 == 0, 0.0, u0 * c0)
        t1 = np.where(u1 == 0, 0.0, u1 * c1)
    return 2 * z0 * (1 - t0 * np.sin(u0) + u0 * s0 * np.cos(u0)) - (2 * z0 * z0 / (z0 + h)) * (
        np.cos(uL) - t1 * np.sin(u0) + u1 * s1 * np.cos(u0))


def model2(na, n, lam, dxy, dz, aper, zl, cf, nzf, nrf):
    lam *= 0.001
    alpha = np.arcsin(na / n)
    F = 1 / (2 * np.tan(alpha))
    fr = 1 / (lam * F)
    fz = 1 / (8 * lam * F * F)
    if dxy > 0.001 and dz > 0.001:
        dkz, dkr = 1 / (256 * dz), 1 / (256 * dxy)
    else:
        dkz, dkr = fz / nzf, fr / nrf
    h = zl / 2
    kz = np.arange(nzf) * dkz
    kr = (np.arange(nrf) * dkr)[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        s = 2 * kz * F / kr + np.pi * kr * lam * F
        v = np.sqrt(np.clip(1 - s * s, 0, None)) / (lam * lam * np.pi * kr * F)
    v = np.where((kr > 0) & (s < 1), v, 0.0)
    grid = np.zeros((nrf, 2 * nzf))
    grid[:, :nzf] = v
    grid[0, 0] = grid[1, 0]
    grid[0, 1:nzf] = 0.5 * grid[1, 1:nzf]
    if aper > 1e-10 or h > 1e-10:
        z0 = (aper / 2) / np.tan(alpha)
        m = np.arange(-512, 513)
        kern = aperture(z0, h, np.abs(m) * dkz)
        kern[512] = aperture(z0, h, 0.0001 * dkz)
        kern /= max(kern.sum(), 1e-20)
        work = np.zeros((nrf, 2 * nzf))
        work[:, nzf:] = grid[:, :nzf]
        for k in range(nzf):
            work[:, nzf - k] = work[:, nzf + k]
        work[:, 0] = 0
        for _ in range(2 if cf else 1):
            work = np.array([np.convolve(row, kern)[512:512 + 2 * nzf] for row in work])
        grid[:, :nzf] = work[:, nzf:]
        grid[0, :] *= grid[1, 0] / max(grid[0, 0], 1e-20)
    grid = np.abs(grid)
    grid[:, :nzf] /= grid[:, :nzf].max()
    for k in range(1, nzf - 1):
        grid[:, 2 * nzf - k] = grid[:, k]
    return grid


def spectra(block, sub, window, binw):
    block = block.astype(np.float64)
    if sub:
        block = block - block.min()
    out = []
    for axis in (2, 1, 0):  # block is [z, y, x]
        lines = np.moveaxis(block, axis, -1)
        n = lines.shape[-1]
        L = 1
        while L < n:
            L *= 2
        if window:
            c = n // 2 + 1
            i = np.arange(1, n + 1)
            lines = lines * np.maximum(0, 1 - np.abs(i - c) / c)
        f = np.fft.fft(lines, n=L, axis=-1)
        p = (np.abs(f) ** 2).reshape(-1, L).sum(axis=0)
        p[1:] *= 2
        if binw >= 2:
            for g in range(1, (L - 1) // binw + 1):
                p[g] = p[(g - 1) * binw + 1:g * binw + 1].sum()
        out.append(p)
    return out


def main(argv):
    cmd = argv[1]
    if cmd == "otfmodel":
        na, n, lam = map(float, argv[2:5])
        nzf, nrf = int(argv[5]), int(argv[6])
        widefield(na, n, lam, nzf, nrf).astype(np.float32).tofile(argv[7])
    elif cmd == "otfmodel2":
        na, n, lam, dxy, dz, aper, zl = map(float, argv[2:9])
        cf, nzf, nrf = int(argv[9]), int(argv[10]), int(argv[11])
        model2(na, n, lam, dxy, dz, aper, zl, cf, nzf, nrf).astype(np.float32).tofile(argv[12])
    elif cmd == "sici":
        for x in map(float, argv[2:]):
            si, ci = sici(x)
            if x < 0:
                ci = sici(-x)[1]
            print("%.12e %.12e" % (ci, si))
    elif cmd == "aperture":
        z0, h = float(argv[2]), float(argv[3])
        for kz in map(float, argv[4:]):
            print("%.12e" % aperture(z0, h, kz))
    elif cmd == "powspect":
        mx, my, mz = int(argv[3]), int(argv[4]), int(argv[5])
        block = np.fromfile(argv[2], dtype=np.float32).reshape(mz, my, mx)
        parts = spectra(block, int(argv[6]), int(argv[7]), int(argv[8]))
        np.concatenate(parts).astype(np.float64).tofile(argv[9])
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
