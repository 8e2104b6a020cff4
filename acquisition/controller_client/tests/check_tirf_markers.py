#!/usr/bin/env python3
"""Checks the marks of a TIRF depth slider in an xwd dump of its window.

Usage: check_tirf_markers.py DUMP BLOCK MARKER EPIFLUORESCENCE

The slider's arrows are as wide as the slider is high; between them the
trough runs from Block to Epifluorescence. Red marks Block just inside the
left arrow, blue the marker at its share of the trough, green
Epifluorescence just inside the right arrow, all on the middle row. Exits 1
with the colours found when a mark is missing.
"""

import struct
import sys


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise ValueError("xwd version %d" % version)
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    if step not in (3, 4):
        raise ValueError("%d bits per pixel" % bits_per_pixel)
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    def pixel(x, y):
        at = start + y * bytes_per_line + x * step
        value = int.from_bytes(data[at:at + step], order)
        return tuple((value & m) >> shift(m) for m in masks)

    return width, height, pixel


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 1
    width, height, pixel = read_xwd(sys.argv[1])
    block, marker, epi = (float(v) for v in sys.argv[2:5])
    arrow = height
    row = height // 2
    marks = [
        ("Block", arrow + 4, (255, 0, 0)),
        ("marker", arrow + int((width - 2 * arrow) * (marker - block) / (epi - block)),
         (0, 0, 255)),
        ("Epifluorescence", width - arrow - 4, (0, 255, 0)),
    ]
    wrong = []
    for name, x, colour in marks:
        found = pixel(x, row)
        if found != colour:
            wrong.append("%s at x %d: %s, not %s" % (name, x, found, colour))
    if wrong:
        print("\n".join(wrong))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
