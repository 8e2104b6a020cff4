#!/usr/bin/python3
"""Quick projections in numpy float32.

usage: projection_reference.py <data.f32> <nx> <ny> <nz> <nw> <nt> <method> <group>
         <z_first> <z_last> <t_first> <t_last> <t_inc> <thresholds> <mode> <out.f32> <stats>
data holds nw x nt x nz x ny x nx floats; method 0 Sum, 1 Average, 2 Max;
the ranges are 0-based and complete; thresholds "w:v,..." (1-based w) or
"-". Writes the projections (selected wavelength, time, group) as stored by
an image of the output mode (0 keeps floats), and per output wavelength a
line "min max mean".
"""
import sys

import numpy as np

f32 = np.float32
a = sys.argv
nx, ny, nz, nw, nt = (int(v) for v in a[2:7])
method, group, zf, zl, tf, tl, ti = (int(v) for v in a[7:14])
mode = int(a[15])
data = np.fromfile(a[1], dtype=f32).reshape(nw, nt, nz, ny, nx)
waves = list(range(nw))
limits = {}
if a[14] != "-":
    waves = []
    for item in a[14].split(","):
        w, v = item.split(":")
        waves.append(int(w) - 1)
        limits[int(w) - 1] = f32(float(v))
    waves = sorted(set(w for w in waves if w < nw))
groups = (zl + 1 - zf) // group
out, stats = [], []
for w in waves:
    lo, hi, means = np.inf, -np.inf, 0.0
    for t in range(tf, tl + 1, ti):
        for g in range(groups):
            z0 = zf + g * group
            acc = None
            for z in range(z0, z0 + group):
                sec = data[w, t, z].copy()
                if w in limits or limits:
                    sec = np.where(sec < limits.get(w, f32(0)), f32(0), sec)
                if acc is None:
                    acc = sec if method == 2 else f32(0) + sec
                elif method == 2:
                    acc = np.maximum(acc, sec)
                else:
                    acc = acc + sec
            if method == 1:
                acc = acc / f32(group)
            lo, hi = min(lo, float(acc.min())), max(hi, float(acc.max()))
            means += float(f32(acc.astype(np.float64).sum() / acc.size))
            if mode == 6:
                acc = np.clip(np.trunc(acc), 0, 65535).astype(f32)
            out.append(acc)
    count = len(range(tf, tl + 1, ti)) * groups
    stats.append("%.9g %.9g %.9g" % (lo, hi, f32(means / count)))
np.concatenate([o.ravel() for o in out]).astype(f32).tofile(a[16])
open(a[17], "w").write("\n".join(stats) + "\n")
