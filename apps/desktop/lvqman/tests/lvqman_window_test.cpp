// LVQman's window driven in-process (as ctuser, under Xvfb) against lvqd:
// queueing, running, cancelling and refusing jobs; every control whole.
#include "lvqman_fixture.hpp"
// Motif after the fixture (gtest first).
#include <Xm/MessageB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "ct_platform/table_widget.h"
#include "ct_test/layout_check.hpp"
#include "formkit/formkit.h"
#include "lvqman.hpp"
#include "postprocess/queue_client.h"
#include "queue_model.hpp"
#include "xt_pump.hpp"

using namespace lvqman_test;

namespace {

// Handles X events and the poll until `cond` holds, at most `timeout`.
bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 30s) {
    // Nothing else in these tests dispatches the manager's events: the in-process manager gets its
    // X events and its poll timer only while this runs. A test has to pump, not sleep, for a
    // queued request or a status change to show up.
    return formkit_test::pump_until(gsAppContext, cond, timeout);
}

// Handles events through `passes` more refreshes.
void pump_refreshes(int passes) {
    // The goal is fixed on entry, so a refresh that is already counted does not help: with the
    // count at 7 and 4 passes the wait goes on to 11.
    long until = lvqman::RefreshCount() + passes;
    pump_until([&] { return lvqman::RefreshCount() >= until; });
}

// Starts the manager in this process; the guard removes its pid file and
// queue also when a check fails.
struct ManagerHere {
    // Start has to answer kRunLoop, the result that leaves the event loop to the caller; the tests
    // then run that loop piecewise through pump_until.
    ManagerHere() {
        char name[] = "LVQman";
        char* argv[] = {name, nullptr};
        CHILD_CHECK(lvqman::Start(1, argv) == lvqman::kRunLoop);
    }
    // The guard is declared first in each child body, so it is destroyed last, after the checks
    // that still need the queue.
    ~ManagerHere() { iCloseLVQmanQueue(); }
};

// Sends a job path to the manager as a message on its request queue. The caller has a ManagerHere
// running and pumps afterwards, because the receiver is this same process. The size counts the
// text and its closing NUL but not mtype, as msgsnd wants it: "/a.sh" goes out as 6 bytes.
void queue_request(const std::string& path) {
    QueueManagerRequest request{};
    request.mtype = LVQ_REQ_ADD_JOB;
    std::snprintf(request.mtext, sizeof request.mtext, "%s", path.c_str());
    CHILD_CHECK(msgsnd(msgqid, &request, path.size() + 1, 0) == 0);
}

// The interpreter line is put in front of `body`. The mode is set by chmod and not left to the
// creation of the file, since the umask would take bits away: 0775 has to arrive with its group
// write bit for the refusal test.
void write_script(const std::string& path, const std::string& body, mode_t mode = 0700) {
    FILE* f = std::fopen(path.c_str(), "w");
    CHILD_CHECK(f);
    std::fprintf(f, "#!/bin/bash\n%s", body.c_str());
    std::fclose(f);
    CHILD_CHECK(chmod(path.c_str(), mode) == 0);
}

// XmTextFieldGetString hands out an allocated copy that the caller frees; XtFree takes a null
// pointer too, so both cases share one way out.
std::string text_of(Widget w) {
    char* s = XmTextFieldGetString(w);
    std::string t = s ? s : "";
    XtFree(s);
    return t;
}

// Rows and columns count from 0. The tests read the number in column 0, the owner in 1, the state
// in 2 and the file name without its directory in 3; column 4 holds the box with the delete
// button.
std::string cell(int row, int column) {
    return table::TableCell(lvqman::ui().table, row, column);
}

// Runs the activate callbacks directly, with no pointer event and null call data. Xt does not look
// at the sensitivity here, so a greyed button would react as well; tests that care check
// XtIsSensitive on their own.
void press(Widget w) {
    XtCallCallbacks(w, XmNactivateCallback, nullptr);
}

