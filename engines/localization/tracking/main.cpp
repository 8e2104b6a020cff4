// DorvinLocalizationRefinement: links the localizations of a table into
// fluorophore tracks and writes the tracked table and the fiducial tracks.
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "frame/engine_frame.hpp"
#include "tracking/engine.hpp"

namespace {

// The single %s takes the program name. The text is passed to printf as the format itself, so a
// literal percent sign added here would have to be doubled.
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile [pathTrackFile] \n"
    "       [ -searchRadius value ]\n"
    "       [ -gapPenalty value ]\n"
    "       [ -timeWindow value ]\n"
    "       [ -maxStd value ]\n"
    "       [ -fiducialThreshold value ]\n"
    "       [ -fiducialCount value ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help]\n";

// Used only while the arguments are parsed, before main installs the signal handler, and therefore
// leaves through std::exit where the later stages use frame::exitEngine.
[[noreturn]] void usageExit(const char* program, int code) {
    std::printf(kUsage, program);
    std::fflush(stdout);
    std::exit(code);
}

// For a known option with an unusable value: prints that option's message without the usage text
// and exits with 1.
[[noreturn]] void refuse(const char* message) {
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

// Fills the shared frame state and tracking settings straight from argv, so it must run before
// anything reads them. Returning at all means the arguments were accepted, as each refusal exits
// the process.
void validateArgument(int argc, char** argv) {
    const char* program = argv[0];
    // A lone argument is either -help, which exits with 0, or an input path without an output
    // path, which exits with 1. In an option position -help is not in kNames and is refused.
    if (argc == 2) usageExit(program, std::strcmp(argv[1], "-help") == 0 ? 0 : 1);
    // 18 is the program name, two required paths, the optional track file and seven options with a
    // value each: 1 + 2 + 1 + 14. A new option raises it by two.
    if (argc < 3 || argc > 18) usageExit(program, 1);
    frame::FrameState& st = frame::state();
    tracking::Settings& s = tracking::settings();
    st.pathInputFile = argv[1];
    st.pathOutputFile = argv[2];
    int i = 3;
    // The track file is told from an option only by its first character, so its path can't begin
    // with a dash.
    if (i < argc && argv[i][0] != '-') s.pathFiducialFile = argv[i++];
    // Options come in name and value pairs; a repeated option overwrites the earlier value.
    for (; i < argc; i += 2) {
        const char* word = argv[i];
        if (word[0] != '-') usageExit(program, 1);
        const char* name = word + 1;
        static const char* const kNames[] = {"searchRadius",     "gapPenalty",    "timeWindow",
                                             "maxStd",           "fiducialCount", "statusFile",
                                             "fiducialThreshold"};
        // An option added to the chain below must be listed in kNames too, or it is refused here.
        bool known = false;
        for (const char* n : kNames) known = known || std::strcmp(n, name) == 0;
        if (!known) {
            std::printf("Invalid argument %s\n", name);
            usageExit(program, 1);
        }
        if (i + 1 >= argc) usageExit(program, 1);
        const char* value = argv[i + 1];
        // Infinity is a value only where it means no limit (maxStd's default).
        auto real = [value](double& target, const char* message, bool unlimited = false) {
            target = std::strtod(value, nullptr);
            // Written as a negated comparison so that NaN is refused along with zero and
            // negatives. Text that strtod can't convert yields 0 and ends here as well.
            if (!(target > 0) || (!unlimited && std::isinf(target))) refuse(message);
        };
        auto integer = [value](int& target, const char* message) {
            const long v = std::strtol(value, nullptr, 10);
            target = static_cast<int>(v);
            // The test looks at the long, not at the narrowed target: where long has 64 bits,
            // 3000000000 is refused whatever the cast made of it.
            if (v <= 0 || v > 2147483647L) refuse(message);
        };
        if (std::strcmp(name, "searchRadius") == 0)
            real(s.searchRadius, "searchRadius value should be positive number.");
        else if (std::strcmp(name, "gapPenalty") == 0)
            real(s.gapPenalty, "gapPenalty value should be positive number.");
        else if (std::strcmp(name, "timeWindow") == 0)
            integer(s.timeWindow, "timeWindow value should be positive number.");
        else if (std::strcmp(name, "maxStd") == 0)
            real(s.maxStd, "maxStd value should be positive number.", true);
        else if (std::strcmp(name, "fiducialThreshold") == 0)
            real(s.fiduciaryThreshold, "fiducialThreshold value should be positive number.");
        else if (std::strcmp(name, "fiducialCount") == 0)
            integer(s.fiducialCount, "fiducialCount value should be positive number.");
        else {
            // Only statusFile can get here, since the other six names are matched above and
            // unknown ones have already exited.
            st.has_status_file = true;
            st.pathStatusFile = value;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    validateArgument(argc, argv);
    frame::FrameSpec spec;
    spec.signals = {{SIGINT, 1, true},
                    {SIGQUIT, 1, true},
                    {SIGTERM, 1, true},
                    {SIGILL, 1, false},
                    {SIGSEGV, 1, false}};
    spec.close_image_stream = false;
    spec.terminated_status = "Localization refinement failed or was terminated. Output removed.";
    spec.interrupted_line.clear();
    spec.failed_line.clear();
    // Comes after parsing, so the paths are already in the frame state, and before the run opens
    // its first output.
    frame::installSignalHandler(spec);

    const frame::FrameState& st = frame::state();
    const tracking::Settings& s = tracking::settings();
    std::printf("Starting Fluorophore Tracking\n\nParameters:\n");
    std::printf("  Input Localization Data: %s\n", st.pathInputFile.c_str());
    std::printf("  Output Tracking Data:     %s\n", st.pathOutputFile.c_str());
    std::printf("  Output Fiducial Data:    %s\n",
                s.pathFiducialFile.empty() ? "(none)" : s.pathFiducialFile.c_str());
    std::printf("           -searchRadius %f\n", s.searchRadius);
    std::printf("           -gapPenalty %f\n", s.gapPenalty);
    std::printf("           -timeWindow %d\n", s.timeWindow);
    // Prints as "inf" when no limit was given.
    std::printf("           -maxStd %f\n", s.maxStd);
    std::printf("           -fiducialThreshold %f\n", s.fiduciaryThreshold);
    std::printf("           -fiducialCount %d\n", s.fiducialCount);
    std::fflush(stdout);
    frame::writeStatus("Localization refinement started", 0.0);
    try {
        // Failures the run detects itself end the process inside this call; the handlers below see
        // only exceptions, such as the logic_error the assignment solver throws.
        const int tracks = tracking::performLocalizationRefinement();
        std::printf("Tracking completed, %d fluorophores found.\n", tracks);
        std::fflush(stdout);
        frame::writeStatus("Localization refinement completed", 100.0);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must stay ahead of the general
        // one.
        std::fflush(stdout);
        std::fprintf(stderr, "Localization Refinement: failed memory allocation. \n");
        std::printf("Memory Allocation Failure. Localization Refinement Terminated.\n");
        frame::exitEngine(1);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "Localization Refinement: unexpected exception %s \n", e.what());
        std::printf("Unexpected Exception. Localization Refinement Terminated.\n");
        frame::exitEngine(1);
    }
    // Reached only after success, as both handlers leave with 1.
    frame::exitEngine(0);
}
