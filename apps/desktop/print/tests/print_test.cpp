// The Print dialog in-process against a launched session under Xvfb: the
// print command and its page file, saving to a file, an unwritable
// temporary folder, resizing and deleting the window.

#include "monitor_session.hpp"
// clang-format off
#include "print_app.hpp"
// clang-format on

#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <regex>

#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"

namespace {

// No exit yet; the value differs from the 0 the tests wait for, so a recorded exit can be told
// apart.
int g_exit_status = -100;
// Stands in for the program's exit, so leaving the dialog records a status and the test process
// lives on to check it.
void record_exit(int status) {
    g_exit_status = status;
}

// Handles the program's events (the form library's dispatch included) until
// cond holds, waiting on the X connection between rounds; bounded.
bool pump_until(const std::function<bool()>& cond) {
    Display* display = XtDisplay(topshell);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        // The condition gets one last look at the deadline, so a late success still counts.
        if (std::chrono::steady_clock::now() > end) return cond();
        WMProcEvent(0);
        if (cond()) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // Wakes on data from the server or after 20 ms. The timeout also lets Xt timers and events
        // already in Xlib's queue be handled in the next round.
        poll(&fd, 1, 20);
    }
    return true;
}

// Types a name into the file chooser once it is shown and presses OK.
struct Choice {
    // The timer callback reads this through a pointer, so the Choice must outlive the print() call
    // that shows the chooser.
    std::string name;
};
// Runs from the event loop inside print(), which does not return until the chooser is answered. It
// is therefore queued before print() is called.
void choose_when_shown(XtPointer p, XtIntervalId*) {
    auto* choice = static_cast<Choice*>(p);
    // Over the window dialogs appear on.
    Widget dialog = nullptr;
    for (Widget shell : {baseshell, topshell})
        if (!dialog && shell) dialog = XtNameToWidget(shell, "file_chooser_popup.file_chooser");
    // The chooser may exist without being shown, as on a second save, so being managed is checked
    // too. Until then the timer sets itself again every 20 ms.
    if (!dialog || !XtIsManaged(dialog)) {
        XtAppAddTimeOut(WMRetAppContext(), 20, choose_when_shown, p);
        return;
    }
    XmTextFieldSetString(XtNameToWidget(dialog, "*name_field"),
                         const_cast<char*>(choice->name.c_str()));
    // Calls the button's callbacks directly, which needs no pointer event or window position.
    XtCallCallbacks(XtNameToWidget(dialog, "*ok"), XmNactivateCallback, nullptr);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives each test a session with window 1 open, a private temporary folder, a script that stands
// in for the printer and a file collecting dialog texts. Dialogs are answered from the pushed
// answers.
class Print : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    Print() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the session is used.
        if (HasFatalFailure()) return;
        tmp_ = env_.file("lvtmp");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        IWSetConfig("LV_TMP", tmp_.c_str());
        record_ = env_.file("record");
        // The copy matters because the page itself is removed once the command has run; tests read
        // the copy as record_ plus ".ps".
        script_ = env_.file("record.sh");
        // Records its arguments, the page's mode and a copy of it.
        ct_test::write_file(script_, "#!/bin/sh\necho \"$#:$1\" > " + record_ +
                                         "\nstat -c %a \"$1\" >> " + record_ + "\ncp \"$1\" " +
                                         record_ + ".ps\n");
        chmod(script_.c_str(), 0755);
        sink_ = env_.file("dialogs");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        ASSERT_NE(open_window(1, 64, 32), nullptr);
        std::vector<uint16_t> ramp(64 * 32);
        // The ramp starts again at 1000: pixel 999 holds 999, pixel 1000 holds 0 and the last one,
        // 2047, holds 47.
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i % 1000);
        ASSERT_TRUE(write_plane(1, 64, 32, 0, 0, 0, ramp));
        place(1, 200, 100);
        // The fixture gives up its own stream 1 before the program starts, as the page source
        // reads window 1 through a stream of that number.
        IMClose(1);
        g_exit_status = -100;
        psprint::set_exit(record_exit);
    }
    // Watches and event handling are cancelled while the session still exists; the base TearDown,
    // which ends it, comes last.
    void TearDown() override {
        // The program's watch of the image window ends with its session.
        WMCancelEventHandler(1, StructureNotifyMask);
        WMCancelDisplayChange(1);
        WMDisableIMWINEvent();
        psprint::reset();
        // The next test's window is its program's first, and its dialogs (the
        // file chooser) take that shell.
        WMForgetWindows();
        MonitorSession::TearDown();
    }
    void start_print() {
        char name[] = "Print", one[] = "1";
        char* argv[] = {name, one, nullptr};
        ASSERT_TRUE(psprint::start(2, argv));
    }
    std::string tmp_, record_, script_, sink_;
};

