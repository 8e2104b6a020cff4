// runutils_probe MODE [NAME]: registers as NAME, by default under the base
// name of argv[0], signals
// readiness by its registry line, then:
//   wait     waits for signals (the default quit handler ends it with 0)
//   deaf     ignores SIGQUIT and waits
//   segv     dies from SIGSEGV
//   engine   runs an engine that exits 3, waits for it and exits with its code
//   unwaited leaves an ended child to the SIGCHLD handler; 0 once it is reaped
//   shell    registers with a realized top-level shell, then dies from SIGSEGV
//   opener   registers with a realized top-level shell and exits with 0
//   once     registers without a widget and exits with 0

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include "ct_test/wait.hpp"
#include "runutils/ct_run_utils.h"

namespace {

void ignore_quit(int) {}

bool gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "wait";
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = argc > 2 ? argv[2] : slash ? slash + 1 : argv[0];
    if (mode == "shell" || mode == "opener") {
        XtAppContext app;
        Widget shell = XtOpenApplication(&app, "Probe", nullptr, 0, &argc, argv, nullptr,
                                         applicationShellWidgetClass, nullptr, 0);
        XtVaSetValues(shell, XtNwidth, 50, XtNheight, 40, nullptr);
        XtRealizeWidget(shell);
        if (CTRunRegisterPgm(name, shell, nullptr) != 1) return 90;
        if (mode == "opener") return 0;
        raise(SIGSEGV);
        return 91;
    }
    if (CTRunRegisterPgm(name, nullptr, mode == "deaf" ? ignore_quit : nullptr) != 1) return 90;
    if (mode == "once") return 0;

    if (mode == "segv") {
        raise(SIGSEGV);
        return 91;
    }
    if (mode == "engine") {
        pid_t engine = fork();
        if (engine == 0) _exit(3);
        int status = 0;
        while (waitpid(engine, &status, 0) < 0)
            if (errno != EINTR) return 92;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 93;
    }
    if (mode == "unwaited") {
        // SIGCHLD stays blocked until the child is noted, as a starter does.
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, &old);
        pid_t child = fork();
        if (child == 0) _exit(0);
        CTRunAddUnwaitedChild(child);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return ct_test::wait_until([&] { return gone(child); }, std::chrono::seconds(30)) ? 0 : 94;
    }
    for (;;) pause();
}
