#!/usr/bin/python3
"""Photon-transfer series of a camera with a known conversion factor.

Usage: gain_series.py OUT PER_LEVEL LEVELS PIXELS E_PER_ADU READ_NOISE DARK
OUT receives LEVELS x PER_LEVEL images of PIXELS little-endian uint16
values: level 0 dark images, level k Poisson electrons of mean 1500 k
converted at E_PER_ADU, plus Gaussian read noise (ADU) and the dark level.
"""
import sys

import numpy as np


def main():
    out = sys.argv[1]
    per_level, levels, pixels = (int(v) for v in sys.argv[2:5])
    e_per_adu, read_noise, dark = (float(v) for v in sys.argv[5:8])
    rng = np.random.default_rng(20261220)
    frames = []
    for level in range(levels):
        for _ in range(per_level):
            electrons = rng.poisson(1500.0 * level, pixels) if level else np.zeros(pixels)
            adu = dark + electrons / e_per_adu + rng.normal(0.0, read_noise, pixels)
            frames.append(np.clip(np.rint(adu), 0, 65535).astype("<u2"))
    np.concatenate(frames).tofile(out)


if __name__ == "__main__":
    main()
