// The session launcher's stop path ends the registered programs through the
// session shutdown and leaves nothing of the session behind.

#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "probe.hpp"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;
using namespace runutils_test;

// The parameter picks the way the session is ended: "stop" runs the launcher's stop command, the
// other two values signal the launcher itself.
class SessionStop : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
    }
    void TearDown() override {
        // Probes a failed test left running are killed before any wait, so the waits below need
        // not run to their limit.
        for (pid_t pid : programs_)
            if (!ended(pid)) kill(pid, SIGKILL);
        for (pid_t pid : programs_) ct_test::wait_child(pid, 10s);
        // The check for a positive id matters when the test failed before reading it: kill with 0
        // would signal the test's own process group.
        if (launcher_ > 0 && !ended(launcher_)) kill(launcher_, SIGKILL);
        unlink(registry_path().c_str());
        // The settings and usage-record paths of this test's CT_BASE.
        CTAcctForgetPaths();
        imwin::forget_settings();
    }

    ct_test::ArenaEnv env_{"ss"};
    ct_test::Xvfb xvfb_;
    std::vector<pid_t> programs_;
    pid_t launcher_ = 0;
};

TEST_P(SessionStop, EndsRegisteredProgramsAndTheSession) {
    std::string how = GetParam();
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    ASSERT_EQ(env_.session_launcher("start", env_.file("start.log")), 0)
        << ct_test::read_file(env_.file("start.log"));
    ASSERT_EQ(IWAttach(), 1);
    // The launcher's id is copied out of the shared block before IWDetach, and the pointer is not
    // used after that.
    auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd("CT_SESSION_LAUNCHER_PID"));
    ASSERT_NE(block, nullptr);
    launcher_ = *block;
    IWDetach();

    for (const char* name : {"alpha", "beta"}) {
        // In "wait" mode the probe's default quit handler ends it with 0, which the exit checks
        // below count on.
        pid_t pid = start_probe(name, "wait", env_.file(std::string(name) + ".out"));
        ASSERT_GT(pid, 0) << name;
        programs_.push_back(pid);
    }

    if (how == "stop") {
        ASSERT_EQ(env_.session_launcher("stop", env_.file("stop.log")), 0)
            << ct_test::read_file(env_.file("stop.log"));
    } else {
        ASSERT_EQ(kill(launcher_, how == "SIGQUIT" ? SIGQUIT : SIGTERM), 0);
        ASSERT_TRUE(ct_test::wait_until([&] { return ended(launcher_); }, 60s));
    }
    for (pid_t pid : programs_) {
        int status = ct_test::wait_child(pid, 20s);
        // A probe killed by a signal fails here, so passing means it left through its own exit.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_NE(access(registry_path().c_str(), F_OK), 0);
    EXPECT_FALSE(ct_test::shm_key_exists(env_.key(70)));
    EXPECT_FALSE(ct_test::shm_key_exists(env_.key(78)));
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(67)));
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(68)));
    EXPECT_NE(access(env_.id_file().c_str(), F_OK), 0);
    // Without O_CREAT sem_open only finds an existing semaphore and never makes one, so a failure
    // is the wanted result.
    sem_t* config = sem_open(("/IWConfigSem_" + env_.user()).c_str(), 0);
    EXPECT_EQ(config, SEM_FAILED);
    if (config != SEM_FAILED) sem_close(config);
    // The launcher wrote the session's end record.
    std::string records = ct_test::read_file(env_.base() + "/config/.ctaf/.cta");
    // Stops the test before records[13] could read beyond a short or empty file.
    ASSERT_GT(records.size(), 15u) << records;
    EXPECT_EQ(records[13], '1');
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionStop, testing::Values("stop", "SIGQUIT", "SIGTERM"));

}  // namespace
