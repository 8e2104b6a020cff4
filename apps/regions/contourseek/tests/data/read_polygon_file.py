#!/usr/bin/python3
"""Reads a polygon file word by word and prints its regions, one a line:
"<z> <wave> <time> <all waves> <closed>:" and the points as " x,y".

Exits 1 with a message when the file breaks the format: the first word is
not "#POLYGON_FILE", a region comes before its section, a point count does
not match the point records that follow, or the last word is not "end".
"""
import sys


def fail(text):
    print(text)
    sys.exit(1)


words = open(sys.argv[1], encoding="latin-1").read().split()
if not words or words[0] != "#POLYGON_FILE":
    fail("no identifier")
if words[-1] != "end":
    fail("no end")
at, section, out = 1, None, []
while at < len(words) - 1:
    word = words[at]
    if word == "section":
        section = [int(v) for v in words[at + 1: at + 4]]
        at += 4
    elif word == "polygon":
        if section is None:
            fail("polygon before a section")
        waves, closed, count = (int(v) for v in words[at + 1: at + 4])
        at += 4
        if words[at] in ("circle", "box"):
            at += 5 if words[at] == "circle" else 7
        points = []
        while at < len(words) - 1 and words[at] == "point":
            points.append("%d,%d" % (int(words[at + 1]), int(words[at + 2])))
            at += 3
        if len(points) != count:
            fail("polygon of %d points lists %d" % (count, len(points)))
        out.append("%d %d %d %d %d:" % (*section, waves, closed) +
                   "".join(" " + p for p in points))
    else:
        fail("unexpected word %r" % word)
print("\n".join(out))
