// Uploads against the companion connector: the server-space check before
// upload tasks are queued (it logs in with the task's connection when the
// session is not connected, counts the inputs once per upload task and
// disconnects again), and the upload options dialog.

#include <gtest/gtest.h>

#include <Xm/Xm.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "task_internal.hpp"
#include "vaultex/vaultex_access.h"
#include "vaultex_fixture.hpp"

namespace {

std::string seen;
void keep_warning(const std::string& text) {
    seen += text + "|";
}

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
    void SetUp() override {
        Vaultex::SetUp();
        if (HasFatalFailure()) return;
        env_.dir().setenv("CT_VAULTEX_FREE_KB", "2000");
        start();
        if (HasFatalFailure()) return;
        input_ = env_.file("cells.lv");
        vaultex_test::write_bytes(input_, std::vector<unsigned char>(1024 * 1024, 7));
        sink_ = env_.file("dialogs.txt");
    }

    // In a child joining the session: the check's result with `uploads`
    // upload tasks using `credential`, and whether the session is left
    // connected (+10).
    int check(int uploads, const char* credential) {
        const std::string input = input_, sink = sink_;
        return vaultex_test::as_other_program([&] {
            if (VAULTEX_AccessAttachToSession() != 0) return 90;
            WMSetDialogHook(sink.c_str());
            postprocess::set_warning_sink(keep_warning);
            vClearTaskChain();
            for (int i = 0; i < uploads; ++i) add_upload(i, credential);
            char* paths[] = {const_cast<char*>(input.c_str())};
            int rc = postprocess::check_upload_space(1, paths) == 0 ? 0 : 1;
            if (VAULTEX_AccessConnected(nullptr, nullptr, nullptr)) rc += 10;
            std::FILE* f = std::fopen((sink + ".warn").c_str(), "w");
            if (f) std::fputs(seen.c_str(), f), std::fclose(f);
            return rc;
        });
    }

    std::string warnings() const { return ct_test::read_file(sink_ + ".warn"); }

    std::string input_, sink_;
};

TEST_F(UploadSpace, InputsThatFitPassAndTheLoginIsUndone) {
    EXPECT_EQ(check(1, vaultex_test::kPassword), 0);
    EXPECT_EQ(warnings(), "");
}

TEST_F(UploadSpace, EachUploadTaskCountsTheInputsAgain) {
    // 1024 KB, 5 % more, twice: 2150.4 KB against 2000.
    EXPECT_EQ(check(2, vaultex_test::kPassword), 1);
    EXPECT_EQ(warnings(),
              "Upload to WDS will fail.\nTotal space required for upload: 2.10 Mb\n"
              "Server space available is 1.95 Mb.\n|");
}

TEST_F(UploadSpace, FailedLoginIsReportedAndLeavesNoRoom) {
    EXPECT_EQ(check(1, "wrong"), 1);
    EXPECT_EQ(warnings(),
              "Upload to WDS will fail.\nTotal space required for upload: 1.05 Mb\n"
              "Server space available is 0.00 Mb.\n|");
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              std::vector<std::string>{"Failed to connect to the database"});
}

}  // namespace

namespace {

// The upload options dialog in a program of the session on its own display.
class WdsOptions : public vaultex_test::Vaultex {
  protected:
    void SetUp() override {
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
                  Widget ok = postprocess::task_dialog_control(TASK_SAVE_TO_WDS, " OK ");
                  if (!ok) return 94;
                  XtCallCallbacks(ok, XmNactivateCallback, nullptr);
                  if (postprocess::task_dialog_shown(TASK_SAVE_TO_WDS)) return 95;
                  auto* o = static_cast<WDSTaskOptions*>(gsChainLinks[0].options);
                  if (std::string(o->credential) != "kept") return 96;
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
