#!/usr/bin/python3
"""Checks averaged exposures and the camera test's noise figure against the
noise of single frames of a uniform field, reading the image file on its own.

  check_camera_noise.py IMAGE REPORT

IMAGE holds three sections: two single frames at one exposure, then the
average of four. REPORT is the camera test's report at that exposure.
Prints one line per problem and exits 1 when there is any.
"""
import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_header  # noqa: E402


def main():
    image, report = sys.argv[1], sys.argv[2]
    problems = []
    img = image_header.read(image)
    nx, ny, sections = img.nx, img.ny, img.sections
    per = nx * ny
    if sections < 3:
        print("%d sections" % sections)
        return 1
    pixels = img.pixels(sections=3).astype(np.float64).reshape(3, per)
    single, second, averaged = pixels

    # Averaging four frames halves the noise.
    ratio = averaged.std() / single.std()
    if abs(ratio - 0.5) > 0.05:
        problems.append("averaged SD %.4f over single SD %.4f = %.4f, not 0.5"
                        % (averaged.std(), single.std(), ratio))

    # The noise image: the RMS difference of 12 frames from the average of
    # 16, over 11 degrees of freedom.
    sigma = (single - second).std() / math.sqrt(2.0)
    expected = sigma * math.sqrt(17.0 / 16.0 * 12.0 / 11.0)
    with open(report) as f:
        text = f.read()
    found = re.search(r"Noise image results \(12 samples\):\n  average = ([0-9.eE+-]+)", text)
    if not found:
        problems.append("no noise average in the report")
    else:
        noise = float(found.group(1))
        if abs(noise / expected - 1.0) > 0.10:
            problems.append("noise average %.4f, expected %.4f (sigma %.4f)"
                            % (noise, expected, sigma))
    for p in problems:
        print(p)
    print("checked %s: %d x %d, sigma %.4f, ratio %.4f: %d problems"
          % (image, nx, ny, sigma, ratio, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
