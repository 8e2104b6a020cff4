// Windows in a launched session: a program opens a new window, which window
// 0's display process makes and gives a display process of its own; the
// program fills it, another program reads it back by number, and the final
// delete removes the window and its display process.

#include <fcntl.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../imfile/hooks.hpp"
#include "../../session/tests/session_fixture.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "imwin/window.h"

namespace {

using namespace std::chrono_literals;

bool gone(pid_t pid) {
    return pid <= 0 || kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

class WindowSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(run("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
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

    ct_test::ArenaEnv env_{"ws"};
    ct_test::Xvfb xvfb_;
};

constexpr int kNx = 64, kNy = 48, kSections = 6;

uint16_t value(int s, int i) {
    return uint16_t(i * 3 + s * 1000);
}

TEST_F(WindowSession, WindowIsMadeFilledReadByAnotherProgramAndDeleted) {
    int window = 5;
    auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
    ASSERT_NE(info, nullptr);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[5];
    EXPECT_EQ(rec.exists, 1);
    EXPECT_EQ(rec.createPending, 0);
    EXPECT_NE(rec.monitorReady, 0);
    pid_t monitor = rec.monitorPid;
    EXPECT_GT(monitor, 0);
    EXPECT_EQ(info->header.nx, 1);  // a valid 1 x 1 x 1 window until the creator sets one

    // The creator's header: 3 planes of 2 wavelengths, sequence 2, mode 6.
    info->header.nx = kNx;
    info->header.ny = kNy;
    info->header.sectionCount = kSections;
    info->header.waveCount = 2;
    info->header.imageSequence = 2;
    info->header.pixelMode = 6;
    ASSERT_EQ(iscrial_(&window), 1);
    ASSERT_NE(rec.sections, nullptr);
    EXPECT_EQ(rec.sectionBytes, kNx * kNy * 2);
    std::vector<uint16_t> data(kNx * kNy);
    for (int s = 0; s < kSections; ++s) {
        for (int i = 0; i < kNx * kNy; ++i) data[i] = value(s, i);
        int columns = kNx, rows = kNy, x0 = 0, x1 = kNx - 1, y0 = 0, y1 = kNy - 1;
        int z = s % 3, w = s / 3, t = 0, p = 0, keep = 1, display = 0;
        ASSERT_EQ(isiwrpas_(&window, data.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t,
                            &p, &keep, &display),
                  1);
    }

    int rc = session_test::as_other_program([] {
        int window = 5;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "old"));
        if (!info || info->header.sectionCount != kSections || info->header.pixelMode != 6)
            return 1;
        std::vector<uint16_t> got(kNx * kNy);
        for (int s = 0; s < kSections; ++s) {
            int columns = kNx, rows = kNy, x0 = 0, x1 = kNx - 1, y0 = 0, y1 = kNy - 1;
            int z = s % 3, w = s / 3, t = 0, p = 0, keep = 1;
            if (isirdpas_(&window, got.data(), &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p,
                          &keep) != 1)
                return 2;
            for (int i = 0; i < kNx * kNy; ++i)
                if (got[i] != value(s, i)) return 3;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);

    // "new" on the existing window gives a fresh one with blocks of its own.
    auto* again = static_cast<ImageWindowInfo*>(isimopen_(&window, "NEW"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->header.nx, 1);
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor); }, 10s));
    monitor = rec.monitorPid;

    EXPECT_EQ(IKDeleteWin(5, 1), 1);
    EXPECT_EQ(IWIsWinExist(5), 0);
    EXPECT_EQ(rec.monitorPid, 0);
    EXPECT_EQ(rec.info, nullptr);
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor); }, 10s));
}

}  // namespace
