/*
 * Checks the helpers for window numbers, command lines, colour mode and starting programs against
 * fixed inputs. The plain parsing tests need no session, while the colour mode and free window
 * tests get one of their own from the shared fixture. The program tests put a small shell script
 * into a temporary install base, start it through the three launchers and read back the arguments
 * it recorded. Signal handlers belong to the whole process, so that fixture saves them before a
 * test and restores them afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <string>

#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "imwin/window.h"
#include "runutils/ct_run_utils.h"
#include "session_fixture.hpp"
#include "toolutils/talvanutils.h"

namespace {

using talvan_test::TalvanSession;

// Only the characters count, not whether such a window exists: "0" passes, " 1" fails at its first
// character and "1a" at its second.
TEST(TalvanTools, WindowNamesAreDigits) {
    EXPECT_EQ(TalvanIsAWindow("12"), 1);
    EXPECT_EQ(TalvanIsAWindow("0"), 1);
    EXPECT_EQ(TalvanIsAWindow(""), 0);
    EXPECT_EQ(TalvanIsAWindow(nullptr), 0);
    EXPECT_EQ(TalvanIsAWindow(" 1"), 0);
    EXPECT_EQ(TalvanIsAWindow("1a"), 0);
    EXPECT_EQ(TalvanIsAWindow("/d/1.lv"), 0);
}

TEST(TalvanTools, ParseComLine) {
    char prog[] = "tool", one[] = "4", two[] = "7", three[] = "9";
    char* argv[] = {prog, one, two, three, nullptr};
    int a = 5, b = 5, c = 5;
    // With argc 1 no number is read: the first two outputs go from 5 to -1, while the third has no
    // default and keeps its 5.
    EXPECT_EQ(ParseComLine(1, argv, &a, &b, &c), 1);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 5);
    ParseComLine(4, argv, &a, &b, nullptr);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 7);
    ParseComLine(4, argv, &a, &b, &c);
    EXPECT_EQ(c, 9);
}

using TalvanColorMode = TalvanSession;

// The order matters: the first four checks need the setting still unset. Each value set later is
// then tried with a wavelength count that would give the opposite answer by itself.
TEST_F(TalvanColorMode, FollowsTheSettingElseTheWavelengths) {
    EXPECT_EQ(TalvanDetermineColorMode(3), 0);
    EXPECT_EQ(TalvanDetermineColorMode(2), 0);
    EXPECT_EQ(TalvanDetermineColorMode(1), 1);
    EXPECT_EQ(TalvanDetermineColorMode(4), 1);
    IWSetConfig("LV_IMAGE_COLOR_MODE", "BW");
    EXPECT_EQ(TalvanDetermineColorMode(3), 1);
    IWSetConfig("LV_IMAGE_COLOR_MODE", "Color");
    EXPECT_EQ(TalvanDetermineColorMode(1), 0);
}

int wait_for(int pid) {
    return ct_test::wait_child(pid, std::chrono::seconds(30));
}

// QENExecFunc does not check the path before forking, so the caller still gets a positive pid and
// learns of the failure only from the exit status.
TEST(TalvanTools, ExecOfAMissingProgramEndsTheChildWith127) {
    ct_test::WorkDir dir("tuex");
    int pid = QENExecFunc(dir.file("missing").c_str(), "a", nullptr);
    ASSERT_GT(pid, 0);
    int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

// A stand-in program under a temporary install base that records its
// arguments and exits with a chosen code.
class TalvanPrograms : public testing::Test {
  protected:
    void SetUp() override {
        base_ = dir_.file("base");
        bin_ = base_ + "/bin/x86_64";
        ASSERT_EQ(system(("mkdir -p " + bin_).c_str()), 0);
        // The script writes '|' after each argument, so argument boundaries stay visible in the
        // recorded text. Its exit code comes from PROBE_RC in the inherited environment, or is 0.
        ct_test::write_file(bin_ + "/probe",
                            "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\nexit ${PROBE_RC:-0}\n");
        chmod((bin_ + "/probe").c_str(), 0755);
        dir_.setenv("CT_BASE", base_);
        for (size_t i = 0; i < std::size(kRegistered); ++i)
            sigaction(kRegistered[i], nullptr, &before_[i]);
    }
    // Registration installs the registry's handlers and writes the registry;
    // the handlers before it come back, the registry and this test's settings
    // go.
    void TearDown() override {
        for (size_t i = 0; i < std::size(kRegistered); ++i)
            sigaction(kRegistered[i], &before_[i], nullptr);
        CTRunClearPIDFile();
        imwin::forget_settings();
    }
    static constexpr int kRegistered[] = {SIGQUIT, SIGSEGV, SIGBUS,  SIGTERM, SIGINT,
                                          SIGCHLD, SIGTRAP, SIGABRT, SIGFPE,  SIGSYS};
    struct sigaction before_[std::size(kRegistered)] = {};
    std::string args() { return ct_test::read_file(bin_ + "/probe.args"); }
    ct_test::WorkDir dir_{"tupr"};
    std::string base_, bin_;
};

TEST_F(TalvanPrograms, StartedProgramsGetTheirArgumentsWithoutAShell) {
    dir_.setenv("PROBE_RC", "3");
    // Words split at runs of spaces and nowhere else, so the semicolon stays inside "two;rm" and
    // starts no second command.
    int status = QENSysAppl("probe", "  one two;rm  x ");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(args(), "one|two;rm|x|");

    // Here nothing is split: the space in "a b" stays within one argument.
    int pid = QENExecFunc((bin_ + "/probe").c_str(), "a b", "c");
    ASSERT_GT(pid, 0);
    status = wait_for(pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(args(), "a b|c|");
}

// A bare name runs from the install base, a name with a '/' is the
// program's own path; one that cannot be run is refused with the reason.
TEST_F(TalvanPrograms, ExeApplTakesANameOrAPath) {
    int pid = QENExeAppl("probe", "base", nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WEXITSTATUS(wait_for(pid)), 0);
    EXPECT_EQ(args(), "base|");

    std::string elsewhere = dir_.file("elsewhere");
    ct_test::write_file(elsewhere, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\n");
    chmod(elsewhere.c_str(), 0755);
    pid = QENExeAppl(elsewhere.c_str(), "full", "path");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WEXITSTATUS(wait_for(pid)), 0);
    EXPECT_EQ(ct_test::read_file(elsewhere + ".args"), "full|path|");

    std::string plain = dir_.file("plain");
    ct_test::write_file(plain, "not a program\n");
    struct Case {
        std::string name, reason;
    };
    // These are turned down before any fork, hence -1 instead of a child ending with 127. The bare
    // name's message shows the path built from the install base.
    const Case refused[] = {
        {dir_.file("missing"), dir_.file("missing") + ": No such file or directory"},
        {plain, plain + ": Permission denied"},
        {"missing", bin_ + "/missing: No such file or directory"},
        {"", "no program named"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Captured anew for each case, so an earlier message cannot satisfy a later check.
        testing::internal::CaptureStderr();
        EXPECT_EQ(QENExeAppl(c.name.c_str(), nullptr, nullptr), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.reason), std::string::npos);
    }
}

TEST_F(TalvanPrograms, RegisteredProgramsReapOnlyStartedChildren) {
    ASSERT_EQ(CTRunRegisterPgm("talvanutils_tests", nullptr, nullptr), 1);
    // Forked directly and not through QENExecFunc, so its pid is not noted with the registry.
    pid_t other = fork();
    if (other == 0) _exit(5);
    int pid = QENExecFunc((bin_ + "/probe").c_str(), nullptr, nullptr);
    ASSERT_GT(pid, 0);
    // The registry's SIGCHLD handler takes the started child.
    EXPECT_TRUE(
        ct_test::wait_until([&] { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; },
                            std::chrono::seconds(30)));
    // The other child's exit code is still there for its owner.
    int status = wait_for(other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    CTRunClearPIDFile();
}

}  // namespace

namespace {

using TalvanWindows = talvan_test::TalvanSession;

TEST_F(TalvanWindows, NextFreeWindowIsTheLowestUnused) {
    EXPECT_EQ(TalvanNextFreeWindow(), 1);
    // With 1, 2 and 4 taken, the upward scan stops at the gap, 3, and not at 5.
    for (int w : {1, 2, 4}) ASSERT_EQ(imwin::make_window_blocks(w), 1);
    EXPECT_EQ(TalvanNextFreeWindow(), 3);
}

}  // namespace
