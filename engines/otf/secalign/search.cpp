// Section alignment search.
#include "search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace secalign {

// Finds the transform that best lays one section over another. procimage conditions the pixels in
// place and returns their range after inversion but before offset and power. During the search,
// amoeba moves a simplex towards lower cost, r8eprod computes that cost, and imagetrans resamples
// the current section for each evaluation. Each evaluation overwrites the scratch image of the
// Objective, so evaluations that share one cannot run at the same time.
ProcResult procimage(float* image, size_t count, bool invert, bool transform, float power,
                     float sub, bool verbose) {
    ProcResult r;
    if (invert) {
        if (verbose) std::printf(" - inverting image intensity...\n");
        for (size_t i = 0; i < count; ++i) image[i] = -image[i];
    }
    if (verbose) std::printf(" - finding minimum and maximum...\n");
    float mn = 1e38f, mx = -1e38f;
    for (size_t i = 0; i < count; ++i) {
        mn = std::min(mn, image[i]);
        mx = std::max(mx, image[i]);
    }
    r.min = mn;
    r.max = mx;
    if (verbose) std::printf(" - min,max= %g %g...\n", mn, mx);
    if (transform) {
        // With min 10, max 110 and sub 0.1 the offset is -(10 + 0.1 * 100) = -20, so 110 becomes
        // 90 and 15 is clamped to 0. The clamp also keeps negative bases out of pow, where a
        // fractional power gives NaN.
        r.offset = -(mn + sub * (mx - mn));
        if (verbose) std::printf(" - adding offset= %g, and raising to %g...\n", r.offset, power);
        for (size_t i = 0; i < count; ++i) {
            const float a = std::max(image[i] + r.offset, 0.0f);
            image[i] = power == 1.0f ? a : std::pow(a, power);
        }
    }
    return r;
}

namespace {

// Nearest integer, halves away from zero.
inline int nint(float v) {
    return int(std::lround(v));
}

}  // namespace

// Works backwards: for each output pixel it computes the input position to sample, so the output
// has no holes. Positions are 1-based, and pixels whose source lies outside stay 0. The output is
// cleared first, so in and out must be different buffers.
void imagetrans(const float* in, float* out, int w, int h, float dx, float dy, float theta,
                float sx, float sy, float cx, float cy, int nparam, int subsamp) {
    const size_t count = size_t(w) * h;
    std::fill(out, out + count, 0.0f);
    if (nparam == 2 && subsamp == 1) {
        // Whole-pixel shifts copy without interpolation: dx 2.6 rounds to 3, and output column 5
        // takes input column 2.
        const int n = nint(dx), m = nint(dy);
        for (int j = 1; j <= h; ++j) {
            const int sj = j - m;
            if (sj < 1 || sj > h) continue;
            for (int i = 1; i <= w; ++i) {
                const int si = i - n;
                if (si >= 1 && si <= w)
                    out[size_t(j - 1) * w + (i - 1)] = in[size_t(sj - 1) * w + (si - 1)];
            }
        }
        return;
    }
    float c = 1, s = 0;
    if (nparam != 2) {
        c = std::cos(theta);
        s = std::sin(theta);
    }
    if (nparam != 5) sx = sy = 1;
    for (int j = 1; j <= h; ++j) {
        float* row = out + size_t(j - 1) * w;
        const float yj = float(j) - cy;
        for (int i = 1; i <= w; ++i) {
            float xs, ys;
            if (nparam == 2) {
                xs = float(i) - dx;
                ys = float(j) - dy;
            } else {
                const float xi = float(i) - cx;
                // The scale multiplies the sampling distance, so sx of 2 makes a pixel 10 right of
                // the centre read from 20 right of it, which halves the picture's width.
                xs = cx + dx + sx * (xi * c - yj * s);
                ys = cy + dy + sy * (xi * s + yj * c);
            }
            // Integer parts (truncation); anything left of 1 is outside.
            if (!(xs >= 1.0f) || !(ys >= 1.0f)) continue;
            const int i0 = int(xs), j0 = int(ys);
            // Interpolation also reads the next column and row, so the last usable start is w - 1
            // or h - 1.
            if (i0 > w - 1 || j0 > h - 1) continue;
            const float fx = xs - float(i0), fy = ys - float(j0);
            const float* a = in + size_t(j0 - 1) * w + (i0 - 1);
            const float* b = a + w;
            // Weights follow the fractional position: xs of 3.25 takes 0.75 of column 3 and 0.25
            // of column 4.
            row[i - 1] =
                (1 - fy) * ((1 - fx) * a[0] + fx * a[1]) + fy * ((1 - fx) * b[0] + fx * b[1]);
        }
    }
}

namespace {

void full_params(const Objective& o, const double* p, double out[5]) {
    // Callers supply only the first nparam values; the rest come from the fixed ones in o.params.
    for (int k = 0; k < 5; ++k) out[k] = k < o.nparam ? p[k] : o.params[k];
}

double correlation_full(const Objective& o, const double q[5], double& squares) {
    imagetrans(o.current, o.scratch, o.w, o.h, float(q[0]), float(q[1]), float(q[2]), float(q[3]),
               float(q[4]), o.cx, o.cy, o.nparam, o.subsamp);
    double e = 0, s = 0;
    const size_t count = size_t(o.w) * o.h;
    for (size_t i = 0; i < count; ++i) {
        const double v = o.scratch[i];
        e += double(o.reference[i]) * v;
        s += v * v;
    }
    squares = s;
    return e;
}

}  // namespace

