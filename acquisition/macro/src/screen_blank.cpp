// BLANKSCREEN: an override-redirect shell over the whole root window with a
// black label that grabs the keyboard; a key or button press on it, or a
// second BLANKSCREEN (seen by a 10 ms watch), removes it. While it is shown
// it stays above the other windows.

#include "macro/screen_blank.h"

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/Label.h>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"

namespace {

Widget blank_shell = nullptr;
Widget blank_child = nullptr;
XtAppContext app = nullptr;
int blank_flag = 0;
int unblank_request = 0;
int watches = 0;
XtIntervalId watch = 0;

// A press may end the blanking between two ticks of the watch: the pending
// tick is dropped then, so that a later BLANKSCREEN runs a single watch.
void stop_watch() {
    if (watch) XtRemoveTimeOut(watch);
    watch = 0;
    watches = 0;
}

void unblank() {
    stop_watch();
    XtUngrabKeyboard(blank_child, CurrentTime);
    XUnmapWindow(XtDisplay(blank_shell), XtWindow(blank_shell));
    XFlush(XtDisplay(blank_shell));
    blank_flag = 0;
    unblank_request = 0;
}

void blank_timeout(XtPointer, XtIntervalId*) {
    watch = 0;
    if (unblank_request && blank_shell && XtIsRealized(blank_shell)) {
        unblank();
        return;
    }
    if (!blank_flag) {
        watches = 0;
        return;
    }
    watch = XtAppAddTimeOut(app, 10, blank_timeout, nullptr);
}

void vUnblankScreen_cb(Widget, XtPointer, XEvent*, Boolean*) {
    if (blank_shell && XtIsRealized(blank_shell)) unblank();
}

// A window mapped or raised while the screen is blank (the main window
// after a start-up macro, a dialog) goes under the black window again.
void keep_on_top(Widget, XtPointer, XEvent* event, Boolean*) {
    if (blank_flag && event->type == VisibilityNotify &&
        event->xvisibility.state != VisibilityUnobscured && XtIsRealized(blank_shell))
        XRaiseWindow(XtDisplay(blank_shell), XtWindow(blank_shell));
}

void blank_screen_com(void* args) {
    iBlankScreen(static_cast<const char*>(args));
}

}  // namespace

extern "C" {

int iInitScreenBlank(void) {
    if (!blank_shell && gwMainShell) {
        Display* display = XtDisplay(gwMainShell);
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                     &depth);
        blank_shell =
            XtVaCreatePopupShell("BlankShell", overrideShellWidgetClass, gwMainShell, XmNx, x, XmNy,
                                 y, XmNborderWidth, 0, XmNoverrideRedirect, True, nullptr);
        blank_child = XtVaCreateManagedWidget(
            "BlankChild", xmLabelWidgetClass, blank_shell, XmNwidth, width, XmNheight, height,
            XmNbackground, BlackPixel(display, DefaultScreen(display)), XmNforeground,
            BlackPixel(display, DefaultScreen(display)), XmNborderWidth, 0, XmNrecomputeSize, False,
            nullptr);
        XtAddEventHandler(blank_child, KeyPressMask | ButtonPressMask, False, vUnblankScreen_cb,
                          nullptr);
        XtAddEventHandler(blank_child, VisibilityChangeMask, False, keep_on_top, nullptr);
        XFlush(display);
        app = XtWidgetToApplicationContext(gwMainShell);
    }
    if (iLookupKeyword("BLANKSCREEN") < 0) {
        static const char* const names[] = {"BLANKSCREEN", nullptr};
        static const KeywordHandler handlers[] = {blank_screen_com, nullptr};
        K3DRegisterKeywords(ccdstruct, names, handlers);
    }
    return 0;
}

int iBlankScreen(const char*) {
    if (!blank_shell) return 0;
    if (blank_flag) {
        unblank_request = 1;
        return 0;
    }
    blank_flag = 1;
    if (!XtIsRealized(blank_shell)) XtRealizeWidget(blank_shell);
    XMapWindow(XtDisplay(blank_shell), XtWindow(blank_shell));
    XtGrabKeyboard(blank_child, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    stop_watch();
    watches = 1;
    watch = XtAppAddTimeOut(app, 100, blank_timeout, nullptr);
    return 0;
}

int iEndScreenBlank(void) {
    if (blank_flag) CCDSendCommand("BLANKSCREEN", 1);
    return 0;
}

int iScreenIsBlank(void) {
    return blank_flag;
}

int iScreenBlankWatches(void) {
    return watches;
}

}  // extern "C"
