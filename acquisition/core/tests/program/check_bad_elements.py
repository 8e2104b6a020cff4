#!/usr/bin/python3
"""Checks a calibration table measured from the emulated camera, whose five
hot pixels were excluded, against the images of the same set-up.

  check_bad_elements.py TABLE NX NY X1 Y1 BIN DARK RAW CORRECTED

X1, Y1 and BIN place the image on the chip (the first chip column and row
it covers, 1-based, and the binning). DARK is a dark image, RAW an
uncorrected and CORRECTED a corrected exposure of the longest time. The hot
pixels' chip positions give their image indices: they must stand well above
the field in RAW, be the five bad elements of TABLE's ".pix" map (with two
other in-range pixels each), and in CORRECTED each must hold the mean
(first + second) >> 1 of its pair. The table's inverse slope must average
1 within 1 %, its offset the dark image's mean within 2 counts, and the
corrected mean that of (raw - offset) x inverse slope + 100.5 within one
count. Prints one line per problem and exits 1 when there is any.
"""
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402
from check_calibration_file import image_pixels  # noqa: E402

# The emulator's hot pixels on the chip (column, row).
HOT = [(80, 100), (390, 120), (650, 500), (450, 600), (700, 640)]


def table_planes(path, count):
    """The offset and inverse-slope planes of a table file."""
    planes = image_header.read(path).pixels("f4", 2)[: 2 * count]
    return planes[:count].astype(np.float64), planes[count:].astype(np.float64)


def main():
    table = sys.argv[1]
    nx, ny, x1, y1, binning = (int(a) for a in sys.argv[2:7])
    dark_path, raw_path, corrected_path = sys.argv[7:10]
    count = nx * ny
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    hot = sorted(((y - y1) // binning) * nx + (x - x1) // binning for x, y in HOT)
    check(all(0 <= i < count for i in hot), "hot pixels outside the image: %s" % hot)

    dark, raw, corrected = (image_pixels(p, count) for p in (dark_path, raw_path, corrected_path))
    # At the longest exposure the weakest hot pixel stands 90 counts above the
    # field, whose binned noise is about 10 (the unbinned last row and column
    # are noisier, so the brightest pixels need not be the hot ones).
    level = np.median(raw)
    check(all(raw[i] - level > 45 for i in hot),
          "raw hot pixels %s, field %.1f" % ([int(raw[i]) for i in hot], level))

    with open(os.path.splitext(table)[0] + ".pix") as f:
        lines = f.read().splitlines()
    head = re.match(r" Number_of_bad_pixels: (\d+)  \S", lines[0]) if lines else None
    check(head is not None and int(head.group(1)) == 5,
          "map head %r" % (lines[0] if lines else ""))
    triples = [tuple(int(v) for v in line.split()) for line in lines[1:] if line.split()]
    check(len(triples) == 5 and all(len(t) == 3 for t in triples), "map triples %s" % triples)
    triples = [t for t in triples if len(t) == 3]
    check(sorted(t[0] for t in triples) == hot,
          "bad elements %s, hot pixels %s" % (sorted(t[0] for t in triples), hot))
    for bad, first, second in triples:
        if not all(0 <= i < count for i in (bad, first, second)):
            problems.append("triple out of range: %d %d %d" % (bad, first, second))
            continue
        check(first not in hot and second not in hot,
              "pixel %d replaced from a bad one (%d, %d)" % (bad, first, second))
        want = (int(corrected[first]) + int(corrected[second])) >> 1
        check(int(corrected[bad]) == want, "pixel %d reads %d, its pair (%d, %d) gives %d"
              % (bad, int(corrected[bad]), first, second, want))

    offset, slope = table_planes(table, count)
    check(abs(slope.mean() - 1.0) < 0.01, "inverse slope mean %.4f" % slope.mean())
    check(abs(offset.mean() - dark.mean()) < 2.0,
          "offset mean %.2f, dark image mean %.2f" % (offset.mean(), dark.mean()))
    want = ((raw - offset) * slope + 100.5).mean()
    check(abs(corrected.mean() - want) < 1.0,
          "corrected mean %.2f, expected %.2f" % (corrected.mean(), want))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
