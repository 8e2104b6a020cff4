// LVQman: the queue window, its callbacks, the 50 ms poll of the request
// queue and the refresh of the job list from the daemon's reply files.
#include "lvqman.hpp"

#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/SSpinB.h>
#include <Xm/SpinB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ct_platform/gear_widgets.h"
#include "ct_platform/table_widget.h"
#include "desktop_common/window_drop.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "postprocess/queue_client.h"
#include "queue_model.hpp"
#include "runutils/ct_run_utils.h"

extern "C" {
// Shows the local job queue in a Motif window and turns clicks, drops and requests from other
// programs into messages to the queue daemon. Start makes sure no other manager runs, opens the
// daemon's queue, builds the window and arms a 50 ms timer; MonitorJobMessageQueue then arms it
// again on each run. The daemon answers lists through files: Refresh sends a file name, waits for
// the reply, parses it and updates the widgets. Callbacks and poll share st() and gsTheJobList,
// while the signal handler works from plain globals that Start sets with signals held.
int StartHR = 9;
int StartMN = 0;
// 1 is AM and 0 is PM, so the time proposed at first is 9:00 in the evening.
int StartAtAMPM = 0;
XtAppContext gsAppContext = nullptr;
XtIntervalId gxMonitorTimeoutID = 0;
}

