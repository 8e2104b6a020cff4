// The input lock of image windows, image-window event dispatch, tool windows
// tied to image windows and X session management.

#include "formkit/window_lock.h"

#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/state.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"

// The session's settings guard and the named-block list operations that run
// under it (image-window library).
namespace imwin::detail {
bool config_lock(const char* who);
void config_unlock();
void* find_named(const char* name);
void* alloc_named(int count, size_t size, const char* name);
void free_named(void* data);
}  // namespace imwin::detail

namespace formkit {
void window_lock_init_events();
bool window_lock_dispatch(XEvent* event);
}  // namespace formkit

namespace {

using formkit::state;

// A lock table needs both blocks: an array of record pointers and the number of its slots. They
// are found by name, so that separate processes work on one table.
constexpr const char* kListName = "WMMonitorLockList";
constexpr const char* kCountName = "WMMonitorLockCount";
constexpr int kGrowBy = 5;

// Signal 0 delivers nothing and just tests for the process. EPERM means it exists under another
// user, so it counts as alive. Zero and negative values are refused first because kill takes them
// as process groups.
bool alive(int pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// A pid of -1 marks the slot as free. The record stays allocated, and WMRequestMonitorLock can
// fill it again.
void free_record(WMMonitorLock* r) {
    r->pid = -1;
    r->owner_window = 0;
    std::memset(r->name, 0, sizeof r->name);
    r->kinds = 0;
    r->window = -1;
}

// The buffer must hold 32 bytes: a 40-character name arrives as its first 31 characters and a
// terminator.
void copy_name(char* holder, const char* name) {
    if (!holder) return;
    std::strncpy(holder, name, 31);
    holder[31] = '\0';
}

// Holds the settings lock for a scope, so that the early returns below give it back. Test held()
// before touching the list; copies are forbidden because each would unlock once more.
class Guard {
  public:
    Guard() : held_(imwin::detail::config_lock("WMRequestMonitorLock")) {}
    ~Guard() {
        if (held_) imwin::detail::config_unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// The list and its count under the guard; NULL when there is none.
WMMonitorLock** find_list(int32_t** count) {
    auto* list = static_cast<WMMonitorLock**>(imwin::detail::find_named(kListName));
    *count = static_cast<int32_t*>(imwin::detail::find_named(kCountName));
    if (!list || !*count) return nullptr;
    return list;
}

// A list of `n` slots holding the old records and new free ones; NULL (old
// list kept) when the arena is full.
WMMonitorLock** grow_list(WMMonitorLock** old, int32_t* count, int n) {
    // Growing from 5 to 10 slots makes five records, copies the five old pointers and puts the new
    // ones at 5 to 9. Old records do not move, so slot numbers already handed out stay good.
    int have = old && count ? *count : 0;
    std::vector<WMMonitorLock*> fresh;
    for (int i = have; i < n; ++i) {
        auto* r = static_cast<WMMonitorLock*>(IWAlcSHM(1, sizeof(WMMonitorLock)));
        if (!r) {
            // No list points to these records yet, so they must be given back here.
            for (auto* f : fresh) IWFreeSHM(f);
            return nullptr;
        }
        free_record(r);
        fresh.push_back(r);
    }
    // The first list also needs a count block. The caller's own pointer is not set by this, which
    // is why WMRequestMonitorLock looks the count up by name afterwards.
    if (!count) {
        count = static_cast<int32_t*>(imwin::detail::alloc_named(1, sizeof(int32_t), kCountName));
        if (!count) {
            for (auto* f : fresh) IWFreeSHM(f);
            return nullptr;
        }
    }
    auto* list = static_cast<WMMonitorLock**>(
        imwin::detail::alloc_named(n, sizeof(WMMonitorLock*), kListName));
    if (!list) {
        for (auto* f : fresh) IWFreeSHM(f);
        return nullptr;
    }
    for (int i = 0; i < have; ++i) list[i] = old[i];
    for (int i = have; i < n; ++i) list[i] = fresh[i - have];
    if (old) imwin::detail::free_named(old);
    *count = n;
    return list;
}

// Codes 2 to 5 test bits 0x1 to 0x8, codes 7 and 8 test 0x10 and 0x20, and code 6 accepts any of
// five bits. Kinds 0x201 therefore answers codes 2 and 6; an unknown code matches nothing.
bool kind_matches(int code, uint64_t kinds) {
    switch (code) {
        case 2:
            return kinds & 0x1;
        case 3:
            return kinds & 0x2;
        case 4:
            return kinds & 0x4;
        case 5:
            return kinds & 0x8;
        case 6:
            return kinds & (0x40 | 0x100 | 0x200 | 0x400 | 0x2000);
        case 7:
            return kinds & 0x10;
        case 8:
            return kinds & 0x20;
        default:
            return false;
    }
}

// ---- event dispatch ----
struct Handler {
    // The image window's number, not an X window id.
    int window;
    WMImageEventFn fn;
    void* client;
};
// A null fn marks a cancelled entry whose place can be reused. The stream is kept as the caller
// gave it, because cancelling matches on it too: an entry made with -1 is cancelled with -1.
struct DisplayChange {
    int stream;
    int window;
    WMImageEventFn fn;
    void* client;
};

// Indexed by X event type; bit n of a value selects ev_hdl_list[n]. A type whose value is 0
// reaches no handler.
int evtable[64];
std::vector<Handler> ev_hdl_list[32];
std::vector<DisplayChange> display_changes;
WMClientMessageFn client_message_fn = nullptr;
void* client_message_data = nullptr;
// Handlers can be registered while this is off, but window_lock_dispatch passes nothing on until
// WMEnableIMWINEvent.
bool dispatch_on = false;
bool session_attached = false;
// Chosen once: the main form's window when the main window is shown first,
// else a small unmapped window of its own, kept for the program's life so
// that registrations and their cancellations name the same window.
Window owner = 0;
Display* owner_display = nullptr;

unsigned long owner_window() {
    // One made before the form library had its display lies on the image
    // library's own connection, whose events no loop of ours reads: once the
    // library has a display, the owner lies there.
    if (owner && state().display && owner_display != state().display) owner = 0;
    if (owner) return owner;
    if (form1 && XtIsRealized(form1)) {
        owner_display = XtDisplay(form1);
        return owner = XtWindow(form1);
    }
    Display* d = state().display ? state().display : IWGetAppXDisplay();
    // Without a display the result is all ones, and owner stays 0 so that a later call tries
    // again.
    if (!d) return static_cast<unsigned long>(-1);
    owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // It exists on the server before a registration names it to a display
    // program, which drops a client whose window it cannot reach.
    XSync(d, False);
    owner_display = d;
    return owner;
}

}  // namespace

namespace formkit {
// WMDisplay calls this once the main window is realized. An owner that an earlier registration
// made is kept, since that registration names it.
void adopt_main_window_as_owner() {
    if (!owner && form1 && XtIsRealized(form1)) {
        owner = XtWindow(form1);
        owner_display = XtDisplay(form1);
    }
}
// Must run before the main form is unrealized, because it knows the owner by comparing it with the
// form's live window. The next owner_window() call then chooses afresh.
void forget_main_window_owner() {
    if (owner && form1 && XtIsRealized(form1) && owner == XtWindow(form1)) owner = 0;
}
}  // namespace formkit

namespace {

bool attach_session() {
    if (!session_attached && IWAttach() == 1) session_attached = true;
    return session_attached;
}

// The window numbers a stream argument names; empty when none.
std::vector<int> windows_of(int stream) {
    std::vector<int> out;
    // For -1 the reported count is cut to the buffer size, so that the copy cannot run past the
    // list.
    if (stream == -1) {
        int max = IWRtMaxWin();
        if (max <= 0) return out;
        std::vector<int> list(max);
        int count = 0;
        if (IWRtAllWin(&count, list.data()) == 1)
            out.assign(list.begin(), list.begin() + std::min(count, max));
        return out;
    }
    int window = IWRtWID(stream);
    if (window > 0) out.push_back(window);
    return out;
}

}  // namespace

namespace formkit {

void window_lock_init_events() {
    std::memset(evtable, 0, sizeof evtable);
    IKInitEventTable(evtable);
}

// Hands an event no widget took to the image-window handlers; true when it
// was an image-window event or client message.
bool window_lock_dispatch(XEvent* event) {
    if (!dispatch_on || !event) return false;
    int window = IWIsIMWINEvt(event);
    if (event->type == ClientMessage) {
        // Display-change notices are picked out first, or a general client-message handler would
        // take them as well.
        if (WMIsDisplayChangeNotice(event)) {
            // Sent to the owner window the registrations named; one sent to an
            // owner of windows forgotten since is for none of them.
            if (event->xclient.window != owner) return true;
            int target = event->xclient.data.s[2];
            // The handlers run from a copy, because one of them may register or cancel and so
            // change the vector. A cancellation made meanwhile takes effect with the next notice.
            std::vector<DisplayChange> copy = display_changes;
            for (const auto& e : copy)
                if (e.fn && e.window == target) e.fn(e.client, event);
            return true;
        }
        if (client_message_fn) {
            client_message_fn(form1, client_message_data, event);
            return true;
        }
        if (window <= 0) window = IWXEvtToWid(event);
    }
    if (window <= 0) return false;
    // Motion already waiting for this window is skipped up to the newest, so three queued moves
    // lead to one dispatch with the last position.
    if (event->type == MotionNotify && event->xany.display) {
        XEvent next;
        while (XCheckTypedWindowEvent(event->xany.display, event->xany.window, MotionNotify, &next))
            *event = next;
    }
    int type = event->type;
    // Extension events can have type numbers of 64 and above, outside the table.
    long mask = type >= 0 && type < 64 ? evtable[type] : 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (1L << bit))) continue;
        for (const Handler& h : ev_hdl_list[bit])
            if (h.window == window) {
                // The handler is copied and the loop left after the call, since the call may
                // change the list being walked. One handler thus runs per window and bit, the
                // earliest registered.
                Handler call = h;
                call.fn(call.client, event);
                break;
            }
    }
    return true;
}

}  // namespace formkit