// Dumps the shell with xwd and counts the pixels unlike the background in
// a widget's rectangle.
long ink_in(Widget w, const std::string& dump) {
    // xwd is a client with its own connection, so the drawing requests still buffered here must be
    // handled by the server before the dump. Every failure on the way returns -1, which lies below
    // any count a caller waits for and so leads to another try.
    Widget shell = lvqman::ui().shell;
    XSync(XtDisplay(shell), False);
    std::string command = "xwd -silent -id " + std::to_string(XtWindow(shell)) + " -out " + dump;
    if (std::system(command.c_str()) != 0) return -1;
    Window child;
    int x = 0, y = 0;
    // The dump starts at the shell's origin, so the widget's corner is needed in shell
    // coordinates, however deeply the widget is nested.
    XTranslateCoordinates(XtDisplay(w), XtWindow(w), XtWindow(shell), 0, 0, &x, &y, &child);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    // The Python script takes the header as big-endian 32-bit words, skips the header and 12 bytes
    // per colour entry, and reads pixels of four bytes in the byte order the header names. With
    // 400 bytes per line, pixel (2, 1) lies 408 bytes into the image. The background is the pixel
    // one step in from the widget's corner, so that spot must carry no text.
    std::string script = dump + ".py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return -1;
    std::fputs(
        "import struct, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "h = struct.unpack('>25I', data[:100])\n"
        "size, width, height, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], "
        "h[19]\n"
        "off = size + 12 * ncolors\n"
        "x, y, w, hh = [int(v) for v in sys.argv[2:6]]\n"
        "fmt = '<I' if order == 0 else '>I'\n"
        "px = lambda i, j: struct.unpack_from(fmt, data, off + j * bpl + i * 4)[0] & 0xffffff\n"
        "bg = px(x + 1, y + 1)\n"
        "print(sum(1 for j in range(y, y + hh) for i in range(x, x + w) if px(i, j) != bg))\n",
        f);
    std::fclose(f);
    std::string run = "python3 " + script + " " + dump + " " + std::to_string(x) + " " +
                      std::to_string(y) + " " + std::to_string(width) + " " +
                      std::to_string(height);
    FILE* p = popen(run.c_str(), "r");
    if (!p) return -1;
    long count = -1;
    // A script that stops with an error prints no number, and that becomes -1 instead of a count
    // of 0, which would mean an empty widget.
    if (std::fscanf(p, "%ld", &count) != 1) count = -1;
    pclose(p);
    return count;
}

}  // namespace

TEST_F(LVQmanTest, AQueuedJobIsShownRunsWithItsStatusAndLeavesWhenFinished) {
    start_daemon();
    std::string home = base_.home();
    as_ctuser([&] {
        ManagerHere manager;
        std::string job = home + "/alpha_task.sh";
        // The status file has the percent on its first line and the message on the second. The
        // doubled backslashes leave `\n` for the shell's printf to expand. The loop holds the job
        // at 50 until the file "go" exists, so the running state can be checked without racing the
        // job's end.
        write_script(job, "export STATUS_FILE='" + home +
                              "/alpha.status'\n"
                              "printf '50\\nHalfway there\\n' > \"$STATUS_FILE\"\n"
                              "while [ ! -e '" +
                              home +
                              "/go' ]; do sleep 0.05; done\n"
                              "printf '100\\nDone\\n' > \"$STATUS_FILE\"\n");
        CHILD_CHECK(text_of(lvqman::ui().current_job) == " < local queue not running > ");
        queue_request(job);
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(lvqman::ui().table) == 1 && cell(0, 2) == "Queued";
        }));
        CHILD_CHECK(cell(0, 0) == "1");
        CHILD_CHECK(cell(0, 1) == lvqman::UserName());
        CHILD_CHECK(cell(0, 3) == "alpha_task.sh");
        CHILD_CHECK(table::TableRowSensitive(lvqman::ui().table, 0));
        // On screen: the state cell carries text, the empty cell of the
        // same row does not.
        Widget state = table::TableCellWidget(lvqman::ui().table, 0, 2);
        // Drawing follows the table update only as events are handled, so the dump is repeated
        // while pumping. More than 20 pixels must differ from the background; a failed dump counts
        // as -1 and is tried again.
        CHILD_CHECK(pump_until([&] { return ink_in(state, home + "/queued.xwd") > 20; }, 15s));

        press(lvqman::ui().start_now);
        CHILD_CHECK(pump_until([&] {
            return lvqman::shown().percent == 50 && lvqman::shown().message == "Halfway there";
        }));
        // shown() is the manager's own record; reading the text fields as well proves that the
        // record reached the widgets.
        CHILD_CHECK(text_of(lvqman::ui().current_job) == "alpha_task.sh");
        CHILD_CHECK(text_of(lvqman::ui().message) == "Halfway there");
        CHILD_CHECK(cell(0, 2) == "Running");
        CHILD_CHECK(XtIsSensitive(lvqman::ui().cancel));

        // Creating this file lets the script leave its loop, write its last status and end.
        FILE* go = std::fopen((home + "/go").c_str(), "w");
        CHILD_CHECK(go);
        std::fclose(go);
        // The row and the current-job text are awaited together, since either alone could be seen
        // in a state where the other is still old.
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(lvqman::ui().table) == 0 &&
                   lvqman::shown().name == " < local queue not running > ";
        }));
        CHILD_CHECK(!XtIsSensitive(lvqman::ui().cancel));
    });
}

