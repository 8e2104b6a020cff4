// Peak finding against a robust local background.
#include "localization/peaks.hpp"

#include <algorithm>
#include <cmath>

#include "localization/measures.hpp"

namespace localization {
namespace {

// Floor for the median squared deviation in robustMean. When at least half the samples are equal
// that median is 0, and the floor keeps the cut-off just above zero.
constexpr double kEpsilon = 2.220446049250313e-16;

// Median of values[begin, end) by selection; reorders that range.
double medianOf(std::vector<double>& v) {
    // The input must not be empty, because v[mid] is read without a check.
    const std::size_t n = v.size(), mid = n / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    double upper = v[mid];
    if (n % 2) return upper;
    // After nth_element the slots before mid hold nothing larger than v[mid], so their maximum is
    // the lower middle value. For {4, 1, 3, 2}, mid is 2, upper is 3, lower is 2 and the result is
    // 2.5.
    double lower = *std::max_element(v.begin(), v.begin() + mid);
    return (lower + upper) / 2.0;
}

// Separable smoothing with mirrored edges (the edge sample not repeated).
void smooth(const double* frame, int rows, int columns, double sigma, std::vector<double>& out) {
    // The kernel reaches three sigma each way: sigma 1.3 gives L = 4 and nine weights. Sigma must
    // be positive, since the exponent divides by its square.
    const int L = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> weights(2 * L + 1);
    double total = 0.0;
    for (int i = -L; i <= L; ++i) {
        weights[i + L] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
        total += weights[i + L];
    }
    // Scaling the weights to sum to 1 leaves a flat region at its own level, which matters because
    // smoothed values are later compared with a mean taken from the raw frame.
    for (double& w : weights) w /= total;
    // Folds an index back once: with n = 10, -1 becomes 1 and 10 becomes 8. A single fold is
    // enough only while L is smaller than n, so both frame dimensions must exceed L.
    auto mirror = [](int j, int n) {
        if (j < 0) return -j;
        if (j >= n) return 2 * (n - 1) - j;
        return j;
    };
    std::vector<double> pass(static_cast<std::size_t>(rows) * columns);
    for (int r = 0; r < rows; ++r) {
        const double* line = frame + static_cast<std::size_t>(r) * columns;
        double* target = &pass[static_cast<std::size_t>(r) * columns];
        for (int c = 0; c < columns; ++c) {
            double sum = 0.0;
            // Away from the edges the kernel fits inside the line, so the mirror call per sample
            // can be skipped.
            if (c >= L && c + L < columns) {
                for (int i = -L; i <= L; ++i) sum += weights[i + L] * line[c + i];
            } else {
                for (int i = -L; i <= L; ++i) sum += weights[i + L] * line[mirror(c + i, columns)];
            }
            target[c] = sum;
        }
    }
    // The vertical pass adds one weighted row at a time into out, so out has to start at zero.
    // Going row by row reads memory in storage order.
    out.assign(static_cast<std::size_t>(rows) * columns, 0.0);
    for (int r = 0; r < rows; ++r) {
        double* target = &out[static_cast<std::size_t>(r) * columns];
        for (int i = -L; i <= L; ++i) {
            const double* source = &pass[static_cast<std::size_t>(mirror(r + i, rows)) * columns];
            double w = weights[i + L];
            for (int c = 0; c < columns; ++c) target[c] += w * source[c];
        }
    }
}

// Mean and spread of the local background in 11 x 11 blocks, margins filled
// from the nearest covered row and column.
void localBackground(const double* frame, int rows, int columns, std::vector<double>& mean,
                     std::vector<double>& spread) {
    const std::size_t size = static_cast<std::size_t>(rows) * columns;
    mean.assign(size, 0.0);
    spread.assign(size, 0.0);
    // Block centres run 15, 26, 37 and so on. Statistics come from up to 31 x 31 pixels around a
    // centre but fill just the inner 11 x 11, so neighbouring samples overlap while filled blocks
    // abut. With 64 rows the last centre is 48 and rows 10 to 53 are covered.
    const int lastR = std::max(15, rows - 16), lastC = std::max(15, columns - 16);
    int coveredRows = 0, coveredColumns = 0;
    std::vector<double> block;
    for (int R = 15; R <= lastR; R += 11) {
        for (int C = 15; C <= lastC; C += 11) {
            block.clear();
            for (int r = R - 15; r <= std::min(R + 15, rows - 1); ++r)
                for (int c = C - 15; c <= std::min(C + 15, columns - 1); ++c)
                    block.push_back(frame[static_cast<std::size_t>(r) * columns + c]);
            RobustMean rm = robustMean(block);
            for (int r = R - 5; r <= R + 5; ++r)
                for (int c = C - 5; c <= C + 5; ++c) {
                    mean[static_cast<std::size_t>(r) * columns + c] = rm.mean;
                    spread[static_cast<std::size_t>(r) * columns + c] = rm.spread;
                }
            coveredColumns = C + 5;
        }
        coveredRows = R + 5;
    }
    for (auto* map : {&mean, &spread}) {
        auto& m = *map;
        auto at = [&](int r, int c) -> double& {
            return m[static_cast<std::size_t>(r) * columns + c];
        };
        // Covered columns are extended up and down first. The sideways pass below then copies
        // columns 10 and coveredColumns over all rows, which also fills the corners; in the
        // reverse order the corners would copy unfilled zeros.
        for (int c = 10; c <= coveredColumns; ++c) {
            for (int r = 0; r < 10; ++r) at(r, c) = at(10, c);
            for (int r = coveredRows + 1; r < rows; ++r) at(r, c) = at(coveredRows, c);
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 10; ++c) at(r, c) = at(r, 10);
            for (int c = coveredColumns + 1; c < columns; ++c) at(r, c) = at(r, coveredColumns);
        }
    }
}

}  // namespace

