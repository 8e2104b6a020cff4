#!/usr/bin/python3
"""Checks the road's raw and deconvolved image files, reading the file format
on its own.

  check_road.py RAW DECONVOLVED NX NY NZ EM1 EM2 ...

The raw file holds NZ sections per wavelength in wavelength-fastest order
(the macro's WZT) at the emission wavelengths given, 16-bit pixels with
beads and filaments over a background near 50. The deconvolved file
keeps the size, Z and wavelengths, carries a "velquor:" title, and its
values are finite, not constant and not the raw ones. Prints one line per
problem and exits 1 when there is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0
DTYPES = {0: "u1", 1: "i2", 2: "f4", 6: "u2", 7: "i4", 8: "f8"}


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        head = self.data[:1024]
        little = struct.unpack_from("<H", head, 96)[0] == FILE_ID
        big = struct.unpack_from(">H", head, 96)[0] == FILE_ID
        self.has_id = little or big
        self.order = "<" if little or not big else ">"

        def get(fmt, offset):
            return struct.unpack_from(self.order + fmt, head, offset)[0]

        self.nx, self.ny, self.sections, self.mode = (get("i", o) for o in (0, 4, 8, 12))
        self.ext_bytes = get("i", 92)
        self.nt, self.sequence, self.nw = get("H", 180), get("h", 182), get("H", 196)
        self.waves = [get("h", 198 + 2 * i) for i in range(min(self.nw, 5))]
        self.nz = self.sections // max(self.nw * self.nt, 1)
        ntitles = get("h", 222)
        self.titles = [head[224 + 80 * i:304 + 80 * i].split(b"\0")[0].decode("latin-1").strip()
                       for i in range(max(0, min(ntitles, 10)))]

    def pixels(self):
        dtype = np.dtype(self.order + DTYPES.get(self.mode, "u2"))
        count = self.nx * self.ny * self.sections
        return np.frombuffer(self.data, dtype=dtype, count=count,
                             offset=1024 + self.ext_bytes).astype(np.float64).reshape(
                                 self.sections, self.ny, self.nx)


def main():
    raw_path, decon_path = sys.argv[1], sys.argv[2]
    nx, ny, nz = (int(v) for v in sys.argv[3:6])
    emission = [round(float(v)) for v in sys.argv[6:]]
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    raw = Image(raw_path)
    check(raw.has_id, "raw: no file ID 0xC0A0 at byte 96")
    check((raw.nx, raw.ny) == (nx, ny), "raw: size %d x %d" % (raw.nx, raw.ny))
    check(raw.mode == 6, "raw: mode %d" % raw.mode)
    check((raw.nz, raw.nw, raw.nt) == (nz, len(emission), 1),
          "raw: Z/W/T %d/%d/%d" % (raw.nz, raw.nw, raw.nt))
    check(raw.sequence == 1, "raw: sequence %d (1 is WZT)" % raw.sequence)
    check(raw.waves == emission, "raw: wavelengths %s" % raw.waves)
    if not problems:
        stack = raw.pixels()
        for n in range(raw.sections):
            section = stack[n]
            corner = float(np.median(section[: raw.ny // 8, : raw.nx // 8]))
            bright = float(np.percentile(section, 99.9))
            check(30 <= corner <= 80, "raw section %d: background %g" % (n, corner))
            check(bright > corner + 20, "raw section %d: brightest %g over %g" % (n, bright, corner))

    decon = Image(decon_path)
    check(decon.has_id, "deconvolved: no file ID 0xC0A0 at byte 96")
    check((decon.nx, decon.ny, decon.nz, decon.nw) == (raw.nx, raw.ny, raw.nz, raw.nw),
          "deconvolved: X/Y/Z/W %d/%d/%d/%d" % (decon.nx, decon.ny, decon.nz, decon.nw))
    check(decon.waves == raw.waves, "deconvolved: wavelengths %s" % decon.waves)
    check(any(t.startswith("velquor:") for t in decon.titles),
          "deconvolved: no velquor title in %s" % decon.titles)
    if not problems:
        values = decon.pixels()
        check(bool(np.all(np.isfinite(values))), "deconvolved: values not finite")
        check(float(values.max()) > float(values.min()), "deconvolved: constant values")
        if values.shape == stack.shape:
            check(not np.array_equal(values, stack), "deconvolved: values equal the raw ones")

    for p in problems:
        print(p)
    print("checked %s and %s: %d problems" % (raw_path, decon_path, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