namespace lvqman {

namespace {

constexpr const char* kNotRunning = " < local queue not running > ";

// What the manager remembers between callbacks. Xt runs them one at a time from its event loop, so
// no locking is needed; the signal handler must not touch this.
struct State {
    bool verbose = false;
    bool remote = false;
    // Message queue id of the daemon. While it is negative, send() does nothing and returns false.
    int daemon = -1;
    std::string private_dir;
    double last_refresh = 0;
    // Counts the timed refreshes; an odd value picks the remote list when remote jobs are enabled.
    long passes = 0;
    long refreshes = 0;
    long start_at = 0;
    bool start_later = false;
    bool user_warned = false;
    // Job id of each row in the local table, in row order. It is rebuilt together with the table.
    std::vector<int> row_ids;
    Shown shown;
};

State& st() {
    static State s;
    return s;
}

// The pid file path for the signal handler, set once the file and the
// request queue are ours.
char g_pid_path[4096];
// Tells the handler whether the pid file and request queue are there to remove. Start sets it once
// both are claimed and shutdown_and_exit clears it before the ordinary clean-up, so the handler
// does not repeat that work.
volatile sig_atomic_t g_owned = 0;
volatile sig_atomic_t g_handling = 0;

// Seconds on a clock that never steps back, so a change of the system time neither stalls nor
// rushes the refresh. Only differences between two readings mean something.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Writes with write(2) because stdio may not be used in a signal handler. There is nothing useful
// to do about a failed write there, so the result is dropped.
void put(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls: reaping, write(2), unlink, msgctl, _exit.
void on_signal(int sig) {
    if (sig == SIGCHLD) {
        // waitpid may set errno, for example to ECHILD, and the interrupted code could be about to
        // read its own value. It is therefore put back before returning.
        int saved = errno;
        waitpid(-1, nullptr, WNOHANG);
        errno = saved;
        return;
    }
    // A second fatal signal during clean-up leaves at once and does not start the clean-up again.
    // SIGCHLD has returned above and never sets this flag.
    if (g_handling) _exit(-1);
    g_handling = 1;
    switch (sig) {
        case SIGINT:
        case SIGQUIT:
        case SIGTERM:
            break;
        case SIGTRAP:
            put("LVQman: Internal Software error due to SIGTRAP\n");
            break;
        case SIGABRT:
            put("LVQman: Internal Software error due to SIGIOT\n");
            break;
        case SIGBUS:
            put("LVQman: Internal Software error due to SIGBUS\n");
            break;
        case SIGFPE:
            put("LVQman:  Internal Software error due to SIGFPE\n");
            break;
        case SIGSEGV:
            put("LVQman: Internal Software error due to SIGSEGV.\n");
            break;
        case SIGSYS:
            put("LVQman: Internal Software error due to SIGSYS\n");
            break;
        // Every fatal signal in kSignals has its own case, so this serves a signal that the
        // handler was registered for elsewhere. The number is formatted by hand because printf is
        // not async-signal-safe.
        default: {
            char text[64] = "LVQman: Internal Software error due to signal ";
            size_t n = std::strlen(text);
            char digits[12];
            int k = 0;
            // Digits come out lowest first and are copied back in reverse: 31 is stored as '1',
            // '3' and printed as 31. The k == 0 test makes a zero print one digit. Prefix, ten
            // digits and ending stay within the 64 bytes.
            for (int v = sig > 0 ? sig : 0; k == 0 || v > 0; v /= 10)
                digits[k++] = char('0' + v % 10);
            while (k > 0) text[n++] = digits[--k];
            text[n++] = '.';
            text[n++] = '\n';
            text[n] = '\0';
            put(text);
        }
    }
    if (g_owned) {
        if (g_pid_path[0]) unlink(g_pid_path);
        if (msgqid >= 0) msgctl(msgqid, IPC_RMID, nullptr);
    }
    // _exit skips atexit handlers and stdio flushing, neither of which may run in a signal
    // handler.
    _exit(0);
}

// One list serves both install_signals and SignalsHeld, so a signal added here is handled and also
// held back where needed.
const int kSignals[] = {SIGSEGV, SIGBUS,  SIGTRAP, SIGABRT, SIGFPE,
                        SIGSYS,  SIGCHLD, SIGINT,  SIGQUIT, SIGTERM};

void install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // Blocks other signals while the handler runs. SA_RESTART below lets many interrupted system
    // calls resume, so a child's exit does not make them fail with EINTR.
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

// Holds the handled signals back while the state their handler reads is
// being changed; they are delivered when it ends.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : kSignals) sigaddset(&held, sig);
        // The previous mask is kept and restored by the destructor, so nested use does not unblock
        // signals too early.
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// Removes the pid file and the request queue and ends the process.
[[noreturn]] void shutdown_and_exit(int status) {
    // Cleared first, so a signal that arrives during the clean-up does not have the handler remove
    // the same queue and file.
    g_owned = 0;
    iCloseLVQmanQueue();
    std::fflush(stdout);
    std::exit(status);
}

std::string user() {
    std::string error;
    std::string name = UserName(&error);
    if (!error.empty() && !st().user_warned) {
        // The warning appears once per run. user() is called on every refresh, so it would
        // otherwise come back about twice a second.
        st().user_warned = true;
        WMShowWarning("Queue Manager could not get user name for GID %d.\nError is %s\n",
                      int(getuid()), error.c_str());
    }
    return name;
}

// Single way out to the daemon. With wait set the daemon's answer is awaited, as for adding,
// deleting, listing and the start time; start, stop and pause are sent without waiting.
bool send(int kind, const std::string& text, bool wait) {
    if (st().daemon < 0) return false;
    return SendRequest(st().daemon, kind, text, wait, st().verbose);
}

void set_text(Widget field, const std::string& text) {
    XmTextFieldSetString(field, const_cast<char*>(text.c_str()));
}

void show_percent(int percent) {
    gear::ProgressBarSetValue(ui().progress, percent);
    char text[32];
    std::snprintf(text, sizeof text, "%d%% Done", percent);
    XmString s = XmStringCreateLocalized(text);
    XtVaSetValues(ui().percent_label, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// Removes a reply file, up to 10 attempts 1 ms apart.
void remove_reply(const std::string& path, const char* kind) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
        if (st().verbose)
            std::printf("LVQman: Could not remove %s %s\nError: %s\nRetrying...\n", kind,
                        path.c_str(), std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Opens a reply file as a stream under an exclusive lock; NULL (the file
// closed) when it cannot be had. Exits as the manager does when the file
// opens but no stream can be made of it.
std::FILE* open_reply(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the path is a symbolic link. O_CLOEXEC keeps the
    // descriptor out of programs the manager starts, which would otherwise hold the lock along
    // with it.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open failed... error is %s\n", std::strerror(errno));
        return nullptr;
    }
    if (!LockFile(fd)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "r");
    if (!f) {
        WMConfirmError(
            "Celestor Queue Manager error:\nFile Open failed: %s\n(Choose Utilities->Celestor "
            "Queue Manager to restart)",
            std::strerror(errno));
        flock(fd, LOCK_UN);
        close(fd);
        shutdown_and_exit(0);
    }
    return f;
}

void close_reply(std::FILE* f, const std::string& path, const char* what, const char* kind) {
    // Unlocking comes before fclose, because fileno needs the stream still open. The file is
    // deleted last, once its contents have been parsed by the caller.
    if (flock(fileno(f), LOCK_UN) != 0)
        std::fprintf(stderr, "LVQman: Failed to unlock %s %s\nError: %s\n", what, path.c_str(),
                     std::strerror(errno));
    std::fclose(f);
    remove_reply(path, kind);
}

void delete_row_cb(Widget, XtPointer client, XtPointer) {
    // The button carries the job id itself, not a pointer to the QueueJob, because the list is
    // freed whenever a changed one replaces it. For job 17 of user "me" the request reads "me;17".
    int id = int(reinterpret_cast<intptr_t>(client));
    char text[300];
    std::snprintf(text, sizeof text, "%s;%d", user().c_str(), id);
    send(LVQD_DELETE, text, true);
}

// Fills the local table again from nothing. Repainting is off meanwhile, so the user does not see
// it empty, and it must be switched on again on the way out.
void rebuild_table(const QueueJob* list, const std::string& me) {
    Widget t = ui().table;
    table::TableSetRepaint(t, false);
    table::TableSetRowCount(t, 0);
    st().row_ids.clear();
    for (const QueueJob* job = list; job; job = job->next) {
        // Finished and unqueued jobs are left out, and so are ids of 0 or less, which include the
        // remote rows marked with -1. Table rows therefore do not match positions in the list;
        // row_ids keeps the link.
        if (job->state == LVQ_STATE_NOT_QUEUED || job->state == LVQ_STATE_FINISHED || job->id <= 0)
            continue;
        int row = table::TableAddRow(t);
        st().row_ids.push_back(job->id);
        table::TableSetCell(t, row, 0, std::to_string(job->id).c_str());
        table::TableSetCell(t, row, 1, job->owner.c_str());
        table::TableSetCell(t, row, 2, pcLVQRequestName(LVQD_STATE_BASE + job->state));
        table::TableSetCell(t, row, 3, BaseName(job->path).c_str());
        Widget box = table::TableCellBox(t, row, 4);
        Widget x = XmCreatePushButton(box, const_cast<char*>("X"), nullptr, 0);
        XtAddCallback(x, XmNactivateCallback, delete_row_cb,
                      reinterpret_cast<XtPointer>(intptr_t(job->id)));
        WM_addtooltip(x, "Remove this job from the queue");
        XtManageChild(x);
        // Jobs of other users stay visible, but their row and its delete button cannot be used.
        table::TableSetRowSensitive(t, row, job->owner == me);
    }
    table::TableSetRepaint(t, true);
}

// Writes a field only when its value differs from what was last shown, which avoids flicker at two
// refreshes a second. The first flag forces all fields to be written once, before the remembered
// values mean anything.
void show_current(const QueueJob* list, const std::string& me) {
    Shown& s = st().shown;
    const QueueJob* job = CurrentJob(list);
    if (job) {
        std::string name = BaseName(job->path);
        if (s.first || name != s.name) set_text(ui().current_job, name);
        if (s.first || job->message != s.message) set_text(ui().message, job->message);
        if (s.first || job->percent != s.percent) show_percent(job->percent);
        XtSetSensitive(ui().cancel, job->owner == me);
        s.name = name;
        s.message = job->message;
        s.percent = job->percent;
    } else {
        if (s.first || s.name != kNotRunning) set_text(ui().current_job, kNotRunning);
        if (s.first || s.message != " ") set_text(ui().message, " ");
        if (s.first || s.percent != 0) show_percent(0);
        XtSetSensitive(ui().cancel, False);
        // The placeholder texts are remembered like real values, so an idle queue is not written
        // again on each refresh, while the next job differs from them and is shown.
        s.name = kNotRunning;
        s.message = " ";
        s.percent = 0;
    }
    s.first = false;
}

void start_chainforge(const std::vector<std::string>& paths) {
    char base[4096] = "";
    IWRetBaseDirectory(base);
    std::string path = std::string(base) + "/bin/x86_64/ChainForge";
    // The first word is the program's own name, argv[0]; the files follow as its arguments.
    std::vector<std::string> argv{"ChainForge"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    SpawnDetached(path, argv);
}

bool is_executable_file(const std::string& path) {
    struct stat sb;
    // The regular-file test matters because execute permission on a folder only means that it can
    // be searched, so access alone would accept one.
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Queues one job file named by a request or a drop.
void add_job_to_queue(const std::string& path) {
    std::string me = user();
    if (st().verbose) std::printf("AddJobToQueue: User %s, file %s\n", me.c_str(), path.c_str());
    // A path that IMCheckFile recognizes is data and no job: it is opened in ChainForge to set up
    // processing, and nothing is queued.
    if (IMCheckFile(path.c_str()) == 0) {
        start_chainforge({path});
        return;
    }
    // The text may stand anywhere in the path, a folder name included. Such a file need not be
    // executable, and the path check below is told so through its second argument.
    bool remote_template = path.find("RCStemplate") != std::string::npos;
    if (!remote_template && access(path.c_str(), X_OK) != 0) {
        WMShowWarning("This is not an executable script");
        return;
    }
    char why[512] = "";
    if (!iLVQJobPathAcceptable(path.c_str(), remote_template ? 0 : 1, why, sizeof why)) {
        WMShowWarning("The job file %s was refused:\n%s", path.c_str(), why);
        return;
    }
    send(LVQD_ADD, me + "; " + path, true);
}

void set_time_row_shown(bool shown) {
    if (shown)
        XtManageChild(ui().time_row);
    else
        XtUnmanageChild(ui().time_row);
}

// Serves both spin boxes; the client data points to StartHR or StartMN, which receives the value.
void spin_cb(Widget w, XtPointer client, XtPointer call) {
    auto* cbs = static_cast<XmSpinBoxCallbackStruct*>(call);
    // Motif reports each step while an arrow is held and then once more with XmCR_OK. Only that
    // final report is taken, so values passed on the way are not stored.
    if (cbs->reason != XmCR_OK) return;
    int value = 0;
    XtVaGetValues(w, XmNposition, &value, nullptr);
    *static_cast<int*>(client) = value;
    if (st().verbose) std::printf("Start At Minutes: %d\n", value);
}

void start_later_changed(Widget, XtPointer, XtPointer) {
    StartAtToggle(nullptr);
}

// Adapts Xt's three-argument callback to the program's void(void*) functions. The function travels
// as the client data and is called with null.
void button_cb(Widget, XtPointer client, XtPointer) {
    reinterpret_cast<void (*)(void*)>(client)(nullptr);
}

// Makes a managed button that calls fn when pressed. A lambda given as fn must not capture
// anything, since only then does it convert to a plain function pointer. A null tip means no
// tooltip.
Widget push(Widget parent, const char* label, void (*fn)(void*), const char* tip) {
    Widget b = XmCreatePushButton(parent, const_cast<char*>(label), nullptr, 0);
    XtAddCallback(b, XmNactivateCallback, button_cb, reinterpret_cast<XtPointer>(fn));
    if (tip) WM_addtooltip(b, tip);
    XtManageChild(b);
    return b;
}

Widget row(Widget parent, const char* name) {
    Widget r = XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation,
                                       XmHORIZONTAL, XmNpacking, XmPACK_TIGHT, nullptr);
    return r;
}

Widget label(Widget parent, const char* text) {
    return XtVaCreateManagedWidget(text, xmLabelWidgetClass, parent, nullptr);
}

Widget read_only(Widget parent, const char* name, int columns) {
    return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNcolumns, columns,
                                   XmNeditable, False, XmNcursorPositionVisible, False,
                                   XmNtraversalOn, False, nullptr);
}

// Returns null when the X server lacks the font. A message goes to stderr, and the table is then
// created without that font list.
XmFontList font(Widget w, const char* name) {
    XFontStruct* fs = XLoadQueryFont(XtDisplay(w), name);
    if (!fs) {
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", name);
        return nullptr;
    }
    return XmFontListCreate(fs, const_cast<char*>(XmSTRING_DEFAULT_CHARSET));
}

void ampm_cb(Widget, XtPointer client, XtPointer) {
    StartAtAMPM = int(reinterpret_cast<intptr_t>(client));
    DialAmPmCB(nullptr);
}

void build_window() {
    char host[128] = "";
    // The last byte is kept out of the call and stays zero from the initializer, so a host name
    // that was cut short is still terminated.
    gethostname(host, sizeof host - 1);
    WMSetShellResize(1);
    Widget form = WMInit("queuemanager");
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    ui().shell = shell;
    gsAppContext = WMRetAppContext();
    char title[200];
    std::snprintf(title, sizeof title, "Celestor Queue Manager (Host: %s)", host);
    XtVaSetValues(shell, XmNtitle, title, nullptr);
    // Closing the window by its frame runs the same shutdown as Quit. Without it the pid file and
    // request queue could stay behind.
    WMSetMwmCloseCb(shell, QuitCB, nullptr);

    Widget main = XtVaCreateManagedWidget(
        "main", xmRowColumnWidgetClass, form, XmNorientation, XmVERTICAL, XmNtopAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, nullptr);

    Widget r1 = row(main, "currentRow");
    label(r1, "Current Job:");
    ui().current_job = read_only(r1, "currentJob", 32);
    ui().cancel = push(r1, "Cancel Job", CancelRunningJob,
                       "Cancel the currently running job\nand Pause the Queue processing.");
    // Nobody's job is known yet; show_current enables the button when the running job belongs to
    // this user.
    XtSetSensitive(ui().cancel, False);
    ui().pause = push(
        r1, "Pause After Job", [](void*) { send(LVQD_PAUSE, user(), false); },
        "Pause the Queue processing after\nthe current job finishes.");

    Widget r2 = row(main, "progressRow");
    ui().progress = gear::CreateProgressBar(r2, "percentdone", 300, 18);
    XtManageChild(ui().progress);
    ui().percent_label = label(r2, "0% Done");
    ui().message = read_only(main, "statusMessage", 42);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, main, nullptr);
    label(main, "Queued Local Jobs:");

    XmFontList cells = font(main, "lucidasanstypewriter-12");
    XmFontList labels = font(main, "lucidasanstypewriter-bold-12");
    const table::Column local[] = {
        {"Job ID", 60}, {"Owner", 90}, {"Status", 80}, {"Command", 250}, {"Delete", 50}};
    ui().table = table::CreateTable(main, "queue_table", local, 5, 5, cells, labels);
    XtManageChild(ui().table);

    Widget r6 = row(main, "startRow");
    ui().start_now = push(r6, "Start Now", StartQueue, "Start the queue processing now");
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, r6, XmNorientation, XmVERTICAL,
                            nullptr);
    ui().start_later =
        XtVaCreateManagedWidget("Start Later", xmToggleButtonWidgetClass, r6, nullptr);
    XtAddCallback(ui().start_later, XmNvalueChangedCallback, start_later_changed, nullptr);
    WM_addtooltip(ui().start_later,
                  "Start queue processing at a specified\ntime in the next 24 hours.\n\nSelect a "
                  "time then click \"Change It\".");
    // Created but not managed, so the time fields stay hidden until Start Later is switched on.
    ui().time_row = XtVaCreateWidget("timeRow", xmRowColumnWidgetClass, r6, XmNorientation,
                                     XmHORIZONTAL, nullptr);
    label(ui().time_row, "   At:");
    Widget hours_box = XmCreateSimpleSpinBox(ui().time_row, const_cast<char*>("Hours"), nullptr, 0);
    XtVaSetValues(hours_box, XmNspinBoxChildType, XmNUMERIC, XmNminimumValue, 1, XmNmaximumValue,
                  12, XmNincrementValue, 1, XmNcolumns, 2, XmNposition, StartHR, nullptr);
    XtAddCallback(hours_box, XmNvalueChangedCallback, spin_cb, &StartHR);
    XtManageChild(hours_box);
    ui().hours = hours_box;
    label(ui().time_row, ":");
    Widget minutes_box =
        XmCreateSimpleSpinBox(ui().time_row, const_cast<char*>("Minutes"), nullptr, 0);
    XtVaSetValues(minutes_box, XmNspinBoxChildType, XmNUMERIC, XmNminimumValue, 0, XmNmaximumValue,
                  45, XmNincrementValue, 15, XmNcolumns, 2, XmNposition, StartMN, nullptr);
    XtAddCallback(minutes_box, XmNvalueChangedCallback, spin_cb, &StartMN);
    XtManageChild(minutes_box);
    ui().minutes = minutes_box;
    Widget pulldown =
        XmCreatePulldownMenu(ui().time_row, const_cast<char*>("ampmMenu"), nullptr, 0);
    Widget am = XmCreatePushButton(pulldown, const_cast<char*>("AM"), nullptr, 0);
    Widget pm = XmCreatePushButton(pulldown, const_cast<char*>("PM"), nullptr, 0);
    XtAddCallback(am, XmNactivateCallback, ampm_cb, reinterpret_cast<XtPointer>(intptr_t(1)));
    XtAddCallback(pm, XmNactivateCallback, ampm_cb, reinterpret_cast<XtPointer>(intptr_t(0)));
    // AM must be created before PM: restore_start_at picks the menu entry by position, with child
    // 0 for AM and child 1 for PM.
    XtManageChild(am);
    XtManageChild(pm);
    Arg args[1];
    XtSetArg(args[0], XmNsubMenuId, pulldown);
    ui().am_pm = XmCreateOptionMenu(ui().time_row, const_cast<char*>("ampm"), args, 1);
    XtVaSetValues(ui().am_pm, XmNmenuHistory, StartAtAMPM ? am : pm, nullptr);
    XtManageChild(ui().am_pm);
    // Passing true also posts a notice with the chosen time. Switching Start Later on sends the
    // time without that notice.
    ui().change_it = push(
        ui().time_row, "Change It", [](void*) { SetStartAtTime(true); },
        "Click this when you have set a time\nfor the queue to start running");

    if (st().remote) {
        XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, main, nullptr);
        label(main, "Remote Jobs:");
        const table::Column remote[] = {
            {"Job Name", 150}, {"State", 80}, {"%Done", 50}, {"Status", 375}};
        ui().remote_table =
            table::CreateTable(main, "remote_jobs_table", remote, 4, 4, cells, labels);
        XtManageChild(ui().remote_table);
    }

    Widget buttons = row(main, "buttonRow");
    push(buttons, "Quit", QuitCB, nullptr);
    ui().delete_all =
        push(buttons, st().remote ? "Delete My Queued (Local) Jobs" : "Delete My Queued Jobs",
             DeleteAllCB, "Remove all jobs in the queue\nthat are owned by you.");
    if (st().remote)
        ui().clear_failed = push(buttons, "Clear Failed (Remote) Jobs", ClearFailedCB,
                                 "Clear reporting of Failed Jobs");
    push(buttons, "Help", HelpCB, nullptr);

    WMMakeWidgetXDNDAware(ui().table, XDND_cb, nullptr);
    // A window dropped on the job table: its saved file goes to ChainForge.
    desktop_common::RegisterWindowDrops(ui().table,
                                        [](const std::string& file) { start_chainforge({file}); });
    WMDisplay();
}

// Reads the daemon's scheduled start and shows it.
void restore_start_at() {
    std::string me = user();
    char name[4200];
    std::snprintf(name, sizeof name, LVQ_START_AT_FILE_FORMAT, st().private_dir.c_str(),
                  me.c_str());
    // mkstemp replaces the end of name in place, so the path is copied only after the call. The
    // descriptor is not needed, since the daemon writes the file by its name.
    int fd = mkstemp(name);
    if (fd < 0) {
        WMShowWarning("Could not make temporary file %s", name);
        return;
    }
    close(fd);
    std::string path = name;
    if (!send(LVQD_LIST_START_AT, me + "; " + path, true)) {
        unlink(path.c_str());
        return;
    }
    // The file exists before the daemon writes it: wait for its line.
    if (!WaitForFile(path, true)) {
        unlink(path.c_str());
        return;
    }
    std::FILE* f = open_reply(path);
    if (!f) {
        unlink(path.c_str());
        return;
    }
    long value = 0;
    char line[256];
    // Blank lines are skipped and the last line with text wins. Text that is no number reads as 0,
    // which means that no start is scheduled.
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\0') continue;
        value = std::atol(line);
    }
    close_reply(f, path, "start-at file", "the start-at file");
    if (st().verbose) {
        time_t t = value;
        if (value >= 1)
            std::printf("Queue scheduled to start at %s", ctime(&t));
        else
            std::printf("No scheduled queue Start At time\n");
    }
    if (value < 1) return;
    time_t start = value;
    if (st().verbose) {
        // Rounds down to a quarter of an hour (900 seconds) for the trace only: 1000 becomes 900.
        // The unrounded start goes on to StartAtClock.
        time_t rounded = start - start % 900;
        struct tm local {};
        localtime_r(&rounded, &local);
        std::printf("tTheTime before: %d ", int(start));
        std::printf("after: %d\n", int(rounded));
        std::printf("Local Time: %d : %d : %d\n", local.tm_hour, local.tm_min, local.tm_sec);
    }
    // The three globals must hold the daemon's time before the toggle is set below, because that
    // makes StartAtToggle compute and send the start time from them.
    StartAtClock(start, &StartHR, &StartMN, &StartAtAMPM);
    XtVaSetValues(ui().hours, XmNposition, StartHR, nullptr);
    XtVaSetValues(ui().minutes, XmNposition, StartMN, nullptr);
    WidgetList items = nullptr;
    Widget pulldown = nullptr;
    XtVaGetValues(ui().am_pm, XmNsubMenuId, &pulldown, nullptr);
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, nullptr);
    // The child count is checked before indexing. The menu only displays the choice here;
    // StartAtAMPM already has it.
    if (count >= 2) XtVaSetValues(ui().am_pm, XmNmenuHistory, items[StartAtAMPM ? 0 : 1], nullptr);
    // The last argument asks for the value-changed callback, so StartAtToggle runs as after a
    // click: it shows the time row, disables Start Now and sends the time again.
    XmToggleButtonSetState(ui().start_later, True, True);
}

}  // namespace

