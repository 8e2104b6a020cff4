// Damped least-squares (Levenberg-Marquardt) fit of a coordinate conversion
// table to gauge point pairs, with Gauss-Jordan elimination.

#include "mc770/bestfit.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "mc770/controller.h"

namespace {

// The parameter vector: the fitted parameters of each type come first.
enum {
    // The order is relied on by set_fitted: type 2 fits the first six entries and type 3 the first
    // twelve, so moving an entry changes what is fitted. The five Z entries from P_SZ on are in no
    // fitted set and keep their starting values.
    P_CAM,  // camera angle, radians
    P_XY,   // XY angle's deviation from 90 degrees, radians
    P_SX,
    P_SY,
    P_OX,
    P_OY,
    P_AX,
    P_AY,
    P_FX,
    P_FY,
    P_PX,
    P_PY,
    P_SZ,
    P_OZ,
    P_AZ,
    P_FZ,
    P_PZ,
    kParams
};
// GAUSSJ spells its row length as a literal 17, so a Matrix can only be passed to it while kParams
// has this value.
static_assert(kParams == 17);

constexpr int kMinPairs = 51;
// Floor for a pair's sigma. The weight is 1 / sigma squared, so a zero would divide by zero; at
// the floor a pair weighs 1e8.
constexpr double kMinSigma = 0.0001;
// Forward-difference step, added to each fitted parameter in that parameter's own unit: radians
// for the angles, plain numbers for scales and offsets.
constexpr double kStep = 1e-5;
constexpr double kStartDamping = 0.001;
constexpr int kRounds = 5;
constexpr int kStepsPerRound = 12;
constexpr double kStartErrorSum = 3.4028234663852886e38;
constexpr double kDegrees = 180.0 / 3.141592654;

using Matrix = double[kParams][kParams];

// The input of a fit. The point vectors are flat, so pair i starts at index 3 * i, while sigma has
// one entry per pair. Only type, m and fitted change between the stages of a fit.
struct Problem {
    int type;
    int m;  // number of fitted parameters: 0..m-1 of the vector, SX and SY for type 1
    int fitted[kParams];
    std::vector<double> reference;  // x, y, z per pair
    std::vector<double> source;     // x, y, z per pair
    std::vector<double> sigma;
    int pairs;
};

// The derived trigonometric values of the two angles.
void update_trig_terms(const double* a, CoordConversion* t) {
    const double cam = a[P_CAM], xy = a[P_XY];
    t->cosCam = std::cos(cam);
    t->sinCam = std::sin(cam);
    t->cosXy = std::cos(xy);
    t->sinXy = std::sin(xy);
    // A zero cosine has no secant; 1 stands in so that the fit goes on with finite numbers after
    // the message.
    if (t->cosXy == 0.0) {
        t->secXy = 1.0;
        UTL_iPrintError("Invalid XY stage angle.\n");
    } else {
        t->secXy = 1.0 / t->cosXy;
    }
    t->cosCamPlusXy = std::cos(xy + cam);
    t->sinCamPlusXy = std::sin(xy + cam);
    t->cosXyMinusCam = std::cos(xy - cam);
    t->sinXyMinusCam = std::sin(xy - cam);
}

// The virtual-to-stage conversion of the type on the parameter vector.
void model(int type, const double* a, const CoordConversion& trig, const double* v, double* s) {
    // The offset comes off before the rotation and scaling, so offsets are in virtual units. Z
    // takes no part in the rotation and is treated alike for each type.
    const double x = v[0] - a[P_OX], y = v[1] - a[P_OY], z = v[2] - a[P_OZ];
    s[2] = z / a[P_SZ];
    switch (type) {
        case 1:
            s[0] = x / a[P_SX];
            s[1] = y / a[P_SY];
            return;
        case 2:
        case 3: {
            // The trigonometric values are shared by all pairs, but the scales come from the
            // parameter vector of this very call, which may hold a shifted scale, hence the
            // private copy.
            CoordConversion t = trig;
            t.sizeScale[0] = a[P_SX];
            t.sizeScale[1] = a[P_SY];
            QS_vType2ToStage(&t, x, y, &s[0], &s[1]);
            if (type == 3) {
                // The ripple is taken out last, from the already rotated and scaled stage
                // coordinate, each axis with its own three terms.
                QS_iUnripple(s[0], a[P_AX], a[P_FX], a[P_PX], &s[0]);
                QS_iUnripple(s[1], a[P_AY], a[P_FY], a[P_PY], &s[1]);
            }
            return;
        }
        default:
            UTL_iPrintError("Invalid best-fit conversion type.\n");
            s[0] = x;
            s[1] = y;
    }
}

// The reference point minus the model of the source point.
void residual(const Problem& p, const double* a, const CoordConversion& trig, int i, double* r) {
    double s[3];
    model(p.type, a, trig, &p.source[3 * i], s);
    for (int c = 0; c < 3; ++c) r[c] = p.reference[3 * i + c] - s[c];
}

// Only these two parameters feed update_trig_terms; for the others the cosines need not be
// computed again.
bool is_angle(int parameter) {
    return parameter == P_CAM || parameter == P_XY;
}

// Curvature matrix, gradient and error sum at the parameters a.
void fit_coefficients(const Problem& p, double* a, Matrix alpha, double* beta, double* chi,
                      double* squares) {
    // The vector a is changed during the differencing but holds its old values again on return, so
    // callers may pass their current parameters. The old value is put back from a copy, as
    // subtracting the step could leave a rounding error.
    const int m = p.m;
    for (int j = 0; j < m; ++j) {
        beta[j] = 0.0;
        for (int k = 0; k < m; ++k) alpha[j][k] = 0.0;
    }
    *chi = 0.0;
    *squares = 0.0;
    CoordConversion trig{};
    update_trig_terms(a, &trig);
    // The derivatives are taken per coordinate of the residual: a forward
    // difference of the distance itself is biased by the step near the
    // minimum, where distances are of the order of the step's effect.
    double g[kParams][3];
    for (int i = 0; i < p.pairs; ++i) {
        const double w = 1.0 / (p.sigma[i] * p.sigma[i]);
        double r[3];
        residual(p, a, trig, i, r);
        for (int j = 0; j < m; ++j) {
            const int q = p.fitted[j];
            const double kept = a[q];
            a[q] = kept + kStep;
            if (is_angle(q)) update_trig_terms(a, &trig);
            double moved[3];
            residual(p, a, trig, i, moved);
            a[q] = kept;
            if (is_angle(q)) update_trig_terms(a, &trig);
            // The reference cancels, leaving the derivative of the model itself. With reference
            // 10, a model value of 4 gives r = 6; if the shifted model gives 4.00002, the result
            // is 0.00002 / 1e-5 = 2. Because of this sign the solved step is added to the
            // parameters, not subtracted.
            for (int c = 0; c < 3; ++c) g[j][c] = (r[c] - moved[c]) / kStep;
        }
        for (int j = 0; j < m; ++j) {
            // Only the lower triangle is summed, since the matrix is symmetric; the upper one is
            // mirrored after the last pair.
            for (int k = 0; k <= j; ++k)
                alpha[j][k] += w * (g[j][0] * g[k][0] + g[j][1] * g[k][1] + g[j][2] * g[k][2]);
            beta[j] += w * (g[j][0] * r[0] + g[j][1] * r[1] + g[j][2] * r[2]);
        }
        // Two sums are kept. A residual of (3, 4, 0) with sigma 0.5 has weight 4 and d2 = 25, so
        // it adds 20 to the distance sum and 100 to the squares.
        const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        *chi += w * std::sqrt(d2);
        *squares += w * d2;
    }
    for (int j = 1; j < m; ++j)
        for (int k = 0; k < j; ++k) alpha[k][j] = alpha[j][k];
}

// Spreads the fitted block of the inverted matrix over the full layout.
void expand_covariance(const Matrix work, const Problem& p, Matrix covariance) {
    for (int j = 0; j < kParams; ++j)
        for (int k = 0; k < kParams; ++k) covariance[j][k] = 0.0;
    // For type 1 the fitted list is SX, SY, so work[0][1] lands in row P_SX, column P_SY.
    // Parameters that were not fitted keep zero rows and columns.
    for (int j = 0; j < p.m; ++j)
        for (int k = 0; k < p.m; ++k) covariance[p.fitted[j]][p.fitted[k]] = work[j][k];
}

// State carried from step to step. The values a, alpha, beta, chi0 and squares describe the same
// accepted parameters and must change together. The sign of lambda selects the work: negative
// starts afresh, positive is the damping of a trial step, exactly 0 asks for the covariance only.
struct Iteration {
    double a[kParams];
    Matrix alpha;
    double beta[kParams];
    Matrix covariance;
    double chi;      // weighted distance sum
    double chi0;     // that of the current parameters
    double squares;  // weighted sum of squared distances, which the steps minimise
    double lambda;
};

void fit_step(const Problem& p, Iteration& it) {
    const int m = p.m;
    // Starting evaluates the current parameters and then goes straight on to a first trial step in
    // the same call.
    if (it.lambda < 0.0) {
        it.lambda = kStartDamping;
        fit_coefficients(p, it.a, it.alpha, it.beta, &it.chi, &it.squares);
        it.chi0 = it.chi;
    }
    Matrix work;
    double delta[kParams];
    for (int j = 0; j < m; ++j) {
        for (int k = 0; k < m; ++k) work[j][k] = it.alpha[j][k];
        // Damping enlarges the diagonal only: at 0.001 an entry of 200 becomes 200.2. Small values
        // give nearly the full least-squares step, large ones a short step down the gradient.
        work[j][j] = it.alpha[j][j] * (1.0 + it.lambda);
        delta[j] = it.beta[j];
    }
    GAUSSJ(work, m, delta, 1);
    // Twelve accepted steps take the damping from 0.001 to about 1e-15, so a round never gets here
    // by itself; only the caller's explicit 0 does. The parameters stay as they are.
    if (it.lambda == 0.0) {
        expand_covariance(work, p, it.covariance);
        return;
    }
    double trial[kParams];
    for (int q = 0; q < kParams; ++q) trial[q] = it.a[q];
    for (int j = 0; j < m; ++j) trial[p.fitted[j]] += delta[j];
    // The trial is evaluated into locals, so a rejected step leaves the accepted matrix and
    // gradient ready for the next, more strongly damped attempt.
    Matrix alpha;
    double beta[kParams], chi = 0.0, squares = 0.0;
    fit_coefficients(p, trial, alpha, beta, &chi, &squares);
    // Steps are judged by the sum they minimise; a step that lowers the
    // squares can raise the distance sum near the minimum.
    if (squares < it.squares) {
        it.squares = squares;
        it.lambda *= 0.1;
        it.chi0 = chi;
        it.chi = chi;
        for (int q = 0; q < kParams; ++q) it.a[q] = trial[q];
        for (int j = 0; j < m; ++j) {
            it.beta[j] = beta[j];
            for (int k = 0; k < m; ++k) it.alpha[j][k] = alpha[j][k];
        }
    } else {
        // A sum that is not a number fails the comparison too and is rejected here. The distance
        // sum goes back to that of the accepted parameters, which is what gets printed and
        // averaged.
        it.lambda *= 10.0;
        it.chi = it.chi0;
    }
}

void set_fitted(Problem& p, int type) {
    p.type = type;
    if (type == 1) {
        p.m = 2;
        p.fitted[0] = P_SX;
        p.fitted[1] = P_SY;
        return;
    }
    p.m = type == 2 ? 6 : 12;
    for (int j = 0; j < p.m; ++j) p.fitted[j] = j;
}

// Each round restarts the damping but keeps the parameters reached so far. Twelve rejections in a
// row would raise it from 0.001 to 1e9, where steps hardly move; the restart gives the fit a fresh
// chance. There is no early stop: a call makes 60 steps.
void run_rounds(const Problem& p, Iteration& it) {
    for (int round = 0; round < kRounds; ++round) {
        it.lambda = -1.0;
        it.chi = kStartErrorSum;
        for (int step = 0; step < kStepsPerRound; ++step) {
            fit_step(p, it);
            UTL_iPrintMessage("Cam angle=%+6.4f, XY angle=%6.4f, SX=%.5f, SY=%.5f, r=%.0f\n",
                              it.a[P_CAM] * kDegrees, it.a[P_XY] * kDegrees + 90.0, it.a[P_SX],
                              it.a[P_SY], it.chi);
        }
    }
}

}  // namespace

