#!/usr/bin/python3
"""MAT-files through scipy, for the reader and writer tests.

  matfile_check.py load FILE     one line per variable: name, dtype kind,
                                 shape, values in row-major order
  matfile_check.py header FILE   the header text up to its NUL and bytes
                                 116-127 in hex (struct)
  matfile_check.py save FILE     writes compressed variables with savemat
"""
import struct
import sys

import numpy as np
import scipy.io


def load(path):
    data = scipy.io.loadmat(path)
    for name in sorted(k for k in data if not k.startswith("__")):
        a = data[name]
        values = " ".join(repr(float(v)) for v in a.reshape(-1))
        print(name, a.dtype.kind, "x".join(str(d) for d in a.shape), values)


def header(path):
    with open(path, "rb") as f:
        raw = f.read(128)
    text = struct.unpack_from("116s", raw, 0)[0].split(b"\0")[0].decode()
    print(repr(text))
    print(" ".join("%02x" % b for b in struct.unpack_from("12B", raw, 116)))
    print(struct.unpack_from("<H", raw, 124)[0], raw[126:128].decode())


def save(path):
    scipy.io.savemat(path, {
        "a": 2.5,
        "r": np.array([[1.5, 2.5, 3.5, 4.5]]),
        "cv": np.array([[1.0], [2.0], [3.0]]),
        "M": np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]),
        "i32": np.array([[1, 2], [3, 4]], dtype=np.int32),
        "i1": np.array([[7]], dtype=np.int32),
    }, do_compression=True)


{"load": load, "header": header, "save": save}[sys.argv[1]](sys.argv[2])
