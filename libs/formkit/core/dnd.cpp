// File drops: XDND version 3 as a drop target.
#include <Xm/DialogS.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state.hpp"
#include "formkit/dnd.h"

namespace formkit {
namespace {

// Lets widgets receive drops by speaking XDND on behalf of their shell. A registration fills a
// slot in a fixed table and is completed once the widget has a window; the first one completed for
// a shell announces the shell and installs its message handler. Position messages then pick the
// widget under the pointer and store its index, and the drop message asks for the data, waits for
// it and calls that widget's callback. The index is shared by all shells, so a drop relies on the
// position message before it.
constexpr int kMaxTargets = 300;
constexpr int kVersion = 3;
// Entries are handed to Xt as client data by address, so they must not move; a growing container
// would leave the handlers with dangling pointers.
WMXdndTarget targets[kMaxTargets];
int target_count = 0;
int last_target = -1;  // the entry under the pointer at the last position message

Widget shell_of(Widget w) {
    for (; w; w = XtParent(w))
        if (XtIsTopLevelShell(w) || XmIsDialogShell(w)) return w;
    return nullptr;
}

bool shell_aware(Widget shell, const WMXdndTarget* except) {
    for (int i = 0; i < target_count; i++)
        if (&targets[i] != except && targets[i].shell == shell && targets[i].aware) return true;
    return false;
}

void client_message(Widget, XtPointer client, XEvent* ev, Boolean*) {
    // The handler is installed for nonmaskable events, which include other types than client
    // messages.
    if (ev->type != ClientMessage) return;
    auto* entry = static_cast<WMXdndTarget*>(client);
    if (ev->xclient.message_type == XInternAtom(entry->display, "IW_CLIENT_MSG", False)) return;
    WM_process_XDND_client_message(entry, &ev->xclient);
}

// Step 5 of a registration, once the widget has its window.
void complete(WMXdndTarget* e) {
    e->shell_window = XtWindow(e->shell);
    e->widget_window = XtWindow(e->widget);
    // One handler per shell is enough: a second would process each message of that shell twice.
    // Later widgets are found through the table instead.
    if (shell_aware(e->shell, e)) {
        e->aware = 1;
        return;
    }
    // Xlib takes format 32 property data as an array of long, whatever the size of long.
    long version = e->version;
    XChangeProperty(e->display, e->shell_window, e->xdnd_aware, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(&version), 1);
    e->aware = 1;
    XtAddEventHandler(e->shell, NoEventMask, True, client_message, e);
}

void send_client(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(d, to, False, NoEventMask, &ev);
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower((unsigned char)c));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes "%xx" escapes in place.
void decode(std::string& s) {
    size_t out = 0;
    for (size_t i = 0; i < s.size(); i++) {
        // Both digits must lie inside the string. In "a%20b" the escape gives 2 * 16 + 0 = 32, a
        // space; "%4" at the end or "%zz" is copied as it stands. The write index never passes the
        // read index, so no second buffer is needed.
        if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            s[out++] = char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            s[out++] = s[i];
        }
    }
    s.resize(out);
}

void fetch_drop(WMXdndTarget* entry, WMXdndTarget* target) {
    Display* d = entry->display;
    Window owner = XGetSelectionOwner(d, entry->xdnd_selection);
    std::string data;
    bool got = false;
    // The selection owner writes the property in its own time, so it is polled: at most 11 tries,
    // each failed one followed by 10 ms of sleep. The event loop stands still for up to about 110
    // ms.
    for (int attempt = 0; attempt < 11 && !got; attempt++) {
        XSync(d, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        Atom wanted = target->type ? target->type : AnyPropertyType;
        // The True argument deletes the property once it is read whole, so the next drop doesn't
        // find old data.
        if (XGetWindowProperty(d, entry->shell_window, entry->exchange, 0, 65536, True, wanted,
                               &type, &format, &count, &after, &bytes) == Success &&
            type != None) {
            got = true;
            if (bytes && count > 0)
                data.assign(reinterpret_cast<char*>(bytes), count * size_t(format / 8));
        }
        if (bytes) XFree(bytes);
        if (!got) usleep(10000);
    }
    // Sent whether or not data arrived, so that the source can end its side of the drag.
    if (owner != None) {
        send_client(d, owner, entry->xdnd_finished, long(entry->shell_window), 0, 0, 0, 0);
        XFlush(d);
    }
    while (!data.empty() && std::isspace((unsigned char)data.back())) data.pop_back();
    if (data.empty()) return;
    // Decoding follows the trimming, so an encoded blank at the end survives: "a%20" and a line
    // break become "a" and a space.
    decode(data);
    // The callback gets the whole decoded text, not split into entries, and the pointer is good
    // only during the call.
    if (!data.empty() && target->callback) target->callback(data.c_str(), target->client);
}

}  // namespace
}  // namespace formkit

using namespace formkit;

