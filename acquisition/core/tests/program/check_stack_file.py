#!/usr/bin/python3
"""Checks the image file of a simple Z stack (one wavelength, one time point)
reading the file format on its own: its size, one section per plane, each
section's Z offset (extended real 4) at -i x ZSTEP and an image in every
section.

  check_stack_file.py IMAGE NX NY SECTIONS ZSTEP

Prints one line per problem and exits 1 when there is any.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402


def main():
    image = sys.argv[1]
    want_nx, want_ny, want_sections = (int(a) for a in sys.argv[2:5])
    zstep = float(sys.argv[5])
    problems = []

    def check(ok, text):
        if not ok:
            problems.append(text)

    img = image_header.read(image)
    check(img.valid, "no file ID 0xC0A0 at byte 96")
    data = img.data
    nx, ny, sections, mode = img.nx, img.ny, img.sections, img.mode
    ext_bytes, ints, floats, nt, nw = img.ext_bytes, img.ints, img.floats, img.nt, img.nw
    check((nx, ny) == (want_nx, want_ny), "size %d x %d" % (nx, ny))
    check(mode == 6, "mode %d" % mode)
    check(sections == want_sections, "%d sections" % sections)
    check((nw, nt) == (1, 1), "W/T %d/%d" % (nw, nt))
    check((ints, floats) == (8, 32), "extended header of %d ints, %d floats" % (ints, floats))

    record = 4 * (ints + floats)
    check(ext_bytes >= sections * record, "extended header of %d bytes" % ext_bytes)
    for n in range(min(sections, ext_bytes // max(record, 1))):
        r = img.extended(n)[1]
        check(abs(r[4] - (-n * zstep)) < 1e-4, "section %d: Z offset %g" % (n, r[4]))

    per = nx * ny
    if len(data) >= 1024 + ext_bytes + 2 * sections * per:
        pixels = img.pixels().reshape(sections, per)
        for n in range(sections):
            check(int(pixels[n].max()) > 50, "section %d: no image (max %d)" %
                  (n, int(pixels[n].max())))
    else:
        problems.append("file of %d bytes is short of %d sections" % (len(data), sections))

    for p in problems:
        print(p)
    print("checked %s: %d problems" % (image, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
