// The results log: header, best-fit sections (one or N components), the
// profile section and the finish line.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "frap_internal.hpp"

namespace {

using frapengine::message;

// std::ctime hands back a shared static buffer that the next call overwrites, so each result is
// printed at once. Its text already ends in a newline, which is why the format strings that take
// it have none after the %s.
const char* now_text() {
    const std::time_t now = std::time(nullptr);
    return std::ctime(&now);
}

const char* on_off(int flag) {
    return flag ? "On" : "Off";
}

// Mean and deviation (n - 1) of the pre-bleach recovery values.
void pre_statistics(const FrapEngineOptions* o, double* mean, double* sd) {
    *mean = *sd = 0;
    // preCount is capped by nt so the loops stay inside recovery. With no pre-bleach image or no
    // recovery array, the zeros set above are the result.
    const int n = std::min(o->preCount, o->nt);
    if (n < 1 || !o->recovery) return;
    for (int t = 0; t < n; ++t) *mean += o->recovery[t];
    *mean /= n;
    // One value has no spread: the deviation stays 0, and the division by n - 1 below never sees a
    // zero.
    if (n < 2) return;
    // Values 0.98 and 1.02 give a mean of 1.0 and s = 0.0008, so the deviation is sqrt(0.0008 /
    // 1), about 0.028.
    double s = 0;
    for (int t = 0; t < n; ++t) s += (o->recovery[t] - *mean) * (o->recovery[t] - *mean);
    *sd = std::sqrt(s / (n - 1));
}

// Rows 13 to 33 of a best-fit section: fit quality, measurement
// information, the measured recovery and the model curve.
void write_fit_tail(FrapEngineOptions* o, double half_time) {
    FILE* f = o->logFile;
    const char c = o->separator;
    const double I = o->preIntensity;
    // first is the index of the first post-bleach image and last the final one used by the fit,
    // kept below nt. Both index times and recovery directly, so the series needs an image after
    // the bleach.
    const int first = o->preCount, last = std::min(o->lastIndex, o->nt - 1);
    std::fprintf(f, "\n  Chi-squared:         \t%10.3f\n", o->chiSquared);
    std::fprintf(f, "  Avg Error:           \t%10.3f +/- %7.3f counts\n", o->avgError * I,
                 o->avgErrorSD * I);
    std::fprintf(f, "  Avg Abs Error:       \t%10.3f +/- %7.3f counts\n", o->avgAbsError * I,
                 o->avgAbsErrorSD * I);
    std::fprintf(f, "\nFRAP Measurement Information:\n");
    const double t_first = o->times[first], t_last = o->times[last];
    std::fprintf(f, "  First Measurement:   \t%10.3f %% at %10.4f secs (%5.3f half-times)\n",
                 o->recovery[first] * 100, t_first, t_first / half_time);
    std::fprintf(f, "  Last  Measurement:   \t%10.3f %% at %10.4f secs (%5.2f half-times)\n",
                 o->recovery[last] * 100, t_last, t_last / half_time);
    // The duration runs from the first post-bleach image, not from the start of the series.
    std::fprintf(f, "  Experiment Duration: \t%10.3f secs\n", t_last - t_first);
    std::fprintf(f, "  Num Pre-bleach  Pnts:\t%6d\n", o->preCount);
    std::fprintf(f, "  Num Post-bleach Pnts:\t%6d\n", o->postCount);
    std::fprintf(f, "  Time Zero Offset:    \t%10.3f secs\n", o->t0Offset);
    std::fprintf(f, "  Image Bias:          \t%10.3f counts\n", o->bias);
    std::fprintf(f, "  Background Intensity:\t%10.3f counts\n", o->background);
    std::fprintf(f, "  Photosensor Normalization:\t%s\n", on_off(o->photosensor));
    std::fprintf(f, "  Mean Inten. Normalization:\t%s\n", on_off(o->normToMean));
    double mean, sd;
    pre_statistics(o, &mean, &sd);
    std::fprintf(f, "  Pre-bleach Statistics:\t%11.6f +/- %9.6f (fractional)\n", mean, sd);
    // The mean is printed as preIntensity itself. Only the deviation is converted, from the
    // fraction worked out by pre_statistics.
    std::fprintf(f, "  Pre-bleach Statistics:\t%9.3f +/- %8.3f (counts)\n", I, I * sd);
    std::fprintf(f, "\nRecovery Measurements:\n\n");
    std::fprintf(f, "Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI\n", c, c, c, c, c);
    // Tn counts from the bleach: with three pre-bleach images the rows are numbered -3, -2, -1, 0,
    // 1 and so on. Images after last are left out of the table.
    for (int t = 0; t <= last; ++t) {
        // The model describes the time after the bleach only, so earlier rows get the full level
        // 1.0 without calling it.
        const double model = t < first ? 1.0 : FRAP_dModelValue(o, o->times[t]);
        std::fprintf(f, "%d%c%10.3f%c%10.3f%c%10.3f%c%10.3f%c%10.3f\n", t - first, c, o->times[t],
                     c, model, c, model * I, c, o->recovery[t], c, o->recovery[t] * I);
    }
    std::fprintf(f, "\nRecovery Model:\n\n");
    std::fprintf(f, "Tn%cTs%cModelF%cModelI\n", c, c, c);
    // The model table repeats the pre-bleach rows at level 1.0. The curve rows below then carry on
    // from row 0, so the numbering has no gap.
    for (int t = 0; t < first; ++t)
        std::fprintf(f, "%d%c%10.3f%c%10.3f%c%10.3f\n", t - first, c, o->times[t], c, 1.0, c, I);
    // N - 1 divides both step sizes below, so very small counts are turned away along with
    // unusable half-times.
    const int N = o->curvePoints;
    // A half-time that is not positive (a fit gone astray) gives no curve.
    if (N > 2 && half_time > 0 && std::isfinite(half_time)) {
        int row = 0;
        // Both loops share this variable and put reads it by reference, so the second loop goes on
        // from the time where the first one stopped.
        double time = 0;
        auto put = [&] {
            const double model = FRAP_dModelValue(o, time);
            std::fprintf(f, "%d%c%10.3f%c%10.3f%c%10.3f\n", row++, c, time, c, model, c, model * I);
        };
        // The early, steep part of the curve gets the finer steps. With a half-time of 10 s and N
        // = 50 the step is 15 / 49, about 0.31 s, up to 15 s.
        for (; time < 1.5 * half_time; time += 1.5 * half_time / (N - 1)) put();
        // The flat tail runs to 18 half-times in coarser steps: in the same example 165 / 49,
        // about 3.4 s, up to 180 s.
        for (; time < 18 * half_time; time += (18 * half_time - 1.5 * half_time) / (N - 1)) put();
    }
    // Sites are counted from zero in the record and from one in the log.
    std::fprintf(f, "Bleach Site %d\n", o->currentSite + 1);
}

}  // namespace

