#!/usr/bin/env python3
"""Checks a focus sweep file against the simulated focus-hold board's model.

usage: check_sweep.py SWEEP_FILE FIRST_Z STEP COUNT BASE PEAK WIDTH SPACING FOCUS DARK

Every line must hold a Z and ten window values; the Zs run from FIRST_Z by
STEP, COUNT lines in all, and each window value is the board's pulse level
there: the integer part of dark + base + peak * exp(-(z - focus - p)^2 /
(2 width^2)), p = (5.5 - rank) * spacing, rank the window's place in the
wheel's focus order. Prints "ok" or what differs; the exit status says so.
"""
import math
import sys

FOCUS_ORDER = [3, 7, 4, 9, 0, 8, 1, 6, 5, 2]


def level(window, z, base, peak, width, spacing, focus, dark):
    rank = FOCUS_ORDER.index(window) + 1
    d = z - focus - (5.5 - rank) * spacing
    return math.trunc(dark + base + peak * math.exp(-d * d / (2 * width * width)))


def main(argv):
    path = argv[1]
    first, step = float(argv[2]), float(argv[3])
    count = int(argv[4])
    model = [float(a) for a in argv[5:11]]
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    if len(lines) != count:
        problems.append("%d lines, expected %d" % (len(lines), count))
    for k, line in enumerate(lines[:count]):
        fields = line.split(",")
        if len(fields) != 11:
            problems.append("line %d: %d fields" % (k + 1, len(fields)))
            continue
        z = float(fields[0])
        if abs(z - (first + k * step)) > 1e-9:
            problems.append("line %d: Z %s, expected %g" % (k + 1, fields[0], first + k * step))
        for w in range(10):
            want = level(w, z, *model)
            got = float(fields[1 + w])
            if abs(got - want) > 1e-5 * max(1.0, abs(want)):
                problems.append("line %d window %d: %s, expected %d" % (k + 1, w, fields[1 + w], want))
    print("ok" if not problems else "\n".join(problems[:20]))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
