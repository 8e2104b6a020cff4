// DorvinLocalization: single-molecule localization of a time series of
// frames into a localization table.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/engine_frame.hpp"
#include "localization_run.hpp"
#include "numerics/kernel.h"

namespace {

// Turns the command line into engine settings and starts the localization. The option table pairs
// a word with a callback that stores its value in the object from dorvin::settings() and returns
// false to refuse it. Conditions that one option cannot settle alone, a mandatory value and an
// ordered time range, sit in the finish callback. The filled spec then goes to frame::runEngine
// with performLocalization, which takes no arguments and so gets nothing passed from here.
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       [ -psfSigma value ]\n"
    "       [ -overlapThreshold value ]\n"
    "       [ -photonConversionFactor value ]\n"
    "       [ -alphaLocalMax value ]\n"
    "       [ -numericalAperture value ]\n"
    "       [ -X start:end ]\n"
    "       [ -Y start:end ]\n"
    "       [ -T start:end:increment ]\n"
    "       [ -numThreads value ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help ]\n";

// A real value and its check; prints `message` and refuses on failure.
frame::OptionSpec real(const char* word, double& target, bool (*check)(double), const char* message,
                       bool* given = nullptr) {
    // The lambda holds target by reference and the rest as copied pointers, so what they point to
    // must outlive the spec. The callers pass settings fields and string literals.
    return {word, true, [&target, check, message, given](const char* value) {
                // Text without a number gives 0, which all three checks below refuse, so it ends
                // in the message too.
                target = std::strtod(value, nullptr);
                if (given) *given = true;
                if (check(target)) return true;
                std::printf("%s\n", message);
                return false;
            }};
}

// Infinity is no value either.
bool positive(double v) {
    // Not-a-number needs no test of its own, because it already fails the comparison with 0.
    return v > 0 && std::isfinite(v);
}
bool fraction(double v) {
    return v > 0 && v < 1;
}
// Unlike fraction, this admits 1 itself: an overlapThreshold of 1 passes, an alphaResidual of 1
// does not.
bool upToOne(double v) {
    return v > 0 && v <= 1;
}

// Colon-separated integers in order; missing parts keep their values.
void integers(const char* text, int* const* targets, int count) {
    const char* p = text;
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        // No digits here means an empty part, and parsing stops before the target is touched:
        // "10:" sets the start and leaves the end.
        if (end == p) return;
        *targets[k] = static_cast<int>(v);
        p = std::strchr(end, ':');
        // With no further colon the remaining targets stay as they were: "0:99" for T sets start 0
        // and end 99 and keeps the increment of 1.
        if (!p) return;
        ++p;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    dorvin::Settings& s = dorvin::settings();
    frame::FrameSpec spec;
    spec.usage = kUsage;
    spec.options = {
        real("psfSigma", s.psfSigma, positive, "psfSigma value should be positive number.",
             &s.psfSigmaGiven),
        real("overlapThreshold", s.overlapThreshold, upToOne,
             "overlapThreshold value should be positive number not greater "
             "than 1."),
        real("photonConversionFactor", s.photonConversionFactor, positive,
             "photonConversionFactor value should be positive number.", &s.photonConversionGiven),
        real("alphaResidual", s.alphaResidual, fraction,
             "alphaResidual value should be positive number less than 1."),
        real("alphaAmplitude", s.alphaAmplitude, fraction,
             "alphaAmplitude value should be positive number less than 1."),
        real("alphaDistance", s.alphaDistance, fraction,
             "alphaDistance value should be positive number less than 1."),
        real("alphaLocalMax", s.alphaLocalMax, fraction,
             "alphaLocalMax value should be positive number less than 1."),
        real("numericalAperture", s.numericalAperture, positive,
             "numericalAperture value should be positive number.", &s.numericalApertureGiven),
        {"X", true,
         [&s](const char* v) {
             // The order of the pointers is the order of the parts in the text, start before end.
             int* const t[] = {&s.xStart, &s.xEnd};
             integers(v, t, 2);
             return true;
         }},
        {"Y", true,
         [&s](const char* v) {
             int* const t[] = {&s.yStart, &s.yEnd};
             integers(v, t, 2);
             return true;
         }},
        {"T", true,
         [&s](const char* v) {
             int* const t[] = {&s.tStart, &s.tEnd, &s.tIncrement};
             integers(v, t, 3);
             // Switches on the range check in finish. Without T the start and end stay at -1 and
             // are not judged.
             s.tGiven = true;
             return true;
         }},
        {"numThreads", true,
         [&s](const char* v) {
             // strtol sets errno on overflow but does not clear it on success, so an old ERANGE
             // would refuse a good value.
             errno = 0;
             const long n = std::strtol(v, nullptr, 10);
             // Clamping comes before the cast so that the value fits an int. An input of -7 is
             // stored as -1 and then refused by the test on n, which still has the unclamped
             // number.
             s.numThreads = static_cast<int>(std::clamp<long>(n, -1, INT_MAX));
             if (errno != ERANGE && n >= 0 && n <= INT_MAX) return true;
             std::printf("numThreads value should be positive number.\n");
             return false;
         }},
        {"dnmf", false,
         [&s](const char*) {
             s.dumpEventsNoMultipleFound = true;
             return true;
         }},
        {"doGaussianSingleKernelModelFitting", false,
         [&s](const char*) {
             s.singleMode = true;
             return true;
         }},
        {"doGaussianMultiKernelModelFitting", false,
         [&s](const char*) {
             // Multi-emitter fitting is the default, so this matters only after the single-kernel
             // option: both write the same field and the later call wins.
             s.singleMode = false;
             return true;
         }},
    };
    spec.finish = [&s] {
        if (!s.numericalApertureGiven) {
            std::printf(
                "numericalAperture is a mandatory parameter and its value should "
                "be positive number.\n");
            return false;
        }
        // Equal start and end pass and choose one frame. A lone "5" leaves the end at -1, below
        // the start, and is refused here.
        if (s.tGiven && (s.tIncrement < 1 || s.tEnd < s.tStart)) {
            std::printf(
                "T value should be start:end:increment with end not below start "
                "and increment at least 1.\n");
            return false;
        }
        return true;
    };
    frame::runEngine(spec, argc, argv, dorvin::performLocalization);
}
