#!/usr/bin/python3
"""numpy references of the camera emulator bench; prints the best seconds of
each case on one line, in the order asked.

  reference.py normal NX NY        default_rng().normal filling NX x NY
                                   16-bit values (mean 150, SD 3.9)
  reference.py ratio N             (E + 1) / (L + 1) x 100 + 0.5 as 16 bits
  reference.py product N           (L - 10)(E - 20) where both >= 1, x 0.01
"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402


def best(fn, runs=7):
    fn()
    top = 1e30
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        top = min(top, time.perf_counter() - start)
    return top


def main():
    kind = sys.argv[1]
    rng = np.random.default_rng(1)
    if kind == "normal":
        nx, ny = int(sys.argv[2]), int(sys.argv[3])

        def frame():
            v = rng.normal(150.0, 3.9, size=nx * ny)
            np.clip(v, 0, 16383, out=v)
            return v.astype(np.uint16)

        print("%.6f" % best(frame))
        return
    n = int(sys.argv[2])
    e = rng.integers(1, 16000, size=n * n, dtype=np.uint16)
    l = rng.integers(1, 16000, size=n * n, dtype=np.uint16)
    if kind == "ratio":

        def ratio():
            r = (e.astype(np.float32) + 1) / (l.astype(np.float32) + 1)
            v = r * 100 + 0.5
            np.clip(v, 0, 65535, out=v)
            return v.astype(np.uint16)

        print("%.6f" % best(ratio))
    elif kind == "product":

        def product():
            a = l.astype(np.int64) - 10
            b = e.astype(np.int64) - 20
            p = np.where((a >= 1) & (b >= 1), a * b, 0).astype(np.float64)
            v = 0.01 * p
            np.clip(v, 0, 65535, out=v)
            return v.astype(np.uint16)

        print("%.6f" % best(product))


if __name__ == "__main__":
    main()
