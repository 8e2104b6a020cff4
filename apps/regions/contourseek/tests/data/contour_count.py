# Counts the outer contours of a mask: contour_count.py MASK NX NY OUT
import sys

import cv2
import numpy as np

path, nx, ny, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
mask = np.fromfile(path, dtype=np.uint8).reshape(ny, nx)
contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
with open(out, "w") as f:
    f.write("%d\n" % len(contours))