extern "C" {

// Returns a slot number counted from 1 for WMReleaseMonitorLock, or 0 on failure or when a living
// process holds an overlapping lock; in that last case `holder` gets its name. The guard spans
// both the search and the entry, so two processes cannot both find the window free.
int WMRequestMonitorLock(const char* name, int window, long kinds, char* holder) {
    if (holder) holder[0] = '\0';
    if (IWAttach() != 1) return 0;
    Guard guard;
    if (!guard.held()) return 0;
    int32_t* count = nullptr;
    WMMonitorLock** list = find_list(&count);
    int self = getpid();
    uint64_t want = static_cast<uint64_t>(kinds);
    if (list) {
        for (int i = 0; i < *count; ++i) {
            WMMonitorLock* r = list[i];
            // One common bit is a conflict: kinds 0x5 and 0x4 collide, while 0x1 and 0x4 can be
            // held side by side.
            if (!r || r->pid < 0 || r->window != window || !(r->kinds & want)) continue;
            // A process that asks again gets its existing slot, and the kinds recorded there do
            // not change.
            if (r->pid == self) return i + 1;
            if (alive(r->pid)) {
                copy_name(holder, r->name);
                return 0;
            }
            // The holder ended without releasing. The search goes on, as a later record may still
            // conflict.
            free_record(r);
        }
    } else {
        list = grow_list(nullptr, nullptr, kGrowBy);
        if (!list) return 0;
        count = static_cast<int32_t*>(imwin::detail::find_named(kCountName));
    }
    int slot = -1;
    for (int i = 0; i < *count; ++i)
        if (list[i] && list[i]->pid < 0) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // New slots begin at the old count: with 5 slots in use, the next lock takes index 5 and
        // the caller gets 6.
        slot = *count;
        list = grow_list(list, count, *count + kGrowBy);
        if (!list) return 0;
    }
    WMMonitorLock* r = list[slot];
    r->window = window;
    r->kinds = want;
    r->owner_window = owner_window();
    std::memset(r->name, 0, sizeof r->name);
    if (name) std::strncpy(r->name, name, 25);
    // Until the pid is set the record counts as free, so it is set after the other fields.
    r->pid = self;
    return slot + 1;
}

