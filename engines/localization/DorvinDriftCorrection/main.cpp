// DorvinDriftCorrection: removes sample drift from a localization table by
// cross-correlating super-resolution images of successive time windows.
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "drift.hpp"
#include "driver.hpp"
#include "frame/engine_frame.hpp"
#include "numerics/kernel.h"

namespace {

// Describes the program to frame::runEngine through a filled FrameSpec (usage, options, signals,
// messages and exit codes) and passes a lambda that prints the parameters and starts the
// correction. The option handlers write into the object behind drift::settings(), which the lambda
// reads once the command line is handled. The input and output paths take another way, through
// frame::state().
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       [ -doCenterOfMassDriftCorrection ]\n"
    "       [ -doAbsoluteDriftCorrection ]\n"
    "       [ -TeskarPixelSize value ]\n"
    "       [ -TimeInterval value ]\n"
    "       [ -DriftTableFile path ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help]\n";

// The handler writes through the captured reference, so target must outlive the spec; here it is a
// field of drift::settings(). strtod gives 0 for text such as "abc", which fails the first test,
// and infinity for "1e999", which isfinite refuses.
frame::OptionSpec positive(const char* word, double& target, const char* message) {
    return {word, true, [&target, message](const char* value) {
                target = std::strtod(value, nullptr);
                if (target > 0 && std::isfinite(target)) return true;
                std::printf("%s\n", message);
                return false;
            }};
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    drift::Settings& s = drift::settings();
    frame::FrameSpec spec;
    spec.usage = kUsage;
    // Both method options write the same field, so the one handled last decides. Their comma
    // expression stores the mode and then returns true to accept the option.
    spec.options = {
        {"doCenterOfMassDriftCorrection", false,
         [&s](const char*) { return s.CenterOfMassDriftCorrectionMode = 1, true; }},
        {"doAbsoluteDriftCorrection", false,
         [&s](const char*) { return s.CenterOfMassDriftCorrectionMode = 0, true; }},
        positive("TeskarPixelSize", s.TeskarPixelSize,
                 "TeskarPixelSize value should be positive number."),
        positive("TimeInterval", s.TimeInterval, "TimeInterval value should be positive number."),
        {"DriftTableFile", true,
         [&s](const char* value) {
             s.hasDriftFile = true;
             s.pathDriftFile = value;
             return true;
         }},
    };
    spec.min_arguments = 2;
    // Two paths, two flags and four options with a value (statusFile among them) make 2 + 2 + 8 =
    // 12 words. A new option in the list above needs this number raised.
    spec.max_arguments = 12;
    spec.argument_exit = 1;
    // The engine tests expect refused command lines to show the usage text or the option's own
    // message, without "Not enough arguments" or "Invalid argument".
    spec.argument_messages = false;
    spec.signals = {{SIGINT, 1, true},
                    {SIGILL, 1, false},
                    {SIGSEGV, 1, false},
                    {SIGTERM, 1, true},
                    {SIGQUIT, 1, true}};
    spec.run_statuses = false;
    spec.started_line = "Starting Localization Drift Correction";
    spec.completed_line = "Drift Correction Completed";
    spec.completed_format = "%s\n";
    spec.terminated_status = "Dorvin drift correction was terminated. Output was removed.";
    spec.interrupted_line = "--- Drift correction was interrupted. Output was removed.";
    spec.failed_line = "--- Drift correction failed. Output was removed.";
    spec.memory_log = "DorvinDriftCorrection :: failed memory allocation";
    spec.memory_line = "Failure In Memory Allocation. Drift Correction Terminated";
    spec.unexpected_log = "DorvinDriftCorrection :: unexpected exception %s ";
    spec.unexpected_line = "Unexpected Exception. Drift Correction Terminated";
    spec.memory_exit = 1;
    spec.unexpected_exit = 1;
    frame::runEngine(spec, argc, argv, [&s] {
        const frame::FrameState& st = frame::state();
        std::printf("Parameters:\n");
        std::printf("  Localization Data:    %s\n", st.pathInputFile.c_str());
        std::printf("  Drift Corrected Data: %s\n", st.pathOutputFile.c_str());
        std::printf("  Options: Method: %s\n", s.CenterOfMassDriftCorrectionMode == 1
                                                   ? "Weighted center-of-mass"
                                                   : "Absolute");
        std::printf("           Pixel Size %.3f (nm), Time Window Interval %.3f (sec)\n\n",
                    s.TeskarPixelSize, s.TimeInterval);
        // Output to a file or pipe is buffered in full, so the flush puts the parameters in the
        // log before the long run starts.
        std::fflush(stdout);
        drift::performDorvinDriftCorrection(st.pathInputFile, st.pathOutputFile);
    });
}
