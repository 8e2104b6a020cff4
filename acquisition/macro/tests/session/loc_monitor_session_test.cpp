// The localization monitor window in a launched session with its display
// program: counts per channel read back through the window's own stream,
// the window replaced on its number, a kill notice that comes after the
// replacement gave up waiting, and the user closing the window.

#include "monitor_session.hpp"
// Xlib before the program headers, which use its types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "camera/loc_monitor.h"

namespace {

using namespace std::chrono_literals;

constexpr int kColumns = 64, kRows = 48;
constexpr int kReadStream = 7;

// A frame of background 100 with peaks of 400 at the given (row, column).
std::vector<uint16_t> frame_with(const std::vector<std::pair<int, int>>& peaks) {
    std::vector<uint16_t> f(size_t(kColumns) * kRows, 100);
    for (auto [r, c] : peaks) f[size_t(r) * kColumns + size_t(c)] = 400;
    return f;
}

class LocMonitorSession : public monitor_test::MonitorSession {
  protected:
    // The form library keeps its display for the process.
    LocMonitorSession() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        const std::string sys = env_.file("Scanora3D.SYS");
        ct_test::write_file(sys,
                            "MS_Number_Lenses: 1\nMS_Lens_Names: 60x\nMS_Pixel_Sizes_1: 0.125\n"
                            "MS_Lens_ID_Numbers: 10612\n");
        ASSERT_NE(psLoadSystemDescription(sys.c_str()), nullptr);
        ASSERT_EQ(iPublishProgramRecord(ccdstruct), 0);
        ccdstruct->nx = kColumns;
        ccdstruct->ny = kRows;
        ASSERT_NE(WMInit("Scanora3D"), nullptr);
        // The forms of an earlier test of this process would end it once
        // that test's session had ended.
        WMFollowSessionForTests();
        WMEnableIMWINEvent();
        ASSERT_EQ(WMSetDialogHook(env_.file("dialogs.txt").c_str()), 1);
    }
    void TearDown() override {
        vSetLocMonitorReplaceWaitForTests(5.0);
        if (ccdstruct) {
            vCloseLocMonitorWindow();
            pump_until([] {
                LocMonitorInfo i{};
                vGetLocMonitorInfo(&i);
                return i.open == 0;
            });
            vFreeSystemDescription();
        }
        // Its window number belongs to this test's session.
        vResetLocMonitorForTests();
        WMSetDialogHook(nullptr);
        MonitorSession::TearDown();
    }
    template <typename F>
    bool pump_until(F&& done) {
        return ct_test::wait_until(
            [&] {
                WMProcEvent(0);
                return done();
            },
            20s);
    }
    std::string dialogs() const {
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(env_.file("dialogs.txt")))
            out += kind + ": " + text + "\n";
        return out;
    }
    static LocMonitorInfo info() {
        LocMonitorInfo i{};
        vGetLocMonitorInfo(&i);
        return i;
    }
    // The float section of a wavelength as the window holds it.
    std::vector<float> window_counts(int window, int wave) {
        std::vector<float> out(size_t(kColumns) * kRows, -1.0f);
        if (IMOpen(kReadStream, std::to_string(window).c_str(), "old") != 0) {
            ADD_FAILURE() << "window " << window << " does not open";
            return out;
        }
        int mode = 0;
        IMRtMode(kReadStream, &mode);
        EXPECT_EQ(mode, 2);
        IMPosnZWT(kReadStream, 0, wave, 0);
        EXPECT_EQ(IMRdSec(kReadStream, out.data()), 0);
        IMClose(kReadStream);
        return out;
    }
    std::string title(int window) {
        const ImageWindowRecord& rec = scb_->windows[window];
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return "";
        char* name = nullptr;
        std::string out;
        if (rec.shellWindow && XFetchName(d, Window(rec.shellWindow), &name) && name) out = name;
        if (name) XFree(name);
        XCloseDisplay(d);
        return out;
    }
};

TEST_F(LocMonitorSession, CountsPerChannelReadBackFromTheWindow) {
    int waves[2] = {560, 650};
    ASSERT_EQ(iOpenLocMonitorWindow(2, waves), 0) << dialogs();
    const LocMonitorInfo opened = info();
    ASSERT_EQ(opened.open, 1);
    ASSERT_GT(opened.window, 0);
    EXPECT_EQ(opened.channels, 2);
    EXPECT_EQ(opened.width, kColumns);
    EXPECT_EQ(opened.height, kRows);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            return title(opened.window).find("Localization Imaging Progress Monitor") !=
                   std::string::npos;
        },
        20s))
        << title(opened.window);

    // Channel 0 sees the same three events in two frames, channel 1 one.
    std::vector<uint16_t> first = frame_with({{5, 5}, {20, 30}, {40, 60}});
    std::vector<uint16_t> second = frame_with({{10, 12}});
    UpdateLocalizationMonitor(first.data(), 0, 0, 100, 10);
    UpdateLocalizationMonitor(first.data(), 0, 1, 100, 10);
    EXPECT_EQ(info().last_events, 3);
    UpdateLocalizationMonitor(second.data(), 1, 1, 100, 10);
    EXPECT_EQ(info().last_events, 1);
    EXPECT_EQ(info().redraws, 2);

    const std::vector<float> zero = window_counts(opened.window, 0);
    const std::vector<float> one = window_counts(opened.window, 1);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const size_t i = size_t(r) * kColumns + size_t(c);
            const bool in_first =
                (r == 5 && c == 5) || (r == 20 && c == 30) || (r == 40 && c == 60);
            EXPECT_EQ(zero[i], in_first ? 2.0f : 0.0f) << r << "," << c;
            EXPECT_EQ(one[i], r == 10 && c == 12 ? 1.0f : 0.0f) << r << "," << c;
        }

    // A restart clears the next channel updated and the redraw counter.
    vRequestLocMonitorRestart();
    UpdateLocalizationMonitor(second.data(), 0, 1, 100, 10);
    EXPECT_EQ(info().redraws, 1);
    const float* counts = pfGetLocMonitorImage(0);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[5 * kColumns + 5], 0.0f);
    EXPECT_EQ(counts[10 * kColumns + 12], 1.0f);
    EXPECT_EQ(pfGetLocMonitorImage(1)[10 * kColumns + 12], 1.0f);
    EXPECT_EQ(dialogs(), "");
}

