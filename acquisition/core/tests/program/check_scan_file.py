#!/usr/bin/python3
"""Checks the image file of a 5-plane, 2-channel scan (channels fastest)
against the frames the controller sent, reading the file format on its own.

  check_scan_file.py IMAGE FRAMES START_Z EM1 EM2

FRAMES holds the received frames back to back as little-endian 16-bit
pixels. Prints one line per problem and exits 1 when there is any.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402


def main():
    image, frames_path = sys.argv[1], sys.argv[2]
    start_z = float(sys.argv[3])
    emission = [float(sys.argv[4]), float(sys.argv[5])]
    exposure = [0.1, 0.2]
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    img = image_header.read(image)
    check(img.valid, "no file ID 0xC0A0 at byte 96")
    get = img.get
    nx, ny, sections, mode = img.nx, img.ny, img.sections, img.mode
    ext_bytes, ints, floats = img.ext_bytes, img.ints, img.floats
    nt, nw, nz = img.nt, img.nw, img.nz
    sequence = get("h", 182)
    waves = [get("h", 198), get("h", 200)]
    check((nx, ny) == (512, 512), "size %d x %d" % (nx, ny))
    check(mode == 6, "mode %d" % mode)
    check(sections == 10, "%d sections" % sections)
    check((nz, nw, nt) == (5, 2, 1), "Z/W/T %d/%d/%d" % (nz, nw, nt))
    check(sequence == 1, "sequence %d (1 is WZT)" % sequence)
    check(waves == [round(e) for e in emission], "wavelengths %s" % waves)
    check((ints, floats) == (8, 32), "extended header of %d ints, %d floats" % (ints, floats))

    record = 4 * (ints + floats)
    for n in range(min(sections, ext_bytes // max(record, 1))):
        i, r = img.extended(n)
        z, w = n // 2, n % 2
        check(tuple(i[2:5]) == (z, w, 0), "section %d: z, w, t %s" % (n, i[2:5]))
        check(abs(r[4] - (start_z - 1.0 + 0.5 * z)) < 1e-3, "section %d: Z %g" % (n, r[4]))
        check(abs(r[8] - exposure[w]) < 1e-6, "section %d: exposure %g" % (n, r[8]))
        check(abs(r[11] - emission[w]) < 1e-3, "section %d: emission %g" % (n, r[11]))
    check(ext_bytes >= sections * record, "extended header of %d bytes" % ext_bytes)

    frames = np.fromfile(frames_path, dtype="<u2")
    per = nx * ny
    check(frames.size == sections * per, "%d frame pixels" % frames.size)
    pixels = img.pixels()
    for n in range(min(sections, frames.size // max(per, 1))):
        section = pixels[n * per:(n + 1) * per]
        frame = frames[n * per:(n + 1) * per]
        if not np.array_equal(section, frame):
            differ = int(np.count_nonzero(section != frame))
            problems.append("section %d: %d pixels differ from frame %d" % (n, differ, n))

    # Per-wavelength means of the header (wavelength 1 at 84, 2 at 864).
    if pixels.size == sections * per:
        means = [get("f", 84), get("f", 864)]
        for w in range(2):
            actual = float(pixels.reshape(sections, per)[w::2].mean())
            check(abs(means[w] - actual) <= 0.01 * actual + 0.01,
                  "wavelength %d: header mean %g, pixels %g" % (w, means[w], actual))

    for p in problems:
        print(p)
    print("checked %s: %d problems" % (image, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
