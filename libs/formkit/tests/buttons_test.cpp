/*
 * Builds real form windows on an X display, drives them with clicks, keys and client messages, and
 * checks both the bound variables and what the widgets show. Each test starts a form with WMInit,
 * adds its fields, calls WMDisplay and then drains the pending events, since widgets get windows
 * and input only after that. Bound variables are static because the fields keep their addresses. A
 * shared counter records callback runs, and small readers turn widget state into values that can
 * be compared. One test builds the same form twice, by value and by reference, and compares text
 * descriptions of the two.
 */
#include "form_fixture.hpp"

#include <X11/IntrinsicP.h>
#include <Xm/Label.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <GL/glx.h>

#include <cstring>

#include "formkit/twins.h"

using namespace formkit_test;

namespace {

// Counts the runs of count_call. No test resets it, yet they compare it with absolute numbers, so
// each body must start with a fresh copy, which in_child has to provide.
int calls = 0;
void count_call(void*) {
    calls++;
}

bool toggle_state(Widget w) {
    return XmToggleButtonGetState(w) == True;
}

int scale_value(Widget w) {
    int v = 0;
    XmScaleGetValue(w, &v);
    return v;
}

// Reads a label back as plain text. Motif hands out a copy of the compound string, and the
// conversion allocates its text, so both are freed here. A failed conversion gives an empty
// string, and XtFree accepts the null pointer.
std::string label_of(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    XmStringFree(s);
    return out;
}

}  // namespace

using FormButtons = FormTest;

// Clicking a toggle flips its variable, runs its callback and refreshes the
// fields of its group; a button does the same without a variable.
TEST_F(FormButtons, ClicksChangeVariablesAndRefreshTheGroup) {
    in_child([] {
        CHECK(WMInit("clicks") != nullptr);
        // The fields read and write these addresses long after the calls that add them, so the
        // variables must outlive those calls.
        static int on = 0, shown = 1;
        // Update flag 1 with group mask 2 makes a click refresh the group. The mirror below has
        // the same mask but update flag 0, so it is refreshed without causing refreshes itself.
        Widget toggle = WMAddToggleButton("Bright", &on, count_call, nullptr, 1, 2);
        Widget button = WMAddFuncButton("Apply", count_call, nullptr, 1, 2);
        Widget mirror =
            WMAddIntField(&shown, 1, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2);
        Widget arrow = WMAddArrowButton(3, count_call, nullptr);
        WMDisplay();
        drain();

        shown = 5;  // changed behind the field's back: the click shows it
        click(toggle);
        CHECK_EQ(on, 1);
        CHECK_EQ(calls, 1);
        CHECK_EQ(text_of(mirror), std::string("5"));
        click(toggle);
        CHECK_EQ(on, 0);

        shown = 6;
        click(button);
        // Two toggle clicks and one button click make three runs.
        CHECK_EQ(calls, 3);
        CHECK_EQ(text_of(mirror), std::string("6"));
        // The arrow has no group: nothing else is refreshed.
        shown = 7;
        click(arrow);
        CHECK_EQ(calls, 4);
        CHECK_EQ(text_of(mirror), std::string("6"));
        // The callback's shell becomes the parent of the next dialogs.
        CHECK_EQ(WMshellparent(button), topshell);
    });
}

