#!/usr/bin/python3
"""Checks that the first wavelength of an image file holds averages of four
frames and the second single frames, reading the file on its own.

  check_averaged_channels.py IMAGE

IMAGE holds two wavelengths of at least two sections each, taken of one
uniform field at one exposure. A wavelength's noise is measured from the
difference of successive sections (the field itself cancels): its SD over
sqrt(2). Averaging four frames halves it. Prints the figures, one line per
problem, and exits 1 when there is any.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "core", "tests", "program"))
import image_header  # noqa: E402


def section_index(img, z, w, t, sequence):
    """The section of (z, w, t) in the file's own order."""
    nz, nw, nt = img.nz, img.nw, img.nt
    if sequence == 1:  # WZT
        return w + nw * (z + nz * t)
    if sequence == 2:  # ZWT
        return z + nz * (w + nw * t)
    return z + nz * (t + nt * w)  # ZTW


def noise(img, stack, w, sequence):
    """The frame noise of wavelength w at the first time point, and that of
    each pair of successive sections."""
    planes = [stack[section_index(img, z, w, 0, sequence)] for z in range(img.nz)]
    pairs = [math.sqrt(np.var(b - a) / 2.0) for a, b in zip(planes, planes[1:])]
    return math.sqrt(sum(p * p for p in pairs) / len(pairs)), pairs


def main():
    img = image_header.read(sys.argv[1])
    sequence = img.get("h", 182)
    if not img.valid or img.nw != 2 or img.nz < 2:
        print("expected two wavelengths of two or more sections: nz %d, nw %d, nt %d, valid %s"
              % (img.nz, img.nw, img.nt, img.valid))
        return 1
    stack = img.pixels().astype(np.float64).reshape(img.sections, img.nx * img.ny)
    (averaged, averaged_pairs), (single, single_pairs) = (noise(img, stack, w, sequence)
                                                          for w in (0, 1))
    print("%d x %d, nz %d, sequence %d: averaged SD %.4f %s, single SD %.4f %s"
          % (img.nx, img.ny, img.nz, sequence, averaged, averaged_pairs, single, single_pairs))
    problems = []
    # The sections the header gives one wavelength share its noise: pairs
    # that differ mean the header's order is not the order written.
    for w, pairs in enumerate((averaged_pairs, single_pairs)):
        if max(pairs) > 1.2 * min(pairs):
            problems.append("wavelength %d: sections of unequal noise %s (sequence %d)"
                            % (w, pairs, sequence))
    # Frames of the emulated field carry a noise of several counts: none
    # means the frames repeat each other.
    if single < 2.0:
        problems.append("single frames barely differ (SD %.4f)" % single)
    elif not 0.4 <= averaged / single <= 0.65:
        problems.append("averaged over single SD %.4f, not about 0.5" % (averaged / single))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
