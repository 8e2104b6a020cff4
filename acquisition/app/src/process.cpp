// The process as a whole: the running-instance check, the PID file of the
// processes that end with the program, the shutdown sequence, signals and
// the reaping of this program's own children.

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller_client/chamber.h"
#include "core/ccd_record.h"
#include "core/child_processes.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "core/window_hooks.h"
#include "controller_client/tirf.h"
#include "experiment/loc_monitor.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "macro/screen_blank.h"
#include "app/program.h"
#include "program_internal.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "postprocess/postprocess.h"
#include "runutils/ct_run_utils.h"

namespace {

constexpr const char* kRunningPidBlock = "K3D_RUNNING_PID";

// 0 means no group was set; quit_listed_processes then compares against the caller's own group
// from getpgrp.
pid_t process_group = 0;
// Set at the start of iK3DShutdown, so the sequence runs once even when the normal exit and a
// signal both ask for it.
bool shutdown_done = false;

// 1 while a fatal or terminating signal is handled.
volatile sig_atomic_t signal_in_progress = 0;
// Signal handed to the event loop (0 none).
volatile sig_atomic_t deferred_signal = 0;
// Ids of the form library's loop signals (-1 none).
int terminate_id = -1;
int quit_id = -1;

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

bool verbose_on() {
    return verbose && *verbose;
}

// The result becomes part of a file name in /tmp, so a LOGNAME with a slash is refused. The
// password entry comes next, and then the bare number: uid 1000 without an entry gives "1000".
std::string login_name() {
    const char* name = std::getenv("LOGNAME");
    if (name && *name && !std::strchr(name, '/')) return name;
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(getuid());
}

// Opens the PID file; -1 (errno set) when it is a link, not a regular file
// or not this user's.
int open_pid_file(int flags) {
    char path[512];
    if (iAcquisitionPidFileName(path, sizeof path) != 0) {
        errno = EINVAL;
        return -1;
    }
    // O_NOFOLLOW makes the open fail on a symbolic link. The remaining checks use fstat on the
    // descriptor, not the path, so the file examined is the one that was opened.
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        // errno is set after close, because close may change it.
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool pid_file_exists() {
    char path[512];
    if (iAcquisitionPidFileName(path, sizeof path) != 0) return false;
    struct stat st {};
    // lstat also finds a link whose target is gone. Shutdown then goes on to open_pid_file, which
    // refuses the link, and ends with -1.
    return lstat(path, &st) == 0;
}

// Sends SIGQUIT to the listed processes of this program's group.
int quit_listed_processes() {
    const int fd = open_pid_file(O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "Could not open Scanora3D PID file\n");
        return -1;
    }
    FILE* file = fdopen(fd, "r");
    if (!file) {
        // A failed fdopen leaves the descriptor with the caller; after a successful one, fclose
        // below closes both.
        close(fd);
        std::fprintf(stderr, "Could not open Scanora3D PID file\n");
        return -1;
    }
    const pid_t self = getpid();
    const pid_t group = process_group ? process_group : getpgrp();
    char line[100];
    while (std::fgets(line, sizeof line, file)) {
        char* end = nullptr;
        const long value = std::strtol(line, &end, 10);
        // end equals line when no digits were read, as on a blank line. The program's own pid is
        // skipped so that it does not quit itself, and zero or negative values are skipped because
        // kill would treat them as whole groups.
        if (end == line || value <= 0 || value == self) continue;
        const pid_t pid = static_cast<pid_t>(value);
        // Only the program's own forks are in its process group.
        if (getpgid(pid) != group) continue;
        if (verbose_on()) std::printf("Sending QUIT to %d\n", pid);
        kill(pid, SIGQUIT);
    }
    std::fclose(file);
    vRemoveAcquisitionPidFile();
    // Gives the signalled processes up to a second to end before iK3DShutdown goes on to free the
    // shared memory.
    sleep(1);
    return 1;
}

void write_text(int fd, const char* text) {
    // Goes past the stdio buffer, so the text is out before fatal_signal_work begins.
    ssize_t unused = write(fd, text, std::strlen(text));
    (void)unused;
}

// The work of a fatal or terminating signal (the one-shot flag is set).
[[noreturn]] void fatal_signal_work(int signal_number) {
    WMLogMessage("***** Scanora3D: Received SIGNAL %d", signal_number);
    if (signal_number != SIGINT) {
        std::printf("Scanora3D shutting down due to signal %d!\n", signal_number);
        std::fflush(stdout);
    }
    // Open image files get their final header (the sections written so far).
    if (iCloseAllImageFiles(1, 1, 0)) {
        std::printf("Closing image files that were left open.\n");
        std::fflush(stdout);
    }
    // Does nothing when the shutdown sequence has already run, so a signal during a normal exit
    // does not repeat it.
    iK3DShutdown();
    if (!IsCTRunning()) IWStop();
    std::exit(255);
}

// Runs in the event loop after k3d_sig_handler has stored the number and given notice. A 0 means
// nothing is pending.
void deferred_terminate(void*) {
    const int signal_number = deferred_signal;
    if (signal_number == 0) return;
    if (debug_on()) std::printf("Scanora3D: signal %d received.\n", signal_number);
    fatal_signal_work(signal_number);
}

void deferred_quit(void*) {
    shut_down();
}

}  // namespace