// Mean and spread after dropping outliers, judged by squared distance from the median. The
// caller's vector is left unchanged, and empty input returns the default result. For {10, 11, 12,
// 13, 14, 15, 100} the median is 13 and the median squared deviation 4, so the limit is about 79
// and 100 is dropped; the mean is 12.5 and the spread sqrt(19 / 2), about 3.08.
RobustMean robustMean(std::vector<double>& values) {
    RobustMean result;
    if (values.empty()) return result;
    std::vector<double> work(values);
    const double median = medianOf(work);
    for (std::size_t i = 0; i < values.size(); ++i)
        work[i] = (values[i] - median) * (values[i] - median);
    // medianOf reorders work, so this copy keeps deviations[i] paired with values[i] for the
    // selection loop.
    std::vector<double> deviations(work);
    double D = std::max(medianOf(work), kEpsilon);
    // The limit is in squared units: about 19.8 D, or a distance of roughly 4.45 times the square
    // root of D.
    const double limit = 9.0 * 2.19810276 * D;
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (deviations[i] <= limit) {
            sum += values[i];
            squares += deviations[i];
            ++count;
        }
    if (count == 0) return result;
    result.count = count;
    result.mean = sum / count;
    // The squares are taken about the median, not the trimmed mean. With four or fewer kept values
    // the divisor would not be positive, so -1 marks the spread as undefined.
    result.spread = count > 4 ? std::sqrt(squares / (count - 4)) : -1.0;
    return result;
}

// Copies the array into a vector for robustMean. A negative count is treated as zero and gives the
// default result.
RobustMean robustMeanWrapper(const double* values, int count) {
    std::vector<double> v(values, values + std::max(count, 0));
    return robustMean(v);
}

// Keeps candidates whose smoothed value stands significantly above the local background. The test
// is the upper tail of a normal distribution: a value at the mean gives p = 0.5, and one three
// spreads above gives about 0.00135. Input order is preserved.
std::vector<LocalMaximumEntity> generateLocalMaximumEntity(const std::vector<int>& candidates,
                                                           const double* smoothed,
                                                           const double* mean, const double* spread,
                                                           double alphaLocalMax, int columns) {
    std::vector<LocalMaximumEntity> out;
    for (int index : candidates) {
        double v = smoothed[index], m = mean[index], s = spread[index];
        if (!std::isfinite(v) || !std::isfinite(m) || !std::isfinite(s)) continue;
        double p;
        // A perfectly flat background has zero spread, so the division is replaced by a yes or no
        // answer; a value equal to the mean counts as significant.
        if (s == 0.0)
            p = v >= m ? 0.0 : 1.0;
        else
            p = 0.5 * std::erfc((v - m) / s / std::sqrt(2.0));
        if (p < alphaLocalMax) out.push_back({index / columns, index % columns, v, m, p});
    }
    return out;
}