// Every kind shows its variable again on a group refresh.
TEST_F(FormButtons, GroupRefreshShowsEachKindsVariable) {
    in_child([] {
        CHECK(WMInit("kinds") != nullptr);
        static int toggle_v = 0, onoff_v = 0, slider_v = 3, bar_v = 10;
        static char password[16] = "";
        static char file[32] = "";
        static char dir[8] = "", pat[8] = "";
        Widget toggle = WMAddToggleButton("", &toggle_v, nullptr, nullptr, 0, 1);
        Widget onoff = WMAddOnOffStatus("Laser", &onoff_v, 1);
        Widget slider =
            WMAddHorSlider("Gain", 100, 0, 20, &slider_v, nullptr, nullptr, nullptr, nullptr, 0, 1);
        WMNewRow();
        Widget bar = WMAddStatusBar("Done", 100, 100, &bar_v, 0, 1);
        Widget pw = WMAddPasswordField(password, sizeof password, 8, nullptr, nullptr, 0, 1);
        WMSetGetFileUseCurrent(0);
        Widget ff = WMAddGetFile("File", dir, pat, sizeof file, 20, file, nullptr, nullptr, 0, 1);
        Widget bold = WMAddBoldLabel("Title");
        WMDisplay();
        drain();
        // The status light is insensitive, so a user cannot change it, yet it must still follow
        // its variable in the refresh below.
        CHECK(!XtIsSensitive(onoff));
        CHECK_EQ(scale_value(slider), 3);
        CHECK_EQ(text_of(pw), std::string(""));

        toggle_v = 1;
        // 5 rather than 1 checks that a nonzero value other than 1 also shows as on.
        onoff_v = 5;
        slider_v = 25;  // beyond the maximum: shown at the end
        bar_v = 40;
        std::strcpy(password, "abc");
        std::strcpy(file, "/tmp");
        // Assigning the variables changes nothing on screen; this call makes every field with mask
        // bit 1 read its variable again. 0 means success.
        CHECK_EQ(WMUpdateGroup(1), 0);
        CHECK(toggle_state(toggle));
        CHECK(toggle_state(onoff));
        CHECK_EQ(scale_value(slider), 20);
        CHECK_EQ(scale_value(bar), 40);
        // The three characters of "abc" show as three stars; the text itself never reaches the
        // widget.
        CHECK_EQ(text_of(pw), std::string("***"));
        CHECK_EQ(text_of(ff), std::string("/tmp"));
        // The insertion cursor goes behind the last character: "/tmp" has four, so position 4.
        CHECK_EQ(XmTextFieldGetInsertionPosition(ff), XmTextPosition(4));
        CHECK_EQ(label_of(bold), std::string("Title"));
        // A label has no variable to show, and updating it still counts as success.
        CHECK_EQ(WMUpdateField(bold), 0);

        // Disabling a file field also disables its chooser button.
        WMDisableGroup(1);
        Widget chooser = nullptr;
        // WMAddGetFile returns only the text field. Its chooser button is reached through the left
        // attachment, which therefore must keep pointing at the button.
        XtVaGetValues(ff, XmNleftWidget, &chooser, nullptr);
        CHECK(chooser != nullptr && !XtIsSensitive(chooser));
        // Taking away the text field must take its button along, or a lone button would stay in
        // the form.
        CHECK_EQ(WMUnpasteWidget(ff), 0);
        CHECK(!XtIsManaged(chooser));
    });
}

