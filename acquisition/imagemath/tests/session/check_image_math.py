#!/usr/bin/python3
"""Recomputes RATIO, MULTIPLY 100,100,0.01 and CMASS from the saved images,
reading the image files on their own.

  check_image_math.py PAIR RATIO PRODUCT LOG PIXEL_UM

PAIR holds the earlier and the last camera image, RATIO the ratio image,
PRODUCT the product of the ratio image and the last camera image; LOG is
the centre-of-mass log (its header line, then one line of the product).
Prints one line per problem and exits 1 when there is any.
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0


def sections(path):
    with open(path, "rb") as f:
        data = f.read()
    little = struct.unpack_from("<H", data, 96)[0] == FILE_ID
    order = "<" if little else ">"
    nx, ny, count = (struct.unpack_from(order + "i", data, o)[0] for o in (0, 4, 8))
    ext = struct.unpack_from(order + "i", data, 92)[0]
    pixels = np.frombuffer(data, dtype=np.dtype(order + "u2"), count=count * nx * ny,
                           offset=1024 + ext)
    return pixels.reshape(count, ny, nx)


def to_pixels(values):
    return np.where(values > 0, np.minimum(values, 65535), 0).astype(np.uint16)


def main():
    problems = []
    pair, ratio, product = (sections(p) for p in sys.argv[1:4])
    pixel = float(sys.argv[5])
    e, l = pair[0], pair[1]
    f32 = np.float32
    if l.min() == 0:
        r = (e.astype(f32) + f32(1)) / (l.astype(f32) + f32(1))
    else:
        r = e.astype(f32) / l.astype(f32)
    want_ratio = to_pixels(np.trunc(r * f32(100) + f32(0.5)))
    if ratio.shape[0] != 1 or not np.array_equal(ratio[0], want_ratio):
        problems.append("ratio: %d pixels differ" % int(np.count_nonzero(ratio[0] != want_ratio)))

    a = ratio[0].astype(np.int64) - 100
    b = l.astype(np.int64) - 100
    p = np.where((a >= 1) & (b >= 1), a * b, 0).astype(np.float64)
    want_product = to_pixels(np.trunc(np.float64(np.float32(0.01)) * p))
    if not np.any(want_product):
        problems.append("the product is 0 everywhere: the images do not exercise it")
    print("ratio %d..%d, product %d..%d" % (want_ratio.min(), want_ratio.max(),
                                            want_product.min(), want_product.max()))
    if product.shape[0] != 1 or not np.array_equal(product[0], want_product):
        problems.append("product: %d pixels differ"
                        % int(np.count_nonzero(product[0] != want_product)))

    lines = open(sys.argv[4]).read().splitlines()
    if not lines or lines[0] != "Xc,Yc,X,Y,Z,Min,Max,Mean,Time(sec)":
        problems.append("log header %r" % (lines[:1],))
    if len(lines) != 2 or len(lines[1].split(",")) != 9:
        problems.append("log lines %r" % lines)
    else:
        w = product[0].astype(np.float64)
        ys, xs = np.mgrid[0:w.shape[0], 0:w.shape[1]]
        s = w.sum()
        if s > 0:
            xc, yc = pixel * (xs * w).sum() / s + 1, pixel * (ys * w).sum() / s + 1
        else:
            xc, yc = (w.shape[1] // 2) * pixel + 1, (w.shape[0] // 2) * pixel + 1
        fields = [float(v) for v in lines[1].split(",")]
        if abs(fields[0] - xc) > 0.001 or abs(fields[1] - yc) > 0.001:
            problems.append("centre %s,%s, expected %.3f,%.3f" % (fields[0], fields[1], xc, yc))
        print("centre of mass %.3f, %.3f um" % (xc, yc))
    for text in problems:
        print(text)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
