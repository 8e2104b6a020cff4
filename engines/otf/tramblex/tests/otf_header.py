#!/usr/bin/python3
"""Reads an OTF image file on its own, from the image header layout.

  otf_header.py FILE   prints "key value" lines: sizes, mode, pixel spacing,
                       wavelengths, statistics, titles (as Python reprs) and
                       one "section S v0,v1,..." line per section (mode 2)
"""
import struct
import sys

FILE_ID = 0xC0A0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"

    def get(fmt, off):
        return struct.unpack_from(order + fmt, head, off)[0]

    nx, ny, sections, mode = (get("i", o) for o in (0, 4, 8, 12))
    sampling = [max(get("i", o), 1) for o in (28, 32, 36)]
    cell = [get("f", o) for o in (40, 44, 48)]
    nw = get("H", 196)
    waves = [get("h", 198 + 2 * i) for i in range(5)]
    titles = get("h", 222)
    print("nx", nx)
    print("ny", ny)
    print("sections", sections)
    print("mode", mode)
    for axis, (c, m) in zip("xyz", zip(cell, sampling)):
        print("d" + axis, repr(c / m))
    print("nw", nw)
    print("waves", ",".join(str(w) for w in waves[:min(nw, 5)]))
    print("min", repr(get("f", 76)))
    print("max", repr(get("f", 80)))
    print("mean", repr(get("f", 84)))
    print("image_type", get("h", 160))
    print("lens", get("H", 162))
    print("title_count", titles)
    for i in range(titles):
        raw = head[224 + 80 * i: 224 + 80 * (i + 1)]
        print("title%d" % i, repr(raw.split(b"\0")[0].decode("latin-1")))
    if mode != 2:
        return
    ext = get("i", 92)
    per = nx * ny
    for s in range(sections):
        values = struct.unpack_from(order + "%df" % per, data, 1024 + ext + 4 * per * s)
        print("section", s, ",".join(repr(v) for v in values))


if __name__ == "__main__":
    main()
