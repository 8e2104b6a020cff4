"""Reference size estimate of the Stitch dialog, from panel stage positions.

argv: nx ny dx dy adjust reduction rotation polx poly nwaves x0 y0 x1 y1 ...
Prints the three display texts, one per line (micro sign as "u").
"""
import sys

import numpy as np

a = sys.argv[1:]
nx, ny = int(a[0]), int(a[1])
f32 = np.float32
dx, dy, adj, red = f32(a[2]), f32(a[3]), f32(a[4]), f32(a[5])
rot, polx, poly, nw = float(a[6]), float(a[7]), float(a[8]), int(a[9])
xy = np.array([float(v) for v in a[10:]], dtype=np.float32).reshape(-1, 2)
rx, ry = xy[:, 0], xy[:, 1]

in_sp = np.array([dx * adj, dy * adj], dtype=np.float32)
out_sp = (in_sp * red).astype(np.float32)
theta = np.float64(np.float32(rot * 3.141592654 / 180.0))
ddx = (rx - rx.min()).astype(np.float64) * polx
ddy = (ry - ry.min()).astype(np.float64) * poly
tx = (ddx * np.cos(theta) - ddy * np.sin(theta)).astype(np.float32)
ty = (ddx * np.sin(theta) + ddy * np.cos(theta)).astype(np.float32)
ext_x = nx * np.float64(in_sp[0]) + np.float64(tx.max())
ext_y = ny * np.float64(in_sp[1]) + np.float64(ty.max())
onx = int((ext_x - np.float64(tx.min())) / np.float64(out_sp[0]))
ony = int((ext_y - np.float64(ty.min())) / np.float64(out_sp[1]))
mb = np.float32(onx * ony * 1 * 1 * 2) * 9.5367431640625e-7
area = onx * np.float64(out_sp[0]) * ony * np.float64(out_sp[1])
print("%d x %d x %d x %d (%.2f Mb/channel)" % (onx, ony, 1, 1, mb))
print("%.5f um x %.5f um" % (out_sp[0], out_sp[1]))
print("%.0f um2, %.3f mm2" % (area, area * 1e-6))
# Spreads of the transformed and raw coordinates, for the rotation check.
print("%.6f %.6f %.6f %.6f" % (tx.max() - tx.min(), ty.max() - ty.min(), rx.max() - rx.min(),
                               ry.max() - ry.min()))
