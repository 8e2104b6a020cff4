// Uploads against the companion connector: the server-space check before
// upload tasks are queued (it logs in with the task's connection when the
// session is not connected, counts the inputs once per upload task and
// disconnects again), and the upload options dialog, also after a log-in
// typed into its connection panel.

#include <gtest/gtest.h>

#include <Xm/Xm.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "task_internal.hpp"
#include "vaultex/vaultex_access.h"
#include "vaultex/vaultex_utils.h"
#include "vaultex_fixture.hpp"

namespace {

// Collects each warning followed by "|", so an exact comparison shows the text, the order and the
// number of warnings. The string belongs to one process, so a child has to judge it itself or
// write it to a file for the parent.
std::string seen;
void keep_warning(const std::string& text) {
    seen += text + "|";
}

// The task must be set on the link first, because the cast relies on the link's options being
// those of an upload task. The fields written here are fixed arrays, and snprintf cuts a longer
// value and still terminates it.
void add_upload(int link, const char* credential) {
    vSetChainLinkTask(&gsChainLinks[link], TASK_SAVE_TO_WDS);
    auto* o = static_cast<WDSTaskOptions*>(gsChainLinks[link].options);
    std::snprintf(o->host, sizeof o->host, "localhost");
    std::snprintf(o->user, sizeof o->user, "%s", vaultex_test::kUser);
    std::snprintf(o->credential, sizeof o->credential, "%s", credential);
    std::snprintf(o->project, sizeof o->project, "P");
    std::snprintf(o->dataset, sizeof o->dataset, "D");
}

class UploadSpace : public vaultex_test::Vaultex {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        Vaultex::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        // Set before start(), so that what is launched from there can inherit it. The 2000 KB come
        // back as 1.95 Mb in the expected warnings (2000 / 1024).
        env_.dir().setenv("CT_VAULTEX_FREE_KB", "2000");
        start();
        if (HasFatalFailure()) return;
        input_ = env_.file("cells.lv");
        // Exactly 1024 KB. With the 5 % allowance that is 1075.2 KB, which fits once into 2000 KB
        // but not twice.
        vaultex_test::write_bytes(input_, std::vector<unsigned char>(1024 * 1024, 7));
        sink_ = env_.file("dialogs.txt");
    }

    // In a child joining the session: the check's result with `uploads`
    // upload tasks using `credential`, and whether the session is left
    // connected (+10).
    int check(int uploads, const char* credential) {
        // Local copies let the body work on plain strings instead of members of the fixture.
        const std::string input = input_, sink = sink_;
        return vaultex_test::as_other_program([&] {
            if (VAULTEX_AccessAttachToSession() != 0) return 90;
            WMSetDialogHook(sink.c_str());
            postprocess::set_warning_sink(keep_warning);
            vClearTaskChain();
            for (int i = 0; i < uploads; ++i) add_upload(i, credential);
            char* paths[] = {const_cast<char*>(input.c_str())};
            // A nonzero result is folded to 1, which keeps the sums apart: 0 fits, 1 refused, 10
            // and 11 the same with the session still connected. 90 means the child could not join
            // the session.
            int rc = postprocess::check_upload_space(1, paths) == 0 ? 0 : 1;
            if (VAULTEX_AccessConnected(nullptr, nullptr, nullptr)) rc += 10;
            // Only a number comes back from the child, so the warning texts travel through a file
            // beside the dialog record.
            std::FILE* f = std::fopen((sink + ".warn").c_str(), "w");
            if (f) std::fputs(seen.c_str(), f), std::fclose(f);
            return rc;
        });
    }

    // Has content to return only after check() has run, since the child writes the file at its
    // end.
    std::string warnings() const { return ct_test::read_file(sink_ + ".warn"); }

    std::string input_, sink_;
};

TEST_F(UploadSpace, InputsThatFitPassAndTheLoginIsUndone) {
    // 0 covers both halves of the test name: a log-in left open would give 10.
    EXPECT_EQ(check(1, vaultex_test::kPassword), 0);
    EXPECT_EQ(warnings(), "");
}

TEST_F(UploadSpace, EachUploadTaskCountsTheInputsAgain) {
    // 1024 KB, 5 % more, twice: 2150.4 KB against 2000.
    EXPECT_EQ(check(2, vaultex_test::kPassword), 1);
    // 2150.4 / 1024 gives the 2.10 Mb. The single "|" shows one warning for the whole chain, not
    // one for each task.
    EXPECT_EQ(warnings(),
              "Upload to WDS will fail.\nTotal space required for upload: 2.10 Mb\n"
              "Server space available is 1.95 Mb.\n|");
}

