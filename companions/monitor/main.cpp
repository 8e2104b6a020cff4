// Monitor <n>: the display process of image window n. It joins the session,
// makes its shell window on DISPLAY (its id in the record's shellWindow),
// reports ready, and answers the display requests that arrive as
// "IW_CLIENT_MSG" client messages. Window 0's process makes the windows asked
// for by the create request (3) and starts their display processes; a
// window's process remakes its section entries on the reallocate (5) and
// size (8) requests and gives its window back on the delete request (9),
// which ends it. Every other request is acknowledged. It also ends when its
// parent (the session's launcher, or window 0's process) is gone.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imwin/imwin.h"
#include "imwin/window.h"

namespace {

constexpr int kCreateRequest = 3;
constexpr int kReallocateRequest = 5;
constexpr int kSizeRequest = 8;
constexpr int kDeleteRequest = 9;

// Window 0's part of the create request: the window's blocks, its graphics
// semaphore and its display process. Failures leave this process running.
void create_window(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (window < 1 || window >= scb->maxWindows) return;
    ImageWindowRecord& rec = scb->windows[window];
    rec.monitorReady = 0;
    if (!imwin::make_window_blocks(window)) {
        std::fprintf(stderr, "Monitor 0: no room for window %d\n", window);
        rec.createPending = 0;
        return;
    }
    int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (sem != -1) {
        semctl(sem, 0, SETVAL, 1);
        rec.graphicsSemId = sem;
    }
    char base[256];
    IWRetBaseDirectory(base);
    std::string program = std::string(base) + "/bin/x86_64/Monitor";
    char number[16];
    std::snprintf(number, sizeof number, "%d", window);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        rec.monitorPid = getpid();
        execl(program.c_str(), "Monitor", number, static_cast<char*>(nullptr));
        std::fprintf(stderr, "Failed to start Monitor: %s (%s, %s)\n", std::strerror(errno),
                     program.c_str(), "Monitor");
        _exit(-1);
    }
    if (pid < 0) {
        std::fprintf(stderr, "Monitor 0: cannot start Monitor %d\n", window);
        rec.createPending = 0;
        return;
    }
    if (rec.monitorPid == 0) rec.monitorPid = pid;
}

// The delete request's part: the window's blocks and semaphore go back.
void delete_window(int window, ImageWindowRecord& rec) {
    imwin::free_window_blocks(window);
    if (rec.graphicsSemId > 0) semctl(rec.graphicsSemId, 0, IPC_RMID);
    rec.graphicsSemId = 0;
    rec.monitorReady = 0;
}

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
    rec.createPending = 0;

    struct pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != request_atom) continue;
            long long words[2];
            read_payload(window, words);
            int code = event.xclient.data.s[4];
            if (window == 0 && code == kCreateRequest) create_window(event.xclient.data.s[7]);
            if (window > 0 && (code == kReallocateRequest || code == kSizeRequest))
                imwin::layout_window_sections(window);
            if (code == kDeleteRequest) {
                if (window > 0) delete_window(window, rec);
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
        if (window == 0)
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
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
