/*
 * Runs test code in a forked child and carries its failures back through a pipe, which the parent
 * turns into failures of the running test. One variant sends a single message from a thrown check;
 * the other serializes each failed gtest result and replays it at its original file and line. Both
 * also check the exit status, so a child that dies without reporting still fails the test.
 */
#include "ct_test/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include "ct_test/wait.hpp"

namespace ct_test {

void expect_child_passes(const std::function<void()>& body, std::chrono::seconds timeout) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);  // the child must not write the parent's buffered output
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each side closes the end it does not use. The parent's read loop ends only when no write
        // end is left open, its own included.
        close(fds[0]);
        std::string msg;
        try {
            body();
        } catch (const ChildFailure& f) {
            msg = f.what;
        } catch (...) {
            msg = "exception";
        }
        // An empty message stands for success, so the exit code is chosen from it: 0 when empty, 1
        // after a failed check, 3 when the pipe cannot be written.
        if (!msg.empty() && write(fds[1], msg.data(), msg.size()) < 0) _exit(3);
        std::fflush(nullptr);
        // _exit skips the atexit handlers and static destructors copied from the parent.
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

namespace {

// One failure as the child writes it: file, line, fatal flag and message
// length on a line each, then the message.
void append_failure(std::string& out, const testing::TestPartResult& part) {
    const char* message = part.message() ? part.message() : "";
    out += std::string(part.file_name() ? part.file_name() : "") + "\n" +
           std::to_string(part.line_number()) + "\n" + (part.fatally_failed() ? "1" : "0") + "\n" +
           std::to_string(std::strlen(message)) + "\n" + message;
}

void report_failures(const std::string& text) {
    std::istringstream in(text);
    std::string file, line, fatal, size;
    while (std::getline(in, file) && std::getline(in, line) && std::getline(in, fatal) &&
           std::getline(in, size)) {
        std::string message(std::stoul(size), '\0');
        in.read(message.data(), std::streamsize(message.size()));
        GTEST_MESSAGE_AT_(file.c_str(), std::stoi(line), message.c_str(),
                          fatal == "1" ? testing::TestPartResult::kFatalFailure
                                       : testing::TestPartResult::kNonFatalFailure);
    }
}

}  // namespace

void run_in_child(const std::function<void()>& body, std::chrono::seconds timeout) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The test reports what fails here, once.
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        // Release() hands over ownership, hence the delete. With the printer left in place the
        // child would print each failure as well.
        delete listeners.Release(listeners.default_result_printer());
        const testing::TestResult& result =
            *testing::UnitTest::GetInstance()->current_test_info()->result();
        // fork copied the results recorded so far. Starting from this count keeps the parent's
        // earlier failures from being reported twice.
        const int before = result.total_part_count();
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception";
        }
        std::string report;
        for (int i = before; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).failed())
                append_failure(report, result.GetTestPartResult(i));
        // A pipe may accept only part of a long report, so the rest is sent in further writes.
        for (size_t at = 0; at < report.size();) {
            const ssize_t n = write(fds[1], report.data() + at, report.size() - at);
            if (n <= 0) _exit(3);
            at += size_t(n);
        }
        std::fflush(nullptr);
        // Exits with 0 even after failed assertions, since the report carries those. Another
        // status means that the child broke down.
        _exit(0);
    }
    close(fds[1]);
    // Read until the child has ended: a process it left behind may hold the
    // pipe open.
    std::string report;
    int status = -1;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!ended) {
        struct pollfd p = {fds[0], POLLIN, 0};
        // The 20 ms limit lets the loop notice the child's end even when the pipe stays open and
        // silent.
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) report.append(buf, size_t(n));
            if (n > 0) continue;
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Not an exited status for WIFEXITED, so a child killed at the deadline fails the
            // check at the end.
            status = -1;
            ended = true;
        }
    }
    // Collects what arrived between the last poll and the child's end. A blocking read would hang
    // here if a surviving process still held the write end.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
    close(fds[0]);
    report_failures(report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace ct_test
