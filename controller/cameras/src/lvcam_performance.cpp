// Camera characterisation against an evenly lit target: the exposure for a
// target mean from two test exposures, and read noise, signal, noise,
// dynamic range and the photon-transfer conversion gain with a report.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mc770/controller.h"
#include "mc770/lvcam.h"

namespace {

// All three start at zero, so they are defined even when a read stores nothing in them.
struct Stats {
    float maximum = 0, minimum = 0, mean = 0;
};

// Exposes (mode 2) and reads one frame with statistics into `image`.
int shoot(int camera, void** image_buffer, std::vector<uint16_t>& image, Stats* s) {
    LVCamDrvExpose(camera, image_buffer, 2);
    // Statistics are on, while no dark frame, slope, offset, bad-pixel list or transform is asked
    // for, so the numbers describe the counts as read. The caller must have sized `image` for the
    // whole frame beforehand.
    return LVCamDrvRead(camera, image_buffer, image.data(), &s->maximum, &s->minimum, &s->mean,
                        nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 1, 0, nullptr,
                        nullptr);
}

// Mean of B - A and the pair noise sqrt(sum((B - A) - mean)^2 / (n - 1) / 2).
void pair_noise(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, double* mean_diff,
                double* noise) {
    // Both frames must have the same size, because the size of `a` bounds the reads from `b` too.
    const size_t n = a.size();
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(b[i]) - a[i];
    const double m = n ? sum / n : 0;
    // A difference carries the variance of both frames, hence the half at the end. For a = {10,
    // 12} and b = {14, 12} the differences are 4 and 0, the mean 2, ss 8, and the noise sqrt(8 / 1
    // * 0.5) = 2.
    double ss = 0;
    for (size_t i = 0; i < n; ++i) {
        // Working on differences cancels the fixed pattern common to both frames, and subtracting
        // m takes out an even change of brightness between them.
        const double d = static_cast<double>(b[i]) - a[i] - m;
        ss += d * d;
    }
    *mean_diff = m;
    *noise = n > 1 ? std::sqrt(ss / static_cast<double>(n - 1) * 0.5) : 0.0;
}

// Mean of the pixelwise average of two frames of equal size, 0 for empty ones.
double mean_of_pair(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (static_cast<double>(a[i]) + b[i]) * 0.5;
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

}  // namespace

extern "C" {

// Least-squares line that gives x as a function of y: x = slope * y + intercept, with r as the
// correlation. For y = {1, 2, 3} and x = {2, 4, 6}, den is 3 * 14 - 36 = 6, the slope (84 - 72) /
// 6 = 2, the intercept 0 and r 1.
int LVCamLinearFit(const double* y, const double* x, int count, double* slope, double* intercept,
                   double* r) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < count; ++i) {
        sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
    }
    const double n = count;
    // No spread in x or in y would make a divisor below zero. Counts of 0 and 1 end here as well,
    // and the caller gets a tiny nonzero slope with r = 0.
    if (n * syy == sy * sy || n * sxx == sx * sx) {
        *slope = 0.0001, *intercept = 0, *r = 0;
        return 1;
    }
    const double den = n * syy - sy * sy;
    *slope = (n * sxy - sx * sy) / den;
    *intercept = (sx * syy - sy * sxy) / den;
    *r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * den);
    return 0;
}

