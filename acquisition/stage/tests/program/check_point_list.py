#!/usr/bin/python3
"""Reads a saved point list file and prints its points as
"number x y z label", one a line; exits 1 when a line is not in the
list's own layout."""
import re
import sys

LINE = re.compile(r"^ *(\d+): +([+-]\d+\.\d\d) +([+-]\d+\.\d\d) +([+-]\d+\.\d\d)  (.*)$")


def main(path):
    points = []
    with open(path, encoding="latin-1") as f:
        for n, text in enumerate(f.read().split("\n")[:-1], 1):
            m = LINE.match(text)
            if not m:
                print(f"line {n} unreadable: {text!r}")
                return 1
            number = int(m.group(1))
            x, y, z = (float(m.group(k)) for k in (2, 3, 4))
            label = m.group(5)
            again = "%4d: %+10.2f %+10.2f %+9.2f  %s" % (number, x, y, z, label)
            if again != text:
                print(f"line {n} not in the list's layout: {text!r}")
                return 1
            points.append((number, x, y, z, label))
    for number, x, y, z, label in points:
        print(f"{number} {x:.2f} {y:.2f} {z:.2f} {label}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
