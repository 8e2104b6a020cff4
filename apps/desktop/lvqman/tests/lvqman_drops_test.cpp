// LVQman's drops, remote pane and help, driven in-process as ctuser: files
// and folders dropped together start one ChainForge, an image window dragged
// onto the job table starts it with the window's saved file, a remote task
// template is listed under "Remote Jobs:", and Help shows the staged page in
// the help viewer.
#include "lvqman_fixture.hpp"
// Motif after the fixture (gtest first).
#include <Xm/Xm.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ct_platform/table_widget.h"
#include "ct_test/layout_check.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session_records.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "lvqman.hpp"
#include "motif_drag.hpp"
#include "postprocess/queue_client.h"
#include "xdnd_source.hpp"
#include "xt_pump.hpp"

using namespace lvqman_test;

namespace {

// Handles X events and the poll until `cond` holds, at most `timeout`.
bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 30s) {
    return formkit_test::pump_until(gsAppContext, cond, timeout);
}

// Runs the manager inside the test's own child process, so a test can reach its widgets and
// callbacks directly. The destructor also runs when a later CHILD_CHECK throws, which closes the
// manager's queue before TearDown looks for queues left behind.
struct ManagerHere {
    ManagerHere() {
        char name[] = "LVQman";
        char* argv[] = {name, nullptr};
        CHILD_CHECK(lvqman::Start(1, argv) == lvqman::kRunLoop);
    }
    ~ManagerHere() { iCloseLVQmanQueue(); }
};

// A program of the base that writes its arguments, one a line, to `record`.
void install_recorder(ct_test::CtuserBase& base, const std::string& name,
                      const std::string& record) {
    const std::string stub = base.file(name + ".stub");
    // The arguments go to a temporary name that is then moved into place, so a polling test sees
    // either no record or a complete one. The quoted "$@" keeps a path with spaces on one line;
    // `record` itself stands in single quotes and so must not contain one.
    ct_test::write_file(stub, "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" +
                                  record + ".tmp' '" + record + "'\n");
    // ASSERT_TRUE returns from this helper only; the calling test is marked as failed but goes on.
    ASSERT_TRUE(base.install_program(stub, name));
}

TEST_F(LVQmanTest, FilesAndFoldersDroppedTogetherStartOneChainForgeWithAll) {
    start_daemon();
    const std::string record = base_.file("chainforge.argv");
    install_recorder(base_, "ChainForge", record);
    // The space in the name shows that a path reaches the program as one argument.
    const std::string image = base_.file("a b.lv"), folder = base_.file("raw");
    as_ctuser([&] {
        CHILD_CHECK(mkdir(folder.c_str(), 0700) == 0);
        CHILD_CHECK(IMOpen(40, image.c_str(), "new") == 0);
        CHILD_CHECK(IMCrHdr3(40, 4, 4, 1, 1, 1, 1, 0, 6) == 0);
        CHILD_CHECK(IMWrHdr2(40, 1) == 0);
        IMClose(40);
        ManagerHere manager;
        // Calls the drop callback directly with the text of a URI list, one CRLF-ended line per
        // item, so no X drag is involved.
        XDND_cb(("file://" + image + "\r\nfile://" + folder + "\r\n").c_str(), nullptr);
        CHILD_CHECK(
            pump_until([&] { return ct_test::read_file(record) == image + "\n" + folder + "\n"; }));
    });
}