TEST_F(LocMonitorSession, FrameOfAnotherCameraSizeIsNotCounted) {
    int waves[1] = {560};
    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    UpdateLocalizationMonitor(frame_with({{5, 5}}).data(), 0, 1, 100, 10);
    ASSERT_EQ(info().last_events, 1);

    // The camera now gives frames of half the width and height; the buffer
    // is as long as the old frames, so nothing past it could be read.
    ccdstruct->nx = kColumns / 2;
    ccdstruct->ny = kRows / 2;
    std::vector<uint16_t> half(size_t(kColumns) * kRows, 100);
    for (auto [r, c] : {std::pair{3, 3}, std::pair{10, 20}})
        half[size_t(r) * (kColumns / 2) + c] = 400;
    UpdateLocalizationMonitor(half.data(), 0, 1, 100, 10);
    EXPECT_EQ(info().last_events, 1);
    EXPECT_EQ(info().redraws, 1);
    const float* counts = pfGetLocMonitorImage(0);
    ASSERT_NE(counts, nullptr);
    float total = 0;
    for (size_t i = 0; i < size_t(kColumns) * kRows; ++i) total += counts[i];
    EXPECT_EQ(total, 1.0f);
    ccdstruct->nx = kColumns;
    ccdstruct->ny = kRows;
}

TEST_F(LocMonitorSession, ReopeningReplacesTheWindowOnItsNumber) {
    int waves[2] = {560, 650};
    ASSERT_EQ(iOpenLocMonitorWindow(2, waves), 0) << dialogs();
    const int window = info().window;
    std::vector<uint16_t> f = frame_with({{5, 5}});
    UpdateLocalizationMonitor(f.data(), 1, 1, 100, 10);

    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    LocMonitorInfo now = info();
    EXPECT_EQ(now.open, 1);
    EXPECT_EQ(now.window, window);
    EXPECT_EQ(now.channels, 1);
    EXPECT_EQ(now.stale_notices, 0);
    EXPECT_EQ(IWIsWinExist(window), 1);
    EXPECT_EQ(pfGetLocMonitorImage(1), nullptr);
    EXPECT_EQ(pfGetLocMonitorImage(0)[5 * kColumns + 5], 0.0f);
    UpdateLocalizationMonitor(f.data(), 0, 1, 100, 10);
    EXPECT_EQ(window_counts(window, 0)[5 * kColumns + 5], 1.0f);
    EXPECT_EQ(dialogs(), "");
}

TEST_F(LocMonitorSession, LateKillNoticeOfTheReplacedWindowIsIgnored) {
    int waves[1] = {560};
    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    const int window = info().window;
    // The replacement stops waiting before the old window's notice is read.
    vSetLocMonitorReplaceWaitForTests(0);
    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    EXPECT_EQ(dialogs(), "WARNING: Failed to close existing Localization Imaging Monitor window\n");
    ASSERT_EQ(info().stale_notices, 1);
    ASSERT_TRUE(pump_until([] { return info().stale_notices == 0; }));

    LocMonitorInfo now = info();
    EXPECT_EQ(now.open, 1);
    EXPECT_EQ(now.window, window);
    EXPECT_EQ(IWIsWinExist(window), 1);
    std::vector<uint16_t> f = frame_with({{7, 9}, {30, 40}});
    UpdateLocalizationMonitor(f.data(), 0, 1, 100, 10);
    EXPECT_EQ(info().last_events, 2);
    EXPECT_EQ(window_counts(window, 0)[7 * kColumns + 9], 1.0f);
}

TEST_F(LocMonitorSession, UserClosingTheWindowClosesTheMonitor) {
    int waves[1] = {560};
    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    const int window = info().window;
    const ImageWindowRecord& rec = scb_->windows[window];
    ASSERT_TRUE(ct_test::wait_until([&] { return rec.shellWindow != 0; }, 20s));
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(d, nullptr);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = Window(rec.shellWindow);
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(rec.shellWindow), False, 0, &close);
    XFlush(d);
    XCloseDisplay(d);
    ASSERT_TRUE(pump_until([] { return info().open == 0; }));
    EXPECT_EQ(pfGetLocMonitorImage(0), nullptr);
    // Updates on the closed monitor do nothing.
    std::vector<uint16_t> f = frame_with({{7, 9}});
    UpdateLocalizationMonitor(f.data(), 0, 1, 100, 10);
    EXPECT_EQ(info().last_events, 0);
    // The next opening takes the same number again.
    ASSERT_EQ(iOpenLocMonitorWindow(1, waves), 0) << dialogs();
    EXPECT_EQ(info().window, window);
    EXPECT_EQ(info().open, 1);
}

}  // namespace
