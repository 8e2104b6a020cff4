// Measuring the camera through the library's own operations: the exposure
// for a target intensity and the read noise, conversion gain and dynamic
// range from image pairs over a series of exposures.

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera/lvcam.h"
#include "lvcam_measure.hpp"

namespace {

bool verbose() {
    return iLVCamIsVerbose() != 0;
}

// The zero defaults stand for any statistic that the read does not fill in.
struct Stats {
    float maximum = 0, minimum = 0, mean = 0;
};

// One image of the current set-up into `image`, statistics on, no
// correction, orientation 0.
Stats read_into(int camera, uint16_t** buffer, uint16_t* image) {
    Stats s;
    double photosensor = 0, stamp = 0;
    LVCamRead(camera, buffer, image, &s.maximum, &s.minimum, &s.mean, 100.0f, &photosensor, &stamp,
              nullptr, nullptr, 0, nullptr, 0, 1, 0, nullptr);
    return s;
}

// Mean of b - a and the noise sqrt(sum (b - a - d)^2 / (n - 1) / 2).
void pair_noise(const uint16_t* a, const uint16_t* b, size_t n, double* mean_difference,
                double* noise) {
    // Working on the difference cancels whatever is the same in both images, such as fixed
    // pixel-to-pixel structure. The variance of a difference is twice that of one image, hence the
    // final factor 0.5. Example: a = {10, 10} and b = {12, 14} give differences 2 and 4, d = 3,
    // squares = 2 and a noise of 1. n must not be zero, as the mean divides by it.
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += double(b[i]) - double(a[i]);
    const double d = sum / double(n);
    double squares = 0;
    for (size_t i = 0; i < n; i++) {
        const double r = double(b[i]) - double(a[i]) - d;
        squares += r * r;
    }
    *mean_difference = d;
    *noise = n > 1 ? std::sqrt(squares / double(n - 1) * 0.5) : 0.0;
}

// Null, empty and "Unknown" in any letter case all count as having no name, which keeps them out
// of the record's file name.
bool named(const char* name) {
    return name && name[0] && strcasecmp(name, "Unknown") != 0;
}

}  // namespace

namespace lvcam {

// Returns how many leading points to fit, stopping before the first one that fails to rise by
// about 2% over its predecessor, since noise that stops growing with the signal no longer follows
// the straight line. Example: {10, 20, 30, 30.3, 40} returns 3, because 30 * 1.02 = 30.6 exceeds
// 30.3. The step from the first to the second point is not tested, so two points are kept whenever
// there are two.
int fit_point_count(const double* noise2, int count) {
    for (int k = 2; k <= count - 1; k++)
        if (noise2[k - 1] * 1.02 > noise2[k]) return k;
    return count;
}

}  // namespace lvcam

extern "C" {

// Least-squares line y = slope * x + intercept with its correlation r, computed from running sums.
// For x = {1, 2, 3} and y = {2, 4, 6}, d = 6 and e = 24, giving slope 2, intercept 0 and r = 1.
// All three result pointers are written on either return, so they must not be null.
int iLinearFit(const double* x, const double* y, int n, double* slope, double* intercept,
               double* r) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; i++) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    const double e = n * syy - sy * sy;
    // No line can be fitted when there are no points or when all x or all y are equal: d divides
    // the slope and e * d is under the root. The negated comparisons also catch NaN and small
    // negative values from rounding. The fallback r of 0 lets a caller that tests r reject the
    // result.
    if (n < 1 || n * sxx == sx * sx || n * syy == sy * sy || !(d > 0) || !(e > 0)) {
        *slope = 0.0001;
        *intercept = 0;
        *r = 0;
        return 1;
    }
    *slope = (n * sxy - sx * sy) / d;
    *intercept = (sy * sxx - sx * sxy) / d;
    *r = (n * sxy - sx * sy) / std::sqrt(e * d);
    return 0;
}

