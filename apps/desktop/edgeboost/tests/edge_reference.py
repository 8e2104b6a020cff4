#!/usr/bin/python3
"""Edge enhancement written from its formulas with numpy, for the tests.

edge_reference.py IN OUT nx ny nz min max atan f zratio
IN holds nz planes of ny x nx float32; OUT gets the same shape."""
import sys

import numpy as np

f32 = np.float32


def table(lo, hi, arctangent):
    if not lo < hi:
        return None, f32(0)
    scale = f32(4095) / f32(hi - lo)
    i = np.arange(4096, dtype=np.float32)
    if not arctangent:
        return i * f32(0.00024420026), scale
    c0 = (f32(hi + lo) * f32(0.5) - lo) * scale
    k = f32(5) / (scale * f32(hi - lo) * f32(0.5))
    return (np.arctan(((i - c0) * k).astype(np.float64)) / 3.14159 + 0.5).astype(np.float32), scale


def mapped(plane, lut, lo, scale):
    if lut is None:
        return np.zeros_like(plane)
    x = ((plane - lo) * scale).astype(np.float64)
    n = np.sign(x) * np.floor(np.abs(x) + 0.5)
    n = np.clip(n, 0, 4095).astype(np.int64)
    return lut[n]


def grad(c, a=None, b=None, dz=0.0):
    ny, nx = c.shape
    g = np.zeros_like(c)
    if nx < 3 or ny < 3:
        return g
    gx = f32(0.5) * (c[1:-1, 2:] - c[1:-1, :-2])
    gy = f32(0.5) * (c[2:, 1:-1] - c[:-2, 1:-1])
    if a is None:
        g[1:-1, 1:-1] = np.sqrt(gx * gx + gy * gy)
    else:
        gz = f32(dz) * (b[1:-1, 1:-1] - a[1:-1, 1:-1])
        g[1:-1, 1:-1] = np.sqrt(gz * gz + gy * gy + gx * gx)
    g[1:-1, 0] = g[1:-1, 1]
    g[1:-1, -1] = g[1:-1, -2]
    g[0, :] = g[1, :]
    g[-1, :] = g[-2, :]
    return g


def enhance(stack, lo, hi, arctangent, f, zratio):
    """The weighted stack (nz, ny, nx) of float32."""
    lo, hi, f, zratio = f32(lo), f32(hi), f32(f), f32(zratio)
    nz = stack.shape[0]
    lut, scale = table(lo, hi, arctangent)
    m = [mapped(p, lut, lo, scale) for p in stack]
    inv = f32(1) / zratio
    if nz == 1:
        gs = [grad(m[0])]
    else:
        first = grad(m[0], m[0], m[1], inv)
        gs = [first]
        if nz == 2:
            gs.append(first)
        else:
            for k in range(1, nz - 1):
                gs.append(grad(m[k], m[k - 1], m[k + 1], f32(0.5) * inv))
            gs.append(grad(m[nz - 2], m[nz - 2], m[nz - 1], inv))
    return np.stack([(g * (f32(1) - f) + f) * p for g, p in zip(gs, stack)]).astype(np.float32)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    nx, ny, nz = (int(v) for v in sys.argv[3:6])
    stack = np.fromfile(src, dtype=np.float32).reshape(nz, ny, nx)
    out = enhance(stack, sys.argv[6], sys.argv[7], int(sys.argv[8]), sys.argv[9], sys.argv[10])
    out.tofile(dst)


if __name__ == "__main__":
    main()
