// The PID file of the processes that end with the program, the shutdown's
// run-once rule and its SIGQUIT to the listed processes, and the check for
// a running instance.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/keywords_testing.h"
#include "app/program.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "postprocess/postprocess.h"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;

// A child that waits for a signal; in a process group of its own when
// `own_group` is set.
pid_t waiting_child(bool own_group) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child changes its group itself, some time after fork has returned in the parent, so
        // a caller that relies on the new group has to wait for it.
        if (own_group) setpgid(0, 0);
        // A forked child inherits the parent's signal settings. Without this, a SIGQUIT ignored or
        // handled in the test process would not end the child.
        signal(SIGQUIT, SIG_DFL);
        for (;;) pause();
    }
    return pid;
}

// Waits up to 10 s and collects the child. A normal exit, another signal or a failed wait all give
// false.
bool ended_by(pid_t pid, int signal_number) {
    const int status = ct_test::wait_child(pid, 10s);
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

// Each test works on the PID file named after its work directory's user and starts with the
// shutdown's run-once state cleared.
class PidFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[512];
        ASSERT_EQ(iAcquisitionPidFileName(name, sizeof name), 0);
        path_ = name;
        ASSERT_EQ(path_, "/tmp/.K3D_PIDS_" + dir_.user());
        vSetKeywordErrorSink([](const char*) {});
        // The shutdown acts only once in a process, so a test that ran it would otherwise turn it
        // into a no-op for the tests after it.
        vResetShutdownStateForTests();
    }
    void TearDown() override {
        unlink(path_.c_str());
        // SIGKILL can't be caught or ignored, so the wait that follows does not depend on how the
        // child treats signals.
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            ct_test::wait_child(pid, 10s);
        }
        // A completed shutdown has already cleared the pointer; only a record that is still
        // published needs freeing.
        if (ccdstruct) vFreeSystemDescription();
    }
    // A published record with its defaults, as start-up leaves it.
    void publish() {
        auto* r = static_cast<CCDStruct*>(std::calloc(1, sizeof(CCDStruct)));
        ccdstruct = r;
        ASSERT_EQ(iPublishProgramRecord(r), 0);
    }
    ct_test::WorkDir dir_{"pf"};
    std::string path_;
    std::vector<pid_t> children_;
};

TEST_F(PidFile, AddAppendsThisProcessToAPrivateFile) {
    ASSERT_EQ(iAddToAcquisitionPidFile(nullptr), 1);
    ASSERT_EQ(iAddToAcquisitionPidFile(nullptr), 1);
    const std::string line = std::to_string(getpid()) + "\n";
    // Adding the same process twice gives two lines: entries are appended, with no check for
    // duplicates.
    EXPECT_EQ(ct_test::read_file(path_), line + line);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    vRemoveAcquisitionPidFile();
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    // Puts SIGQUIT back to its default action, so that no other setting carries over to later
    // tests or the children they fork.
    signal(SIGQUIT, SIG_DFL);
}

