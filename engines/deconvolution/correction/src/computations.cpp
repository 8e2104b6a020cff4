// Chebyshev least-squares fit and its evaluation, the polynomial and bleach
// scale tables, and the Z-line test with its repairs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correction/correction.hpp"

namespace correction {

// Solves the least-squares problem by QR of the weighted matrix instead of the normal equations,
// whose condition number would be the square of the matrix's. Every check comes before a[] is
// written, so a refused fit leaves the caller's coefficients alone.
bool chebyshev_fit(const double* x, const double* y, const double* w, int m, int k, double* a) {
    if (k < 1 || m < k) return false;
    for (int i = 0; i < m; ++i)
        if (!(w[i] > 0)) return false;
    std::vector<double> sorted(x, x + m);
    std::sort(sorted.begin(), sorted.end());
    // One distinct x fewer than there are coefficients is let through: the matrix then lacks one
    // rank, and the back substitution settles the undetermined coefficient as zero.
    int distinct = int(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    if (distinct < k - 1) return false;

    // Householder QR of the weighted Chebyshev matrix (column-major m x k).
    std::vector<double> q(std::size_t(m) * k), b(m);
    for (int i = 0; i < m; ++i) {
        double t0 = 1, t1 = x[i];
        for (int j = 0; j < k; ++j) {
            // T_j = 2x T_(j-1) - T_(j-2), with t0 and t1 holding the two previous terms from j = 2
            // on. For x = 0.5 the row runs 1, 0.5, -0.5, -1 before weighting.
            double t = j == 0 ? 1.0 : j == 1 ? x[i] : 2 * x[i] * t1 - t0;
            if (j >= 2) {
                t0 = t1;
                t1 = t;
            }
            q[std::size_t(j) * m + i] = w[i] * t;
        }
        b[i] = w[i] * y[i];
    }
    std::vector<double> diagonal(k, 0);
    for (int j = 0; j < k; ++j) {
        double* col = &q[std::size_t(j) * m];
        double norm = 0;
        for (int i = j; i < m; ++i) norm += col[i] * col[i];
        norm = std::sqrt(norm);
        if (norm == 0) continue;
        // The sign opposite to col[j] makes the subtraction below add magnitudes, so no digits
        // cancel.
        double alpha = col[j] > 0 ? -norm : norm;
        col[j] -= alpha;
        double vnorm = 0;
        for (int i = j; i < m; ++i) vnorm += col[i] * col[i];
        // The reflection vector overwrites the column from its diagonal down, so the diagonal of R
        // is kept here. The entries of R above it stay in q for the back substitution.
        diagonal[j] = alpha;
        if (vnorm == 0) continue;
        for (int c = j + 1; c < k; ++c) {
            double* other = &q[std::size_t(c) * m];
            double dot = 0;
            for (int i = j; i < m; ++i) dot += col[i] * other[i];
            double f = 2 * dot / vnorm;
            for (int i = j; i < m; ++i) other[i] -= f * col[i];
        }
        // The right-hand side gets the same reflection as the columns, so Q itself need not be
        // formed.
        double dot = 0;
        for (int i = j; i < m; ++i) dot += col[i] * b[i];
        double f = 2 * dot / vnorm;
        for (int i = j; i < m; ++i) b[i] -= f * col[i];
    }
    // Back substitution; a column without weight (too few distinct
    // abscissae) gets a zero coefficient.
    std::vector<double> c(k, 0);
    // The first column is the weights alone (T_0 = 1), so its diagonal gives the scale against
    // which the others count as zero.
    const double tiny = 1e-13 * std::fabs(diagonal[0]);
    for (int j = k - 1; j >= 0; --j) {
        if (std::fabs(diagonal[j]) <= tiny) continue;
        double sum = b[j];
        for (int l = j + 1; l < k; ++l) sum -= q[std::size_t(l) * m + j] * c[l];
        c[j] = sum / diagonal[j];
    }
    for (int j = 0; j < k; ++j) a[j] = c[j];
    a[0] *= 2;  // the series halves its first coefficient
    return true;
}

// For a = {2, 3, 4} and x = 0.5 the loop gives 4, then 7, and the result is 0.5 * 7 - 4 + 1 = 0.5,
// the same as 1 + 3 * 0.5 + 4 * (-0.5).
double chebyshev_value(const double* a, int k, double x) {
    if (k < 1 || std::fabs(x) > 1) return 0;
    if (k == 1) return a[0] / 2;
    double b1 = 0, b2 = 0;
    for (int j = k - 1; j >= 1; --j) {
        double b0 = 2 * x * b1 - b2 + a[j];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + a[0] / 2;
}

void fit_scale(const double* y, const double* mean, float* scale, int nz, int order, int z_first,
               int z_last) {
    if (nz < 1 || z_last <= z_first) return;
    std::vector<double> x(nz), w(nz), a(std::max(order, 1));
    for (int z = 0; z < nz; ++z) {
        int file_z = z_first + z;
        // Maps the file's Z range onto [-1, 1]: with z_first 4 and z_last 8, section 5 gives (1 -
        // 3) / 4 = -0.5. nz must not exceed z_last - z_first + 1, or x passes 1, where
        // chebyshev_value returns 0.
        x[z] = double((file_z - z_first) - (z_last - file_z)) / double(z_last - z_first);
        // The weight is the inverse of the error: an intensity of 200 has an error of 2 and a
        // weight of 0.5. A negative intensity gives a negative weight, which chebyshev_fit
        // refuses, and scale stays as it was.
        w[z] = 1.0 / (0.01 * y[z]);
    }
    if (!chebyshev_fit(x.data(), y, w.data(), nz, order, a.data())) return;
    for (int z = 0; z < nz; ++z) scale[z] = float(chebyshev_value(a.data(), order, x[z]) / mean[z]);
}

BleachFit apply_bleach_correction(float* scale, const double* mean, int nz, int verbose) {
    BleachFit fit;
    if (nz < 2) return fit;
    std::vector<double> y(nz);
    double sum_y = 0, sum_z = 0;
    for (int z = 0; z < nz; ++z) {
        // The floor keeps the logarithm finite when a section's scaled mean is zero or negative.
        y[z] = std::log(std::max(1e-20, double(scale[z]) * mean[z]));
        sum_y += y[z];
        sum_z += z;
    }
    const double zbar = sum_z / nz, ybar = sum_y / nz;
    double sxy = 0, sxx = 0;
    for (int z = 0; z < nz; ++z) {
        sxy += (z - zbar) * (y[z] - ybar);
        sxx += (z - zbar) * (z - zbar);
    }
    if (sxx < 1e-30) sxx = 1;
    fit.slope = sxy / sxx;
    fit.intercept = (sum_y - fit.slope * sum_z) / nz;
    for (int z = 0; z < nz; ++z) {
        double r = y[z] - fit.intercept - fit.slope * z;
        fit.chi += r * r;
    }
    if (verbose)
        std::printf("Bleach fit slope=%f, intercept=%f, chisq=%f\n", fit.slope, fit.intercept,
                    fit.chi);
    // Written as a negation so that a NaN slope is turned away too. The fit's numbers are still
    // returned, with applied false and scale untouched.
    if (!(fit.slope > 0)) {
        std::fflush(stdout);
        std::fprintf(stderr, "Photobleaching correction disabled. Best-fit slope is <0 (%.5e).\n",
                     fit.slope);
        return fit;
    }
    // Levels the fitted trend to its value at section 0, which keeps its scale. With a slope of
    // 0.1, section 5 is multiplied by exp(-0.5), about 0.607.
    for (int z = 0; z < nz; ++z) scale[z] = float(scale[z] * std::exp(-fit.slope * z));
    fit.applied = true;
    return fit;
}

// For each pixel, finds the gain r that best maps its values over Z onto the mean of its eight
// neighbours, by least squares: r = sum(v * mean) / sum(v * v). A pixel reading 200 among
// neighbours of 100 in every section gets r = 0.5. The outermost rows and columns lack some
// neighbours, so they are not tested and keep gain 1.
bool zline_test(const std::function<const float*(int)>& section, const float* scale, int nx, int ny,
                int nz, double threshold, bool smoothing, std::vector<float>& gain,
                std::vector<BadPixel>& bad) {
    const std::size_t n = std::size_t(nx) * std::size_t(ny);
    gain.assign(n, 1.0f);
    bad.clear();
    if (nx < 3 || ny < 3) return true;
    std::vector<float> sum_a(n, 0.0f), sum_b(n, 0.0f);
    for (int z = 0; z < nz; ++z) {
        const float* v = section(z);
        if (!v) continue;
        // Both sums are products of two pixel values, so the section's scale enters squared.
        const float s = scale[z] * scale[z];
        for (int y = 1; y <= ny - 2; ++y)
            for (int x = 1; x <= nx - 2; ++x) {
                const std::size_t i = std::size_t(y) * nx + x;
                const float* up = v + i - nx;
                const float* down = v + i + nx;
                float neighbours =
                    up[-1] + up[0] + up[1] + v[i - 1] + v[i + 1] + down[-1] + down[0] + down[1];
                sum_a[i] += s * v[i] * v[i];
                sum_b[i] += s * 0.125f * v[i] * neighbours;
            }
    }
    const double t = threshold > 0 ? threshold : 1.0;
    static const int pairs[16][2] = {{1, 0}, {0, 1},  {1, 1}, {1, -1}, {2, 0}, {0, 2},
                                     {2, 2}, {2, -2}, {3, 0}, {0, 3},  {3, 3}, {3, -3},
                                     {4, 0}, {0, 4},  {4, 4}, {4, -4}};
    int warnings = 0;
    for (int y = 1; y <= ny - 2; ++y)
        for (int x = 1; x <= nx - 2; ++x) {
            const std::size_t i = std::size_t(y) * nx + x;
            // A pixel that is zero in every section has no ratio; the huge value puts it outside
            // the accepted band.
            double r = sum_a[i] == 0 ? 1e30 : double(sum_b[i]) / double(sum_a[i]);
            // The band is symmetric as a ratio: a threshold of 2 accepts 0.5 to 2.
            if (r >= 1.0 / t && r <= t) {
                gain[i] = smoothing ? float(r) : 1.0f;
                continue;
            }
            gain[i] = 1.0f;
            bool placed = false;
            for (const auto& p : pairs) {
                int x1 = x + p[0], y1 = y + p[1], x2 = x - p[0], y2 = y - p[1];
                if (x1 < 0 || x1 >= nx || y1 < 0 || y1 >= ny || x2 < 0 || x2 >= nx || y2 < 0 ||
                    y2 >= ny)
                    continue;
                // The partners lie at equal distances on opposite sides, so their mean
                // interpolates linearly at the pixel.
                bad.push_back({i, std::size_t(y1) * nx + x1, std::size_t(y2) * nx + x2});
                placed = true;
                break;
            }
            if (!placed && warnings < 10) {
                std::printf("evenora: warning, unable to correct pixel at (%d,%d)\n", x, y);
                if (++warnings == 10) std::printf("    ----- Repeated warnings suppressed -----\n");
            }
            // Reaching the limit already counts as too many, so a successful test returns at most
            // kMaxBadPixels - 1 entries.
            if (int(bad.size()) >= kMaxBadPixels) {
                std::printf("WARNING: too many bad pixels detected (%d/%d).\n", int(bad.size()),
                            kMaxBadPixels);
                std::printf("         Disabling Z-line correction.\n");
                bad.clear();
                gain.assign(n, 1.0f);
                return false;
            }
        }
    if (!bad.empty()) {
        std::printf("evenora: replaced %d bad pixels.\n", int(bad.size()));
        std::printf("Replacing %d pixels...\n", int(bad.size()));
    }
    return true;
}

void apply_correction(float* plane, std::size_t n, const std::vector<BadPixel>& bad,
                      const std::vector<float>& gain, float scale, float offset) {
    // Repairs are made in place and before scaling, so a later entry may read a pixel that an
    // earlier one replaced; the list order affects the result.
    for (const BadPixel& p : bad) plane[p.pixel] = 0.5f * (plane[p.first] + plane[p.second]);
    // Only the signal above the offset is scaled: 110 with offset 10, scale 1.5 and gain 1 becomes
    // 160.
    for (std::size_t i = 0; i < n; ++i) plane[i] = (plane[i] - offset) * scale * gain[i] + offset;
}

}  // namespace correction
