#!/usr/bin/env python3
"""Reads an image file's header, extended header and float sections with
struct alone and prints what a reconstruction's check needs: sizes, pixel
mode, spacing, and per section the extended-header values 5, 6 and 7 beside
the minimum, maximum and mean of its pixels."""
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    order = "<"
    (file_id,) = struct.unpack_from(order + "h", data, 96)
    if file_id != -16224:
        order = ">"
    nx, ny, sections, mode = struct.unpack_from(order + "4i", data, 0)
    mx, my, mz = struct.unpack_from(order + "3i", data, 28)
    cx, cy, cz = struct.unpack_from(order + "3f", data, 40)
    (ext_bytes,) = struct.unpack_from(order + "i", data, 92)
    n_ints, n_floats = struct.unpack_from(order + "2h", data, 128)
    (nwaves,) = struct.unpack_from(order + "H", data, 196)
    print("size %d %d %d" % (nx, ny, sections))
    print("mode %d" % mode)
    print("spacing %.6f %.6f %.6f" % (cx / mx, cy / my, cz / mz))
    print("waves %d" % nwaves)
    record = 4 * (n_ints + n_floats)
    start = 1024 + ext_bytes
    for s in range(sections):
        floats = struct.unpack_from(order + "%df" % n_floats, data, 1024 + s * record + 4 * n_ints)
        pixels = struct.unpack_from(order + "%df" % (nx * ny), data, start + s * nx * ny * 4)
        print("section %d ext %.7g %.7g %.7g pixels %.7g %.7g %.7g" % (
            s, floats[5], floats[6], floats[7], min(pixels), max(pixels),
            sum(pixels) / len(pixels)))


if __name__ == "__main__":
    main(sys.argv[1])
