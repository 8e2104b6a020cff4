#!/usr/bin/python3
"""numpy references of the calibration bench; prints the best seconds of the
case on one line.

  reference.py correct N BAD   a N x N 12-bit image corrected with offset and
                               inverse-slope planes ((v - o) x s + 100.5, cut
                               to 16 bits, saturated pixels kept), then BAD
                               elements replaced by the mean of their pair
  reference.py fit N FRAMES    the per-pixel straight-line fit of FRAMES
                               N x N 16-bit images against their mean signals
"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402


def best(fn, runs=5):
    fn()
    top = 1e30
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        top = min(top, time.perf_counter() - start)
    return top


def main():
    kind, n = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(1)
    if kind == "correct":
        bad = int(sys.argv[3])
        image = rng.integers(80, 4000, size=n * n, dtype=np.uint16)
        offset = rng.uniform(80, 120, size=n * n).astype(np.float32)
        slope = rng.uniform(0.9, 1.1, size=n * n).astype(np.float32)
        triples = rng.integers(0, n * n, size=(bad, 3))

        def correct():
            v = (image.astype(np.float32) - offset) * slope + np.float32(100.5)
            np.clip(v, 0, 65535, out=v)
            out = np.where(image < 4095, v.astype(np.uint16), image)
            out[triples[:, 0]] = (out[triples[:, 1]].astype(np.uint32) + out[triples[:, 2]]) >> 1
            return out

        print("%.6f" % best(correct))
    elif kind == "fit":
        frames = int(sys.argv[3])
        images = rng.integers(80, 4000, size=(frames, n * n), dtype=np.uint16)
        dark_mean = 100.0

        def fit():
            v = images.astype(np.float64)
            s = v.mean(axis=1) - dark_mean
            c, e = s.sum(), (s * s).sum()
            d = frames * e - c * c
            p = s @ v
            q = np.einsum("ij,ij->j", v, v)
            r = v.sum(axis=0)
            inv = (d / (frames * p - c * r)).astype(np.float32)
            off = ((e * r - c * p) / d).astype(np.float32)
            corr = (p / np.sqrt(e * q)).astype(np.float32)
            return inv, off, corr

        print("%.6f" % best(fit))


if __name__ == "__main__":
    main()
