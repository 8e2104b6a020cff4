"""Reference 2D radial-profile filter with numpy's real FFT pair.

Arguments: folder holding plane.f32 (ny x nx), table.f32 (nr x nu) and
params.txt ("nx ny nu nr mode zstep rstep"); writes filtered.f32.
"""
import os
import sys

import numpy as np

folder = sys.argv[1]
nx, ny, nu, nr, mode, zstep, rstep = open(os.path.join(folder, "params.txt")).read().split()
nx, ny, nu, nr, mode = int(nx), int(ny), int(nu), int(nr), int(mode)
zstep, rstep = float(zstep), float(rstep)
plane = np.fromfile(os.path.join(folder, "plane.f32"), dtype=np.float32).reshape(ny, nx)
table = np.fromfile(os.path.join(folder, "table.f32"), dtype=np.float32).reshape(nr, nu)
table = table.astype(np.float64)

iz = np.arange(nu)
folded = np.where(iz < nu // 2, iz, nu - iz)
if mode == 1:
    width = np.sqrt(zstep ** 2 + rstep ** 2)
    nmax = int(np.sqrt(nr ** 2 + nu ** 2))
    fz = zstep * folded[None, :]
    fr = rstep * np.arange(nr)[:, None]
    bins = np.floor(np.sqrt(fz ** 2 + fr ** 2) / width + 0.5).astype(int)
    bins = np.where(bins > nmax, nmax - 1, bins)
    sums = np.bincount(bins.ravel(), weights=table.ravel(), minlength=nmax + 1)
    counts = np.bincount(bins.ravel(), minlength=nmax + 1)
    profile = sums.copy()
    has = counts[:nmax] > 0
    profile[:nmax][has] = sums[:nmax][has] / counts[:nmax][has]
    size = nmax + 1
else:
    width = rstep
    profile = table.sum(axis=1)
    size = nr
origin = profile[0] if abs(profile[0]) >= 1e-5 else 1.0
profile = profile / origin

ky = np.arange(ny)
fy = np.where(ky < ny // 2, ky, ny - ky) / ny
fx = np.arange(nx // 2 + 1) / nx
index = np.floor(np.sqrt(fx[None, :] ** 2 + fy[:, None] ** 2) / width + 0.5).astype(int)
if mode == 1:
    index = np.where(index > nmax, nmax - 1, index)
    factor = profile[index]
else:
    factor = np.where(index < nr, profile[np.minimum(index, nr - 1)], 0.0)
spectrum = np.fft.rfft2(plane.astype(np.float64)) * factor
result = np.fft.irfft2(spectrum, s=(ny, nx)).astype(np.float32)
result.tofile(os.path.join(folder, "filtered.f32"))
