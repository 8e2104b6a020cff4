# Residual drift of a corrected localization table against the truth the
# test generator kept. argv: corrected table, truth file ("frame dy dx" per
# input row: the drift in nm that moved that row). Prints the RMS over
# frames of the mean corrected-minus-true position, and of the drift left
# uncorrected, each about its mean over the frames, in nm.
import math
import sys
from collections import defaultdict


def table_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("##"):
                break
        for line in f:
            fields = line.split()
            if len(fields) >= 7:
                rows.append((int(fields[0]), float(fields[2]), float(fields[4])))
    return rows


def truth_rows(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def rms_about_mean(values):
    mean_y = sum(v[0] for v in values) / len(values)
    mean_x = sum(v[1] for v in values) / len(values)
    return math.sqrt(sum((v[0] - mean_y) ** 2 + (v[1] - mean_x) ** 2 for v in values) / len(values))


corrected = defaultdict(list)
for frame, y, x in table_rows(sys.argv[1]):
    corrected[frame].append((y, x))
truth = defaultdict(list)  # frame -> (measured y, measured x, dy, dx)
for frame, y, x, dy, dx in truth_rows(sys.argv[2]):
    truth[int(frame)].append((y, x, dy, dx))

residual, uncorrected = [], []
for frame, rows in truth.items():
    uncorrected.append((sum(r[2] for r in rows) / len(rows), sum(r[3] for r in rows) / len(rows)))
    got = corrected.get(frame)
    if not got:
        continue
    if len(got) != len(rows):
        sys.exit("frame %d: %d rows, expected %d" % (frame, len(got), len(rows)))
    # True position: the measured one without the drift.
    ry = sum(g[0] - (r[0] - r[2]) for g, r in zip(got, rows)) / len(rows)
    rx = sum(g[1] - (r[1] - r[3]) for g, r in zip(got, rows)) / len(rows)
    residual.append((ry, rx))
print("%.6f %.6f %d" % (rms_about_mean(residual), rms_about_mean(uncorrected), len(residual)))
