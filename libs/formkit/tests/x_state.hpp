#pragma once
// What a GUI test waits for before it acts, asked of the X server: a window
// shown, the pointer held by a grab, events selected on a window, the
// server's clock. Each question opens a connection of its own, so that any
// process of a test can poll it through ct_test::wait_until while the
// program under test (or the test itself) handles its events.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "ct_test/wait.hpp"

namespace formkit_test {

// A connection to display `name` (":N"), closed with the object.
class XConnection {
  public:
    explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

  private:
    Display* display_;
};

// Whether `window` and every window above it are mapped.
inline bool viewable(Display* d, Window window) {
    XWindowAttributes a;
    int (*previous)(Display*, XErrorEvent*) =
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool shown = XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable;
    XSetErrorHandler(previous);
    return shown;
}

// Whether some client holds the pointer: an active grab, or the implicit
// grab of a button held over a window that selects presses. The question is
// a grab of an unmapped window of our own, which the server refuses with
// AlreadyGrabbed while another client holds the pointer and with
// GrabNotViewable otherwise, so that asking never takes the pointer.
inline bool pointer_grabbed(Display* d) {
    const Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly,
                                       CopyFromParent, 0, nullptr);
    const int status =
        XGrabPointer(d, probe, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return status == AlreadyGrabbed;
}

// Whether the clients of `window` together select every event of `mask` on
// it (another client's selection on a window it shares with us shows there,
// such as the image windows' display process selecting what a tool asked
// for).
inline bool selects(Display* d, Window window, long mask) {
    XWindowAttributes a;
    int (*previous)(Display*, XErrorEvent*) =
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool all = XGetWindowAttributes(d, window, &a) && (a.all_event_masks & mask) == mask;
    XSetErrorHandler(previous);
    return all;
}

// Whether a press at the middle of `window` reaches it: the deepest window
// there is `window` or one inside it (not a sibling laid over it, as the
// children of a form are before the form has placed them).
inline bool takes_press_at_middle(Display* d, Window window) {
    int (*previous)(Display*, XErrorEvent*) =
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child = 0, at = root;
    bool takes = XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable &&
                 XTranslateCoordinates(d, window, root, a.width / 2, a.height / 2, &x, &y, &child);
    if (takes) {
        int cx = 0, cy = 0;
        while (XTranslateCoordinates(d, root, at, x, y, &cx, &cy, &child) && child) at = child;
        takes = false;
        for (Window w = at; w && w != root;) {
            if (w == window) {
                takes = true;
                break;
            }
            Window r = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, w, &r, &parent, &children, &count)) break;
            if (children) XFree(children);
            w = parent;
        }
    }
    XSetErrorHandler(previous);
    return takes;
}

// The server's time now: the stamp of a property change on a window of our
// own.
inline Time server_time(Display* d) {
    const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, own, PropertyChangeMask);
    const Atom property = XInternAtom(d, "CT_TEST_CLOCK", False);
    XChangeProperty(d, own, property, property, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(d, own, PropertyChangeMask, &event);
    XDestroyWindow(d, own);
    XSync(d, False);
    return event.xproperty.time;
}

// ---- the same, waited for on display `name`, each bound scaled ----

inline bool wait_viewable(const std::string& name, Window window,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    XConnection x(name);
    return x && ct_test::wait_until([&] { return viewable(x.get(), window); }, timeout);
}

// Waits until the pointer is held (`held`) or free of every grab.
inline bool wait_pointer_grabbed(const std::string& name, bool held = true,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    XConnection x(name);
    return x && ct_test::wait_until([&] { return pointer_grabbed(x.get()) == held; }, timeout);
}

inline bool takes_press_at_middle(const std::string& name, Window window) {
    XConnection x(name);
    return x && takes_press_at_middle(x.get(), window);
}

inline bool wait_selects(const std::string& name, Window window, long mask,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    XConnection x(name);
    return x && ct_test::wait_until([&] { return selects(x.get(), window, mask); }, timeout);
}

// Waits until the server's clock, which times double clicks, has gone `gap`
// past now: a click after it is never the second of a double click with
// one before, however busy the machine.
inline bool wait_server_time(const std::string& name,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(600)) {
    XConnection x(name);
    if (!x) return false;
    const Time start = server_time(x.get());
    return ct_test::wait_until(
        [&] { return uint32_t(server_time(x.get()) - start) >= uint64_t(gap.count()); },
        gap + std::chrono::seconds(30));
}

}  // namespace formkit_test
