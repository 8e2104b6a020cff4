#!/usr/bin/python3
"""Checks the image file of a 5-plane, 2-channel scan on the emulated camera
(512 x 512 spot at 0.1 s, gain 4.0 applied to the spot and to the image),
reading the file format on its own.

  check_emulated_scan.py IMAGE

The centre of every section must lie within 2 % of (400 + 51.5) x 4 and its
corners within 2 % of 51.55 x 4. Prints one line per problem, exits 1 when
there is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0
CENTRE = (400 + 51.5) * 4
CORNER = 51.55 * 4


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    problems = []
    head = data[:1024]
    little = struct.unpack_from("<H", head, 96)[0] == FILE_ID
    order = "<" if little else ">"
    if not little and struct.unpack_from(">H", head, 96)[0] != FILE_ID:
        print("no file ID 0xC0A0 at byte 96")
        return 1
    nx, ny, sections, mode = (struct.unpack_from(order + "i", head, o)[0] for o in (0, 4, 8, 12))
    ext_bytes = struct.unpack_from(order + "i", head, 92)[0]
    if (nx, ny, sections, mode) != (512, 512, 10, 6):
        print("size %d x %d x %d, mode %d" % (nx, ny, sections, mode))
        return 1
    per = nx * ny
    pixels = np.frombuffer(data, dtype=np.dtype(order + "u2"), count=sections * per,
                           offset=1024 + ext_bytes).reshape(sections, ny, nx).astype(float)
    for n, section in enumerate(pixels):
        centre = section[ny // 2, nx // 2]
        if abs(centre - CENTRE) > 0.02 * CENTRE:
            problems.append("section %d: centre %g, expected %g" % (n, centre, CENTRE))
        for corner in (section[0, 0], section[0, -1], section[-1, 0], section[-1, -1]):
            if abs(corner - CORNER) > 0.02 * CORNER:
                problems.append("section %d: corner %g, expected %g" % (n, corner, CORNER))
    for p in problems:
        print(p)
    print("checked %s: %d problems" % (sys.argv[1], len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
