#!/usr/bin/python3
"""Checks the statistics columns of a region statistics file against numpy.

Usage: check_results.py RESULTS PIXELS NZ NT NWAVES WIDTH HEIGHT DELIMITER

PIXELS holds the region's pixels as little-endian float32, time outermost,
then Z, then the selected wavelengths, then rows. Prints one line per
mismatch and exits 1 when there is any.
"""
import re
import sys

import numpy as np

results, pixels = sys.argv[1], sys.argv[2]
nz, nt, nw, w, h = (int(v) for v in sys.argv[3:8])
delimiter = {"tab": "\t", "comma": ",", "space": " "}[sys.argv[8]]

planes = np.fromfile(pixels, dtype="<f4").reshape(nt, nz, nw, h * w).astype(np.float64)
lines = open(results, encoding="latin-1").read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("Z Num")) + 1
rows = [l for l in lines[start:] if l]
bad = []
if len(rows) != nz * nt:
    bad.append("%d rows, expected %d" % (len(rows), nz * nt))
formats = [r"-?\d+\.\d$", r"-?\d+\.\d$", r"-?\d+\.\d{3}$", r"\d+\.\d{3}$", r"-?\d+\.\d{6}$"]
for index, row in enumerate(rows[: nz * nt]):
    t, z = divmod(index, nz)
    fields = row.split(delimiter)
    if len(fields) != 6 + 5 * nw:
        bad.append("row %d: %d fields" % (index, len(fields)))
        continue
    if int(fields[0]) != z + 1 or int(fields[1]) != t + 1:
        bad.append("row %d: numbered %s %s" % (index, fields[0], fields[1]))
    for k in range(nw):
        v = planes[t, z, k]
        sd = v.std(ddof=1) if v.size > 1 else 0.0
        want = [v.min(), v.max(), v.mean(), sd]
        got = fields[6 + 5 * k: 11 + 5 * k]
        for f, pattern in zip(got, formats):
            if not re.match(pattern, f):
                bad.append("row %d wave %d: %r is not in its format" % (index, k, f))
        for name, g, e, digits in zip(("min", "max", "mean", "sd"), got, want, (1, 1, 3, 3)):
            if abs(float(g) - round(e, digits)) > 0.5 * 10 ** -digits + 1e-9:
                bad.append("row %d wave %d: %s %s, numpy %.6f" % (index, k, name, g, e))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
