// Attaching a stream to a window in a launched session: a new window is made
// by window 0's display process, a missing one is not opened "old", and the
// stream forms reach the window's own display process.

#include <fcntl.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"

namespace {

using namespace std::chrono_literals;

class WindowInterfaceSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(run("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
    }
    void TearDown() override {
        // The library opened the application display on this test's X
        // server, which ends with the test.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        IW_appl_display = nullptr;
        IWDetach();
        EXPECT_EQ(run("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
        imwin::forget_settings();
    }
    int run(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }

    ct_test::ArenaEnv env_{"wis"};
    ct_test::Xvfb xvfb_;
};

TEST_F(WindowInterfaceSession, NewOpensAMissingWindowAndOldRefusesIt) {
    constexpr int kWindow = 6;
    // The first call attaches the process to the session.
    testing::internal::CaptureStderr();
    EXPECT_EQ(IWAttachWin(3, kWindow, "old"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(IWIsWinExist(kWindow), 0);
    EXPECT_EQ(IWRtWID(3), 0);

    ASSERT_EQ(IWAttachWin(3, kWindow, "NEW"), 1);
    EXPECT_EQ(IWRtWID(3), kWindow);
    EXPECT_EQ(IWDoesWinExist(3), 1);
    // Another stream on the window that now exists, through the twin.
    int stream = 4, window = kWindow;
    ASSERT_EQ(iwattachwin_(&stream, &window, "old"), 1);
    EXPECT_EQ(IWRtWID(4), kWindow);

    // The stream forms reach the window's display process.
    EXPECT_EQ(IWDisplay(4), 1);
    EXPECT_EQ(IWAlZoom(4, 2.0f), 1);
    EXPECT_EQ(IWRtZoom(3), 2.0f);
    EXPECT_EQ(IMClose(4), 0);
    EXPECT_EQ(IWDeleteWin(3, 1), 1);
    EXPECT_EQ(IWIsWinExist(kWindow), 0);
    IMClose(3);
}

}  // namespace
