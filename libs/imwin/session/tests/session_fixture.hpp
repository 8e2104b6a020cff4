#pragma once
// A running session for one test: the arena and control block made as at
// session start, everything removed again afterwards.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ct_test/arena_env.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace session_test {

// A test that looks up or sets settings: what the process's table kept of
// them (this test's CT_BASE and HOME among them) goes with the test.
class SettingsTest : public testing::Test {
  protected:
    void TearDown() override { imwin::forget_settings(); }
};

class Session : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(imwin::create_session_core(heap_bytes(), nullptr, 0, 0, 1280, 1024), 1);
        ASSERT_NE(IW_imwin_ptr, nullptr);
    }
    void TearDown() override {
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
        imwin::forget_settings();
        // An application display the library opened on an X server of the
        // test went with that server.
        IW_appl_display = nullptr;
    }
    virtual size_t heap_bytes() const { return ct_test::ArenaEnv::kSessionHeap; }

    ct_test::ArenaEnv env_{"ses"};
};

// Runs `fn` in a forked child that joins the session as a separate program
// would (it drops what fork handed it and attaches anew); returns its exit
// status, or -1.
inline int as_other_program(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        IWDetach();
        int rc = IWAttach() == 1 ? fn() : 99;
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace session_test
