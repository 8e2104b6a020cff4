#pragma once
// Reading a text field of the running program from outside, and the places
// of its windows: include after the test headers, since Xlib's macros clash
// with theirs.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/wait.hpp"

namespace program_test {

// A window's place on the screen, its size and its parent.
struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    Window parent = 0;
    bool ok = false;
};

inline Frame frame_of(Display* display, Window w) {
    Frame f;
    XWindowAttributes a;
    Window root = 0, child = 0, *children = nullptr;
    unsigned count = 0;
    if (!display || !w || !XGetWindowAttributes(display, w, &a) ||
        !XTranslateCoordinates(display, w, a.root, 0, 0, &f.x, &f.y, &child) ||
        !XQueryTree(display, w, &root, &f.parent, &children, &count))
        return f;
    if (children) XFree(children);
    f.width = a.width;
    f.height = a.height;
    f.ok = true;
    return f;
}

// The combo box right of the caption window `caption` (the nearest window
// of the same parent to its right in the caption's row), with its frame in
// `box`; 0 when none.
inline Window combo_right_of(Display* display, Window caption, Frame* box) {
    const Frame label = frame_of(display, caption);
    Window root = 0, parent = 0, *children = nullptr, combo = 0;
    unsigned count = 0;
    if (!label.ok || !XQueryTree(display, label.parent, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count; i++) {
        const Frame f = frame_of(display, children[i]);
        const int middle = label.y + label.height / 2;
        if (f.ok && f.x > label.x && f.y <= middle && middle < f.y + f.height &&
            (!combo || f.x < box->x)) {
            combo = children[i];
            *box = f;
        }
    }
    if (children) XFree(children);
    return combo;
}

// The first window named `name` below `top` (depth first), or 0.
inline Window named_descendant(Display* display, Window top, const std::string& name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char* text = nullptr;
        if (XFetchName(display, children[i], &text) && text && name == text) found = children[i];
        if (text) XFree(text);
        if (!found) found = named_descendant(display, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

// The text of a text field: selected by a triple click, then read as the
// primary selection; empty when the field holds none.
inline std::string field_text(Display* display, const std::string& id,
                              const std::function<void(const std::vector<std::string>&)>& xdotool) {
    using namespace std::chrono_literals;
    xdotool({"mousemove", "--window", id, "5", "5"});
    xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
    const Window own =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "FIELD_TEXT", False);
    std::string text;
    // An empty field selects nothing: then no owner answers.
    for (int attempt = 0; attempt < 3 && text.empty(); attempt++) {
        if (XGetSelectionOwner(display, XA_PRIMARY) == None) break;
        XConvertSelection(display, XA_PRIMARY, XA_STRING, property, own, CurrentTime);
        XFlush(display);
        XEvent event;
        const bool answered = ct_test::wait_until(
            [&] { return XCheckTypedWindowEvent(display, own, SelectionNotify, &event) == True; },
            5s);
        if (!answered || event.xselection.property == None) continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, own, property, 0, 1024, True, AnyPropertyType, &type,
                               &format, &count, &left, &data) == Success &&
            data) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        break;
    }
    XDestroyWindow(display, own);
    return text;
}

// How many menus or lists are posted on the display: viewable
// override-redirect windows on the root (-1 when it cannot be opened).
inline int posted_menus(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return -1;
    int n = 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                a.override_redirect)
                n++;
        }
    if (children) XFree(children);
    XCloseDisplay(d);
    return n;
}

}  // namespace program_test