TEST_F(LVQmanTest, AnExecutableScriptDraggedOntoTheTableIsQueued) {
    start_daemon();
    const std::string script = base_.file("drag_task.sh");
    const std::string display = xvfb_.display();
    as_ctuser([&] {
        ct_test::write_file(script, "#!/bin/bash\ntrue\n");
        CHILD_CHECK(chmod(script.c_str(), 0700) == 0);
        ManagerHere manager;
        Widget table = lvqman::ui().table;
        // Before the table is realized its window id is 0, and its position could not be
        // translated below.
        CHILD_CHECK(pump_until([&] { return XtIsRealized(table) && XtWindow(table) != 0; }));
        // The drop is addressed to the top-level window, while the point given with it lies inside
        // the table.
        Window target = XtWindow(lvqman::ui().shell), child = 0;
        int x = 0, y = 0;
        // Turns the point (10, 10) of the table into root window coordinates, which the drag
        // source in the other process can use.
        XTranslateCoordinates(XtDisplay(table), XtWindow(table),
                              DefaultRootWindow(XtDisplay(table)), 10, 10, &x, &y, &child);
        // The manager reaps every child itself: the source reports through a pipe.
        int fds[2];
        CHILD_CHECK(pipe(fds) == 0);
        // Text still buffered at the fork would exist in both processes and could be written
        // twice.
        std::fflush(nullptr);
        // The source needs a process of its own because the manager here has to keep handling
        // events while the drag goes on.
        pid_t pid = fork();
        CHILD_CHECK(pid >= 0);
        if (pid == 0) {
            auto r = formkit_test::drag_and_drop(display, target, x, y, "file://" + script + "\r\n",
                                                 {"text/uri-list"});
            char result = r.finished ? 'f' : 'n';
            // _exit runs no destructors, so the copy of `manager` in this process does not close
            // the queue that the real one still uses.
            _exit(write(fds[1], &result, 1) == 1 ? 0 : 1);
        }
        close(fds[1]);
        // A blocking read would stop the event loop, and the drag would wait for answers the
        // manager could not give. Without data the read returns -1 and pumping goes on.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char result = 0;
        CHILD_CHECK(pump_until([&] { return read(fds[0], &result, 1) == 1; }));
        close(fds[0]);
        CHILD_CHECK(result == 'f');
        // The job reaches the table by way of the daemon, so the row appears some time after the
        // drop has finished. The cell shows the script's base name, not its full path.
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(table) == 1 &&
                   table::TableCell(table, 0, 3) == "drag_task.sh";
        }));
    });
}

// With a session of ctuser and a Motif drag source of the test.
class LVQmanSessionTest : public LVQmanTest {
  protected:
    void SetUp() override {
        LVQmanTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before `base_` is used.
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* p : {"session_launcher", "Monitor"})
            ASSERT_TRUE(base_.stage_program(p)) << p << " is not staged";
        ASSERT_TRUE(base_.install_program(MOTIF_DRAG_SOURCE, "motif_drag_source"));
        // The session's segments under an identity of this test alone.
        base_.setenv("CT_IPC_UID", std::to_string(3000000u + unsigned(getpid()) % 1000000u));
        base_.setenv("CT_SIZE", "64");
    }
};