namespace frapengine {

// Leaves the file open in either case. The caller decides from the result whether publish_log
// keeps or removes it, as FRAP_iCloseLog and FRAP_iReleaseRun do.
bool finish_log(FrapEngineOptions* o) {
    if (o->verbose && o->log) message(o, FRAP_MSG_INFO, "Closing FRAP log file: %s\n", o->log);
    if (!o->logFile) return false;
    std::fprintf(o->logFile, "\nFRAP Analysis Finished %s", now_text());
    // The fprintf calls of the report functions are not checked one by one. The stream's error
    // flag stays set after a failed write, so ferror catches an earlier failure here, while fflush
    // brings out one still waiting in the buffer.
    if (std::fflush(o->logFile) == 0 && !std::ferror(o->logFile)) return true;
    message(o, FRAP_MSG_ERROR, "Unable to write FRAP log file (%s).\n", o->log ? o->log : "");
    return false;
}

bool publish_log(FrapEngineOptions* o, bool publish) {
    if (!o->logFile) return false;
    FILE* file = o->logFile;
    // The record gives up the handle before the close, so whatever the outcome the file is closed
    // once and a later call finds no log.
    o->logFile = nullptr;
    std::string reason;
    if (pkengine::close_text_file(file, publish, &reason)) return true;
    // Only a log that was meant to be kept is worth an error. A discard that does not succeed
    // returns false without a message.
    if (publish)
        message(o, FRAP_MSG_ERROR, "Unable to write FRAP log file (%s).\n%s\n",
                o->log ? o->log : "", reason.c_str());
    return false;
}

}  // namespace frapengine

