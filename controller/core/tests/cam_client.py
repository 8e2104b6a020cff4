#!/usr/bin/python3
"""A client of mc770_lv's camera commands, as the acquisition program talks
to it: single images of the emulator read back and checked against a ramp
stored for the emulator to return.

usage: cam_client.py PORT ROOT plain|bias

plain: the ramp comes back unchanged (no dark level above the offset), in
       little-endian and, after swap 1, in big-endian order.
bias:  the INI sets "Bias Level 1 1 = 100" and "Offset = 50": the image is
       the ramp less 50, clipped at 0.
Exits 0 when every check passed; prints the failed check otherwise.
"""

import struct
import sys
import time

import numpy as np

from link_client import Client, check

WIDTH, HEIGHT = 64, 64
HEADER_SIZE = 128


def ramp():
    values = np.arange(WIDTH * HEIGHT, dtype=np.uint32) % 200
    return values.astype(np.uint16).reshape(HEIGHT, WIDTH)


def read_image(client, command, mode, big_endian, before, after):
    """Sends a read command and checks the framing and the header; returns
    the image."""
    client.send(command)
    check(client.read_exact(1) == b"1", command + ": image start mark")
    header = client.read_exact(HEADER_SIZE)
    order = ">" if big_endian else "<"
    width, height, value, scale, rows, tx, word7, seconds, nanos = struct.unpack(
        order + "HHIHHhhII", header[:24])
    check((width, height) == (WIDTH, HEIGHT), "%s: size %dx%d" % (command, width, height))
    check((value, scale) == (1, 1), "%s: photosensor %d/%d" % (command, value, scale))
    check(rows == 32768 // (2 * WIDTH), "%s: rows per piece %d" % (command, rows))
    check((tx, word7) == (0, 0), "%s: words 6-7 %d %d" % (command, tx, word7))
    check(header[24:] == bytes(HEADER_SIZE - 24), command + ": bytes 24-127 not zero")
    stamp = seconds + nanos * 1e-9
    check(before - 0.002 <= stamp <= after + 0.002,
          "%s: stamp %.3f outside the exposure %.3f..%.3f" % (command, stamp, before, after))
    pixels = client.read_exact(WIDTH * HEIGHT * 2)
    if mode == 2:
        check(client.read_exact(1) == b"2", command + ": image end mark")
    check(client.read_frame() == b"\\", command + ": reply")
    dtype = np.dtype(">u2" if big_endian else "<u2")
    return np.frombuffer(pixels, dtype=dtype).reshape(HEIGHT, WIDTH).astype(np.uint16)


def expose(client):
    before = time.monotonic()
    reply = client.ask("CAM_EXP,1")
    after = time.monotonic()
    check(reply == b"A\\", "CAM_EXP,1 replied %r" % reply)
    return before, after


def main():
    port, root, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    stored = ramp()
    stored.astype("=u2").tofile(root + "/temp/%d_%d.CamEmulImage" % (WIDTH, HEIGHT))

    client = Client(port)
    check(client.ask("INIT,XYZ") == b"\\", "INIT handshake")
    check(client.ask("CAM_GETNUM") == b"2\\", "CAM_GETNUM")
    info = client.ask("CAM_GETINFO,1,1")
    check(info == b"1600,1400,16,16,2,14,2\\", "CAM_GETINFO,1,1 replied %r" % info)
    check(client.ask("CAM_SETUP,1,0.01,64,64,1,1") == b"\\", "CAM_SETUP")

    expected = stored if mode == "plain" else np.clip(stored.astype(int) - 50, 0, None)
    before, after = expose(client)
    image = read_image(client, "CAM_READ,1", 1, False, before, after)
    check(np.array_equal(image, expected), "CAM_READ,1: pixels differ from the expected image")
    image = read_image(client, "CAM_READ2,1", 2, False, before, after)
    check(np.array_equal(image, expected), "CAM_READ2,1: pixels differ")

    if mode == "plain":
        check(client.ask("CAM_SETUP,1,0.01,64,64,1,1,1") == b"\\", "CAM_SETUP with swap")
        before, after = expose(client)
        image = read_image(client, "CAM_READ2,1", 2, True, before, after)
        check(np.array_equal(image, expected), "swapped CAM_READ2,1: pixels differ")
        reply = client.ask("CAM_READ,3")
        check(reply == b"!CAM_READ: invalid camera number.\n\\", "CAM_READ,3 replied %r" % reply)
    print("camera client: all checks passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as error:
        print("camera client: FAILED: %s" % error)
        sys.exit(1)