// A never-saved image window dragged onto the job table warns and starts
// nothing; once the window has a saved file, the same drag starts ChainForge
// with that file. Both sides are Motif: the table's drop site takes the
// "STRING" of the drag.
TEST_F(LVQmanSessionTest, AnImageWindowDraggedOntoTheTableStartsChainForgeWithItsFile) {
    start_daemon();
    const std::string record = base_.file("chainforge.argv");
    install_recorder(base_, "ChainForge", record);
    const std::string saved = base_.file("cells.lv"), sink = base_.file("dialogs.txt");
    const std::string ready = base_.file("source.txt"), done = base_.file("drag.txt");
    const std::string display = xvfb_.display();
    as_ctuser([&] {
        const std::string launcher = base_.program("session_launcher");
        const std::string session_log = base_.file("session.log");
        CHILD_CHECK(ct_test::run_program({launcher, "start"}, session_log) == 0);
        // Stops the session even when a check throws. It is declared before the manager and so
        // destroyed after it, which keeps the session up until the manager has closed.
        struct StopSession {
            std::string launcher, log;
            ~StopSession() { ct_test::run_program({launcher, "stop"}, log); }
        } stop{launcher, session_log};
        CHILD_CHECK(IMOpen(40, saved.c_str(), "new") == 0);
        CHILD_CHECK(IMCrHdr3(40, 4, 4, 1, 1, 1, 1, 0, 6) == 0);
        CHILD_CHECK(IMWrHdr2(40, 1) == 0);
        IMClose(40);
        int window = 1;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "new"));
        CHILD_CHECK(info != nullptr);
        // Fills in the header by hand as an 8 by 8 image with one section, wave and time point. No
        // file name is attached yet, which is the case the first drag needs.
        info->header.nx = info->header.ny = 8;
        info->header.sectionCount = 1;
        info->header.waveCount = 1;
        info->header.timeCount16 = 1;
        info->header.pixelMode = 6;
        CHILD_CHECK(iscrial_(&window) == 1);
        // From here on dialog texts are collected in `sink`, where the checks after each drag
        // count the warnings.
        CHILD_CHECK(WMSetDialogHook(sink.c_str()) == 1);

        ManagerHere manager;
        Widget table = lvqman::ui().table;
        CHILD_CHECK(pump_until([&] { return XtIsRealized(table) && XtWindow(table) != 0; }));
        Dimension width = 0, height = 0;
        XtVaGetValues(table, XmNwidth, &width, XmNheight, &height, nullptr);
        int x = 0, y = 0;
        Window child = 0;
        // The middle of the table in root window coordinates; both drags end there.
        XTranslateCoordinates(XtDisplay(table), XtWindow(table),
                              DefaultRootWindow(XtDisplay(table)), width / 2, height / 2, &x, &y,
                              &child);
        pid_t source = formkit_test::start_motif_drag_source(
            display, base_.program("motif_drag_source"), "1", 700, 600, ready);
        CHILD_CHECK(source > 0);
        // Ends the drag source on every way out of the body, including a failed check.
        struct EndSource {
            pid_t pid;
            ~EndSource() { kill(pid, SIGTERM); }
        } end_source{source};
        unsigned long source_window = 0;
        CHILD_CHECK(pump_until(
            [&] { return (source_window = formkit_test::motif_drag_source_window(ready)) != 0; }));
        auto dropped = [&] {
            // The drop site took the drop (XmDROP_SUCCESS).
            return contains(ct_test::read_file(ready), "dropped 1\n") && exists(done);
        };

        formkit_test::motif_drag(display, source_window, ready, x, y, done);
        // The missing record is checked together with the finished drop: the table took the drag,
        // yet no ChainForge has written its arguments.
        CHILD_CHECK(pump_until([&] { return dropped() && !exists(record); }));
        // Comparing the whole list also proves that the first drag raised exactly one warning.
        CHILD_CHECK(formkit::read_dialog_texts(sink, "WARNING") ==
                    std::vector<std::string>{"Input window is invalid. \n\nYou must be viewing a "
                                             "locally-saved\nimage file."});

        CHILD_CHECK(IMOpen(1, "1", "old") == 0);
        // Attaches the saved file's name to window 1, the only change to the window between the
        // two drags.
        CHILD_CHECK(IWAlFilename(1, 0, saved.c_str()) == 1);
        IMClose(1);
        // Both files still tell of the first drop, so `dropped` would be true at once. They are
        // removed, and `ready` is written again with the window id alone, without the "dropped 1"
        // line.
        std::remove(ready.c_str());
        std::remove(done.c_str());
        ct_test::write_file(ready, std::to_string(source_window) + "\n");
        formkit_test::motif_drag(display, source_window, ready, x, y, done);
        CHILD_CHECK(pump_until([&] { return ct_test::read_file(record) == saved + "\n"; }));
        CHILD_CHECK(pump_until(dropped));
        // Still the one warning of the first drag, so the second raised none.
        CHILD_CHECK(formkit::read_dialog_texts(sink, "WARNING").size() == 1);
    });
}