TEST_F(UploadSpace, FailedLoginIsReportedAndLeavesNoRoom) {
    // The same single upload fits in the first test; here it is refused because without a log-in
    // the free space counts as 0.
    EXPECT_EQ(check(1, "wrong"), 1);
    EXPECT_EQ(warnings(),
              "Upload to WDS will fail.\nTotal space required for upload: 1.05 Mb\n"
              "Server space available is 0.00 Mb.\n|");
    // The failed log-in is shown in a dialog and does not pass through the warning sink, so it is
    // looked up in the hook's record.
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              std::vector<std::string>{"Failed to connect to the database"});
}

}  // namespace

namespace {

// The upload options dialog in a program of the session on its own display.
class WdsOptions : public vaultex_test::Vaultex {
  protected:
    pp_test::FreshState fresh_;
    void SetUp() override {
        // The display is checked before anything else is started, because the dialog cannot be
        // shown without it.
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        Vaultex::SetUp();
        if (HasFatalFailure()) return;
        start();
        sink_ = env_.file("dialogs.txt");
    }
    ct_test::Xvfb xvfb_;
    std::string sink_;
};

TEST_F(WdsOptions, IncompleteFieldsAreDroppedAndABusyDatabaseOpensNothing) {
    const std::string sink = sink_;
    // Every step in the child has its own return code, so the number in a failed expectation names
    // the step that went wrong.
    EXPECT_EQ(vaultex_test::as_other_program([&] {
                  if (VAULTEX_AccessAttachToSession() != 0) return 90;
                  WMSetDialogHook(sink.c_str());
                  seen.clear();
                  postprocess::set_warning_sink(keep_warning);
                  if (!WMInit("wdsoptions")) return 91;
                  WMDisplay();
                  vClearTaskChain();
                  add_upload(0, "kept");
                  if (!postprocess::show_task_dialog(&gsChainLinks[0])) return 92;
                  if (!postprocess::task_dialog_shown(TASK_SAVE_TO_WDS)) return 93;
                  // The label is matched with its surrounding blanks.
                  Widget ok = postprocess::task_dialog_control(TASK_SAVE_TO_WDS, " OK ");
                  if (!ok) return 94;
                  // Runs the button's callbacks directly and returns when they are done, so the
                  // next line can test the closed dialog without an event loop.
                  XtCallCallbacks(ok, XmNactivateCallback, nullptr);
                  if (postprocess::task_dialog_shown(TASK_SAVE_TO_WDS)) return 95;
                  auto* o = static_cast<WDSTaskOptions*>(gsChainLinks[0].options);
                  // OK closes the dialog although the fields were refused; the task must still
                  // hold the credential it had before.
                  if (std::string(o->credential) != "kept") return 96;
                  // rfind with position 0 is a prefix test, so the rest of the message is left
                  // open.
                  return seen.rfind(
                             "To Save To WDS, you must provide:\n    Database Host "
                             "Name,\n    User, Password,\n",
                             0) == 0
                             ? 0
                             : 97;
              }),
              0);
    // Another program holds the data-management lock.
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    // The parent holds the lock while the child tries to open the dialog. EXPECT rather than
    // ASSERT lets the test run on to the release below.
    EXPECT_EQ(vaultex_test::as_other_program([&] {
                  if (VAULTEX_AccessAttachToSession() != 0) return 90;
                  WMSetDialogHook(sink.c_str());
                  seen.clear();
                  postprocess::set_warning_sink(keep_warning);
                  if (!WMInit("wdsbusy")) return 91;
                  vClearTaskChain();
                  add_upload(0, "kept");
                  if (postprocess::show_task_dialog(&gsChainLinks[0])) return 92;
                  return seen == "The Database is busy. Please wait\nfor the current activity to "
                                 "finish.|"
                             ? 0
                             : 93;
              }),
              0);
    VAULTEX_AccessReleaseLock();
}

}  // namespace