// The widgets live in a function-local static, made on first use and kept until the process ends.
Ui& ui() {
    static Ui u;
    return u;
}

const Shown& shown() {
    return st().shown;
}
long RefreshCount() {
    return st().refreshes;
}
long LastStartAt() {
    return st().start_at;
}

int RowJobId(int row) {
    // Returns 0 for a row outside the table. That cannot be mistaken for a job, since rows are
    // made only for ids above 0.
    if (row < 0 || row >= int(st().row_ids.size())) return 0;
    return st().row_ids[size_t(row)];
}

// Fetches the list from the daemon and brings the window up to date. A local pass may replace
// gsTheJobList and the local table; a remote pass fills the remote table and the current-job
// fields, then frees its list.
void Refresh(bool remote) {
    std::string me = user();
    char name[4200];
    std::snprintf(name, sizeof name, LVQ_LIST_FILE_FORMAT, st().private_dir.c_str(), me.c_str());
    int fd = mkstemp(name);
    if (fd < 0) {
        std::fprintf(stderr, "LVQman: failed to create temporary file for queue list query.\n");
        return;
    }
    close(fd);
    // mkstemp serves only to find an unused name. The file is removed again so that its appearance
    // tells WaitForFile that the daemon has answered.
    unlink(name);
    std::string path = name;
    // The remote table exists only when remote jobs are enabled. Its repainting is off from here,
    // so both the failure exit and the normal path have to switch it on again.
    bool remote_rows = remote && ui().remote_table;
    if (remote_rows) {
        table::TableSetRepaint(ui().remote_table, false);
        table::TableSetRowCount(ui().remote_table, 0);
    }
    std::FILE* f = nullptr;
    if (send(LVQD_LIST, me + "; " + path, true) && WaitForFile(path)) f = open_reply(path);
    if (!f) {
        unlink(path.c_str());
        if (remote_rows) table::TableSetRepaint(ui().remote_table, true);
        return;
    }
    QueueJob* list = ParseJobList(f);
    close_reply(f, path, "file list file", "queue file list file");
    if (remote && ui().remote_table) {
        // Takes the remote jobs, marked by id -1, out of the list as they are shown. link points
        // at the pointer leading to the current job, so the first element needs no special case:
        // ids 5, -1, 7 become 5, 7. After a removal link stays put, because it already leads to
        // the next job.
        QueueJob** link = &list;
        while (*link) {
            QueueJob* job = *link;
            if (job->id != -1) {
                link = &job->next;
                continue;
            }
            int r = table::TableAddRow(ui().remote_table);
            table::TableSetCell(ui().remote_table, r, 0, job->path.c_str());
            table::TableSetCell(ui().remote_table, r, 1,
                                pcLVQRequestName(LVQD_STATE_BASE + job->state));
            table::TableSetCell(ui().remote_table, r, 2, std::to_string(job->percent).c_str());
            table::TableSetCell(ui().remote_table, r, 3, job->message.c_str());
            *link = job->next;
            delete job;
        }
        table::TableSetRepaint(ui().remote_table, true);
    }
    // Compared after the remote rows were taken out. An unchanged list leaves the table alone,
    // which spares the user a rebuild under the pointer.
    bool equal = JobListsEqual(list, gsTheJobList);
    if (!remote && !equal) {
        // gsTheJobList owns its jobs: the old list is freed and the new one kept. In the other
        // branch the fresh list is only read and then freed here.
        FreeJobList(gsTheJobList);
        gsTheJobList = list;
        rebuild_table(gsTheJobList, me);
        show_current(gsTheJobList, me);
    } else {
        show_current(list, me);
        FreeJobList(list);
    }
    st().refreshes++;
}

