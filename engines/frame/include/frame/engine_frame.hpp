#pragma once
// The frame of the localization engines: command-line validation from an
// option table, usage printing, cancellation by signal with removal of the
// output this run created, the top-level failure mapping and the numbered
// exit statuses.

#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace frame {

// Exit statuses of the localization engines.
enum class LocalizationExitCode : int {
    Success = 0,
    Unknown = 1,
    CanceledByUser = 2,
    InvalidCommandArgument = 3,
    AbnormallyTerminated = 4,
    MemoryAllocationFailed = 5,
    UnexpectedInternalError = 6,
    InvalidInputRoiSize = 7,
    FailedToOpenInput = 8,
    FailedToReadInput = 9,
    CouldNotOpenOutput = 10,
    InsufficientEvents = 11,
};

// The text a starter shows for an exit status; "Unknown" outside 0..11.
const char* localizationExitText(int code);

// One option word of an engine. `accept` receives the value (null for an
// option without one); it stores it and returns false after printing its
// own message when the value fails its check (the run then ends with 3).
struct OptionSpec {
    std::string word;  // without the dash, matched exactly
    bool takes_value = false;
    std::function<bool(const char* value)> accept;
};

// What differs between the engines that share the frame.
struct FrameSpec {
    std::string usage;                // printf format, "%s" the program name
    std::vector<OptionSpec> options;  // "statusFile" is the frame's own
    int min_arguments = 2;            // words after the program name
    int max_arguments = 32;
    // Run after the last word; returns false after its message (exit 3).
    std::function<bool()> finish;

    // Exit status of every command-line error, and whether the frame's own
    // argument messages ("Not enough arguments specified", "Invalid argument
    // ...") go to standard error with the usage.
    int argument_exit = 3;
    bool argument_messages = true;

    // The signals handled, each with its exit status; `interrupted` prints
    // interrupted_line, otherwise failed_line. A signal not listed keeps its
    // default action.
    struct HandledSignal {
        int signal_number;
        int exit_code;
        bool interrupted;
    };
    std::vector<HandledSignal> signals = {{SIGINT, 4, true},
                                          {SIGQUIT, 4, true},
                                          {SIGTERM, 4, true},
                                          {SIGILL, 6, false},
                                          {SIGSEGV, 6, false}};

    // Whether runEngine writes the started and completed statuses, and the
    // printf formats of its started and completed lines ("%s" the line).
    bool run_statuses = true;
    std::string started_format = "%s\n\n";
    std::string completed_format = "\n%s\n======================\n\n";
    // Exit statuses of a failed allocation and of any other failure.
    int memory_exit = 5;
    int unexpected_exit = 6;
    // Whether a cancel closes image stream 1 (engines that read a table
    // instead of an image have none open).
    bool close_image_stream = true;

    // Texts of the run (the localization engine's by default).
    std::string started_line = "Localization Started";
    std::string started_status = "Localization started";
    std::string completed_line = "Localization Completed";
    std::string completed_status = "Localization completed";
    std::string terminated_status = "Localization was terminated. Output was removed.";
    std::string interrupted_line = "--- Localization was interrupted. Output was removed.";
    std::string failed_line = "--- Localization failed. Output was removed.";
    std::string memory_log = "Localization: failed memory allocation. ";
    std::string memory_line = "Failure In Memory Allocation. Localization Terminated.";
    std::string unexpected_log = "Localization: unexpected exception %s ";
    std::string unexpected_line = "Unexpected Exception. Localization Terminated.";
};

// Process-wide state set by validateArgument and read by the handler.
struct FrameState {
    std::string pathInputFile;
    std::string pathOutputFile;
    bool has_status_file = false;
    std::string pathStatusFile;
};
FrameState& state();

// Prints the usage with `program` in place of "%s" to standard output.
void printUsage(const FrameSpec& spec, const char* program);

// Fills state() and calls the options' accept functions, or ends the
// process: 0 after a lone "-help", 3 on any error of the command line.
void validateArgument(const FrameSpec& spec, int argc, char** argv);

// Writes the status to state()'s status file, "%.2f\n%s"; silent when there
// is none or it cannot be written. Serialised with the cancel handler.
void writeStatus(const std::string& message, double percent);

// Blocks SIGINT, SIGTERM and SIGQUIT in the calling thread (call it before
// starting other threads) and answers them on a thread of the frame; SIGILL
// and SIGSEGV get a handler of their own. Either way: the output this run
// created is removed, image stream 1 is closed, the status reads the
// terminated message at 0.00, a line is printed, and the process ends with
// 4 (SIGINT, SIGQUIT, SIGTERM) or 6.
void installSignalHandler(const FrameSpec& spec);

// Held by the engine around its calls on image stream 1; the cancel
// handler takes it before it closes that stream.
std::mutex& inputStreamLock();

// The name an engine writes its output under until it is complete: a
// hidden file beside pathOutputFile, made empty and exclusively under an
// unpredictable name at the first call ("" when it cannot be made). The
// cancel handler removes it.
const std::string& temporaryOutputName();
// Renames the temporary output to pathOutputFile; false (errno set, EEXIST
// when pathOutputFile is there and not a regular file) when it fails.
bool commitOutput();

// A second output of the run (a side file beside the main one): written
// under the name this gives, made like temporaryOutputName() beside
// `destination` at the first call. A cancel removes the temporary; once
// committed, the file stays whatever follows.
const std::string& temporarySecondOutputName(const std::string& destination);
// Renames the second temporary to its destination; false (errno set) when
// it fails.
bool commitSecondOutput();

// Removes the temporary outputs and ends the process with `code`.
[[noreturn]] void exitEngine(int code);

// The main flow: validate, install the handler, the started line and
// status, `body`, the completed line and status, exit 0. A std::bad_alloc
// that reaches this level ends with 5, any other exception with 6.
[[noreturn]] void runEngine(const FrameSpec& spec, int argc, char** argv,
                            const std::function<void()>& body);

}  // namespace frame