extern "C" {

// Works in place: the leading m by m block of a becomes its inverse, and b, stored row by row with
// n right-hand sides, becomes the solutions. The rows of a are 17 long whatever m is.
int GAUSSJ(double (*a)[17], int m, double* b, int n) {
    std::vector<int> column_of(m), row_of(m), pivots(m, 0);
    for (int i = 0; i < m; ++i) {
        double big = 0.0;
        int row = -1, column = -1;
        for (int j = 0; j < m; ++j) {
            if (pivots[j] == 1) continue;
            for (int k = 0; k < m; ++k) {
                if (pivots[k] == 0) {
                    // Accepting equality with the initial 0 lets a block of zeros still yield a
                    // pivot, which is handled below. No column is found only when no candidate
                    // compares, as with entries that are not numbers.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        row = j;
                        column = k;
                    }
                } else if (pivots[k] > 1) {
                    std::fputs("GAUSSJ: Singular Matrix-1\n", stdout);
                }
            }
        }
        if (column < 0) {
            UTL_iPrintError("Critical error in best-fit subfunction.\n");
            return 1;
        }
        ++pivots[column];
        // Swapping rows, in b as well, brings the pivot onto the diagonal. The columns are not
        // moved, only noted, and are put right at the end.
        if (row != column) {
            for (int l = 0; l < m; ++l) std::swap(a[row][l], a[column][l]);
            for (int l = 0; l < n; ++l) std::swap(b[row * n + l], b[column * n + l]);
        }
        row_of[i] = row;
        column_of[i] = column;
        double inverse_pivot;
        // A zero pivot does not end the elimination. For a parameter without any influence, the
        // right-hand side is zero as well, so its step stays 0 despite the huge factor.
        if (a[column][column] == 0.0) {
            std::fputs("GAUSSJ: Singular Matrix-2\n", stdout);
            inverse_pivot = 1e20;
        } else {
            inverse_pivot = 1.0 / a[column][column];
        }
        // Writing 1 before scaling builds the inverse in the same storage: a pivot of 4 ends up as
        // 0.25. The zero written into the other rows below serves the same purpose.
        a[column][column] = 1.0;
        for (int l = 0; l < m; ++l) a[column][l] *= inverse_pivot;
        for (int l = 0; l < n; ++l) b[column * n + l] *= inverse_pivot;
        for (int ll = 0; ll < m; ++ll) {
            if (ll == column) continue;
            const double factor = a[ll][column];
            a[ll][column] = 0.0;
            for (int l = 0; l < m; ++l) a[ll][l] -= a[column][l] * factor;
            for (int l = 0; l < n; ++l) b[ll * n + l] -= b[column * n + l] * factor;
        }
    }
    std::fflush(stdout);
    // The row swaps show up as swapped columns of the inverse, so they are undone in reverse
    // order. The solutions in b are already in parameter order.
    for (int l = m - 1; l >= 0; --l) {
        if (row_of[l] == column_of[l]) continue;
        for (int k = 0; k < m; ++k) std::swap(a[k][row_of[l]], a[k][column_of[l]]);
    }
    return 0;
}