namespace k3d {

void set_process_group(pid_t group) {
    process_group = group;
}

// The id checks keep a second call from registering the callbacks twice. Until this has run, the
// handlers find negative ids and act directly instead of waiting for the loop.
void install_deferred_signals(XtAppContext context) {
    if (!context) return;
    if (terminate_id < 0) terminate_id = WMAddSignal(deferred_terminate, nullptr);
    if (quit_id < 0) quit_id = WMAddSignal(deferred_quit, nullptr);
}

void install_signal_handlers() {
    const int signals[] = {SIGSEGV, SIGBUS,  SIGTERM, SIGHUP, SIGINT,
                           SIGTRAP, SIGABRT, SIGFPE,  SIGSYS};
    for (int s : signals) {
        struct sigaction action {};
        action.sa_handler = k3d_sig_handler;
        // With an empty mask another signal can interrupt the handler; signal_in_progress is what
        // catches that case.
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(s, &action, nullptr);
    }
    vInstallChildSignalHandler();
    // Quit requests from the suite run shut_down from the event loop.
    struct sigaction quit {};
    quit.sa_handler = vShutDownOnQuitSignal;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    sigaction(SIGQUIT, &quit, nullptr);
}

}  // namespace k3d

extern "C" {

pid_t iK3DProcessGroup(void) {
    return process_group;
}

int iIsAcquisitionRunning(void) {
    auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd(kRunningPidBlock));
    if (!block) return 0;
    const pid_t pid = static_cast<pid_t>(*block);
    // Signal 0 delivers nothing and only tests whether the process can be signalled. The pid > 0
    // test comes first because kill(0, 0) would address the caller's own group and succeed. A
    // block left by a process that has ended is freed below.
    if (pid > 0 && kill(pid, 0) == 0) return 1;
    std::fprintf(stderr, "Found a dangling K3D SHM pid\n");
    IWFreeNamedSHM(block);
    return 0;
}