TEST_F(LVQmanTest, ARemoteTemplateIsListedUnderRemoteJobsAndClearFailedIsSent) {
    // Has to be set before start_daemon, since a running process does not see later changes to the
    // environment it was started with.
    base_.setenv("LV_ENABLE_RCS", "true");
    start_daemon();
    const std::string remote = base_.file("cell_RCStemplate.txt");
    const std::string log = daemon_log_;
    as_ctuser([&] {
        ct_test::write_file(remote, "remote task\n");
        CHILD_CHECK(chmod(remote.c_str(), 0600) == 0);
        ManagerHere manager;
        CHILD_CHECK(lvqman::ui().remote_table != nullptr);
        CHILD_CHECK(lvqman::ui().clear_failed != nullptr);
        QueueManagerRequest request{};
        request.mtype = LVQ_REQ_ADD_JOB;
        std::snprintf(request.mtext, sizeof request.mtext, "%s", remote.c_str());
        // Puts the request straight into the manager's own queue, as a submitting program would.
        // The length counts the path and its terminating zero.
        CHILD_CHECK(msgsnd(msgqid, &request, remote.size() + 1, 0) == 0);
        Widget table = lvqman::ui().remote_table;
        // The remote table shows the full path in its first column, unlike the job table, where a
        // script appears by its base name.
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(table) == 1 && table::TableCell(table, 0, 0) == remote &&
                   table::TableCell(table, 0, 1) == "Queued";
        }));
        // Not a local job.
        CHILD_CHECK(table::TableRowCount(lvqman::ui().table) == 0);
        // Runs the button's callbacks directly instead of simulating a click; the daemon's log
        // then shows that the request arrived.
        XtCallCallbacks(lvqman::ui().clear_failed, XmNactivateCallback, nullptr);
        CHILD_CHECK(pump_until([&] { return contains(ct_test::read_file(log), "CLEAR_FAILED"); }));
    });
}

TEST_F(LVQmanTest, HelpShowsTheStagedPage) {
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    const std::string page = std::string(stage) + "/help/LVQman.html";
    ASSERT_TRUE(exists(page)) << "the help page is not staged";
    const std::string staged = base_.base() + "/help/LVQman.html";
    // copy_file throws when the source is missing or the target exists; the check above covers the
    // first case.
    std::filesystem::copy_file(page, staged);
    const std::string record = base_.file("help.argv");
    // The recorder takes the viewer's place, so this test checks only that the viewer is started
    // with the page's path as its single argument.
    install_recorder(base_, "WMShowHelp", record);
    start_daemon();
    as_ctuser([&] {
        ManagerHere manager;
        HelpCB(nullptr);
        CHILD_CHECK(pump_until([&] { return ct_test::read_file(record) == staged + "\n"; }));
    });
}

TEST_F(LVQmanTest, HelpOpensTheViewerOnThePage) {
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    std::filesystem::copy_file(std::string(stage) + "/help/LVQman.html",
                               base_.base() + "/help/LVQman.html");
    // Here the real viewer is staged instead of a recorder, so the page must actually be
    // displayed.
    ASSERT_TRUE(base_.stage_program("WMShowHelp")) << "WMShowHelp is not staged";
    base_.setenv("WM_NAME_WINDOWS", "1");
    base_.setenv("WM_NAME_CONTENTS", "1");
    const std::string display = xvfb_.display();
    start_daemon();
    as_ctuser([&] {
        ManagerHere manager;
        // True when a window name begins with `prefix`. The names are read from the display on
        // each call, so it can be polled both for a window appearing and for one going away.
        auto shown = [&](const std::string& prefix) {
            for (const std::string& n : ct_test::window_names(display))
                if (n.rfind(prefix, 0) == 0) return true;
            return false;
        };
        HelpCB(nullptr);
        CHILD_CHECK(pump_until([&] {
            return shown(
                "text:Celestor Queue Manager\n======================\n\nThe queue manager shows "
                "the processing jobs waiting on this workstation");
        }));
        // The viewer's window carries the page's title (the manager's own
        // names its host as well).
        const std::vector<std::string> names = ct_test::window_names(display);
        // Whole names are compared, so neither the longer "text:" name nor the manager's own title
        // is counted.
        CHILD_CHECK(std::count(names.begin(), names.end(), "Celestor Queue Manager") == 1);
        CHILD_CHECK(ct_test::read_file(gui_log_).find("help viewer") == std::string::npos);
        WMStopHelpProc();
        // Waits until the page's text is gone from the display, which shows that the viewer really
        // closed and does not outlive the test.
        CHILD_CHECK(pump_until([&] { return !shown("text:Celestor Queue Manager"); }));
    });
}

}  // namespace
