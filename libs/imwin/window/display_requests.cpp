// Display requests to a window's display process (X client messages with a
// payload block beside them, answered through the record's requestPending
// word), the per-window request lock that lets the senders of all programs
// take turns, the senders of every request, window deletion and the
// indicator signal.

#include <X11/Xlib.h>
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imwin/session.h"
#include "imwin/window.h"
#include "window_geometry.hpp"

namespace {

constexpr double kReplySeconds = 10.0;
// A holder keeps a window's lock for one reply wait at most, so a sender
// that waits longer than this for it gives up.
constexpr int kLockSeconds = 30;

constexpr int kDisplayRequest = 1;
constexpr int kOverlayColourRequest = 2;
constexpr int kMemoryListRequest = 4;
constexpr int kClearRequest = 6;
constexpr int kDeleteRequest = 9;
constexpr int kBorderRequest = 10;
constexpr int kRaiseRequest = 16;
constexpr int kLowerRequest = 17;
constexpr int kPreviousSectionRequest = 18;
constexpr int kNextSectionRequest = 19;
constexpr int kLastSectionRequest = 20;
constexpr int kFirstSectionRequest = 21;
constexpr int kMapRequest = 26;
constexpr int kDrawCollectedRequest = 27;
constexpr int kBeginFastRequest = 28;
constexpr int kEndFastRequest = 29;
constexpr int kRegisterEventsRequest = 38;
constexpr int kUnregisterEventsRequest = 39;
constexpr int kRegisterChangesRequest = 40;
constexpr int kUnregisterChangesRequest = 41;
constexpr int kBufferedImageRequest = 45;
constexpr int kCaptureRequest = 46;
constexpr int kTitleSuffixRequest = 47;

// Waits for the word to leave `value`, for `microseconds` at most. Shared
// (not process-private) futex operations, as the word is in the session's
// arena.
void wait_word(int32_t* word, int32_t value, long microseconds) {
    struct timespec bound = {0, microseconds * 1000};
    syscall(SYS_futex, word, FUTEX_WAIT, value, &bound, nullptr, 0);
}

bool alive(int pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

ImageWindowRecord* record(int window) {
    if (!IW_imwin_ptr && IWAttach() != 1) return nullptr;
    return imwin::window_slot(window);
}

// A window the senders may address: 1..maxWindows-1 and existing.
ImageWindowRecord* addressable_window(int window) {
    ImageWindowRecord* rec = record(window);
    return rec && window >= 1 && rec->exists ? rec : nullptr;
}

int send_error_handler(Display*, XErrorEvent*) {
    std::printf("IKSignalMonitor: Got an X error from XSendEvent. Ignoring...\n");
    std::fflush(stdout);
    return 0;
}

int quiet_error_handler(Display*, XErrorEvent*) {
    return 0;
}

// The session's block of request locks: one robust process-shared mutex per
// window, made by the first sender of the session.
constexpr uint32_t kLocksReady = 0x524c434bu;
constexpr char kLocksName[] = "IW_REQUEST_LOCKS";

struct RequestLocks {
    std::atomic<uint32_t> ready;  // kLocksReady once every mutex is made
    uint32_t count;
    pthread_mutex_t lock[IW_MAX_WINDOWS];
};

RequestLocks* g_locks = nullptr;
SessionControlBlock* g_locks_session = nullptr;

// The session's request locks. The first sender makes them: of blocks made
// at once by several senders the oldest, which every lookup finds, is kept
// and made ready by its maker; the others are given back. NULL when the
// arena has no room or the maker did not finish.
RequestLocks* request_locks() {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb) return nullptr;
    if (g_locks && g_locks_session == scb && g_locks->ready.load() == kLocksReady) return g_locks;
    auto* locks = static_cast<RequestLocks*>(IWRtNamedSHMAdd(kLocksName));
    if (!locks) {
        auto* made = static_cast<RequestLocks*>(IWAlcNamedSHM(1, sizeof(RequestLocks), kLocksName));
        if (!made) return nullptr;
        locks = static_cast<RequestLocks*>(IWRtNamedSHMAdd(kLocksName));
        if (locks == made) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            for (auto& m : made->lock) pthread_mutex_init(&m, &attr);
            pthread_mutexattr_destroy(&attr);
            made->count = IW_MAX_WINDOWS;
            made->ready.store(kLocksReady);
        } else {
            IWFreeNamedSHM(made);
            if (!locks) return nullptr;
        }
    }
    // Another sender may still be making them.
    for (int look = 0; look < 50000 && locks->ready.load() != kLocksReady; ++look) usleep(100);
    if (locks->ready.load() != kLocksReady) return nullptr;
    g_locks = locks;
    g_locks_session = scb;
    return locks;
}

