// Landmark search: pass 1 takes the best template matches one after another
// and learns the bead grid from the nearest-neighbour distances; every
// landmark is fitted; pass 2 keeps landmarks with two neighbours on the grid.
#include <cmath>
#include <cstdio>
#include <limits>

#include "math/knnsearch.hpp"
#include "math/xcorr2.hpp"
#include "registration/calibration.hpp"

namespace {

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The maximum of a matrix in row-major scan order (first one on ties), kept
// per row so that only the rows an erase touched are scanned again.
class RowMaxima {
  public:
    explicit RowMaxima(const math::Matrix& m) : m_(m), value_(m.rows()), col_(m.rows()) {
        for (Eigen::Index r = 0; r < m.rows(); ++r) rescan(r);
    }
    // After the entries [c0, c1) of row r were set to 0: the row's maximum
    // stays unless it was among them or 0 could now rank first (a maximum
    // not above 0).
    void erased(Eigen::Index r, Eigen::Index c0, Eigen::Index c1) {
        if ((col_[r] >= c0 && col_[r] < c1) || !(value_[r] > 0)) rescan(r);
    }
    void rescan(Eigen::Index r) {
        const double* p = m_.data() + r * m_.cols();
        double v = p[0];
        Eigen::Index at = 0;
        for (Eigen::Index j = 1; j < m_.cols(); ++j)
            if (p[j] > v) {
                v = p[j];
                at = j;
            }
        value_[r] = v;
        col_[r] = at;
    }
    // As findMaxValue: starts at (0, 0), strictly greater values replace it.
    double max(int& row, int& col) const {
        double v = m_(0, 0);
        row = col = 0;
        for (Eigen::Index r = 0; r < m_.rows(); ++r)
            if (value_[r] > v) {
                v = value_[r];
                row = int(r);
                col = int(col_[r]);
            }
        return v;
    }

  private:
    const math::Matrix& m_;
    std::vector<double> value_;
    std::vector<Eigen::Index> col_;
};

}  // namespace

