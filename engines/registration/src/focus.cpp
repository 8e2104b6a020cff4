// Focus image selection and the small tools of the landmark search.
#include <cmath>
#include <cstdio>
#include <limits>

#include "registration/calibration.hpp"

// Scores the planes of one channel by variance over mean to choose the one with most contrast, and
// supplies the numeric steps that locate4c chains into a landmark search. createGaussian builds
// the template, genRange, hist and findMinMaxBin serve the distance and angle histograms, and
// addAngleMask blanks neighbours off the grid directions. For the fit, discSamples gathers the
// pixels around a start point and peakfitfcn_4C passes them to the least-squares solver with
// fitfcn as the model. Nothing here keeps state between calls.
int getfocusimage(int c, const LVFileInfo& info, math::Matrix& out, int& plane) {
    const int w = info.numCols, h = info.numRows;
    plane = -1;
    if (w != h) {
        std::printf("getfocusimage: image is not square (%d x %d)\n", w, h);
        std::fflush(stdout);
        return 1;
    }
    // Starting at 0 with a strict comparison means a flat plane (score 0) or an all-zero one (0/0,
    // NaN) is never chosen, and equal scores keep the lowest z.
    double best = 0;
    std::vector<float> buffer(size_t(w) * size_t(h));
    math::Matrix work(w, h);
    for (int z = 0; z < info.numZ; ++z) {
        // A plane that cannot be reached or read is passed over, so one bad section does not end
        // the search.
        if (LVImgMoveToZWT(info.stream, z, c, 0) != 0) continue;
        if (LVImgRead(info.stream, buffer.data()) != 0) continue;
        for (size_t i = 0; i < buffer.size(); ++i) work.data()[i] = buffer[i];
        const double v = getVar(work);
        if (v > best) {
            best = v;
            plane = z;
        }
    }
    if (plane < 0) return 1;
    // The buffer holds the last plane read, not the best one, so the winner is read again. out is
    // resized only after that succeeds, which leaves it untouched on failure.
    if (LVImgMoveToZWT(info.stream, plane, c, 0) != 0 ||
        LVImgRead(info.stream, buffer.data()) != 0) {
        plane = -1;
        return 1;
    }
    out.resize(w, h);
    for (size_t i = 0; i < buffer.size(); ++i) out.data()[i] = buffer[i];
    return 0;
}

// Variance divided by the mean, so that brightness alone does not win. The 2 x 2 values 1, 1, 3, 3
// have mean 2 and squared deviations summing to 4, giving 4 / (4 * 2) = 0.5.
double getVar(const math::Matrix& m) {
    const Eigen::Index n = m.rows(), q = m.cols();
    const Eigen::Index cols = std::min(n, q);
    const double count = double(n) * double(q);
    double mean = 0;
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < cols; ++j) mean += m(i, j) / count;
    double s = 0;
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < cols; ++j) s += (m(i, j) - mean) * (m(i, j) - mean);
    return s / (count * mean);
}

double findMaxValue(const math::Matrix& m, double& value, int& row, int& col) {
    if (m.size() == 0) {
        value = std::numeric_limits<double>::quiet_NaN();
        row = col = -1;
        return value;
    }
    row = col = 0;
    value = m(0, 0);
    const double* p = m.data();
    const Eigen::Index cols = m.cols();
    for (Eigen::Index i = 0; i < m.size(); ++i)
        if (p[i] > value) {
            value = p[i];
            // The flat index is split as row-major: with 4 columns, index 6 is row 1, column 2.
            row = int(i / cols);
            col = int(i % cols);
        }
    return value;
}

// When all counts are equal, even all zero, the result is 0, so a caller gets the first bin.
int maxIndex(const math::VectorI& v) {
    if (v.size() == 0) return -1;
    int at = 0;
    for (Eigen::Index i = 1; i < v.size(); ++i)
        if (v(i) > v(at)) at = int(i);
    return at;
}

double norm(double a, double b) {
    return std::sqrt(a * a + b * b);
}

