#pragma once
// The form library keeps process-wide X state, so every case builds its
// windows in a child process of its own, on its own Xvfb and in its own
// session environment. `in_child` runs the body there and reports the first
// failed CHECK (or an unexpected exit) back to the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Intrinsic.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

#include "ct_test/arena_env.hpp"
#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "imwin/session_core.h"

namespace formkit_test {

using ChildFailure = ct_test::ChildFailure;
#define CHECK(cond) CT_CHECK(cond)
#define CHECK_EQ(a, b) CT_CHECK_EQ(a, b)

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.running()) << xvfb_.error(); }

    // Runs `body` in a child; the test fails with the child's message. The
    // child looks its settings up afresh in this test's environment, not in
    // what earlier tests of the process left in the settings store.
    void in_child(const std::function<void()>& body) {
        ct_test::expect_child_passes([&body] {
            imwin::forget_settings();
            body();
        });
    }

    ct_test::ArenaEnv env_{"fk"};
    ct_test::Xvfb xvfb_;
};

// Handles X events until none is pending.
inline void drain() {
    while (WMProcEvent(0) > 0) {
    }
    XSync(XtDisplay(topshell), False);
    while (WMProcEvent(0) > 0) {
    }
}

inline int resource_int(Widget w, const char* name) {
    XtArgVal v = 0;
    Arg a;
    XtSetArg(a, const_cast<char*>(name), &v);
    XtGetValues(w, &a, 1);
    return int(v);
}

inline std::string text_of(Widget w) {
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

// Puts a whole text into a field and presses Return, as the user does after
// selecting its text.
inline void enter(Widget w, const char* text) {
    XmTextFieldSetString(w, const_cast<char*>(text));
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = XtDisplay(w);
    ev.xkey.window = XtWindow(w);
    XtCallActionProc(w, const_cast<char*>("activate"), &ev, nullptr, 0);
}

// ---- input through XTest, as a user gives it ----

// Moves the pointer to (x, y) of the widget (its centre by default).
inline void point_at(Widget w, int x = -1, int y = -1) {
    Display* d = XtDisplayOfObject(w);
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
    // A gadget lies in its parent's window.
    int gx = 0, gy = 0;
    if (!XtIsWidget(w)) {
        Position px = 0, py = 0;
        XtVaGetValues(w, XmNx, &px, XmNy, &py, nullptr);
        gx = px;
        gy = py;
    }
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(d, XtWindowOfObject(w), DefaultRootWindow(d), gx + (x < 0 ? wd / 2 : x),
                          gy + (y < 0 ? ht / 2 : y), &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    XSync(d, False);
    drain();
}

// Presses and releases the first pointer button over the widget.
inline void click(Widget w, int x = -1, int y = -1) {
    Display* d = XtDisplayOfObject(w);
    point_at(w, x, y);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    drain();
}

// Gives the widget's window the keyboard focus and the widget the
// toolkit's focus.
inline void focus(Widget w) {
    Widget shell = w;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    Display* d = XtDisplay(w);
    XSetInputFocus(d, XtWindow(shell), RevertToParent, CurrentTime);
    XSync(d, False);
    drain();
    XmProcessTraversal(w, XmTRAVERSE_CURRENT);
    drain();
}

// Types key symbols into the focused widget.
inline void type_keys(Display* d, std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) {
        KeyCode code = XKeysymToKeycode(d, k);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
    }
    XSync(d, False);
    drain();
}

// Types lower-case letters, digits, blanks, tabs and ",-./" into the
// focused widget.
inline void type_text(Display* d, const std::string& text) {
    for (char c : text) {
        KeySym k = KeySym(c);
        switch (c) {
            case ' ':
                k = XK_space;
                break;
            case '\t':
                k = XK_Tab;
                break;
            case '/':
                k = XK_slash;
                break;
            case '.':
                k = XK_period;
                break;
            case ',':
                k = XK_comma;
                break;
            case '-':
                k = XK_minus;
                break;
        }
        type_keys(d, {k});
    }
}

// Selects the whole text of a field (Ctrl+/), types over it and presses
// Return, as a user does.
inline void type_in(Widget w, const std::string& text) {
    Display* d = XtDisplay(w);
    focus(w);
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, ctrl, True, 0);
    type_keys(d, {XK_slash});
    XTestFakeKeyEvent(d, ctrl, False, 0);
    type_text(d, text);
    type_keys(d, {XK_Return});
}

}  // namespace formkit_test
