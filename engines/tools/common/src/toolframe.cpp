// The tools' command line, status file and termination.
#include "toolframe/toolframe.hpp"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "frame/numbers.hpp"
#include "frame/status_file.hpp"
#include "frame/termination.hpp"

namespace toolframe {

namespace {

// Turns a tool's arguments into names and option callbacks, and passes status and termination work
// on to the frame library. Bad arguments end in usageExit, which leaves through exitTool. status()
// does nothing until setStatusFile has given a path; after that it cuts the message to this
// length, writes it under frame's lock and may then hold for a test. The signal table, the paths
// to remove and the signal report are handed straight to frame.
constexpr size_t kMessageCharacters = 79;

std::string g_status_path;

// A test seam: the run stops after writing the status whose message equals
// CT_TOOL_HOLD_AT and waits for a signal.
bool hold_at(const std::string& message) {
    // The environment is read once, at the first call; when the variable is unset nothing ever
    // holds.
    static const char* hold = std::getenv("CT_TOOL_HOLD_AT");
    return hold && message == hold;
}

}  // namespace

bool sameWord(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

namespace {

// Values are stored as they are read, so "4:x:6" sets the first, returns false and leaves the rest
// alone.
template <typename T, typename Read>
bool read_pieces(const char* text, T* values, int count, Read read) {
    const std::string copy = text ? text : "";
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const size_t end = copy.find(':', start);
        // Without a further colon `end` is npos, and substr cuts the huge length to the rest of
        // the text. After "4:" start equals the size, which substr still accepts, giving an empty
        // piece.
        const std::string piece = copy.substr(start, end - start);
        if (!piece.empty() && !read(piece.c_str(), &values[i])) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool readIntegers(const char* text, int* values, int count) {
    return read_pieces(text, values, count, frame::read_int);
}

bool readFloats(const char* text, float* values, int count) {
    return read_pieces(text, values, count, frame::read_float);
}

void valueExit(const CommandLine& line, const char* program, const char* option,
               const char* value) {
    std::printf("Invalid value for -%s: %s\n", option, value ? value : "");
    usageExit(line, program);
}

void usageExit(const CommandLine& line, const char* program) {
    const char* name = program ? program : "";
    if (line.base_name) {
        const char* slash = std::strrchr(name, '/');
        if (slash) name = slash + 1;
    }
    // The usage is itself the format, so a literal percent sign in it must be doubled.
    std::printf(line.usage.c_str(), name);
    exitTool(1);
}

void parse(const CommandLine& line, int argc, char** argv, std::string& input,
           std::string& output) {
    const char* program = argc > 0 ? argv[0] : "";
    if (argc < 2 || sameWord(argv[1], "-help")) usageExit(line, program);
    if (argc < 3) usageExit(line, program);
    input = argv[1];
    output = argv[2];
    for (int i = 3; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') continue;
        const Option* option = nullptr;
        // The search does not stop at a match, so of two entries with the same word the later one
        // wins.
        for (const Option& o : line.options)
            if (sameWord(word + 1, o.word.c_str())) option = &o;
        if (!option) {
            int taken = line.special ? line.special(argc, argv, i) : 0;
            if (taken > 0) {
                // The loop adds one more: 3 words taken at index 4 move i to 6, and reading
                // resumes at 7.
                i += taken - 1;
                continue;
            }
            std::printf("Unrecognized command line arguments\n");
            usageExit(line, program);
        }
        const char* value = nullptr;
        if (option->takes_value) {
            if (i + 1 >= argc) usageExit(line, program);
            // The next word is the value even if it starts with a dash, so "-5" is not mistaken
            // for an option.
            value = argv[++i];
        }
        if (option->accept) option->accept(value);
    }
}

void setStatusFile(const std::string& path) {
    g_status_path = path;
    // frame gets its own setting because termination writes the status without going through
    // status().
    frame::setTerminationStatusFile(path);
}

void status(double percent, const std::string& message) {
    if (g_status_path.empty()) return;
    const std::string text = message.substr(0, kMessageCharacters);
    {
        std::lock_guard<std::mutex> lock(frame::statusLock());
        frame::updateStatus(g_status_path.c_str(), text, percent);
    }
    // Called after the lock is released, so a held run does not keep it. The cut text is compared,
    // so a hold message over 79 characters never matches here.
    holdAt(text);
}

void holdAt(const std::string& message) {
    if (hold_at(message))
        for (;;) pause();
}

void installTermination(const std::string& quit_status, int quit_code,
                        const std::string& other_status, int other_code,
                        std::function<void()> before_cleanup) {
    frame::TerminationTable table;
    table.before_cleanup = std::move(before_cleanup);
    table.outcomes.push_back({SIGQUIT, quit_code, quit_status, ""});
    for (int s : {SIGINT, SIGILL, SIGSEGV, SIGTERM})
        table.outcomes.push_back({s, other_code, other_status, ""});
    frame::installTermination(table);
}

void removeOnTermination(int slot, const std::string& path) {
    frame::setTerminationPath(slot, path);
}

void reportSignals(bool on, int fd) {
    frame::setTerminationReport(on, fd);
}

void exitTool(int code) {
    frame::exitProcess(code);
}

}  // namespace toolframe
