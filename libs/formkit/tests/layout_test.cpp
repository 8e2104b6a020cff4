#include "form_fixture.hpp"

#include <Xm/Form.h>
#include <Xm/MainW.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <sys/stat.h>

#include <cstdint>

#include "imwin/session.h"
#include "imwin/session_core.h"

using namespace formkit_test;

namespace {

struct Geometry {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
};

Geometry geometry(Widget w) {
    Geometry g;
    XtVaGetValues(w, XmNx, &g.x, XmNy, &g.y, XmNwidth, &g.width, XmNheight, &g.height, nullptr);
    return g;
}

unsigned char attachment(Widget w, const char* side) {
    unsigned char a = 0;
    XtVaGetValues(w, side, &a, nullptr);
    return a;
}

}  // namespace

using FormLayout = FormTest;

void table_with_five_cells() {
    WMInit("table");
    WMStartTable(2, 3, 0);
    static char text[5][8] = {"a", "b", "c", "d", "e"};
    for (auto& t : text) WMAddText(t, 4, 0);
    WMEndTable();
    std::exit(0);
}

TEST_F(FormLayout, TableWithWrongCellCountEndsTheProgram) {
    EXPECT_EXIT(table_with_five_cells(), ::testing::ExitedWithCode(255),
                "^Fatal Celestor Error: WMEndTable: row/column inconsistency\\. Expected 2x3, "
                "got 5\n$");
}

// Column 0's widest cell is in row 1 and the tallest cell of the table (a
// nested form of two rows) is in row 1 too.
TEST_F(FormLayout, TableColumnsShareRightEdgeAndRowsShareHeight) {
    in_child([] {
        CHECK(WMInit("table") != nullptr);
        static char a[8] = "a", b[8] = "b", c[16] = "wide", d1[8] = "d1", d2[8] = "d2";
        WMStartTable(2, 2, 0);
        Widget c00 = WMAddCharField(a, 8, 4, nullptr, nullptr, 0, 0);
        Widget c01 = WMAddText(b, 3, 0);
        Widget c10 = WMAddCharField(c, 16, 14, nullptr, nullptr, 0, 0);
        Widget c11 = WMStartForm(0, "cell");
        WMAddText(d1, 6, 0);
        WMNewRow();
        WMAddText(d2, 6, 0);
        WMEndForm();
        WMEndTable();
        WMNewRow();
        static char r[8] = "ref";
        Widget reference = WMAddText(r, 3, 0);  // a text field's own height
        WMDisplay();
        drain();

        Geometry g00 = geometry(c00), g01 = geometry(c01), g10 = geometry(c10), g11 = geometry(c11);
        // The anchor of column 0 is the wide cell of row 1; row 0's cell shares
        // its right edge.
        CHECK_EQ(attachment(c00, XmNrightAttachment), XmATTACH_OPPOSITE_WIDGET);
        CHECK_EQ(g00.x + g00.width, g10.x + g10.width);
        // Column 1 starts 2 pixels right of the anchor of column 0.
        CHECK_EQ(g01.x, g10.x + Position(g10.width) + 2);
        // One row height for the whole table: that of the nested form.
        CHECK(g11.height > geometry(reference).height);
        CHECK_EQ(g00.height, g11.height);
        CHECK_EQ(g01.height, g11.height);
        CHECK_EQ(g10.height, g11.height);
        CHECK_EQ(g10.y, Position(g11.height + 2));
    });
}

TEST_F(FormLayout, NestingStopsAtFiftyForms) {
    in_child([] {
        Widget main_form = WMInit("nest");
        CHECK(main_form != nullptr);
        Widget forms[50];
        for (int i = 0; i < 50; i++) {
            forms[i] = WMStartForm(0, nullptr);
            CHECK(forms[i] != nullptr);
            CHECK_EQ(current_form, forms[i]);
        }
        CHECK(WMStartForm(0, nullptr) == nullptr);
        CHECK(WMStartForm(1, "framed") == nullptr);
        CHECK_EQ(current_form, forms[49]);
        WMEndForm();
        CHECK_EQ(current_form, forms[48]);
        // After the nested form, the next widget continues to its right.
        CHECK_EQ(left, forms[49]);
        for (int i = 0; i < 49; i++) WMEndForm();
        CHECK_EQ(current_form, main_form);
        WMEndForm();  // nothing open: no effect
        CHECK_EQ(current_form, main_form);
    });
}

