// The localization engines' frame: argument validation, status writes,
// cancellation and the top-level failure mapping.
#include "frame/engine_frame.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"
#include "frame/termination.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"

namespace frame {

namespace {

// Runs an engine body between the checking of its command line and a single exit. runEngine()
// fills the shared FrameState from the arguments, installs the signal table that depends on it,
// then calls the body and maps what it throws to an exit code. Output is written under a temporary
// name made on first request and renamed by a commit call. Two mutexes guard the temporaries and
// the input stream; a termination takes both and keeps them, so the body cannot go on using
// either.
const char* const kExitTexts[] = {
    "Success",
    "Unknown",
    "Canceled by user",
    "Invalid command argument",
    "Program abnormally terminated",
    "Memory allocation failed",
    "Unexpected internal error",
    "Invalid Input Image ROI size",
    "Failed to open input file",
    "Failed to read input file",
    "Could not open output file",
    "Insufficient number of events detected",
};

std::mutex g_input_lock;
// A termination takes this lock first and g_input_lock second. A thread that holds the input lock
// must therefore not ask for a temporary name or commit, or the two would wait for each other.
std::mutex g_output_lock;  // the temporaries
// Locked while they exist, so that the next run beside the same output
// removes what a killed run left.
TemporaryFile g_temporary_file, g_second_temporary_file;
// Empty while no temporary exists: before the first request, after a failed creation and after a
// commit.
std::string g_temporary;
std::string g_second_temporary, g_second_destination;

// Termination path slots of the frame's own files.
constexpr int kTemporarySlot = 0;
// Filled only after the commit, so that a signal never removes an earlier file which this run has
// not yet replaced.
constexpr int kOutputSlot = 1;
constexpr int kSecondTemporarySlot = 2;

// Standard output is flushed before a message that follows the usage, which keeps the two in order
// when both streams go to one place.
[[noreturn]] void usage_exit(const FrameSpec& spec, const char* program, const char* message,
                             bool message_first) {
    if (!spec.argument_messages) message = nullptr;
    if (message && message_first) std::fputs(message, stderr);
    printUsage(spec, program);
    std::fflush(stdout);
    if (message && !message_first) std::fputs(message, stderr);
    std::exit(spec.argument_exit);
}

}  // namespace

const char* localizationExitText(int code) {
    // The bounds match the twelve entries: 11 gives the last text, 12 and -1 give "Unknown".
    if (code < 0 || code > 11) return "Unknown";
    return kExitTexts[code];
}

FrameState& state() {
    static FrameState s;
    return s;
}

void printUsage(const FrameSpec& spec, const char* program) {
    // The usage text is itself the printf format, with the program name as its one argument, so a
    // literal percent sign in it must be doubled.
    std::printf(spec.usage.c_str(), program ? program : "");
}

void validateArgument(const FrameSpec& spec, int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "";
    int words = argc - 1;
    // One word is never a run, whatever min_arguments says. "-help" counts only here; after the
    // two file names it is looked up as an option like any other.
    if (words == 1) {
        if (std::strcmp(argv[1], "-help") == 0) {
            printUsage(spec, program);
            std::fflush(stdout);
            std::exit(int(LocalizationExitCode::Success));
        }
        usage_exit(spec, program, "Not enough arguments specified\n", false);
    }
    // argv[1] and argv[2] are read unchecked below. One word has already ended above, so a
    // min_arguments of at least 1 is what keeps an empty command line out.
    if (words < spec.min_arguments)
        usage_exit(spec, program, "Not enough arguments specified\n", false);
    if (words > spec.max_arguments)
        usage_exit(spec, program, "Too many arguments specified\n", false);

    FrameState& st = state();
    st.pathInputFile = argv[1];
    st.pathOutputFile = argv[2];
    st.has_status_file = false;
    st.pathStatusFile.clear();

    for (int i = 3; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') {
            if (spec.argument_messages)
                std::fprintf(stderr, "Invalid argument \"%s\" specified\n", word);
            usage_exit(spec, program, nullptr, true);
        }
        const char* name = word + 1;
        bool is_status = std::strcmp(name, "statusFile") == 0;
        const OptionSpec* option = nullptr;
        // The match is exact, so abbreviations and other letter case are refused. Should the table
        // hold a word twice, the later entry wins.
        for (const OptionSpec& o : spec.options)
            if (o.word == name) option = &o;
        if (!is_status && !option) {
            if (spec.argument_messages)
                std::fprintf(stderr, "Invalid argument \"%s\" specified\n", name);
            usage_exit(spec, program, nullptr, true);
        }
        bool takes_value = is_status || option->takes_value;
        const char* value = nullptr;
        if (takes_value) {
            if (i + 1 >= argc) usage_exit(spec, program, nullptr, true);
            // The next word is taken whatever it looks like: in "-psfSigma -2" the value is "-2",
            // not another option.
            value = argv[++i];
        }
        if (is_status) {
            st.has_status_file = true;
            st.pathStatusFile = value;
            continue;
        }
        // An option without a value gets a null pointer here. A refusal ends the run without the
        // usage, so accept has to print its own reason.
        if (option->accept && !option->accept(value)) {
            std::fflush(stdout);
            std::exit(spec.argument_exit);
        }
    }
    // Runs once all words are read, which is where an option that was never given can be noticed.
    if (spec.finish && !spec.finish()) {
        std::fflush(stdout);
        std::exit(spec.argument_exit);
    }
}