int WMReleaseMonitorLock(int slot) {
    if (IWAttach() != 1) return 0;
    Guard guard;
    if (!guard.held()) return 0;
    int32_t* count = nullptr;
    WMMonitorLock** list = find_list(&count);
    // Refuses 0, which a failed request returns. Releasing a slot that is already free still gives
    // 1.
    if (!list || slot < 1 || slot > *count) return 0;
    if (list[slot - 1]) free_record(list[slot - 1]);
    return 1;
}

// Reports locks of other living processes; the caller's own are passed over. Records of ended
// processes met before a match are freed on the way, whatever window they name.
int WMDoesMonitorLockExist(int window, int code, char* holder) {
    if (holder) holder[0] = '\0';
    if (IWAttach() != 1) return 0;
    Guard guard;
    if (!guard.held()) return 0;
    int32_t* count = nullptr;
    WMMonitorLock** list = find_list(&count);
    if (!list) return 0;
    int self = getpid();
    for (int i = 0; i < *count; ++i) {
        WMMonitorLock* r = list[i];
        if (!r || r->pid <= 0) continue;
        if (!alive(r->pid)) {
            free_record(r);
            continue;
        }
        if (r->pid == self || r->window != window || !kind_matches(code, r->kinds)) continue;
        copy_name(holder, r->name);
        return 1;
    }
    return 0;
}

