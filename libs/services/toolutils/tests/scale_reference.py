#!/usr/bin/python3
"""Reference display scaling in numpy float32.

usage: scale_reference.py <values.f32> <n> <out> <mode> <min> <max> <gamma>
       scale_reference.py <values.f32> <n> <out> rgb <w0> <w1> <w2> <specs: 15 floats>
"""
import os
import sys


def _avx512_features():
    """numpy's AVX-512 paths of float32 exp, log and power round differently
    from the C library's; the numpy features to switch off on this machine."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = next((line.split() for line in f if line.startswith("flags")), [])
    except OSError:
        return ""
    features = []
    if "avx512f" in flags:
        features.append("AVX512F")
        if all(x in flags for x in ("avx512cd", "avx512bw", "avx512dq", "avx512vl")):
            features.append("AVX512_SKX")
    return " ".join(features)


if _avx512_features():
    os.environ.setdefault("NPY_DISABLE_CPU_FEATURES", _avx512_features())

import numpy as np  # noqa: E402

f32 = np.float32
BOUNDS = {0: (0, 255, np.uint8), 1: (-32768, 32767, np.int16),
          6: (0, 65535, np.uint16), -1: (0, 32767, np.int16)}


def scale(v, lo, hi, mn, mx, g):
    lo, hi, mn, mx, g = f32(lo), f32(hi), f32(mn), f32(mx), f32(g)
    r = hi - lo
    if g == 0 or g == 1:
        k = r / (mx - mn)
        return np.trunc(np.minimum(hi, np.maximum(lo, lo + (v - mn) * k)))
    lr = np.log(r, dtype=f32)
    k = r / (mx - mn) * np.exp(lr / g - lr, dtype=f32)
    x = (v - mn) * k
    with np.errstate(invalid="ignore"):
        p = np.power(np.where(x > 0, x, f32(1)), g, dtype=f32)
    return np.where(x > 0, np.trunc(np.minimum(hi, np.maximum(lo, lo + p))), lo)


def scale_rgb(v, mn, mx, g):
    mn, mx, g = f32(mn), f32(mx), f32(g)
    if g == 0 or g == 1:
        x = (v - mn) * (f32(255) / (mx - mn))
        return np.trunc(np.minimum(f32(255), np.maximum(f32(0), x)))
    lr = np.log(f32(255), dtype=f32)
    k = f32(255) / (mx - mn) * np.exp(lr / g - lr, dtype=f32)
    x = (np.minimum(mx, np.maximum(mn, v)) - mn) * k
    p = np.power(np.where(x > 0, x, f32(1)), g, dtype=f32)
    return np.where(x > 0, np.trunc(np.minimum(f32(255), p)), f32(0))


def main():
    values = np.fromfile(sys.argv[1], dtype=f32)
    n = int(sys.argv[2])
    out = sys.argv[3]
    if sys.argv[4] == "rgb":
        waves = [int(w) for w in sys.argv[5:8]]
        specs = np.array([float(s) for s in sys.argv[8:23]], dtype=f32).reshape(5, 3)
        rgb = np.zeros((n, 3), dtype=np.uint8)
        for k, w in enumerate(waves):
            if w <= 4:
                rgb[:, k] = scale_rgb(values[k * n:(k + 1) * n], *specs[w]).astype(np.uint8)
        rgb.tofile(out)
        return
    mode = int(sys.argv[4])
    lo, hi, dtype = BOUNDS[mode]
    res = scale(values[:n], lo, hi, float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7]))
    res.astype(dtype).tofile(out)


main()
