// Display requests to a window's display process (X client messages with a
// payload block beside them, answered through the record's requestPending
// word), window deletion and existence, and the process's X connection.

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "imwin/session.h"
#include "imwin/window.h"

namespace {

Display* g_display = nullptr;
Atom g_request_atom = None;

bool alive(int pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

ImageWindowRecord* record(int window) {
    if (!IW_imwin_ptr && IWAttach() != 1) return nullptr;
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) return nullptr;
    return &scb->windows[window];
}

int send_error_handler(Display*, XErrorEvent*) {
    std::printf("IKSignalMonitor: Got an X error from XSendEvent. Ignoring...\n");
    std::fflush(stdout);
    return 0;
}

constexpr double kReplySeconds = 10.0;

}  // namespace

namespace imwin {

// One request with every field of the message: `argument` is short 3,
// `new_window` short 7 (the create request).
int signal_monitor(int window, int request, int argument, long long word0, long long word1,
                   int new_window) {
    ImageWindowRecord* rec = record(window);
    if (!rec) return -1;
    int pid = rec->monitorPid;
    if (!alive(pid)) return -1;
    if (g_request_atom == None) {
        Display* display = IWGetAppXDisplay();
        if (!display) return -1;
        g_request_atom = XInternAtom(display, "IW_CLIENT_MSG", False);
    }
    Display* display = g_display;

    rec->requestPending = 1;
    XErrorHandler previous = XSetErrorHandler(send_error_handler);

    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = static_cast<Window>(rec->shellWindow);
    event.xclient.message_type = g_request_atom;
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
    XFlush(display);

    // Looks every 100 microseconds, for 10 seconds at most.
    auto begin = std::chrono::steady_clock::now();
    double waited = 0;
    bool timed_out = false;
    while (rec->requestPending == 1) {
        if (!alive(pid)) break;
        usleep(100);
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (waited >= kReplySeconds) {
            timed_out = rec->requestPending == 1;
            break;
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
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

}  // namespace imwin

extern "C" {

int IKSignalMonitor(int window, long long word0, long long word1, int request) {
    return imwin::signal_monitor(window, request, 0, word0, word1, 0);
}

int IKDeleteWin(int window, int final) {
    int rc = IKSignalMonitor(window, 0, final, 9);
    if (final && rc != -1)
        while (IWIsWinExist(window)) usleep(100);
    return rc;
}

int IWIsWinExist(int window) {
    if (window < 0) return 0;
    ImageWindowRecord* rec = record(window);
    if (!rec) return 0;
    if (window >= 1 && rec->exists) return 1;
    if (!alive(rec->monitorPid)) return rec->createPending == 1 ? 1 : 0;
    for (int look = 0; look < 50; ++look) {
        if (rec->monitorPid == 0) return 0;
        if (window >= 1 && rec->exists) return 1;
        usleep(100000);
    }
    int valid = window >= 1 && rec->exists;
    std::fprintf(stderr,
                 "Contradictory conditions: IWisWinExist(%d)==%d and IMWLmonitor_pid(%d)==%d\n",
                 window, valid, window, rec->monitorPid);
    std::fprintf(stderr,
                 "                          IWisWinExist(%d)==((IMisWinID(%d) && "
                 "IMWLexist(%d))==(%d && %d)\n",
                 window, window, window, window >= 1 ? 1 : 0, rec->exists);
    return 0;
}

void IWSetAppXDisplay(struct _XDisplay* display) {
    if (!g_display) g_display = display;
}

struct _XDisplay* IWGetAppXDisplay(void) {
    if (!g_display) g_display = XOpenDisplay(nullptr);
    return g_display;
}

}  // extern "C"
