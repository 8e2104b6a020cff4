#!/usr/bin/python3
"""Checks the chamber values of an image file's first section, reading the
file format on its own: real 16 is the temperature, 17 to 19 are 0.

  check_chamber_section.py IMAGE TEMPERATURE

Prints one line per problem and exits 1 when there is any.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402


def main():
    image, temperature = sys.argv[1], float(sys.argv[2])
    img = image_header.read(image)
    ints, floats = img.ints, img.floats
    problems = []
    if (ints, floats) != (8, 32):
        problems.append("extended header of %d ints, %d floats" % (ints, floats))
    else:
        reals = img.extended(0)[1]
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
