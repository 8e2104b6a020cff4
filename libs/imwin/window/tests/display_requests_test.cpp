// Display requests: sending to a window without a display process, and to a
// display process that never answers (an X client of the test posing as one).

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace {

// The library keeps its X connection for the life of the process, so each
// test that opens one needs a process of its own (as ctest runs them).
using DisplayRequests = session_test::Session;

TEST_F(DisplayRequests, WindowWithoutDisplayProcessGetsNothing) {
    ImageWindowRecord& rec = IW_imwin_ptr->windows[3];
    rec.monitorPid = 0;
    rec.requestPending = 7;
    EXPECT_EQ(IKSignalMonitor(3, 0, 0, 1), -1);
    EXPECT_EQ(rec.requestPending, 7);  // nothing was sent
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_3"), nullptr);
    EXPECT_EQ(IKSignalMonitor(-1, 0, 0, 1), -1);
    EXPECT_EQ(IKSignalMonitor(150, 0, 0, 1), -1);
}

TEST_F(DisplayRequests, NoDisplayConnectionSendsNothing) {
    env_.dir().unsetenv("DISPLAY");
    ImageWindowRecord& rec = IW_imwin_ptr->windows[3];
    rec.monitorPid = getpid();
    rec.requestPending = 7;
    EXPECT_EQ(IKSignalMonitor(3, 0, 0, 1), -1);
    EXPECT_EQ(rec.requestPending, 7);
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_3"), nullptr);
    rec.monitorPid = 0;
}

TEST_F(DisplayRequests, ExistenceOfWindows) {
    ImageWindowRecord* w = IW_imwin_ptr->windows;
    EXPECT_EQ(IWIsWinExist(-3), 0);
    EXPECT_EQ(IWIsWinExist(150), 0);
    w[4].exists = 1;
    EXPECT_EQ(IWIsWinExist(4), 1);
    w[5].createPending = 1;  // asked for, display process not yet running
    EXPECT_EQ(IWIsWinExist(5), 1);
    EXPECT_EQ(IWIsWinExist(6), 0);
    w[0].exists = 1;  // window 0 is the display program's own, never an image window
    EXPECT_EQ(IWIsWinExist(0), 0);
}

TEST_F(DisplayRequests, SilentDisplayProcessTimesOut) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window shell = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    XSync(own, False);

    ImageWindowRecord& rec = IW_imwin_ptr->windows[2];
    rec.shellWindow = shell;
    rec.monitorPid = getpid();  // alive, and never answers
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKSignalMonitor(2, 11, 22, 19), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to get reply back from Monitor 2 within 10.0 secs"),
              std::string::npos)
        << err;
    EXPECT_EQ(rec.requestPending, 1);
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"), nullptr);

    // The request did arrive, as the display process would have read it.
    XEvent event;
    ASSERT_TRUE(XCheckTypedWindowEvent(own, shell, ClientMessage, &event));
    EXPECT_EQ(event.xclient.format, 16);
    EXPECT_EQ(event.xclient.message_type, XInternAtom(own, "IW_CLIENT_MSG", True));
    EXPECT_EQ(event.xclient.data.s[2], 2);
    EXPECT_EQ(event.xclient.data.s[4], 19);
    rec.monitorPid = 0;
    XCloseDisplay(own);
}

TEST_F(DisplayRequests, AnsweredRequestCarriesItsPayload) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window shell = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    Atom atom = XInternAtom(own, "IW_CLIENT_MSG", False);
    XSync(own, False);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[2];
    rec.shellWindow = shell;

    // A display process in a child: reads one request and its payload, answers.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int rc = 1;
        XEvent event;
        for (;;) {
            XNextEvent(own, &event);
            if (event.type == ClientMessage && event.xclient.message_type == atom) break;
        }
        auto* payload = static_cast<long long*>(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"));
        if (payload && payload[0] == 11 && payload[1] == 22 && event.xclient.data.s[4] == 19 &&
            rec.requestPending == 1)
            rc = 0;
        rec.requestPending = 0;
        _exit(rc);
    }
    rec.monitorPid = child;
    EXPECT_EQ(IKSignalMonitor(2, 11, 22, 19), 1);
    EXPECT_EQ(ct_test::wait_child(child), 0);
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"), nullptr);
    rec.monitorPid = 0;
    XCloseDisplay(own);
}

}  // namespace