int QS_iBestFitCoordTransform(int table, int type, const GaugePointList* reference,
                              const GaugePointList* source, double* mean_error) {
    UTL_iPrintMessage("Determining best-fit coordinate transform...\n");
    if (type < 1 || type > 3) {
        UTL_iPrintError("Invalid best-fit conversion type.\n");
        return 1;
    }
    // A null list counts as no points and ends in the message about too few. The number of points
    // comes from the reference list, cut to what the source can hold.
    int points = reference && source ? reference->count : 0;
    if (source && points > source->capacity) points = source->capacity;
    int valid = 0;
    for (int i = 0; i < points; ++i)
        if (reference->include[i] && source->include[i]) ++valid;
    if (valid < kMinPairs) {
        UTL_iPrintError("Insufficient number of points for coordinate transform best-fit. Min=%d\n",
                        kMinPairs);
        return 1;
    }
    Problem p{};
    try {
        // Reserving the exact sizes here keeps every allocation inside the try block; the pushes
        // below then need none.
        p.reference.reserve(3 * valid);
        p.source.reserve(3 * valid);
        p.sigma.reserve(valid);
    } catch (const std::bad_alloc&) {
        UTL_iPrintError("Memory problem during coordinate transform best-fitting.\n");
        return 1;
    }
    for (int i = 0; i < points; ++i) {
        if (!reference->include[i] || !source->include[i]) continue;
        for (int c = 0; c < 3; ++c) {
            p.reference.push_back(reference->positions[i][c]);
            p.source.push_back(source->positions[i][c]);
        }
        const double s = source->values[i];
        p.sigma.push_back(s < kMinSigma ? kMinSigma : s);
    }
    p.pairs = valid;

    Iteration it{};
    // The model divides by the scales, so they must not start at zero like the angles and offsets.
    it.a[P_SX] = it.a[P_SY] = it.a[P_SZ] = 1.0;
    if (type == 1) UTL_iPrintError("ERROR: UNIMPLEMENTED SW.\n");
    if (type == 3) {
        // The ripple terms have no gradient at zero amplitude and frequency:
        // fit the rotation, skew, scales and offsets first, then start the
        // ripple from the frequencies and phases the slot holds, amplitudes
        // alone before all terms. Without a frequency to start from the
        // ripple stays zero.
        set_fitted(p, 2);
        run_rounds(p, it);
        CoordConversion* old = nullptr;
        if (QS_iGetSetCoordConversion(table, &old, 1) == 0 && old) {
            const int freq[2] = {P_FX, P_FY}, phase[2] = {P_PX, P_PY}, amp[2] = {P_AX, P_AY};
            for (int c = 0; c < 2; ++c) {
                it.a[freq[c]] = old->rippleFreq[c];
                it.a[phase[c]] = old->ripplePhase[c];
                it.a[amp[c]] = 0.0;
            }
        }
        // Both axes need a frequency. With only one, neither ripple is fitted, and the result is
        // still stored as type 3 with zero amplitudes.
        if (it.a[P_FX] != 0.0 && it.a[P_FY] != 0.0) {
            p.type = 3;
            p.m = 8;
            for (int j = 0; j < 6; ++j) p.fitted[j] = j;
            p.fitted[6] = P_AX;
            p.fitted[7] = P_AY;
            run_rounds(p, it);
            set_fitted(p, 3);
            run_rounds(p, it);
        } else {
            set_fitted(p, 2);
        }
    } else {
        set_fitted(p, type);
        run_rounds(p, it);
    }
    // The closing call needs the fitted list of the last rounds, because the stored matrix is laid
    // out by it.
    it.lambda = 0.0;
    fit_step(p, it);
    // This is the mean of the weighted distances: 100 pairs, each 0.1 off with sigma 0.5, give 40
    // / 100 = 0.4. It is written even if storing the table then fails.
    if (mean_error) *mean_error = it.chi / p.pairs;

    CoordConversion t{};
    t.type = type;
    t.camStageAngle = it.a[P_CAM];
    t.xyStageAngle = it.a[P_XY];
    t.sizeScale[0] = it.a[P_SX];
    t.sizeScale[1] = it.a[P_SY];
    t.sizeScale[2] = it.a[P_SZ];
    t.offset[0] = it.a[P_OX];
    t.offset[1] = it.a[P_OY];
    t.offset[2] = it.a[P_OZ];
    const int ripple[3][3] = {{P_AX, P_FX, P_PX}, {P_AY, P_FY, P_PY}, {P_AZ, P_FZ, P_PZ}};
    for (int c = 0; c < 3; ++c) {
        t.furtherScale[c] = 1.0;
        t.rippleAmp[c] = it.a[ripple[c][0]];
        t.rippleFreq[c] = it.a[ripple[c][1]];
        t.ripplePhase[c] = it.a[ripple[c][2]];
    }
    CoordConversion* stored = &t;
    return QS_iGetSetCoordConversion(table, &stored, 2) == 0 ? 0 : 1;
}

}  // extern "C"
