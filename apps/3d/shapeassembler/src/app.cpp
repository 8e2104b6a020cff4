// The program's state and the helpers every part of the window uses.
#include <Xm/Xm.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "formkit/menus.h"
#include "imwin/window_graphics.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

App& app() {
    static App a;
    return a;
}

void add_status(const std::string& text) {
    App& a = app();
    if (!a.status_list) return;
    WMAddScrolledListItem(a.status_list, text.c_str(), -1, 0);
    int count = 0;
    XtVaGetValues(a.status_list, XmNitemCount, &count, nullptr);
    while (count-- > 5) WMDeleteScrolledListItem(a.status_list, 0);
    WMForceUpdate();
}

std::string format(const char* fmt, int a, int b) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

bool is_window_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int section_of(int z, int w, int t) {
    int s = 0;
    if (IMRtSecNum(kIn, z, w, t, &s) != 0) return -1;
    return s;
}

// Serves pending X events (Interrupt, Cancel, redraws) from inside a
// callback. Timers wait for the main loop: some free records of widgets
// whose destruction completes only when the outer callback returns.
void process_pending() {
    XtAppContext ctx = XtWidgetToApplicationContext(app().shell);
    while (XtAppPending(ctx) & XtIMXEvent) XtAppProcessEvent(ctx, XtIMXEvent);
}

// A test seam: with SHAPEASSEMBLER_HOLD_SAVE set, a solid save stops its
// process (SIGSTOP) before it serves its events after each member, what it
// has drawn sent, so that a test can act while the save is under way;
// SIGCONT goes on.
void hold_save_for_test() {
    static const bool hold = std::getenv("SHAPEASSEMBLER_HOLD_SAVE") != nullptr;
    if (!hold) return;
    XFlush(XtDisplay(app().shell));
    raise(SIGSTOP);
}

}  // namespace shapeassembler::ui
