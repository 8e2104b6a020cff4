// DorvinFiducialDriftCorrection: removes the drift measured on chosen
// fiducial tracks from a localization table.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <string>

#include "fiducial_drift/fiducial_drift.hpp"
#include "frame/engine_frame.hpp"

namespace {

// Parses the command line, prints the parameters and runs the drift correction through to an exit
// status. The paths go into the shared frame::state(), the fiducial track numbers into a set owned
// by main. A bad command line leaves through std::exit before the signal handler is installed;
// after that, main ends through frame::exitEngine, with 0 on completion and 1 on a caught
// exception.
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       -fiducials fiducials \n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help]\n";

[[noreturn]] void usageExit(const char* program, int code) {
    std::printf(kUsage, program);
    std::fflush(stdout);
    std::exit(code);
}

// Track numbers between commas; empty pieces are skipped.
void addFiducials(const char* program, const std::string& list, std::set<int32_t>& fiducials) {
    std::size_t at = 0;
    while (at <= list.size()) {
        // find gives npos when no comma is left; min turns that into the list's end, so the last
        // piece is cut like the others and the next position ends the loop. "3,,7" yields "3", ""
        // and "7".
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string piece = list.substr(at, comma - at);
        at = comma + 1;
        if (piece.empty()) continue;
        char* end = nullptr;
        const long v = std::strtol(piece.c_str(), &end, 10);
        // A character left after the digits refuses the piece, as in "7a". The range test must
        // precede the narrowing to int32_t, which would otherwise change the number.
        if (*end != 0 || v < INT32_MIN || v > INT32_MAX) {
            std::printf("fiducials value \"%s\" is not a track number.\n", piece.c_str());
            usageExit(program, 1);
        }
        // The set merges repeats, so "4,4" selects track 4 once, and a second -fiducials option
        // adds to the first.
        fiducials.insert(static_cast<int32_t>(v));
    }
}

void validateArgument(int argc, char** argv, std::set<int32_t>& fiducials) {
    const char* program = argv[0];
    // Only a lone -help ends with status 0; any other single argument is a usage error.
    if (argc == 2) usageExit(program, std::strcmp(argv[1], "-help") == 0 ? 0 : 1);
    if (argc < 3 || argc > 15) usageExit(program, 1);
    frame::FrameState& st = frame::state();
    st.pathInputFile = argv[1];
    st.pathOutputFile = argv[2];
    for (int i = 3; i < argc; i += 2) {
        const char* word = argv[i];
        const bool isFiducials = std::strcmp(word, "-fiducials") == 0;
        const bool isStatus = std::strcmp(word, "-statusFile") == 0;
        // The test for a following value must come before argv[i + 1] is read below.
        if ((!isFiducials && !isStatus) || i + 1 >= argc) usageExit(program, 1);
        if (isFiducials) {
            addFiducials(program, argv[i + 1], fiducials);
        } else {
            st.has_status_file = true;
            st.pathStatusFile = argv[i + 1];
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::set<int32_t> fiducials;
    validateArgument(argc, argv, fiducials);
    frame::FrameSpec spec;
    spec.signals = {{SIGINT, 1, true},
                    {SIGQUIT, 1, true},
                    {SIGTERM, 1, true},
                    {SIGILL, 1, false},
                    {SIGSEGV, 1, false}};
    spec.close_image_stream = false;
    spec.terminated_status = "Dorvin drift correction was terminated. Output was removed.";
    spec.interrupted_line = "--- Drift correction was interrupted. Output was removed.";
    spec.failed_line = "--- Drift correction failed. Output was removed.";
    // Installed once the spec's texts and the paths in frame::state() are set, and before the run
    // opens a file.
    frame::installSignalHandler(spec);

    const frame::FrameState& st = frame::state();
    std::printf("Starting Localization Fiducial Drift Correction\n\nParameters:\n");
    std::printf("  Localization Data:    %s\n", st.pathInputFile.c_str());
    std::printf("  Drift Corrected Data: %s\n", st.pathOutputFile.c_str());
    std::fflush(stdout);
    try {
        fiducial_drift::performFiducialDriftCorrection(st.pathInputFile, st.pathOutputFile,
                                                       fiducials);
    } catch (const std::bad_alloc&) {
        // Flushing stdout first keeps the earlier progress lines ahead of the error when both
        // streams share a destination. This handler must also stay above the std::exception one,
        // which would catch bad_alloc as its base class.
        std::fflush(stdout);
        std::fprintf(stderr, "DorvinFiducialDriftCorrection :: failed memory allocation\n");
        std::printf("Failure In Memory Allocation. Drift Correction Terminated\n");
        frame::exitEngine(1);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "DorvinFiducialDriftCorrection :: unexpected exception %s \n",
                     e.what());
        std::printf("Unexpected Exception. Drift Correction Terminated\n");
        frame::exitEngine(1);
    }
    std::printf("Drift Correction Completed\n");
    std::fflush(stdout);
    frame::exitEngine(0);
}
