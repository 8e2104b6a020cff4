#!/usr/bin/python3
"""Multi-panel input written byte by byte with struct, and checks of the
stitched result and its log, independent of the image library.

  struct_mosaic.py write FILE       a 4 x 3 grid of 256^2 unsigned 16-bit
                                    panels cut from a generated image
  struct_mosaic.py check OUT LOG    compares the stitched OUT with that image
                                    and the header of LOG with the run
Prints "ok" and exits 0, or prints what differs and exits 1.
"""
import re
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0
COLS, ROWS, PANEL, STEP = 4, 3, 256, 230  # 10 % overlap
PIXEL = 0.1  # um
POLARITY = -1.0
WAVE = 525
EXPOSURE = 0.25  # s
INTS, FLOATS = 8, 32  # per-section record: values 0-15 are floats 0-15
WIDTH = (COLS - 1) * STEP + PANEL
HEIGHT = (ROWS - 1) * STEP + PANEL


def source():
    """Smooth texture, a ramp and a few beads, rounded to integers."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    v = 1000 + 300 * np.sin(x * 0.011) * np.cos(y * 0.019) + 0.4 * x + 0.3 * y
    for b in range(6):
        bx, by = 90 + 140 * b, 70 + 100 * b
        v += 1800 * np.exp(-((x - bx) ** 2 + (y - by) ** 2) / 15.0)
    return np.floor(v + 0.5).astype(np.uint16)


def stage(c, r):
    """Stage X and Y in um: the stage moves against the image."""
    return POLARITY * c * STEP * PIXEL, POLARITY * r * STEP * PIXEL


def photosensor(p):
    """Value 0; with normalisation off the log shows 1.00 for it."""
    return 1000.0 + 7 * p


def write(path):
    img = source()
    panels = COLS * ROWS
    record = 4 * (INTS + FLOATS)
    ext = (panels * record + 1023) // 1024 * 1024
    head = bytearray(1024)

    def put(fmt, off, *values):
        struct.pack_into("<" + fmt, head, off, *values)

    put("4i", 0, PANEL, PANEL, panels, 6)
    put("3i", 16, 0, 0, 0)
    put("3i", 28, 1, 1, 1)
    put("3f", 40, PIXEL, PIXEL, 0.2)
    put("3f", 52, 90.0, 90.0, 90.0)
    put("3i", 64, 1, 2, 3)
    put("3f", 76, float(img.min()), float(img.max()), float(img.mean()))
    put("i", 92, ext)
    put("H", 96, FILE_ID)
    put("H", 100, 0)  # type from the counts: 8 ints and 32 floats
    put("4h", 128, INTS, FLOATS, 1, 1)
    put("h", 160, 100)  # image type 100: panel count at 880
    put("H", 180, 1)  # time points
    put("h", 182, 0)  # sequence ZTW
    put("H", 196, 1)  # wavelengths
    put("h", 198, WAVE)
    put("i", 852, 1)
    put("i", 880, panels)
    extended = bytearray(ext)
    body = []
    for r in range(ROWS):
        for c in range(COLS):
            p = r * COLS + c
            floats = [0.0] * FLOATS
            sx, sy = stage(c, r)
            floats[0] = photosensor(p)
            floats[2], floats[3] = sx, sy
            floats[8] = EXPOSURE
            struct.pack_into("<%di%df" % (INTS, FLOATS), extended, p * record, *([0] * INTS),
                             *floats)
            cut = img[r * STEP:r * STEP + PANEL, c * STEP:c * STEP + PANEL]
            body.append(cut.astype("<u2").tobytes())
    with open(path, "wb") as f:
        f.write(bytes(head) + bytes(extended) + b"".join(body))


def check(out, log):
    errors = []
    with open(out, "rb") as f:
        data = f.read()
    if struct.unpack_from("<H", data, 96)[0] != FILE_ID:
        return ["output is not a little-endian image file"]
    nx, ny, sections, mode = struct.unpack_from("<4i", data, 0)
    ext = struct.unpack_from("<i", data, 92)[0]
    ints, floats = struct.unpack_from("<2h", data, 128)
    dx, dy = struct.unpack_from("<2f", data, 40)
    if (nx, ny, sections, mode) != (WIDTH, HEIGHT, 1, 6):
        errors.append("output nx ny sections mode %s" % ((nx, ny, sections, mode),))
        return errors
    if abs(dx - PIXEL) > 1e-6 or abs(dy - PIXEL) > 1e-6:
        errors.append("output pixel size %g %g" % (dx, dy))
    got = np.frombuffer(data, dtype="<u2", count=nx * ny, offset=1024 + ext).reshape(ny, nx)
    want = source()
    differ = int(np.count_nonzero(got != want))
    if differ:
        y, x = np.argwhere(got != want)[0]
        errors.append("%d pixels differ, first at x=%d y=%d: %d for %d" %
                      (differ, x, y, got[y, x], want[y, x]))
    if ints + floats >= 8:
        values = struct.unpack_from("<%di%df" % (ints, floats), data, 1024)[ints:]
        # The origin is the panels' raw maximum (polarity -1): the first panel's.
        if values[2] != 0.0 or values[3] != 0.0:
            errors.append("output stage values %g %g" % (values[2], values[3]))
        if abs(values[7] - float(want.mean())) > 1e-2:
            errors.append("output mean %g, image mean %g" % (values[7], want.mean()))
    else:
        errors.append("output record has %d ints and %d floats" % (ints, floats))
    errors += check_log(out, log)
    return errors


def check_log(out, log):
    errors = []
    with open(log) as f:
        lines = f.read().split("\n")
    if not re.fullmatch(re.escape(log) + r"     \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", lines[0]):
        errors.append("log line 1: %r" % lines[0])
    mb = WIDTH * HEIGHT * 2 / 1048576.0
    area = WIDTH * PIXEL * HEIGHT * PIXEL
    want = [
        "  Stitch File: %s" % out,
        "  Dimensions:  %d x %d x 1 x 1 (%.2f Mb / wavelength)" % (WIDTH, HEIGHT, mb),
        "  Pixel Size:  %.5f um x %.5f um" % (PIXEL, PIXEL),
        "  Reduction :  1.0000",
        "  Area      :  %.0f um2, %.3f mm2" % (area, area * 1e-6),
        "  Rotation  :  0.000 degrees",
        "  Pixel Size Adjustment:  1.00000,1.00000X",
        "  Panel Type:  Normal",
        "  Flattening:  Off",
        "  Connection:  Off",
        "  Auto Gain:   Off",
        "  Pixel Noise Filter: Off (1.00)",
        "  Speck Noise Filter: Off (1.00/2.00)",
        "",
    ]
    for i, line in enumerate(want):
        if i + 1 >= len(lines) or lines[i + 1] != line:
            errors.append("log line %d: %r, expected %r" %
                          (i + 2, lines[i + 1] if i + 1 < len(lines) else None, line))
    title = "Panel Intensity Information (wavelength=%d nm, exp time=%.2f sec)" % (WAVE, EXPOSURE)
    if title not in lines:
        errors.append("log has no line %r" % title)
        return errors
    at = lines.index(title) + 3
    for r in range(ROWS):
        for c in range(COLS):
            p = r * COLS + c
            fields = lines[at + p].split() if at + p < len(lines) else []
            sx, sy = stage(c, r)
            ok = len(fields) == 10 and int(fields[0]) == p + 1
            ok = ok and abs(float(fields[6]) - sx) < 0.01 and abs(float(fields[7]) - sy) < 0.01
            ok = ok and abs(float(fields[8]) - c * STEP) < 1e-3
            ok = ok and abs(float(fields[9]) - r * STEP) < 1e-3
            if not ok:
                errors.append("log panel %d: %r" % (p + 1, lines[at + p] if fields else None))
    return errors


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
        print("ok")
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        errors = check(sys.argv[2], sys.argv[3])
        print("\n".join(errors) if errors else "ok")
        sys.exit(1 if errors else 0)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
