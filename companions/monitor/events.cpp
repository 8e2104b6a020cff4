// Forwarding a window's events to the clients that asked for them, and
// display-change notices to those that asked for these.

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "imwin/window.h"
#include "monitor.hpp"

namespace monitor {
namespace {

// Selected on the overlay, which takes the pointer and keys.
constexpr long kPointerAndKeys = KeyPressMask | KeyReleaseMask | ButtonPressMask |
                                 ButtonReleaseMask | PointerMotionMask | ButtonMotionMask |
                                 Button1MotionMask | Button2MotionMask | Button3MotionMask |
                                 Button4MotionMask | Button5MotionMask | PointerMotionHintMask |
                                 EnterWindowMask | LeaveWindowMask | KeymapStateMask;
// Selected on the image window. The redirects are never selected: they
// would take the window's own changes from the display program.
constexpr long kWindowEvents = ExposureMask | VisibilityChangeMask | StructureNotifyMask |
                               SubstructureNotifyMask | FocusChangeMask | PropertyChangeMask |
                               ColormapChangeMask;

// Windows named by BadWindow errors of the sends, which start at request
// g_first; errors of earlier requests go to the handler that was set.
std::vector<Window>* g_gone = nullptr;
unsigned long g_first = 0;
XErrorHandler g_previous = nullptr;

int note_gone(Display* display, XErrorEvent* error) {
    if (error->serial < g_first) return g_previous ? g_previous(display, error) : 0;
    if (g_gone && error->error_code == BadWindow) g_gone->push_back(error->resourceid);
    return 0;
}

long mask_of(int type) {
    static int table[LASTEvent] = {};
    static bool made = false;
    if (!made) made = IKInitEventTable(table) == 1;
    return type > 1 && type < LASTEvent ? table[type] : 0;
}

}  // namespace

void EventClients::add_events(Window client, long mask) {
    if (!client) return;
    for (Registration& r : events_)
        if (r.client == client) {
            r.mask |= mask;
            return;
        }
    events_.push_back({client, mask});
}

void EventClients::drop_events(Window client, long mask) {
    for (Registration& r : events_)
        if (r.client == client) r.mask &= ~mask;
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const Registration& r) { return r.mask == 0; }),
                  events_.end());
}

void EventClients::add_changes(Window client) {
    if (client && std::find(changes_.begin(), changes_.end(), client) == changes_.end())
        changes_.push_back(client);
}

void EventClients::drop_changes(Window client) {
    changes_.erase(std::remove(changes_.begin(), changes_.end(), client), changes_.end());
}

long EventClients::event_mask() const {
    long mask = 0;
    for (const Registration& r : events_) mask |= r.mask;
    // A press starts an implicit grab whose event mask is fixed at the
    // press: motion and release must already be selected for a client that
    // registers for them only when the press arrives. forward() still sends
    // each client only what it registered for.
    if (mask & ButtonPressMask) mask |= ButtonMotionMask | ButtonReleaseMask;
    return mask & kPointerAndKeys;
}

long EventClients::window_mask() const {
    long mask = 0;
    for (const Registration& r : events_) mask |= r.mask;
    return mask & kWindowEvents;
}

void EventClients::forward(Display* display, const XEvent& event, Window image) {
    long wanted = mask_of(event.type);
    // A change of the window itself is a structure notice; of a window
    // inside it, a substructure notice.
    switch (event.type) {
        case DestroyNotify:
        case UnmapNotify:
        case MapNotify:
        case ReparentNotify:
        case ConfigureNotify:
        case GravityNotify:
        case CirculateNotify:
            wanted &= event.xdestroywindow.window == event.xany.window ? StructureNotifyMask
                                                                       : SubstructureNotifyMask;
            break;
        default:
            break;
    }
    if (!wanted) return;
    std::vector<Window> clients;
    for (const Registration& r : events_)
        if (r.mask & wanted) clients.push_back(r.client);
    if (clients.empty()) return;
    XEvent copy = event;
    copy.xany.window = image;
    send_to(display, clients, copy, false);
}

void EventClients::notify(Display* display, Atom type, int window, int code) {
    if (changes_.empty()) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.message_type = type;
    event.xclient.format = 16;
    event.xclient.data.s[0] = 4;
    event.xclient.data.s[2] = short(window);
    event.xclient.data.s[5] = short(code);
    send_to(display, changes_, event, true);
}

void EventClients::send_to(Display* display, const std::vector<Window>& clients, XEvent event,
                           bool address) {
    std::vector<Window> gone;
    g_gone = &gone;
    g_first = NextRequest(display);
    auto previous = XSetErrorHandler(note_gone);
    g_previous = previous;
    for (Window client : clients) {
        if (address) event.xany.window = client;
        XSendEvent(display, client, False, 0, &event);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    g_gone = nullptr;
    g_previous = nullptr;
    for (Window client : gone) {
        drop_changes(client);
        drop_events(client, ~0L);
    }
}

}  // namespace monitor
