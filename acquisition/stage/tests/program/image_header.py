"""Opens an image file for the checkers beside this file, reading its
1024-byte header on its own (no code of the image library)."""
import struct

FILE_ID = 0xC0A0


def open_image(path):
    """The file's bytes, its byte order ("<" or ">") and get(fmt, offset),
    which unpacks a header value in that order; None when byte 96 holds no
    file ID."""
    with open(path, "rb") as f:
        data = f.read()
    head = data[:1024]
    order = "<" if struct.unpack_from("<H", head, 96)[0] == FILE_ID else ">"
    if struct.unpack_from(order + "H", head, 96)[0] != FILE_ID:
        return None

    def get(fmt, offset):
        return struct.unpack_from(order + fmt, head, offset)[0]

    return data, order, get
