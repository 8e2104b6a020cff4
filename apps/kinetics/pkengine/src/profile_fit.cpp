// The Gaussian concentration-profile fit of one time point (Type 1), its
// Levenberg-Marquardt step, the painted surface and the spot reference.

#include <algorithm>
#include <cmath>
#include <vector>

#include "pk_internal.hpp"
#include "imwin/imfile.h"
#include "pkengine/gauss_jordan.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

// Steps are accepted on the weighted sum of squares; `merit` is the
// reported absolute-residual merit of the same vector.
struct GnWork {
    // This is the sum of |r| / sigma^2 for the accepted parameters, kept so that a rejected step
    // can hand it back through chisq.
    double merit = 0;
    // This is the sum of r^2 / sigma^2 for the accepted parameters, the number a trial has to
    // beat.
    double squares = 0;
    // Gradient at the accepted parameters. It has to survive between calls, because a rejected
    // step is solved again from it with a larger lambda.
    double beta[9] = {};
    double trial[9] = {};
    // The right-hand side and then the solution live in column 0; the other columns are there only
    // for the shape GN_gaussj takes.
    double solution[9][9] = {};
    // Holds the solved step first and, once that has been added to the trial, serves as the
    // gradient buffer of the trial.
    double step[9] = {};
};
// Shared by all fits and not locked, so the GN_LMStep calls of one fit must finish before another
// fit starts, and two threads cannot fit at once.
GnWork gn_work;

// Time points of the current site whose fit was never accepted.
int failed_time_points = 0;

// Exponent of the spot's Gaussian at offset (X, Y) from its centre, with the rotation of
// GN_EllipticModel. On the ellipse itself it is 2: u = rx, v = 0 gives 2 rx^2 / rx^2, where the
// Gaussian has dropped to exp(-2), about 0.135.
double spot_q(double X, double Y, double angle, double rx, double ry) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double u = c * X - s * Y, v = s * X + c * Y;
    return u * u * 2 / (rx * rx) + v * v * 2 / (ry * ry);
}

// Refreshes spacing and size from the output stream. When the spacing call returns non-zero, dx
// and dy keep their earlier values; dz is passed in but not taken back.
void read_spacing(PKAnalysisOptions* o) {
    float spacing[3] = {o->dx, o->dy, o->dz};
    if (IMRtDel(o->outputStream, spacing) == 0) {
        o->dx = spacing[0];
        o->dy = spacing[1];
    }
    IMRtXY(o->outputStream, &o->nx, &o->ny);
}

// Column (or row) range of the centred sub-region.
void sub_range(int size, double fraction, int& lo, int& hi) {
    // Size 100 with fraction 0.5 gives w = 50, lo = 25 and hi = 75.
    const double w = size * fraction;
    lo = std::max(int((size - w) * 0.5), 0);
    hi = int(w) + lo;
    // A range of four pixels or fewer is too small to fit, so it is widened to 16 from lo upwards
    // and is then no longer centred. Size 100 with fraction 0.01 gives lo = 49, hi = 50, which
    // becomes 65.
    if (hi <= lo + 4) hi = lo + 16;
    hi = std::min(hi, size);
}

// The curvature, gradient and merit of GN_LMCurvature, and the weighted sum
// of squares.
void gn_curvature(const double* x, const double* y, const double* v, const double* sigma, int n,
                  const double* a, int mfit, int elliptic, double alpha[][9], double* beta,
                  double* chisq, double* squares);

}  // namespace

