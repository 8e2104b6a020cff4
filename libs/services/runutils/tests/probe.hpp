#pragma once
// Starting the test probe under a program name of its choice, and the
// registry of the test's LOGNAME.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace runutils_test {

inline std::string registry_path() {
    return std::string("/tmp/.Celestor_PIDS_") + std::getenv("LOGNAME");
}

// Starts the probe as `name` in `mode`, its output in `log`; waits until its
// registry line is there. It registers as `registered` when that is given.
// The pid, or -1.
inline pid_t start_probe(const std::string& name, const std::string& mode, const std::string& log,
                         const std::string& registered = "") {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (FILE* out = std::freopen(log.c_str(), "a", stdout)) dup2(fileno(out), 2);
        execl(RUNUTILS_PROBE, name.c_str(), mode.c_str(),
              registered.empty() ? static_cast<char*>(nullptr) : registered.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string line = "^" + std::to_string(pid) + "\n";
    bool listed = ct_test::wait_until(
        [&] { return ct_test::read_file(registry_path()).find(line) != std::string::npos; },
        std::chrono::seconds(20));
    return listed ? pid : -1;
}

// True once the process has ended (a zombie counts as ended).
inline bool ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = ct_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace runutils_test
