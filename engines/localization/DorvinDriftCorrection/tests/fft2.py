# Reads "ny nx" and ny*nx doubles (text) from argv[1]; writes the full
# two-dimensional spectrum as ny*nx "re im" lines to argv[2].
import sys

import numpy

with open(sys.argv[1]) as f:
    words = f.read().split()
ny, nx = int(words[0]), int(words[1])
image = numpy.array([float(w) for w in words[2:2 + ny * nx]]).reshape(ny, nx)
spectrum = numpy.fft.fft2(image)
with open(sys.argv[2], "w") as f:
    for v in spectrum.ravel():
        f.write("%.17g %.17g\n" % (v.real, v.imag))
