// LVQman's drops, remote pane and help, driven in-process as ctuser: files
// and folders dropped together start one ChainForge, a remote task template
// is listed under "Remote Jobs:", and Help shows the staged page.
#include "lvqman_fixture.hpp"
// Motif after the fixture (gtest first).
#include <Xm/Xm.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ct_platform/table_widget.h"
#include "imwin/imfile.h"
#include "lvqman.hpp"
#include "postprocess/queue_client.h"
#include "xdnd_source.hpp"

using namespace lvqman_test;

namespace {

bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 30s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        while (XtAppPending(gsAppContext)) XtAppProcessEvent(gsAppContext, XtIMAll);
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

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
    ct_test::write_file(stub, "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" +
                                  record + ".tmp' '" + record + "'\n");
    ASSERT_TRUE(base.install_program(stub, name));
}

TEST_F(LVQmanTest, FilesAndFoldersDroppedTogetherStartOneChainForgeWithAll) {
    start_daemon();
    const std::string record = base_.file("chainforge.argv");
    install_recorder(base_, "ChainForge", record);
    const std::string image = base_.file("a b.lv"), folder = base_.file("raw");
    as_ctuser([&] {
        CHILD_CHECK(mkdir(folder.c_str(), 0700) == 0);
        CHILD_CHECK(IMOpen(40, image.c_str(), "new") == 0);
        CHILD_CHECK(IMCrHdr3(40, 4, 4, 1, 1, 1, 1, 0, 6) == 0);
        CHILD_CHECK(IMWrHdr2(40, 1) == 0);
        IMClose(40);
        ManagerHere manager;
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
        CHILD_CHECK(pump_until([&] { return XtIsRealized(table) && XtWindow(table) != 0; }));
        Window target = XtWindow(lvqman::ui().shell), child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(XtDisplay(table), XtWindow(table),
                              DefaultRootWindow(XtDisplay(table)), 10, 10, &x, &y, &child);
        // The manager reaps every child itself: the source reports through a pipe.
        int fds[2];
        CHILD_CHECK(pipe(fds) == 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        CHILD_CHECK(pid >= 0);
        if (pid == 0) {
            auto r = formkit_test::drag_and_drop(display, target, x, y, "file://" + script + "\r\n",
                                                 {"text/uri-list"});
            char result = r.finished ? 'f' : 'n';
            _exit(write(fds[1], &result, 1) == 1 ? 0 : 1);
        }
        close(fds[1]);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char result = 0;
        CHILD_CHECK(pump_until([&] { return read(fds[0], &result, 1) == 1; }));
        close(fds[0]);
        CHILD_CHECK(result == 'f');
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(table) == 1 &&
                   table::TableCell(table, 0, 3) == "drag_task.sh";
        }));
    });
}

TEST_F(LVQmanTest, ARemoteTemplateIsListedUnderRemoteJobsAndClearFailedIsSent) {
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
        CHILD_CHECK(msgsnd(msgqid, &request, remote.size() + 1, 0) == 0);
        Widget table = lvqman::ui().remote_table;
        CHILD_CHECK(pump_until([&] {
            return table::TableRowCount(table) == 1 && table::TableCell(table, 0, 0) == remote &&
                   table::TableCell(table, 0, 1) == "Queued";
        }));
        // Not a local job.
        CHILD_CHECK(table::TableRowCount(lvqman::ui().table) == 0);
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
    std::filesystem::copy_file(page, staged);
    const std::string record = base_.file("help.argv");
    install_recorder(base_, "WMShowHelp", record);
    start_daemon();
    as_ctuser([&] {
        ManagerHere manager;
        HelpCB(nullptr);
        CHILD_CHECK(pump_until([&] { return ct_test::read_file(record) == staged + "\n"; }));
    });
}

}  // namespace
