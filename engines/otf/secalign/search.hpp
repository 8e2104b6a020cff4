#pragma once
// The section alignment search: intensity preprocessing, the geometric
// transform with bilinear sampling, the inverse-correlation objective and the
// downhill simplex search that minimises it.

#include <cstddef>

namespace secalign {

// Intensity preprocessing of one image in place.
struct ProcResult {
    float max = 0, min = 0, offset = 0;
};
// With invert every value is negated; with `transform` every value becomes
// max(a + offset, 0)^power with offset = -(min + sub (max - min)).
ProcResult procimage(float* image, size_t count, bool invert, bool transform, float power,
                     float sub, bool verbose);

// Writes all w x h output pixels from `in` under the parameters (pixels
// numbered from 1, centre in those coordinates). nparam 2: shift only (whole
// pixels when subsamp is 1, content moves by +dx, +dy); 3: rotation; 5:
// rotation and scales (content moves by -dx, -dy at rotation 0, unit scales).
void imagetrans(const float* in, float* out, int w, int h, float dx, float dy, float theta,
                float sx, float sy, float cx, float cy, int nparam, int subsamp);

// What the objective works on for one section.
struct Objective {
    const float* reference = nullptr;  // preprocessed aligned previous section
    const float* current = nullptr;    // preprocessed current section
    float* scratch = nullptr;          // w x h
    int w = 0, h = 0;
    float cx = 0, cy = 0;
    int nparam = 2, subsamp = 0;
    double emax = 0;
    double energy = 0;  // sum of squares of the current section
    bool verbose = false;
    double params[5] = {0, 0, 0, 1, 1};  // values of the coordinates not searched
};

// The objective at parameter vector p (its first nparam entries searched):
// Emax over the correlation sum E, with E scaled by sqrt(energy / S), S the
// sum of squares of the transformed section. Interpolation lowers S between
// pixel positions as it lowers E; without the scaling E is bilinear in the
// fractional shift and its optimum always lies on a whole pixel.
double r8eprod(const Objective& o, const double* p);

// Simplex of nparam + 1 vertices with their values; vertex 0 is the best
// one after amoeba. Returns the evaluation count; status 1 converged, 2 at
// the evaluation limit.
struct Simplex {
    double p[6][5] = {};
    double y[6] = {};
};
int amoeba(Simplex& s, int nparam, double ftol, const Objective& o, int& status);

// The correlation sum of the reference with the current section transformed
// by p (the objective's E), and the transformed section's sum of squares.
double correlation(const Objective& o, const double* p, double* squares = nullptr);

}  // namespace secalign
