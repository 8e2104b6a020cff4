#pragma once
// A small XDND (version 3) drag source for the drop tests: a client of its
// own that owns XdndSelection, enters the target window, moves to a root
// position, drops and serves the data until XdndFinished.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

namespace formkit_test {

struct DragResult {
    bool opened = false;
    bool status = false;    // an XdndStatus came back
    bool accepted = false;  // ... with bit 0 set
    long status_flags = 0;
    std::string asked;      // the data type the target asked for
    bool finished = false;  // the target sent XdndFinished
};

// Drags `data` offered as `types` (the first three go into the enter
// message; more set the list bit and the XdndTypeList property) onto the
// target window at root position (x, y). The source drops even when the
// target refused the position; it then stops once the target has asked
// for the data, as such a target sends no XdndFinished.
inline DragResult drag_and_drop(const std::string& display_name, Window target, int x, int y,
                                const std::string& data, const std::vector<std::string>& types) {
    DragResult r;
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return r;
    r.opened = true;
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atom("XdndSelection"), self, CurrentTime);
    std::vector<Atom> offered;
    for (const std::string& t : types) offered.push_back(atom(t.c_str()));
    if (offered.size() > 3)
        XChangeProperty(d, self, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered.data()), int(offered.size()));
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = atom(type);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(self);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &ev);
        XFlush(d);
    };
    auto at = [&](size_t i) { return i < offered.size() ? long(offered[i]) : 0L; };
    send("XdndEnter", (3L << 24) | (offered.size() > 3 ? 1 : 0), at(0), at(1), at(2));
    send("XdndPosition", 0, (long(x) << 16) | long(y), CurrentTime, long(atom("XdndActionCopy")));

    // Waits for events with a deadline; false when it passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto next_event = [&](XEvent* ev) {
        while (!XPending(d)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(std::min<long>(left.count(), 200)));
        }
        XNextEvent(d, ev);
        return true;
    };
    XEvent ev;
    bool dropped = false;
    while (!r.finished && next_event(&ev)) {
        if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus")) {
            r.status = true;
            r.status_flags = ev.xclient.data.l[1];
            r.accepted = ev.xclient.data.l[1] & 1;
            if (!dropped) {
                dropped = true;
                send("XdndDrop", 0, CurrentTime, 0, 0);
            }
        } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
            r.finished = true;
        } else if (ev.type == SelectionRequest) {
            XSelectionRequestEvent& q = ev.xselectionrequest;
            char* name = XGetAtomName(d, q.target);
            r.asked = name ? name : "";
            XFree(name);
            XChangeProperty(d, q.requestor, q.property, q.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = q.requestor;
            reply.xselection.selection = q.selection;
            reply.xselection.target = q.target;
            reply.xselection.property = q.property;
            reply.xselection.time = q.time;
            XSendEvent(d, q.requestor, False, NoEventMask, &reply);
            XFlush(d);
            if (!r.accepted) break;
        }
    }
    XCloseDisplay(d);
    return r;
}

}  // namespace formkit_test
