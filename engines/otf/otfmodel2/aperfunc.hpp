#pragma once
// The aperture function of an illumination aperture scanned along Z, and the
// cosine and sine integrals it is built from.

namespace otf {

struct CiSi {
    double ci = 0, si = 0;
};

// Ci(x) and Si(x); Ci(0) is -1e30.
CiSi cisi(double x);

// The aperture function at axial frequency kz (cycles/um) for an aperture at
// distance z0 (derived from the radius a, NA and n when z0 < 0) and half scan
// length h. Messages go to standard output; without a result it is 0.
double aperturefuncr8(double z0, double a, double NA, double n, double h, double kz);
// The same in single precision.
float aperturefuncr4(float z0, float a, float NA, float n, float h, float kz);

}  // namespace otf
