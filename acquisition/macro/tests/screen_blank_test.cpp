// BLANKSCREEN on the test process's Xvfb: the black window covers the whole
// root window and holds the keyboard; a key, a click or a second
// BLANKSCREEN ends it, and a later one blanks again with one watch.

#include <gtest/gtest.h>
// (gtest before Xlib, whose macros clash with it)
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_window.h"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "macro/screen_blank.h"

namespace {

using namespace std::chrono_literals;

CCDStruct record_storage{};
int32_t status_word = 0;

class ScreenBlank : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        vResetKeywordRegistry();
        ccdstruct = &record_storage;
        cmd_status = &status_word;
        // One main window for the process, realized as the program's is:
        // once another test's shells (the macro editor's) hold Motif's grabs,
        // the children of an unrealized one take no input. The black window,
        // made once, is its child.
        static const Widget main_window = [] {
            Widget form = WMInit("Scanora3D");
            if (form) XtRealizeWidget(XtParent(form));
            return form;
        }();
        gwMainShell = main_window;
        ASSERT_NE(gwMainShell, nullptr);
        display_ = XtDisplay(gwMainShell);
        ASSERT_EQ(iInitScreenBlank(), 0);
        shell_ = XtNameToWidget(gwMainShell, "BlankShell");
        ASSERT_NE(shell_, nullptr);
        // A second client, as another program on the screen.
        other_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(other_, nullptr);
    }
    void TearDown() override {
        if (other_) XCloseDisplay(other_);
        vResetKeywordRegistry();
        vUnpublishProgramRecord();
    }
    void pump() {
        XtAppContext app = XtWidgetToApplicationContext(gwMainShell);
        XSync(display_, False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    }
    bool viewable() {
        if (!XtIsRealized(shell_)) return false;
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, XtWindow(shell_), &a) && a.map_state == IsViewable;
    }
    // Pumps events until the black window is shown (or gone).
    bool wait_shown(bool shown) {
        return ct_test::wait_until(
            [&] {
                pump();
                return viewable() == shown && iScreenIsBlank() == (shown ? 1 : 0);
            },
            20s);
    }
    // Every pixel of the root window as another client reads it is black.
    bool root_is_black() {
        const Window root = DefaultRootWindow(other_);
        XWindowAttributes a{};
        XGetWindowAttributes(other_, root, &a);
        XImage* image = XGetImage(other_, root, 0, 0, unsigned(a.width), unsigned(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) return false;
        bool black = true;
        for (int y = 0; y < a.height && black; ++y)
            for (int x = 0; x < a.width; ++x)
                if ((XGetPixel(image, x, y) & 0xffffff) != 0) {
                    black = false;
                    break;
                }
        XDestroyImage(image);
        return black;
    }
    bool keyboard_is_free() {
        const int rc = XGrabKeyboard(other_, DefaultRootWindow(other_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
        XUngrabKeyboard(other_, CurrentTime);
        XSync(other_, False);
        return rc == GrabSuccess;
    }
    void press_key() {
        const KeyCode space = XKeysymToKeycode(other_, XK_space);
        XTestFakeKeyEvent(other_, space, True, 0);
        XTestFakeKeyEvent(other_, space, False, 0);
        XSync(other_, False);
    }

    // The form library keeps its display for the rest of the process.
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
    Display* display_ = nullptr;
    Display* other_ = nullptr;
    Widget shell_ = nullptr;
};

TEST_F(ScreenBlank, KeyPressEndsTheBlankingAndFreesTheKeyboard) {
    // A white window of another program on screen.
    const Window white = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 10, 10, 200, 100, 0,
                                             0, WhitePixel(other_, DefaultScreen(other_)));
    XMapWindow(other_, white);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(other_, white, &a) && a.map_state == IsViewable;
        },
        20s));
    ASSERT_FALSE(root_is_black());
    ASSERT_TRUE(keyboard_is_free());

    ASSERT_EQ(CCDSendCommand("BLANKSCREEN", 1), 1);
    ASSERT_TRUE(wait_shown(true));
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, XtWindow(shell_), &root, &x, &y, &width, &height, &border, &depth);
    EXPECT_EQ(width, unsigned(DisplayWidth(display_, DefaultScreen(display_))));
    EXPECT_EQ(height, unsigned(DisplayHeight(display_, DefaultScreen(display_))));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(border, 0u);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            pump();
            return root_is_black();
        },
        20s));
    EXPECT_FALSE(keyboard_is_free());
    EXPECT_EQ(iScreenBlankWatches(), 1);

    press_key();
    ASSERT_TRUE(wait_shown(false));
    EXPECT_EQ(iScreenBlankWatches(), 0);
    EXPECT_FALSE(root_is_black());
    EXPECT_TRUE(keyboard_is_free());

    // Blanking again runs a single watch.
    ASSERT_EQ(CCDSendCommand("BLANKSCREEN", 1), 1);
    ASSERT_TRUE(wait_shown(true));
    EXPECT_EQ(iScreenBlankWatches(), 1);
    EXPECT_EQ(iEndScreenBlank(), 0);
    ASSERT_TRUE(wait_shown(false));
    EXPECT_EQ(iScreenBlankWatches(), 0);
}

// A window that appears while the screen is blank (the main window after a
// start-up macro) goes under the black window.
TEST_F(ScreenBlank, WindowsMappedWhileBlankStayCovered) {
    ASSERT_EQ(CCDSendCommand("BLANKSCREEN", 1), 1);
    ASSERT_TRUE(wait_shown(true));
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            pump();
            return root_is_black();
        },
        20s));

    const Window white = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 10, 10, 200, 100, 0,
                                             0, WhitePixel(other_, DefaultScreen(other_)));
    XMapRaised(other_, white);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(other_, white, &a) && a.map_state == IsViewable;
        },
        20s));
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            pump();
            return root_is_black();
        },
        20s));
    EXPECT_FALSE(keyboard_is_free());

    // Unblanked, the window shows.
    press_key();
    ASSERT_TRUE(wait_shown(false));
    EXPECT_FALSE(root_is_black());
    XDestroyWindow(other_, white);
    XSync(other_, False);
}

TEST_F(ScreenBlank, SecondCommandOrClickEndsTheBlanking) {
    ASSERT_EQ(CCDSendCommand("BLANKSCREEN", 1), 1);
    ASSERT_TRUE(wait_shown(true));
    ASSERT_EQ(CCDSendCommand("blankscreen", 1), 1);
    EXPECT_EQ(iScreenIsBlank(), 1);  // until the watch sees the request
    ASSERT_TRUE(wait_shown(false));
    EXPECT_TRUE(keyboard_is_free());

    ASSERT_EQ(CCDSendCommand("BLANKSCREEN", 1), 1);
    ASSERT_TRUE(wait_shown(true));
    XTestFakeMotionEvent(other_, DefaultScreen(other_), 100, 100, 0);
    XTestFakeButtonEvent(other_, 1, True, 0);
    XTestFakeButtonEvent(other_, 1, False, 0);
    XSync(other_, False);
    ASSERT_TRUE(wait_shown(false));
    EXPECT_TRUE(keyboard_is_free());
}

}  // namespace
