#pragma once
// Helpers of the plot tests: each case runs in a child on its own Xvfb (the
// form library's fixture) and drives the graph with XTest.
#include <X11/IntrinsicP.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>
#include <vector>

#include <Xm/ToggleB.h>

#include "ct_platform/graph_widget.h"
#include "formkit/dialog_hook.h"
#include "form_fixture.hpp"
#include "plot/jwcplot.h"

namespace plot_test {

// Handles X events until none is pending.
inline void drain() {
    while (WMProcEvent(0) > 0) {
    }
    XSync(XtDisplay(firstshell), False);
    while (WMProcEvent(0) > 0) {
    }
}

// The first widget below `root` (itself included) with that name.
inline Widget named(Widget root, const char* name) {
    if (!root) return nullptr;
    if (std::strcmp(XtName(root), name) == 0) return root;
    if (XtIsComposite(root)) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(root, XtNchildren, &kids, XtNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i)
            if (Widget w = named(kids[i], name)) return w;
    }
    if (XtIsWidget(root))
        for (Cardinal i = 0; i < root->core.num_popups; ++i)
            if (Widget w = named(root->core.popup_list[i], name)) return w;
    return nullptr;
}

inline void activate(Widget shell, const char* name) {
    Widget b = named(shell, name);
    CHECK(b != nullptr);
    XtCallCallbacks(b, XmNactivateCallback, nullptr);
    drain();
}

// Pixel of a data point in the graph widget.
inline void pixel_of(Widget graph, double x, double y, int* px, int* py) {
    CHECK(XrtDataToPixel(graph, x, y, px, py));
}

inline void move_to(Widget graph, int x, int y) {
    Display* d = XtDisplay(graph);
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(d, XtWindow(graph), DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    XSync(d, False);
    drain();
}

inline void key(Display* d, KeySym k, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down, 0);
    XSync(d, False);
}

// Presses `button` at (x0, y0), moves through (x1, y1) and releases there,
// with Control (or Alt) held when asked.
inline void drag(Widget graph, unsigned button, int x0, int y0, int x1, int y1,
                 KeySym modifier = NoSymbol) {
    Display* d = XtDisplay(graph);
    if (modifier != NoSymbol) key(d, modifier, true);
    move_to(graph, x0, y0);
    XTestFakeButtonEvent(d, button, True, 0);
    XSync(d, False);
    drain();
    if (x1 != x0 || y1 != y0) {
        move_to(graph, (x0 + x1) / 2, (y0 + y1) / 2);
        move_to(graph, x1, y1);
    }
    XTestFakeButtonEvent(d, button, False, 0);
    XSync(d, False);
    drain();
    if (modifier != NoSymbol) key(d, modifier, false);
    drain();
}

inline void click_at(Widget graph, int x, int y, KeySym modifier = NoSymbol) {
    drag(graph, 1, x, y, x, y, modifier);
}

// Presses and releases button 1 at the centre of a widget.
inline void click_on(Widget w) {
    CHECK(w != nullptr && XtIsWidget(w));
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XtNwidth, &wd, XtNheight, &ht, nullptr);
    move_to(w, wd / 2, ht / 2);
    Display* d = XtDisplay(w);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    drain();
}

// Focuses a text field, selects its text (Ctrl+/), types lower-case letters
// and digits over it and presses Return.
inline void type_over(Widget field, const std::string& text) {
    Display* d = XtDisplay(field);
    Widget shell = field;
    while (!XtIsShell(shell)) shell = XtParent(shell);
    XSetInputFocus(d, XtWindow(shell), RevertToParent, CurrentTime);
    drain();
    XmProcessTraversal(field, XmTRAVERSE_CURRENT);
    drain();
    auto tap = [d](KeySym k) {
        key(d, k, true);
        key(d, k, false);
    };
    key(d, XK_Control_L, true);
    tap(XK_slash);
    key(d, XK_Control_L, false);
    for (char c : text) tap(KeySym(c));
    tap(XK_Return);
    drain();
}

// Waits until the graph's window is viewable.
inline void mapped(int h) {
    Widget shell = JWCGetShellWidget(h);
    CHECK(ct_test::wait_until([&] {
        drain();
        XWindowAttributes a;
        return XGetWindowAttributes(XtDisplay(shell), XtWindow(JWCGetGraphWidget(h)), &a) &&
               a.map_state == IsViewable;
    }));
}

// The last selection given to the pick callback.
struct Picks {
    int calls = 0;
    std::vector<int> ids;
    static void record(int, void* client, JWCSelection* s) {
        auto* p = static_cast<Picks*>(client);
        ++p->calls;
        p->ids.assign(s->ids, s->ids + s->count);
        std::free(s->ids);
    }
};

inline std::vector<int> selected(int h) {
    int n = 0;
    int* ids = nullptr;
    JWCGetSelectedList(h, &n, &ids);
    std::vector<int> out(ids, ids + n);
    std::free(ids);
    return out;
}

}  // namespace plot_test
