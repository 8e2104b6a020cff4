#pragma once
// Reading a text field of the running program from outside: include after
// the test headers, since Xlib's macros clash with theirs.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/wait.hpp"

namespace program_test {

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

}  // namespace program_test