namespace {

// The arguments pass through a shell, so callers quote whatever contains blanks or special
// characters. An empty result means either that the command could not be started or that it
// printed nothing.
std::string xdo(const std::string& args) {
    FILE* pipe = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // Waits for xdotool to end, so successive calls act in order.
    pclose(pipe);
    return out;
}

// Answers the log-in dialog from inside its modal loop: types the password
// into the field that has the focus and presses Return there.
int login_tries = 0;
// An Xt timeout fires once, so the callback arms itself again until the window is there. With 50
// ms between up to 200 calls it gives up after roughly ten seconds.
void type_password(XtPointer, XtIntervalId*) {
    std::string id = xdo("search --onlyvisible --name '^Connect to WDS Database$'");
    // Several matches come one per line; the first is used.
    id = id.substr(0, id.find('\n'));
    if (id.empty()) {
        if (++login_tries < 200) XtAppAddTimeOut(WMRetAppContext(), 50, type_password, nullptr);
        return;
    }
    // The typing commands name no window and go to whatever has the focus, so the focus is set
    // first.
    xdo("windowfocus " + id);
    xdo(std::string("type --delay 10 '") + vaultex_test::kPassword + "'");
    xdo("key Return");
}

TEST_F(WdsOptions, LoggedInWithADestinationTheTaskTakesTheConnectionAndFields) {
    const std::string sink = sink_;
    const std::string home = env_.home();
    EXPECT_EQ(vaultex_test::as_other_program([&] {
                  if (VAULTEX_AccessAttachToSession() != 0) return 90;
                  WMSetDialogHook(sink.c_str());
                  seen.clear();
                  postprocess::set_warning_sink(keep_warning);
                  // Host and user come from the configuration, which leaves only the password to
                  // be typed.
                  IWSetConfig("CT_VAULTEX_HOST", "localhost");
                  IWSetConfig("CT_VAULTEX_USER", vaultex_test::kUser);
                  if (!WMInit("wdslogin")) return 91;
                  WMDisplay();
                  vClearTaskChain();
                  // The task is set without add_upload, so the values checked at the end must have
                  // come from the dialog.
                  vSetChainLinkTask(&gsChainLinks[0], TASK_SAVE_TO_WDS);
                  if (!postprocess::show_task_dialog(&gsChainLinks[0])) return 92;
                  VAULTEXUtilsContext* c = postprocess::wds_dialog_context();
                  if (!c || !c->connectionButton || !c->destinationPanel) return 93;
                  // Not connected: the destination panel is inactive.
                  if (XtIsSensitive(c->destinationPanel)) return 94;
                  login_tries = 0;
                  // Has to be armed before the button is activated: that call stays in the
                  // log-in's modal loop, and only a timer gets a turn there.
                  XtAppAddTimeOut(WMRetAppContext(), 50, type_password, nullptr);
                  XtCallCallbacks(c->connectionButton, XmNactivateCallback, nullptr);
                  if (!c->connected) return 95;
                  if (!XtIsSensitive(c->destinationPanel)) return 96;
                  if (!VAULTEXUtilsSetFileSpec(c, 0, "", "P", "D", "", "", "first pass")) return 97;
                  Widget ok = postprocess::task_dialog_control(TASK_SAVE_TO_WDS, " OK ");
                  if (!ok) return 98;
                  XtCallCallbacks(ok, XmNactivateCallback, nullptr);
                  if (postprocess::task_dialog_shown(TASK_SAVE_TO_WDS)) return 99;
                  if (!seen.empty()) return 100;
                  auto* o = static_cast<WDSTaskOptions*>(gsChainLinks[0].options);
                  if (std::string(o->host) != "localhost") return 101;
                  if (std::string(o->user) != vaultex_test::kUser) return 102;
                  if (std::string(o->credential) != vaultex_test::kPassword) return 103;
                  if (std::string(o->project) != "P" || std::string(o->dataset) != "D") return 104;
                  if (o->category_group[0] || o->category[0]) return 105;
                  if (std::string(o->annotation) != "first pass") return 106;
                  // A category group without a category is refused and the
                  // task keeps what it had.
                  if (!postprocess::show_task_dialog(&gsChainLinks[0])) return 107;
                  // The context and the OK button found at the first showing are used again, so
                  // both must outlive closing the dialog.
                  VAULTEXUtilsSetFileSpec(c, 0, "", "P2", "D2", "Stains", "", "");
                  XtCallCallbacks(ok, XmNactivateCallback, nullptr);
                  // No warning had been recorded up to here, so the prefix test looks at the one
                  // for this refusal.
                  if (seen.rfind("To Save To WDS, you must provide:", 0) != 0) return 108;
                  if (std::string(o->project) != "P") return 109;
                  // Saves the configuration before the search below, so that the search covers the
                  // saved file as well.
                  IWSaveUserConfig();
                  return 0;
              }),
              0)
        << ct_test::read_file(sink_);
    // The credential stays in memory: no file of the user's holds it.
    const std::string log = env_.file("grep.log");
    // grep answers 1 for no match and 2 for an error, so a folder it cannot read does not pass as
    // a clean result.
    EXPECT_EQ(ct_test::run_program({"/bin/grep", "-rl", "--", vaultex_test::kPassword, home}, log),
              1)
        << ct_test::read_file(log);
}

}  // namespace