// Typed characters go to the kept text and show as "*"; the buffer gets the
// text on Return or when the field loses the focus; pasting is refused.
TEST_F(FormButtons, PasswordFieldKeepsTheTypedText) {
    in_child([] {
        CHECK(WMInit("password") != nullptr);
        static char secret[8] = "";
        static char other[8] = "x";
        Widget pw = WMAddPasswordField(secret, sizeof secret, 8, count_call, nullptr, 0, 0);
        // A second field is needed so that the keyboard focus has somewhere to go when it leaves
        // the password.
        Widget next = WMAddCharField(other, sizeof other, 4, nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        Display* d = XtDisplay(pw);
        focus(pw);
        type_text(d, "ab1");
        CHECK_EQ(text_of(pw), std::string("***"));
        // Typing alone leaves the bound buffer as it was; only Return or the loss of focus stores
        // the text.
        CHECK_EQ(std::string(secret), std::string(""));
        type_keys(d, {XK_BackSpace});
        CHECK_EQ(text_of(pw), std::string("**"));
        type_keys(d, {XK_Return});
        CHECK_EQ(std::string(secret), std::string("ab"));
        CHECK_EQ(calls, 1);

        // XmTextFieldInsert runs the same verification callbacks as a paste, so it stands in for
        // one. The field must still show the two stars of "ab".
        XmTextFieldInsert(pw, 2, const_cast<char*>("pasted"));
        CHECK_EQ(text_of(pw), std::string("**"));
        // The buffer has 8 bytes, one of them for the terminating zero. "ab" is already kept, so
        // "cdefg" fills it to 7 characters and "hij" is dropped.
        type_text(d, "cdefghij");  // the field holds 7 characters
        focus(next);
        CHECK_EQ(std::string(secret), std::string("abcdefg"));
        CHECK_EQ(calls, 1);  // losing the focus stores without the callback

        WMClearPasswordField(pw);
        CHECK_EQ(text_of(pw), std::string(""));
    });
}

// A click into the trough beside the slider moves it; the variable takes
// the value and the callback runs.
TEST_F(FormButtons, SliderStoresTheValueSet) {
    in_child([] {
        CHECK(WMInit("slider") != nullptr);
        static int value = 0;
        // The mode is set by a call of its own, which has to come before the slider is made for
        // the check below to hold.
        WMSliderShowValue(1);
        Widget slider = WMAddHorSlider("Level", 200, 0, 100, &value, count_call, nullptr, nullptr,
                                       nullptr, 0, 0);
        WMDisplay();
        drain();
        Boolean shown = False;
        XtVaGetValues(slider, XmNshowValue, &shown, nullptr);
        CHECK(shown);
        Dimension w = 0, h = 0;
        XtVaGetValues(slider, XmNwidth, &w, XmNheight, &h, nullptr);
        // The trough is the scale's lowest child area; click near its right end.
        Widget bar = XtNameToWidget(slider, "Scrollbar");
        CHECK(bar != nullptr);
        Dimension bw = 0;
        XtVaGetValues(bar, XmNwidth, &bw, nullptr);
        click(bar, bw - 5, -1);
        // How far one trough click moves the slider is left open, so the test waits for a value
        // above 0 and then compares the variable with the scale itself. The callback count is
        // likewise only a lower bound.
        CHECK(ct_test::wait_until([&] {
            drain();
            return value > 0;
        }));
        CHECK_EQ(value, scale_value(slider));
        CHECK(calls >= 1);
    });
}

// Labels, captions, separators and the help button.
TEST_F(FormButtons, LabelsAndRowEndingWidgets) {
    in_child([] {
        CHECK(WMInit("labels") != nullptr);
        Widget info = WMAddInfoButton("Line one\nline two", nullptr);
        // Without a topic, empty or null, no button is made and the result is NULL.
        CHECK(WMAddHelpButton("") == nullptr);
        CHECK(WMAddHelpButton(nullptr) == nullptr);
        Widget help = WMAddHelpButton("Colocalization Settings");
        CHECK(help != nullptr);
        // Length 2 leaves room for one character and the terminating zero.
        static char t[4] = "a";
        Widget below_help = WMAddText(t, 2, 0);
        Widget sep = WMAddSeparator();
        Widget below_sep = WMAddBoldLabel("after");
        Widget area = WMAddMultiLineText("one\ntwo", 0, 100, 40, 0);
        WMDisplay();
        drain();
        CHECK_EQ(label_of(help), std::string("Help"));
        unsigned char right = 0;
        XtVaGetValues(help, XmNrightAttachment, &right, nullptr);
        CHECK_EQ(right, XmATTACH_FORM);
        // The help button ends its row; the separator is a row of its own.
        Widget ref = nullptr;
        XtVaGetValues(below_help, XmNtopWidget, &ref, nullptr);
        // The help button closes the row that info began, so the text field starts a new one and
        // hangs below info, not below the button.
        CHECK_EQ(ref, info);
        XtVaGetValues(sep, XmNrightAttachment, &right, nullptr);
        CHECK_EQ(right, XmATTACH_FORM);
        XtVaGetValues(below_sep, XmNtopWidget, &ref, nullptr);
        // As the separator fills a whole row, the next widget is attached below it.
        CHECK_EQ(ref, sep);

        // The text is a printf format here, unlike in wmchangetext_: "%d cells" with 12 gives "12
        // cells".
        CHECK_EQ(WMChangeText(info, "%d cells", 12), 1);
        CHECK_EQ(label_of(info), std::string("12 cells"));
        std::string long_text(700, 'x');
        CHECK_EQ(WMChangeText(info, "%s", long_text.c_str()), 1);
        // Longer texts are cut to 500 characters: 700 go in, 500 are shown, and the call still
        // reports 1.
        CHECK_EQ(label_of(info).size(), size_t(500));
        CHECK_EQ(WMChangeText(nullptr, "x"), -1);
        CHECK_EQ(WMChangeText(below_help, "x"), -1);  // a text field is no label
        // The new text replaces both old lines and is not appended to them.
        WMUpdateMultiLineText(area, "three");
        char* now = XmTextGetString(area);
        CHECK_EQ(std::string(now), std::string("three"));
        // XmTextGetString returns an allocated copy that the caller frees.
        XtFree(now);
    });
}

// The window manager's close of a window runs its Done button's callback.
TEST_F(FormButtons, WindowCloseRunsTheDoneButton) {
    in_child([] {
        CHECK(WMInit("done") != nullptr);
        // A null label gives the default caption "Done", checked below.
        Widget done = WMAddDoneButton(nullptr, count_call, nullptr, 0, 0);
        WMDisplay();
        drain();
        CHECK_EQ(label_of(done), std::string("Done"));
        // The message goes through a second connection, so it reaches the form from another
        // client, as a window manager's would.
        Display* peer = XOpenDisplay(nullptr);
        CHECK(peer != nullptr);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = XtWindow(topshell);
        // This is the standard close request: a WM_PROTOCOLS message of format 32 with the
        // WM_DELETE_WINDOW atom in the first data word and a time in the second.
        ev.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(peer, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(peer, XtWindow(topshell), False, NoEventMask, &ev);
        // Xlib buffers requests, and nothing else on this connection would send them before the
        // wait below.
        XFlush(peer);
        CHECK(ct_test::wait_until([] {
            drain();
            return calls == 1;
        }));
        XCloseDisplay(peer);
        // The close request only ran the callback; the window is still there, so the button can be
        // clicked and the count reaches 2.
        click(done);
        CHECK_EQ(calls, 2);
    });
}

namespace {

// Name, class, label or value and sensitivity of each widget of a form.
std::string describe(Widget form) {
    std::string out;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    // The child list belongs to the form and must not be freed. Its order is part of the
    // description, so two forms match only if their fields were added in the same order.
    XtVaGetValues(form, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; i++) {
        Widget w = kids[i];
        out += std::string(XtName(w)) + ":" + XtClass(w)->core_class.class_name;
        // XmIsLabel also holds for subclasses such as push and toggle buttons, so a toggle gets
        // its caption here and its state further down, for example "[On] on".
        if (XmIsLabel(w)) out += " [" + label_of(w) + "]";
        if (XmIsTextField(w)) out += " <" + text_of(w) + ">";
        if (XmIsScale(w)) out += " =" + std::to_string(scale_value(w));
        if (XmIsToggleButton(w)) out += toggle_state(w) ? " on" : " off";
        out += XtIsSensitive(w) ? "\n" : " insensitive\n";
    }
    return out;
}

// Variables for one form. Both copies start with the same values, so a difference between the
// descriptions comes from how the forms were built.
struct Bound {
    int on = 1, level = 4, bar = 30;
    char file[32] = "/tmp/f", dir[8] = "", pat[8] = "";
};

}  // namespace

// The by-reference forms build the same fields as the functions.
TEST_F(FormButtons, TwinsBuildTheSameFields) {
    in_child([] {
        static Bound a, b;
        Widget by_value = WMInit("value");
        CHECK(by_value != nullptr);
        WMAddToggleButton("On", &a.on, nullptr, nullptr, 0, 1);
        WMAddOnOffStatus("Lamp", &a.on, 1);
        WMSliderShowValue(1);
        WMAddHorSlider("Level", 80, 0, 9, &a.level, nullptr, nullptr, nullptr, nullptr, 0, 1);
        WMAddStatusBar("Bar", 80, 100, &a.bar, 0, 1);
        WMAddFuncButton("Go", count_call, nullptr, 0, 1);
        WMAddDoneButton(nullptr, count_call, nullptr, 0, 1);
        WMAddArrowButton(1, count_call, nullptr);
        Widget info = WMAddInfoButton("Info", nullptr);
        WMAddBoldLabel("Bold");
        WMAddDrawingArea(20, 10);
        WMAddMultiLineText("multi", 0, 60, 30, 0);
        WMSetGetFileTitle("Title");
        WMAddGetFile("File", a.dir, a.pat, sizeof a.file, 10, a.file, nullptr, nullptr, 0, 1);
        WMAddHelpButton("Topic");
        WMAddSeparator();
        WMAddCustom("custom", xmLabelWidgetClass, nullptr, 0);
        WMChangeText(info, "%s", "changed");

        // Starts a second window in the same program; the fields added from here on go into its
        // form.
        int index = WMInitSubMenu("reference");
        // Taken before the next form could replace it, because WMInitSubMenu returns an index and
        // not the form.
        Widget by_reference = current_form;
        // The twins need addresses, so even constants have to live in variables. They may be
        // shared, as with zero and mask, since none of them is a bound value.
        int zero = 0, one = 1, mask = 1, w80 = 80, nine = 9, hundred = 100, w20 = 20, h10 = 10,
            w60 = 60, h30 = 30, len = sizeof b.file, cols = 10;
        wmaddtogglebutton_("On", &b.on, nullptr, nullptr, &zero, &mask);
        wmaddonoffstatus_("Lamp", &b.on, &mask);
        wmslidershowvalue_(&one);
        wmaddhorslider_("Level", &w80, &zero, &nine, &b.level, nullptr, nullptr, nullptr, nullptr,
                        &zero, &mask);
        wmaddstatusbar_("Bar", &w80, &hundred, &b.bar, &zero, &mask);
        wmaddfuncbutton_("Go", count_call, nullptr, &zero, &mask);
        wmadddonebutton_(nullptr, count_call, nullptr, &zero, &mask);
        wmaddarrowbutton_(&one, count_call, nullptr);
        Widget info2 = wmaddinfobutton_("Info", nullptr);
        wmaddboldlabel_("Bold");
        wmadddrawingarea_(&w20, &h10);
        wmaddmultilinetext_("multi", &zero, &w60, &h30, &zero);
        wmsetgetfiletitle_("Title");
        // This call and the next have no counterpart in the first form; the comparison requires
        // that they leave the look of the file field unchanged.
        wmsetgetfileusecurrent_(&one);
        wmsetgetfilesrc_("QEN_DEF_DIR:", "QEN_DEF_FILE_EXT:");
        wmaddgetfile_("File", b.dir, b.pat, &len, &cols, b.file, nullptr, nullptr, &zero, &mask);
        wmaddhelpbutton_("Topic");
        wmaddseparator_();
        // The twin takes the address of a class variable, so the class pointer is copied into a
        // local one.
        WidgetClass label_class = xmLabelWidgetClass;
        wmaddcustom_("custom", &label_class, nullptr, &zero);
        wmchangetext_(&info2, "changed");
        WMDisplay();
        // WMDisplay shows the main window; the second one needs its own call with its index, and 0
        // reports success.
        CHECK_EQ(WMDisplaySubMenu(index), 0);
        drain();

        std::string va = describe(by_value), vb = describe(by_reference);
        // Two empty descriptions would be equal as well, so this first makes sure that labels were
        // really read and that the text change took effect.
        CHECK(va.find("[changed]") != std::string::npos);
        CHECK_EQ(va, vb);
        CHECK_EQ(wmnotexecutable_("/bin/sh"), 0);
        // The address itself is null here, not just the widget behind it, and both cursor calls
        // must accept that.
        wminstallwaitcursor_(nullptr);
        wmresetcursor_(nullptr);
        wmundisplaysubmenu_(&index);
        // Index 0 stands for the main window, so its shell is the base shell.
        CHECK_EQ(baseshell, WMRtSubMenuShell(0));
    });
}

// The OpenGL area gets a current context at its initialisation and calls
// its expose function.
TEST_F(FormButtons, GLAreaHasAContextAndExposes) {
    in_child([] {
        CHECK(WMInit("gl") != nullptr);
        // The area stores the context through this address when it is initialised, which happens
        // only after the display call, so the test reads it after the wait.
        static GLXContext context = nullptr;
        static int exposed = 0;
        Widget area = WMAddGLwMDrawWidget(
            64, 48, [](void* data) { (*static_cast<int*>(data))++; }, &exposed, nullptr, nullptr,
            &context);
        CHECK(area != nullptr);
        CHECK_EQ(std::string(XtName(area)), std::string("glwidget"));
        WMDisplay();
        // Expose events arrive some time after the window is mapped, so the test keeps handling
        // events until the function has run at least once.
        CHECK(ct_test::wait_until([] {
            drain();
            return exposed > 0;
        }));
        CHECK(context != nullptr);
        // The context must still be current after the expose function returns.
        CHECK_EQ(glXGetCurrentContext(), context);
    });
}