// mu counts from 1: n = 9 with mu = 5 puts the peak value 1 at index (4, 4). The template is not
// normalised to unit sum.
void createGaussian(math::Matrix& out, int n, double mu, double sigma) {
    out.resize(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out(i, j) = std::exp(-0.5 * std::pow((j + 1 - mu) / sigma, 2)) *
                        std::exp(-0.5 * std::pow((i + 1 - mu) / sigma, 2));
}

math::Vector genRange(math::Vector& out, double start, double step, double end) {
    const double count = std::trunc((end - start) / step);
    // Written as a negated test so that a NaN count also yields an empty range.
    if (!(count >= 1)) {
        out.resize(0);
        return out;
    }
    // The end value is left out: 0 to 90 in steps of 0.25 gives 360 values, the last 89.75.
    out.resize(Eigen::Index(count));
    double v = start;
    for (Eigen::Index i = 0; i < out.size(); ++i) {
        out(i) = v;
        v += step;
    }
    return out;
}

void hist(bool positive, const math::Matrix& m, const math::Vector& bins, math::VectorI& counts) {
    std::vector<double> kept;
    kept.reserve(size_t(m.size()));
    for (Eigen::Index i = 0; i < m.size(); ++i) {
        const double v = m.data()[i];
        // NaN fails both comparisons, so masked entries drop out whichever sign is asked for.
        if (positive ? v >= 0 : v < 0) kept.push_back(v);
    }
    math::hist(Eigen::Map<const math::Vector>(kept.data(), Eigen::Index(kept.size())), bins,
               counts);
}

int findMinMaxBin(const math::VectorI& counts, const math::Vector& bins, double& first,
                  double& last, double& fullest) {
    first = std::numeric_limits<double>::max();
    last = std::numeric_limits<double>::min();
    int largest = -1;
    for (Eigen::Index i = 0; i < counts.size(); ++i) {
        if (counts(i) == 0) continue;
        // On equal counts the later bin wins: counts 0, 3, 1, 3 over bins 1 to 4 give first 2,
        // last 4 and fullest 4. With no filled bin, fullest keeps the caller's value.
        if (counts(i) >= largest) {
            fullest = bins(i);
            largest = counts(i);
        }
        last = bins(i);
        if (first == std::numeric_limits<double>::max()) first = bins(i);
    }
    return 1;
}

void addAngleMask(math::Matrix& m, const math::Matrix& angles, double a, double b, double d) {
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) {
            if (std::isnan(m(i, j))) continue;
            const double x = angles(i, j);
            // Both ranges include their ends. A NaN angle lies in neither, so its entry is blanked
            // too.
            if ((a - d <= x && x <= a + d) || (b - d <= x && x <= b + d)) continue;
            m(i, j) = std::numeric_limits<double>::quiet_NaN();
        }
}

// Divides by n, not n - 1, so a single landmark has deviation 0; an empty list gives NaN
// throughout.
void centroidStats(const PeakList& list, double& meanAmp, double& stdAmp, double& meanSigma,
                   double& stdSigma, double& meanBg, double& stdBg) {
    const double n = double(list.size());
    auto stats = [&](double PeakInfo::*field, double& mean, double& sd) {
        double s = 0;
        for (const PeakInfo& p : list) s += p.*field;
        mean = s / n;
        double q = 0;
        for (const PeakInfo& p : list) q += (p.*field - mean) * (p.*field - mean);
        sd = std::sqrt(q / n);
    };
    stats(&PeakInfo::amplitude, meanAmp, stdAmp);
    stats(&PeakInfo::sigma, meanSigma, stdSigma);
    stats(&PeakInfo::background, meanBg, stdBg);
}

math::Matrix centroidxy(const PeakList& list) {
    math::Matrix m(Eigen::Index(list.size()), 2);
    for (size_t k = 0; k < list.size(); ++k) {
        m(Eigen::Index(k), 0) = list[k].rowCentre;
        m(Eigen::Index(k), 1) = list[k].colCentre;
    }
    return m;
}

// x holds background, amplitude, row centre, column centre and sigma, in that order, which the
// start values and bounds must follow. One sigma serves both axes.
math::Vector fitfcn(const math::Vector& x, const math::Matrix& positions) {
    math::Vector y(positions.rows());
    for (Eigen::Index i = 0; i < positions.rows(); ++i) {
        const double du = (positions(i, 0) - x(2)) / x(4);
        const double dv = (positions(i, 1) - x(3)) / x(4);
        y(i) = x(1) * std::exp(-0.5 * du * du) * std::exp(-0.5 * dv * dv) + x(0);
    }
    return y;
}

void discSamples(const math::Matrix& image, int radius, double r0, double c0,
                 math::Matrix& positions, math::Vector& values) {
    auto window = [&](double centre, Eigen::Index size, int& lo, int& hi) {
        // Only a bounding box clipped to the image; the disc test below decides. Centre 10 with
        // radius 4 scans 5 to 14 and keeps 6 to 14 along the axis.
        lo = int(centre - radius - 1);
        if (lo <= 0) lo = 0;
        hi = int(centre + radius + 1);
        if (hi > size) hi = int(size);
    };
    int r_lo, r_hi, c_lo, c_hi;
    window(r0, image.rows(), r_lo, r_hi);
    window(c0, image.cols(), c_lo, c_hi);
    std::vector<double> pos, val;
    for (int i = r_lo; i < r_hi; ++i)
        for (int j = c_lo; j < c_hi; ++j)
            if ((i - r0) * (i - r0) + (j - c0) * (j - c0) <= double(radius) * radius) {
                pos.push_back(i);
                pos.push_back(j);
                val.push_back(image(i, j));
            }
    // pos holds row, column pairs back to back, which a row-major map reads as two columns. The
    // assignment copies them before the vectors go out of scope.
    positions = Eigen::Map<const math::Matrix>(pos.data(), Eigen::Index(val.size()), 2);
    values = Eigen::Map<const math::Vector>(val.data(), Eigen::Index(val.size()));
}

math::Vector peakfitfcn_4C(const math::Matrix& image, int radius, const math::Vector& x0,
                           const math::Vector& lower, const math::Vector& upper,
                           const math::OptionList& options) {
    math::Matrix positions;
    math::Vector values;
    // The disc is fixed by the start centre and does not follow the centre as the fit moves it.
    discSamples(image, radius, x0(2), x0(3), positions, values);
    double resnorm = 0, unused = 0;
    int exitflag = 0;
    return math::lsqcurvefit(fitfcn, x0, positions, values, lower, upper, options, resnorm, unused,
                             exitflag);
}
