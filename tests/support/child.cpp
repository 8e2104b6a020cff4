#include "ct_test/child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "ct_test/wait.hpp"

namespace ct_test {

void expect_child_passes(const std::function<void()>& body, std::chrono::seconds timeout) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);  // the child must not write the parent's buffered output
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string msg;
        try {
            body();
        } catch (const ChildFailure& f) {
            msg = f.what;
        } catch (...) {
            msg = "exception";
        }
        if (!msg.empty() && write(fds[1], msg.data(), msg.size()) < 0) _exit(3);
        std::fflush(nullptr);
        _exit(msg.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, size_t(n));
    close(fds[0]);
    const int status = wait_child(pid, timeout);
    EXPECT_TRUE(msg.empty()) << msg;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace ct_test