TEST_F(PidFile, PlantedLinkIsRefused) {
    const std::string target = dir_.file("target");
    ct_test::write_file(target, "1\n");
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    EXPECT_EQ(iAddToAcquisitionPidFile(nullptr), -1);
    EXPECT_EQ(ct_test::read_file(target), "1\n");

    // The shutdown needs a published record to get as far as the PID file; without one it returns
    // 1 at once and the refusal would not show.
    publish();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iK3DShutdown(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Could not open Scanora3D PID file\n"));
    EXPECT_EQ(ct_test::read_file(target), "1\n");
}

TEST_F(PidFile, ShutdownQuitsOnlyListedProcessesOfItsGroupAndRunsOnce) {
    const pid_t fork_of_ours = waiting_child(false);
    const pid_t stranger = waiting_child(true);
    ASSERT_GT(fork_of_ours, 0);
    ASSERT_GT(stranger, 0);
    // Only the stranger is left to TearDown, since the other child is collected by ended_by below.
    children_ = {stranger};
    // Until the child has moved to its own group it still counts as one of ours, and the shutdown
    // could quit it too.
    ASSERT_TRUE(ct_test::wait_until([&] { return getpgid(stranger) == stranger; }));
    // The test's own ID is listed as well, and the test has to outlive the shutdown to make the
    // checks below.
    ct_test::write_file(path_, std::to_string(getpid()) + "\n" + std::to_string(fork_of_ours) +
                                   "\n" + std::to_string(stranger) + "\n");

    EXPECT_EQ(iK3DShutdown(), 1);  // nothing published yet: nothing to do
    EXPECT_EQ(access(path_.c_str(), F_OK), 0);

    publish();
    EXPECT_EQ(iK3DShutdown(), 1);
    EXPECT_TRUE(ended_by(fork_of_ours, SIGQUIT));
    // Signal 0 sends nothing; it only checks that the ID can still be signalled.
    EXPECT_EQ(kill(stranger, 0), 0);
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    EXPECT_EQ(ccdstruct, nullptr);
    EXPECT_EQ(cmd_status, nullptr);

    // A second request does nothing, even with a new record and file.
    publish();
    ct_test::write_file(path_, "1\n");
    EXPECT_EQ(iK3DShutdown(), 1);
    // The return value is 1 whether or not the shutdown did its work, so the record and the file
    // left in place are what show that it was skipped.
    EXPECT_NE(ccdstruct, nullptr);
    EXPECT_EQ(access(path_.c_str(), F_OK), 0);
}

TEST(RunningInstance, LiveAndDanglingProcessIds) {
    ct_test::ArenaEnv env("ri");
    // What earlier tests looked up belongs to their bases.
    CTAcctForgetPaths();
    imwin::forget_settings();
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    env.dir().setenv("CT_SIZE", "64");
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    ASSERT_EQ(env.session_launcher("start", env.file("launcher.log")), 0)
        << ct_test::read_file(env.file("launcher.log"));
    ASSERT_EQ(IWAttach(), 1);

    // The session is attached but the named block does not exist yet, which counts as no running
    // instance.
    EXPECT_EQ(iIsAcquisitionRunning(), 0);
    auto* block = static_cast<int32_t*>(IWAlcNamedSHM(1, sizeof(int32_t), "K3D_RUNNING_PID"));
    ASSERT_NE(block, nullptr);
    *block = getpid();
    EXPECT_EQ(iIsAcquisitionRunning(), 1);

    // A child that has exited and been waited for leaves an ID that no longer names a process.
    // Without the wait it would remain as a zombie, which still counts as existing.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ct_test::wait_child(gone, 10s);
    *block = gone;
    testing::internal::CaptureStderr();
    EXPECT_EQ(iIsAcquisitionRunning(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found a dangling K3D SHM pid\n");
    // Finding the dangling ID also removes the block, so its name can no longer be looked up.
    EXPECT_EQ(IWRtNamedSHMAdd("K3D_RUNNING_PID"), nullptr);

    IWDetach();
    env.session_launcher("stop", env.file("launcher.log"));
    // The next test has an install base of its own.
    CTAcctForgetPaths();
    imwin::forget_settings();
}

TEST(DeconMethodChoice, MenuPositionSetsTheMethod) {
    const int expected[] = {DECON_RATIO, DECON_ENHANCED_RATIO, DECON_ADDITIVE,
                            DECON_ENHANCED_ADDITIVE};
    for (int position = 0; position < 4; ++position) {
        DeconTimeParams params{};
        params.menu_position = position;
        vDeconMethod_cb(&params);
        EXPECT_EQ(params.method, expected[position]) << position;
        EXPECT_EQ(params.menu_position, position);
    }
    DeconTimeParams other{};
    // Position 7 is beyond the four entries, so the method set beforehand must stay. The null call
    // after it only has to return.
    other.menu_position = 7;
    other.method = DECON_ADDITIVE;
    vDeconMethod_cb(&other);
    EXPECT_EQ(other.method, DECON_ADDITIVE);
    vDeconMethod_cb(nullptr);
}

TEST(ElapsedSeconds, CountsFromTheDayClock) {
    // With a start of 0 the result is the clock's own reading in seconds, well above 1.0e9 for a
    // present-day Unix time. Passing that reading back in gives the time since then.
    const double start = dElapsedSeconds(0);
    EXPECT_GT(start, 1.0e9);
    const double elapsed = dElapsedSeconds(start);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 60.0);
}

}  // namespace
