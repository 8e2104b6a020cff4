// Window numbers, command lines, colour mode and starting other programs.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "toolutils/talvanutils.h"

// The registry's SIGCHLD handler reaps the children noted with it; in a
// program that never registered, a started child is its starter's to wait.
extern "C" int CTRunAddUnwaitedChild(pid_t pid) __attribute__((weak));

namespace {

// A null name gives the program directory itself, with its trailing slash.
std::string program_path(const char* name) {
    char base[256];
    IWRetBaseDirectory(base);
    return std::string(base) + "/bin/" + "x86_64" + "/" + (name ? name : "");
}

}  // namespace

extern "C" {

// Returns 1 for a non-empty string of digits only, with no check against the highest window
// number. The cast matters because isdigit is undefined for negative char values.
int TalvanIsAWindow(const char* name) {
    if (!name || !*name) return 0;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    return 1;
}

// The lowest free number wins. When all are in use the result is 1 as well, so a return of 1 does
// not prove that window 1 is free.
int TalvanNextFreeWindow(void) {
    int max = IWRtMaxWin();
    for (int n = 1; n <= max; ++n)
        if (!IWIsWinExist(n)) return n;
    return 1;
}

// Writes the window number only if exactly one displayed window is ordinary; in all other cases
// the buffer keeps the caller's text, which so serves as the default.
void TalvanCheckSingleWindow(char* buffer, int size) {
    int max = IWRtMaxWin();
    if (!buffer || size <= 0 || max <= 0) return;
    std::vector<int> list(max);
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return;
    int found = 0, hit = -1;
    for (int i = 0; i < count && i < max; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", list[i]);
        // Stream 9 is used for each window in turn and closed again before the next; a window that
        // cannot be opened is not counted.
        if (IMOpen(9, name, "ro") != 0) continue;
        if (IKRtScratchSize(list[i]) == 0) {
            found++;
            hit = list[i];
        }
        IMClose(9);
    }
    // A short buffer cuts the number: with size 2, window 12 becomes "1".
    if (found == 1) std::snprintf(buffer, size, "%d", hit);
}

// The first two outputs are set to -1 beforehand, so a missing or non-numeric argument leaves -1.
// The third is written only when a third argument holds a number, so the caller must preset it.
int ParseComLine(int argc, char** argv, int* a, int* b, int* c) {
    if (a) *a = -1;
    if (b) *b = -1;
    if (argc > 1 && a) std::sscanf(argv[1], "%d", a);
    if (argc > 2 && b) std::sscanf(argv[2], "%d", b);
    if (argc > 3 && c) std::sscanf(argv[3], "%d", c);
    return 1;
}

// Returns the child's pid without waiting, or -1 for a null path or a failed fork. A failed exec
// shows only as exit status 127.
int QENExecFunc(const char* path, const char* arg1, const char* arg2) {
    if (!path) return -1;
    WMLogMessage("Executing command with fork/execl: %s %s %s", path, arg1 ? arg1 : "",
                 arg2 ? arg2 : "");
    // SIGCHLD waits until the child is noted, so a fast child is reaped too.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &old);
    pid_t pid = fork();
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return -1;
    }
    if (pid == 0) {
        // The signal mask survives exec, so without this the new program would start with SIGCHLD
        // blocked.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        // A null ends the argument list: without arg1, arg2 is not passed either, and a null arg2
        // leaves arg1 as the last argument.
        if (!arg1)
            execl(path, path, static_cast<char*>(nullptr));
        else
            execl(path, path, arg1, arg2, static_cast<char*>(nullptr));
        WMLogMessage("QENExecFunc: could not execute %s", path);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // The weak symbol is null in a program linked without the registry, so it is tested before the
    // call.
    if (CTRunAddUnwaitedChild) CTRunAddUnwaitedChild(pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

// A name with a '/' is the program's own path; a bare name is looked up
// in the install base. A program that cannot be run is said so and not
// started.
int QENExeAppl(const char* name, const char* arg1, const char* arg2) {
    if (!name || !*name) {
        WMLogMessage("QENExeAppl: no program named");
        std::fprintf(stderr, "QENExeAppl: no program named\n");
        return -1;
    }
    std::string path = std::strchr(name, '/') ? std::string(name) : program_path(name);
    if (access(path.c_str(), X_OK) != 0) {
        // Saved at once, since the logging call may change errno before the reason is printed.
        int err = errno;
        WMLogMessage("QENExeAppl: cannot run %s: %s", path.c_str(), std::strerror(err));
        std::fprintf(stderr, "QENExeAppl: cannot run %s: %s\n", path.c_str(), std::strerror(err));
        return -1;
    }
    return QENExecFunc(path.c_str(), arg1, arg2);
}

// Runs the program and waits for it. The result is the raw wait status, not the exit code: exit
// code 3 comes back as 768 on Linux, so callers need WIFEXITED and WEXITSTATUS.
int QENSysAppl(const char* name, const char* arguments) {
    std::string path = program_path(name);
    WMLogMessage("Executing command with system(): %s %s", path.c_str(),
                 arguments ? arguments : "");
    std::vector<std::string> words{path};
    if (arguments) {
        const char* p = arguments;
        while (*p) {
            while (*p == ' ') p++;
            size_t n = std::strcspn(p, " ");
            // Trailing spaces leave a length of 0 here, which must not become an empty argument.
            if (n) words.emplace_back(p, n);
            p += n;
        }
    }
    std::vector<char*> argv;
    // The pointers refer into the strings of words, so the loop takes references and words must
    // not change before execv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated; other errors give -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Returns 0 for colour and 1 for grey. The setting wins in any letter case; an unknown value is
// ignored, and then 2 or 3 wavelengths mean colour.
int TalvanDetermineColorMode(int waves) {
    if (const char* mode = IWGetConfig("LV_IMAGE_COLOR_MODE")) {
        if (strcasecmp(mode, "color") == 0) return 0;
        if (strcasecmp(mode, "bw") == 0 || strcasecmp(mode, "grayscale") == 0) return 1;
    }
    return waves == 2 || waves == 3 ? 0 : 1;
}

}  // extern "C"
