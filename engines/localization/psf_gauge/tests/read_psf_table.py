#!/usr/bin/python3
"""Reads a PSF fit table with numpy: prints the header keys in file order,
the row count and each row's frame, time stamp and (row, column) position in
pixels, one line each."""
import sys

import numpy as np


def main(path):
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    end = lines.index("##")
    keys = {}
    for line in lines[:end]:
        if line.startswith("#") and " " in line and not line.startswith("# "):
            key, value = line[1:].split(" ", 1)
            keys[key] = value
            print("KEY", key, value)
    print("COLUMNS", lines[end - 1][1:].replace("\t", ","))
    body = [line for line in lines[end + 1:] if line]
    rows = np.loadtxt(body, ndmin=2) if body else np.zeros((0, 10))
    print("ROWS", rows.shape[0], rows.shape[1] if rows.size else 10)
    sx = float(keys["PIXEL_SIZE_X"]) * 1000
    sy = float(keys["PIXEL_SIZE_Y"]) * 1000
    for text, r in zip(body, rows):
        stamp = text.split("\t")[1]
        print("ROW %d %s %.4f %.4f %.4f" % (r[0], stamp, r[2] / sy, r[4] / sx, r[9]))


main(sys.argv[1])
