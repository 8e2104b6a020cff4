// Display requests: sending to a window without a display process, to a
// display process that never answers (an X client of the test posing as
// one), and what each sender puts into its request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/window.h"
#include "request_recorder.hpp"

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

// The answer wakes the waiting sender, and a display process that only
// clears the word is still heard; both stay running after answering.
TEST_F(DisplayRequests, AnswerIsSeenWhileTheDisplayProcessRuns) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window shell = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    Atom atom = XInternAtom(own, "IW_CLIENT_MSG", False);
    XSync(own, False);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[2];
    rec.shellWindow = shell;
    for (bool wake : {true, false}) {
        SCOPED_TRACE(wake ? "answer_request" : "word cleared");
        int release[2];
        ASSERT_EQ(pipe(release), 0);
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(release[1]);
            XEvent event;
            for (;;) {
                XNextEvent(own, &event);
                if (event.type == ClientMessage && event.xclient.message_type == atom) break;
            }
            if (wake)
                imwin::answer_request(&rec);
            else
                rec.requestPending = 0;
            char byte;
            (void)!read(release[0], &byte, 1);  // until the sender is done
            _exit(0);
        }
        close(release[0]);
        rec.monitorPid = child;
        EXPECT_EQ(IKSignalMonitor(2, 0, 0, 19), 1);
        EXPECT_EQ(rec.requestPending, 0);
        close(release[1]);
        EXPECT_EQ(ct_test::wait_child(child), 0);
        rec.monitorPid = 0;
    }
    XCloseDisplay(own);
}

// Deferred display answers: the display request returns once sent, the
// answer is taken before the next request goes out (so each is answered in
// turn), at the switch, and from a display process that ended unanswered.
TEST_F(DisplayRequests, DeferredDisplayAnswerIsTakenBeforeTheNextRequest) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window shell = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    Atom atom = XInternAtom(own, "IW_CLIENT_MSG", False);
    XSync(own, False);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[2];
    rec.shellWindow = shell;
    rec.exists = 1;
    // Requests the display process has read, and each one's kind.
    auto* seen = static_cast<int32_t*>(IWAlcNamedSHM(8, sizeof(int32_t), "TEST_SEEN"));
    ASSERT_NE(seen, nullptr);

    // Reads `answered` requests and answers each, the first only once the
    // test lets it; then ends, leaving any further one unanswered.
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(release[1]);
        for (int n = 0; n < 4; n++) {
            XEvent event;
            do XNextEvent(own, &event);
            while (event.type != ClientMessage || event.xclient.message_type != atom);
            seen[1 + n] = event.xclient.data.s[4];
            __atomic_store_n(&seen[0], n + 1, __ATOMIC_SEQ_CST);
            if (n == 0) {
                char byte;
                (void)!read(release[0], &byte, 1);
            }
            if (n == 3) _exit(0);  // never answers the fourth
            imwin::answer_request(&rec);
        }
        _exit(1);
    }
    close(release[0]);
    rec.monitorPid = child;

    EXPECT_EQ(IKDeferDisplayAnswers(1), 0);
    EXPECT_EQ(IKDisplay(2), 1);
    EXPECT_TRUE(
        ct_test::wait_until([&] { return __atomic_load_n(&seen[0], __ATOMIC_SEQ_CST) == 1; },
                            std::chrono::seconds(10)));
    EXPECT_EQ(rec.requestPending, 1);  // sent, not yet answered
    EXPECT_NE(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"), nullptr);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    // The next request waits for the display's answer, then for its own.
    EXPECT_EQ(IKNextSec(2), 1);
    EXPECT_EQ(__atomic_load_n(&seen[0], __ATOMIC_SEQ_CST), 2);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 19);

    EXPECT_EQ(IKDisplay(2), 1);
    EXPECT_EQ(IKDeferDisplayAnswers(1), 1);  // the third, answered
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"), nullptr);
    EXPECT_EQ(IKDisplay(2), 1);
    EXPECT_EQ(ct_test::wait_child(child), 0);
    // The display process ended without answering the fourth.
    testing::internal::CaptureStdout();
    EXPECT_EQ(IKDeferDisplayAnswers(0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("image window 2 is unresponsive"),
              std::string::npos);
    EXPECT_EQ(IKDeferDisplayAnswers(0), 0);  // nothing outstanding
    EXPECT_EQ(seen[3], 1);
    EXPECT_EQ(seen[4], 1);
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_2"), nullptr);
    rec.monitorPid = 0;
    rec.exists = 0;
    IWFreeNamedSHM(seen);
    XCloseDisplay(own);
}