TEST_F(LVQmanTest, CancelEndsTheRunningJobBySigquitAndPausesTheQueue) {
    start_daemon();
    std::string home = base_.home();
    std::string log = daemon_log_;
    as_ctuser([&] {
        ManagerHere manager;
        std::string engine = home + "/long_engine";
        // The engine turns SIGQUIT into exit status 2, the value looked for in the daemon's log; a
        // job killed by SIGKILL could not run the trap. Bash runs a trap only after its foreground
        // command ends, so the short sleep keeps the answer quick.
        write_script(engine, "trap 'exit 2' QUIT\nwhile :; do sleep 0.05; done\n", 0755);
        std::string first = home + "/long_task.sh";
        // `exec` puts the engine in the place of the script's process, so the engine's exit status
        // is the job's.
        write_script(first, "export STATUS_FILE='" + home +
                                "/long.status'\n"
                                "printf '5\\nWorking\\n' > \"$STATUS_FILE\"\n"
                                "exec '" +
                                engine + "'\n");
        std::string second = home + "/later_task.sh";
        write_script(second, "touch '" + home + "/later_ran'\n");
        queue_request(first);
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 1; }));
        press(lvqman::ui().start_now);
        CHILD_CHECK(pump_until([&] {
            return lvqman::shown().message == "Working" && XtIsSensitive(lvqman::ui().cancel);
        }));
        press(lvqman::ui().cancel);
        CHILD_CHECK(pump_until([&] { return contains(ct_test::read_file(log), "exit status 2"); }));
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 0; }));

        // Paused: a new job stays queued.
        queue_request(second);
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(lvqman::ui().table) == 1 && cell(0, 2) == "Queued";
        }));
        // That a job does not start can only be seen by giving it time. Four more refreshes are
        // four chances for the table to show another state than "Queued".
        pump_refreshes(4);
        CHILD_CHECK(cell(0, 2) == "Queued");
        CHILD_CHECK(!exists(home + "/later_ran"));
        CHILD_CHECK(lvqman::shown().name == " < local queue not running > ");
    });
}

// Job files that another user could have written, or that a link names,
// never reach the daemon.
TEST_F(LVQmanTest, RefusesJobFilesOfAnotherOwnerWritableByTheGroupOrBehindALink) {
    // The foreign file is made by the test process itself; only when that runs as root does the
    // file have another owner than ctuser, who runs the manager.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
    start_daemon();
    std::string home = base_.home();
    std::string foreign = home + "/foreign_task.sh";
    ct_test::write_file(foreign, "#!/bin/bash\ntouch '" + home + "/foreign_ran'\n");
    // Group and others have no write bit here, so the owner alone is the reason for the refusal.
    ASSERT_EQ(chmod(foreign.c_str(), 0755), 0);  // root's own file
    std::string log = gui_log_;
    as_ctuser([&] {
        ManagerHere manager;
        std::string shared = home + "/shared_task.sh";
        // This file belongs to ctuser, so only the group write bit of 0775 can get it refused.
        write_script(shared, "touch '" + home + "/shared_ran'\n", 0775);
        // A link is refused even when it names the user's own script: what
        // it names can change between the check and the run.
        std::string own = home + "/own_task.sh", link = home + "/link_task.sh";
        // The target has the right owner and the mode 0700 and would pass by its own name, which
        // leaves the link as the only reason for a refusal.
        write_script(own, "touch '" + home + "/own_ran'\n");
        CHILD_CHECK(symlink(own.c_str(), link.c_str()) == 0);
        queue_request(shared);
        queue_request(foreign);
        queue_request(link);
        CHILD_CHECK(pump_until([&] {
            std::string text = ct_test::read_file(log);
            return contains(text, "shared_task.sh was refused") &&
                   contains(text, "foreign_task.sh was refused") &&
                   contains(text, "link_task.sh was refused");
        }));
        // The queue is started after the refusals, so a job that had slipped through would now get
        // its chance to run and leave its mark.
        press(lvqman::ui().start_now);
        pump_refreshes(4);
        CHILD_CHECK(table::TableRowCount(lvqman::ui().table) == 0);
        CHILD_CHECK(gsTheJobList == nullptr);
    });
    EXPECT_FALSE(exists(home + "/shared_ran"));
    EXPECT_FALSE(exists(home + "/foreign_ran"));
    // The link has no mark of its own: run through link_task.sh, the script would touch own_ran.
    EXPECT_FALSE(exists(home + "/own_ran"));
    EXPECT_FALSE(contains(ct_test::read_file(daemon_log_), "ADD"))
        << ct_test::read_file(daemon_log_);
}

