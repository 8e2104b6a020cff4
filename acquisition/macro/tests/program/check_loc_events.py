#!/usr/bin/python3
"""Counts the single-molecule events in the frames of localization files,
reading the file format on its own.

  check_loc_events.py FACTOR FILE SECTIONS [FILE SECTIONS ...]

Each file must hold that many sections of 16-bit pixels. Every section is
searched as the imaging monitor does: a pixel off the frame's border that is
at least each of its 8 neighbours and lies more than FACTOR x SD above the
mean (mean and sample SD of the frame, single precision) is an event. Prints
"FILE EVENTS" per file, or one line per problem and exits 1.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0


def sections_of(path, expected, problems):
    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"
    if struct.unpack_from(order + "H", head, 96)[0] != FILE_ID:
        problems.append("%s: no file ID 0xC0A0 at byte 96" % path)
        return None
    nx, ny, sections, mode = (struct.unpack_from(order + "i", head, o)[0] for o in (0, 4, 8, 12))
    if sections != expected or mode != 6:
        problems.append("%s: %d sections of mode %d, expected %d of mode 6" %
                        (path, sections, mode, expected))
        return None
    ext_bytes = struct.unpack_from(order + "i", head, 92)[0]
    offset = 1024 + ext_bytes
    if len(data) < offset + 2 * nx * ny * sections:
        problems.append("%s: %d bytes hold fewer than %d sections" % (path, len(data), sections))
        return None
    return np.frombuffer(data, dtype=np.dtype(order + "u2"), count=sections * nx * ny,
                         offset=offset).reshape(sections, ny, nx)


def events(frame, factor):
    rows, columns = frame.shape
    if rows < 3 or columns < 3:
        return 0
    values = frame.astype(np.float64)
    mean = np.float32(values.mean())
    sd = np.float32(values.std(ddof=1)) if values.size > 1 else np.float32(0)
    limit = np.float32(sd * np.float32(factor))
    inner = frame[1:-1, 1:-1]
    above = limit < (inner.astype(np.float32) - mean)
    peak = np.ones_like(above)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dy or dx:
                peak &= inner >= frame[1 + dy:rows - 1 + dy, 1 + dx:columns - 1 + dx]
    return int(np.count_nonzero(above & peak))


def main():
    factor = float(sys.argv[1])
    args = sys.argv[2:]
    problems, lines = [], []
    for path, count in zip(args[0::2], args[1::2]):
        frames = sections_of(path, int(count), problems)
        if frames is not None:
            lines.append("%s %d" % (path, sum(events(f, factor) for f in frames)))
    for p in problems:
        print(p)
    if problems:
        return 1
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