// Finds candidates on the smoothed frame, tests them against the background, then measures shape
// and photons on the raw frame. Peaks come out in row-major order, with multipleCandidate set to 1
// where the shape suggests more than one emitter.
std::vector<PeakEntity> findPeaksFromLocalBkgd(const double* frame, int rows, int columns,
                                               double psfSigma, double overlapThreshold,
                                               double pixelNm, double alphaLocalMax) {
    std::vector<int> fitMask;
    const FitWindow fit = createFitWindow(psfSigma, 2.0, fitMask);
    const int h = fit.halfSize, side = fit.side;

    std::vector<double> smoothed, mean, spread;
    smooth(frame, rows, columns, psfSigma, smoothed);
    localBackground(frame, rows, columns, mean, spread);

    const int r = static_cast<int>(std::floor(psfSigma + 0.5));
    std::vector<std::pair<int, int>> disc;
    for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j)
            if (i * i + j * j <= r * r) disc.emplace_back(i, j);
    // For r of 1 or more the square's corners lie outside the disc, so the maximum starts at 0 and
    // clearly negative pixels cannot become candidates.
    const bool someOutside = disc.size() < std::size_t((2 * r + 1) * (2 * r + 1));
    std::vector<int> candidates;
    for (int row = r; row < rows - r; ++row)
        for (int column = r; column < columns - r; ++column) {
            double largest = someOutside ? 0.0 : -INFINITY;
            for (auto [di, dj] : disc)
                largest = std::fmax(
                    largest, smoothed[static_cast<std::size_t>(row + di) * columns + column + dj]);
            double v = smoothed[static_cast<std::size_t>(row) * columns + column];
            // The disc includes its own centre, so this accepts a pixel that no neighbour exceeds
            // by more than the tolerance. Pixels on a plateau can all qualify.
            if (std::fabs(v - largest) <= 1e-5) candidates.push_back(row * columns + column);
        }
    const auto maxima = generateLocalMaximumEntity(candidates, smoothed.data(), mean.data(),
                                                   spread.data(), alphaLocalMax, columns);

    double a, b;
    // The accepted sharpness band moves up with pixel size. The bounds are strict, so a size of
    // exactly 100 uses 0.15 to 0.65.
    if (pixelNm > 150.0) {
        a = 0.45;
        b = 0.8;
    } else if (pixelNm > 100.0) {
        a = 0.3;
        b = 0.75;
    } else if (pixelNm > 60.0) {
        a = 0.15;
        b = 0.65;
    } else {
        a = 0.1;
        b = 0.4;
    }
    std::vector<PeakEntity> peaks;
    std::vector<double> window(static_cast<std::size_t>(side) * side);
    for (const LocalMaximumEntity& lm : maxima) {
        const double v = lm.smoothedValue, m = lm.background;
        double e0 = overlapThreshold;
        // Faint peaks get a looser ellipticity limit. With a background of 100, a smoothed value
        // of 105 triples the threshold, 115 doubles it and 130 leaves it as given.
        if (v < 1.1 * m)
            e0 = 3.0 * overlapThreshold;
        else if (v < 1.2 * m)
            e0 = 2.0 * overlapThreshold;
        if (lm.column < h || lm.column > columns - h - 1 || lm.row < h || lm.row > rows - h - 1)
            continue;
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j)
                window[i * side + j] =
                    frame[static_cast<std::size_t>(lm.row - h + i) * columns + lm.column - h + j] -
                    m;
        const double S = calculateSharpness(window.data(), side, side, 1);
        PeakEntity peak;
        if (a <= S && S <= b) {
            Ellipse e = fwhmElliptical(window.data(), side, side, side);
            // Width difference relative to the mean width: axes of 3 and 2 give 0.4.
            double E = std::fabs(2.0 * (e.minor - e.major) / (e.minor + e.major));
            // A sharp enough but elongated peak is kept and flagged. Sharpness from a / 2 up to a
            // is flagged without measuring the ellipse, and other values drop the peak.
            peak.multipleCandidate = E < e0 ? 0 : 1;
        } else if (a / 2.0 <= S && S < a) {
            peak.multipleCandidate = 1;
        } else {
            continue;
        }
        double photons = 0.0;
        for (int k = 0; k < side * side; ++k)
            if (fitMask[k]) photons += window[k];
        const double raw = frame[static_cast<std::size_t>(lm.row) * columns + lm.column];
        peak.row = lm.row;
        peak.column = lm.column;
        peak.peakValue = raw;
        peak.background = m;
        peak.photons = photons;
        // Scales the photon sum by the background's share of the raw centre pixel: background 20,
        // raw 100 and 500 photons give 100.
        peak.backgroundPhotons = m / raw * photons;
        peaks.push_back(peak);
    }
    return peaks;
}

}  // namespace localization
