#!/usr/bin/python3
"""Reads a localization table by the readers' rules and prints its header
values and the rows converted to pixels, one line each."""
import sys


def read(path):
    keys, rows = {}, []
    with open(path, encoding="latin-1") as f:
        text = f.read()
    i, ended = 0, False
    while i < len(text):
        c = text[i]
        i += 1
        if c != "#":
            continue
        end = text.find("\n", i)
        end = len(text) if end < 0 else end
        line, i = text[i:end], end + 1
        if line.startswith("#"):
            ended = True
            break
        if " " in line:
            key, value = line.split(" ", 1)
            keys[key] = value.split(":", 1)[0]
    if ended:
        for line in text[i:].splitlines():
            f = line.split()
            if len(f) < 7:
                continue
            rows.append([float(v) for v in f[:10]])
    nm = keys.get("UNITS", "")[:2].lower() == "nm"
    sx = float(keys.get("PIXEL_SIZE_X", -1)) * 1000
    sy = float(keys.get("PIXEL_SIZE_Y", -1)) * 1000
    for r in rows:
        if nm:
            r[2], r[3], r[4], r[5] = r[2] / sy, r[3] / sy, r[4] / sx, r[5] / sx
    return keys, rows


keys, rows = read(sys.argv[1])
for k in ("N_EVENTS", "REGION_X_START", "PIXEL_SIZE_Y"):
    print(k, keys.get(k, -1))
for r in rows:
    print("%d %.4f %.4f" % (r[0], r[2], r[4]))