// Holds one window's request lock for the life of the object. A lock whose
// holder died is taken over. Without the lock block the request goes
// unguarded rather than not at all.
class RequestLock {
  public:
    explicit RequestLock(int window) {
        RequestLocks* locks = request_locks();
        if (!locks || window < 0 || window >= int(locks->count)) {
            usable_ = true;
            return;
        }
        mutex_ = &locks->lock[window];
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kLockSeconds;
        int rc;
        do rc = pthread_mutex_timedlock(mutex_, &until);
        while (rc == EINTR);
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(mutex_);
            rc = 0;
        }
        held_ = rc == 0;
        usable_ = held_;
    }
    ~RequestLock() {
        if (held_) pthread_mutex_unlock(mutex_);
    }
    RequestLock(const RequestLock&) = delete;
    RequestLock& operator=(const RequestLock&) = delete;
    bool usable() const { return usable_; }

  private:
    pthread_mutex_t* mutex_ = nullptr;
    bool held_ = false;
    bool usable_ = false;
};

// A display request of this thread whose answer is awaited later: the
// window's request lock stays held until then.
struct Outstanding {
    bool deferring = false;  // display requests are answered later
    bool pending = false;    // one is outstanding
    int window = 0;
    int pid = 0;
    ImageWindowRecord* rec = nullptr;
    long long* payload = nullptr;
    std::chrono::steady_clock::time_point sent;
    std::unique_ptr<RequestLock> lock;
};
thread_local Outstanding t_outstanding;

// Waits (10 s at most from `sent`) for the answer to the request just sent
// on `rec`, frees its payload, and gives its result.
int await_answer(int window, ImageWindowRecord* rec, int pid, long long* payload,
                 std::chrono::steady_clock::time_point sent, Display* display) {
    // Woken by the answer; a display process that only clears the word, or
    // one that ended, is seen within a millisecond.
    double waited = 0;
    bool timed_out = false;
    while (rec->requestPending == 1) {
        if (!alive(pid)) break;
        wait_word(&rec->requestPending, 1, 1000);
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (waited >= kReplySeconds) {
            timed_out = rec->requestPending == 1;
            break;
        }
    }
    // An answer means the display process read the event, so the send
    // raised no error; else a failed send's error is taken here.
    if (display && rec->requestPending == 1) {
        XErrorHandler previous = XSetErrorHandler(send_error_handler);
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    if (payload) IWFreeNamedSHM(payload);

    if (timed_out) {
        std::fprintf(stderr, "Failed to get reply back from Monitor %d within %.1f secs \n", window,
                     kReplySeconds);
        return -1;
    }
    // An answered request counts even when the process ended after
    // answering it, as it does on the delete request.
    if (rec->requestPending != 1 || alive(pid)) return 1;
    std::printf("IKSignalMonitor: image window %d is unresponsive (wait time=%.3f secs)...\n",
                window, waited);
    std::fflush(stdout);
    return -1;
}

// The result of this thread's outstanding display request once answered
// (its lock then given back), or 0 when none is outstanding.
int finish_outstanding() {
    Outstanding& o = t_outstanding;
    if (!o.pending) return 0;
    o.pending = false;
    const int rc = await_answer(o.window, o.rec, o.pid, o.payload, o.sent, nullptr);
    o.payload = nullptr;
    o.lock.reset();
    return rc;
}

// Sends to a valid window; -1 for an invalid one.
int send(int window, int request, int argument, long long word0, long long word1) {
    if (!addressable_window(window)) return -1;
    return imwin::signal_monitor(window, request, argument, word0, word1, 0);
}

// The forms sent only to a mapped window: -1 below 1, 1 when unmapped.
int send_when_mapped(int window, int request, int argument) {
    if (window < 1) return -1;
    if (IKIsWinMap(window) != 1) return 1;
    return imwin::signal_monitor(window, request, argument, 0, 0, 0);
}

}  // namespace

