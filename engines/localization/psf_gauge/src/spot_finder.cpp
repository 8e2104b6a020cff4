// Spot finding on one frame and the frame statistics.
#include "psf_gauge/spot_finder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "psf_gauge/elliptical_fit.hpp"

namespace psf_gauge {
namespace {

// Finds bright spots on a frame of doubles stored row by row, fits each one and appends those that
// pass its filters to a feature list. automatedROIFitPSF turns the mean and deviation of the frame
// into a threshold and hands over to findPeaksFromThresholdElliptical. That function repeatedly
// takes the brightest pixel of a working copy, fits the untouched pixels around it and blanks the
// disc, until the peak falls below the threshold or blanking has no effect. Candidates are then
// screened together by width, shape, border and distance. A per-thread trace pointer, when set,
// records picks and fit time.
constexpr double kPi = 3.14159265358979323846;
constexpr double kFourRootPi = 7.0898154036220635;
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// 1.4826^2, the squared consistency factor of the median absolute deviation.
constexpr double kMadFactorSquared = 2.19810276;

// Works on its own copy, so the caller's order survives; robustMean relies on this because it
// pairs values with deviations by position. The input must not be empty, since n = 0 would index
// before the start. An even count averages the two middle values: {1, 2, 4, 9} gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

// The value with the highest count, the smallest on ties (values is
// reordered; not empty). A not-a-number equals nothing, itself included.
double commonest(std::vector<double>& values) {
    // Not-a-number values sort last. A plain less-than would not be a valid ordering for std::sort
    // once one of them is present.
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    double mode = values[0];
    std::size_t most = 0;
    for (std::size_t k = 0; k < values.size();) {
        std::size_t end = k + 1;
        while (end < values.size() && values[end] == values[k]) ++end;
        // The strict comparison lets the first of equally long runs win, and runs come in
        // ascending order: {5, 3, 5, 3, 9} sorts to 3, 3, 5, 5, 9 and yields 3. Each not-a-number
        // forms a run of length 1 at the end, so it can win only when nothing else is there.
        if (end - k > most) {
            most = end - k;
            mode = values[k];
        }
        k = end;
    }
    return mode;
}

// The brightest value of every column of the working copy, kept current
// as picks blank parts of it. Yields the same pick as a scan of the whole
// frame, column by column and top to bottom.
class PeakTracker {
  public:
    // Keeps a pointer to the frame, not a copy. The pixels must stay in place for the tracker's
    // lifetime, and each column that is written to needs a refresh before the next peak call.
    PeakTracker(const double* frame, int rows, int columns)
        : frame_(frame), rows_(rows), columns_(columns), best_(columns), row_(columns) {
        for (int c = 0; c < columns; ++c) refresh(c);
    }

    // Rescans one column. Starting from 0 with a strict comparison leaves row at -1 when no value
    // is positive, ignores not-a-number, and keeps the topmost of equal maxima.
    void refresh(int column) {
        double best = 0.0;
        int row = -1;
        const double* p = frame_ + column;
        for (int r = 0; r < rows_; ++r, p += columns_)
            if (*p > best) {
                best = *p;
                row = r;
            }
        best_[column] = best;
        row_[column] = row;
    }

    // False (and 0 at (0, 0)) when no value exceeds 0.
    bool peak(double& value, int& row, int& column) const {
        double best = 0.0;
        int bestColumn = -1;
        // Columns run left to right and only a strictly larger value replaces the best, so equal
        // peaks resolve to the leftmost column.
        for (int c = 0; c < columns_; ++c)
            if (row_[c] >= 0 && best_[c] > best) {
                best = best_[c];
                bestColumn = c;
            }
        if (bestColumn < 0) {
            value = 0.0;
            row = column = 0;
            return false;
        }
        value = best;
        row = row_[bestColumn];
        column = bestColumn;
        return true;
    }