void SetStartAtTime(bool inform) {
    // Turns the clock fields into an absolute time counted from now, so the same fields give a
    // different target when sent on another day.
    time_t target = StartAtTime(time(nullptr), StartHR, StartMN, StartAtAMPM);
    if (st().verbose)
        std::printf("Setting start at time to %d %d %s, seconds %ld\n", StartHR, StartMN,
                    StartAtAMPM ? "AM" : "PM", long(target));
    if (inform) {
        char text[200];
        std::snprintf(text, sizeof text, "Setting Processing Queue start time to:\n\n      %s",
                      ctime(&target));
        WMPostInfo(text, 3);
    }
    // Remembered as well as sent; LastStartAt returns it, and switching Start Later off sets it
    // back to 0.
    st().start_at = long(target);
    send(LVQD_START_AT, user() + ";" + std::to_string(long(target)), true);
}

// Returns kRunLoop when the window is up and the caller should enter the event loop. It gives -1
// when another manager runs or a queue cannot be used, and 0 after telling the user that the
// daemon is missing.
int Start(int argc, char** argv) {
    install_signals();
    std::string self = BaseName(argc > 0 && argv[0] ? argv[0] : "LVQman");
    // Only one manager runs at a time: a second start brings the first one's window forward and
    // ends.
    if (iIsLVQmanRunning(self.c_str())) {
        iRaiseLVQman();
        return -1;
    }
    uid_t owner = 0;
    st().daemon = OpenDaemonQueue(iLVQDaemonQueueKey(), &owner);
    // errno is still that of OpenDaemonQueue here, so this test has to come before other calls.
    // EPERM means that the queue exists but belongs to another user, whose name is looked up, with
    // the number as a fallback.
    if (st().daemon < 0 && errno == EPERM) {
        struct passwd* pw = getpwuid(owner);
        std::string name = pw ? pw->pw_name : "uid " + std::to_string(owner);
        std::fprintf(stderr, "LVQman: the daemon queue (key %d) belongs to %s; not started.\n",
                     int(iLVQDaemonQueueKey()), name.c_str());
        return -1;
    }
    if (st().daemon < 0) {
        // The dialog needs a realized (unmapped) shell to stand on.
        Widget shell = WMInit("queuemanager");
        while (shell && !XtIsShell(shell)) shell = XtParent(shell);
        if (shell) {
            // Realizing without mapping gives the dialog a window to refer to while no empty main
            // window appears.
            XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
            XtRealizeWidget(shell);
        }
        char base[4096] = "";
        IWRetBaseDirectory(base);
        WMConfirmError(
            "Queue Manager: Celestor Queue Daemon is not running.\n\n\nSolution: As the user "
            "who runs the jobs (not as root), issue the command:\n\n           %s/bin/x86_64/lvqd "
            "&\n\nto start the daemon, then start the Queue Manager again.",
            base);
        iCloseLVQmanQueue();
        return 0;
    }
    {
        // Creating the queue and recording that it is ours must look like one step to the handler.
        // A signal in between would otherwise end the process and leave the queue behind.
        SignalsHeld held;
        if (!iInitLVQmanQueue()) return -1;  // the reason is printed
        if (!iLVQPidFilePath(g_pid_path, sizeof g_pid_path)) g_pid_path[0] = '\0';
        g_owned = 1;
    }
    char dir[4096];
    // From here on the pid file and queue exist, so a failure has to leave through
    // shutdown_and_exit and not by a plain return.
    if (!IWGetPrivateDirectory(dir, sizeof dir)) shutdown_and_exit(-1);
    st().private_dir = dir;

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcasecmp(a, "-debug") || !strcasecmp(a, "-d") || !strcasecmp(a, "-verbose") ||
            !strcasecmp(a, "-v")) {
            st().verbose = true;
            std::printf("Debugging output enabled\n");
        }
    }
    int remote = 0;
    IWGetConfigBoolean2("LV_ENABLE_RCS", &remote, 0);
    st().remote = remote != 0;
    // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
    gNoAnswerDialog = [](const char* text) { WMShowWarning("%s", text); };

    build_window();
    // The registry's SIGQUIT is the clean-up handler; the other signals go
    // back to it after registering.
    {
        SignalsHeld held;
        CTRunRegisterPgm("LVQman", nullptr, on_signal);
        install_signals();
    }
    // The window must exist by now, since this sets its spin boxes, menu and toggle.
    restore_start_at();

    Refresh(st().remote);
    // Read after the first list has arrived, so the poll waits its full half second before asking
    // again.
    st().last_refresh = now_seconds();
    gxMonitorTimeoutID = XtAppAddTimeOut(gsAppContext, 50, MonitorJobMessageQueue, nullptr);
    return kRunLoop;
}

}  // namespace lvqman