namespace imwin {

// One request with every field of the message: `argument` is short 3,
// `new_window` short 7 (the create request).
int signal_monitor(int window, int request, int argument, long long word0, long long word1,
                   int new_window) {
    // Requests are answered in the order they were sent.
    finish_outstanding();
    ImageWindowRecord* rec = record(window);
    if (!rec) return -1;
    if (!alive(rec->monitorPid)) return -1;
    Display* display = IWGetAppXDisplay();
    if (!display) return -1;
    // Xlib keeps the atoms of each connection: a connection closed and a new
    // one at the same address (another X server) interns it afresh.
    const Atom request_atom = XInternAtom(display, "IW_CLIENT_MSG", False);

    auto lock = std::make_unique<RequestLock>(window);
    if (!lock->usable()) {
        std::fprintf(stderr,
                     "IKSignalMonitor: window %d stayed busy with another request for %d secs\n",
                     window, kLockSeconds);
        return -1;
    }
    // The display process may have ended while another sender had the lock.
    int pid = rec->monitorPid;
    if (!alive(pid)) return -1;

    rec->requestPending = 1;
    XErrorHandler previous = XSetErrorHandler(send_error_handler);

    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = static_cast<Window>(rec->shellWindow);
    event.xclient.message_type = request_atom;
    event.xclient.format = 16;
    event.xclient.data.s[2] = static_cast<short>(window);
    event.xclient.data.s[3] = static_cast<short>(argument);
    event.xclient.data.s[4] = static_cast<short>(request);
    event.xclient.data.s[7] = static_cast<short>(new_window);

    char name[64];
    std::snprintf(name, sizeof name, "MON_EVENT_LONG_PAYLOAD_%d", window);
    auto* payload = static_cast<long long*>(IWAlcNamedSHM(2, 8, name));
    if (payload) {
        payload[0] = word0;
        payload[1] = word1;
    }
    XSendEvent(display, static_cast<Window>(rec->shellWindow), True, 0, &event);
    const auto sent = std::chrono::steady_clock::now();
    Outstanding& o = t_outstanding;
    if (o.deferring && request == kDisplayRequest) {
        // The send's error, if any, is taken now, not by the program's
        // handler while the answer is outstanding.
        XSync(display, False);
        XSetErrorHandler(previous);
        o = {true, true, window, pid, rec, payload, sent, std::move(lock)};
        return 1;
    }
    XFlush(display);
    XSetErrorHandler(previous);
    return await_answer(window, rec, pid, payload, sent, display);
}

void answer_request(ImageWindowRecord* rec) {
    if (!rec) return;
    __atomic_store_n(&rec->requestPending, 0, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &rec->requestPending, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace imwin

extern "C" {

int IKSignalMonitor(int window, long long word0, long long word1, int request) {
    return imwin::signal_monitor(window, request, 0, word0, word1, 0);
}

int IKDeferDisplayAnswers(int on) {
    const int rc = finish_outstanding();
    t_outstanding.deferring = on != 0;
    return rc;
}

int IKDeleteWin(int window, int final) {
    int rc = IKSignalMonitor(window, 0, final, kDeleteRequest);
    if (final && rc != -1)
        while (IWIsWinExist(window)) usleep(100);
    return rc;
}

int IKDisplay(int window) {
    return send(window, kDisplayRequest, -1, 0, 0);
}

int IKClearOverlay(int window) {
    return send(window, kClearRequest, 0, 0, 1);
}

int IKPopMemList(int window) {
    return send(window, kMemoryListRequest, 0, 0, 0);
}

int IKDisFastGr(int window) {
    return send(window, kDrawCollectedRequest, -1, 0, 0);
}

int IKBgnFastGr(int window) {
    return send(window, kBeginFastRequest, -1, 0, 0);
}

int IKEndFastGr(int window) {
    return send(window, kEndFastRequest, -1, 0, 0);
}

int IKFirstSec(int window) {
    return send(window, kFirstSectionRequest, 0, 0, 2);
}

int IKLastSec(int window) {
    return send(window, kLastSectionRequest, 0, 0, 3);
}

int IKPrevSec(int window) {
    return send(window, kPreviousSectionRequest, 0, 0, 0);
}

int IKNextSec(int window) {
    return send(window, kNextSectionRequest, 0, 0, 1);
}

int IKAlBufImg(int window, int value) {
    return send(window, kBufferedImageRequest, 0, 0, value);
}

int IKSetOverlayColor(int window, int colour) {
    return send(window, kOverlayColourRequest, colour, 0, 0);
}

int IKAlDisWinBdr(int window, int style) {
    ImageWindowRecord* rec = addressable_window(window);
    if (!rec) return -1;
    rec->borderStyle = style;
    return send(window, kBorderRequest, 0, 0, 0);
}

int IKRaiseWin(int window) {
    return send_when_mapped(window, kRaiseRequest, 0);
}

int IKLowerWin(int window) {
    return send_when_mapped(window, kLowerRequest, 0);
}

int IKClearWin(int window) {
    return send_when_mapped(window, kClearRequest, -1);
}

int IKMapWin(int window) {
    if (window < 1 || IKIsWinMap(window) != 0) return -1;
    return imwin::signal_monitor(window, kMapRequest, -1, 0, 0, 0);
}

int IKUnmapWin(int window) {
    if (window < 1 || IKIsWinMap(window) != 1) return -1;
    return imwin::signal_monitor(window, kMapRequest, -1, 0, 0, 0);
}

int IKCapturePixels(int window) {
    return send(window, kCaptureRequest, 0, 0, 0);
}

int IKRegEvt(int window, unsigned long clientWindow, long mask) {
    if (window < 1) return -1;
    return imwin::signal_monitor(window, kRegisterEventsRequest, 0, (long long)clientWindow, mask,
                                 0);
}

int IKUnregEvt(int window, unsigned long clientWindow, long mask) {
    if (window < 1) return -1;
    return imwin::signal_monitor(window, kUnregisterEventsRequest, 0, (long long)clientWindow, mask,
                                 0);
}

int IKRegDisChg(int window, unsigned long clientWindow) {
    if (window < 1) return -1;
    return imwin::signal_monitor(window, kRegisterChangesRequest, 0, (long long)clientWindow, 0, 0);
}

int IKUnregDisChg(int window, unsigned long clientWindow) {
    if (window < 1) return -1;
    return imwin::signal_monitor(window, kUnregisterChangesRequest, 0, (long long)clientWindow, 0,
                                 0);
}

int IKAppendImageWindowTitle(int window, const char* suffix) {
    if (!addressable_window(window)) return -1;
    const char* name = "MON_IMAGE_WINDOW_SUFFIX";
    if (void* old = IWRtNamedSHMAdd(name)) IWFreeNamedSHM(old);
    const char* text = suffix ? suffix : "";
    size_t bytes = std::strlen(text) + 1;
    auto* block = static_cast<char*>(IWAlcNamedSHM(1, bytes, name));
    if (!block) return -1;
    std::memcpy(block, text, bytes);
    return imwin::signal_monitor(window, kTitleSuffixRequest, 0, 0, 0, 0);
}

int IKInitEventTable(int* table) {
    const long structure = StructureNotifyMask | SubstructureNotifyMask;
    const long masks[LASTEvent] = {
        0,
        0,
        KeyPressMask,                          // KeyPress
        KeyReleaseMask,                        // KeyRelease
        ButtonPressMask,                       // ButtonPress
        ButtonReleaseMask,                     // ButtonRelease
        PointerMotionMask | ButtonMotionMask,  // MotionNotify
        EnterWindowMask,                       // EnterNotify
        LeaveWindowMask,                       // LeaveNotify
        FocusChangeMask,                       // FocusIn
        FocusChangeMask,                       // FocusOut
        KeymapStateMask,                       // KeymapNotify
        ExposureMask,                          // Expose
        0,                                     // GraphicsExpose
        0,                                     // NoExpose
        VisibilityChangeMask,                  // VisibilityNotify
        SubstructureNotifyMask,                // CreateNotify
        structure,                             // DestroyNotify
        structure,                             // UnmapNotify
        structure,                             // MapNotify
        SubstructureRedirectMask,              // MapRequest
        structure,                             // ReparentNotify
        structure,                             // ConfigureNotify
        SubstructureRedirectMask,              // ConfigureRequest
        structure,                             // GravityNotify
        ResizeRedirectMask,                    // ResizeRequest
        structure,                             // CirculateNotify
        SubstructureRedirectMask,              // CirculateRequest
        PropertyChangeMask,                    // PropertyNotify
        0,                                     // SelectionClear
        0,                                     // SelectionRequest
        0,                                     // SelectionNotify
        ColormapChangeMask,                    // ColormapNotify
        0,                                     // ClientMessage
        0,                                     // MappingNotify
    };
    if (!table) return -1;
    for (int type = KeyPress; type <= MappingNotify; ++type) table[type] = int(masks[type]);
    return 1;
}

int IWSignalInd(int value) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb && IWAttach() == 1) scb = IW_imwin_ptr;
    Display* display = IWGetAppXDisplay();
    if (!scb || !display || scb->indicatorWindow == 0) return 1;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = static_cast<Window>(scb->indicatorWindow);
    event.xclient.message_type = None;
    event.xclient.format = 16;
    event.xclient.data.s[0] = 2;
    event.xclient.data.s[4] = static_cast<short>(value);
    XErrorHandler previous = XSetErrorHandler(quiet_error_handler);
    XSendEvent(display, static_cast<Window>(scb->indicatorWindow), True, 0, &event);
    XSync(display, False);
    XSetErrorHandler(previous);
    return 1;
}

}  // extern "C"
