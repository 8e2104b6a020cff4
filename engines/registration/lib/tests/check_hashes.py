"""Recomputes the hash table's five key hashes from their formulas.

usage: check_hashes.py hashes.txt (kind, value, key bytes in hex per line)"""
import struct
import sys

M = 0xFFFFFFFF


def words(b):
    return struct.unpack("<%dI" % (len(b) // 4), b)


def d1(b):
    w = words(b)
    return (w[0] + w[1]) & M


def d2(b):
    w = words(b)
    return (w[0] + w[1] + 3 * w[2] + 7 * w[3]) & M


def i1(b):
    return words(b)[0]


def i2(b):
    first, second = words(b)
    return ((second << 16) + first) & M


def string(b):
    h = 0
    padded = b + b"\0\0\0\0"
    for i in range(len(b)):
        h ^= struct.unpack("<I", padded[i:i + 4])[0]
        h = (h << 1) & M
    return h


kinds = {"d1": d1, "d2": d2, "i1": i1, "i2": i2, "str": string}
failures = 0
for line in open(sys.argv[1]):
    fields = line.split()
    kind, value = fields[0], int(fields[1])
    key = bytes.fromhex(fields[2]) if len(fields) > 2 else b""
    expected = kinds[kind](key)
    if expected != value:
        print("%s %s: %d, formula %d" % (kind, key.hex(), value, expected))
        failures += 1
sys.exit(1 if failures else 0)
