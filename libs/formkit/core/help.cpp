// Help pages and the help viewer process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state.hpp"
#include "imwin/session.h"

namespace {

// The viewer's process id, kept in the session so that any program of it
// can stop the viewer; outside a session the process keeps it.
constexpr const char* kHelpPidBlock = "WM_HELP_PID";
int local_help_pid = 0;

int* help_pid_slot(bool create) {
    if (auto* p = static_cast<int*>(IWRtNamedSHMAdd(kHelpPidBlock))) return p;
    if (!create) return &local_help_pid;
    auto* p = static_cast<int*>(IWAlcNamedSHM(1, sizeof(int), kHelpPidBlock));
    return p ? p : &local_help_pid;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool runs_viewer(int pid) {
    if (pid <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char comm[32] = "";
    bool same = std::fgets(comm, sizeof comm, f) && std::strcmp(comm, "WMShowHelp\n") == 0;
    std::fclose(f);
    char state_path[64], line[256];
    std::snprintf(state_path, sizeof state_path, "/proc/%d/stat", pid);
    // A finished viewer that was not reaped yet runs nothing.
    if (same && (f = std::fopen(state_path, "r"))) {
        if (std::fgets(line, sizeof line, f)) {
            const char* close = std::strrchr(line, ')');
            if (close && close[1] == ' ' && close[2] == 'Z') same = false;
        }
        std::fclose(f);
    }
    return same;
}

}  // namespace

extern "C" {

void WMPresentHelp(const char* topic) {
    if (!topic || !*topic) {
        WMPostInfo("There is no help available for this subject", 4);
        return;
    }
    std::string name = topic;
    name = name.substr(0, name.find(' '));
    char base[256] = "";
    IWRetBaseDirectory(base);
    std::string page = std::string(base) + "/help/" + name + ".htm";
    if (!exists(page)) page += "l";
    if (!exists(page)) {
        WMShowWarning("Sorry, no help available for topic \"%s\" ", topic);
        return;
    }
    std::string viewer = std::string(base) + "/bin/x86_64/WMShowHelp";
    // The child reports a failed exec through a pipe that a successful one
    // closes, so the user sees why no help appears.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (report[0] >= 0) close(report[0]);
        execl(viewer.c_str(), "WMShowHelp", page.c_str(), static_cast<char*>(nullptr));
        int error = errno;
        if (report[1] >= 0 && write(report[1], &error, sizeof error) < 0) error = 0;
        _exit(127);
    }
    if (report[1] >= 0) close(report[1]);
    int error = pid < 0 ? errno : 0;
    if (pid > 0 && report[0] >= 0) {
        ssize_t got;
        while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (got != ssize_t(sizeof error)) error = 0;
        if (error) waitpid(pid, nullptr, 0);
    }
    if (report[0] >= 0) close(report[0]);
    if (error) {
        WMShowWarning("The help viewer could not be started:\n%s: %s\n\nThe help page is %s",
                      viewer.c_str(), std::strerror(error), page.c_str());
        return;
    }
    *help_pid_slot(true) = int(pid);
}

void WMHelpCB(Widget, XtPointer topic, XtPointer) {
    WMPresentHelp(static_cast<const char*>(topic));
}

void WMStopHelpProc(void) {
    int* slot = help_pid_slot(false);
    if (runs_viewer(*slot)) kill(*slot, SIGQUIT);
    if (auto* on = static_cast<int*>(IWRtNamedSHMAdd("QEN_HELP_ON"))) *on = 0;
}

}  // extern "C"
