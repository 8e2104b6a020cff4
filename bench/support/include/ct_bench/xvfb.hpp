#pragma once
// An X server for a bench run: Xvfb on a free display (screen 0 1280x1024x24,
// no reset between clients), its notes on displays already taken silenced.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace ct_bench {

// Starts the server and sets `display` to ":N"; its pid, or -1.
inline pid_t start_xvfb(std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = pid < 0 ? -1 : read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (pid < 0) return -1;
    if (n <= 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + std::string(buffer, size_t(n));
    while (display.size() > 1 && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    return pid;
}

inline void stop_xvfb(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace ct_bench
