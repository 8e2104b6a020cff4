#!/usr/bin/python3
"""Independent reader of image files for the split and join tests.

  series_check.py same ORIGINAL JOINED     every section and extended-header
                                           record byte-identical, counts,
                                           titles and order equal
  series_check.py stats JOINED PIECE...    each channel's minimum and maximum
                                           are the pieces' extremes and its
                                           mean the mean of their means
  series_check.py records FILE             one line per section: its record's
                                           bytes in hex
Prints "ok" or the differences (exit 1).
"""
import struct
import sys

FILE_ID = 0xC0A0
BYTES = {0: 1, 1: 2, 2: 4, 4: 8, 6: 2, 7: 4, 8: 8}


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        head = self.data[:1024]
        self.order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"

        def get(fmt, off):
            return struct.unpack_from(self.order + fmt, head, off)[0]

        self.nx, self.ny, self.sections, self.mode = (get("i", o) for o in (0, 4, 8, 12))
        self.ext_bytes = get("i", 92)
        self.ints, self.floats = get("h", 128), get("h", 130)
        self.image_type = get("h", 160)
        self.sequence = get("h", 182)
        self.nw = get("H", 196)
        extended = self.image_type >= 100
        self.nt = get("i", 852) if extended else get("H", 180)
        self.np = max(get("i", 880), 1) if extended else 1
        self.nz = self.sections // (self.nw * self.nt * self.np)
        count = get("h", 222)
        self.titles = [head[224 + 80 * i:304 + 80 * i].split(b"\0")[0] for i in range(count)]
        mins = [get("f", o) for o in (76, 136, 144, 152, 172)]
        maxs = [get("f", o) for o in (80, 140, 148, 156, 176)]
        means = [get("f", 84)]
        if extended:
            means += [get("f", 864 + 4 * i) for i in range(4)]
            mins += [get("f", 544 + 4 * i) for i in range(7)]
            maxs += [get("f", 588 + 4 * i) for i in range(7)]
            means += [get("f", 632 + 4 * i) for i in range(7)]
        self.stats = list(zip(mins, maxs, means))[:self.nw]
        self.section_bytes = self.nx * self.ny * BYTES[self.mode]
        self.record_bytes = 4 * (self.ints + self.floats)

    def section(self, s):
        start = 1024 + self.ext_bytes + s * self.section_bytes
        return self.data[start:start + self.section_bytes]

    def record(self, s):
        start = 1024 + s * self.record_bytes
        return self.data[start:start + self.record_bytes]


def same(a, b):
    problems = []
    for key in ("nx", "ny", "nz", "nw", "nt", "np", "sequence", "mode", "titles", "ints",
                "floats", "sections"):
        if getattr(a, key) != getattr(b, key):
            problems.append("%s %r != %r" % (key, getattr(a, key), getattr(b, key)))
    if problems:
        return problems
    for s in range(a.sections):
        if a.section(s) != b.section(s):
            problems.append("section %d differs" % s)
        if a.record(s) != b.record(s):
            problems.append("record %d differs" % s)
    return problems


def stats(joined, pieces):
    problems = []
    for w in range(joined.nw):
        lo = min(p.stats[w][0] for p in pieces)
        hi = max(p.stats[w][1] for p in pieces)
        mean = sum(p.stats[w][2] for p in pieces) / len(pieces)
        got = joined.stats[w]
        if got[0] != lo or got[1] != hi or abs(got[2] - mean) > 1e-4 * max(1.0, abs(mean)):
            problems.append("channel %d: %r, expected (%r, %r, %r)" % (w, got, lo, hi, mean))
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "same":
        problems = same(Image(sys.argv[2]), Image(sys.argv[3]))
    elif len(sys.argv) >= 4 and sys.argv[1] == "stats":
        problems = stats(Image(sys.argv[2]), [Image(p) for p in sys.argv[3:]])
    elif len(sys.argv) == 3 and sys.argv[1] == "records":
        image = Image(sys.argv[2])
        for s in range(image.sections):
            print(image.record(s).hex())
        return
    else:
        sys.exit(__doc__)
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