// Takes one image at each of two trial exposures, draws a line through their peak intensities and
// solves it for the target. Peaks of 1100 at 0.1 s and 2100 at 0.2 s give slope 10000 and
// intercept 100, so a target of 5100 needs 0.5 s. The last exposure set here is the longer trial,
// not the answer, so the caller has to set the result itself.
int LVCamFindBestExp(int camera, uint16_t** buffer, float* exposure, float target, float exposure1,
                     float exposure2, float longest) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamFindBestExp") != 0) return 1;
    if (verbose())
        std::printf("Determining best exposure (exp 1/2/max=%.3f/%.3f/%.3f, target=%.0f)...\n",
                    double(exposure1), double(exposure2), double(longest), double(target));
    // Largest count the pixel depth can hold, for example 65535 at 16 bits.
    const double full = std::ldexp(1.0, c->bits_per_pixel) - 1.0;
    if (target > full) {
        std::fprintf(stderr, "LVCamFindBestExp: the target intensity must be less than %f", full);
        return 1;
    }
    // Ordering the trials makes the difference below non-negative, so callers may pass them either
    // way round.
    if (exposure1 > exposure2) std::swap(exposure1, exposure2);
    // The trials must lie at least two minimum exposures apart, since the slope divides by their
    // distance.
    if (2.0f * c->min_exposure > exposure2 - exposure1) {
        std::fprintf(stderr, "LVCamFindBestExp: error with exposure range.\n");
        return 1;
    }
    // Negative dimensions count as zero, and at least one pixel is allocated so that the read gets
    // a real pointer.
    const size_t n = size_t(std::max(c->nx, 0)) * size_t(std::max(c->ny, 0));
    std::vector<uint16_t> image;
    try {
        image.resize(std::max<size_t>(n, 1));
    } catch (...) {
        std::fprintf(stderr,
                     "LVCamFindBestExp: unable to allocate memory while finding best "
                     "intensity.\n");
        return 1;
    }
    const float trial[2] = {exposure1, exposure2};
    double intensity[2];
    for (int k = 0; k < 2; k++) {
        LVCamSetExp(camera, buffer, 1, trial[k]);
        LVCamExpose(camera, buffer, 1);
        // The fit uses the brightest pixel rather than the mean, so the target is a limit on the
        // peak.
        intensity[k] = read_into(camera, buffer, image.data()).maximum;
    }
    if (verbose())
        std::printf("LVCamBestExp: Exp1/Intensity1 = %.2f/%.2f, Exp2/Intensity2 = %.2f/%.2f.\n",
                    double(exposure1), intensity[0], double(exposure2), intensity[1]);
    const double slope = (intensity[1] - intensity[0]) / (double(exposure2) - exposure1);
    const double intercept = intensity[1] - double(exposure2) * slope;
    if (verbose()) std::printf("LVCamFindBestExp: slope=%f, intercept=%f\n", slope, intercept);
    // Also stops a zero or negative slope before the division below. Two saturated trials end here
    // too, because equal peaks give a slope of 0.
    if (slope < 20.0) {
        std::fprintf(stderr,
                     "LVCamFindBestExp: failure due to insufficient detector response (%.1f "
                     "counts/sec).\n",
                     slope);
        return LVCAM_TOO_LITTLE_RESPONSE;
    }
    double found = (target - intercept) / slope;
    // A target below the intercept would need a negative time, so the shorter trial exposure
    // stands in.
    if (found < 0) found = exposure1;
    if (verbose())
        std::printf("LVCamFindBestExp: target exposure=%f, target intensity=%f\n", found,
                    double(target));
    // Stored before the range checks, so the caller still gets the computed exposure along with a
    // too-short or too-long code.
    if (exposure) *exposure = float(found);
    int result = 0;
    if (found < 2.0 * c->min_exposure) {
        std::fprintf(stderr, "LVCamFindBestExp: required exposure too short.\n");
        result = LVCAM_EXPOSURE_TOO_SHORT;
    }
    // Tested last, so this code replaces the too-short one if both apply.
    if (found > longest) {
        std::fprintf(stderr, "LVCamFindBestExp: required exposure too long.\n");
        result = LVCAM_EXPOSURE_TOO_LONG;
    }
    return result;
}

