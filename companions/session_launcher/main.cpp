// session_launcher start | stop | status
//
// start: runs IWStart with the geometry of DISPLAY's default screen (0, 0,
// 1280, 1024 without one) and, when LV_ENABLE_VAULTEX is true, starts the
// data-management connector; returns to the shell once the session runs and
// stays behind as the session's creator, reaping its children. SIGTERM,
// SIGQUIT or "session_launcher stop" end the session through CTShutDown:
// registered programs asked to quit, connector stopped, IWStop, the
// configuration semaphore removed.
// status: exit 0 when a session runs, 1 when not.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "imwin/imwin.h"
#include "runutils/ct_run_utils.h"
#include "tbkshmem/login_name.hpp"
#include "vaultex/vaultex_access.h"

namespace {

// Named block holding the launcher's process id, for stop and status.
constexpr const char* kLauncherBlock = "CT_SESSION_LAUNCHER_PID";

void screen_geometry(int& width, int& height) {
    width = 1280;
    height = 1024;
    if (Display* display = XOpenDisplay(nullptr)) {
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
        XCloseDisplay(display);
    }
}

// True while the process runs (a zombie has ended).
bool running(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// The launcher of the running session, or 0 (detached again either way).
pid_t running_launcher() {
    // Without the arena's id file there is no session: no attach, no message.
    if (access(("/tmp/" + tbk::login_name("USER") + ".tbk_shmid").c_str(), F_OK) != 0) return 0;
    if (IWAttach() != 1) return 0;
    pid_t pid = 0;
    if (auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd(kLauncherBlock))) pid = *block;
    IWDetach();
    return running(pid) ? pid : 0;
}

// The creator's life: reap children until asked to stop, then end the
// session.
int serve() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGCHLD);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGCHLD) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            continue;
        }
        break;
    }
    // Quits the registered programs, stops the connector and the session.
    CTShutDown();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return 0;
}

int start() {
    if (pid_t pid = running_launcher()) {
        std::fprintf(stderr, "session_launcher: a session runs already (launcher %d)\n", int(pid));
        return 1;
    }
    int width = 0, height = 0;
    screen_geometry(width, height);

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("session_launcher: pipe");
        return 1;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror("session_launcher: fork");
        return 1;
    }
    if (child > 0) {
        close(ready[1]);
        char status = 0;
        ssize_t n = read(ready[0], &status, 1);
        close(ready[0]);
        if (n == 1 && status == 'R') return 0;
        std::fprintf(stderr, "session_launcher: the session could not be started\n");
        return 1;
    }

    close(ready[0]);
    setsid();
    // Signals are taken by sigwait; the mask is set after the session's
    // children are started so that they do not inherit it.
    if (IWStart(0, 0, width, height) != 1) {
        close(ready[1]);
        _exit(1);
    }
    if (auto* block = static_cast<int32_t*>(IWAlcNamedSHM(1, sizeof(int32_t), kLauncherBlock)))
        *block = getpid();
    int enable = 0;
    IWGetConfigBoolean2("LV_ENABLE_VAULTEX", &enable, 0);
    if (enable) VAULTEX_AccessStartConnector(0);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    char status = 'R';
    if (write(ready[1], &status, 1) != 1) {
    }
    close(ready[1]);
    std::fflush(nullptr);
    _exit(serve());
}

int stop() {
    pid_t pid = running_launcher();
    if (!pid) {
        std::fprintf(stderr, "session_launcher: no session runs\n");
        return 1;
    }
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running(pid)) {
        std::fprintf(stderr, "session_launcher: launcher %d did not end\n", int(pid));
        return 1;
    }
    return 0;
}

int status() {
    if (pid_t pid = running_launcher()) {
        std::printf("session_launcher: a session runs (launcher %d)\n", int(pid));
        return 0;
    }
    std::printf("session_launcher: no session runs\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "";
    try {
        if (std::strcmp(command, "start") == 0) return start();
        if (std::strcmp(command, "stop") == 0) return stop();
        if (std::strcmp(command, "status") == 0) return status();
    } catch (...) {
        std::fprintf(stderr, "session_launcher: unexpected failure\n");
        return 1;
    }
    std::fprintf(stderr, "usage: session_launcher start | stop | status\n");
    return 2;
}
