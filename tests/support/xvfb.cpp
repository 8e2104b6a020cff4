/*
 * Runs an X server as a child process and points DISPLAY at it for the object's lifetime. The
 * constructor forks, then waits for the server to report its display number through a pipe;
 * DISPLAY changes only after that, and a failure leaves its reason in error_. The destructor stops
 * the server and puts the earlier DISPLAY back, but does neither in a forked copy of the process.
 */
#include "ct_test/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"

namespace ct_test {

Xvfb::Xvfb(const std::vector<std::string>& extra_args) {
    if (const char* d = std::getenv("DISPLAY")) saved_display_ = d;
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the test starts; the child lifts it for
    // descriptor 3 alone.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Built before the fork: the child only calls exec.
    std::vector<const char*> argv{"Xvfb",         "-displayfd", "3",         "-screen", "0",
                                  "1280x1024x24", "-noreset",   "-nolisten", "tcp"};
    for (const std::string& a : extra_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    owner_ = parent;
    pid_ = fork();
    if (pid_ == 0) {
        end_with_parent(parent);
        // -displayfd 3, open across exec.
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fds[1], 3);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("Xvfb", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // With the parent's write end closed, read reports end of file if the server dies early,
    // instead of blocking.
    close(fds[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }
    // The server writes its display number and a newline once it listens.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) break;
        struct pollfd p = {fds[0], POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline check, which decides
        // whether to give up.
        if (poll(&p, 1, left) <= 0) continue;
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display number";
        stop();
        return;
    }
    // The report "99\n" becomes ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    if (getpid() != owner_ && owner_ != -1) return;  // a forked copy of the test process
    stop();
    if (saved_display_)
        setenv("DISPLAY", saved_display_->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

void Xvfb::stop() {
    if (pid_ <= 0 || getpid() != owner_) return;
    kill(pid_, SIGTERM);
    if (wait_child(pid_, std::chrono::seconds(10)) == -1) kill(pid_, SIGKILL);
    pid_ = -1;
}

// One server per process, started at the first call and stopped when static objects are destroyed.
Xvfb& process_xvfb() {
    static Xvfb server;
    return server;
}

}  // namespace ct_test