TEST_F(Print, CommandRunsOnAPrivatePageRemovedAfterwards) {
    IWSetConfig("LV_PRINT_COMMAND", script_.c_str());
    start_print();
    // The command carries a trailing space, which is why two spaces stand before the page's name
    // in the echoed line below.
    EXPECT_EQ(std::string(psprint::print_command()), script_ + " ");
    testing::internal::CaptureStdout();
    print(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string recorded = ct_test::read_file(record_);
    std::smatch m;
    // One argument, a name in the temporary folder with six random characters, and mode 600: the
    // page is readable by its owner alone.
    ASSERT_TRUE(std::regex_search(
        recorded, m, std::regex("^1:(" + tmp_ + "/image_temp_[A-Za-z0-9]{6}\\.ps)\n600\n$")))
        << recorded;
    const std::string page = m[1];
    EXPECT_EQ(out, "\nexecuting: " + script_ + "  " + page + "\n");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(ct_test::read_file(record_ + ".ps").rfind("%!\n%QEN PS Image Print-Out\n", 0), 0u);
    EXPECT_FALSE(exists(page));

    // The preview's page stays until the program ends.
    IWSetConfig("LV_PRINT_PREVIEW", "true");
    testing::internal::CaptureStdout();
    preview(nullptr);
    testing::internal::GetCapturedStdout();
    const std::string shown = psprint::temporary_page();
    ASSERT_FALSE(shown.empty());
    // The preview writes a page under a new name rather than reusing that of the printed one.
    EXPECT_NE(shown, page);
    EXPECT_TRUE(exists(shown));
    leave(nullptr);
    EXPECT_EQ(g_exit_status, 0);
    EXPECT_FALSE(exists(shown));
}

TEST_F(Print, SavingToAnExistingFileAsksFirst) {
    start_print();
    *psprint::print_to_file() = 1;
    const std::string target = env_.file("saved.ps");
    ct_test::write_file(target, "old");
    Choice choice{target};
    // The answer is queued before print(), because the question comes up inside that call. 0
    // declines, 1 further down accepts.
    WMPushDialogAnswer(0);
    XtAppAddTimeOut(WMRetAppContext(), 0, choose_when_shown, &choice);
    testing::internal::CaptureStdout();
    print(nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ct_test::read_file(target), "old");
    // Declining leaves the target untouched and keeps the temporary page, unlike a finished save,
    // which leaves no page name behind.
    const std::string kept = psprint::temporary_page();
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "CONFIRM"),
              (std::vector<std::string>{target + " Exists!\nDo You Want To Overwrite It?"}));

    WMPushDialogAnswer(1);
    XtAppAddTimeOut(WMRetAppContext(), 0, choose_when_shown, &choice);
    testing::internal::CaptureStdout();
    print(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string page = ct_test::read_file(target);
    EXPECT_EQ(page.rfind("%!\n%QEN PS Image Print-Out\n", 0), 0u);
    EXPECT_NE(out.find("\nexecuting: cp " + tmp_ + "/image_temp_"), std::string::npos) << out;
    EXPECT_NE(out.find(".ps " + target + "\n"), std::string::npos) << out;
    EXPECT_TRUE(psprint::temporary_page().empty());
    // Only the saved file is left beside the target.
    DIR* d = opendir(env_.home().c_str());
    // Counts names that begin with the target's name, so a leftover such as "saved.ps" with a
    // suffix would raise it above 1.
    int beside = 0;
    while (dirent* e = readdir(d)) beside += std::string(e->d_name).rfind("saved.ps", 0) == 0;
    closedir(d);
    EXPECT_EQ(beside, 1);
    leave(nullptr);
}

TEST_F(Print, SavingOntoAFolderIsAnIncompleteFilename) {
    start_print();
    *psprint::print_to_file() = 1;
    const std::string folder = env_.file("pages");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Choice choice{folder};
    XtAppAddTimeOut(WMRetAppContext(), 0, choose_when_shown, &choice);
    testing::internal::CaptureStdout();
    print(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "ERROR"),
              (std::vector<std::string>{"Incomplete filename"}));
    EXPECT_EQ(out.find("executing:"), std::string::npos) << out;
    // Nothing written into the folder; the page is kept for another try.
    DIR* d = opendir(folder.c_str());
    // Names starting with a dot are left out, since every folder lists "." and "..".
    int entries = 0;
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0);
    EXPECT_TRUE(exists(psprint::temporary_page()));
    leave(nullptr);
}

