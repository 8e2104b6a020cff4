// PsfGauge: the PSF width of a microscope from images of sparse beads,
// written as a table of fitted spots.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/engine_frame.hpp"
#include "numerics/kernel.h"
#include "psf_gauge/psf_run.hpp"

namespace {

// Turns the command line into the shared settings and hands the run to the engine frame. Each
// option is a word with a callback that writes straight into the settings object, which
// performPSFFit later reads through the same accessor. The finish check validates the T range as a
// whole, since its pieces arrive separately. The remaining fields are the messages for the run's
// possible endings.
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       [ -psfSigma value ]\n"
    "       [ -overlapThreshold value ]\n"
    "       [ -intensityThresholdFactor value ]\n"
    "       [ -numericalAperture value ]\n"
    "       [ -X start:end ]\n"
    "       [ -Y start:end ]\n"
    "       [ -T start:end:increment ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help]\n";

// A real value that must be above 0 (not a number is refused).
frame::OptionSpec positive(const char* word, double& target, const char* message) {
    // The target is overwritten before the test, so a refused value stays in it. Text that is no
    // number parses as 0 and is refused, and NaN fails the comparison too. The callback keeps a
    // reference, so the target must outlive the spec.
    return {word, true, [&target, message](const char* value) {
                target = std::strtod(value, nullptr);
                if (target > 0) return true;
                std::printf("%s\n", message);
                return false;
            }};
}

// Colon-separated base-10 integers in order; a missing piece keeps its value.
frame::OptionSpec range(const char* word, int* const* targets, int count) {
    // The pointers are copied because the callback outlives the caller's view of the array.
    std::vector<int*> list(targets, targets + count);
    return {word, true, [list](const char* text) {
                const char* p = text;
                for (int* target : list) {
                    char* end = nullptr;
                    const long v = std::strtol(p, &end, 10);
                    // An empty piece leaves its target alone: ":50" for X keeps xStart at -1 and
                    // sets xEnd to 50. Pieces beyond the list are ignored.
                    if (end != p) *target = static_cast<int>(v);
                    p = std::strchr(p, ':');
                    if (!p) break;
                    ++p;
                }
                return true;
            }};
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    psf_gauge::Settings& s = psf_gauge::settings();
    // The order of the pointers decides which piece of the option text lands in which setting.
    int* const x[] = {&s.xStart, &s.xEnd};
    int* const y[] = {&s.yStart, &s.yEnd};
    int* const t[] = {&s.tStart, &s.tEnd, &s.tIncrement};
    frame::FrameSpec spec;
    spec.usage = kUsage;
    spec.min_arguments = 2;
    spec.max_arguments = 26;
    spec.argument_messages = false;
    spec.options = {
        positive("numericalAperture", s.numericalAperture,
                 "numericalAperture value should be positive number."),
        positive("intensityThresholdFactor", s.spots.intensityThresholdFactor,
                 "intensityThresholdFactor value should be positive number."),
        positive("overlapThreshold", s.spots.overlapThreshold,
                 "overlapThreshold value should be positive number."),
        positive("psfSigma", s.spots.psfWidth, "psfSigma value should be positive number."),
        range("X", x, 2),
        range("Y", y, 2),
        range("T", t, 3),
    };
    spec.finish = [&s] {
        // The defaults -1, -1 and 1 pass, while "-T 10" alone fails because the end is still -1.
        // The increment must be at least 1 because the run divides by it and steps its frame loop
        // with it.
        if (s.tEnd >= s.tStart && s.tIncrement >= 1) return true;
        std::printf(
            "T range %d:%d:%d is invalid: it needs start <= end and an increment of at least "
            "1.\n",
            s.tStart, s.tEnd, s.tIncrement);
        return false;
    };
    spec.started_line = "PSF fit Started";
    spec.started_status = "PSF Fit started";
    spec.completed_line = "PSFFit Completed";
    spec.completed_status = "PSF Fit completed";
    spec.terminated_status = "PSF Fit was terminated. Output was removed.";
    spec.interrupted_line = "--- PSF Fit was interrupted. Output was removed.";
    spec.failed_line = "--- PSF Fit failed. Output was removed.";
    spec.memory_log = "PSFFit: failed memory allocation. ";
    spec.memory_line = "Failure In Memory Allocation. PSF Fit Terminated.";
    spec.unexpected_log = "PSF Fit: unexpected exception %s ";
    spec.unexpected_line = "Unexpected Exception. PSF Fit Terminated.";
    frame::runEngine(spec, argc, argv, psf_gauge::performPSFFit);
}