extern "C" {

int WMMakeWidgetXDNDAware(Widget w, WMDropCallback callback, void* client) {
    Widget shell = shell_of(w);
    if (!shell) {
        std::fprintf(stderr, "WMMakeWidgetXDNDAware: No shell parent of field found\n");
        return 0;
    }
    if (target_count >= kMaxTargets) {
        std::fprintf(stderr, "No more than %d XDND target windows allowed\n", kMaxTargets);
        return 0;
    }
    WMXdndTarget* e = &targets[target_count++];
    *e = WMXdndTarget{};
    e->shell = shell;
    e->widget = w;
    e->display = XtDisplay(w);
    e->callback = callback;
    e->client = client;
    // One request for all ten atoms (Xlib keeps them for later targets).
    static char* names[] = {
        const_cast<char*>("XdndAware"),      const_cast<char*>("XdndEnter"),
        const_cast<char*>("XdndLeave"),      const_cast<char*>("XdndDrop"),
        const_cast<char*>("XdndPosition"),   const_cast<char*>("XdndStatus"),
        const_cast<char*>("XdndActionCopy"), const_cast<char*>("XdndSelection"),
        const_cast<char*>("XdndFinished"),   const_cast<char*>("_XA_KOVA_XDNDEXCHANGE")};
    Atom atoms[10] = {};
    // The order of the names fixes the indexes read below; False makes the server create atoms it
    // does not know yet.
    XInternAtoms(e->display, names, 10, False, atoms);
    e->xdnd_aware = atoms[0];
    e->xdnd_enter = atoms[1];
    e->xdnd_leave = atoms[2];
    e->xdnd_drop = atoms[3];
    e->xdnd_position = atoms[4];
    e->xdnd_status = atoms[5];
    e->xdnd_action_copy = atoms[6];
    e->xdnd_selection = atoms[7];
    e->xdnd_finished = atoms[8];
    e->exchange = atoms[9];
    e->version = kVersion;
    if (shell_aware(shell, e)) e->aware = 1;
    if (XtIsRealized(w)) {
        complete(e);
    } else {
        // Without a window there is nothing to announce yet; a structure event of the widget
        // brings the registration back.
        XtAddEventHandler(w, StructureNotifyMask, False, WM_create_window_handler, e);
    }
    return 1;
}

void WM_create_window_handler(Widget w, XtPointer client, XEvent*, Boolean*) {
    auto* e = static_cast<WMXdndTarget*>(client);
    // Runs once: the arguments must match those of the registration for Xt to find the handler.
    XtRemoveEventHandler(w, StructureNotifyMask, False, WM_create_window_handler, client);
    if (XtIsRealized(e->shell) && XtIsRealized(w)) complete(e);
}

int WM_process_XDND_client_message(WMXdndTarget* entry, XClientMessageEvent* ev) {
    if (!entry || !ev) return 0;
    Display* d = entry->display;
    Atom type = ev->message_type;
    if (type == entry->xdnd_enter) {
        // Bit 0 set means that the source offers more than three types and lists them in a
        // property; the type is then left alone.
        if (!(ev->data.l[1] & 1)) entry->type = Atom(ev->data.l[2]);
        return 1;
    }
    if (type == entry->xdnd_leave) return 1;
    if (type == entry->xdnd_position) {
        // Replaces the type taken from the enter message, so the drop asks for a URI list.
        entry->type = XInternAtom(d, "text/uri-list", False);
        // The root position is packed with x in the high 16 bits and y in the low ones: 0x00640032
        // is x 100, y 50.
        int rx = int((unsigned long)ev->data.l[2] >> 16 & 0xFFFF);
        int ry = int(ev->data.l[2] & 0xFFFF);
        last_target = -1;
        for (int i = 0; i < target_count && last_target < 0; i++) {
            WMXdndTarget& t = targets[i];
            // Passes over other shells, registrations not completed yet and widgets whose parent
            // has no window.
            if (t.shell != entry->shell || !t.widget_window || !XtParent(t.widget) ||
                !XtIsRealized(XtParent(t.widget)))
                continue;
            int px, py;
            Window child = None;
            // The point is translated into the parent's window, and the server names the parent's
            // child window at that point; the widget is hit when that child is its own window.
            if (XTranslateCoordinates(d, RootWindowOfScreen(XtScreen(t.widget)),
                                      XtWindow(XtParent(t.widget)), rx, ry, &px, &py, &child) &&
                child == t.widget_window)
                last_target = i;
        }
        if (last_target >= 0) targets[last_target].type = entry->type;
        // Bit 1 asks for further position messages and bit 0 accepts the drop, so the flags are 3
        // over a target and 2 elsewhere.
        send_client(d, Window(ev->data.l[0]), entry->xdnd_status, long(entry->shell_window),
                    2 | (last_target >= 0 ? 1 : 0), 0, 0x1F401F40, long(entry->xdnd_action_copy));
        XFlush(d);
        return 1;
    }
    if (type == entry->xdnd_drop) {
        XConvertSelection(d, entry->xdnd_selection, entry->type, entry->exchange,
                          entry->shell_window, CurrentTime);
        // The request has to leave the output buffer before fetch_drop starts to wait for its
        // result.
        XFlush(d);
        if (last_target >= 0) fetch_drop(entry, &targets[last_target]);
        return 1;
    }
    return 0;
}

}  // extern "C"
