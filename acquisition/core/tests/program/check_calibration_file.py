#!/usr/bin/python3
"""Checks a calibration table file made from the emulated camera's uniform
field, reading the file format on its own.

  check_calibration_file.py TABLE NX NY [RAW CORRECTED]

The table must hold two float planes of NX x NY (offset, then inverse
slope), the five set-up values in the wavelength slots, the camera as wave
2's minimum, the magnification as the header mean and its title; the field
responds uniformly (inverse slope 1) and its dark level is 64. With RAW and
CORRECTED (image files of one exposure each, taken without and with the
table), the corrected mean must be the mean of (raw - offset) x inverse
slope + 100.5 within one count. Prints one line per problem and exits 1 when
there is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0
TITLE = b"Calibration Table. Offset (wave #1) and Inverse Slope (wave #2)."


def image_pixels(path, count):
    """The first section of a 16-bit image file as floats."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if struct.unpack_from("<H", data, 96)[0] == FILE_ID else ">"
    ext_bytes = struct.unpack_from(order + "i", data, 92)[0]
    mode = struct.unpack_from(order + "i", data, 12)[0]
    kind = {6: "u2", 1: "i2", 2: "f4"}[mode]
    return np.frombuffer(data, dtype=order + kind, count=count, offset=1024 + ext_bytes).astype(
        np.float64)


def main():
    path, nx_want, ny_want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]
    little = struct.unpack_from("<H", head, 96)[0] == FILE_ID
    order = "<" if little else ">"

    def get(fmt, offset):
        return struct.unpack_from(order + fmt, head, offset)[0]

    nx, ny, sections, mode = (get("i", o) for o in (0, 4, 8, 12))
    ext_bytes = get("i", 92)
    nw = get("H", 196)
    setup = [get("h", 198 + 2 * i) for i in range(5)]
    camera = get("f", 144)
    mean = get("f", 84)
    check((nx, ny) == (nx_want, ny_want), "size %d x %d" % (nx, ny))
    check(sections == 2, "%d sections" % sections)
    check(mode == 2, "mode %d" % mode)
    check(nw == 2, "wave count %d" % nw)
    check(setup[0] == 500, "excitation %d (no wheel: 500)" % setup[0])
    check(setup[2] == 1 and setup[3] >= 1, "binning %d, gain %d" % (setup[2], setup[3]))
    check(camera == 1.0, "wave 2 minimum %g (the camera)" % camera)
    check(abs(mean - 1.0) < 1e-6, "header mean %g (the magnification)" % mean)
    check(TITLE in head, "title missing")
    planes = np.frombuffer(data, dtype=order + "f4", count=2 * nx * ny, offset=1024 + ext_bytes)
    offset, slope = planes[: nx * ny], planes[nx * ny :]
    check(np.all(np.isfinite(planes)), "planes hold non-finite values")
    check(abs(slope.mean() - 1.0) < 0.01, "inverse slope mean %.4f" % slope.mean())
    check(abs(offset.mean() - 64.0) < 2.0, "offset mean %.2f (dark level 64)" % offset.mean())
    if len(sys.argv) > 5:
        raw, corrected = (image_pixels(f, nx * ny) for f in sys.argv[4:6])
        want = ((raw - offset) * slope + 100.5).mean()
        check(abs(corrected.mean() - want) < 1.0,
              "corrected mean %.2f, expected %.2f (raw mean %.2f)"
              % (corrected.mean(), want, raw.mean()))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
