#!/usr/bin/python3
"""Checks the image file of a panel collection against the panel grid,
reading the file format on its own.

  check_panels.py PIXEL NX NY X1 Y1 X2 Y2 XOVERLAP YOVERLAP FILE

The grid: panels NX x NY pixels of PIXEL µm, XOVERLAP and YOVERLAP pixels
of overlap, as many along each side as cover the extent from (X1, Y1) to
(X2, Y2) plus one panel, centred on the extent's middle and walked row by
row, each row the other way round. Section n of FILE must carry the stage X
and Y of the n-th panel of the walk in its extended reals 2 and 3, and in
its extended integers 0 and 1 the walk's column (counted along the walk, so
backwards on every second row: n mod columns) and row. Prints one line per
problem and exits 1 when there is any.
"""
import math
import struct
import sys

from image_header import open_image


def along(extent, image, step):
    if extent < 0.0001:
        return 1
    return max(1, math.ceil((image + extent) / step - 1e-9))


def walk(pixel, nx, ny, x1, y1, x2, y2, ox, oy):
    """(walk column, row, x, y) of each panel in the order visited."""
    step_x, step_y = pixel * (nx - ox), pixel * (ny - oy)
    w, h = abs(x2 - x1), abs(y2 - y1)
    cols, rows = along(w, nx * pixel, step_x), along(h, ny * pixel, step_y)
    sx = 1 if x2 > x1 else -1
    sy = 1 if y2 > y1 else -1
    cx, cy = min(x1, x2) + w / 2, min(y1, y2) + h / 2
    out = []
    for r in range(rows):
        order = range(cols) if r % 2 == 0 else range(cols - 1, -1, -1)
        for k, c in enumerate(order):
            out.append((k, r, cx + sx * (c - (cols - 1) / 2) * step_x,
                        cy + sy * (r - (rows - 1) / 2) * step_y))
    return out


def main(argv):
    if len(argv) != 11:
        print(__doc__)
        return 2
    pixel = float(argv[1])
    nx, ny = int(argv[2]), int(argv[3])
    x1, y1, x2, y2 = (float(v) for v in argv[4:8])
    ox, oy = int(argv[8]), int(argv[9])
    path = argv[10]
    panels = walk(pixel, nx, ny, x1, y1, x2, y2, ox, oy)
    problems = []

    opened = open_image(path)
    if opened is None:
        print("%s: no file ID 0xC0A0 at byte 96" % path)
        return 1
    data, order, get = opened
    sections = get("i", 8)
    ext_bytes = get("i", 92)
    ints, floats = get("h", 128), get("h", 130)
    record = 4 * (ints + floats)
    if sections != len(panels):
        problems.append("%d sections for %d panels" % (sections, len(panels)))
    if ints < 2 or floats < 4 or ext_bytes < sections * record:
        problems.append("extended header of %d bytes, %d ints and %d floats" %
                        (ext_bytes, ints, floats))
        sections = 0
    for n in range(min(sections, len(panels))):
        at = 1024 + n * record
        column, row = struct.unpack_from(order + "2i", data, at)
        x, y = struct.unpack_from(order + "4f", data, at + 4 * ints)[2:4]
        want = panels[n]
        if (column, row) != want[:2]:
            problems.append("section %d: column %d, row %d, expected %d, %d" %
                            (n, column, row, want[0], want[1]))
        if abs(x - want[2]) > 0.05 or abs(y - want[3]) > 0.05:
            problems.append("section %d: stage %.3f, %.3f, expected %.3f, %.3f" %
                            (n, x, y, want[2], want[3]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