extern "C" {

int FRAP_iOpenLog(FrapEngineOptions* o) {
    // The log is optional: no name counts as success, and so does a log that is already open,
    // which is left as it is. The report functions later return 1 when there is no file.
    if (o->logFile || !o->log || !*o->log) return 0;
    if (o->verbose) message(o, FRAP_MSG_INFO, "Opening FRAP log file: %s\n", o->log);
    std::string reason;
    o->logFile = pkengine::open_text_file(o->log, &reason);
    if (!o->logFile) {
        // A warning and not an error, because FRAP_vMessage may end the process on an error. The
        // caller learns of the failure from the return value 1.
        message(o, FRAP_MSG_WARNING, "Unable to open FRAP log file (%s).\n%s\n", o->log,
                reason.c_str());
        return 1;
    }
    FILE* f = o->logFile;
    // Prefers the file name and falls back to the input as given, then to an empty text, so that
    // %s never gets a null pointer.
    const char* input =
        o->inputFileName && *o->inputFileName ? o->inputFileName : (o->input ? o->input : "");
    std::fprintf(f, "FRAP Results:               %s", now_text());
    std::fprintf(f, "=============\n\n");
    std::fprintf(f, "  Input Image:   \t%s\n", input);
    std::fprintf(f, "  Result Image:  \t%s\n", o->output ? o->output : "");
    std::fprintf(f, "  Result File:   \t%s\n", o->log);
    // Puts the header into the file before the analysis begins.
    std::fflush(f);
    return 0;
}

int FRAP_iCloseLog(FrapEngineOptions* o) {
    if (!frapengine::finish_log(o)) {
        // finish_log returns false both without a log and after a failed write. Only in the second
        // case is a file still open, and it is thrown away so that an incomplete log never takes
        // the final name.
        if (!o->logFile) return 1;
        frapengine::publish_log(o, false);
        return 1;
    }
    return frapengine::publish_log(o, true) ? 0 : 1;
}

// Reports the current site from index 0 of the per-component arrays, so the fit must have filled
// them first. Returns 1 and writes nothing without a log, a model or the measured series.
int FRAP_iReportSingle(FrapEngineOptions* o) {
    if (!o->logFile || o->model == 0 || !o->times || !o->recovery) return 1;
    FILE* f = o->logFile;
    // centreX and centreY hold one value per image. The location printed is that of the first
    // post-bleach image.
    const int first = o->preCount;
    const double F0 = o->postBleachFraction, MF = o->mobileFraction[0];
    std::fprintf(f, "\n\n");
    std::fprintf(f, "FRAP Best-Fit Results - Single Component:\n");
    std::fprintf(f, "-----------------------------------------\n");
    std::fprintf(f, "  Bleach Point:        \t%6d\n", o->currentSite + 1);
    std::fprintf(f, "  Location (X,Y):      \t%8.1f, %8.1f um\n", o->centreX[first],
                 o->centreY[first]);
    std::fprintf(f,
                 "  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n",
                 F0 * 100, o->bleachedFraction * 100, o->K, o->halfTimeRatio[0]);
    std::fprintf(f, "  Mobile   Fraction:   \t%10.3f %%\n", MF * 100);
    // The plateau the recovery reaches: the mobile share of the bleached loss is added to what was
    // left. With F0 = 0.3 and MF = 0.8 it is 0.8 * 0.7 + 0.3 = 0.86, printed as 86.000 %.
    std::fprintf(f, "  Final    Fraction:   \t%10.3f %%\n", (MF * (1 - F0) + F0) * 100);
    std::fprintf(f, "  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n", o->beamRadiusX, o->beamRadiusY);
    std::fprintf(f, "  Time Constant:       \t%10.3f secs\n", o->timeConstant[0]);
    std::fprintf(f, "  Half-time:           \t%10.3f secs\n", o->halfTime[0]);
    // The single-component section gives a diffusion coefficient for model 2 alone, unlike the
    // multicomponent one, which prints it for each component.
    if (o->model == 2)
        std::fprintf(f, "  Diffusion Coeff (2D):\t%12.5f um2/sec\n", o->diffusionCoeff[0]);
    write_fit_tail(o, o->halfTime[0]);
    std::fprintf(f, "------------------------------------------\n");
    std::fflush(f);
    return 0;
}

// Has the same preconditions as FRAP_iReportSingle. The values common to the site come first, then
// one block for each component.
int FRAP_iReportMulti(FrapEngineOptions* o) {
    if (!o->logFile || o->model == 0 || !o->times || !o->recovery) return 1;
    FILE* f = o->logFile;
    const int first = o->preCount;
    // Limits the index into the per-component arrays to 0 and 1, even if the record was filled by
    // something other than FRAP_iParseArgs.
    const int N = std::clamp(o->components, 1, 2);
    const double F0 = o->postBleachFraction;
    std::fprintf(f, "\n\n");
    std::fprintf(f, "FRAP Best-Fit Results - Multicomponent:\n");
    std::fprintf(f, "---------------------------------------\n");
    std::fprintf(f, "  Bleach Point:        \t%6d\n", o->currentSite + 1);
    std::fprintf(f, "  Location (X,Y):      \t%8.1f, %8.1f um\n", o->centreX[first],
                 o->centreY[first]);
    std::fprintf(f, "  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n", o->beamRadiusX, o->beamRadiusY);
    std::fprintf(f,
                 "  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n",
                 F0 * 100, o->bleachedFraction * 100, o->K, o->halfTimeRatio[0]);
    for (int k = 0; k < N; ++k) {
        const double MF = o->mobileFraction[k];
        std::fprintf(f, "  Component %d:\n", k + 1);
        std::fprintf(f, "    Mobile   Fraction:   \t%10.3f %%\n", MF * 100);
        // Each component's plateau is worked out on its own from the shared F0, as if it were the
        // only one, so these figures are not meant to be added up.
        std::fprintf(f, "    Final    Fraction:   \t%10.3f %%\n", (MF * (1 - F0) + F0) * 100);
        std::fprintf(f, "    Time Constant:       \t%10.3f secs\n", o->timeConstant[k]);
        std::fprintf(f, "    Half-time:           \t%10.3f secs\n", o->halfTime[k]);
        std::fprintf(f, "    Diffusion Coeff (2D):\t%12.5f um2/sec\n", o->diffusionCoeff[k]);
    }
    // The first component's half-time sets the scale for the whole tail: the half-time figures and
    // the length and steps of the model curve.
    write_fit_tail(o, o->halfTime[0]);
    std::fprintf(f, "-----------------------------------------------------------------------\n");
    std::fflush(f);
    return 0;
}

// Needs the times and the recovery but no model, since it lists the fitted profile of each
// post-bleach image and not the recovery fit.
int FRAP_iReportProfile(FrapEngineOptions* o) {
    if (!o->logFile || !o->times || !o->recovery) return 1;
    FILE* f = o->logFile;
    const char c = o->separator;
    // Orientations are kept in radians and converted only for printing: 0.7854 appears as about 45
    // degrees.
    const double deg = 180.0 / 3.141592654;
    std::fprintf(f, "\n\n");
    std::fprintf(f, "Gaussian Concentration Profile Best-Fit Results:\n");
    std::fprintf(f, "------------------------------------------------\n");
    std::fprintf(f, "  Model Shape:  %c%s\n", c, o->elliptic ? "Elliptic" : "Symmetric");
    std::fprintf(f, "\nTn%cTs%cRecovery%cPeak%cBase%csx%csy%cx0%cy0%cwx%cwy%crot%cXSQ\n", c, c, c,
                 c, c, c, c, c, c, c, c, c);
    // The post-bleach range is cut at nt, the length of the per-image arrays.
    const int first = o->preCount, end = std::min(o->preCount + o->postCount, o->nt);
    for (int t = first; t < end; ++t)
        std::fprintf(f,
                     "%3d%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%"
                     "6.3f%c%6.3f\n",
                     t - first, c, o->times[t], c, o->recovery[t], c, o->peak[t], c, o->base[t], c,
                     o->shiftX[t], c, o->shiftY[t], c, o->centreX[t], c, o->centreY[t], c,
                     o->radiusX[t], c, o->radiusY[t], c, o->orientation[t] * deg, c,
                     o->profileChi2[t]);
    // Entries 0 and 1 are the radii at time zero. From entry 2 on, the values come in pairs of
    // average and deviation, the last pair being the orientation in radians.
    const double* st = o->profileStats;
    std::fprintf(f, "\nGaussian Concentration Best-Fit Information:\n");
    std::fprintf(f, "  X Radius at T0:   \t%c%8.4f um\n", c, st[0]);
    std::fprintf(f, "  Y Radius at T0:   \t%c%8.4f um\n", c, st[1]);
    std::fprintf(f, "  Size Ratio (X/Y): \t%c%8.4f\n", c, st[0] / st[1]);
    std::fprintf(f, "  ROI Sampling:     \t%c%3d pixels\n", c, o->roiSampling);
    std::fprintf(f, "  Avg Radius:       \t%c%8.4f +/- %8.4f um\n", c, st[2], st[3]);
    std::fprintf(f, "  X Avg Radius:     \t%c%8.4f +/- %8.4f um\n", c, st[4], st[5]);
    std::fprintf(f, "  Y Avg Radius:     \t%c%8.4f +/- %8.4f um\n", c, st[6], st[7]);
    std::fprintf(f, "  Avg Orientation:  \t%c%8.4f +/- %8.4f deg\n", c, st[8] * deg, st[9] * deg);
    // With no post-bleach row, end - 1 would point before the range, so 0 is printed instead.
    std::fprintf(f, "  Final Orientation:\t%c%8.4f deg\n", c,
                 end > first ? o->orientation[end - 1] * deg : 0.0);
    std::fflush(f);
    return 0;
}

}  // extern "C"
