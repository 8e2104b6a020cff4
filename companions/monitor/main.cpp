// Monitor <n>: the display process of image window n. It joins the session,
// makes its shell window on DISPLAY (its id in the record's shellWindow),
// reports ready, and answers the display requests that arrive as
// "IW_CLIENT_MSG" client messages: the delete request (9) ends it, every
// other request is acknowledged. It also ends when the session's launcher,
// its parent, is gone.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imwin/imwin.h"

namespace {

constexpr int kDeleteRequest = 9;

// Reads the long payload of the current request (the two words beside it).
void read_payload(int window, long long words[2]) {
    char name[64];
    std::snprintf(name, sizeof name, "MON_EVENT_LONG_PAYLOAD_%d", window);
    words[0] = words[1] = 0;
    if (auto* p = static_cast<long long*>(IWRtNamedSHMAdd(name))) {
        words[0] = p[0];
        words[1] = p[1];
    }
}

int run(int window) {
    if (IWAttach() != 1) {
        std::fprintf(stderr, "Monitor %d: no session to join\n", window);
        return 1;
    }
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) {
        std::fprintf(stderr, "Monitor %d: no such window in the session\n", window);
        return 1;
    }
    ImageWindowRecord& rec = scb->windows[window];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "Monitor %d: cannot open display %s\n", window,
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY not set)");
        return 1;
    }
    IWSetAppXDisplay(display);
    int screen = DefaultScreen(display);
    Window shell = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 256, 256, 0,
                                       BlackPixel(display, screen), BlackPixel(display, screen));
    char title[32];
    std::snprintf(title, sizeof title, "Image window %d", window);
    XStoreName(display, shell, title);
    Atom request_atom = XInternAtom(display, "IW_CLIENT_MSG", False);
    XSync(display, False);
    rec.shellWindow = shell;
    if (rec.monitorPid == 0) rec.monitorPid = getpid();

    pid_t parent = getppid();
    rec.monitorReady = 1;

    struct pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != request_atom) continue;
            long long words[2];
            read_payload(window, words);
            int code = event.xclient.data.s[4];
            if (code == kDeleteRequest) {
                rec.exists = 0;
                rec.monitorPid = 0;
                rec.requestPending = 0;
                XDestroyWindow(display, shell);
                XCloseDisplay(display);
                IWDetach();
                return 0;
            }
            rec.requestPending = 0;
        }
        if (getppid() != parent) {
            // The launcher is gone: the session is stale, nobody will ask.
            XCloseDisplay(display);
            return 0;
        }
        if (poll(&pfd, 1, 200) < 0 && errno != EINTR) return 1;
        if (pfd.revents & (POLLHUP | POLLERR)) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (argc < 2) {
        std::fprintf(stderr, "usage: Monitor <window number>\n");
        return 2;
    }
    char* end = nullptr;
    long window = std::strtol(argv[1], &end, 10);
    if (!end || *end || window < 0 || window > 99) {
        std::fprintf(stderr, "Monitor: bad window number %s\n", argv[1]);
        return 2;
    }
    try {
        return run(int(window));
    } catch (...) {
        std::fprintf(stderr, "Monitor %ld: unexpected failure\n", window);
        return 1;
    }
}
