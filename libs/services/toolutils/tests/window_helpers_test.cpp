/*
 * Runs the log window and the form placement helpers against real Motif widgets. Each test does
 * its widget work inside a child process, where CHECK reports failures, and calls WMInit there
 * before any helper. The log test grows a file step by step and compares the window's whole text
 * after each step; the placement test works out the expected corner from the menu's X geometry and
 * compares it with the shell's position.
 */
#include <gtest/gtest.h>

#include <Xm/Form.h>
#include <Xm/Text.h>

#include <fstream>
#include <string>

#include "form_fixture.hpp"
#include "toolutils/talvanutils.h"

namespace {

using formkit_test::drain;
using formkit_test::FormTest;

// The widget is looked up at any depth below the shell. XmTextGetString hands over an allocated
// copy, which must be released with XtFree once its text is in the string.
std::string text_of(Widget shell) {
    Widget text = XtNameToWidget(shell, "*TextOutput");
    CHECK(text != nullptr);
    char* s = XmTextGetString(text);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

class TalvanLogCapture : public FormTest {};

TEST_F(TalvanLogCapture, TheWindowFollowsAGrowingFile) {
    std::string log = env_.file("engine.log");
    in_child([log] {
        CHECK(WMInit("tool") != nullptr);
        TalvanCheckCaptureLogFile(log.c_str());  // no window yet: nothing happens
        Widget shell = TalvanOpenLogCaptureWindow("Engine log");
        CHECK(shell != nullptr);
        drain();
        TalvanCheckCaptureLogFile(log.c_str());  // no file yet
        CHECK_EQ(text_of(shell), "");
        // The temporary stream closes at the end of the statement, so the line is in the file
        // before the next check reads it.
        std::ofstream(log) << "first line\n";
        TalvanCheckCaptureLogFile(log.c_str());
        CHECK_EQ(text_of(shell), "first line\n");
        std::ofstream(log, std::ios::app) << "second\n";
        TalvanCheckCaptureLogFile(log.c_str());
        // A second call without new data must add nothing, or "second" would appear twice.
        TalvanCheckCaptureLogFile(log.c_str());
        CHECK_EQ(text_of(shell), "first line\nsecond\n");
        // Opening again reuses the window with an empty text.
        CHECK(TalvanOpenLogCaptureWindow("Engine log") == shell);
        CHECK_EQ(text_of(shell), "");
    });
}

TEST_F(TalvanLogCapture, FormsArePlacedBesideOrBelowTheMenu) {
    in_child([] {
        Widget menu = WMInit("menu");
        CHECK(menu != nullptr);
        Widget menu_shell = WMshellparent(menu);
        XtVaSetValues(menu_shell, XmNx, 40, XmNy, 30, XmNwidth, 200, XmNheight, 100, nullptr);
        XtRealizeWidget(menu_shell);
        XtMapWidget(menu_shell);
        drain();
        Window child;
        int mx = 0, my = 0;
        Display* d = XtDisplay(menu_shell);
        // This gives the root position of the window's inside corner; the outer corner lies one
        // border width further left and up, hence the subtractions below.
        XTranslateCoordinates(d, XtWindow(menu_shell), DefaultRootWindow(d), 0, 0, &mx, &my,
                              &child);
        XWindowAttributes a;
        XGetWindowAttributes(d, XtWindow(menu_shell), &a);
        Widget shell = TalvanOpenLogCaptureWindow("Log");
        drain();
        for (int below : {0, 1}) {
            TalvanPositionNextToMenu(menu_shell, XtNameToWidget(shell, "form"), below);
            Position x = 0, y = 0;
            XtVaGetValues(shell, XmNx, &x, XmNy, &y, nullptr);
            int outer_w = a.width + 2 * a.border_width, outer_h = a.height + 2 * a.border_width;
            // With an inside corner at 40,30, a size of 200 x 100 and no border, the form belongs
            // at 240,30 beside the menu and at 40,130 below it.
            CHECK_EQ(int(x), below ? mx - a.border_width : mx - a.border_width + outer_w);
            CHECK_EQ(int(y), below ? my - a.border_width + outer_h : my - a.border_width);
        }

        // A form inside a dialog moves its dialog, not the main window.
        Widget dialog_form = XmCreateFormDialog(menu_shell, const_cast<char*>("tirf"), nullptr, 0);
        // XmCreateFormDialog returns the form; the dialog shell that has to move is its parent.
        Widget dialog = XtParent(dialog_form);
        XtManageChild(dialog_form);
        drain();
        CHECK(XtIsRealized(dialog));
        Position main_x = 0, main_y = 0;
        XtVaGetValues(menu_shell, XmNx, &main_x, XmNy, &main_y, nullptr);
        TalvanPositionNextToMenu(menu_shell, dialog_form, 0);
        Position x = 0, y = 0, after_x = 0, after_y = 0;
        XtVaGetValues(dialog, XmNx, &x, XmNy, &y, nullptr);
        XtVaGetValues(menu_shell, XmNx, &after_x, XmNy, &after_y, nullptr);
        CHECK_EQ(int(x), mx - a.border_width + a.width + 2 * a.border_width);
        CHECK_EQ(int(y), my - a.border_width);
        CHECK_EQ(after_x, main_x);
        CHECK_EQ(after_y, main_y);
    });
}

}  // namespace
