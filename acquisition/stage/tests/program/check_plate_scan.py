#!/usr/bin/python3
"""Checks the image files of a plate scan against the plate geometry,
reading the file format on its own.

  check_plate_scan.py PIXEL_UM ROWS COLUMNS SPACING_UM CHANNELS FILE X Y ...

Each FILE is one well's file of a serpentine MATRIX_SCAN of ROWS x COLUMNS
fields SPACING_UM apart, one Z section and CHANNELS channels (channels
fastest, then Z, then the fields), taken around the stage position X, Y (the well centre). Every
section must carry the stage X and Y of its field, its panel column and row
in scan order and its channel. Prints one line per problem and exits 1 when
there is any.
"""
import struct
import sys

from image_header import open_image


def check_file(path, pixel, rows, columns, spacing, channels, cx, cy, problems):
    def check(ok, text):
        if not ok:
            problems.append("%s: %s" % (path, text))

    opened = open_image(path)
    if opened is None:
        check(False, "no file ID 0xC0A0 at byte 96")
        return
    data, order, get = opened

    nx, ny, sections = get("i", 0), get("i", 4), get("i", 8)
    ext_bytes = get("i", 92)
    ints, floats = get("h", 128), get("h", 130)
    nt, sequence, nw = get("H", 180), get("h", 182), get("H", 196)
    panels = max(get("i", 880), 1)
    nz = sections // max(nw * nt * panels, 1)
    fields = rows * columns
    check((nz, nw, nt) == (1, channels, 1), "Z/W/T %d/%d/%d" % (nz, nw, nt))
    check(panels == fields, "%d panels, expected %d" % (panels, fields))
    check(sections == fields * channels, "%d sections" % sections)
    # "WZPT": channels fastest, then Z, then the fields.
    check(sequence == 5, "sequence %d (5 is WZPT)" % sequence)
    record = 4 * (ints + floats)
    check(ints >= 5 and floats >= 4 and ext_bytes >= sections * record,
          "extended header of %d bytes, %d ints and %d floats" % (ext_bytes, ints, floats))
    if ints < 5 or floats < 4:
        return

    # The fields in scan order: rows from low Y up; row 0 from high X down,
    # every odd row back, each field the image plus the spacing apart.
    width, height = pixel * nx + spacing, pixel * ny + spacing
    y0 = cy - (pixel * rows * ny + (rows - 1) * spacing) / 2 + pixel * ny / 2
    x0 = cx + (pixel * columns * nx + (columns - 1) * spacing) / 2 - pixel * nx / 2
    expected = []
    for r in range(rows):
        for c in range(columns):
            k = columns - 1 - c if r % 2 else c
            column = columns - 1 - c if r % 2 == 0 else c
            expected.append((x0 - k * width, y0 + r * height, column, r))

    for n in range(min(sections, ext_bytes // record)):
        at = 1024 + n * record
        i = struct.unpack_from(order + "%di" % ints, data, at)
        v = struct.unpack_from(order + "%df" % floats, data, at + 4 * ints)
        field, w = n // channels, n % channels
        if field >= len(expected):
            break
        x, y, column, row = expected[field]
        check(abs(v[2] - x) < 0.05 and abs(v[3] - y) < 0.05,
              "section %d: stage %.3f, %.3f, expected %.3f, %.3f" % (n, v[2], v[3], x, y))
        check((i[0], i[1]) == (column, row),
              "section %d: panel column, row %d, %d, expected %d, %d" %
              (n, i[0], i[1], column, row))
        check((i[2], i[3]) == (0, w), "section %d: Z, channel %d, %d, expected 0, %d" %
              (n, i[2], i[3], w))


def main():
    pixel, rows, columns = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    spacing, channels = float(sys.argv[4]), int(sys.argv[5])
    args = sys.argv[6:]
    problems = []
    for k in range(0, len(args) - 2, 3):
        check_file(args[k], pixel, rows, columns, spacing, channels, float(args[k + 1]),
                   float(args[k + 2]), problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
