#pragma once
// Termination of an engine by signal, from the program's own table: per
// signal the status text written at 0 percent, the line printed and the exit
// code; the paths the run made that go with it.
//
// SIGINT, SIGQUIT and SIGTERM are blocked in the installing thread and taken
// by a frame thread with sigwait, so the cleanup runs outside signal
// context. Any other signal of the table (SIGILL, SIGSEGV) is handled where
// it arrives with async-safe calls only, from copies made beforehand.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace frame {

// What one signal does.
struct SignalOutcome {
    int signal_number = 0;
    int exit_code = 1;
    std::string status;  // written at 0.00 to the status file; "" writes none
    std::string line;    // printed with a newline; "" none
    int line_fd = 1;     // where the line goes: 1 standard output, 2 error
};

struct TerminationTable {
    std::vector<SignalOutcome> outcomes;
    // Runs on the frame thread (SIGINT, SIGQUIT, SIGTERM only) before the
    // paths are removed, e.g. to stop other threads' use of a stream.
    std::function<void()> before_cleanup;
};

// The number of path slots.
constexpr int kTerminationPathSlots = 4;

// Installs the table, replacing an earlier one. Call it before starting
// other threads: they inherit the blocked signals.
void installTermination(const TerminationTable& table);

// The uncommitted temporaries of the process (imwin::TemporaryFile, atomic
// new image files) are removed too.
// The path in `slot` (0 .. kTerminationPathSlots - 1) is removed at
// termination; "" clears the slot.
void setTerminationPath(int slot, const std::string& path);
// The status file the outcome's text goes to; "" for none.
void setTerminationStatusFile(const std::string& path);
// With `on`, "Process %d Got signal %d\n" is printed first, on standard
// output (fd 1) or standard error (fd 2).
void setTerminationReport(bool on, int fd = 1);

// Held around every status write of the program, so that the termination's
// status is the last one.
std::mutex& statusLock();

// Flushes the standard streams, removes the uncommitted temporaries and ends
// the process with `code`; when a
// termination is under way it waits for that to end the process instead.
[[noreturn]] void exitProcess(int code);

}  // namespace frame
