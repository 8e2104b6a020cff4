#!/usr/bin/python3
"""The Z shift of a float image, computed plane by plane as specified, and
compared with a tool's output.

  zshift_model.py INPUT OUTPUT SHIFT...   prints "ok" or the differences

Both files: section order ZWTP, pixel mode 2 (compared to 1e-5 relative) or
0, 1 and 6 (unsigned 8 bits, signed and unsigned 16 bits), whose planes blend
as float32 and must be stored exactly as the section writer stores floats:
truncated towards zero, clamped to the mode's range. Shifts are in the units
of the Z spacing, one per channel (missing ones are 0).
"""
import struct
import sys

import numpy as np

TYPES = {0: "<u1", 1: "<i2", 2: "<f4", 6: "<u2"}
# The section writer's range of each integer mode.
RANGES = {0: (0.0, 255.0), 1: (-32767.0, 32767.0), 6: (0.0, 65535.0)}


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]

    def get(fmt, off):
        return struct.unpack_from("<" + fmt, head, off)[0]

    nx, ny, sections, mode = (get("i", o) for o in (0, 4, 8, 12))
    assert mode in TYPES and get("h", 182) == 2, "ZWTP images of modes 0, 1, 2 and 6 only"
    ext = get("i", 92)
    nw = get("H", 196)
    nt = get("i", 852)
    npanel = max(get("i", 880), 1)
    nz = sections // (nw * nt * npanel)
    dz = get("f", 48) / max(get("i", 36), 1)
    pixels = np.frombuffer(data, dtype=TYPES[mode], count=sections * nx * ny, offset=1024 + ext)
    # [p][t][w][z][y][x]
    return pixels.reshape(npanel, nt, nw, nz, ny, nx).astype(np.float32), dz, mode


def expected(stack, dz, shifts):
    npanel, nt, nw, nz, ny, nx = stack.shape
    f = [np.float32(np.float32(shifts[w] if w < len(shifts) else 0.0) / np.float32(dz))
         for w in range(nw)]
    n = [int(np.trunc(v)) for v in f]
    r = [np.float32(f[w] - np.float32(n[w])) for w in range(nw)]
    n_min, n_max = min(n), max(n)
    nz_out = nz - (n_max - n_min)
    out = np.zeros((npanel, nt, nw, nz_out, ny, nx), dtype=np.float32)
    for w in range(nw):
        for z in range(nz_out):
            out[:, :, w, z] = stack[:, :, w, z + n[w] - n_min]
    for w in range(nw):
        frac = r[w]
        if abs(frac) <= 0.0001:
            continue
        plane = out[:, :, w]
        one = np.float32(1.0)
        if frac > 0:
            for z in range(nz_out - 1):
                plane[:, :, z] = (one - frac) * plane[:, :, z] + frac * plane[:, :, z + 1]
        else:
            a = np.float32(abs(frac))
            for z in range(nz_out - 1, 0, -1):
                plane[:, :, z] = (one - a) * plane[:, :, z] + a * plane[:, :, z - 1]
    return out


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    stack, dz, mode = read(sys.argv[1])
    got, _, out_mode = read(sys.argv[2])
    want = expected(stack, dz, [float(v) for v in sys.argv[3:]])
    if got.shape != want.shape or out_mode != mode:
        print("shape %r mode %d, expected %r mode %d" % (got.shape, out_mode, want.shape, mode))
        sys.exit(1)
    if mode in RANGES:
        stored = np.trunc(np.clip(want, *RANGES[mode]))
        wrong = int(np.count_nonzero(got != stored))
        if wrong:
            print("%d pixels differ from the stored blend" % wrong)
            sys.exit(1)
        print("ok")
        return
    scale = max(1.0, float(np.abs(want).max()))
    worst = float(np.abs(got - want).max()) / scale
    if worst > 1e-5:
        print("largest relative difference %g" % worst)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
