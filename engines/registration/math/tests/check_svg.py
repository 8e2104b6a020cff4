"""Parses a triangulation's SVG drawing: the view box, the stroke width and
three line elements per triangle with its corners' coordinates, in order.

usage: check_svg.py drawing.svg triangles.txt (x0 y0 x1 y1 x2 y2 per line)"""
import sys
import xml.etree.ElementTree as ET

import numpy as np

NS = "{http://www.w3.org/2000/svg}"
root = ET.parse(sys.argv[1]).getroot()
tri = np.loadtxt(sys.argv[2]).reshape(-1, 6)
failures = []
if root.tag != NS + "svg":
    failures.append("root is %s" % root.tag)
if root.get("viewBox").strip() != "-1e+02 -1e+02 1.2e+03 1.2e+03":
    failures.append("viewBox %r" % root.get("viewBox"))
for name, value in (("height", "400"), ("width", "400"), ("version", "1.1")):
    if root.get(name) != value:
        failures.append("%s %r" % (name, root.get(name)))
lines = list(root)
if len(lines) != 3 * len(tri):
    failures.append("%d elements for %d triangles" % (len(lines), len(tri)))
for i, t in enumerate(tri):
    corners = [(t[0], t[1]), (t[2], t[3]), (t[4], t[5])]
    for k in range(3):
        e = lines[3 * i + k]
        a, b = corners[k], corners[(k + 1) % 3]
        got = tuple(float(e.get(n)) for n in ("x1", "y1", "x2", "y2"))
        if e.tag != NS + "line" or got != (a[0], a[1], b[0], b[1]):
            failures.append("triangle %d edge %d: %s %s" % (i, k, e.tag, got))
        if e.get("stroke") != "blue" or float(e.get("stroke-width")) != 5:
            failures.append("triangle %d edge %d: stroke %s %s"
                            % (i, k, e.get("stroke"), e.get("stroke-width")))
if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("OK")