using namespace lvqman;

extern "C" {

void MonitorJobMessageQueue(XtPointer, XtIntervalId*) {
    char text[LVQ_REQUEST_TEXT_MAX + 1];
    int type = 0;
    // Drains all waiting requests before looking at the clock, so a burst of jobs is passed on in
    // one run and not one per 50 ms.
    while (iReceiveLVQmanRequest(text, &type)) {
        if (type == LVQ_REQ_RAISE) {
            XtMapWidget(ui().shell);
            XRaiseWindow(XtDisplay(ui().shell), XtWindow(ui().shell));
        } else if (type == LVQ_REQ_ADD_JOB) {
            if (st().verbose) std::printf("Found request on message queue to add job\n%s\n", text);
            add_job_to_queue(text);
        } else if (type == LVQ_REQ_RUN_NOW) {
            if (st().verbose) std::printf("Found request on message queue to run the queue now.\n");
            send(LVQD_START, user(), false);
        }
    }
    double now = now_seconds();
    // The poll runs every 50 ms, but the daemon is asked only after more than half a second. Where
    // remote jobs are enabled, passes 0, 2, 4 fetch the local list and 1, 3, 5 the remote one.
    if (now - st().last_refresh > 0.5) {
        bool remote = st().remote && (st().passes % 2 == 1);
        st().passes++;
        Refresh(remote);
        // The clock is read again after Refresh, so a slow daemon still gets a pause before the
        // next request.
        st().last_refresh = now_seconds();
    }
    // An Xt timeout fires once, so the poll lives on only by arming itself again. Doing it last
    // means that two polls are never pending together.
    gxMonitorTimeoutID = XtAppAddTimeOut(gsAppContext, 50, MonitorJobMessageQueue, nullptr);
}

void QuitCB(void*) {
    shutdown_and_exit(0);
}

void HelpCB(void*) {
    WMPresentHelp("LVQman");
}

// Called by the toggle and, through it, by restore_start_at. Start Now and the time row exclude
// each other, so each branch sets both.
void StartAtToggle(void*) {
    bool on = XmToggleButtonGetState(ui().start_later);
    st().start_later = on;
    if (on) {
        XtSetSensitive(ui().start_now, False);
        set_time_row_shown(true);
        SetStartAtTime(false);
    } else {
        st().start_at = 0;
        // A start time of 0 cancels the schedule; for user "me" the request is "me;0".
        send(LVQD_START_AT, user() + ";0", true);
        XtSetSensitive(ui().start_now, True);
        set_time_row_shown(false);
    }
}

void DeleteAllCB(void*) {
    if (!gsTheJobList) return;
    // WMConfirm returns 1 for Yes, and anything else leaves the queue as it is.
    if (WMConfirm("Are you sure you want to\ndelete all your Queued Jobs?") != 1) return;
    std::string me = user();
    for (const QueueJob* job = gsTheJobList; job; job = job->next) {
        // Only jobs that still wait are deleted. The user's running job is left alone, as Cancel
        // Job is there for that.
        if (job->owner != me || job->state != LVQ_STATE_QUEUED) continue;
        send(LVQD_DELETE, me + ";" + std::to_string(job->id), true);
    }
    // Comes after the loop, because a refresh may free the very list the loop walks through.
    Refresh(st().remote);
}

void StartQueue(void*) {
    send(LVQD_START, user(), false);
}

void ClearFailedCB(void*) {
    send(LVQD_CLEAR_FAILED, user(), false);
}

void CancelRunningJob(void*) {
    send(LVQD_STOP, user(), false);
}

// AM or PM is stored by ampm_cb before this call and sent only by Change It or the toggle, so
// nothing is left to do here.
void DialAmPmCB(void*) {}

void XDND_cb(const char* text, void*) {
    std::vector<std::string> collected;
    std::string all = text ? text : "";
    size_t start = 0;
    // Using <= gives empty text one pass, and start = end + 1 ends the loop after the last piece.
    // "a\r\nb" splits into "a", an empty piece and "b"; the empty one is dropped below.
    while (start <= all.size()) {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        if (st().verbose) std::printf("XDND_cb: Token: %s\n", line.c_str());
        line = DropPath(line);
        if (line.empty()) continue;
        struct stat sb;
        bool folder = stat(line.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
        // Folders and image files are gathered, so that one ChainForge opens with all of them.
        // Executable files are queued one by one as they are met, and anything else gets a warning
        // without stopping the rest of the drop.
        if (folder || IMCheckFile(line.c_str()) == 0) {
            collected.push_back(line);
        } else if (!is_executable_file(line)) {
            WMShowWarning("%s \nis not a valid file for Queue Manager processing.", line.c_str());
        } else {
            add_job_to_queue(line);
        }
    }
    if (!collected.empty()) start_chainforge(collected);
}

}  // extern "C"
