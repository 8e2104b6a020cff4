#!/usr/bin/python3
"""Independent reader and writer of the image file format, for interop tests.

  reference_image.py read FILE          prints "key value" lines and one
                                        "section S v0,v1,..." line per section
  reference_image.py sums FILE          the same keys, then "sums S total weighted"
                                        per section (integer modes): the sum of
                                        the pixels and of pixel i times i
  reference_image.py write-be FILE MODE writes a big-endian file (mode 6 or 8)
"""
import struct
import sys

import numpy as np

FILE_ID = 0xC0A0
DTYPES = {0: "u1", 1: "i2", 2: "f4", 4: "c8", 6: "u2", 7: "i4", 8: "f8"}


def read(path, sums=False):
    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"

    def get(fmt, off):
        return struct.unpack_from(order + fmt, head, off)[0]

    nx, ny, sections, mode = (get("i", o) for o in (0, 4, 8, 12))
    ext = get("i", 92)
    image_type = get("h", 160)
    nw = get("H", 196)
    nt = get("H", 180)
    title_count = get("h", 222)
    out = [
        ("byteorder", order),
        ("nx", nx), ("ny", ny), ("sections", sections), ("mode", mode),
        ("ext", ext), ("ext_type", struct.unpack_from("<H", head, 100)[0]),
        ("ints", get("h", 128)), ("floats", get("h", 130)),
        ("image_type", image_type), ("nw", nw), ("nt", nt),
        ("sequence", get("h", 182)),
        ("wave0", get("h", 198)), ("wave1", get("h", 200)),
        ("min0", get("f", 76)), ("max0", get("f", 80)), ("mean0", get("f", 84)),
        ("title_count", title_count),
    ]
    for i in range(title_count):
        raw = head[224 + 80 * i: 224 + 80 * (i + 1)]
        out.append(("title%d" % i, raw.split(b"\0")[0].decode()))
    for key, value in out:
        print(key, value)
    dtype = np.dtype(order + DTYPES[mode])
    per = nx * ny
    for s in range(sections):
        start = 1024 + ext + s * per * dtype.itemsize
        pix = np.frombuffer(data, dtype=dtype, count=per, offset=start)
        if sums:
            values = pix.astype(np.int64)
            weighted = int(np.dot(values, np.arange(per, dtype=np.int64)))
            print("sums", s, int(values.sum()), weighted)
            continue
        if mode == 4:
            pix = np.abs(pix)
        print("section", s, ",".join(repr(float(v)) for v in pix))
    ints, floats = get("h", 128), get("h", 130)
    if ints + floats > 0:
        rec = np.frombuffer(data, dtype=np.dtype(order + "i4"), count=sections * (ints + floats),
                            offset=1024).reshape(sections, ints + floats)
        for s in range(sections):
            print("record", s, ",".join(str(int(v)) for v in rec[s, :ints]))


def write_be(path, mode):
    nx, ny, nz, nw, nt = 4, 3, 2, 2, 1
    sections = nz * nw * nt
    ints, floats = 1, 1
    ext = 1024
    head = bytearray(1024)

    def put(fmt, off, value):
        struct.pack_into(">" + fmt, head, off, value)

    for off, value in ((0, nx), (4, ny), (8, sections), (12, mode), (28, 1), (32, 1), (36, 1),
                       (64, 1), (68, 2), (72, 3), (92, ext)):
        put("i", off, value)
    for off, value in ((40, 0.5), (44, 0.5), (48, 2.0), (52, 90.0), (56, 90.0), (60, 90.0),
                       (76, 1.0), (80, 1234.5), (84, 600.25), (136, 2.0), (140, 999.0)):
        put("f", off, value)
    put("H", 96, FILE_ID)
    # Extended-header type 0: readers derive it from the counts.
    put("h", 128, ints)
    put("h", 130, floats)
    put("h", 132, 1)
    put("h", 134, 1)
    put("h", 160, 0)       # image type below 100: ten titles
    put("H", 162, 17)      # lens
    put("H", 180, nt)
    put("h", 182, 2)       # ZWTP
    put("H", 196, nw)
    put("h", 198, 520)
    put("h", 200, 600)
    put("h", 222, 10)
    for i in range(10):
        title = ("title %d" % i).encode()
        head[224 + 80 * i: 224 + 80 * i + len(title)] = title
    extended = bytearray(ext)
    for s in range(sections):
        struct.pack_into(">if", extended, 8 * s, 1000 + s, 0.5 * s)
    dtype = np.dtype(">" + DTYPES[mode])
    pixels = []
    for s in range(sections):
        values = np.arange(nx * ny, dtype=np.float64) + 100 * s
        if mode == 8:
            values = values + 0.25
        pixels.append(values.astype(dtype).tobytes())
    with open(path, "wb") as f:
        f.write(bytes(head) + bytes(extended) + b"".join(pixels))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "sums":
        read(sys.argv[2], sums=True)
    elif len(sys.argv) == 4 and sys.argv[1] == "write-be":
        write_be(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
