/*
 * Runs a function in a forked child that gives up root first, and passes its result back as the
 * exit status.
 */
#include "ct_test/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ct_test {

bool can_run_unprivileged() {
    if (geteuid() != 0) return true;
    return getpwnam("ctuser") != nullptr;
}

int run_unprivileged(const std::function<int()>& fn) {
    // Output still buffered at the fork would otherwise be written by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            struct passwd* pw = getpwnam("ctuser");
            if (!pw) _exit(120);
            // The user id goes last, since changing groups needs the root rights it gives up.
            if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
                _exit(121);
        }
        int rc = fn();
        std::fflush(nullptr);
        // An exit status holds eight bits, so -1 arrives as 255.
        _exit(rc & 0xff);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_shared_folder(const std::string& tag) {
    std::string buf = "/tmp/ct" + tag.substr(0, 8) + ".XXXXXX";
    if (!mkdtemp(buf.data())) return {};
    chmod(buf.c_str(), 0755);
    return buf;
}

}  // namespace ct_test
