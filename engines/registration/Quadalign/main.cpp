// Quadalign: calibrates the registration between the cameras of a
// multi-camera microscope from a bead image and writes the warp map.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "registration/calibration.hpp"

namespace {

// These point into argv or stay null. validateArguments sets them before anything else in main
// reads them.
const char* pathInputCalibrationLV = nullptr;
const char* pathOutputCalibrationTXT = nullptr;
const char* pathStatusFile = nullptr;
int calChannelIdx = 0;

// Hands the code back so that callers can print and leave in one expression,
// std::exit(printUsage(...)).
int printUsage(const char* program, const char* message, int code) {
    if (message) std::printf("Error: %s\n", message);
    std::printf("Usage: %s inputCalibrationFile outputCalibrationFile\n", program);
    std::printf("\t[ -statusFile pathStatusFile ]\n");
    std::printf("\t[ -channel cal_channel_index ]\n");
    std::printf("\t[ -diag ]\n");
    std::printf("\t[ -verbose ]\n");
    std::fflush(stdout);
    return code;
}

void validateArguments(int argc, char** argv) {
    // Nine is the program name, two paths, two options with a value and two flags: 1 + 2 + 4 + 2.
    if (argc < 3 || argc > 9) std::exit(printUsage(argv[0], "Invalid number of arguments", 1));
    pathInputCalibrationLV = argv[1];
    pathOutputCalibrationTXT = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        // Words without a leading "-" are skipped without an error.
        if (word.empty() || word[0] != '-') continue;
        if (word == "-statusFile") {
            if (i + 1 >= argc) std::exit(printUsage(argv[0], "statusFile Missing Argument", 1));
            pathStatusFile = argv[++i];
        } else if (word == "-channel") {
            if (i + 1 >= argc) std::exit(printUsage(argv[0], "channel Missing Argument", 1));
            // The next word is taken even if it starts with "-", so "-1" arrives as a number. Text
            // such as "abc" becomes 0. The range is not checked here.
            calChannelIdx = int(std::strtol(argv[++i], nullptr, 10));
        } else if (word.size() > 1 && word[1] == 'd') {
            // The second letter alone decides, so "-debug" works like "-diag". "-" by itself has
            // no second letter and ends in the usage text.
            g_diagnosticFlg = true;
        } else if (word.size() > 1 && word[1] == 'v') {
            g_verboseFlg = true;
        } else {
            std::exit(printUsage(argv[0], "Invalid Argument", 1));
        }
    }
}

void status(const char* message, double percent) {
    if (!pathStatusFile) return;
    // The lock is held for the whole update, so messages from threads that take the same lock do
    // not mix.
    std::lock_guard<std::mutex> lock(frame::statusLock());
    frame::updateStatus(pathStatusFile, message, percent);
}

}  // namespace

int main(int argc, char** argv) {
    validateArguments(argc, argv);

    frame::TerminationTable table;
    for (int s : {SIGINT, SIGILL, SIGSEGV, SIGTERM})
        table.outcomes.push_back(
            {s, 1, "Calibration failed or was terminated. Output removed.", ""});
    // Installed before the first status message and before create4c starts, so that a signal
    // during the run already finds its exit code and message.
    frame::installTermination(table);
    const bool haveOutput = pathOutputCalibrationTXT[0] != 0;
    frame::setTerminationStatusFile(haveOutput && pathStatusFile ? pathStatusFile : "");

    int result = 0;
    try {
        std::printf("Calibration Started\n");
        std::fflush(stdout);
        status("Calibration Started", 0);
        // Any value that create4c returns counts as completed and becomes the exit code, also a
        // nonzero one. Only an exception caught below skips the completion messages and ends with
        // 1.
        result = create4c(pathInputCalibrationLV, pathOutputCalibrationTXT, calChannelIdx,
                          pathStatusFile);
        std::printf("Calibration Completed\n\n");
        std::fflush(stdout);
        status("Calibration Completed", 100);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Quadalign: failed memory allocation. \n");
        frame::exitProcess(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quadalign: unexpected exception %s \n", e.what());
        frame::exitProcess(1);
    }
    frame::exitProcess(result);
}
