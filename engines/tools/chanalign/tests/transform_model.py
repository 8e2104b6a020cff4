#!/usr/bin/python3
"""The section transform of channel alignment, transcribed with numpy.

  transform_model.py SOURCE RESULT SW SH RW RH CX CY SX SY SCALE M0 M1 M2 M3
      SOURCE and RESULT are raw little-endian float32 arrays, row after row;
      prints "ok" or the largest relative difference (exit 1).
"""
import sys

import numpy as np


def transform(src, rw, rh, cx, cy, sx, sy, scale, m):
    sh, sw = src.shape
    m0, m1, m2, m3 = (float(np.float32(v)) for v in m)
    det = m0 * m3 - m2 * m1
    inv = np.array([[m3, -m2], [-m1, m0]]) / det
    out = np.zeros((rh, rw))
    for j in range(1, rh + 1):
        for i in range(1, rw + 1):
            u = i - (rw * 0.5 + sx + 1)
            v = j - (rh * 0.5 + sy + 1)
            x = inv[0, 0] * u + inv[0, 1] * v + cx + 1
            y = inv[1, 0] * u + inv[1, 1] * v + cy + 1
            ix = int(np.sign(x) * np.floor(abs(x) + 0.5))
            iy = int(np.sign(y) * np.floor(abs(y) + 0.5))
            if ix < 1 or ix > sw or iy < 1 or iy > sh:
                continue
            dx, dy = x - ix, y - iy

            def at(a, b):
                a = min(max(a, 1), sw)
                b = min(max(b, 1), sh)
                return float(src[b - 1, a - 1])

            c = at(ix, iy)
            l, r = at(ix - 1, iy), at(ix + 1, iy)
            b, t = at(ix, iy - 1), at(ix, iy + 1)
            out[j - 1, i - 1] = scale * (c + (r - l) / 2 * dx + ((r + l) / 2 - c) * dx * dx +
                                         (t - b) / 2 * dy + ((t + b) / 2 - c) * dy * dy)
    return out


def main():
    if len(sys.argv) != 16:
        sys.exit(__doc__)
    sw, sh, rw, rh = (int(v) for v in sys.argv[3:7])
    cx, cy, sx, sy, scale = (float(v) for v in sys.argv[7:12])
    m = [float(v) for v in sys.argv[12:16]]
    src = np.fromfile(sys.argv[1], dtype="<f4").reshape(sh, sw)
    got = np.fromfile(sys.argv[2], dtype="<f4").reshape(rh, rw)
    want = transform(src, rw, rh, cx, cy, sx, sy, scale, m)
    worst = float(np.abs(got - want).max()) / max(1.0, float(np.abs(want).max()))
    if worst > 1e-5:
        print("largest relative difference %g" % worst)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