  private:
    const double* frame_;
    int rows_, columns_;
    std::vector<double> best_;
    std::vector<int> row_;
};

// One pointer per thread, so threads working on different frames do not write into each other's
// trace.
thread_local PickTrace* pickTrace = nullptr;

}  // namespace

// Affects later searches on the calling thread only. The trace must outlive them; a null pointer
// turns recording off.
void tracePicks(PickTrace* trace) {
    pickTrace = trace;
}

double SubResolutionFeatureEntity::dist(const SubResolutionFeatureEntity& other) const {
    const double dy = y - other.y, dx = x - other.x;
    return std::sqrt(dy * dy + dx * dx);
}

void createFitWindow(double sigma, double factor, int& halfWidth, int& side,
                     std::vector<int>& mask) {
    // The disc has a radius of at least 3 pixels; the negated comparison also replaces a
    // not-a-number by 3. For sigma 1.3 and factor 2 the radius 2.6 becomes 3, so halfWidth is 4
    // and side is 9.
    double radius = sigma * factor;
    if (!(radius > 3.0)) radius = 3.0;
    halfWidth = static_cast<int>(radius) + 1;
    side = 2 * halfWidth + 1;
    // Appends to mask without clearing it, so the caller must pass an empty vector. As halfWidth
    // exceeds the radius, the outermost ring is 0; radius 3 sets 29 of the 81 cells.
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double di = i - halfWidth, dj = j - halfWidth;
            mask.push_back(dj * dj + di * di <= radius * radius ? 1 : 0);
        }
}

// Averages the column means, which equals the plain mean apart from rounding. The order of the
// additions decides the last bits of the result.
double calculateImageMean(const double* frame, int rows, int columns) {
    double total = 0.0;
    for (int c = 0; c < columns; ++c) {
        double column = 0.0;
        for (int r = 0; r < rows; ++r) column += frame[static_cast<std::size_t>(r) * columns + c];
        total += column / rows;
    }
    return total / columns;
}

// Takes the mode of the column modes, which can differ from the mode of all pixels. Columns {4, 4,
// 6, 6}, {4, 4, 6, 6} and {6, 6, 6, 6} have modes 4, 4 and 6, so the result is 4 although 6 is the
// commoner pixel. commonest reorders its argument, hence the refill of column on each pass.
double calculateImageMode(const double* frame, int rows, int columns) {
    std::vector<double> column(rows), modes;
    modes.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) column[r] = frame[static_cast<std::size_t>(r) * columns + c];
        if (rows > 0) modes.push_back(commonest(column));
    }
    return modes.empty() ? 0.0 : commonest(modes);
}

void calculateImagePeak(const double* frame, int rows, int columns, double& peak, int& peakRow,
                        int& peakColumn) {
    PeakTracker(frame, rows, columns).peak(peak, peakRow, peakColumn);
}

void statisticsImage(const double* frame, int rows, int columns, double& mean, double& mode,
                     double& peak, int& peakRow, int& peakColumn) {
    mean = calculateImageMean(frame, rows, columns);
    mode = calculateImageMode(frame, rows, columns);
    calculateImagePeak(frame, rows, columns, peak, peakRow, peakColumn);
}