void writeStatus(const std::string& message, double percent) {
    const FrameState& st = state();
    if (!st.has_status_file) return;
    // A termination keeps this lock to the exit, so a late progress write blocks here and cannot
    // replace the final status. The result of the update is dropped: an unwritable status file
    // does not stop a run.
    std::lock_guard<std::mutex> lock(statusLock());
    updateStatus(st.pathStatusFile.c_str(), message, percent);
}

void installSignalHandler(const FrameSpec& spec) {
    const FrameState& st = state();
    // Set before the signals are installed, so that the first one handled already finds the path.
    // This needs validateArgument() to have run.
    setTerminationStatusFile(st.has_status_file ? st.pathStatusFile : std::string());
    TerminationTable table;
    for (const FrameSpec::HandledSignal& s : spec.signals)
        table.outcomes.push_back({s.signal_number, s.exit_code, spec.terminated_status,
                                  s.interrupted ? spec.interrupted_line : spec.failed_line});
    // Kept to the exit: nothing may create the output or use the input now.
    const bool close_stream = spec.close_image_stream;
    // Runs on the termination thread before any file is removed. The flag is copied, so the
    // callback does not depend on spec staying alive.
    table.before_cleanup = [close_stream] {
        g_output_lock.lock();
        reachPoint("waiting for the input stream");
        g_input_lock.lock();
        if (close_stream) IMClose(1);
    };
    installTermination(table);
}

std::mutex& inputStreamLock() {
    // Once a termination holds this lock, a thread that asks for it waits until the process ends.
    return g_input_lock;
}

const std::string& temporaryOutputName() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_temporary.empty()) {
        // Made exclusively under an unpredictable name; when that fails the
        // name stays empty and the engine's open of it fails.
        if (g_temporary_file.create(state().pathOutputFile)) g_temporary = g_temporary_file.path();
        // Registered under the same lock the termination takes first, so it finds either no
        // temporary or one it can remove.
        setTerminationPath(kTemporarySlot, g_temporary);
    }
    // This refers to the shared string, which commitOutput() empties; a caller that needs the name
    // afterwards has to copy it.
    return g_temporary;
}

bool commitOutput() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_temporary.empty()) return false;
    // Checked ahead of the commit so that errno tells the caller why: a folder or a link at the
    // output path gives EEXIST. The temporary is kept and goes at exitEngine().
    if (!outputPathRefusal(state().pathOutputFile).empty()) {
        errno = EEXIST;
        return false;
    }
    if (!g_temporary_file.commit().empty()) return false;
    g_temporary.clear();
    setTerminationPath(kTemporarySlot, "");
    // From here a signal removes the published output too.
    setTerminationPath(kOutputSlot, state().pathOutputFile);
    return true;
}

const std::string& temporarySecondOutputName(const std::string& destination) {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_second_temporary.empty()) {
        // The destination is fixed by the call that makes the temporary. Until the commit, later
        // calls return the same name whatever destination they pass.
        g_second_destination = destination;
        if (g_second_temporary_file.create(destination))
            g_second_temporary = g_second_temporary_file.path();
        setTerminationPath(kSecondTemporarySlot, g_second_temporary);
    }
    return g_second_temporary;
}

bool commitSecondOutput() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_second_temporary.empty()) return false;
    if (!outputPathRefusal(g_second_destination).empty()) {
        errno = EEXIST;
        return false;
    }
    if (!g_second_temporary_file.commit().empty()) return false;
    g_second_temporary.clear();
    setTerminationPath(kSecondTemporarySlot, "");
    return true;
}

void exitEngine(int code) {
    {
        // Released before exitProcess(), which waits for a termination under way; that termination
        // itself needs this lock, so holding it longer would block both.
        std::lock_guard<std::mutex> lock(g_output_lock);
        g_temporary_file.discard();
        g_second_temporary_file.discard();
    }
    exitProcess(code);
}

void runEngine(const FrameSpec& spec, int argc, char** argv, const std::function<void()>& body) {
    validateArgument(spec, argc, argv);
    installSignalHandler(spec);
    try {
        std::printf(spec.started_format.c_str(), spec.started_line.c_str());
        std::fflush(stdout);
        if (spec.run_statuses) writeStatus(spec.started_status, 0.0);
        // Returning counts as success, so a body reports failure by throwing or by calling
        // exitEngine() itself. It also commits its own output, since nothing here does.
        body();
        std::printf(spec.completed_format.c_str(), spec.completed_line.c_str());
        std::fflush(stdout);
        if (spec.run_statuses) writeStatus(spec.completed_status, 100.0);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to stay first. No handler
        // writes a status: the file keeps the last progress.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", spec.memory_log.c_str());
        std::printf("%s\n", spec.memory_line.c_str());
        exitEngine(spec.memory_exit);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, spec.unexpected_log.c_str(), e.what());
        std::fputc('\n', stderr);
        std::printf("%s\n", spec.unexpected_line.c_str());
        exitEngine(spec.unexpected_exit);
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, spec.unexpected_log.c_str(), "unknown");
        std::fputc('\n', stderr);
        std::printf("%s\n", spec.unexpected_line.c_str());
        exitEngine(spec.unexpected_exit);
    }
    exitEngine(int(LocalizationExitCode::Success));
}

}  // namespace frame
