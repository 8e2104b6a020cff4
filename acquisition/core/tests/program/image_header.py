"""The image file as the program tests' checkers read it, on its own (no code
of the image library): the byte order from the file ID at byte 96, the sizes,
mode and extended header of the 1024-byte header, each section's extended
values and the pixels after the extended header."""
import struct

import numpy as np

FILE_ID = 0xC0A0


class ImageFile:
    def __init__(self, data):
        self.data = data
        little = struct.unpack_from("<H", data, 96)[0] == FILE_ID
        self.valid = little or struct.unpack_from(">H", data, 96)[0] == FILE_ID
        self.order = "<" if little else ">"
        self.nx, self.ny, self.sections, self.mode = (self.get("i", o) for o in (0, 4, 8, 12))
        self.ext_bytes = self.get("i", 92)
        self.ints, self.floats = self.get("h", 128), self.get("h", 130)
        self.nt, self.nw = self.get("H", 180), self.get("H", 196)
        self.nz = self.sections // max(self.nw * self.nt, 1)

    def get(self, fmt, offset):
        """One value of the header at its byte offset."""
        return struct.unpack_from(self.order + fmt, self.data, offset)[0]

    def extended(self, n):
        """Section n's extended integers and reals."""
        at = 1024 + n * 4 * (self.ints + self.floats)
        ints = struct.unpack_from(self.order + "%di" % self.ints, self.data, at)
        reals = struct.unpack_from(self.order + "%df" % self.floats, self.data, at + 4 * self.ints)
        return ints, reals

    def pixels(self, kind="u2", sections=None):
        """The pixels of the first `sections` sections (all by default)."""
        count = self.nx * self.ny * (self.sections if sections is None else sections)
        return np.frombuffer(self.data, dtype=np.dtype(self.order + kind), count=count,
                             offset=1024 + self.ext_bytes)


def read(path):
    with open(path, "rb") as f:
        return ImageFile(f.read())
