// The localization engines' frame: argument validation, status writes,
// cancellation and the top-level failure mapping.
#include "frame/engine_frame.hpp"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "frame/output_file.hpp"
#include "frame/status_file.hpp"
#include "imwin/imfile.h"

namespace frame {

namespace {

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

std::mutex g_status_lock;
std::mutex g_input_lock;
std::mutex g_output_lock;  // temporary name and the created flag
std::string g_temporary;
bool g_output_created = false;
const FrameSpec* g_spec = nullptr;

// Copies for the synchronous-signal handler, which may not allocate.
char g_async_temporary[4096];
char g_async_output[4096];
char g_async_status[4096];
char g_async_status_text[512];
char g_async_failed_line[512];

void copy_text(char* to, size_t size, const std::string& text) {
    std::snprintf(to, size, "%s", text.c_str());
}

void write_all(int fd, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

[[noreturn]] void usage_exit(const FrameSpec& spec, const char* program, const char* message,
                             bool message_first) {
    if (message && message_first) std::fputs(message, stderr);
    printUsage(spec, program);
    std::fflush(stdout);
    if (message && !message_first) std::fputs(message, stderr);
    std::exit(int(LocalizationExitCode::InvalidCommandArgument));
}

// The cancel steps for SIGINT, SIGQUIT and SIGTERM, on the frame's thread.
[[noreturn]] void cancel(int signal_number) {
    const FrameState& st = state();
    g_output_lock.lock();  // kept to the exit: nothing may create the output now
    if (!g_temporary.empty()) std::remove(g_temporary.c_str());
    if (g_output_created && !st.pathOutputFile.empty()) std::remove(st.pathOutputFile.c_str());
    g_input_lock.lock();  // kept to the exit: no further input calls
    IMClose(1);
    g_status_lock.lock();  // kept to the exit: this is the last status
    if (st.has_status_file) updateStatus(st.pathStatusFile.c_str(), g_spec->terminated_status, 0.0);
    bool interrupted =
        signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGTERM;
    std::fflush(stdout);
    std::string line = (interrupted ? g_spec->interrupted_line : g_spec->failed_line) + "\n";
    write_all(1, line.c_str());
    _exit(interrupted ? int(LocalizationExitCode::AbnormallyTerminated)
                      : int(LocalizationExitCode::UnexpectedInternalError));
}

// SIGILL and SIGSEGV arrive on the faulting thread: only async-safe calls.
extern "C" void fault_handler(int) {
    if (g_async_temporary[0]) ::unlink(g_async_temporary);
    if (g_async_output[0]) ::unlink(g_async_output);
    if (g_async_status[0]) {
        int fd = ::open(g_async_status, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_all(fd, g_async_status_text);
            ::close(fd);
        }
    }
    write_all(1, g_async_failed_line);
    _exit(int(LocalizationExitCode::UnexpectedInternalError));
}

}  // namespace

const char* localizationExitText(int code) {
    if (code < 0 || code > 11) return "Unknown";
    return kExitTexts[code];
}

FrameState& state() {
    static FrameState s;
    return s;
}

void printUsage(const FrameSpec& spec, const char* program) {
    std::printf(spec.usage.c_str(), program ? program : "");
}

void validateArgument(const FrameSpec& spec, int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "";
    int words = argc - 1;
    if (words == 1) {
        if (std::strcmp(argv[1], "-help") == 0) {
            printUsage(spec, program);
            std::fflush(stdout);
            std::exit(int(LocalizationExitCode::Success));
        }
        usage_exit(spec, program, "Not enough arguments specified\n", false);
    }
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
            std::fprintf(stderr, "Invalid argument \"%s\" specified\n", word);
            usage_exit(spec, program, nullptr, true);
        }
        const char* name = word + 1;
        bool is_status = std::strcmp(name, "statusFile") == 0;
        const OptionSpec* option = nullptr;
        for (const OptionSpec& o : spec.options)
            if (o.word == name) option = &o;
        if (!is_status && !option) {
            std::fprintf(stderr, "Invalid argument \"%s\" specified\n", name);
            usage_exit(spec, program, nullptr, true);
        }
        bool takes_value = is_status || option->takes_value;
        const char* value = nullptr;
        if (takes_value) {
            if (i + 1 >= argc) usage_exit(spec, program, nullptr, true);
            value = argv[++i];
        }
        if (is_status) {
            st.has_status_file = true;
            st.pathStatusFile = value;
            continue;
        }
        if (option->accept && !option->accept(value)) {
            std::fflush(stdout);
            std::exit(int(LocalizationExitCode::InvalidCommandArgument));
        }
    }
    if (spec.finish && !spec.finish()) {
        std::fflush(stdout);
        std::exit(int(LocalizationExitCode::InvalidCommandArgument));
    }
}