// Mode 0 measures one image pair at the priming exposure; any other mode searches for a low and a
// high exposure, takes eight pairs between them and fits the conversion gain. The read noise comes
// from a dark pair in both modes, while electrons_per_count is written only outside mode 0. Either
// output pointer may be null. The order matters: the dark mean and read noise must exist before
// the series, which subtracts them from each point.
int LVCamMeasurePerformance(int camera, uint16_t** buffer, int mode, float* electrons_per_count,
                            float* read_noise, const char* folder, float priming_exposure,
                            FILE* file) {
    CamInfo* c = nullptr;
    if (LVCamCheckCamera(camera, &c, "LVCamMeasurePerformance") != 0) return 1;
    const long nx = c->nx, ny = c->ny;
    if (nx * ny <= 0) {
        std::fprintf(stderr, "LVCamMeasurePerformance: invalid image dimensions (%ldx%ld).\n", nx,
                     ny);
        return 1;
    }
    std::printf("LVCamMeasurePerformance: NX,NY=%ld,%ld, BX,BY=%d,%d, EXP1=%.6f\n", nx, ny,
                c->bin_x, c->bin_y, double(priming_exposure));
    LVCamConfig(camera, buffer, int(nx), int(ny), -1, -1, -1.0f, c->bin_x, c->bin_y, -1);
    // The upper limit is applied last, so it wins if the two limits conflict.
    float priming = std::min(std::max(priming_exposure, c->min_exposure), c->max_exposure);
    if (priming < 0.001f) {
        std::fprintf(stderr,
                     "LVCamMeasurePerformance: invalid priming exposure. Setting to %.3f secs\n",
                     0.1);
        priming = 0.1f;
    }
    LVCamSetExp(camera, buffer, 1, priming);
    const double full = std::ldexp(1.0, c->bits_per_pixel) - 1.0;
    const size_t n = size_t(nx) * size_t(ny);

    std::vector<uint16_t> a, b;
    try {
        a.resize(n);
        b.resize(n);
    } catch (...) {
        std::fprintf(stderr, "LVCamMeasurePerformance: memory allocation problem.\n");
        return 1;
    }

    // With equal ends and no step, the series below runs exactly once; mode 0 keeps these values.
    double low = priming, high = priming, step = 0;
    int shown_count = 1;
    if (mode != 0) {
        // Checks the light level at the shortest exposure. The first image is read and discarded,
        // and only the second one's mean is judged.
        LVCamSetExp(camera, buffer, 1, c->min_exposure);
        LVCamExpose(camera, buffer, 2);
        read_into(camera, buffer, a.data());
        LVCamExpose(camera, buffer, 2);
        const double m = read_into(camera, buffer, b.data()).mean;
        if (m > 0.5 * full) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: too much light is reaching the camera.\n");
            std::fprintf(stderr,
                         "                         A \"zero\" sec exposure yields %.0f counts.\n",
                         m);
            std::fprintf(stderr, "Is an appropriate target in place?\n");
            return 1;
        }
        // Aims at 5% of full scale, or 10% above the shortest-exposure level if that is already
        // higher. At 16 bits, m = 1000 gives 3276.75 and m = 5000 gives 5500. As m is at most half
        // of full scale here, the target stays within the range LVCamFindBestExp accepts.
        const double low_target = m > 0.05 * full ? 1.1 * m : 0.05 * full;
        float found = 0;
        // The trials are 0.4 * priming apart, and LVCamFindBestExp wants two minimum exposures
        // between them, so priming must be at least about five times the minimum exposure.
        int rc = LVCamFindBestExp(camera, buffer, &found, float(low_target), 0.1f * priming,
                                  0.5f * priming, 5.0f);
        low = found;
        if (rc != 0 || low < 0.001) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: unable to measure the intensity standard (1a, "
                         "%d, %.3f).\n",
                         rc, low);
            std::fprintf(stderr, "Is an appropriate target in place?\n");
            return 1;
        }
        // Ten times the exposure for 5% should land near 50% if the response is linear, so the
        // next trials bracket that guess by 20%. With low = 0.05 they are 0.4 and 0.6 s.
        const double p = std::min(0.5 * c->max_exposure, 10.0 * low);
        found = 0;
        rc = LVCamFindBestExp(camera, buffer, &found, float(0.5 * full), float(0.8 * p),
                              float(1.2 * p), 0.999f * c->max_exposure);
        high = found;
        if (rc != 0 || high < 0.1 || high < low) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: unable to measure the intensity standard (1b, "
                         "%d, %.3f/%.3f).\n",
                         rc, low, high);
            std::fprintf(stderr, "Is an appropriate target in place?\n");
            return 1;
        }
        found = 0;
        // Repeats the search with trials only 10% either side of the first answer, so the line is
        // drawn close to where it will be used.
        rc = LVCamFindBestExp(camera, buffer, &found, float(0.5 * full), float(0.9 * high),
                              float(1.1 * high), 0.999f * c->max_exposure);
        if (rc != 0) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: inconsistent response from target (2, %d, "
                         "%.3f).\n",
                         rc, double(found));
            return 1;
        }
        high = found;
        // Checked again because the second search has just replaced high.
        if (high <= low || low < c->min_exposure || low > c->max_exposure ||
            high < c->min_exposure || high > c->max_exposure) {
            std::fprintf(stderr, "LVCamMeasurePerformance: invalid exposure times (%.3f/%.3f).\n",
                         low, high);
            return 1;
        }
        // Seven steps make eight exposures with both ends included: 0.1 to 0.8 s gives steps of
        // 0.1 s.
        step = (high - low) / 7.0;
        shown_count = 8;
    }

    // One slot more than the series needs, and the loop checks this limit before storing a point.
    const int room = mode == 0 ? 2 : 9;
    std::vector<double> signal, noise2, difference;
    try {
        signal.resize(size_t(room));
        noise2.resize(size_t(room));
        difference.resize(size_t(room));
    } catch (...) {
        std::fprintf(stderr, "LVCamMeasurePerformance: memory allocation problem (2).\n");
        return 1;
    }

    // Dark pair: the read noise.
    Stats dark;
    // Each pass overwrites the same buffer, so the first two dark images are dropped and the third
    // becomes the first half of the pair.
    for (int k = 0; k < 3; k++) {
        LVCamDark(camera, buffer, 2, c->min_exposure);
        read_into(camera, buffer, a.data());
    }
    LVCamDark(camera, buffer, 1, c->min_exposure);
    // These statistics describe the second dark image alone; its mean is the offset taken off
    // every signal value later.
    dark = read_into(camera, buffer, b.data());
    double d0 = 0, sigma_r = 0;
    pair_noise(a.data(), b.data(), n, &d0, &sigma_r);
    std::printf("Dark image stats:  %.2f / %.2f / %.2f (avg diff=%.2f)\n", double(dark.minimum),
                double(dark.maximum), double(dark.mean), d0);
    // Two identical dark images would give zero, and the electronic dynamic range divides by this
    // value.
    sigma_r = std::max(sigma_r, 0.0001);
    if (read_noise) *read_noise = float(sigma_r);

    // The series.
    double smallest_u = 0, largest_u = 0, best_snr = 0, largest_signal = 0;
    double last_exposure = low, last_mean = 0;
    bool first_u = true;
    int count = 0;
    for (;;) {
        // Exposures from L in whole steps, so rounding never drops the last.
        const double t = low + count * step;
        if (count >= room) {
            std::fprintf(stderr, "LVCamMeasurePerformance: internal exposure sequence error.\n");
            return 1;
        }
        std::printf("Acquiring exposure %d of %d (%.3f secs)...\n", count + 1, shown_count, t);
        LVCamSetExp(camera, buffer, 1, float(t));
        LVCamExpose(camera, buffer, 2);
        read_into(camera, buffer, a.data());
        LVCamExpose(camera, buffer, 2);
        last_mean = read_into(camera, buffer, b.data()).mean;
        last_exposure = t;
        double sum_u = 0;
        for (size_t i = 0; i < n; i++) {
            // Minimum and maximum are taken over the pair average of each pixel and run across the
            // whole series, not just the last exposure.
            const double u = (double(a[i]) + double(b[i])) * 0.5;
            sum_u += u;
            if (first_u || u < smallest_u) smallest_u = u;
            if (first_u || u > largest_u) largest_u = u;
            first_u = false;
        }
        double d = 0, sigma = 0;
        pair_noise(a.data(), b.data(), n, &d, &sigma);
        // Mean signal above the dark level. The floor keeps it positive, because logarithms are
        // taken of it in the report.
        const double s = std::max(sum_u / double(n) - dark.mean, 0.0001);
        best_snr = std::max(best_snr, s / std::max(sigma, 0.00001));
        largest_signal = std::max(largest_signal, s);
        const double variance = sigma >= 0.00001 ? sigma * sigma : 0.0000000001;
        // Independent noise adds in squares, so removing the read noise leaves the part caused by
        // light: sigma 5 and read noise 3 give 25 - 9 = 16. The floor keeps the value positive
        // when the read noise is the larger.
        const double n2 = std::max(variance - sigma_r * sigma_r, 0.00001);
        signal[size_t(count)] = s;
        noise2[size_t(count)] = n2;
        difference[size_t(count)] = d;
        count++;
        std::printf(" - signal=%12.4f, avg diff=%12.6f, avg noise=%8.4f, n2=%8.4f\n", s, d,
                    std::max(sigma, 0.00001), n2);
        // count has already been advanced, so this is the exposure of the following pass. The
        // allowance of a millionth of a step keeps rounding from cutting off the final point at
        // high.
        const double next = low + count * step;
        if (mode == 0 || step <= 0 || !(high + 1e-6 * step >= next)) break;
    }

    double slope = 0, intercept = 0, r = 0;
    int fitted = count;
    if (mode != 0 && count >= 2) {
        fitted = lvcam::fit_point_count(noise2.data(), count);
        // Noise squared is x and signal is y, so the slope is electrons per count: with photon
        // noise, the variance in electrons equals the number of electrons. A signal of 1000 counts
        // with a variance of 500 means 2 electrons per count.
        iLinearFit(noise2.data(), signal.data(), fitted, &slope, &intercept, &r);
        // Only a well-correlated fit updates the camera record. Otherwise the record keeps its
        // earlier gain and the caller gets 0, which also covers a failed fit, where r is 0.
        if (r > 0.8) {
            c->electrons_per_count = float(slope);
            if (electrons_per_count) *electrons_per_count = float(slope);
        } else if (electrons_per_count) {
            *electrons_per_count = 0.0f;
        }
    }

    // The loop stores at least one point before it can end normally, so this index is valid.
    const double last_signal = signal[size_t(count - 1)];
    // Ranges are given as log2 for bits and 20 * log10 for decibels, so a ratio of 1024 reads as
    // 10 bits or 60.2 dB.
    const double total_bits = std::log2(largest_signal);
    const double electronic = largest_signal / sigma_r;
    char report[2048];
    if (mode != 0)
        std::snprintf(
            report, sizeof report,
            "Signal and Noise Statistics:\n\t\tSignal-to-Noise Ratio=%.1f\n\t\tSignal "
            "Min=%.0f\n\t\tSignal Max=%.0f\n\t\tSignal Mean=%.2f\n\nDynamic Range:\n\t\tTotal "
            "%.1f bits (%.1f dB)\n\t\tElectronic %.1f bits (%.1f dB)\n\t\tEffective %.1f bits "
            "(%.1f dB)\n\nConditions:\n\t\t%.0f%% Full-well\n\t\tExposure Time=%.3f "
            "seconds\n\t\tCamera Gain=%.2f electrons/count\n\nDark Current "
            "Statistics:\n\t\tRead-Noise=%.2f counts\n\t\tRead-Noise=%.1f "
            "electrons\n\t\tMin=%.0f\n\t\tMax=%.0f\n\t\tMean=%.2f\n",
            best_snr, smallest_u - dark.mean, largest_u - dark.mean, last_signal, total_bits,
            20.0 * std::log10(largest_signal), std::log2(electronic), 20.0 * std::log10(electronic),
            std::log2(best_snr), 20.0 * std::log10(best_snr), last_mean * 100.0 / full,
            last_exposure, slope, sigma_r, slope * sigma_r, double(dark.minimum),
            double(dark.maximum), double(dark.mean));
    else
        std::snprintf(
            report, sizeof report,
            "Signal and Noise Statistics:\n\t\tSignal-to-Noise Ratio=%.1f\n\t\tSignal "
            "Min=%.0f\n\t\tSignal Max=%.0f\n\t\tSignal Mean=%.2f\n\nDynamic Range:\n\t\tTotal "
            "%.1f bits (%.1f dB)\n\t\tElectronic %.1f bits (%.1f dB)\n\t\tEffective %.1f bits "
            "(%.1f dB)\n\nConditions:\n\t\t%.0f%% Full-well\n\t\tExposure Time=%.3f "
            "seconds\n\nDark Current Statistics:\n\t\tRead-Noise=%.2f "
            "counts\n\t\tMin=%.0f\n\t\tMax=%.0f\n\t\tMean=%.2f\n",
            best_snr, smallest_u - dark.mean, largest_u - dark.mean, last_signal, total_bits,
            20.0 * std::log10(largest_signal), std::log2(electronic), 20.0 * std::log10(electronic),
            std::log2(best_snr), 20.0 * std::log10(best_snr), last_mean * 100.0 / full,
            last_exposure, sigma_r, double(dark.minimum), double(dark.maximum), double(dark.mean));

    FILE* out = file;
    bool opened = false;
    // A stream passed by the caller takes precedence; the folder is used only without one.
    if (!out && folder && folder[0]) {
        std::string path = std::string(folder) + "/Camera_performance_record";
        if (named(c->type_name)) path += std::string("_") + c->type_name;
        if (named(c->chip_name)) path += std::string("_") + c->chip_name;
        std::printf("%s\n", path.c_str());
        // Opens up the permissions of an existing record before appending. The result is ignored
        // because the file may not exist yet.
        chmod(path.c_str(), 0666);
        out = std::fopen(path.c_str(), "a");
        if (out) {
            opened = true;
        } else {
            std::fprintf(stderr, "LVCamMeasurePerformance: unable to open %s.\n", path.c_str());
        }
    }
    if (out) {
        const time_t now = std::time(nullptr);
        char date[32];
        ctime_r(&now, date);
        // ctime_r ends its text with a newline, so the format adds none.
        std::fprintf(out, "======================================== %s", date);
        std::fprintf(out, "%s\n\n", report);
        if (mode != 0) {
            std::fprintf(out, "Variance versus Signal Data:\n");
            std::fprintf(out,
                         "\t\tSlope=%f (e-/count)\n\t\tIntercept=%f (counts)\n\t\tR=%f (n=%d)\n\n",
                         slope, intercept, r, fitted);
            std::fprintf(out, "Signal\tNoise2\tAvgDiff\n");
            // Lists every measured point, including those the fit left out; n above tells how many
            // were used.
            for (int k = 0; k < count; k++)
                std::fprintf(out, "%f\t%f\t%f\n", signal[size_t(k)], noise2[size_t(k)],
                             difference[size_t(k)]);
        }
        // Closes only a file opened here; the caller's stream stays open.
        if (opened) std::fclose(out);
    } else {
        // Reached with no stream and no usable folder, or when the record could not be opened. The
        // variance table is not printed in this case.
        std::printf("%s", report);
    }
    return 0;
}

}  // extern "C"
