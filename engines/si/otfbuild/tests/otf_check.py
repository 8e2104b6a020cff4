# Reads a two-beam OTF file and compares its curves with the analytic
# wide-field OTF, radially averaged and normalised the same way.
# argv: otf file, n, pixel size (um), numerical aperture, wavelength (nm).
# Prints: nx ny sections mode xcell min max mean rms0 rms1 cutoff_ring
# mean_of_values
import math
import struct
import sys

import numpy

path, n, pixel, na, wavelength = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), \
    float(sys.argv[4]), float(sys.argv[5])
data = open(path, "rb").read()
nx, ny, nz, mode = struct.unpack_from("<4i", data, 0)
xcell = struct.unpack_from("<f", data, 40)[0]
vmin, vmax, vmean = struct.unpack_from("<3f", data, 76)
ext = struct.unpack_from("<i", data, 92)[0]
curves = numpy.frombuffer(data, dtype="<f4", count=2 * nx, offset=1024 + ext).reshape(2, nx)

nr = n // 2
cutoff = 2 * na / (wavelength / 1000)
f = (numpy.arange(n) - nr) / (n * pixel)
rho = numpy.hypot(*numpy.meshgrid(f, f)) / cutoff
inside = rho < 1
otf = numpy.zeros_like(rho)
r_in = rho[inside]
otf[inside] = 2 / math.pi * (numpy.arccos(r_in) - r_in * numpy.sqrt(1 - r_in ** 2))

u = numpy.arange(n) - nr
ring = numpy.floor(numpy.hypot(*numpy.meshgrid(u, u))).astype(int)
ref = numpy.array([otf[ring == r].mean() if (ring == r).any() else 0.0 for r in range(nr + 1)])
for r in range(nr + 1):
    if r / (2.0 * nr * pixel) > cutoff:
        ref[r] = 0


def fix_origin(c):
    c = c.copy()
    base = (abs(c[4]) + abs(c[19])) / 2
    k = numpy.arange(4, 20)
    slope = numpy.sum((numpy.abs(c[4:20]) - base) * (k - 11.5)) / numpy.sum((k - 11.5) ** 2)
    c[0:4] = (numpy.arange(4) - 11.5) * slope + base
    return c / abs(c[0])


def normalize(c):
    c = c / numpy.max(numpy.abs(c))
    low = numpy.nonzero(numpy.abs(c) <= 0.01)[0]
    if len(low):
        c[low[0]:] = 0
    return c


ref = normalize(fix_origin(ref))
last = int(math.floor(cutoff * n * pixel))
rms = [math.sqrt(numpy.mean((curves[k][4:last + 1] - ref[4:last + 1]) ** 2)) for k in range(2)]
print(nx, ny, nz, mode, "%.9g" % xcell, "%.9g %.9g %.9g" % (vmin, vmax, vmean),
      "%.6f %.6f" % tuple(rms), last, "%.9g" % curves.astype(numpy.float64).mean())