extern "C" {

// Base a[0] plus a[1] times a rotated Gaussian centred on (a[2], a[3]); a[4] and a[5] are 2 /
// radius^2 along the two axes and a[6] is the angle in radians.
double GN_EllipticModel(const double* a, double x, double y) {
    const double X = x - a[2], Y = y - a[3];
    const double c = std::cos(a[6]), s = std::sin(a[6]);
    const double u = c * X - s * Y, v = s * X + c * Y;
    const double q = a[4] * u * u + a[5] * v * v;
    // Past 40 the exponential is below 1e-17 and is dropped. The absolute value matters when a
    // trial makes a[4] or a[5] negative: exp(-q) would then grow without bound away from the
    // centre.
    return std::fabs(q) < 40 ? a[0] + a[1] * std::exp(-q) : a[0];
}

// Forward differences with a fixed step of 0.3 in the parameter's own unit. They are exact up to
// rounding for a[0] and a[1], in which the model is linear, and approximate for the others.
void GN_EllipticModelDerivs(const double* a, int count, double* derivs, double x, double y) {
    const double f = GN_EllipticModel(a, x, y);
    double p[7];
    std::copy(a, a + 7, p);
    for (int i = 0; i < count && i < 7; ++i) {
        p[i] = a[i] + 0.3;
        derivs[i] = (GN_EllipticModel(p, x, y) - f) / 0.3;
        // Restored before the next pass, so that one parameter at a time is displaced.
        p[i] = a[i];
    }
}

int GN_LMCurvature(const double* x, const double* y, const double* v, const double* sigma, int n,
                   const double* a, int mfit, int elliptic, double alpha[][9], double* beta,
                   double* chisq) {
    double squares;
    gn_curvature(x, y, v, sigma, n, a, mfit, elliptic, alpha, beta, chisq, &squares);
    return 0;
}

}  // extern "C"

namespace {

void gn_curvature(const double* x, const double* y, const double* v, const double* sigma, int n,
                  const double* a, int mfit, int elliptic, double alpha[][9], double* beta,
                  double* chisq, double* squares) {
    // The models have seven or five parameters, and a larger mfit would read derivatives that were
    // not filled in.
    mfit = std::clamp(mfit, 0, elliptic ? 7 : 5);
    for (int j = 0; j < mfit; ++j) {
        // Only the lower triangle is summed in the pixel loop; the upper one is mirrored from it
        // at the end.
        for (int k = 0; k <= j; ++k) alpha[j][k] = 0;
        beta[j] = 0;
    }
    double merit = 0, sum_squares = 0, d[7] = {};
    for (int i = 0; i < n; ++i) {
        double model;
        if (elliptic) {
            model = GN_EllipticModel(a, x[i], y[i]);
            GN_EllipticModelDerivs(a, mfit, d, x[i], y[i]);
        } else {
            GN_Model(x[i], y[i], a, &model);
            GN_ModelDerivs(x[i], y[i], a, d);
        }
        // Sigma must not be zero here; PK_FitProfile replaces such values before it calls.
        const double w = 1.0 / (sigma[i] * sigma[i]), r = v[i] - model;
        for (int j = 0; j < mfit; ++j) {
            const double wd = w * d[j];
            for (int k = 0; k <= j; ++k) alpha[j][k] += wd * d[k];
            beta[j] += wd * r;
        }
        // The reported merit takes the absolute residual, while steps are judged on the squares
        // summed next to it, so the two need not fall together.
        merit += std::fabs(r) * w;
        sum_squares += r * r * w;
    }
    for (int j = 1; j < mfit; ++j)
        for (int k = 0; k < j; ++k) alpha[k][j] = alpha[j][k];
    *chisq = merit;
    *squares = sum_squares;
}

}  // namespace

