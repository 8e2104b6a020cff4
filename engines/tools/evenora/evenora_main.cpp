// evenora: the image-correction engine from the command line. Reads a
// measured image and writes the corrected one; the options and the
// correction are the engine's.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "correction/correction.hpp"
#include "frame/termination.hpp"

namespace {

// Runs a single correction per process. Signal messages are set up first, then the engine's
// defaults are loaded, the two file names checked, and names and options handed to the engine. Its
// result becomes the exit status: 0 for success, 1 for anything else.
constexpr size_t kMaxName = 511;

// SIGQUIT, the cancel, is given exit code 2; the other signals keep the default code of
// SignalOutcome. Descriptor 2 is standard error, so the message stays out of the normal output.
void installTermination() {
    const std::string tail = "\nCleaning up temporary files...\nExiting...";
    frame::TerminationTable table;
    for (int s :
         {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM, SIGSYS}) {
        frame::SignalOutcome o;
        o.signal_number = s;
        o.line_fd = 2;
        if (s == SIGQUIT) {
            o.exit_code = 2;
            o.line = "evenora: process canceled." + tail;
        } else if (s == SIGSEGV) {
            o.line = "evenora: segmentation violation (a generic memory problem)." + tail;
        } else {
            o.line = "evenora: stopping due to internal error (signal " + std::to_string(s) + ")." +
                     tail;
        }
        table.outcomes.push_back(o);
    }
    frame::installTermination(table);
}

// 1 when `flag` is one of the words after the program name, else `fallback`.
int iGetFlagOption(int argc, char** argv, const char* flag, int fallback) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return 1;
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    installTermination();
    correction::CorrectionOptions options;
    correction::vInitCorrectionOptions(options);
    if (argc < 3) {
        // No arguments, or "-h" alone, bring the usage without this complaint.
        if (argc == 2 && std::strcmp(argv[1], "-h") != 0) std::printf("Invalid file names.\n");
        // This call has to end the run, because the code below reads argv[1] and argv[2].
        correction::vPrintCorrectionUsage(options, argv[0], 1);
    }
    std::printf("-------------------------------------------------------------------------\n");
    std::printf("evenora: image data correction program.\n");
    if (iGetFlagOption(argc, argv, "-h", 0)) correction::vPrintCorrectionUsage(options, argv[0], 1);
    // A name of 511 characters passes; one of 512 stops here, before the engine sees it.
    for (int i : {1, 2})
        if (std::strlen(argv[i]) > kMaxName) {
            std::fprintf(stderr, "evenora: file name longer than %zu characters: %s\n", kMaxName,
                         argv[i]);
            frame::exitProcess(1);
        }
    options.input_name = argv[1];
    options.output_name = argv[2];
    correction::iParseCorrectionOptions(options, argc, argv);
    const int result = correction::iCorrectImage(options);
    std::fflush(stdout);
    // Printed after a failed correction too, so only the exit status tells the two apart.
    std::printf("evenora: finished.\n");
    frame::exitProcess(result == 0 ? 0 : 1);
}
