// The termination table through a small program: per signal its status,
// line and exit code, the report line and the removal of registered paths,
// on the waiting thread and in the asynchronous handler alike.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "frame/status_file.hpp"

namespace {

TEST(Termination, EachSignalEndsAsItsTableSays) {
    struct Case {
        int signal_number;
        int exit_code;
        const char* status;
        const char* line;
    };
    const Case cases[] = {
        {SIGQUIT, 2, "0.00\nRun failed. Output removed.", "quit line\n"},
        {SIGTERM, 1, "0.00\nRun canceled. Output removed.", ""},
        {SIGSEGV, 3, "0.00\nRun crashed. Output removed.", "fault line\n"},
    };
    ct_test::WorkDir dir("term", false, false);
    const std::string status = dir.file("status"), made = dir.file("made"), out = dir.file("out");
    for (const Case& c : cases) {
        ct_test::write_file(made, "partial");
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            execl(TERMINATION_TEST_PROGRAM, TERMINATION_TEST_PROGRAM, status.c_str(), made.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(ct_test::wait_until([&] {
            frame::StatusReading r;
            return frame::readStatus(status, r) && r.message == "held";
        }));
        kill(pid, c.signal_number);
        int wait_status = ct_test::wait_child(pid, std::chrono::seconds(20));
        ASSERT_TRUE(WIFEXITED(wait_status)) << c.signal_number;
        EXPECT_EQ(WEXITSTATUS(wait_status), c.exit_code) << c.signal_number;
        EXPECT_EQ(ct_test::read_file(status), c.status);
        EXPECT_EQ(access(made.c_str(), F_OK), -1) << c.signal_number;
        EXPECT_EQ(ct_test::read_file(out), "Process " + std::to_string(pid) + " Got signal " +
                                               std::to_string(c.signal_number) + "\n" + c.line);
    }
}

// A link planted at the status path while the run goes on is not written
// through by the termination's last status, on the waiting thread (SIGQUIT)
// or in the asynchronous handler (SIGSEGV).
TEST(Termination, FinalStatusNeverFollowsAPlantedLink) {
    ct_test::WorkDir dir("termlink", false, false);
    const std::string status = dir.file("status"), made = dir.file("made");
    const std::string target = dir.file("target"), planted = dir.file("planted");
    for (int signal_number : {SIGQUIT, SIGSEGV}) {
        SCOPED_TRACE(signal_number);
        std::remove(status.c_str());
        ct_test::write_file(target, "keep");
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            execl(TERMINATION_TEST_PROGRAM, TERMINATION_TEST_PROGRAM, status.c_str(), made.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(ct_test::wait_until([&] {
            frame::StatusReading r;
            return frame::readStatus(status, r) && r.message == "held";
        }));
        ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
        ASSERT_EQ(rename(planted.c_str(), status.c_str()), 0);
        kill(pid, signal_number);
        int wait_status = ct_test::wait_child(pid, std::chrono::seconds(20));
        ASSERT_TRUE(WIFEXITED(wait_status)) << wait_status;
        EXPECT_EQ(WEXITSTATUS(wait_status), signal_number == SIGQUIT ? 2 : 3);
        EXPECT_EQ(ct_test::read_file(target), "keep");
        struct stat st {};
        ASSERT_EQ(lstat(status.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// A signal the table leaves out keeps its default action, also when the
// frame's waiting thread is the one that takes it: the process ends by the
// signal, nothing is removed and the status stays.
TEST(Termination, SignalsOutsideTheTableTakeTheirDefaultAction) {
    ct_test::WorkDir dir("termd", false, false);
    const std::string status = dir.file("status"), made = dir.file("made");
    for (int round = 0; round < 8; ++round) {
        ct_test::write_file(made, "partial");
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            execl(TERMINATION_TEST_PROGRAM, TERMINATION_TEST_PROGRAM, status.c_str(), made.c_str(),
                  round % 2 ? "block-int" : static_cast<char*>(nullptr),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(ct_test::wait_until([&] {
            frame::StatusReading r;
            return frame::readStatus(status, r) && r.message == "held";
        }));
        kill(pid, SIGINT);
        int wait_status = ct_test::wait_child(pid, std::chrono::seconds(20));
        ASSERT_TRUE(WIFSIGNALED(wait_status)) << round << " " << wait_status;
        EXPECT_EQ(WTERMSIG(wait_status), SIGINT);
        EXPECT_EQ(access(made.c_str(), F_OK), 0);
        std::remove(status.c_str());
    }
}

}  // namespace
