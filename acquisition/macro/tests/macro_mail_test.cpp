// The end-of-run mail notice reaches the mail program without a shell and
// without a file.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "macro/macro_mail.h"
#include "core/macro_run_state.h"

namespace {

// The dialog hook's sink of the current test.
std::string dialog_sink;
// The warnings shown since the test began.
std::vector<std::string> warnings() {
    return formkit::read_dialog_texts(dialog_sink, "WARNING");
}

// Lists the names under /tmp that start with the notice prefix. The caller compares a list from
// before the call with one from after, so files already there do not matter. An unreadable /tmp
// gives an empty list.
std::vector<std::string> tmp_mail_files() {
    std::vector<std::string> found;
    DIR* dir = opendir("/tmp");
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("lv_mail_notify_", 0) == 0) found.push_back(name);
    }
    closedir(dir);
    return found;
}

class MacroMailTest : public ::testing::Test {
  protected:
    // The old directory is saved before the change so TearDown can return to it. Running inside
    // the work directory means a stray relative `touch x` would leave its file where the test
    // looks.
    void SetUp() override {
        dialog_sink = work_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(dialog_sink.c_str()), 1);
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
        // Records its argument count, its arguments and its standard input.
        program_ = work_.file("fake-mail");
        ct_test::write_file(program_,
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$#\" > \"$0.count\"\n"
                            "printf '%s' \"$1\" > \"$0.arg\"\n"
                            "cat > \"$0.stdin\"\n");
        ASSERT_EQ(chmod(program_.c_str(), 0700), 0);
    }
    // Leaves the work directory before the fixture's members, work_ among them, are destroyed.
    void TearDown() override {
        vSetMacroMailProgram(nullptr);
        WMSetDialogHook(nullptr);
        EXPECT_EQ(chdir(cwd_), 0);
    }
    ct_test::WorkDir work_{"mail"};
    std::string program_;
    char cwd_[4096] = {};
};

TEST_F(MacroMailTest, RecipientIsTheOnlyArgumentAndTheTextGoesToStandardInput) {
    // A shell would split this at the semicolon and the bar and run both touch commands. Passed
    // directly, it must arrive as one unchanged argument.
    const std::string recipient = "ops team; $(touch x) `touch x` a|b";
    const std::string text = "Experiment finished.\nSecond line $(touch x)\n";
    const std::vector<std::string> before = tmp_mail_files();
    IWSetConfig("LV_MAIL_NOTIFY_USER", recipient.c_str());
    IWSetConfig("LV_MAIL_NOTIFY_TEXT", text.c_str());
    vSetMacroMailProgram(program_.c_str());

    EXPECT_EQ(iSendMacroMailNotification(), 0);
    // The script prints the count with a newline but the argument without one, so the argument can
    // be compared exactly.
    EXPECT_EQ(ct_test::read_file(program_ + ".count"), "1\n");
    EXPECT_EQ(ct_test::read_file(program_ + ".arg"), recipient);
    EXPECT_EQ(ct_test::read_file(program_ + ".stdin"), text);
    EXPECT_NE(access(work_.file("x").c_str(), F_OK), 0);
    EXPECT_EQ(tmp_mail_files(), before);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MacroMailTest, NothingIsSentWithoutBothSettingsOrAProgram) {
    vSetMacroMailProgram(program_.c_str());
    IWSetConfig("LV_MAIL_NOTIFY_USER", "someone");
    // An empty text counts as a missing setting. The program is in place, so the absent .count
    // file shows that it was not started.
    IWSetConfig("LV_MAIL_NOTIFY_TEXT", "");
    EXPECT_EQ(iSendMacroMailNotification(), 0);
    EXPECT_NE(access((program_ + ".count").c_str(), F_OK), 0);

    IWSetConfig("LV_MAIL_NOTIFY_TEXT", "done");
    // Now both settings are present and only the program is missing; the result is still 0.
    vSetMacroMailProgram(work_.file("missing-mail").c_str());
    EXPECT_EQ(iSendMacroMailNotification(), 0);
    EXPECT_NE(access((program_ + ".count").c_str(), F_OK), 0);
}

TEST_F(MacroMailTest, ProgramThatReadsNothingDoesNotHurtTheCaller) {
    const std::string quiet = work_.file("quiet-mail");
    ct_test::write_file(quiet, "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(chmod(quiet.c_str(), 0700), 0);
    const std::string text(1 << 20, 'm');  // more than a pipe holds
    // The script exits without reading, so the writer meets a closed pipe, where an unhandled
    // SIGPIPE would end the test process. The result is the script's exit status, 3.
    EXPECT_EQ(iRunMailProgram(quiet.c_str(), "someone", text.c_str()), 3);
}

}  // namespace
