// Alignora: measures the misregistration between the wavelength channels of
// a bead image ("calibration") and removes it from other images
// ("correction").
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "alignora/alignora.hpp"
#include "frame/numbers.hpp"
#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "numerics/kernel.h"
#include "run.hpp"

namespace alignora {

// Turns the command line into one process-wide settings object, runs either the calibration or the
// correction driver, and reports progress to stdout and the status file. validateArgument has to
// run first, because main takes the mode, the failure message and the status path from what it
// stored. Bad arguments end the process inside the parser with code 1, before the termination
// handlers are installed. Once a driver has started, both success and a caught exception leave
// through finish.
RunSettings& settings() {
    static RunSettings s;
    return s;
}

// Holds the shared status lock for the whole call, so two threads reporting through here cannot
// interleave their updates.
void updateStatus(const std::string& message, double percent) {
    std::lock_guard<std::mutex> lock(frame::statusLock());
    frame::updateStatus(settings().pathStatusFile.c_str(), message, percent);
}

// The flush makes progress lines appear at once even when stdout is a pipe, which is otherwise
// buffered in blocks. Messages in main that already end in a newline are therefore followed by a
// blank line.
void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace alignora

namespace {

using alignora::say;
using alignora::settings;

void printUsage(const char* program) {
    std::printf(
        "usage (1): %s calibration \n           pathLVInputFile \n"
        "           pathAlignmentParameterOutputFile \n           [ -doLinearModelFitting ]\n"
        "           [ -doHighOrderModelFitting ]\n           [ -referenceChannelIndex value ]\n"
        "           [ -numIteration value ]\n           [ -maxResidual value ]\n"
        "           [ -gridThreshold value ]\n           [ -statusFile pathStatusFile ]\n"
        "           [ -help]\n",
        program);
    std::printf("\n");
    std::printf(
        "usage (2): %s correction \n           pathLVInputFile \n"
        "           pathAlignmentParameterInputFile \n           pathLVOutputFile \n"
        "           [ -zShift value0:valueN ]\n           [ -statusFile pathStatusFile ]\n"
        "           [ -help]\n",
        program);
    std::fflush(stdout);
}

// Ends with code 1, whereas a lone -help prints the same text and exits with 0.
[[noreturn]] void usageExit(const char* program) {
    printUsage(program);
    std::exit(1);
}

// Meant for a known option whose value is unusable: one line that names the option instead of the
// whole usage text.
[[noreturn]] void refuse(const char* message) {
    say(message);
    std::exit(1);
}

// Reads the leading number and ignores the rest, so "12abc" gives 12 and text without a leading
// number gives 0. Where long is wider than int, the clamp turns 3000000000 into INT_MAX; a plain
// cast could make it negative.
int leadingInteger(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return int(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

void validateArgument(int argc, char** argv) {
    const char* program = argv[0];
    // Help counts only as the sole argument; among a mode's options it is an unknown word and ends
    // as a usage error.
    if (argc == 2 && std::strcmp(argv[1], "-help") == 0) {
        printUsage(program);
        std::exit(0);
    }
    if (argc < 2) usageExit(program);
    alignora::RunSettings& s = settings();
    if (std::strcmp(argv[1], "calibration") == 0) {
        // The minimum is the program, the mode and two paths. Both flags and the five valued
        // options, at two words each, bring the maximum to 4 + 2 + 10 = 16.
        if (argc < 4 || argc > 16) usageExit(program);
        s.calibration = 1;
        s.pathInputFileCalibrationLV = argv[2];
        s.pathOutputFileCalibrationTXT = argv[3];
        for (int i = 4; i < argc; ++i) {
            if (argv[i][0] != '-') usageExit(program);
            const char* word = argv[i] + 1;
            if (std::strcmp(word, "doLinearModelFitting") == 0) {
                s.linearModelFittingFlag = 1;
                continue;
            }
            if (std::strcmp(word, "doHighOrderModelFitting") == 0) {
                s.highOrderFittingFlag = 1;
                continue;
            }
            const bool valued =
                std::strcmp(word, "referenceChannelIndex") == 0 ||
                std::strcmp(word, "numIteration") == 0 || std::strcmp(word, "maxResidual") == 0 ||
                std::strcmp(word, "gridThreshold") == 0 || std::strcmp(word, "statusFile") == 0;
            // An unknown word and a valued option at the very end, with nothing left to read, are
            // both usage errors.
            if (!valued || i + 1 >= argc) usageExit(program);
            // The increment steps over the value so that the loop does not take it for an option.
            // It may start with a dash: "-numIteration -3" reaches the range check below.
            const char* value = argv[++i];
            if (std::strcmp(word, "referenceChannelIndex") == 0) {
                s.indexTargetChannel = leadingInteger(value);
                if (s.indexTargetChannel < 0)
                    refuse(
                        "referenceChannelIndex value should be zero or positive integer number.");
            } else if (std::strcmp(word, "numIteration") == 0) {
                s.numIteration = leadingInteger(value);
                if (s.numIteration < 1)
                    refuse("numIteration value should be positive integer number.");
            } else if (std::strcmp(word, "maxResidual") == 0) {
                s.errThreshold = std::strtod(value, nullptr);
                // The negated test also refuses NaN, which strtod can return and for which every
                // ordered comparison is false. Text without a number reads as 0 and is refused
                // too.
                if (!(s.errThreshold > 0)) refuse("maxResidual value should be positive number.");
            } else if (std::strcmp(word, "gridThreshold") == 0) {
                const double v = std::strtod(value, nullptr);
                if (!(v > 0)) refuse("gridThreshold value should be positive number.");
                if (!(v < 1)) refuse("gridThreshold value should be positive number less than 1.");
                // Stored outside the run settings, because performCalibration has no parameter for
                // it; findCorrespondencePoint reads it from there.
                alignora::gridThreshold() = v;
            } else {
                s.pathStatusFile = value;
            }
        }
        return;
    }
    if (std::strcmp(argv[1], "correction") == 0) {
        // Five fixed words plus two options with a value each give at most 9.
        if (argc < 5 || argc > 9) usageExit(program);
        s.calibration = 0;
        s.pathInputFileCorrectionLV = argv[2];
        s.pathInputFileCorrectionTXT = argv[3];
        s.pathOutputFileCorrectionLV = argv[4];
        for (int i = 5; i < argc; ++i) {
            if (argv[i][0] != '-') usageExit(program);
            const char* word = argv[i] + 1;
            const bool status = std::strcmp(word, "statusFile") == 0;
            const bool shift = std::strcmp(word, "zShift") == 0;
            if ((!status && !shift) || i + 1 >= argc) usageExit(program);
            const char* value = argv[++i];
            if (status) {
                s.pathStatusFile = value;
                continue;
            }
            s.hasZShift = true;
            // Each piece a whole finite number: a stray word would shift a
            // channel by 0 without a word.
            const std::string text = value;
            // Splits at colons: "0:1.5:-2" appends 0, 1.5 and -2 in that order. At the last piece
            // colon is npos, and the oversized count makes substr run to the end of the text. A
            // repeated -zShift appends to the earlier values.
            for (size_t start = 0;;) {
                const size_t colon = text.find(':', start);
                const std::string piece = text.substr(start, colon - start);
                double shift = 0;
                if (!frame::read_double(piece.c_str(), &shift))
                    refuse("zShift values should be numbers separated by ':'.");
                s.zShiftPerChannel.push_back(shift);
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
        }
        return;
    }
    usageExit(program);
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    validateArgument(argc, argv);
    alignora::RunSettings& s = settings();
    const char* failed = s.calibration ? "Calibration failed or was terminated. Output removed."
                                       : "Correction failed or was terminated. Output removed.";
    // Installed after parsing, since the message depends on the mode and the status path is an
    // option, but before any driver work starts.
    frame::TerminationTable table;
    for (int signal_number : {SIGINT, SIGILL, SIGSEGV, SIGTERM})
        table.outcomes.push_back({signal_number, 1, failed, ""});
    frame::installTermination(table);
    frame::setTerminationStatusFile(s.pathStatusFile);
    try {
        if (s.calibration) {
            say("Calibration Started\n");
            alignora::updateStatus("Calibration Started", 0.0);
            alignora::performCalibration(
                s.pathInputFileCalibrationLV, s.pathOutputFileCalibrationTXT, s.indexTargetChannel,
                s.numIteration, s.errThreshold, s.linearModelFittingFlag, s.highOrderFittingFlag);
            say("Calibration Completed\n");
            alignora::updateStatus("Calibration Completed", 100.0);
        } else {
            say("Correction Started\n");
            alignora::updateStatus("Correction Started", 0.0);
            alignora::performCorrection(s.pathInputFileCorrectionTXT, s.pathInputFileCorrectionLV,
                                        s.pathOutputFileCorrectionLV);
            say("Correction Completed\n");
            alignora::updateStatus("Correction Completed", 100.0);
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must come first or the general one
        // would catch it.
        std::fputs("Alignora: failed memory allocation. \n", stderr);
        alignora::finish(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Alignora: unexpected exception %s \n", e.what());
        alignora::finish(1);
    }
    // Reached only when the driver returned normally: finish does not return, so the handlers
    // above cannot fall through to code 0. That is also why main has no return statement.
    alignora::finish(0);
}