// Reads the mean at two exposures, draws a straight line through them and solves it for the
// target. Returns 0 on success, 1 for unusable arguments or lack of memory, and an LVCAM_BEST_EXP
// code otherwise. The camera is left at the longer test exposure, so the caller has to set its own
// again.
int LVCamFindBestExp(int camera, void** image_buffer, float target, float e1, float e2,
                     float maximum, float* best) {
    LVCamDrvInfo* r = nullptr;
    if (LVCamDrvCheckCamera(camera, &r, "LVCamFindBestExp") != 0) return 1;
    const bool verbose = LVCamDrvGetVerbose() != 0;
    if (verbose)
        std::printf(
            "Determining best exposure (exp 1/2/max=%.3f/%.3f/%.3f, target=%.0f, %dx%d)...\n", e1,
            e2, maximum, target, r->nx, r->ny);
    const float full = static_cast<float>(std::pow(2.0, r->bitsPerPixel) - 1.0);
    if (target > full) {
        std::fprintf(stderr, "LVCamFindBestExp: the target intensity must be less than %f", full);
        return 1;
    }
    if (e1 > e2) std::swap(e1, e2);
    const float d = e2 - e1;
    // The two exposures must differ by at least twice the shortest exposure. This also keeps d,
    // the divisor of the slope, away from zero when both are equal.
    if (d < 2.0f * r->minExp) {
        std::fprintf(stderr, "LVCamFindBestExp: error with exposure range (%.3f,%.3f,%.3f).\n", e1,
                     e2, r->minExp);
        return 1;
    }
    std::vector<uint16_t> image;
    try {
        // Negative dimensions count as 0 here, so they cannot turn into a huge unsigned size.
        image.resize(static_cast<size_t>(std::max(r->nx, 0)) * std::max(r->ny, 0));
    } catch (...) {
        std::fprintf(stderr,
                     "LVCamFindBestExp: unable to allocate memory while finding best intensity.\n");
        return 1;
    }
    Stats s1, s2;
    LVCamDrvSetExp(camera, image_buffer, e1, 0);
    shoot(camera, image_buffer, image, &s1);
    LVCamDrvSetExp(camera, image_buffer, e2, 0);
    shoot(camera, image_buffer, image, &s2);
    if (verbose)
        std::printf(
            "LVCamBestExp: Exp1/MMM = %.2f/%.0f/%.0f/%.0f, Exp2/MMM = %.2f/%.0f/%.0f/%.0f.\n", e1,
            s1.minimum, s1.maximum, s1.mean, e2, s2.minimum, s2.maximum, s2.mean);
    // The slope is in counts per second. Means of 300 at 0.1 s and 1100 at 0.5 s give a slope of
    // 2000 and an intercept of 100, so a target of 2100 needs 1.0 s.
    const double slope = (static_cast<double>(s2.mean) - s1.mean) / d;
    const double intercept = s2.mean - slope * e2;
    if (verbose) std::printf("LVCamFindBestExp: slope=%f, intercept=%f\n", slope, intercept);
    // The exposures are floats: a slope short of 20 by their rounding passes.
    if (slope < 20.0 - 1e-4) {
        std::fprintf(stderr,
                     "LVCamFindBestExp: failure due to insufficient detector response (%.1f "
                     "counts/sec).\n",
                     slope);
        return LVCAM_BEST_EXP_FAILED_3;
    }
    double b = (target - intercept) / slope;
    // A target below the intercept, the level at zero exposure, would need negative time; the
    // shorter test exposure stands in for it.
    if (b < 0) b = e1;
    if (verbose)
        std::printf("LVCamFindBestExp: target exposure=%f, target intensity=%f\n", b, target);
    // Stored before the range checks, so a caller also gets the computed exposure together with a
    // too-short or too-long code. The earlier returns leave `best` untouched.
    if (best) *best = static_cast<float>(b);
    int result = 0;
    if (b < 2.0 * r->minExp) {
        std::fprintf(stderr, "LVCamFindBestExp: required exposure too short.\n");
        result = LVCAM_BEST_EXP_FAILED_2;
    }
    // Tested last, so this code wins when `maximum` is so small that both limits are broken.
    if (b > maximum) {
        std::fprintf(stderr, "LVCamFindBestExp: required exposure too long.\n");
        result = LVCAM_BEST_EXP_FAILED_1;
    }
    return result;
}

