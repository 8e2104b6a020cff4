#pragma once
// A session core of its own for one test, removed again afterwards, and a
// helper that runs code in a forked child joining that session.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"

namespace talvan_test {

class TalvanSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
    }
    void TearDown() override {
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
        // The settings read or set for this test go with it.
        imwin::forget_settings();
    }
    ct_test::ArenaEnv env_{"tu"};
};

// Runs `fn` in a child that joins the session as another program; its exit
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
    int status = ct_test::wait_child(pid, std::chrono::seconds(60));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace talvan_test