// "Start Later" hands the daemon the computed start, and a manager started
// later shows the daemon's schedule rounded down to the quarter hour.
TEST_F(LVQmanTest, StartLaterSchedulesTheDaemonAndARestartShowsIt) {
    start_daemon();
    as_ctuser([&] {
        ManagerHere manager;
        // These globals are the time the window offers, here 9:45 PM, as 0 in StartAtAMPM stands
        // for PM. They are set before the toggle, because switching it on is what turns them into
        // a start.
        StartHR = 9;
        StartMN = 45;
        StartAtAMPM = 0;
        // The last argument makes Motif call the value-changed callbacks; without it the button
        // would only look pressed and no start would be set.
        XmToggleButtonSetState(lvqman::ui().start_later, True, True);
        CHILD_CHECK(!XtIsSensitive(lvqman::ui().start_now));
        CHILD_CHECK(XtIsManaged(lvqman::ui().time_row));
        time_t expected = lvqman::StartAtTime(time(nullptr), 9, 45, 0);
        CHILD_CHECK(lvqman::LastStartAt() == long(expected));
    });
    // The daemon now holds a start at 03:10: a new manager shows 3:00 AM and
    // schedules that.
    {
        int queue = msgget(daemon_key_, 0);
        ASSERT_GE(queue, 0);
        QueueDaemonRequest request{};
        // The text is the user, a semicolon and the start in seconds since the epoch; the size
        // sent includes the closing NUL.
        request.mtype = LVQD_START_AT;
        // Ten past three is off the quarter hour on purpose, so that the rounding in the next
        // manager can be seen.
        long at = long(lvqman::StartAtTime(time(nullptr), 3, 10, 1));
        std::snprintf(request.mtext, sizeof request.mtext, "ctuser;%ld", at);
        ASSERT_EQ(msgsnd(queue, &request, std::strlen(request.mtext) + 1, 0), 0);
        // The daemon has to take this message before the next manager asks for the schedule, or
        // the earlier 9:45 PM start could still be the answer.
        ASSERT_TRUE(ct_test::wait_until([&] {
            struct msqid_ds ds {};
            return msgctl(queue, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
        }));
    }
    as_ctuser([&] {
        ManagerHere manager;
        // 03:10 is cut to 3:00, with 1 for AM. The manager set these by itself at startup, as
        // nothing in this child wrote them.
        CHILD_CHECK(StartHR == 3 && StartMN == 0 && StartAtAMPM == 1);
        CHILD_CHECK(XmToggleButtonGetState(lvqman::ui().start_later));
        CHILD_CHECK(lvqman::LastStartAt() == long(lvqman::StartAtTime(time(nullptr), 3, 0, 1)));
        XmToggleButtonSetState(lvqman::ui().start_later, False, True);
        // 0 stands for no scheduled start, so switching the toggle off withdraws the time and
        // frees "Start Now" again.
        CHILD_CHECK(lvqman::LastStartAt() == 0);
        CHILD_CHECK(XtIsSensitive(lvqman::ui().start_now));
    });
}

namespace {

// Answers the next confirmation with Yes once it is shown.
void answer_yes_when_asked(XtPointer, XtIntervalId*) {
    // The leading "*" finds the dialog at any depth below the shell. An Xt timeout fires once, so
    // the function registers itself again every 20 ms until the dialog is managed; it therefore
    // has to be armed before the button that asks is pressed.
    Widget dialog = XtNameToWidget(lvqman::ui().shell, "*question");
    if (!dialog || !XtIsManaged(dialog)) {
        XtAppAddTimeOut(gsAppContext, 20, answer_yes_when_asked, nullptr);
        return;
    }
    XtCallCallbacks(XmMessageBoxGetChild(dialog, XmDIALOG_OK_BUTTON), XmNactivateCallback, nullptr);
}

}  // namespace

// No control lies on another, no label cuts its text (in the window tree and
// in a screenshot), and the current-job field shows the idle text whole.
TEST_F(LVQmanTest, TheWindowShowsEveryControlWhole) {
    start_daemon();
    const std::string home = base_.home();
    const std::string display = xvfb_.display();
    base_.setenv("WM_NAME_WINDOWS", "1");
    as_ctuser([&] {
        ManagerHere manager;
        Widget shell = lvqman::ui().shell;
        // XtIsRealized comes first because a widget has no window before that. IsViewable also
        // asks that all ancestors are mapped, which a screenshot needs.
        CHILD_CHECK(pump_until([&] {
            XWindowAttributes a{};
            return XtIsRealized(shell) &&
                   XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
                   a.map_state == IsViewable;
        }));
        pump_refreshes(2);
        XSync(XtDisplay(shell), False);
        // Faults are gathered into one string, so one failed check names all of them. It must be
        // empty to get past the first comparison, which lets the screenshot check use it again.
        std::string faults;
        for (const std::string& f : ct_test::layout_faults(display, XtWindow(shell)))
            faults += f + "\n";
        CT_CHECK_EQ(faults, std::string());
        // What the user sees: no text runs into the edge of its control.
        ct_test::XwdImage shot;
        std::string error;
        CHILD_CHECK(ct_test::grab_window(display, XtWindow(shell), home + "/window.xwd",
                                         home + "/xwd.log", &shot, &error));
        for (const std::string& f : ct_test::screenshot_faults(display, XtWindow(shell), shot))
            faults += f + "\n";
        CT_CHECK_EQ(faults, std::string());
        Widget field = lvqman::ui().current_job;
        CHILD_CHECK(text_of(field) == " < local queue not running > ");
        XmRenderTable fonts = nullptr;
        Dimension width = 0, margin = 0, shadow = 0, highlight = 0;
        XtVaGetValues(field, XmNrenderTable, &fonts, XmNwidth, &width, XmNmarginWidth, &margin,
                      XmNshadowThickness, &shadow, XmNhighlightThickness, &highlight, nullptr);
        XmString text = XmStringCreateLocalized(const_cast<char*>(" < local queue not running > "));
        // The text needs its own width plus margin, shadow and highlight on both sides: 180 pixels
        // of text with 5, 2 and 2 need 180 + 2 * 9 = 198.
        const int needed = XmStringWidth(fonts, text) + 2 * (margin + shadow + highlight);
        XmStringFree(text);
        // The smaller of the two equals `needed` exactly when the field is wide enough: a field of
        // 190 gives 190 against 198 and fails, one of 250 gives 198 and passes.
        CT_CHECK_EQ(std::min(needed, int(width)), needed);
    });
}

// The row's "X" deletes its job; "Delete My Queued Jobs" deletes the user's
// queued jobs but not the running one.
TEST_F(LVQmanTest, DeleteButtonsRemoveQueuedJobsButNotTheRunningOne) {
    start_daemon();
    std::string home = base_.home();
    as_ctuser([&] {
        ManagerHere manager;
        std::string running = home + "/busy_task.sh";
        write_script(running, "export STATUS_FILE='" + home +
                                  "/busy.status'\n"
                                  "printf '1\\nBusy\\n' > \"$STATUS_FILE\"\n"
                                  "while [ ! -e '" +
                                  home + "/go' ]; do sleep 0.05; done\n");
        queue_request(running);
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 1; }));
        press(lvqman::ui().start_now);
        // The first job must be running before the others are queued, so that it keeps row 0 and
        // the queued ones follow in rows 1 to 3.
        CHILD_CHECK(pump_until([&] { return lvqman::shown().message == "Busy"; }));
        for (const char* name : {"one", "two", "three"}) {
            std::string job = home + "/" + name + "_task.sh";
            write_script(job, "true\n");
            queue_request(job);
        }
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 4; }));
        CHILD_CHECK(cell(1, 3) == "one_task.sh");

        // The cell is a container with the "X" button as its only child. The children array
        // belongs to the widget and is not freed here.
        Widget box = table::TableCellWidget(lvqman::ui().table, 1, 4);
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(box, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        CHILD_CHECK(count == 1);
        press(children[0]);
        // The row count alone would not tell which job went; "two" moving up to row 1 shows that
        // it was "one".
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(lvqman::ui().table) == 3 && cell(1, 3) == "two_task.sh";
        }));

        // Armed before the press, since the confirmation appears as a result of it and the answer
        // has to come out of event handling.
        XtAppAddTimeOut(gsAppContext, 20, answer_yes_when_asked, nullptr);
        press(lvqman::ui().delete_all);
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 1; }));
        CHILD_CHECK(cell(0, 3) == "busy_task.sh");
        CHILD_CHECK(cell(0, 2) == "Running");

        // Lets the remaining job finish, so that no script is left looping when the manager and
        // daemon go.
        FILE* go = std::fopen((home + "/go").c_str(), "w");
        CHILD_CHECK(go);
        std::fclose(go);
        CHILD_CHECK(pump_until([&] { return table::TableRowCount(lvqman::ui().table) == 0; }));
    });
}
