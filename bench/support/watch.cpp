// Every bench program runs under a watcher, set up here before main: the
// process the caller started gives the run an identity of its own (a private
// work folder as HOME, with TMPDIR, CT_TMP, LV_TMP and CT_WORK_ROOT, where
// the test support makes its work folders, inside it; USER and LOGNAME, an
// IPC user id, an install base linking the build's stage), then runs the
// program again as its child and waits. Whatever way the child ends, by its
// own exit, a failure, or a signal it was sent (SIGINT, SIGTERM, SIGHUP and
// SIGQUIT sent to the watcher are passed on to it), the watcher ends every
// process the run left (orphans come to it as their subreaper), removes the
// semaphores, segments and files of the identity and the work folder, and
// exits as the child did.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ct_bench/stage.hpp"
#include "ct_test/arena_env.hpp"

namespace {

constexpr const char* kWatched = "CT_BENCH_WATCHED";
constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_child = 0;

void pass_on(int signal) {
    if (g_child > 0) ::kill(g_child, signal);
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        FILE* f = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        if (!f) continue;
        char line[1024] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const char* close = std::strrchr(line, ')');
        if (n == 0 || !close) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && std::to_string(ppid) == self)
            found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// Ends what the run left: SIGTERM to each process that came to the watcher,
// SIGKILL to those still there after five seconds; returns once none is left.
void end_leftovers() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped > 0) continue;
        if (reaped < 0 && errno == ECHILD) return;
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(5);
        for (pid_t pid : children()) ::kill(pid, late ? SIGKILL : SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

[[noreturn]] void watch(char** argv) {
    ::setenv(kWatched, "1", 1);
    if (std::getenv("CT_STAGE") == nullptr) {
        const std::string stage = ct_bench::find_stage();
        if (!stage.empty()) ::setenv("CT_STAGE", stage.c_str(), 1);
    }
    std::string name = ct_bench::own_path();
    name = name.substr(name.find_last_of('/') + 1);
    auto* env = new ct_test::ArenaEnv(name);
    if (env->home().empty()) {
        std::fprintf(stderr, "%s: cannot make its work folder\n", name.c_str());
        std::_Exit(2);
    }
    const std::string tmp = env->file("tmp");
    if (::mkdir(tmp.c_str(), 0700) != 0) {
        std::fprintf(stderr, "%s: cannot make %s\n", name.c_str(), tmp.c_str());
        delete env;
        std::_Exit(2);
    }
    for (const char* variable : {"TMPDIR", "CT_TMP", "LV_TMP", "CT_WORK_ROOT"})
        env->dir().setenv(variable, tmp);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t passed, before;
    sigemptyset(&passed);
    for (int signal : kPassed) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&passed, signal);
    }

    // Held until the child's pid is known, so that none is lost.
    ::sigprocmask(SIG_BLOCK, &passed, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        for (int signal : kPassed) ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "%s: cannot run itself: %s\n", name.c_str(), std::strerror(errno));
        std::_Exit(127);
    }
    int code = 2;
    if (child < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", name.c_str(), std::strerror(errno));
    } else {
        g_child = child;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    g_child = 0;
    end_leftovers();
    delete env;
    std::fflush(nullptr);
    std::_Exit(code);
}

// glibc hands the program's arguments to the constructors it runs.
__attribute__((constructor)) void watch_the_run(int, char** argv, char**) {
    if (std::getenv(kWatched) == nullptr) watch(argv);
}

}  // namespace