using window_test::RecordedRequest;
using window_test::RequestRecorder;

struct SenderCase {
    const char* name;
    int (*send)(int window);
    RecordedRequest expected;  // window filled in by the test
};

constexpr unsigned long kClient = 0x2a00017;

const SenderCase kSenders[] = {
    {"display", IKDisplay, {1, 0, -1, 0, 0}},
    {"clear overlay", IKClearOverlay, {6, 0, 0, 0, 1}},
    {"memory list", IKPopMemList, {4, 0, 0, 0, 0}},
    {"draw collected", IKDisFastGr, {27, 0, -1, 0, 0}},
    {"begin fast", IKBgnFastGr, {28, 0, -1, 0, 0}},
    {"end fast", IKEndFastGr, {29, 0, -1, 0, 0}},
    {"first section", IKFirstSec, {21, 0, 0, 0, 2}},
    {"last section", IKLastSec, {20, 0, 0, 0, 3}},
    {"previous section", IKPrevSec, {18, 0, 0, 0, 0}},
    {"next section", IKNextSec, {19, 0, 0, 0, 1}},
    {"buffered image", [](int w) { return IKAlBufImg(w, 9); }, {45, 0, 0, 0, 9}},
    {"overlay colour", [](int w) { return IKSetOverlayColor(w, 5); }, {2, 0, 5, 0, 0}},
    {"end overlay", [](int w) { return IKSetOverlayColor(w, -1); }, {2, 0, -1, 0, 0}},
    {"border", [](int w) { return IKAlDisWinBdr(w, 2); }, {10, 0, 0, 0, 0}},
    {"capture", IKCapturePixels, {46, 0, 0, 0, 0}},
    {"register events",
     [](int w) { return IKRegEvt(w, kClient, ButtonPressMask); },
     {38, 0, 0, (long long)kClient, ButtonPressMask}},
    {"unregister events",
     [](int w) { return IKUnregEvt(w, kClient, 0); },
     {39, 0, 0, (long long)kClient, 0}},
    {"register changes",
     [](int w) { return IKRegDisChg(w, kClient); },
     {40, 0, 0, (long long)kClient, 0}},
    {"unregister changes",
     [](int w) { return IKUnregDisChg(w, kClient); },
     {41, 0, 0, (long long)kClient, 0}},
    {"title suffix", [](int w) { return IKAppendImageWindowTitle(w, nullptr); }, {47, 0, 0, 0, 0}},
};

TEST_F(DisplayRequests, EverySenderSendsItsRequest) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_EQ(imwin::make_window_blocks(4), 1);
    RequestRecorder recorder(4);
    ASSERT_TRUE(recorder.ready());
    for (const SenderCase& c : kSenders) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        EXPECT_EQ(c.send(4), 1);
        ASSERT_EQ(recorder.count(), 1);
        const RecordedRequest& got = recorder.last();
        EXPECT_EQ(got.code, c.expected.code);
        EXPECT_EQ(got.window, 4);
        EXPECT_EQ(got.argument, c.expected.argument);
        EXPECT_EQ(got.word0, c.expected.word0);
        EXPECT_EQ(got.word1, c.expected.word1);
        // The invalid windows get nothing.
        recorder.clear();
        for (int w : {0, -2, 100, 7}) EXPECT_EQ(c.send(w), -1) << "window " << w;
        EXPECT_EQ(recorder.count(), 0);
    }
    EXPECT_EQ(IW_imwin_ptr->windows[4].borderStyle, 2);
    auto* suffix = static_cast<const char*>(IWRtNamedSHMAdd("MON_IMAGE_WINDOW_SUFFIX"));
    ASSERT_NE(suffix, nullptr);
    EXPECT_STREQ(suffix, "");
    EXPECT_EQ(IKAppendImageWindowTitle(4, " (saved)"), 1);
    suffix = static_cast<const char*>(IWRtNamedSHMAdd("MON_IMAGE_WINDOW_SUFFIX"));
    ASSERT_NE(suffix, nullptr);
    EXPECT_STREQ(suffix, " (saved)");

    // A window whose display process is not known gets nothing and fails.
    recorder.clear();
    IW_imwin_ptr->windows[4].monitorPid = 0;
    EXPECT_EQ(IKDisplay(4), -1);
    EXPECT_EQ(IKNextSec(4), -1);
    IW_imwin_ptr->windows[4].monitorPid = recorder.pid();
    EXPECT_EQ(recorder.count(), 0);
}

