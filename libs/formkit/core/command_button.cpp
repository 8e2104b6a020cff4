// The "Do It" command button: runs a command line in a child process group
// and offers to cancel it while it runs; chain mode collects the command
// lines in a chain file instead.
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state.hpp"

namespace formkit {
namespace {

// The child's SIGUSR1 is only noted in the handler, as a byte on a pipe that
// the event loop watches; relabelling and event processing run there.
int signal_pipe[2] = {-1, -1};
bool have_button = false;
bool chain_mode = false;
bool chain_started = false;
std::string chain_file;

void relabel(Widget w, const char* label) {
    XmString t = XmStringCreateLocalized(const_cast<char*>(label));
    XtVaSetValues(w, XmNlabelString, t, nullptr);
    XmStringFree(t);
}

Field* button_field() {
    Field* f = find_field(execbut);
    return f && f->kind == WM_COMMAND_BUTTON ? f : nullptr;
}

// Time a cancelled command has to end on SIGQUIT (the engines' cancel
// signal, on which they remove their partial output) before it is killed.
constexpr unsigned long kCancelGraceMs = 3000;

// Kills what is left of a cancelled command's process group.
void kill_remaining(XtPointer client, XtIntervalId*) {
    pid_t group = pid_t(reinterpret_cast<long>(client));
    if (group > 0 && kill(-group, 0) == 0) kill(-group, SIGKILL);
}

// Reaps the finished child; a child that has signalled but not yet exited
// is looked at again shortly.
void reap(XtPointer client, XtIntervalId*) {
    pid_t pid = pid_t(reinterpret_cast<long>(client));
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
        XtAppAddTimeOut(state().app, 100, reap, client);
}

void command_done() {
    Field* f = button_field();
    if (!f) return;
    pid_t pid = f->count;
    f->count = 0;
    relabel(f->widget, "Do It");
    if (pid > 0) reap(reinterpret_cast<XtPointer>(long(pid)), nullptr);
    State& s = state();
    while (XtAppPending(s.app) & XtIMXEvent) serve_queued_x_event();
    XSync(s.display, False);
}

// True when a signal byte was waiting (all are taken).
bool take_signal() {
    if (signal_pipe[0] < 0) return false;
    char buf[64];
    bool any = false;
    while (read(signal_pipe[0], buf, sizeof buf) > 0) any = true;
    return any;
}

void on_signal_pipe(XtPointer, int*, XtInputId*) {
    if (take_signal()) command_done();
}

void sigusr1(int) {
    int saved = errno;
    if (signal_pipe[1] >= 0 && write(signal_pipe[1], "s", 1) < 0) {
    }
    errno = saved;
}

// Set in the command's watcher process when the command is cancelled: the
// watcher then ends without telling the program, which has moved on.
volatile sig_atomic_t watcher_cancelled = 0;

void watcher_sigquit(int) {
    watcher_cancelled = 1;
}

void run(Field* f, const std::string& line) {
    if (signal_pipe[0] < 0) {
        if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            WMShowWarning("Could not start the command:\n%s", line.c_str());
            return;
        }
        XtAppAddInput(state().app, signal_pipe[0], reinterpret_cast<XtPointer>(XtInputReadMask),
                      on_signal_pipe, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = sigusr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        WMShowWarning("Could not start the command:\n%s", line.c_str());
        return;
    }
    if (pid == 0) {
        setpgid(0, 0);
        int fd = ConnectionNumber(state().display);
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
        struct sigaction quit {};
        quit.sa_handler = watcher_sigquit;
        sigemptyset(&quit.sa_mask);
        sigaction(SIGQUIT, &quit, nullptr);
        pid_t sh = fork();
        if (sh == 0) {
            // The command takes SIGQUIT as its own, whatever the program did with it.
            signal(SIGQUIT, SIG_DFL);
            sigset_t quit_only;
            sigemptyset(&quit_only);
            sigaddset(&quit_only, SIGQUIT);
            sigprocmask(SIG_UNBLOCK, &quit_only, nullptr);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (sh > 0)
            while (waitpid(sh, nullptr, 0) < 0 && errno == EINTR) {
            }
        if (watcher_cancelled) _exit(1);
        kill(getppid(), SIGUSR1);
        _exit(1);
    }
    f->count = int(pid);
    relabel(f->widget, "Cancel");
}

// "Yes" asks the running command's process group to quit.
bool confirm_cancel() {
    int answer = -1;
    Widget parent = state().recent_shell ? state().recent_shell : baseshell;
    Widget dialog = XmCreateQuestionDialog(parent, const_cast<char*>("question"), nullptr, 0);
    XmString t = XmStringCreateLocalized(const_cast<char*>("Are You Sure You Want To Cancel?"));
    XmString yes = XmStringCreateLocalized(const_cast<char*>("Yes"));
    XmString no = XmStringCreateLocalized(const_cast<char*>("No"));
    XtVaSetValues(dialog, XmNmessageString, t, XmNokLabelString, yes, XmNcancelLabelString, no,
                  XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
    XmStringFree(t);
    XmStringFree(yes);
    XmStringFree(no);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    static std::pair<int*, int> ok, cancel;
    ok = {&answer, 1};
    cancel = {&answer, 0};
    auto set = [](Widget, XtPointer c, XtPointer) {
        auto* p = static_cast<std::pair<int*, int>*>(c);
        *p->first = p->second;
    };
    XtAddCallback(dialog, XmNokCallback, set, &ok);
    XtAddCallback(dialog, XmNcancelCallback, set, &cancel);
    WMSetMwmCloseCb(
        XtParent(dialog),
        [](void* c) {
            auto* p = static_cast<std::pair<int*, int>*>(c);
            *p->first = p->second;
        },
        &cancel);
    place_dialog(dialog);
    while (answer < 0) serve_next_event();
    Widget shell = XtParent(dialog);
    XtUnmanageChild(dialog);
    XtDestroyWidget(shell);
    XFlush(state().display);
    return answer == 1;
}

void press(Widget w, XtPointer, XtPointer call) {
    Field* f = find_field(w);
    if (!f) return;
    before_callback(w, call);
    if (f->count > 0) {
        if (!confirm_cancel()) return;
        f = button_field();
        if (!f || f->count <= 0) return;  // finished meanwhile
        pid_t pid = f->count;
        kill(-pid, SIGQUIT);
        XtAppAddTimeOut(state().app, kCancelGraceMs, kill_remaining,
                        reinterpret_cast<XtPointer>(long(pid)));
        f->count = 0;
        relabel(f->widget, "Do It");
        reap(reinterpret_cast<XtPointer>(long(pid)), nullptr);
        return;
    }
    // The argument text is the caller's and may change between presses.
    if (f->variable) f->arguments = static_cast<const char*>(f->variable);
    if (f->check && f->check(f->client, f->arguments.c_str()) < 0) return;
    std::string program = f->program == "NULL" ? "" : f->program;
    std::string line = program + " " + f->arguments;
    if (chain_mode) {
        if (!chain_started) {
            chain_started = true;
            chain_file = f->arguments.substr(0, 200);
            return;
        }
        if (FILE* out = std::fopen(chain_file.c_str(), "a")) {
            std::fprintf(out, "%s\n", line.c_str());
            std::fclose(out);
        } else {
            WMShowWarning("Could not write the chain file %s", chain_file.c_str());
            return;
        }
        line = program + " " + chain_file;
        chain_file = f->arguments.substr(0, 200);
    }
    run(f, line);
}

}  // namespace

void handle_command_signal() {
    if (take_signal()) command_done();
}

}  // namespace formkit

using namespace formkit;

extern "C" {

Widget WMAddDoButton(int (*check)(void*, const char*), void* client, const char* program,
                     const char* arguments) {
    if (have_button || !current_form) return nullptr;
    XmString t = XmStringCreateLocalized(const_cast<char*>("Do It"));
    Widget w = XtVaCreateWidget("func_button", xmPushButtonWidgetClass, current_form,
                                XmNlabelString, t, nullptr);
    XmStringFree(t);
    fixed_font_size(w, "Cancel");
    Field* f = add_field(w, WM_COMMAND_BUTTON);
    f->check = check;
    f->client = client;
    f->program = program ? program : "NULL";
    f->variable = const_cast<char*>(arguments);
    XtAddCallback(w, XmNactivateCallback, press, nullptr);
    place_widget(w);
    have_button = true;
    execbut = w;
    return w;
}

void WMInitChainCMD(void) {
    chain_mode = true;
    chain_started = false;
    chain_file.clear();
}

void WMStopChainCMD(void) {
    chain_mode = false;
    chain_started = false;
    chain_file.clear();
}

}  // extern "C"
