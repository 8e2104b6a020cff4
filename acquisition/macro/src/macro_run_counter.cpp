// The countdown dialog shown while a run waits for its next time point.

#include "macro_run_counter.h"

#include <Xm/BulletinB.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <initializer_list>

#include "core/test_points.h"
#include "core/experiment_hooks.h"
#include "formkit/formkit.h"

namespace {

// Keeps one Motif message dialog with a status bar that reports how far a waiting run has come.
// The first show call builds it under the experiment dialog's shell, and the widgets stay in these
// file-level pointers, so later calls only change the bar, the text and the managed state. Hiding
// takes the dialog off the display but keeps the widgets for the next wait.
Widget counter_form = nullptr;
Widget counter_owner = nullptr;  // the experiment dialog's shell
Widget counter_box = nullptr;
Widget counter_bar = nullptr;
// The status bar is given the address of this variable, so it must outlive the bar and be written
// before WMUpdateField is called.
int bar_value = 0;

void ignore_close(void*) {}

// Returns at once when the form exists. Without an experiment dialog it returns false and leaves
// counter_form null, so the next show call tries again.
bool build() {
    if (counter_form) return true;
    const int id = iExpGetExperimentDialogId();
    Widget parent = id >= 0 ? WMRtSubMenuShell(id) : nullptr;
    if (!parent) return false;
    WMSetMostRecentShell(parent);
    Widget form = WMInitDialogBox("Time Lapse Counter", 0);
    if (!form) return false;
    Arg args[2];
    int n = 0;
    XtSetArg(args[n], XmNdialogType, XmDIALOG_WORKING);
    n++;
    counter_box = XmCreateMessageBox(form, const_cast<char*>("CounterBox"), args, n);
    for (unsigned char child : {XmDIALOG_OK_BUTTON, XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON})
        XtUnmanageChild(XmMessageBoxGetChild(counter_box, child));
    XtVaSetValues(counter_box, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(counter_box);
    left = xstart = counter_box;
    counter_bar = WMAddStatusBar("", 350, 1, &bar_value, 0, 0);
    // A missing bar is tolerated: the counter then works with its text alone.
    if (counter_bar)
        XtVaSetValues(counter_bar, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, counter_box,
                      XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, nullptr);
    WMSetMwmCloseCb(XtParent(form), ignore_close, nullptr);
    counter_form = form;
    counter_owner = parent;
    return true;
}

// Shows the counter beside the experiment dialog, clear of its toolbar:
// right of it when the counter fits on the screen there, else below it.
void show_beside_dialog() {
    Widget shell = XtParent(counter_form);
    // With mapping off, managing the form lets the shell take its size unseen. The size is needed
    // to choose the place, and the dialog would otherwise flash up elsewhere first.
    XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
    // A bulletin board centres itself over its parent when managed unless this is off, which would
    // override the position set below.
    if (XmIsBulletinBoard(counter_form))
        XtVaSetValues(counter_form, XmNdefaultPosition, False, nullptr);
    XtManageChild(counter_form);
    Dimension width = 0, height = 0, owner_width = 0, owner_height = 0, border = 0;
    XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
    XtVaGetValues(counter_owner, XmNwidth, &owner_width, XmNheight, &owner_height, XmNborderWidth,
                  &border, nullptr);
    Position x = 0, y = 0;
    XtTranslateCoords(counter_owner, 0, 0, &x, &y);
    Screen* screen = XtScreen(shell);
    const int right = int(x) + int(owner_width) + 2 * int(border);
    const int below = int(y) + int(owner_height) + 2 * int(border);
    // For an owner at x 100, 800 wide without border, right is 900. A 400 wide counter would end
    // at 1300, so on a 1280 screen it goes below, at x 100.
    const bool fits_right = right + int(width) <= WidthOfScreen(screen);
    const int to_x =
        fits_right ? right : std::max(0, std::min(int(x), WidthOfScreen(screen) - int(width)));
    // The lower limit wins over staying clear of the dialog: with below at 900, a 200 high counter
    // on a 1024 screen is put at 824.
    const int to_y =
        fits_right ? int(y) : std::min(below, std::max(0, HeightOfScreen(screen) - int(height)));
    XtVaSetValues(shell, XmNx, Position(to_x), XmNy, Position(to_y), nullptr);
    XtMapWidget(shell);
    XtVaSetValues(shell, XmNmappedWhenManaged, True, nullptr);
}

}  // namespace

void vTimeLapseCounterShow(const char* text, int total, int value, bool first) {
    if (!build()) return;
    bar_value = value;
    if (counter_bar) {
        // A total of zero or less would leave the bar without a range, so 1 is used.
        XtVaSetValues(counter_bar, XmNmaximum, total > 0 ? total : 1, nullptr);
        WMUpdateField(counter_bar);
    }
    XmString message = XmStringCreateLtoR(const_cast<char*>(text), XmFONTLIST_DEFAULT_TAG);
    XtVaSetValues(counter_box, XmNmessageString, message, nullptr);
    // The message box holds its own copy of the string, so this one is released on each call.
    XmStringFree(message);
    if (first && !XtIsManaged(counter_form)) {
        // Placed when first shown; later waits keep its place.
        static bool placed = false;
        if (!placed) show_beside_dialog();
        WMDisplayDialogBox(counter_form, 0);
        placed = true;
    }
    WMSync();
    // Each shown count follows the drawing before it to the server.
    XFlush(XtDisplay(counter_box));
    vReachTestPoint("tlapse countdown");
}

void vTimeLapseCounterHide() {
    // Both checks make the call harmless before the first show and when the dialog is already
    // hidden.
    if (counter_form && XtIsManaged(counter_form)) WMUndisplayDialogBox(counter_form);
}
