#!/usr/bin/python3
"""Checks the per-channel files of a localization scan, reading the file
format on its own.

  check_localization_files.py FILE SECTIONS [FILE SECTIONS ...]

Each file must hold that many 64 x 64 sections of 16-bit pixels, none of
them empty, and name the dark reference fields DarkImageMean and
DarkImageSD in its header. Prints one line per problem, exits 1 when there
is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0


def check(path, expected, problems):
    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"
    if struct.unpack_from(order + "H", head, 96)[0] != FILE_ID:
        problems.append("%s: no file ID 0xC0A0 at byte 96" % path)
        return
    nx, ny, sections, mode = (struct.unpack_from(order + "i", head, o)[0] for o in (0, 4, 8, 12))
    if (nx, ny, sections, mode) != (64, 64, expected, 6):
        problems.append("%s: size %d x %d x %d, mode %d" % (path, nx, ny, sections, mode))
        return
    ext_bytes = struct.unpack_from(order + "i", head, 92)[0]
    per = nx * ny
    offset = 1024 + ext_bytes
    if len(data) < offset + 2 * per * sections:
        problems.append("%s: %d bytes hold fewer than %d sections" % (path, len(data), sections))
        return
    pixels = np.frombuffer(data, dtype=np.dtype(order + "u2"), count=sections * per,
                           offset=offset).reshape(sections, per)
    empty = [n for n in range(sections) if not pixels[n].any()]
    if empty:
        problems.append("%s: sections %s are empty" % (path, empty[:10]))
    for name in (b"DarkImageMean", b"DarkImageSD"):
        if name not in data:
            problems.append("%s: no %s field" % (path, name.decode()))


def main():
    args = sys.argv[1:]
    problems = []
    for path, count in zip(args[0::2], args[1::2]):
        check(path, int(count), problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
