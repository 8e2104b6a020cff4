// Running a program as a child with its output in a log file.

#include "ct_test/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "ct_test/wait.hpp"

namespace ct_test {

void end_with_parent(pid_t parent) {
    // The test process may hold or catch these (a library it drove installed
    // its handlers): the child starts with their default action, unblocked,
    // so that it ends by them as a program started from a shell does.
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
        sigaddset(&ending, s);
    }
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
}

int run_program(const std::vector<std::string>& argv, const std::string& log,
                std::chrono::milliseconds timeout) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        end_with_parent(parent);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = wait_child(pid, timeout);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ct_test
