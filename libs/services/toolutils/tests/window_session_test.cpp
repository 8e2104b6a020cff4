// Window helpers in a launched session: the one ordinary window among the
// displayed ones, and tool forms placed beside an image window.

#include "monitor_session.hpp"
// After the session header: the form library pulls in Xt and Motif.
#include "form_fixture.hpp"
#include "formkit/window_lock.h"
#include "toolutils/talvanutils.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace {

using monitor_test::MonitorSession;

class ToolWindowSession : public MonitorSession {};

TEST_F(ToolWindowSession, OnlyASingleOrdinaryDisplayedWindowIsTaken) {
    auto single = [] {
        char buffer[16] = "keep";
        TalvanCheckSingleWindow(buffer, sizeof buffer);
        return std::string(buffer);
    };
    EXPECT_EQ(single(), "keep") << "no window";
    ASSERT_NE(open_window(5, 16, 16), nullptr);
    EXPECT_EQ(single(), "5");
    // A scratch window does not count.
    ASSERT_EQ(IMOpen(8, "8", "scratch"), 0);
    IMWrHdr2(8, 1);
    int count = 0;
    std::vector<int> shown(static_cast<size_t>(IWRtMaxWin()));
    ASSERT_EQ(IWRtDisWinList(&count, shown.data()), 1);
    ASSERT_NE(std::find(shown.begin(), shown.begin() + count, 8), shown.begin() + count)
        << "the scratch window is shown";
    EXPECT_EQ(single(), "5");
    ASSERT_NE(open_window(12, 16, 16), nullptr);
    EXPECT_EQ(single(), "keep") << "two ordinary windows";
    IWDeleteWin(5, 1);
    // The buffer takes at most its size.
    char small[2] = "k";
    TalvanCheckSingleWindow(small, sizeof small);
    EXPECT_STREQ(small, "1");
}

TEST_F(ToolWindowSession, FormsArePlacedBesideTheImageWindow) {
    ASSERT_NE(open_window(5, 32, 24), nullptr);
    place(5, 80, 60);
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(d, nullptr);
    const Window image = Window(scb_->windows[5].shellWindow);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, image, &a));
    int ix = 0, iy = 0;
    Window child;
    XTranslateCoordinates(d, image, DefaultRootWindow(d), -a.border_width, -a.border_width, &ix,
                          &iy, &child);
    const int right = ix + a.width + 2 * a.border_width;
    XCloseDisplay(d);
    ct_test::expect_child_passes([&] {
        IWDetach();
        CHECK(IWAttach() == 1);
        IW_appl_display = nullptr;
        Widget form = WMInit("tool");
        CHECK(form != nullptr);
        Widget shell = WMshellparent(form);
        auto at = [&] {
            Position x = 0, y = 0;
            XtVaGetValues(shell, XmNx, &x, XmNy, &y, nullptr);
            return std::to_string(x) + "," + std::to_string(y);
        };
        // Not shown yet: the next top-level form goes there, 4 pixels apart.
        TalvanPositionNextToImage(5, form);
        CHECK_EQ(at(), std::to_string(right + 4) + "," + std::to_string(iy));
        WMDisplay();
        formkit_test::drain();
        TalvanPositionNextToImage(5, form);
        CHECK_EQ(at(), std::to_string(right) + "," + std::to_string(iy));
        // A window that is not shown has no X window to go by.
        XtVaSetValues(shell, XmNx, 7, XmNy, 9, nullptr);
        TalvanPositionNextToImage(6, form);
        CHECK_EQ(at(), std::string("7,9"));
    });
}

// The main window of a tool becomes transient for the shell that the
// display program shows the image window in; a window number that names no
// window leaves it alone.
TEST_F(ToolWindowSession, TheToolWindowIsTiedToTheDisplayedImageWindow) {
    ASSERT_NE(open_window(5, 32, 24), nullptr);
    const Window image = Window(scb_->windows[5].shellWindow);
    ASSERT_NE(image, 0u);
    ct_test::expect_child_passes([&] {
        IWDetach();
        CHECK(IWAttach() == 1);
        IW_appl_display = nullptr;
        CHECK(WMInit("tool") != nullptr);
        WMDisplay();
        formkit_test::drain();
        Widget shell = firstshell;
        auto transient = [&] {
            Window w = 0;
            XGetTransientForHint(XtDisplay(shell), XtWindow(shell), &w);
            return w;
        };
        WMAttachToImageWindow(nullptr, 6);
        CHECK_EQ(transient(), Window(0));
        WMAttachToImageWindow(nullptr, 5);
        CHECK_EQ(transient(), image);
    });
}

}  // namespace