int WMAddEventHandler(int stream, long mask, WMImageEventFn fn, void* client) {
    if (!attach_session()) {
        std::printf(" Fail to attach SHM\n");
        return -1;
    }
    std::vector<int> windows = windows_of(stream);
    if (windows.empty() || !fn) return -1;
    for (int window : windows) {
        bool registered = false;
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask & (1L << bit))) continue;
            auto& list = ev_hdl_list[bit];
            bool present = false;
            // A function is entered once per window and bit. Asking again adds the bits still
            // lacking and keeps the client data of entries already there.
            for (const Handler& h : list)
                if (h.fn == fn && h.window == window) present = true;
            if (present) continue;
            // The window's registration is sent once, with the full mask, and just when some bit
            // is new.
            if (!registered) {
                IKRegEvt(window, owner_window(), mask);
                registered = true;
            }
            list.push_back({window, fn, client});
        }
    }
    return 1;
}

int WMCancelEventHandler(int stream, long mask) {
    if (!session_attached) return -1;
    std::vector<int> windows = windows_of(stream);
    if (windows.empty()) return -1;
    for (int window : windows) {
        IKUnregEvt(window, owner_window(), mask);
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask & (1L << bit))) continue;
            auto& list = ev_hdl_list[bit];
            // The index stays put after an erase, because the next entry has moved into its place.
            for (size_t i = 0; i < list.size();)
                if (list[i].window == window)
                    list.erase(list.begin() + static_cast<long>(i));
                else
                    ++i;
        }
    }
    return 1;
}

int WMProcDisplayChange(int stream, WMImageEventFn fn, void* client) {
    if (!attach_session()) return -1;
    std::vector<int> windows = windows_of(stream);
    if (windows.empty() || !fn) return -1;
    for (int window : windows) {
        IKRegDisChg(window, owner_window());
        DisplayChange entry{stream, window, fn, client};
        bool placed = false;
        // Filling cancelled places first keeps the vector from growing when a program cancels and
        // registers repeatedly.
        for (auto& e : display_changes)
            if (!e.fn) {
                e = entry;
                placed = true;
                break;
            }
        if (!placed) display_changes.push_back(entry);
    }
    return 1;
}

int WMIsDisplayChangeNotice(const XEvent* event) {
    return event && event->type == ClientMessage && event->xclient.format == 16 &&
           event->xclient.data.s[0] == 4;
}

int WMCancelDisplayChange(int stream) {
    if (!session_attached) return -1;
    std::vector<int> windows = windows_of(stream);
    if (windows.empty()) return -1;
    for (int window : windows) {
        IKUnregDisChg(window, owner_window());
        for (auto& e : display_changes)
            if (e.fn && e.window == window && e.stream == stream) e.fn = nullptr;
    }
    return 1;
}

// There is one such handler at a time; a new one replaces the last.
int WMProcClientMessage(WMClientMessageFn fn, void* client) {
    if (!fn) return -1;
    client_message_fn = fn;
    client_message_data = client;
    return 1;
}

int WMCancelClientMessage(void) {
    client_message_fn = nullptr;
    client_message_data = nullptr;
    return 1;
}

void WMEnableIMWINEvent(void) {
    dispatch_on = true;
}
void WMDisableIMWINEvent(void) {
    dispatch_on = false;
}

// A null shell stands for firstshell. The shell must be realized because its X window is what gets
// tied to the image window.
void WMAttachToImageWindow(Widget shell, int window) {
    int attach = 1;
    IWGetConfigBoolean2("CT_ATTACH_TOOLS", &attach, 1);
    if (!attach) return;
    if (!shell) shell = firstshell;
    if (!shell || !XtIsRealized(shell)) {
        std::printf("Can not attach; top shell not realized\n");
        return;
    }
    IKAttachDialogToWindow(window, XtWindow(shell));
}

// WMInitApp leaves the application shell outside session management; this call joins it. Null
// procedures are skipped, and callbacks from earlier calls stay in place.
void WMSetSessionCallbacks(XtCallbackProc save, XtPointer save_data, XtCallbackProc die,
                           XtPointer die_data, XtCallbackProc complete, XtPointer complete_data,
                           XtCallbackProc cancel, XtPointer cancel_data) {
    Widget app = state().app_shell;
    if (!app) return;
    XtVaSetValues(app, XtNjoinSession, True, nullptr);
    if (save) XtAddCallback(app, XtNsaveCallback, save, save_data);
    if (die) XtAddCallback(app, XtNdieCallback, die, die_data);
    if (complete) XtAddCallback(app, XtNsaveCompleteCallback, complete, complete_data);
    if (cancel) XtAddCallback(app, XtNcancelCallback, cancel, cancel_data);
}

void WMResignSession(void) {
    Widget app = state().app_shell;
    if (app) XtVaSetValues(app, XtNjoinSession, False, nullptr);
}

}  // extern "C"
