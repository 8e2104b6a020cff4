"""Independent readers of Alignora's files, for the engine tests.

  checks.py param FILE
      Checks every line: 27 fields of "%14.8f" one blank apart, no final
      newline; prints the line count.
  checks.py image FILE BEADS CHANNELS SECTION ZSTARTS
      Reads a float image with a type-4 extended header by struct; checks
      each section's values 5 to 7 (minimum, maximum, mean) and that values
      0 to 4 came from input section ZSTART[w] + z (written as
      10 w + z + k / 10); measures bead centroids (numpy) in SECTION of every
      channel at the positions of BEADS ("x y" lines) and prints, per
      channel, the RMS distance of its centroids to channel 0's.
"""
import re
import struct
import sys

import numpy as np


def param(path):
    text = open(path, "rb").read().decode("ascii")
    assert not text.endswith("\n"), "final newline"
    field = re.compile(r" *-?\d+\.\d{8}")
    lines = text.split("\n")
    for line in lines:
        pos = 0
        for i in range(27):
            if i > 0:
                assert line[pos] == " ", (i, line)
                pos += 1
            m = field.match(line, pos)
            assert m, (i, line[pos:])
            f = m.group()
            # Right-aligned in 14, or wider without padding.
            assert len(f) == max(14, len(f.lstrip(" "))), repr(f)
            float(f)
            pos = m.end()
        assert pos == len(line), line[pos:]
    print(len(lines))


def image(path, beads_path, channels, section, zstarts):
    data = open(path, "rb").read()
    nx, ny, nsec, mode = struct.unpack_from("<4i", data, 0)
    ext_bytes = struct.unpack_from("<i", data, 92)[0]
    ext_type = struct.unpack_from("<H", data, 100)[0]
    nints, nfloats = struct.unpack_from("<2h", data, 128)
    assert mode == 2, mode
    assert ext_type == 4 and (nints, nfloats) == (8, 32), (ext_type, nints, nfloats)
    nz = nsec // channels
    print("sections", nz)
    pixels = np.frombuffer(data, dtype="<f4", count=nx * ny * nsec,
                           offset=1024 + ext_bytes).reshape(nsec, ny, nx)
    record = 4 * (nints + nfloats)
    for w in range(channels):
        for z in range(nz):
            s = w * nz + z
            floats = struct.unpack_from("<32f", data, 1024 + s * record + 4 * nints)
            sec = pixels[s].astype(np.float64)
            assert abs(floats[5] - sec.min()) <= 1e-3 * max(1, abs(sec.min())), (w, z)
            assert abs(floats[6] - sec.max()) <= 1e-3 * max(1, abs(sec.max())), (w, z)
            assert abs(floats[7] - sec.mean()) <= 1e-3 * max(1, abs(sec.mean())), (w, z)
            for k in range(5):
                want = 10 * w + zstarts[w] + z + k / 10
                assert abs(floats[k] - want) < 1e-4, (w, z, k, floats[k], want)
    beads = np.loadtxt(beads_path, ndmin=2)
    centroids = []
    for w in range(channels):
        sec = pixels[w * nz + section].astype(np.float64)
        found = []
        for x, y in beads:
            cx, cy = int(round(x)), int(round(y))
            win = sec[cy - 4:cy + 5, cx - 4:cx + 5]
            border = np.concatenate([win[0], win[-1], win[1:-1, 0], win[1:-1, -1]])
            weight = np.clip(win - np.median(border), 0, None)
            rows, cols = np.mgrid[cy - 4:cy + 5, cx - 4:cx + 5]
            found.append(((weight * cols).sum() / weight.sum(),
                          (weight * rows).sum() / weight.sum()))
        centroids.append(np.array(found))
    for w in range(1, channels):
        d = centroids[w] - centroids[0]
        print("channel", w, "rms %.4f" % np.sqrt((d ** 2).sum(axis=1).mean()))


if __name__ == "__main__":
    if sys.argv[1] == "param":
        param(sys.argv[2])
    else:
        image(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]),
              [int(v) for v in sys.argv[6].split(",")])