int iAcquisitionPidFileName(char* buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    const std::string name = login_name();
    const int n = std::snprintf(buffer, size, "/tmp/.K3D_PIDS_%s", name.c_str());
    // snprintf returns the length it needed, so n >= size means the name was cut. For "user1" n is
    // 20, and a buffer of 20 fails because the closing null needs a 21st byte.
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Must be called in the process that is to be listed: it records getpid() and replaces that
// process's own SIGQUIT handler. The handler is in place before the pid is written, so a QUIT sent
// because of the file finds it ready. O_APPEND puts each process's line at the end instead of over
// another's.
int iAddToAcquisitionPidFile(void (*quit_handler)(int)) {
    const int fd = open_pid_file(O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return -1;
    struct sigaction action {};
    action.sa_handler = quit_handler ? quit_handler : default_quit_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGQUIT, &action, nullptr);
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    const ssize_t written = write(fd, line, static_cast<size_t>(n));
    close(fd);
    return written == n ? 1 : -1;
}

void vRemoveAcquisitionPidFile(void) {
    char path[512];
    if (iAcquisitionPidFileName(path, sizeof path) != 0) return;
    struct stat st {};
    if (lstat(path, &st) != 0) return;
    if (unlink(path) != 0) std::fprintf(stderr, "Couldn't Remove Scanora3D PID File %s!\n", path);
}

void default_quit_handler(int) {
    // _exit skips the exit handlers and stdio buffers that a forked process inherits from its
    // parent.
    _exit(255);
}

// Returns 1 when the sequence is complete, has already run or has no ccdstruct to work on, and -1
// when the PID file exists but cannot be opened. Acquisition and illumination stop first, then the
// windows close, then the listed processes are quit, and the shared memory goes last.
int iK3DShutdown(void) {
    if (shutdown_done || !ccdstruct) return 1;
    // Set before the work, so a call that arrives while a step below is running returns at once.
    shutdown_done = true;

    vPKStopLiveSpotPreview();
    vStopContinuousAcquire();
    vStopContinuousIllumination();
    K3DWeatherStationClose();
    CCDSendCommand("PCEXIT", 1);
    vDeleteDisWindows();
    vCloseRatioDisplay();
    vCloseLocMonitorWindow();

    WMLogMessage("Scanora3D: Beginning shutdown");
    // A missing PID file is normal and means no process was listed.
    if (pid_file_exists() && quit_listed_processes() < 0) return -1;

    if (verbose_on()) std::printf("Clearing Scanora3D's shared memory\n");
    vFreeSystemDescription();
    WMLogMessage("Scanora3D: Shutdown complete");
    return 1;
}

// Only gives notice here; deferred_quit calls shut_down later from the event loop. Without a
// registered id no loop can take the request, so the process ends at once.
void vShutDownOnQuitSignal(int) {
    if (quit_id >= 0) {
        WMNoticeSignal(quit_id);
        return;
    }
    _exit(0);
}

// Child signals are dealt with first and leave signal_in_progress alone, so reaping goes on during
// a shutdown. Terminating signals wait for the event loop when it is registered. Faults such as
// SIGSEGV are handled on the spot, since returning would run the faulting instruction again.
void k3d_sig_handler(int signal_number) {
    if (signal_number == SIGCHLD) {
        vReapChildProcesses();
        return;
    }
    // A second signal ends the process without further cleanup. This also covers a fault inside
    // the shutdown work, and a repeated SIGINT when the event loop never gets to the first one.
    if (signal_in_progress) _exit(255);
    const bool deferred =
        signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT;
    if (deferred && terminate_id >= 0) {
        signal_in_progress = 1;
        // Stored before the notice, because deferred_terminate returns without acting when it
        // reads 0.
        deferred_signal = signal_number;
        WMNoticeSignal(terminate_id);
        return;
    }
    signal_in_progress = 1;
    if (debug_on()) {
        char text[64];
        std::snprintf(text, sizeof text, "Scanora3D: signal %d received.\n", signal_number);
        write_text(STDOUT_FILENO, text);
    }
    fatal_signal_work(signal_number);
}

void vInstallChildSignalHandler(void) {
    struct sigaction action {};
    action.sa_handler = k3d_sig_handler;
    sigemptyset(&action.sa_mask);
    // SA_NOCLDSTOP limits the signal to children that end; stopped ones do not raise it.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    // Children that ended before the handler was there.
    vReapChildProcesses();
}

// Clears the one-shot flags only; the process group and the registered loop ids stay.
void vResetShutdownStateForTests(void) {
    shutdown_done = false;
    signal_in_progress = 0;
    deferred_signal = 0;
}

}  // extern "C"
