#!/usr/bin/python3
"""Checks the chamber values of an image file's first section, reading the
file format on its own: real 16 is the temperature, 17 to 19 are 0.

  check_chamber_section.py IMAGE TEMPERATURE

Prints one line per problem and exits 1 when there is any.
"""
import struct
import sys

FILE_ID = 0xC0A0


def main():
    image, temperature = sys.argv[1], float(sys.argv[2])
    with open(image, "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"
    ints, floats = (struct.unpack_from(order + "h", head, o)[0] for o in (128, 130))
    problems = []
    if (ints, floats) != (8, 32):
        problems.append("extended header of %d ints, %d floats" % (ints, floats))
    else:
        reals = struct.unpack_from(order + "%df" % floats, data, 1024 + 4 * ints)
        if abs(reals[16] - temperature) > 1e-4:
            problems.append("real 16 is %g, not %g" % (reals[16], temperature))
        for n in (17, 18, 19):
            if reals[n] != 0.0:
                problems.append("real %d is %g, not 0" % (n, reals[n]))
    for p in problems:
        print(p)
    print("checked %s: %d problems" % (image, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