TEST_F(DisplayRequests, MapStateDecidesWhatIsSent) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_EQ(imwin::make_window_blocks(4), 1);
    RequestRecorder recorder(4);
    ASSERT_TRUE(recorder.ready());

    // Not on the display list: raise, lower and clear send nothing.
    EXPECT_EQ(IKRaiseWin(4), 1);
    EXPECT_EQ(IKLowerWin(4), 1);
    EXPECT_EQ(IKClearWin(4), 1);
    EXPECT_EQ(IKUnmapWin(4), -1);
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_EQ(IKMapWin(4), 1);
    ASSERT_EQ(recorder.count(), 1);
    EXPECT_EQ(recorder.last().code, 26);
    EXPECT_EQ(recorder.last().argument, -1);

    // On the list (as the display process keeps it): the other way round.
    IW_imwin_ptr->displayListTop = 4;
    recorder.clear();
    EXPECT_EQ(IKMapWin(4), -1);
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_EQ(IKRaiseWin(4), 1);
    EXPECT_EQ(IKLowerWin(4), 1);
    EXPECT_EQ(IKClearWin(4), 1);
    EXPECT_EQ(IKUnmapWin(4), 1);
    EXPECT_EQ(recorder.codes(), (std::vector<int>{16, 17, 6, 26}));
    EXPECT_EQ(recorder.at(2).argument, -1);
    EXPECT_EQ(recorder.at(2).word1, 0);

    for (int (*f)(int) : {IKRaiseWin, IKLowerWin, IKClearWin, IKMapWin, IKUnmapWin})
        EXPECT_EQ(f(0), -1);
}

TEST_F(DisplayRequests, IndicatorGetsTheValue) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window indicator = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    XSync(own, False);
    IW_imwin_ptr->indicatorWindow = indicator;
    EXPECT_EQ(IWSignalInd(12), 1);
    XEvent event;
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return XCheckTypedWindowEvent(own, indicator, ClientMessage, &event) != 0; }));
    EXPECT_EQ(event.xclient.format, 16);
    EXPECT_EQ(event.xclient.message_type, Atom(0));
    EXPECT_EQ(event.xclient.data.s[0], 2);
    EXPECT_EQ(event.xclient.data.s[4], 12);
    XCloseDisplay(own);
}

TEST(EventTable, MasksSelectTheirEventTypes) {
    int table[LASTEvent];
    for (int& entry : table) entry = -5;
    ASSERT_EQ(IKInitEventTable(table), 1);
    EXPECT_EQ(table[0], -5);
    EXPECT_EQ(table[1], -5);
    const long structure = StructureNotifyMask | SubstructureNotifyMask;
    const struct {
        int type;
        long mask;
    } expected[] = {
        {KeyPress, KeyPressMask},
        {ButtonRelease, ButtonReleaseMask},
        {FocusIn, FocusChangeMask},
        {FocusOut, FocusChangeMask},
        {Expose, ExposureMask},
        {GraphicsExpose, 0},
        {NoExpose, 0},
        {CreateNotify, SubstructureNotifyMask},
        {DestroyNotify, structure},
        {ConfigureNotify, structure},
        {MapRequest, SubstructureRedirectMask},
        {ConfigureRequest, SubstructureRedirectMask},
        {ResizeRequest, ResizeRedirectMask},
        {PropertyNotify, PropertyChangeMask},
        {SelectionClear, 0},
        {SelectionRequest, 0},
        {SelectionNotify, 0},
        {ColormapNotify, ColormapChangeMask},
        {ClientMessage, 0},
        {MappingNotify, 0},
    };
    for (const auto& e : expected) EXPECT_EQ(table[e.type], e.mask) << "event type " << e.type;
    EXPECT_NE(table[MotionNotify] & PointerMotionMask, 0);
}

}  // namespace
