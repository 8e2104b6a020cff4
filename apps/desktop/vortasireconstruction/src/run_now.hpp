#pragma once
// "Run Now": the reconstruction program in a child process of its own
// process group, followed to its end with its status file, the log's new
// text, the user's interrupt and the cancel rounds.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vortasi {

// How a run ended.
struct RunEnd {
    enum Kind {
        kFinished,  // exit status 0
        kCanceled,  // SIGQUIT, or exit status 2
        kSignal,    // another signal (in `signal`)
        kFailed,    // any other exit status (in `status`), also a program that did not start
        kLost,      // the wait for the child failed (`error`)
    };
    Kind kind = kFailed;
    int signal = 0;
    int status = 0;
    std::string error;
};

// What the dialog does while it follows the run. Every hook may be empty.
struct RunHooks {
    // The framework's interrupt check, which also serves window events;
    // true when the user asked to interrupt.
    std::function<bool()> interrupt;
    // The status file's percent and message changed.
    std::function<void(int percent, const std::string& message)> progress;
    // Text the log file has grown by since the last call.
    std::function<void(const std::string& text)> log_grew;
    // An interrupt was asked for and SIGQUIT sent.
    std::function<void()> cancel_requested;
};

// Starts argv[0] (no shell) as the leader of its own process group, its
// standard output and error appended to `log`, its priority lowered by 18
// when `low_priority`; the child exits with -1 when the program cannot be
// executed. The pid, or -1 when no child could be made.
pid_t StartRun(const std::vector<std::string>& argv, const std::string& log, bool low_priority);

// Follows the child to its end. After an interrupt the child gets SIGQUIT;
// while it has not ended, every round waits 50 ms, sends SIGQUIT (seven
// rounds) or SIGKILL (from the eighth on) and waits up to 0.5 s more.
RunEnd FollowRun(pid_t pid, const std::string& status_file, const std::string& log,
                 const RunHooks& hooks);

}  // namespace vortasi