void writeStatus(const std::string& message, double percent) {
    const FrameState& st = state();
    if (!st.has_status_file) return;
    std::lock_guard<std::mutex> lock(g_status_lock);
    updateStatus(st.pathStatusFile.c_str(), message, percent);
}

void installSignalHandler(const FrameSpec& spec) {
    g_spec = &spec;
    const FrameState& st = state();
    if (st.has_status_file) {
        copy_text(g_async_status, sizeof g_async_status, st.pathStatusFile);
        std::snprintf(g_async_status_text, sizeof g_async_status_text, "%.2f\n%s", 0.0,
                      spec.terminated_status.c_str());
    }
    copy_text(g_async_failed_line, sizeof g_async_failed_line, spec.failed_line + "\n");

    struct sigaction action {};
    action.sa_handler = fault_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGILL, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal_number = 0;
        while (sigwait(&set, &signal_number) != 0) {
        }
        cancel(signal_number);
    }).detach();
}

std::mutex& inputStreamLock() {
    return g_input_lock;
}

const std::string& temporaryOutputName() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_temporary.empty()) {
        // Made exclusively under an unpredictable name; when that fails the
        // name stays empty and the engine's open of it fails.
        if (!createTemporaryBeside(state().pathOutputFile, g_temporary)) g_temporary.clear();
        copy_text(g_async_temporary, sizeof g_async_temporary, g_temporary);
    }
    return g_temporary;
}

bool commitOutput() {
    std::lock_guard<std::mutex> lock(g_output_lock);
    if (g_temporary.empty()) return false;
    if (!outputPathRefusal(state().pathOutputFile).empty()) {
        errno = EEXIST;
        return false;
    }
    if (!publishTemporary(g_temporary, state().pathOutputFile).empty()) return false;
    g_temporary.clear();
    g_async_temporary[0] = 0;
    g_output_created = true;
    copy_text(g_async_output, sizeof g_async_output, state().pathOutputFile);
    return true;
}

void exitEngine(int code) {
    {
        std::lock_guard<std::mutex> lock(g_output_lock);
        if (!g_temporary.empty()) std::remove(g_temporary.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void runEngine(const FrameSpec& spec, int argc, char** argv, const std::function<void()>& body) {
    validateArgument(spec, argc, argv);
    installSignalHandler(spec);
    try {
        std::printf("%s\n\n", spec.started_line.c_str());
        std::fflush(stdout);
        writeStatus(spec.started_status, 0.0);
        body();
        std::printf("\n%s\n======================\n\n", spec.completed_line.c_str());
        std::fflush(stdout);
        writeStatus(spec.completed_status, 100.0);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", spec.memory_log.c_str());
        std::printf("%s\n", spec.memory_line.c_str());
        exitEngine(int(LocalizationExitCode::MemoryAllocationFailed));
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, spec.unexpected_log.c_str(), e.what());
        std::fputc('\n', stderr);
        std::printf("%s\n", spec.unexpected_line.c_str());
        exitEngine(int(LocalizationExitCode::UnexpectedInternalError));
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, spec.unexpected_log.c_str(), "unknown");
        std::fputc('\n', stderr);
        std::printf("%s\n", spec.unexpected_line.c_str());
        exitEngine(int(LocalizationExitCode::UnexpectedInternalError));
    }
    exitEngine(int(LocalizationExitCode::Success));
}

}  // namespace frame
