#!/usr/bin/python3
"""Reads a rendered image file's header with struct alone.

Prints "key value" lines: sizes, mode, counts, sequence, origin, the
wavelengths with their minimum, maximum and mean, and whether the
"VolumeRendered" field is present.
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
order = "<" if struct.unpack_from("<h", data, 96)[0] == -16224 else ">"


def get(fmt, off):
    return struct.unpack_from(order + fmt, data, off)[0]


nw = get("H", 196)
print("size", get("i", 0), get("i", 4), get("i", 8))
print("mode", get("i", 12))
print("waves", nw, "times", get("H", 180), "sequence", get("h", 182))
print("origin %g %g %g" % (get("f", 208), get("f", 212), get("f", 216)))
mins = [(76, 80), (136, 140), (144, 148), (152, 156), (172, 176)]
for w in range(min(nw, 5)):
    print("wave %d %d %.6g %.6g" % (w, get("h", 198 + 2 * w), get("f", mins[w][0]),
                                     get("f", mins[w][1])))
print("field", int(b"VolumeRendered" in data))