void robustMean(const std::vector<double>& values, double out[3],
                std::vector<std::uint64_t>& inliers) {
    // out holds the mean, the standard deviation and the number of inliers; -1 marks a value that
    // could not be computed. Empty input leaves these defaults.
    out[0] = -1.0;
    out[1] = -1.0;
    out[2] = 0.0;
    if (values.empty()) return;
    const double centre = median(values);
    std::vector<double> deviation(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        deviation[k] = (values[k] - centre) * (values[k] - centre);
    const double spread = median(deviation);
    // A value is an inlier when it lies within three robust standard deviations of the median: the
    // squared deviation over the scaled squared spread must not exceed 9. For {1, 1.1, 1.2, 1.3,
    // 5} the median is 1.2 and the spread 0.01, so 5 scores about 657 and is dropped while 1
    // scores about 1.8. The epsilon floor avoids a division by zero when over half the values are
    // equal.
    const double scale = spread > kMachineEpsilon ? 1.0 / (spread * kMadFactorSquared)
                                                  : 1.0 / (kMadFactorSquared * kMachineEpsilon);
    double sum = 0.0, squares = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (scale * deviation[k] <= 9.0) {
            sum += values[k];
            squares += deviation[k];
            ++count;
            // Positions are appended in ascending order and refer to values, so a caller can use
            // them to index a parallel list.
            inliers.push_back(k);
        }
    if (count == 0) return;
    out[0] = sum / count;
    // The squares are taken about the median, not the mean, and four or fewer inliers give no
    // deviation.
    out[1] = count > 4 ? std::sqrt(squares / (count - 4)) : -1.0;
    out[2] = static_cast<double>(count);
}

SharpnessRange sharpnessRange(double pixelSize) {
    // The limits are strict, so a size of exactly 150 falls into the second band and exactly 60
    // into the last.
    if (pixelSize > 150) return {0.225, 0.8};
    if (pixelSize > 100) return {0.15, 0.75};
    if (pixelSize > 60) return {0.075, 0.65};
    return {0.05, 0.4};
}

void findPeaksFromThresholdElliptical(const double* frame, int rows, int columns, double sigma,
                                      double windowFactor, double threshold,
                                      double /*overlapThreshold*/, double pixelSize,
                                      double resolution, double /*frameMean*/,
                                      std::vector<SubResolutionFeatureEntity>& features) {
    int h = 0, n = 0;
    std::vector<int> mask;
    createFitWindow(sigma, windowFactor, h, n, mask);
    double mean = 0, mode = 0, peak = 0;
    int r = 0, q = 0;
    mean = calculateImageMean(frame, rows, columns);
    mode = calculateImageMode(frame, rows, columns);

    // Terms of the localization precision a / N + k / N^2, in squared pixels for N photons. The
    // 1/12 is the variance of a position spread evenly over one pixel. With sigma 1.3 and mode
    // 100, a is about 1.773, background about 1062 and k about 16540; 10000 photons then give a
    // precision of about 0.0185 pixels.
    const double a = sigma * sigma + 1.0 / 12.0;
    const double background = 2.0 * mode * kPi * sigma * sigma;
    const double k = sigma * sigma * sigma * kFourRootPi * background;
    const SharpnessRange range = sharpnessRange(pixelSize);

    // Picks are made on this copy and blanked in it, while fits read the original frame, so
    // blanking one spot does not distort the fit of its neighbour. The tracker points into the
    // vector, which must not be resized.
    std::vector<double> work(frame, frame + static_cast<std::size_t>(rows) * columns);
    PeakTracker tracker(work.data(), rows, columns);
    bool found = tracker.peak(peak, r, q);
    std::vector<double> window(static_cast<std::size_t>(n) * n);
    std::vector<SubResolutionFeatureEntity> candidates;

    while (found && peak >= threshold) {
        if (pickTrace) {
            pickTrace->rows.push_back(r);
            pickTrace->columns.push_back(q);
        }
        // The whole window must lie inside the frame: with h = 4 and 64 rows, r runs from 4 to 59.
        // A pick nearer the border is not fitted but is still blanked below, so that the search
        // moves on.
        if (r >= h && r <= rows - h - 1 && q >= h && q <= columns - h - 1) {
            for (int i = 0; i < n; ++i)
                std::memcpy(window.data() + static_cast<std::size_t>(i) * n,
                            frame + static_cast<std::size_t>(r - h + i) * columns + (q - h),
                            sizeof(double) * n);
            double sigmaX = 0, sigmaY = 0, centreX = 0, centreY = 0, sharpness = 0;
            const auto fitStart = pickTrace ? std::chrono::steady_clock::now()
                                            : std::chrono::steady_clock::time_point{};
            const int fitted =
                findPSFWidthROI(window.data(), n, n, sigmaX, sigmaY, centreX, centreY);
            if (pickTrace) {
                pickTrace->fitSeconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - fitStart)
                        .count();
                ++pickTrace->fits;
            }
            // The sharpness is computed only after a successful fit, and a not-a-number fails both
            // range checks.
            if (fitted == 0 && calculateSharpness(window.data(), n, n, 1, sharpness) == 0 &&
                sharpness >= range.lowest && sharpness <= range.highest) {
                double photons = 0.0;
                for (std::size_t w = 0; w < window.size(); ++w) photons += mask[w] * window[w];
                const double precision = std::sqrt(a / photons + k / (photons * photons));
                // Compares the precision with the resolution in the unit of pixelSize. A photon
                // sum of zero makes the precision infinite or not-a-number, and either fails this
                // test.
                if (pixelSize * precision <= resolution) {
                    SubResolutionFeatureEntity c;
                    // The real division makes the middle of a 9-pixel window 4.5, so a centreY of
                    // 4.5 places the spot exactly at row r.
                    c.y = r + centreY - n / 2.0;
                    c.x = q + centreX - n / 2.0;
                    c.yPrecision = c.xPrecision = precision;
                    c.photons = photons;
                    c.sigmaY = sigmaY;
                    c.sigmaX = sigmaX;
                    c.backgroundPhotons = background;
                    candidates.push_back(c);
                }
            }
        }
        // Blank the pick's disc with the frame mean.
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            const int row = r - h + i;
            if (row < 0 || row >= rows) continue;
            for (int j = 0; j < n; ++j) {
                const int column = q - h + j;
                if (column < 0 || column >= columns) continue;
                double& v = work[static_cast<std::size_t>(row) * columns + column];
                const double m = mask[static_cast<std::size_t>(i) * n + j];
                const double blanked = (1.0 - m) * v + m * mean;
                if (std::memcmp(&blanked, &v, sizeof v) != 0) changed = true;
                v = blanked;
            }
        }
        // A blanking that changes nothing would pick the same pixel again.
        if (!changed) break;
        // Only the columns under the window can have changed, so the others keep their stored
        // maxima.
        for (int column = std::max(q - h, 0); column <= std::min(q + h, columns - 1); ++column)
            tracker.refresh(column);
        found = tracker.peak(peak, r, q);
    }

    // Screens by the larger width of each candidate. Only the inlier positions are used from
    // robustMean, and they index candidates because widths has the same order.
    std::vector<double> widths;
    widths.reserve(candidates.size());
    for (const SubResolutionFeatureEntity& c : candidates)
        widths.push_back(c.sigmaX > c.sigmaY ? c.sigmaX : c.sigmaY);
    double summary[3];
    std::vector<std::uint64_t> positions;
    robustMean(widths, summary, positions);
    std::vector<SubResolutionFeatureEntity> inliers;
    inliers.reserve(positions.size());
    for (std::uint64_t p : positions) inliers.push_back(candidates[p]);

    // The minimum distance to a neighbour and to the border, 6.5 pixels for sigma 1.3.
    const double d = 5.0 * sigma;
    for (std::size_t i = 0; i < inliers.size(); ++i) {
        const SubResolutionFeatureEntity& s = inliers[i];
        // The width difference is taken relative to the mean width: 1.2 and 1.4 give 0.154 and
        // pass, 1.2 and 1.5 give 0.222 and fail.
        const bool shaped = s.sigmaY <= 10.0 && s.sigmaX <= 10.0 &&
                            std::fabs(2.0 * (s.sigmaY - s.sigmaX) / (s.sigmaY + s.sigmaX)) < 0.2;
        const bool inside = s.y >= d && s.x >= d && s.y <= rows - d && s.x <= columns - d;
        bool kept = true;
        // Compares against the complete, unchanged inlier list, so of two spots closer than d both
        // are dropped, whichever comes first.
        for (std::size_t j = 0; j < inliers.size() && kept; ++j)
            if (j != i) kept = shaped && inside && s.dist(inliers[j]) >= d;
        if (kept) features.push_back(s);
    }
}