// With gain_flag set, this finds exposures for about 5% and 50% of full scale and measures eight
// steps between them; without it, it measures only the priming exposure. `gain_out` is written
// only in the first case, and `read_noise_out` once the dark frames are done.
void LVCamMeasurePerformance(int camera, void** image_buffer, float priming, int gain_flag,
                             float* gain_out, float* read_noise_out, const char* folder,
                             FILE* stream) {
    LVCamDrvInfo* r = nullptr;
    if (LVCamDrvCheckCamera(camera, &r, "LVCamMeasurePerformance") != 0) return;
    float remembered = 0;
    LVCamDrvGetExp(camera, &remembered);
    // The exposure is changed many times below, so each return from here on must call this first.
    // A remembered value that is not positive is not set again.
    auto restore = [&] {
        if (remembered > 0) LVCamDrvSetExp(camera, image_buffer, remembered, 0);
    };
    if (static_cast<long>(r->nx) * r->ny < 1) {
        std::fprintf(stderr, "LVCamMeasurePerformance: invalid image dimensions (%dx%d).\n", r->nx,
                     r->ny);
        restore();
        return;
    }
    std::printf("LVCamMeasurePerformance: NX,NY=%d,%d, BX,BY=%d,%d, EXP1=%.3f\n", r->nx, r->ny,
                r->bx, r->by, priming);
    LVCamDrvConfig(camera, image_buffer, r->nx, r->ny, -1, -1, r->bx, r->by, -1, -1.0f);
    float e = std::min(std::max(priming, r->minExp), r->maxExp);
    if (e < 0.1f) {
        e = 0.1f;
        std::fprintf(
            stderr, "LVCamMeasurePerformance: invalid priming exposure. Setting to %.3f secs\n", e);
    }
    LVCamDrvSetExp(camera, image_buffer, e, 0);
    const double full = std::pow(2.0, r->bitsPerPixel) - 1.0;
    const size_t n = static_cast<size_t>(r->nx) * r->ny;
    std::vector<uint16_t> a(n), b(n);
    const char* target_help = "Is an appropriate target in place?\n";

    // Without gain_flag lower equals upper, so the measuring loop runs once and the step only has
    // to be positive to end it.
    float lower = e, upper = e, step = 0.2f;
    int planned = 1;
    if (gain_flag) {
        planned = 8;
        Stats s;
        LVCamDrvSetExp(camera, image_buffer, r->minExp, 0);
        // The second shot overwrites both the image and the statistics of the first, so only the
        // second one is judged.
        shoot(camera, image_buffer, a, &s);
        shoot(camera, image_buffer, a, &s);
        // The brightest step aims at half of full scale, so a target that reaches it at the
        // shortest exposure leaves no range to measure.
        if (s.mean > full / 2) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: too much light is reaching the camera.\n");
            std::fprintf(stderr,
                         "                         A \"zero\" sec exposure yields %.0f counts.\n",
                         s.mean);
            std::fprintf(stderr, "%s", target_help);
            restore();
            return;
        }
        // For 12 bits this is 5% of 4095, about 205 counts. If the shortest exposure already gives
        // 300, the target becomes 330, so that it stays above what that exposure yields.
        float target = static_cast<float>(0.05 * full);
        if (s.mean > target) target = 1.1f * s.mean;
        int result =
            LVCamFindBestExp(camera, image_buffer, target, 0.1f * e, 0.5f * e, 5.0f, &lower);
        if (result != 0 || lower < 0.001f) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: unable to measure the intensity standard (1a, "
                         "%d, %.3f).\n",
                         result, lower);
            std::fprintf(stderr, "%s", target_help);
            restore();
            return;
        }
        // Going from 5% to 50% of full scale takes roughly ten times the exposure. With lower =
        // 0.05 s, bb is 0.5 s and the test exposures are 0.4 and 0.6 s; the cap keeps the longer
        // one at 0.6 of maxExp.
        const float bb = std::min(0.5f * r->maxExp, 10.0f * lower);
        result = LVCamFindBestExp(camera, image_buffer, static_cast<float>(full / 2), 0.8f * bb,
                                  1.2f * bb, 0.999f * r->maxExp, &upper);
        if (result != 0 || upper < 0.1f || lower > upper) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: unable to measure the intensity standard (1b, "
                         "%d, %.3f/%.3f).\n",
                         result, lower, upper);
            std::fprintf(stderr, "%s", target_help);
            restore();
            return;
        }
        // Repeats the search with exposures 10% either side of the first answer, where the line
        // needs less extrapolation. The old `upper` is read into the arguments before the call
        // overwrites it.
        result = LVCamFindBestExp(camera, image_buffer, static_cast<float>(full / 2), 0.9f * upper,
                                  1.1f * upper, 0.999f * r->maxExp, &upper);
        if (result != 0) {
            std::fprintf(stderr,
                         "LVCamMeasurePerformance: inconsistent response from target (2, %d, "
                         "%.3f).\n",
                         result, upper);
            restore();
            return;
        }
        // The second search may have moved `upper`, so the order is tested again; lower < upper is
        // what makes the step positive.
        if (!(lower < upper && lower >= r->minExp && upper <= r->maxExp)) {
            std::fprintf(stderr, "LVCamMeasurePerformance: invalid exposure times (%.3f/%.3f).\n",
                         lower, upper);
            restore();
            return;
        }
        // Eight exposures have seven gaps: 0.05 to 0.75 s gives steps of 0.1 s.
        step = (upper - lower) / 7.0f;
    }
    // One slot more than planned, because summing float steps can let an additional exposure into
    // the loop.
    std::vector<double> signal(planned + 1), noise2(planned + 1), diff(planned + 1);

    Stats dark;
    // These two dark frames are discarded: the pair read next overwrites both the image and the
    // statistics.
    for (int k = 0; k < 2; ++k) {
        LVCamDrvDark(camera, image_buffer, r->minExp, 2);
        LVCamDrvRead(camera, image_buffer, a.data(), &dark.maximum, &dark.minimum, &dark.mean,
                     nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, 1, 0, nullptr, nullptr);
    }
    LVCamDrvDark(camera, image_buffer, r->minExp, 2);
    LVCamDrvRead(camera, image_buffer, a.data(), &dark.maximum, &dark.minimum, &dark.mean, nullptr,
                 nullptr, nullptr, 0, 0, 0, nullptr, 0, 1, 0, nullptr, nullptr);
    // The second dark of the pair goes to `b`, and its statistics replace those of the first, so
    // dark.mean, subtracted from the signals later, belongs to this frame.
    LVCamDrvDark(camera, image_buffer, r->minExp, 2);
    LVCamDrvRead(camera, image_buffer, b.data(), &dark.maximum, &dark.minimum, &dark.mean, nullptr,
                 nullptr, nullptr, 0, 0, 0, nullptr, 0, 1, 0, nullptr, nullptr);
    double dark_diff = 0, read_noise = 0;
    pair_noise(a, b, &dark_diff, &read_noise);
    std::printf("Dark image stats:  %.2f / %.2f / %.2f (avg diff=%.2f)\n", dark.minimum,
                dark.maximum, dark.mean, dark_diff);
    // The floor keeps the division by read_noise further down finite when two darks are identical.
    read_noise = std::max(read_noise, 0.0001);
    if (read_noise_out) *read_noise_out = static_cast<float>(read_noise);

    int count = 0;
    double best_signal = 0, best_snr = 0;
    double sig_min = 1e300, sig_max = -1e300;
    float last_exposure = e, last_mean = 0;
    // Repeated addition can overshoot `upper` slightly; the small slack keeps the last planned
    // exposure in.
    for (float t = lower; t <= upper + 1e-6f; t += step) {
        if (count >= planned + 1) {
            std::fprintf(stderr, "LVCamMeasurePerformance: internal exposure sequence error.\n");
            restore();
            return;
        }
        std::printf("Acquiring exposure %d of %d (%.3f secs)...\n", count + 1, planned, t);
        LVCamDrvSetExp(camera, image_buffer, t, 0);
        Stats sa, sb;
        shoot(camera, image_buffer, a, &sa);
        shoot(camera, image_buffer, b, &sb);
        // The extremes are of pair averages over all exposures and still include the dark level,
        // unlike `signal`.
        for (size_t i = 0; i < n; ++i) {
            const double v = (static_cast<double>(a[i]) + b[i]) * 0.5;
            sig_min = std::min(sig_min, v);
            sig_max = std::max(sig_max, v);
        }
        double d = 0, noise = 0;
        pair_noise(a, b, &d, &noise);
        noise = std::max(noise, 0.00001);
        signal[count] = std::max(mean_of_pair(a, b) - dark.mean, 0.0001);
        // Independent noises add as squares, so removing the read noise leaves the part that grows
        // with light: noise 5 and read noise 3 leave 16. The floor keeps it positive when the two
        // are nearly equal.
        noise2[count] = std::max(noise * noise - read_noise * read_noise, 0.00001);
        diff[count] = d;
        best_signal = std::max(best_signal, signal[count]);
        best_snr = std::max(best_snr, signal[count] / noise);
        std::printf(" - signal=%12.4f, avg diff=%12.6f, avg noise=%8.4f, n2=%8.4f\n", signal[count],
                    d, noise, noise2[count]);
        last_exposure = t;
        last_mean = sb.mean;
        ++count;
    }

    double slope = 0, intercept = 0, corr = 0;
    int used = count;
    if (gain_flag && count >= 2) {
        // The fit stops where the variance no longer rises by 2% from one step to the next, as
        // happens near saturation. With 10, 20, 30, 30.3 the last is below 30.6, so three points
        // are used. Starting at 2 leaves at least two points.
        for (int i = 2; i < count; ++i)
            if (noise2[i] < 1.02 * noise2[i - 1]) {
                used = i;
                break;
            }
        // Shot noise in counts has a variance of signal / gain, so signal as a function of
        // variance has the gain as its slope: 1000 counts with a variance of 500 mean 2 electrons
        // per count.
        LVCamLinearFit(noise2.data(), signal.data(), used, &slope, &intercept, &corr);
        // Only a well-correlated fit changes the camera record; otherwise the record keeps its
        // gain and the caller receives 0.
        if (corr > 0.8) {
            r->conversionGain = static_cast<float>(slope);
            if (gain_out) *gain_out = static_cast<float>(slope);
        } else if (gain_out) {
            *gain_out = 0;
        }
    }

    // Zero and negative values give 0 instead of a logarithm that does not exist. A ratio of 1000
    // is about 10 bits or 60 dB.
    auto bits = [](double v) { return v > 0 ? std::log2(v) : 0.0; };
    auto db = [](double v) { return v > 0 ? 20.0 * std::log10(v) : 0.0; };
    const double electronic = best_signal / read_noise;
    char report[2048];
    int len =
        std::snprintf(report, sizeof report,
                      "Signal and Noise Statistics:\n\t\tSignal-to-Noise Ratio=%.1f\n\t\tSignal "
                      "Min=%.0f\n\t\tSignal Max=%.0f\n\t\tSignal Mean=%.2f\n\nDynamic "
                      "Range:\n\t\tTotal %.1f bits (%.1f dB)\n\t\tElectronic %.1f bits (%.1f "
                      "dB)\n\t\tEffective %.1f bits (%.1f dB)\n\nConditions:\n\t\t%.0f%% "
                      "Full-well\n\t\tExposure Time=%.3f seconds\n",
                      best_snr, sig_min, sig_max, count ? signal[count - 1] : 0.0,
                      bits(best_signal), db(best_signal), bits(electronic), db(electronic),
                      bits(best_snr), db(best_snr), last_mean * 100.0 / full, last_exposure);
    // snprintf returns the length it wanted, which can exceed the buffer. Testing `len` before
    // each append keeps the offset and the remaining size valid; after a truncation the later
    // parts are left out.
    if (gain_flag && len > 0 && len < static_cast<int>(sizeof report))
        len += std::snprintf(report + len, sizeof report - len,
                             "\t\tCamera Gain=%.2f electrons/count\n", slope);
    if (len > 0 && len < static_cast<int>(sizeof report))
        len +=
            std::snprintf(report + len, sizeof report - len,
                          "\nDark Current Statistics:\n\t\tRead-Noise=%.2f counts\n", read_noise);
    if (gain_flag && len > 0 && len < static_cast<int>(sizeof report))
        len += std::snprintf(report + len, sizeof report - len, "\t\tRead-Noise=%.1f electrons\n",
                             slope * read_noise);
    if (len > 0 && len < static_cast<int>(sizeof report))
        std::snprintf(report + len, sizeof report - len,
                      "\t\tMin=%.0f\n\t\tMax=%.0f\n\t\tMean=%.2f\n", dark.minimum, dark.maximum,
                      dark.mean);

    // The caller's stream takes precedence and stays open; a file in `folder` is used only without
    // one and is closed here. With neither, the results go only to the console and the output
    // arguments.
    FILE* out = stream;
    FILE* file = nullptr;
    if (!out && folder && *folder) {
        file = UTL_pOpenAppend(std::string(folder) + "/Camera_performance_record");
        out = file;
    }
    if (out) {
        std::time_t now = std::time(nullptr);
        char when[64] = {};
        std::snprintf(when, sizeof when, "%s", std::ctime(&now));
        // ctime ends its text with a newline, which would split the heading line.
        if (char* nl = std::strchr(when, '\n')) *nl = 0;
        std::fprintf(out, "======================================== %s\n", when);
        std::fprintf(out, "%s\n\n", report);
        if (gain_flag) {
            std::fprintf(out, "Variance versus Signal Data:\n");
            std::fprintf(out,
                         "\t\tSlope=%f (e-/count)\n\t\tIntercept=%f (counts)\n\t\tR=%f (n=%d)\n\n",
                         slope, intercept, corr, used);
            std::fprintf(out, "Signal\tNoise2\tAvgDiff\n");
            for (int i = 0; i < count; ++i)
                std::fprintf(out, "%f\t%f\t%f\n", signal[i], noise2[i], diff[i]);
        }
    }
    if (file) std::fclose(file);
    restore();
}

}  // extern "C"
