#!/usr/bin/python3
"""A client of mc770_lv's photo-kinetic scan, as the acquisition program
reads its stream: the start marks, one image transfer per image (start byte
"1", the 128-byte header, the pixels, end byte "2"), the end mark "E" and
the reply, each checked byte for byte with socket and struct only.

usage: pk_client.py PORT

The controller runs with its lasers ready and 64 x 48 read-outs; the test
that starts this client checks the shutter log afterwards.
Exits 0 when every check passed; prints the failed check otherwise.
"""

import struct
import sys

from link_client import Client, check

WIDTH, HEIGHT = 64, 48
HEADER_SIZE = 128


def pk_command(**changes):
    """CAM_SCANPK's 24 arguments: camera 1, exposure 0.01, the lamp shutter,
    laser 1 pulses of 0.125 s at the current position, no images, one
    cycle; `changes` replaces arguments by name."""
    args = dict(camera=1, exposure=0.01, mask=2, control=0, mode=-1, ex=0, em=0, nd=0,
                between=0, laser=1, power=50, duration=0.125, pattern=0, mark=0, repeats=1,
                pre=0, post=0, half=0, total=0, segments=1, style=0, pre_interval=0,
                cycles=1, lapse=0)
    args.update(changes)
    return "CAM_SCANPK," + ",".join(str(v) for v in args.values())


def read_scan(client, command):
    """Sends a scan and reads its stream; returns the exposure start of
    every image, in order."""
    client.send(command)
    check(client.read_exact(2) == b"\\S", command + ": start marks")
    stamps = []
    while True:
        mark = client.read_exact(1)
        if mark == b"E":
            break
        check(mark == b"1", "%s: byte %r where an image or the end mark belongs" % (command, mark))
        header = client.read_exact(HEADER_SIZE)
        width, height, _, _, rows, _, _, seconds, nanos = struct.unpack("<HHIHHhhII", header[:24])
        check((width, height) == (WIDTH, HEIGHT),
              "%s: image %d is %dx%d" % (command, len(stamps), width, height))
        check(rows >= 1, "%s: image %d has %d rows per piece" % (command, len(stamps), rows))
        client.read_exact(WIDTH * HEIGHT * 2)
        check(client.read_exact(1) == b"2", "%s: image %d end byte" % (command, len(stamps)))
        stamps.append(seconds + nanos * 1e-9)
    reply = client.read_frame()
    check(reply == b"\\", "%s: reply %r" % (command, reply))
    return stamps


def check_gaps(command, stamps, first, gaps):
    """The exposure starts from image `first` on lie at least `gaps` apart."""
    for i, gap in enumerate(gaps):
        seen = stamps[first + i + 1] - stamps[first + i]
        check(seen >= gap - 0.0005,
              "%s: images %d and %d %.4f s apart, less than %.3f" %
              (command, first + i, first + i + 1, seen, gap))


def main():
    client = Client(int(sys.argv[1]))
    check(client.ask("INIT,XYZ") == b"\\", "INIT handshake")
    check(client.ask("CAM_SETUP,1,0.01,64,48,1,1") == b"\\", "CAM_SETUP")

    # No images, two pulses: the marks and the reply only.
    command = pk_command(repeats=2)
    client.send(command)
    stream = client.read_exact(4)
    check(stream == b"\\SE\\", "%s: stream %r" % (command, stream))

    # Equal spacing: 5 post-event images over 0.8 s.
    command = pk_command(pre=2, post=5, total=0.8, segments=5)
    stamps = read_scan(client, command)
    check(len(stamps) == 7, "%s: %d images" % (command, len(stamps)))
    check_gaps(command, stamps, 2, [0.2] * 4)

    # Progressive: half time 0.6, 15 images in 5 segments of 6, 6 and 3
    # images at 0.1, 0.2 and 0.5 s.
    command = pk_command(pre=2, post=15, half=0.6, segments=5, style=1)
    stamps = read_scan(client, command)
    check(len(stamps) == 17, "%s: %d images" % (command, len(stamps)))
    check_gaps(command, stamps, 2, [0.1] * 6 + [0.2] * 6 + [0.5] * 2)

    # Three whole experiments with short time lapses: every image whole.
    command = pk_command(exposure=0.001, pre=2, post=3, cycles=3, lapse=0.01)
    stamps = read_scan(client, command)
    check(len(stamps) == 15, "%s: %d images" % (command, len(stamps)))
    check(stamps == sorted(stamps), "%s: time stamps out of order" % command)

    print("pk client: all checks passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, OSError) as error:
        print("pk client: FAILED: %s" % error)
        sys.exit(1)
