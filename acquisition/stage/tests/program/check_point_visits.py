#!/usr/bin/python3
"""Checks the image files of a point visit against the visited points and
the files' logs, reading the file format on its own.

  check_point_visits.py SECTIONS FILE X Y Z ...

Each FILE must hold SECTIONS sections, every one carrying the stage X, Y
and Z of its point in its extended reals 2-4, and FILE.log one "Stage
coordinates:" line per section with the same position. Prints one line per
problem and exits 1 when there is any.
"""
import re
import struct
import sys

from image_header import open_image

STAGE = re.compile(r"^ +Stage coordinates: +\(([^,]+),([^,]+),([^)]+)\)$")


def check_file(path, sections_wanted, point, problems):
    def check(ok, text):
        if not ok:
            problems.append("%s: %s" % (path, text))

    opened = open_image(path)
    if opened is None:
        check(False, "no file ID 0xC0A0 at byte 96")
        return
    data, order, get = opened

    sections = get("i", 8)
    ext_bytes = get("i", 92)
    ints, floats = get("h", 128), get("h", 130)
    check(sections == sections_wanted, "%d sections, expected %d" % (sections, sections_wanted))
    record = 4 * (ints + floats)
    if floats < 5 or ext_bytes < sections * record:
        check(False, "extended header of %d bytes, %d ints and %d floats" %
              (ext_bytes, ints, floats))
        return
    stages = []
    for n in range(sections):
        at = 1024 + n * record + 4 * ints
        stage = struct.unpack_from(order + "5f", data, at)[2:5]
        stages.append(stage)
        check(all(abs(a - b) < 0.05 for a, b in zip(stage, point)),
              "section %d: stage %.3f, %.3f, %.3f, expected %.3f, %.3f, %.3f" %
              ((n,) + tuple(stage) + tuple(point)))

    try:
        with open(path + ".log", encoding="latin-1") as f:
            lines = f.read().split("\n")
    except OSError as e:
        check(False, "no log: %s" % e)
        return
    logged = [tuple(float(g) for g in m.groups()) for m in map(STAGE.match, lines) if m]
    check(len(logged) == sections,
          "%d \"Stage coordinates:\" lines for %d sections" % (len(logged), sections))
    for n, (text, stage) in enumerate(zip(logged, stages)):
        check(all(abs(a - b) < 0.0015 for a, b in zip(text, stage)),
              "log record %d: stage %s, section has %.3f, %.3f, %.3f" %
              ((n + 1, text) + tuple(stage)))


def main(argv):
    if len(argv) < 5 or (len(argv) - 2) % 4:
        print(__doc__)
        return 2
    wanted = int(argv[1])
    problems = []
    for k in range(2, len(argv), 4):
        point = tuple(float(v) for v in argv[k + 1:k + 4])
        check_file(argv[k], wanted, point, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
