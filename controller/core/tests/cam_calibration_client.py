#!/usr/bin/python3
"""A client of mc770_lv's camera calibrations: bias levels, dark current and
the bias stability record of a simulated camera, checked against the
camera's known bias and dark current, and the files the controller wrote
read back.

usage: cam_calibration_client.py PORT ROOT BIAS DARK

BIAS is the camera's bias in counts, DARK its dark current in counts per
second per pixel.
Exits 0 when every check passed; prints the failed check otherwise.
"""

import os
import re
import socket
import sys


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)

    def ask(self, command):
        self.sock.sendall(command.encode("ascii") + b";\\")
        data = bytearray()
        while not data.endswith(b"\\"):
            chunk = self.sock.recv(1)
            if not chunk:
                raise AssertionError("%s: connection closed" % command)
            data += chunk
        return data[:-1].decode("latin-1")


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def numbers(text):
    return [float(v) for v in text.split()]


def ini_value(root, key):
    """The text after "key =" in the controller's INI file, or None."""
    with open(os.path.join(root, "config", "mc770_lv.ini"), encoding="latin-1") as f:
        for line in f:
            if line.startswith(key + " ="):
                return line[len(key) + 2:].rstrip("\r\n")
    return None


def check_bias(client, root, bias, dark):
    # The list is stored under the camera's gain and speed.
    check(client.ask("CAM_SETGAIN,1,1") == "", "CAM_SETGAIN,1,1")
    reply = client.ask("CAM_FINDBIAS,1,3,1")
    check(not reply.startswith("!"), "CAM_FINDBIAS,1,3,1 replied %r" % reply)
    levels = numbers(reply)
    check(len(levels) == 3, "CAM_FINDBIAS: %d levels in %r" % (len(levels), reply))
    for n, level in enumerate(levels, 1):
        # The dark frames stand for the shortest exposure, 1 ms: the binned
        # pixels' dark current adds to the bias.
        truth = bias + dark * 0.001 * n * n
        check(abs(level - truth) <= 0.1, "binning %d: bias %.3f, truth %.3f" % (n, level, truth))
    stored = ini_value(root, "Bias Level 1 1")
    check(stored is not None, "no \"Bias Level 1 1\" key in the INI")
    # The key, " =", then the list as " %f" items.
    check(stored == " " + reply, "INI holds %r, reply %r" % (stored, reply))
    check(re.fullmatch(r"( -?\d+\.\d{6}){3}", reply) is not None, "list form %r" % reply)
    first = client.ask("CAM_GETBIAS,1,0,0,0")
    check(abs(float(first) - levels[0]) < 1e-4, "CAM_GETBIAS,1,0,0,0 replied %r" % first)
    third = client.ask("CAM_GETBIAS,1,3,1,1")
    check(abs(float(third) - levels[2]) < 1e-4, "CAM_GETBIAS,1,3,1,1 replied %r" % third)


def check_dark_current(client, root, dark):
    os.makedirs(os.path.join(root, "log"), exist_ok=True)
    reply = client.ask("CAM_MEASUREDC,1,2,1")
    check(not reply.startswith("!"), "CAM_MEASUREDC,1,2,1 replied %r" % reply)
    rates = numbers(reply)
    check(len(rates) == 2, "CAM_MEASUREDC: %d rates in %r" % (len(rates), reply))
    # Binning 2 adds four pixels.
    for n, (rate, truth) in enumerate(zip(rates, (dark, 4 * dark)), 1):
        check(abs(rate - truth) <= 0.02 * truth,
              "binning %d: %.3f counts/s, truth %.3f" % (n, rate, truth))
    stored = ini_value(root, "DC Rate")
    check(stored == " " + reply, "INI DC Rate %r, reply %r" % (stored, reply))
    with open(os.path.join(root, "log", "dc_rate_record.txt"), encoding="latin-1") as f:
        rows = [line.split() for line in f if re.match(r"\d+  \d", line)]
    exposures = [float(row[1]) for row in rows[:10]]
    wanted = [0.001 + k * (8.0 - 0.001) / 9 for k in range(10)]
    check(len(exposures) == 10, "record rows %r" % rows)
    for got, want in zip(exposures, wanted):
        check(abs(got - want) < 0.0006, "record exposures %r" % exposures)


def check_stability(client, root):
    record = os.path.join(root, "log", "bias_stability_record.txt")
    for size, copied in ((5242880, False), (6000000, True)):
        if os.path.exists(record + ".prev"):
            os.unlink(record + ".prev")
        with open(record, "wb") as f:
            f.write(b"x" * size)
        reply = client.ask("CAM_STABILITY,1,0,1")
        check(reply == "", "CAM_STABILITY,1,0,1 replied %r" % reply)
        check(os.path.exists(record + ".prev") == copied, "%d bytes: .prev %s" % (
            size, "missing" if copied else "made"))
        if copied:
            check(os.path.getsize(record + ".prev") == size, ".prev holds the old record")
    os.unlink(record)
    reply = client.ask("CAM_STABILITY,1,30,10")
    check(reply == "", "CAM_STABILITY,1,30,10 replied %r" % reply)
    with open(record, encoding="latin-1") as f:
        samples = [line.split() for line in f if re.match(r" +\d+ +\d+\.\d\d ", line)]
    times = [float(row[1]) for row in samples]
    check(len(times) == 3, "samples %r" % samples)
    for got, want in zip(times, (0, 10, 20)):
        check(abs(got - want) < 0.5, "sample times %r" % times)


def main():
    port, root, bias, dark = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    client = Client(port)
    check(client.ask("INIT,XYZ") == "", "INIT handshake")
    check_bias(client, root, bias, dark)
    check_dark_current(client, root, dark)
    check_stability(client, root)
    print("calibration client: all checks passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as error:
        print("calibration client: FAILED: %s" % error)
        sys.exit(1)
