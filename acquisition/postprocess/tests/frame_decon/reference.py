#!/usr/bin/python3
"""Ground truth for the live frame deconvolution.

Generates a blurred, noisy phantom frame and deconvolves it with an
independent float64 implementation of the frame filter: radial inverse blur
table (projection or diffraction), gain limit, raised-cosine cut-off, the
frame's minimum taken off before and put back after.

usage: reference.py OUT_DIR NX NY DX_UM NA RFI WAVELENGTH_NM BLUR(2|3) SEED
writes OUT_DIR/input.u16 (the frame), OUT_DIR/expected.f64 (the filtered
working region before rounding, unclamped), OUT_DIR/stats.txt.
"""
import sys

import numpy as np


def blur_table(nx, ny, dx, dy, na, rfi, wl_nm, blur, gmax=3.0):
    wx, wy = nx - nx % 8, ny - ny % 8
    size = 4 * (wx + wy)
    fxs, fys = 1.0 / (wx * dx), 1.0 / (wy * dy)
    root = np.hypot(fxs * (wx // 2 + 1), fys * (wy // 2 + 1))
    bins = size / root
    lam = wl_nm / 1000.0
    f = 1.0 / (2.0 * np.tan(np.arcsin(na / rfi)))
    t = np.zeros(size)
    k = np.arange(1, size)
    g = k / bins
    if blur == 2:
        m = (2.0 / (lam * 8.0 * np.pi * f * f)) / 1024.0
        for kk, gg in zip(k, g):
            r = np.pi * gg
            scale = 1.0 / (lam * r * f * lam)
            # kz = i m while 1 - (kz pi 2f/r + lam r f)^2 > 0
            n = 0
            limit = (1.0 - lam * r * f) / (np.pi * 2.0 * f / r) / m if lam * r * f < 1 else -1
            if limit < 0:
                t[kk] = 0.0
                continue
            i = np.arange(0, int(limit) + 3)
            a = i * m * np.pi * (2.0 * f / r) + lam * r * f
            v = 1.0 - a * a
            first_bad = np.argmax(~(v > 0)) if np.any(~(v > 0)) else len(v)
            v = v[:first_bad]
            w = np.where(np.arange(len(v)) == 0, 1.0, 2.0)
            t[kk] = np.sum(scale * np.sqrt(v) * w)
        t[0:4] = t[4]
    else:
        h = np.pi * g
        a = f * 6.283185308e-7 / h + lam * h * f
        o = 1.0 - a * a
        t[1:] = np.where(o > 0, np.sqrt(np.maximum(o, 0)) / (lam * h * f * lam), 0.0)
        flat = size // 15
        t[:flat] = t[flat]
        t[0] = max(t[0], t[1])
    origin = t[0] if t[0] > 0 else 1.0
    with np.errstate(divide="ignore"):
        t = np.where(t > 0, origin / np.where(t > 0, t, 1.0), 0.0)
    if t[0] != 0:
        t = t / t[0]
    if blur == 2:
        big = t > gmax
        t[big] = np.maximum(0.0, t[big] / (t[big] - gmax + 1.0) - 1.0)
    else:
        t = np.minimum(t, gmax)
    # cut-off
    b = wl_nm * np.pi * 0.001 / (4.0 * np.tan(np.arcsin(na / rfi)))
    start, end = max(4 * b, dx), max(0.01 * b, dx)
    f1, f2 = 1.0 / start, 1.0 / end
    g = np.arange(size) / bins
    t = np.where(g > f2, 0.0, t)
    mid = (g > f1) & (g <= f2)
    t[mid] *= (np.cos(np.pi * (g[mid] - f1) / abs(f2 - f1)) + 1.0) / 2.0
    return t, bins, wx, wy, fxs, fys


def phantom(nx, ny, seed):
    rng = np.random.default_rng(seed)
    truth = np.full((ny, nx), 100.0)
    yy, xx = np.mgrid[0:ny, 0:nx]
    for _ in range(40):
        cx, cy = rng.uniform(0, nx), rng.uniform(0, ny)
        s = rng.uniform(1.0, 4.0)
        truth += rng.uniform(500, 4000) * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * s * s))
    k = np.fft.fftfreq(ny)[:, None] ** 2 + np.fft.fftfreq(nx)[None, :] ** 2
    blurred = np.real(np.fft.ifft2(np.fft.fft2(truth) * np.exp(-2 * np.pi**2 * 2.0**2 * k)))
    return rng.poisson(np.maximum(blurred, 0)).astype(np.uint16)


def main():
    out, nx, ny, dx, na, rfi, wl, blur, seed = sys.argv[1:]
    nx, ny, blur, seed = int(nx), int(ny), int(blur), int(seed)
    dx, na, rfi, wl = float(dx), float(na), float(rfi), float(wl)
    frame = phantom(nx, ny, seed)
    frame.tofile(out + "/input.u16")
    t, bins, wx, wy, fxs, fys = blur_table(nx, ny, dx, dx, na, rfi, wl, blur)
    work = frame[:wy, :wx].astype(np.float64)
    low = work.min()
    spec = np.fft.rfft2(work - low)
    ky = np.arange(wy)
    fy = np.where(ky < wy // 2, ky, wy - ky) * fys
    fx = np.arange(wx // 2 + 1) * fxs
    index = np.floor(np.sqrt(fx[None, :] ** 2 + fy[:, None] ** 2) * bins + 0.5).astype(int)
    gain = np.where(index < len(t), t[np.minimum(index, len(t) - 1)], 1.0)
    result = np.fft.irfft2(spec * gain, s=(wy, wx)) + low
    result.astype(np.float64).tofile(out + "/expected.f64")
    clipped = np.maximum(result, 0)
    with open(out + "/stats.txt", "w") as f:
        f.write("%.6f %.6f %.6f\n" % (clipped.min(), clipped.max(), clipped.mean()))


main()