// Returns the plain sum of products, without the normalisation of r8eprod; squares may be null.
double correlation(const Objective& o, const double* p, double* squares) {
    double q[5], s = 0;
    full_params(o, p, q);
    const double e = correlation_full(o, q, s);
    if (squares) *squares = s;
    return e;
}

// Lower is better. A correlation below 1, including a negative one, is raised to 1, which keeps
// the cost finite.
double r8eprod(const Objective& o, const double* p) {
    double q[5], squares = 0;
    full_params(o, p, q);
    double e = correlation_full(o, q, squares);
    // Makes up for signal moved out of the frame: energy 400 with 100 left after the transform
    // doubles e. An empty result counts as no correlation.
    e = squares > 0 ? e * std::sqrt(o.energy / squares) : 0.0;
    double f = o.emax / std::max(e, 1.0);
    // Penalises scales away from 1: 0.9 on both axes multiplies the cost by 1.1 * 1.1 = 1.21.
    if (o.nparam == 5) f *= (1 + std::fabs(1 - q[3])) * (1 + std::fabs(1 - q[4]));
    if (o.verbose)
        std::printf(" - E1*=%11.5E, E2*=%11.5E, XY shift=%7.3f,%7.3f\n", e, f, q[0], q[1]);
    return f;
}

namespace {

// Moves the highest vertex through the opposite face by `factor`; keeps the
// trial point when it is better.
double amotry(Simplex& s, double* psum, int ndim, int ihi, double factor, const Objective& o) {
    // The trial is c + factor * (p - c), where c is the mean of the other vertices: -1 reflects, 2
    // extends and 0.5 contracts. psum holds the sum over all vertices and is updated with each
    // accepted move.
    const double fac1 = (1.0 - factor) / ndim, fac2 = fac1 - factor;
    double trial[5] = {};
    for (int j = 0; j < ndim; ++j) trial[j] = psum[j] * fac1 - s.p[ihi][j] * fac2;
    const double value = r8eprod(o, trial);
    if (value < s.y[ihi]) {
        s.y[ihi] = value;
        for (int j = 0; j < ndim; ++j) {
            psum[j] += trial[j] - s.p[ihi][j];
            s.p[ihi][j] = trial[j];
        }
    }
    return value;
}

}  // namespace

// Downhill simplex search. The caller must fill y for every vertex; the best vertex ends up at
// index 0. status is 1 on convergence and 2 at the evaluation limit.
int amoeba(Simplex& s, int nparam, double ftol, const Objective& o, int& status) {
    const int vertices = nparam + 1;
    // Integer division gives 100, 200 and 300 evaluations for 2, 3 and 5 parameters.
    const int limit = 100 * ((nparam - 1) / 2 + 1);
    status = 1;
    int evaluations = 0;
    double psum[5];
    auto sums = [&] {
        for (int j = 0; j < nparam; ++j) {
            psum[j] = 0;
            for (int i = 0; i < vertices; ++i) psum[j] += s.p[i][j];
        }
    };
    sums();
    int ilo = 0;
    for (;;) {
        ilo = 0;
        int ihi, inhi;
        if (s.y[0] > s.y[1]) {
            ihi = 0;
            inhi = 1;
        } else {
            ihi = 1;
            inhi = 0;
        }
        for (int i = 0; i < vertices; ++i) {
            if (s.y[i] <= s.y[ilo]) ilo = i;
            if (s.y[i] > s.y[ihi]) {
                inhi = ihi;
                ihi = i;
            } else if (s.y[i] > s.y[inhi] && i != ihi) {
                inhi = i;
            }
        }
        // The spread is judged relative to the values: 2.0 and 1.9 give 2 * 0.1 / 3.9, about
        // 0.051.
        const double spread = std::fabs(s.y[ihi]) + std::fabs(s.y[ilo]);
        // Equal zero values count as converged.
        if (spread == 0 || 2.0 * std::fabs(s.y[ihi] - s.y[ilo]) / spread < ftol) break;
        if (evaluations >= limit) {
            status = 2;
            break;
        }
        // Counts two evaluations in advance; the last branch below takes one back when only the
        // reflection was needed.
        evaluations += 2;
        double value = amotry(s, psum, nparam, ihi, -1.0, o);
        if (value <= s.y[ilo]) {
            amotry(s, psum, nparam, ihi, 2.0, o);
        } else if (value >= s.y[inhi]) {
            // The reflection may already have lowered this value, so the contraction must beat the
            // current one. Otherwise every vertex but the best moves halfway towards it, and the
            // sums are rebuilt.
            const double saved = s.y[ihi];
            value = amotry(s, psum, nparam, ihi, 0.5, o);
            if (value >= saved) {
                for (int i = 0; i < vertices; ++i) {
                    if (i == ilo) continue;
                    for (int j = 0; j < nparam; ++j) s.p[i][j] = 0.5 * (s.p[i][j] + s.p[ilo][j]);
                    s.y[i] = r8eprod(o, s.p[i]);
                }
                evaluations += nparam;
                sums();
            }
        } else {
            --evaluations;
        }
    }
    std::swap(s.y[0], s.y[ilo]);
    for (int j = 0; j < nparam; ++j) std::swap(s.p[0][j], s.p[ilo][j]);
    return evaluations;
}

}  // namespace secalign
