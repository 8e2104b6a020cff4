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
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402
TITLE = b"Calibration Table. Offset (wave #1) and Inverse Slope (wave #2)."


def image_pixels(path, count):
    """The first section of a 16-bit image file as floats."""
    img = image_header.read(path)
    kind = {6: "u2", 1: "i2", 2: "f4"}[img.mode]
    return img.pixels(kind, 1)[:count].astype(np.float64)


def main():
    path, nx_want, ny_want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    img = image_header.read(path)
    get, head = img.get, img.data[:1024]
    nx, ny, sections, mode, nw = img.nx, img.ny, img.sections, img.mode, img.nw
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
    planes = img.pixels("f4", 2)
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
