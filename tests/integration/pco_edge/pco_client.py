#!/usr/bin/python3
"""A client of mc770_lv's camera commands on a pco.edge camera: the camera's
description, one image and a scan of three planes and two wavelengths, each
image compared with the simulated camera's pattern less the offset map.

usage: pco_client.py PORT CAMERA_LOG

The simulated camera's frame k holds at sensor pixel (x, y), 0-based,
(3x + 7y + 131k + 1000) mod 65536; the offset map is (5x + 3y) mod 3001 and
the image is the pattern less the offset, stopping at 0. A centred image of
256 x 256 pixels starts at sensor column 1152, row 952. The frame numbers
come from the camera's log. Exits 0 when every check passed.
"""

import socket
import struct
import sys

import numpy as np

HEADER_SIZE = 128
WIDTH = HEIGHT = 256
X0, Y0 = 1152, 952
TWO_WAVES = "0,0,0,0.01,1,0,1,1,1,0,0.1,1,0,1"


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)

    def send(self, command):
        self.sock.sendall(command.encode("ascii") + b";\\")

    def read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return bytes(data)

    def read_frame(self, first=b""):
        data = bytearray(first)
        while not data.endswith(b"\\"):
            data += self.read_exact(1)
        return bytes(data)

    def ask(self, command):
        self.send(command)
        return self.read_frame()

    def image(self):
        """An image after its start mark: header and pixels."""
        header = self.read_exact(HEADER_SIZE)
        width, height = struct.unpack("<HH", header[:4])
        pixels = self.read_exact(width * height * 2)
        return np.frombuffer(pixels, dtype="<u2").reshape(height, width)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def frames(log_path):
    """The frame numbers k the camera made, in order."""
    out = []
    with open(log_path) as log:
        for line in log:
            words = line.split()
            if len(words) >= 3 and words[1] == "frame" and words[2] != "lost":
                out.append(int(words[2]))
    return out


def expected(k):
    y, x = np.mgrid[Y0:Y0 + HEIGHT, X0:X0 + WIDTH].astype(np.int64)
    pattern = (3 * x + 7 * y + 131 * k + 1000) % 65536
    offsets = (5 * x + 3 * y) % 3001
    return np.clip(pattern - offsets, 0, None).astype(np.uint16)


def main():
    port, camera_log = int(sys.argv[1]), sys.argv[2]
    client = Client(port)
    check(client.ask("INIT,XYZ") == b"\\", "INIT handshake")
    check(client.ask("SYNC,1") == b"\\", "SYNC")
    check(client.ask("CAM_GETNUM") == b"1\\", "CAM_GETNUM")
    info = client.ask("CAM_GETINFO,1,1")
    check(info.startswith(b"2560,2160,"), "CAM_GETINFO,1,1 replied %r" % info)
    check(client.ask("CAM_SETUP,1,0.01,%d,%d,1,1" % (WIDTH, HEIGHT)) == b"\\", "CAM_SETUP")

    reply = client.ask("CAM_EXP,1")
    check(reply == b"A\\", "CAM_EXP,1 replied %r" % reply)
    client.send("CAM_READ,1")
    check(client.read_exact(1) == b"1", "CAM_READ: image start mark")
    image = client.image()
    check(client.read_frame() == b"\\", "CAM_READ: reply")
    k = frames(camera_log)[-1]
    check(np.array_equal(image, expected(k)), "CAM_READ: pixels differ from frame %d" % k)

    before = len(frames(camera_log))
    client.send("CAM_SCANZWT,0,0,1,3,0.5,0,0,2," + TWO_WAVES)
    check(client.read_exact(2) == b"\\S", "CAM_SCANZWT: start marks")
    images = []
    while True:
        mark = client.read_exact(1)
        if mark == b"1":
            images.append(client.image())
            check(client.read_exact(1) == b"2", "CAM_SCANZWT: image end mark")
        elif mark == b"E":
            break
        else:
            raise AssertionError("CAM_SCANZWT: unexpected byte %r" % mark)
    reply = client.read_frame()
    check(reply == b"\\", "CAM_SCANZWT replied %r" % reply)
    check(len(images) == 6, "CAM_SCANZWT: %d images" % len(images))
    made = frames(camera_log)[before:]
    check(len(made) == 6, "CAM_SCANZWT: the camera made %d frames" % len(made))
    for n, (got, k) in enumerate(zip(images, made)):
        check(np.array_equal(got, expected(k)), "CAM_SCANZWT image %d differs from frame %d" % (n, k))
    print("pco client: all checks passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as error:
        print("pco client: FAILED: %s" % error)
        sys.exit(1)