TEST_F(FormLayout, OffsetsApplyToNextWidgetsAndNegativeOnesAreIgnored) {
    in_child([] {
        CHECK(WMInit("offsets") != nullptr);
        static char t[3][4] = {"a", "b", "c"};
        CHECK_EQ(WMSetOffset(3, 0, 4, 0), 0);
        Widget a = WMAddText(t[0], 2, 0);
        CHECK_EQ(WMSetOffset(5, 0, -1, 0), 0);
        Widget b = WMAddText(t[1], 2, 0);
        WMNewRow();
        Widget c = WMAddText(t[2], 2, 0);
        for (Widget w : {a, b, c}) {
            int lo = 0, to = 0;
            XtVaGetValues(w, XmNleftOffset, &lo, XmNtopOffset, &to, nullptr);
            CHECK_EQ(lo, 3);
            CHECK_EQ(to, 4);
        }
        // b sits to the right of a; c starts a row under a.
        CHECK_EQ(attachment(b, XmNleftAttachment), XmATTACH_WIDGET);
        Widget ref = nullptr;
        XtVaGetValues(b, XmNleftWidget, &ref, nullptr);
        CHECK_EQ(ref, a);
        XtVaGetValues(c, XmNtopWidget, &ref, nullptr);
        CHECK_EQ(attachment(c, XmNleftAttachment), XmATTACH_FORM);
        CHECK_EQ(ref, a);
    });
}

TEST_F(FormLayout, RowHangsBelowFirstWidgetOfRowAbove) {
    in_child([] {
        CHECK(WMInit("rows") != nullptr);
        static char a[4] = "a", b1[4] = "b1", b2[4] = "b2", c[4] = "c";
        Widget first = WMAddText(a, 2, 0);
        WMStartForm(0, "tall");
        WMAddText(b1, 2, 0);
        WMNewRow();
        WMAddText(b2, 2, 0);
        WMEndForm();
        WMNewRow();
        Widget below = WMAddText(c, 2, 0);
        WMDisplay();
        drain();
        Geometry g = geometry(first), gb = geometry(below);
        CHECK_EQ(gb.y, Position(g.y + g.height));
    });
}

// A caption beside a taller field (or option menu) grows to the row's
// height, so the next row clears the whole row; labels are never narrower
// than their text.
TEST_F(FormLayout, NextRowClearsTheTallestWidgetOfTheRowAbove) {
    in_child([] {
        CHECK(WMInit("rows") != nullptr);
        static char value[16] = "1.5";
        static char* choices[] = {const_cast<char*>("One"), const_cast<char*>("All")};
        static int choice = 0;
        Widget caption = WMAddInfoButton("Reduction Factor", nullptr);
        Widget field = WMAddCharField(value, 16, 8, nullptr, nullptr, 0, 0);
        WMNewRow();
        Widget mode = WMAddInfoButton("Mode:", nullptr);
        Widget menu = WMAddOptionMenu(choices, 2, &choice, nullptr, nullptr, 0, 0);
        WMNewRow();
        Widget below = WMAddInfoButton("Rotation (degrees)", nullptr);
        Widget wide = WMAddBoldLabel("WWWWWWWWWW");
        WMDisplay();
        drain();
        Geometry c = geometry(caption), f = geometry(field), m = geometry(mode), o = geometry(menu),
                 b = geometry(below);
        CHECK(f.height > 20);
        CHECK_EQ(c.height, f.height);
        CHECK(m.y >= f.y + f.height);
        CHECK_EQ(m.height, o.height);
        CHECK(b.y >= o.y + o.height);
        XmRenderTable fonts = nullptr;
        XtVaGetValues(wide, XmNrenderTable, &fonts, nullptr);
        XmString text = XmStringCreateLocalized(const_cast<char*>("WWWWWWWWWW"));
        CHECK(int(geometry(wide).width) >= int(XmStringWidth(fonts, text)));
        XmStringFree(text);
    });
}

TEST_F(FormLayout, DialogAtScreenCornerLandsAtFifty) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        static char a[4] = "a";
        WMAddText(a, 2, 0);
        WMDisplay();
        drain();
        Display* d = XtDisplay(topshell);
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
        XSync(d, False);
        Widget dialog = WMInitDialogBox("Dialog", 0);
        CHECK(dialog != nullptr);
        static char b[8] = "dialog";
        WMAddText(b, 6, 0);
        WMDisplayDialogBox(dialog, 1);
        drain();
        Position x = 0, y = 0;
        XtVaGetValues(XtParent(dialog), XmNx, &x, XmNy, &y, nullptr);
        CHECK_EQ(x, 50);
        CHECK_EQ(y, 50);
    });
}