extern "C" {

// One damped step, with lambda selecting the phase: negative starts a fit, positive continues it,
// and zero finishes it by leaving the covariance in covar. The caller must pass the same alpha,
// lambda and data throughout, since alpha and gn_work carry the accepted state from call to call.
int GN_LMStep(const double* x, const double* y, const double* v, const double* sigma, int n,
              double* a, int ma, int mfit, int elliptic, double covar[][9], double alpha[][9],
              double* chisq, double* lambda) {
    GnWork& w = gn_work;
    // The order matters: ma is clamped with mfit as its lower bound, which must already be no more
    // than 9.
    mfit = std::clamp(mfit, 0, 9);
    ma = std::clamp(ma, mfit, 9);
    if (*lambda < 0) {
        *lambda = 0.001;
        gn_curvature(x, y, v, sigma, n, a, mfit, elliptic, alpha, w.beta, &w.merit, &w.squares);
        for (int j = 0; j < 9; ++j) w.solution[j][0] = 0;
    }
    for (int j = 0; j < mfit; ++j) {
        // The system is solved on a copy, so alpha stays undamped for a retry with another lambda.
        for (int k = 0; k < mfit; ++k) covar[j][k] = alpha[j][k];
        // A large lambda shortens the step and turns it towards the gradient; zero leaves the
        // matrix as it is, which the finishing call relies on.
        covar[j][j] *= 1.0 + *lambda;
        w.solution[j][0] = w.beta[j];
    }
    GN_gaussj(covar, mfit, w.solution, 1);
    for (int j = 0; j < mfit; ++j) w.step[j] = w.solution[j][0];
    // The finishing call changes neither the parameters nor chisq.
    if (*lambda == 0) {
        GN_ExpandCovariance(covar, ma, mfit);
        return 0;
    }
    // Copies ma values and not just mfit, so parameters held fixed reach the model too.
    std::copy(a, a + ma, w.trial);
    for (int j = 0; j < mfit; ++j) w.trial[j] = a[j] + w.step[j];
    if (elliptic && ma > 6) w.trial[6] = PK_NormalizeAngle(w.trial[6]);
    double squares = 0;
    // The trial's curvature and gradient go into covar and w.step, both free by now, and replace
    // alpha and beta only if the trial is accepted.
    gn_curvature(x, y, v, sigma, n, w.trial, mfit, elliptic, covar, w.step, chisq, &squares);
    // The comparison is strict, so an equal sum is rejected, and so is one that is not a number. A
    // rejection leaves the parameters alone, raises lambda tenfold and restores chisq, which the
    // trial has overwritten.
    if (squares < w.squares) {
        *lambda *= 0.1;
        w.merit = *chisq;
        w.squares = squares;
        for (int j = 0; j < mfit; ++j) {
            for (int k = 0; k < mfit; ++k) alpha[j][k] = covar[j][k];
            w.beta[j] = w.step[j];
        }
        std::copy(w.trial, w.trial + ma, a);
    } else {
        *lambda *= 10;
        *chisq = w.merit;
    }
    return 0;
}

// Fits time point t of a site, then replaces planeB by the fitted surface and writes that to the
// ROI wave. It expects t to run from preCount to nt - 1 for one site at a time: the first resets
// the failure count, the last writes the report.
int PK_FitProfile(PKAnalysisOptions* o, int site, int t) {
    using pkengine::message;
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    const bool elliptic = o->Elliptic != 0;
    if (t == o->preCount) {
        failed_time_points = 0;
        if (o->Verbose)
            message(o, PK_MSG_INFO, "Concentration profile curve-fitting (%s)...\n",
                    elliptic ? "elliptic" : "symmetric");
    }
    // Such a call is skipped and still returns 0; 1 is kept for failed allocation. The test of
    // profileBase stands for the other profile arrays, which are indexed without one.
    if (t < 0 || t >= o->nt || !o->planeB || !o->profileBase || !o->siteX[site]) return 0;
    pkengine::read_plane(o->outputStream, PK_WAVE_RATIO, t, o->planeB);
    read_spacing(o);
    const int nx = o->nx, ny = o->ny;
    const double dx = o->dx, dy = o->dy;
    const int steps = elliptic ? 50 : 40;
    // SpotROI over the mean image side in length units. With nx = ny = 100, dx = dy = 0.5 and
    // SpotROI = 25 the side is 50 and the fraction 0.5.
    double fraction = o->SpotROI / (((nx + ny) / 2) * (dx + dy) * 0.5);
    if (fraction >= 1.0) fraction = 0.99999;
    if (!(fraction >= 0)) fraction = 0.01;  // also a spacing that is not a number
    o->profileFraction = fraction;
    int x0, x1, y0, y1;
    sub_range(nx, fraction, x0, x1);
    sub_range(ny, fraction, y0, y1);
    const int s = o->ROISampling < 2 ? 1 : o->ROISampling;
    // An upper bound on the samples taken, so the loop below does not have to grow the vectors and
    // running out of memory shows up inside the try block.
    const size_t room = size_t((x1 - x0) / s + 1) * size_t((y1 - y0) / s + 1);
    std::vector<double> px, py, pv, ps;
    try {
        px.reserve(room);
        py.reserve(room);
        pv.reserve(room);
        ps.reserve(room);
    } catch (const std::bad_alloc&) {
        message(o, PK_MSG_INFO, "Unable to allocate memory for curve-fitting.\n");
        return 1;
    }
    for (int row = y0; row < y1; row += s)
        for (int col = x0; col < x1; col += s) {
            const double v = o->planeB[size_t(row) * size_t(nx) + size_t(col)];
            // Darker pixels count for more: v = 0 gives sigma 0.1 and weight 100, v = 0.5 gives
            // 0.4 and 6.25, v = 0.9 gives 10 and 0.01. From 1 upwards sigma is 1, which also
            // avoids dividing by zero.
            double sigma = v < 1.0 ? 0.1 / ((1 - v) * (1 - v)) : 1.0;
            if (!(sigma > 0)) sigma = 0.001;
            // Measured from the plane's origin and not from the sub-region, so the fitted centre
            // can be stored directly as the site position.
            px.push_back(col * dx);
            py.push_back(row * dy);
            pv.push_back(v);
            ps.push_back(sigma);
        }
    const int n = int(px.size());
    // This time point's values never carry over from an earlier fit.
    o->profileBase[t] = o->profileDepth[t] = o->profileAngle[t] = 0;
    o->profileMerit[t] = o->profileRadiusX[t] = o->profileRadiusY[t] = 0;
    // Starts from a dip of 0.4 below 1 at the image centre with the beam's radii; a radius of 2
    // becomes 2 / 4 = 0.5.
    double a[9] = {1.0,
                   -0.4,
                   (nx / 2) * dx,
                   (ny / 2) * dy,
                   2 / (o->BeamRadiusX * o->BeamRadiusX),
                   2 / (o->BeamRadiusY * o->BeamRadiusY),
                   0};
    const int mfit = elliptic ? 7 : 5;
    double covar[9][9] = {}, alpha[9][9] = {};
    double lambda = -1;
    bool accepted = false;
    for (int failed = 0; failed < 10 && !accepted;) {
        // A negative lambda makes GN_LMStep rebuild its state from the current a, so a further
        // attempt goes on from where the last one ended.
        lambda = -1;
        // An accepted step lowers lambda. An attempt that accepts none still
        // holds its starting values, and the next would repeat it.
        bool moved = false;
        for (int step = 0; step < steps; ++step) {
            // GN_LMStep turns a negative lambda into 0.001 before it steps, so the comparison has
            // to start from that value.
            const double before = lambda < 0 ? 0.001 : lambda;
            GN_LMStep(px.data(), py.data(), pv.data(), ps.data(), n, a, 7, mfit, elliptic, covar,
                      alpha, &o->profileMerit[t], &lambda);
            moved = moved || lambda < before;
            // The symmetric fit varies only the first five parameters, so the second width is
            // copied from the first.
            if (!elliptic) {
                a[6] = 0;
                a[5] = a[4];
            }
        }
        if (!moved) break;
        // An attempt passes on its depth alone; a depth that is not a number fails the test and
        // counts as a failed attempt.
        if (a[1] >= -10000 && a[1] <= 1000) {
            accepted = true;
        } else {
            ++failed;
        }
    }
    if (accepted) {
        o->fitDone = 1;
        o->profileBase[t] = a[0];
        o->profileDepth[t] = a[1];
        // The fitted centre replaces the stored track, so later readers of siteX and siteY see the
        // fit's position.
        o->siteX[site][t] = a[2];
        if (o->siteY[site]) o->siteY[site][t] = a[3];
        // Undoes the 2 / radius^2 of the starting values: 0.5 gives sqrt(4) = 2. The fit may end
        // on a negative width, hence the absolute value.
        o->profileRadiusX[t] = o->profileRadiusY[t] = std::sqrt(2 / std::fabs(a[4]));
        o->profileAngle[t] = 0;
        if (elliptic) {
            o->profileRadiusY[t] = std::sqrt(2 / std::fabs(a[5]));
            double angle = PK_NormalizeAngle(a[6]);
            // Keeps the larger radius in X. Swapping the axes needs a quarter turn to describe the
            // same ellipse, so an angle of 0.2 becomes 0.2 - 1.5708 = -1.3708.
            if (o->profileRadiusX[t] < o->profileRadiusY[t]) {
                std::swap(o->profileRadiusX[t], o->profileRadiusY[t]);
                angle += angle > 0 ? -1.570796327 : 1.570796327;
                angle = PK_NormalizeAngle(angle);
            }
            o->profileAngle[t] = angle;
        }
    } else {
        ++failed_time_points;
        // GN_LMStep has been writing into this slot, so it has to be cleared again.
        o->profileMerit[t] = 0;
    }
    // The finishing call must come before another fit overwrites gn_work; the local merit keeps
    // the stored one untouched.
    lambda = 0;
    double merit = 0;
    GN_LMStep(px.data(), py.data(), pv.data(), ps.data(), n, a, 7, mfit, elliptic, covar, alpha,
              &merit, &lambda);
    PK_PaintProfile(o, site, t);
    pkengine::write_plane(o->outputStream, PK_WAVE_ROI, t, o->planeB);
    // The limit of 2 on the exponent selects the pixels inside the fitted ellipse.
    if (t == o->preCount) PK_SpotReferenceMean(o, site, 2.0);
    if (t == o->nt - 1) {
        if (failed_time_points > 0)
            message(o, PK_MSG_WARNING,
                    "Profile fit of site %d did not converge at %d of %d time points.\n", site + 1,
                    failed_time_points, o->nt - o->preCount);
        PK_CollectResponse(o);
        PK_ProfileStats(o);
        // Comes last because the report prints the response and the profile statistics.
        GN_WriteProfileResults(o, site);
    }
    return 0;
}

int PK_PaintProfile(PKAnalysisOptions* o, int site, int t) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    if (!o->planeB || !o->profileBase || !o->siteX[site] || !o->siteY[site] || t < 0 || t >= o->nt)
        return 0;
    const double cx = o->siteX[site][t], cy = o->siteY[site][t];
    const double base = o->profileBase[t], depth = o->profileDepth[t];
    for (int r = 0; r < o->ny; ++r)
        for (int c = 0; c < o->nx; ++c) {
            const double q = spot_q(c * double(o->dx) - cx, r * double(o->dy) - cy,
                                    o->profileAngle[t], o->profileRadiusX[t], o->profileRadiusY[t]);
            // A time point without an accepted fit has zero radii, so q is infinite or not a
            // number, the comparison fails and the pixel gets the base, which is 0 as well.
            o->planeB[size_t(r) * size_t(o->nx) + size_t(c)] =
                float(q < 50 ? base + depth * std::exp(-q) : base);
        }
    return 0;
}

// Averages averagePre over the pixels inside the ellipse fitted at preCount and stores it as the
// site's reference. It returns 1 only without averagePre; with no profile or no pixel inside, the
// reference is left at 0 and the result is 0.
int PK_SpotReferenceMean(PKAnalysisOptions* o, int site, double limit) {
    site = std::clamp(site, 0, PK_MAX_SITES - 1);
    if (!o->averagePre) return 1;
    o->siteReference[site] = 0;
    const int t = o->preCount;
    if (!o->profileBase || !o->siteX[site] || !o->siteY[site] || t < 0 || t >= o->nt) return 0;
    double sum = 0;
    long count = 0;
    for (int r = 0; r < o->ny; ++r)
        for (int c = 0; c < o->nx; ++c) {
            const double q =
                spot_q(c * double(o->dx) - o->siteX[site][t], r * double(o->dy) - o->siteY[site][t],
                       o->profileAngle[t], o->profileRadiusX[t], o->profileRadiusY[t]);
            if (q < limit) {
                sum += o->averagePre[size_t(r) * size_t(o->nx) + size_t(c)];
                ++count;
            }
        }
    if (count > 0) o->siteReference[site] = sum / count;
    return 0;
}

}  // extern "C"