int locate4c(const math::Matrix& image, int kind, PeakList& peaks) {
    if (kind == 1) line("locate4c: locating landmark centroids in reference image");
    if (kind == 2) line("locate4c: locating landmark centroids in warped image");
    if (image.size() == 0) return 0;

    const int R = int(image.rows()), N = int(image.cols());
    const double imageMax = image.maxCoeff();
    const bool large = N > 512;
    const int n = large ? 17 : 9;
    const double centre = large ? 9 : 5;
    const double tsigma = large ? 1.0 : 0.5;
    const int s = large ? 8 : 4;
    const int fitRadius = large ? 8 : 4;
    const int w = (n - 1) / 2;
    if (g_verboseFlg) line("locate4c pass 1 cross-correlation peak locator");
    if (g_diagnosticFlg) {
        std::printf("locate4c: expected maximum peak number: %d\n", 2000);
        std::printf("locate4c: template peak sigma: %f\n", tsigma);
        std::fflush(stdout);
    }

    math::Matrix tmpl, x;
    createGaussian(tmpl, n, centre, tsigma);
    math::normxcorr2(tmpl, image, x);
    math::Matrix W = x.block(w, w, R, N).cwiseProduct(image);
    RowMaxima maxima(W);

    int peakCount = 0, borderCount = 0, expectedMax = 2000, latchCount = 2000;
    bool latched = false, perfect = false;
    int stableRun = 0, perfectRun = 0, perfectCount = -1;
    double gridDistance = 0, separation = 0;
    int estimate = 0;
    // Nearest other landmark of every landmark, as knnsearch "k,2" gives it,
    // kept as landmarks arrive.
    std::vector<double> nearest;

    do {
        ++peakCount;
        int r, c;
        const double v = maxima.max(r, c);
        if (!(v > 0)) {  // nothing left to take
            --peakCount;
            break;
        }
        const int radius = 2 * s;
        for (int i = std::max(0, r - radius); i < std::min(r + radius, R); ++i) {
            const int j0 = std::max(0, c - radius), j1 = std::min(c + radius, N);
            for (int j = j0; j < j1; ++j)
                if (norm(i - r, j - c) <= radius) W(i, j) = 0;
            maxima.erased(i, j0, j1);
        }
        if (r < 4 || r > R - 3 || c < 4 || c > N - 3) {
            ++borderCount;
            --peakCount;
            continue;
        }
        peaks.emplace_back(r, c, v, image(r, c));
        {
            const size_t k = peaks.size() - 1;
            double best = std::numeric_limits<double>::max();
            for (size_t j = 0; j < k; ++j) {
                const double d0 = double(peaks[j].row) - double(r);
                const double d1 = double(peaks[j].col) - double(c);
                const double d = std::sqrt(0.0 + d0 * d0 + d1 * d1);
                if (d < nearest[j]) nearest[j] = d;
                if (d < best) best = d;
            }
            nearest.push_back(best);
        }
        if (peaks.size() < 2) continue;

        double m = 0;
        for (double d : nearest) m = std::max(m, d);
        math::Vector centres;
        genRange(centres, 1, 1, std::ceil(m));
        if (centres.size() == 0) continue;
        math::VectorI counts;
        math::hist(Eigen::Map<const math::Vector>(nearest.data(), Eigen::Index(nearest.size())),
                   centres, counts);
        double minD = 0, maxD = 0, mode = 0;
        findMinMaxBin(counts, centres, minD, maxD, mode);
        gridDistance = mode;
        if (g_diagnosticFlg) {
            std::printf("%4.4d: minD %.0f maxD %.0f maxP %.0f r %d c %d\n", peakCount, minD, maxD,
                        mode, r, c);
            std::fflush(stdout);
        }
        // A grid distance needs the majority of the distances within 2 of it:
        // with a handful of scattered landmarks every bin holds one distance
        // and the largest would pass for the grid, latching the expected count
        // far below the beads present. Jitter and rounding spread a real grid
        // over neighbouring bins, so the bins around the mode count with it.
        int nearMode = 0;
        for (Eigen::Index b = std::max<Eigen::Index>(0, Eigen::Index(mode) - 3);
             b < std::min<Eigen::Index>(counts.size(), Eigen::Index(mode) + 2); ++b)
            nearMode += counts(b);
        const bool established = 2 * size_t(nearMode) > nearest.size();
        if (established && std::abs(mode - maxD) <= 2) {
            ++stableRun;
            if (stableRun > 4 && !latched) {
                latched = true;
                latchCount = peakCount;
                if (g_diagnosticFlg) {
                    std::printf("locate4c: unlatch peak: %d\n", peakCount);
                    std::fflush(stdout);
                }
            }
        } else {
            stableRun = 0;
        }
        separation = mode;
        const int k = int(N / (mode + 0.5));
        estimate = k * k + k;
        // The expected count can only fall, so it follows an estimate only
        // once the landmarks found fill half of it: the first, brightest
        // landmarks may lie on a patch of larger spacing than the whole grid.
        if (peakCount >= latchCount && 2 * peakCount >= estimate && estimate < expectedMax - 10) {
            expectedMax = estimate;
            if (g_diagnosticFlg) {
                std::printf("locate4c: updated expected maximum peak number: %d\n", expectedMax);
                std::fflush(stdout);
            }
        }
        const int newRun =
            (std::abs(mode - maxD) <= 2 && std::abs(mode - minD) <= 2) ? perfectRun + 1 : 0;
        // Likewise a clean patch taken first is no perfect grid: the landmarks
        // before the first off-grid one must fill half the estimate.
        if (perfectRun > 4 && std::abs(mode - minD) >= 5 && minD >= 5 &&
            2 * (peakCount - 1) >= estimate) {
            perfect = true;
            perfectCount = peakCount - 1;
            if (g_verboseFlg) {
                std::printf("locate4c: perfect pattern peaks detected : %d\n", perfectCount);
                std::fflush(stdout);
            }
        }
        perfectRun = newRun;
    } while (expectedMax > peakCount);

    if (g_verboseFlg) line("locate4c: fitting located peaks to Gaussian + flat background profile");
    const size_t toFit = perfect ? std::min(size_t(perfectCount), peaks.size()) : peaks.size();
    math::Vector lower(5), upper(5);
    lower << 0, 0, 1, 1, 0.1;
    upper << imageMax, imageMax, N, N, 10 * tsigma;
    const math::OptionList options =
        math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
    for (size_t i = 0; i < toFit; ++i) {
        PeakInfo& p = peaks[i];
        math::Vector x0(5);
        x0 << 100, image(p.row, p.col), p.row, p.col, tsigma;
        const math::Vector fit = peakfitfcn_4C(image, fitRadius, x0, lower, upper, options);
        p.background = fit(0);
        p.amplitude = fit(1);
        p.rowCentre = fit(2);
        p.colCentre = fit(3);
        p.sigma = fit(4);
    }
    for (size_t i = peaks.size(); i-- > 0;) {
        if (peaks[i].rowCentre > 0) continue;
        if (g_verboseFlg) {
            std::printf("erasing: %4.4d %d %d (%.3f)\n", int(i), peaks[i].row, peaks[i].col,
                        peaks[i].rowCentre);
            std::fflush(stdout);
        }
        peaks.erase(peaks.begin() + long(i));
    }
    if (g_verboseFlg) {
        double ma, sa, ms, ss, mb, sb;
        centroidStats(peaks, ma, sa, ms, ss, mb, sb);
        std::printf("locate4c: mean & std centroid peaks:  %.3f %.3f\n", ma, sa);
        std::printf("locate4c: mean & std centroid sigma:  %.3f %.3f\n", ms, ss);
        std::printf("locate4c: mean & std centroid background:  %.3f %.3f\n", mb, sb);
        std::printf("locate4c: maximum number of expected peaks:  %d\n", expectedMax);
        std::printf("locate4c: estimated number of peaks:  %d\n", estimate);
        std::printf("locate4c: number of located peaks:  %d\n", int(peaks.size()));
        std::printf("locate4c: number of border peaks:  %d\n", borderCount);
        std::printf("locate4c: peak separation distance:  %.2f\n", separation);
        std::fflush(stdout);
    }
    if (perfect) {
        if (g_verboseFlg) line("locate4c: perfect grid detected - skipping pass 2");
        return 1;
    }

    if (g_verboseFlg) line("locate4c: pass 2 cross-correlation peak locator");
    std::printf("locate4c: grid distance: %.0f\n", gridDistance);
    std::fflush(stdout);
    const math::Matrix P = centroidxy(peaks);
    const Eigen::Index count = P.rows();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    math::Matrix M = math::Matrix::Constant(count, 9, nan), A = M;
    if (count > 0) {
        math::MatrixI idx;
        math::Matrix dist;
        math::knnsearch(P, P, "k,10", idx, dist);
        for (Eigen::Index i = 0; i < count; ++i)
            for (Eigen::Index q = 1; q <= 9 && q < count; ++q) {
                const double d = dist(i, q);
                if (gridDistance - 2 <= d && d <= gridDistance + 2) M(i, q - 1) = 1;
                const Eigen::Index o = idx(i, q);
                double dr, dc;
                if (P(i, 0) >= P(o, 0)) {
                    dr = P(i, 0) - P(o, 0);
                    dc = P(i, 1) - P(o, 1);
                } else {
                    dr = P(o, 0) - P(i, 0);
                    dc = P(o, 1) - P(i, 1);
                }
                A(i, q - 1) = std::atan(dc / dr) * 180 / 3.141592653589793;
            }
    }
    const math::Matrix B = M.cwiseProduct(A);
    math::Vector pos, neg;
    genRange(pos, 0, 0.25, 90);
    genRange(neg, -90, 0.25, 0);
    math::VectorI pc, nc;
    hist(true, B, pos, pc);
    hist(false, B, neg, nc);
    const double a1 = pos(maxIndex(pc)), a2 = neg(maxIndex(nc));
    if (g_diagnosticFlg) {
        std::printf("locate4c: grid angles: %.2f, %.2f\n", a1, a2);
        std::fflush(stdout);
    }
    if (std::abs(a1) - a2 - 90 >= 2) {
        if (g_verboseFlg) {
            std::printf("locate4c: grid angles are not 90 degrees apart: %f %f\n", a1, a2);
            std::fflush(stdout);
        }
        return 0;
    }
    addAngleMask(M, A, a1, a2, 2);
    const math::Vector kept = math::nansum(M, 1);
    for (Eigen::Index i = count; i-- > 0;)
        if (kept(i) <= 1) peaks.erase(peaks.begin() + long(i));
    std::printf("locate4c: found %d peaks\n", int(peaks.size()));
    std::fflush(stdout);
    return 1;
}