TEST_F(Print, UnwritableTemporaryFolderStopsTheCommand) {
    IWSetConfig("LV_PRINT_COMMAND", script_.c_str());
    // Replaces the folder set in SetUp with one that is never created, so the page cannot be
    // opened for writing.
    IWSetConfig("LV_TMP", env_.file("missing").c_str());
    start_print();
    testing::internal::CaptureStdout();
    print(nullptr);
    // Not even the "executing" line is printed, and the script's missing record shows that the
    // command did not run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(exists(record_));
    const auto warnings = formkit::read_dialog_texts(sink_, "WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    // The warning is compared only up to the folder's path; what follows it is left open.
    EXPECT_EQ(warnings[0].rfind("Unable to write the PostScript page " + env_.file("missing"), 0),
              0u);
}

TEST_F(Print, ResizingRefitsAndDeletingTheWindowEnds) {
    start_print();
    psprint::Page& page = psprint::page();
    // A reference to the program's own page, so the wait below sees the refit as soon as the event
    // is handled.
    const float before = page.margin[2];
    place(1, 100, 200);
    // The window goes from wide to tall, which changes the top margin of the fitted page. That
    // margin is the sign that the resize has arrived.
    ASSERT_TRUE(pump_until([&] { return page.margin[2] != before; }));
    int x = 0, y = 0, w = 0, h = 0;
    // The expected size is asked of the session rather than taken as 100 by 200, so the check
    // holds for whatever area the window really got.
    ASSERT_EQ(IKRtDisArea(1, &x, &y, &w, &h), 1);
    EXPECT_EQ(page.win_width, w);
    EXPECT_EQ(page.win_height, h);

    ASSERT_EQ(IKDeleteWin(1, 1), 1);
    // Deleting the window must end the program by itself, with status 0 and no call to leave().
    EXPECT_TRUE(pump_until([] { return g_exit_status == 0; }));
}

TEST_F(Print, WindowGraphicsReachThePage) {
    ASSERT_GT(IKGrAddBox(1, -1, -1, 2, 0, 1, 3, 4, -1, 5, 6, 2), 0);
    // The parentheses would end or nest a PostScript string, so the page must show them escaped,
    // as a\(b\).
    ASSERT_GT(IKGrAddStr(1, -1, -1, "a(b)", 4, 1, 2, 2, -1, 2), 0);
    const float polygon[] = {1, 1, 9, 1, 9, 9};
    ASSERT_GT(IKGrAddPoly(1, polygon, 3, -1, -1, -1, 1, 2), 0);
    // A Z of -1 becomes "any section", so these texts are drawn whichever section is displayed.
    const float positions[] = {1, 1, -1, 5, 5, -1};
    const char* texts[] = {"one", "two"};
    const int colours[] = {1, 2};
    ASSERT_GT(IKGrAddMultStr(1, positions, -1, -1, 2, 8, texts, 3, colours, 2), 0);
    // The last argument is placement 1, window coordinates; the objects above use 2, data
    // coordinates. This line alone calls for the window overlay, and its width 3 is looked for
    // below.
    ASSERT_GT(IKGrAddLn(1, -1, -1, 3, 0, 1, 0, 0, -1, 20, 10, -1, 1), 0);
    IWSetConfig("LV_PRINT_COMMAND", script_.c_str());
    start_print();
    testing::internal::CaptureStdout();
    print(nullptr);
    testing::internal::GetCapturedStdout();
    // The script's copy is searched, as the page is gone by now. Each part must occur somewhere;
    // their order is not checked.
    const std::string page = ct_test::read_file(record_ + ".ps");
    for (const char* part :
         {"%----------------Initialize Data graphic overlay---------------------\n",
          "%----------------------Box Draw--------------------------\n  2 setlinewidth\n",
          "  (a\\(b\\)) show\n", "  closepath\n  fill\n",
          "%----------------------Character Multi-String Draw--------------------\n",
          " findfont 18 scalefont setfont\n  (one) show\n", "  (two) show\n",
          "%-------------------Window graphic overlay-------------------\n",
          "%-------------------Single Line Draw-------------------------------\n"
          "  3 setlinewidth\n"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
}

}  // namespace
