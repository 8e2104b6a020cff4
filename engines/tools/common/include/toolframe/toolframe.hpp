#pragma once
// The command-line conventions the image-processing tools share: file names
// first, then options compared without case; the usage on a first word
// "-help", too few names, an unrecognised option or a value option without
// its value; the status file; termination by signal with removal of the
// output.

#include <functional>
#include <string>
#include <vector>

namespace toolframe {

// One option word of a tool.
struct Option {
    std::string word;  // without the dash, compared without regard to case
    bool takes_value = false;
    // Receives the value (null for an option without one).
    std::function<void(const char* value)> accept;
};

struct CommandLine {
    std::string usage;  // printf format, "%s" the program name
    std::vector<Option> options;
    bool base_name = true;  // the usage names the program by its base name
    // Tries a word the table does not hold; returns how many words it took
    // (0 when it is not one of its own).
    std::function<int(int argc, char** argv, int index)> special;
};

// Prints the usage to standard output and ends the process with 1.
[[noreturn]] void usageExit(const CommandLine& line, const char* program);

// Reads the command line: stores the input and output names and calls the
// options' accept functions; ends the process in the usage cases.
void parse(const CommandLine& line, int argc, char** argv, std::string& input, std::string& output);

// Equal without regard to case.
bool sameWord(const char* a, const char* b);

// "a:b:c" read into up to `count` values, each piece a whole number
// (frame::read_int, read_float); an empty or missing piece keeps its value
// and pieces past `count` are ignored. False at the first piece that is not
// a number in range.
bool readIntegers(const char* text, int* values, int count);
bool readFloats(const char* text, float* values, int count);

// Prints "Invalid value for -<option>: <value>", then the usage, and ends
// the process with 1.
[[noreturn]] void valueExit(const CommandLine& line, const char* program, const char* option,
                            const char* value);

// The status file; "" for none (updates are then skipped). It is also where
// the termination writes its status.
void setStatusFile(const std::string& path);
// Rewrites the status file: "%.2f\n" and the message cut to 79 characters.
// An unopenable file is skipped.
void status(double percent, const std::string& message);
// A test seam: when `message` equals CT_TOOL_HOLD_AT the run stops here and
// waits for a signal. `status` calls it after each write.
void holdAt(const std::string& message);

// Installs termination on SIGINT, SIGQUIT, SIGILL, SIGSEGV and SIGTERM: the
// registered paths are removed, the status reads `quit_status` (SIGQUIT) or
// `other_status` at 0 percent, and the process ends with `quit_code` or
// `other_code`.
// `before_cleanup`, when given, runs on the termination's thread (SIGINT,
// SIGQUIT, SIGTERM) before the paths are removed.
void installTermination(const std::string& quit_status, int quit_code,
                        const std::string& other_status, int other_code,
                        std::function<void()> before_cleanup = {});
// A path (slot 0 .. 3) removed at termination; "" clears the slot.
void removeOnTermination(int slot, const std::string& path);
// With `on`, the termination first prints "Process %d Got signal %d\n" on
// standard output (fd 1) or standard error (fd 2).
void reportSignals(bool on, int fd = 1);

// Flushes and ends the process; waits for a termination under way.
[[noreturn]] void exitTool(int code);

}  // namespace toolframe