// Labels, buttons and toggles are as wide as their text in characters of
// the session's fixed width; the first program that sizes one measures "D"
// and publishes it, later ones use the published width.
TEST_F(FormLayout, FixedFontSizingUsesTheSessionsCharacterWidth) {
    in_child([] {
        CHECK_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        CHECK(IWRtNamedSHMAdd("WM_FIXED_CHAR_SIZE") == nullptr);
        CHECK(WMInit("sizing") != nullptr);
        Widget first = WMAddBoldLabel("Gain");
        auto* block = static_cast<int16_t*>(IWRtNamedSHMAdd("WM_FIXED_CHAR_SIZE"));
        CHECK(block != nullptr);
        int cw = *block;
        CHECK(cw > 0);
        auto extra = [](Widget w) {
            Dimension border = 0, margin = 0, shadow = 0, highlight = 0;
            XtVaGetValues(w, XmNborderWidth, &border, XmNmarginWidth, &margin, XmNshadowThickness,
                          &shadow, XmNhighlightThickness, &highlight, nullptr);
            return 2 * (border + margin + shadow + highlight);
        };
        auto width = [](Widget w) {
            Dimension d = 0;
            XtVaGetValues(w, XmNwidth, &d, nullptr);
            return int(d);
        };
        CHECK_EQ(width(first), cw * 4 + extra(first));
        Widget button = WMAddFuncButton("Apply all", nullptr, nullptr, 0, 0);
        CHECK_EQ(width(button), cw * 9 + extra(button));
        static int on = 0;
        Widget toggle = WMAddToggleButton("On", &on, nullptr, nullptr, 0, 0);
        Dimension indicator = 0, spacing = 0;
        XtVaGetValues(toggle, XmNindicatorSize, &indicator, XmNspacing, &spacing, nullptr);
        CHECK_EQ(width(toggle), cw * 2 + extra(toggle) + indicator + spacing);
        // Switched off, a button keeps its own width; sized, it is no
        // narrower, so its text is not cut by its shadow and highlight.
        WMAdjustToFixedFont(0);
        Widget natural = WMAddFuncButton("Apply all", nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        CHECK(width(button) >= width(natural));
        CHECK_EQ(width(first), cw * 4 + extra(first));
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    });
}

// A main window carries a message-area form; other widgets get none.
TEST_F(FormLayout, MainWindowMessageArea) {
    in_child([] {
        Widget form = WMInitMainWindow("main");
        CHECK(form != nullptr);
        Widget main_window = XtParent(form);
        CHECK(XmIsMainWindow(main_window));
        static char a[4] = "a", b[8] = "status";
        WMAddText(a, 2, 0);
        CHECK(WMStartMainWindowMessageAreaForm(form) == nullptr);
        Widget area = WMStartMainWindowMessageAreaForm(main_window);
        CHECK(area != nullptr);
        CHECK_EQ(current_form, area);
        Widget msg = nullptr;
        XtVaGetValues(main_window, XmNmessageWindow, &msg, nullptr);
        CHECK_EQ(msg, area);
        Widget status = WMAddText(b, 6, 0);
        CHECK_EQ(XtParent(status), area);
        WMEndMainWindowMessageAreaForm();
        CHECK_EQ(current_form, form);
        WMDisplay();
        drain();
    });
}

// Further windows: hiding the base window moves dialogs to the next
// displayed one; an abandoned window forgets its fields and its slot.
TEST_F(FormLayout, FurtherWindowsAreHiddenAndAbandoned) {
    in_child([] {
        CHECK(WMInit("main") != nullptr);
        static char a[4] = "a";
        WMAddText(a, 2, 0);
        WMDisplay();
        int index = WMInitSubMenu("second");
        CHECK_EQ(index, 1);
        static int v = 3;
        Widget field =
            WMAddIntField(&v, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
        CHECK_EQ(WMDisplaySubMenu(index), 0);
        drain();
        Widget second = WMRtSubMenuShell(index);
        CHECK_EQ(baseshell, second);
        WMUndisplaySubMenu(index);
        drain();
        CHECK_EQ(baseshell, WMRtSubMenuShell(0));
        XWindowAttributes attrs;
        XGetWindowAttributes(XtDisplay(second), XtWindow(second), &attrs);
        CHECK(attrs.map_state != IsViewable);
        WMMapSubMenu(index);
        drain();
        XGetWindowAttributes(XtDisplay(second), XtWindow(second), &attrs);
        CHECK_EQ(attrs.map_state, IsViewable);
        WMMapSubMenu(7);  // no such window: nothing happens
        CHECK_EQ(WMUpdateField(field), 0);
        CHECK(WMAbandonSubMenu(index) == nullptr);
        CHECK_EQ(WMUpdateField(field), -1);
        CHECK(WMRtSubMenuShell(index) == nullptr);
        CHECK_EQ(WMDisplaySubMenu(index), -1);
        // The wait cursor goes on and off every window without harm.
        WMInstallWaitCursor(nullptr);
        WMResetCursor(nullptr);
    });
}

// A program started again in the same process: once its windows are
// forgotten they are gone from the screen, and the new main window is the
// one shown and the parent of its dialogs.
TEST_F(FormLayout, ForgottenWindowsGoAndTheNextMainWindowIsShown) {
    in_child([] {
        Widget old_form = WMInit("first");
        CHECK(old_form != nullptr);
        static int v = 1;
        Widget old_field =
            WMAddIntField(&v, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
        WMDisplay();
        Widget old_dialog = WMInitDialogBox("old dialog", 0);
        CHECK(old_dialog != nullptr);
        WMDisplayDialogBox(old_dialog, 0);
        drain();
        Widget old_shell = WMshellparent(old_form);
        CHECK(XtIsRealized(old_shell));

        WMForgetWindows();
        CHECK(topshell == nullptr);
        CHECK(!XtIsRealized(old_shell));
        CHECK(!XtIsRealized(XtParent(old_dialog)));
        CHECK_EQ(WMUpdateField(old_field), -1);
        CHECK(WMRtSubMenuShell(0) == nullptr);

        Widget form = WMInit("second");
        CHECK(form != nullptr);
        Widget shell = WMshellparent(form);
        CHECK_EQ(WMRtSubMenuShell(0), shell);
        WMDisplay();
        drain();
        XWindowAttributes attrs;
        XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &attrs);
        CHECK_EQ(attrs.map_state, IsViewable);
        Widget dialog = WMInitDialogBox("new dialog", 0);
        CHECK_EQ(XtParent(XtParent(dialog)), shell);
    });
}

TEST_F(FormLayout, ProgramsAreFoundOnThePath) {
    std::string bin = env_.file("bin");
    ASSERT_EQ(system(("mkdir -p " + bin).c_str()), 0);
    ct_test::write_file(bin + "/runme", "#!/bin/sh\n");
    ct_test::write_file(bin + "/plain", "text\n");
    chmod((bin + "/runme").c_str(), 0755);
    chmod((bin + "/plain").c_str(), 0644);
    env_.dir().setenv("PATH", "/nonexistent:" + bin);
    struct Case {
        std::string program;
        int result;
    } cases[] = {{bin + "/runme", 0},
                 {"runme", 0},
                 {bin + "/plain", 1},
                 {"plain", 1},
                 {"no-such-program", 1},
                 {"", 1},
                 {bin, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(WMNotExecutable(c.program.c_str()), c.result) << c.program;
}

// A scale without its own height counts 57 pixels with a title and a shown
// value and 15 with neither; the table's rows take the tallest count.
TEST_F(FormLayout, TableCountsScalesByTitleAndShownValue) {
    in_child([] {
        CHECK(WMInit("scales") != nullptr);
        static int a = 1, b = 1;
        static char t1[4] = "x", t2[4] = "y";
        WMStartTable(2, 2, 0);
        WMSliderShowValue(1);
        Widget titled =
            WMAddHorSlider("Gain", 80, 0, 9, &a, nullptr, nullptr, nullptr, nullptr, 0, 0);
        WMAddText(t1, 2, 0);
        WMSliderShowValue(0);
        Widget plain = WMAddHorSlider("", 80, 0, 9, &b, nullptr, nullptr, nullptr, nullptr, 0, 0);
        Widget text = WMAddText(t2, 2, 0);
        WMEndTable();
        WMDisplay();
        drain();
        int top = 0, bottom = 0;
        XtVaGetValues(plain, XmNtopOffset, &top, XmNbottomOffset, &bottom, nullptr);
        CHECK_EQ(top, 57 + 2);
        CHECK_EQ(bottom, -(57 + 2 + 57));
        XtVaGetValues(text, XmNtopOffset, &top, nullptr);
        CHECK_EQ(top, 57 + 2);
        CHECK_EQ(geometry(titled).height, Dimension(57));
    });
}
