// The per-test X server: a display of its own for each test, nothing left.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>

#include "ct_test/xvfb.hpp"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace {

// Starts X servers through ct_test::Xvfb and checks them from outside: by connecting with Xlib, by
// reading DISPLAY and by probing process ids. Both tests keep their servers in an inner block, so
// that the destructors have run before the last checks.
TEST(Xvfb, ServersRunningAtOnceHaveDisplaysOfTheirOwn) {
    pid_t first_pid = 0, second_pid = 0;
    {
        ct_test::Xvfb first;
        ASSERT_TRUE(first.running()) << first.error();
        ct_test::Xvfb second;
        ASSERT_TRUE(second.running()) << second.error();
        EXPECT_NE(first.display(), second.display());
        EXPECT_STREQ(std::getenv("DISPLAY"), second.display().c_str());
        first_pid = first.pid();
        second_pid = second.pid();
        for (const auto* server : {&first, &second}) {
            Display* d = XOpenDisplay(server->display().c_str());
            ASSERT_NE(d, nullptr) << server->display();
            EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 1280);
            EXPECT_EQ(DisplayHeight(d, DefaultScreen(d)), 1024);
            EXPECT_EQ(DefaultDepth(d, DefaultScreen(d)), 24);
            XCloseDisplay(d);
        }
    }
    // Signal 0 is not delivered; kill only reports whether the process exists. A child that ended
    // without being waited for still counts as existing.
    EXPECT_NE(kill(first_pid, 0), 0);
    EXPECT_NE(kill(second_pid, 0), 0);
}

TEST(Xvfb, DisplayIsRestoredAfterTheTest) {
    const char* before = std::getenv("DISPLAY");
    // Copied, because a later change to the environment may invalidate getenv's pointer. Unset and
    // empty compare as equal.
    std::string saved = before ? before : "";
    {
        ct_test::Xvfb server;
        ASSERT_TRUE(server.running()) << server.error();
    }
    const char* after = std::getenv("DISPLAY");
    EXPECT_EQ(after ? after : "", saved);
}

}  // namespace