void automatedROIFitPSF(const double* frame, int rows, int columns, double wavelength,
                        double numericalAperture, double pixelSize, SpotSettings& settings,
                        std::vector<SubResolutionFeatureEntity>& features) {
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) sum += frame[k];
    const double mean = sum / count;
    double squares = 0.0;
    for (std::size_t k = 0; k < count; ++k) squares += (frame[k] - mean) * (frame[k] - mean);
    // Sample deviation with count - 1. A single pixel gives 0 / 0, and the resulting not-a-number
    // threshold lets no pick through.
    const double deviation = std::sqrt(squares / (count - 1));

    // A negative width means that none was given. The derived value is written back to settings,
    // so later calls with the same settings reuse it. Wavelength and pixelSize share a unit: 520,
    // aperture 1.4 and pixel size 100 give 0.78, raised to 1.0; pixel size 50 gives 1.56.
    if (settings.psfWidth < 0) {
        settings.psfWidth = 0.21 * wavelength / numericalAperture / pixelSize;
        if (settings.psfWidth < 1.0) settings.psfWidth = 1.0;
    }
    const double threshold = mean + settings.intensityThresholdFactor * deviation;
    // The Rayleigh distance, used as the upper limit for the precision of a spot; 520 at aperture
    // 1.4 gives about 226.6.
    const double resolution = 0.61 * wavelength / numericalAperture;
    findPeaksFromThresholdElliptical(frame, rows, columns, settings.psfWidth, 2.0, threshold,
                                     settings.overlapThreshold, pixelSize, resolution, mean,
                                     features);
}

void dumpWindow(const double* window, int rows, int columns, int feature, const double p[6]) {
    // The fixed text takes 21 characters, so feature numbers of up to 8 digits fit with the
    // terminator; snprintf cuts off longer ones.
    char name[30];
    std::snprintf(name, sizeof name, "TestData/feature_%03d.txt", feature);
    std::FILE* out = std::fopen(name, "w");
    // The folder is not created here; without it nothing is written and the caller is not told.
    if (!out) return;
    std::fprintf(out, "# solution %f %f %f %f %f %f\n", p[0], p[1], p[2], p[3], p[4], p[5]);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) std::fprintf(out, "%.0f ", window[i * columns + j]);
        std::fputc('\n', out);
    }
    std::fclose(out);
}

}  // namespace psf_gauge
