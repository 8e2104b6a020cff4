/*
 * Runs the form library's dialogs with the hook on, where they open no window but leave a record
 * in a sink file and take their answers from a queue. In the fixture's cases a child process
 * installs the hook on the fixture's sink, queues answers, calls the dialogs and reads the sink
 * back through records(). Answers are queued one by one or loaded from a file, and must be in
 * place before the dialog that takes them is called. The environment case forks by hand, passes
 * sink and answers in variables, and reads the sink in the parent once the child has exited.
 */
#include "formkit/dialog_hook.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ct_test/child.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/formkit.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// The form library keeps its hook and its log folder for the process, so
// each case runs in a child of its own with the hook on.
class DialogHook : public ::testing::Test {
  protected:
    // The hook is set inside the child, so it and its queue end with that child. A failed
    // ASSERT_EQ returns from the lambda, so the body does not run without a hook.
    void in_child(const std::function<void()>& body) {
        ct_test::run_in_child([&] {
            ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
            body();
        });
    }
    Records records() const { return formkit::read_dialog_records(sink_); }

    // Must stay declared before sink_, whose initialiser calls dir_.file(); members are
    // initialised in the order of their declaration.
    ct_test::WorkDir dir_{"dlghook"};
    std::string sink_ = dir_.file("dialogs.txt");
};

TEST_F(DialogHook, EveryDialogWritesOneRecordWithoutAWindow) {
    in_child([&] {
        EXPECT_EQ(WMConfirmError("bad %s", "value"), 0);
        EXPECT_EQ(WMShowWarning("line one\nline\ttwo \\ end"), nullptr);
        int off = 0;
        EXPECT_EQ(WMShowWarningNA(&off, "shown %d", 1), nullptr);
        // A non-zero flag suppresses the dialog: the warning and the confirm below leave no
        // record, and the confirm returns 1 as if agreed to.
        int suppressed = 1;
        EXPECT_EQ(WMShowWarningNA(&suppressed, "suppressed"), nullptr);
        EXPECT_EQ(WMConfirmNA(&suppressed, "not asked"), 1);
        EXPECT_EQ(WMShowInfo("info %d", 7), nullptr);
        EXPECT_EQ(WMRemoveInfo(nullptr), 1);
        EXPECT_EQ(WMPostInfo("posted", 3), 0);
        EXPECT_EQ(WMConfirm("sure?"), 1);
        EXPECT_EQ(WMConfirmNA(&off, "really?"), 1);
        EXPECT_EQ(WMQuestion("which?", "A", "B"), 1);
        char buffer[256] = "x";
        EXPECT_EQ(WMPromptString("name?", buffer, "initial"), 1);
        EXPECT_STREQ(buffer, "initial");

        // Twelve calls give nine records: the two suppressed ones and WMRemoveInfo write none.
        // With nothing queued, confirms and the question return 1 and the prompt takes its initial
        // text.
        const Records expected = {
            {"ERROR", "bad value"}, {"WARNING", "line one\nline\ttwo \\ end"},
            {"WARNING", "shown 1"}, {"INFO", "info 7"},
            {"POSTINFO", "posted"}, {"CONFIRM", "sure?"},
            {"CONFIRM", "really?"}, {"QUESTION", "which?"},
            {"PROMPT", "name?"},
        };
        EXPECT_EQ(records(), expected);
        // Escaped on disk: one line per record.
        std::string raw = ct_test::read_file(sink_);
        // A tab parts the kind from the text and a newline ends the record, so both are escaped
        // inside the text and the backslash is doubled; reading undoes this.
        EXPECT_NE(raw.find("WARNING\tline one\\nline\\ttwo \\\\ end\n"), std::string::npos) << raw;
    });
}

// A warning's details follow its record; none for a warning its flag
// suppressed, after another kind of dialog, or a second time.
TEST_F(DialogHook, AWarningsDetailsFollowItsRecord) {
    in_child([&] {
        // The inner call runs first as an argument, so the warning's record is on disk before its
        // details are added.
        WMAddWarningDetailsMessage(WMShowWarning("failed"), "why: %d", 5);
        WMAddWarningDetailsMessage(nullptr, "again");
        int suppressed = 1;
        WMAddWarningDetailsMessage(WMShowWarningNA(&suppressed, "hidden"), "not shown");
        WMShowWarning("second");
        // Here an unsuppressed warning came just before. The suppressed one in between must still
        // keep these details from being attached to "second".
        WMAddWarningDetailsMessage(WMShowWarningNA(&suppressed, "hidden"), "not shown");
        WMShowInfo("info");
        WMAddWarningDetailsMessage(nullptr, "after info");
        const Records expected = {
            {"WARNING", "failed"}, {"DETAILS", "why: 5"}, {"WARNING", "second"}, {"INFO", "info"}};
        EXPECT_EQ(records(), expected);
    });
}

TEST_F(DialogHook, AnswersComeFromTheScriptInOrder) {
    in_child([&] {
        // Answers and the typed string share one queue, taken from the front: 0 and 1 go to the
        // confirms, 2 and 0 to the questions, the string to the first prompt and -1 to the second.
        WMPushDialogAnswer(0);
        WMPushDialogAnswer(1);
        WMPushDialogAnswer(2);
        WMPushDialogAnswer(0);
        WMPushDialogString("typed text");
        WMPushDialogAnswer(-1);
        // Non-asking dialogs take no answer.
        WMShowWarning("w");
        WMConfirmError("e");
        EXPECT_EQ(WMDialogAnswersLeft(), 6);

        EXPECT_EQ(WMConfirm("c1"), 0);
        EXPECT_EQ(WMConfirm("c2"), 1);
        EXPECT_EQ(WMQuestion("q1", "A", "B"), 2);
        EXPECT_EQ(WMQuestion("q2", "A", "B"), 0);
        char buffer[256] = "";
        EXPECT_EQ(WMPromptString("p1", buffer, "init"), 1);
        EXPECT_STREQ(buffer, "typed text");
        EXPECT_EQ(WMStrAnswer, 1);
        // Fills the buffer so that the check below shows a cancelled prompt emptying it.
        std::strcpy(buffer, "left over");
        EXPECT_EQ(WMPromptString("p2", buffer, "init"), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(WMStrAnswer, -1);
        EXPECT_EQ(WMDialogAnswersLeft(), 0);

        // One line ends in LF and the other in CRLF; both are read as answers. The failed load
        // that follows returns -1 and leaves the two queued, as c3 and q3 still get them.
        ct_test::write_file(dir_.file("answers.txt"), "0\n2\r\n");
        EXPECT_EQ(WMLoadDialogAnswers(dir_.file("answers.txt").c_str()), 2);
        EXPECT_EQ(WMLoadDialogAnswers(dir_.file("absent.txt").c_str()), -1);
        EXPECT_EQ(WMConfirm("c3"), 0);
        EXPECT_EQ(WMQuestion("q3", "A", nullptr), 2);
        WMPushDialogAnswer(1);
        WMClearDialogAnswers();
        EXPECT_EQ(WMDialogAnswersLeft(), 0);

        // Out of answers a prompt takes its initial text; asked again as it
        // stands it is cancelled, so that a loop asking for a usable name
        // ends. An answer taken, or another prompt, starts afresh.
        EXPECT_EQ(WMPromptString("name?", buffer, "bad name"), 1);
        EXPECT_STREQ(buffer, "bad name");
        EXPECT_EQ(WMPromptString("name?", buffer, "bad name"), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(WMPromptString("other?", buffer, "bad name"), 1);
        // "other?" came in between, so this is not a repeat and the initial text is taken again.
        EXPECT_EQ(WMPromptString("name?", buffer, "bad name"), 1);
        WMPushDialogString("typed");
        EXPECT_EQ(WMPromptString("name?", buffer, "bad name"), 1);
        EXPECT_STREQ(buffer, "typed");
        EXPECT_EQ(WMPromptString("name?", buffer, "bad name"), 1);
        EXPECT_STREQ(buffer, "bad name");
    });
}

TEST_F(DialogHook, TheLogIsWrittenAsWithoutTheHook) {
    in_child([&] {
        WMShowWarning("logged warning");
        WMConfirmError("logged error");
        // The folder is asked for inside the child that wrote the log. Each search starts at "]:
        // ", so what precedes it on the line is not compared.
        std::string log = ct_test::read_file(std::string(WMGetLogDirName()) + "/celestorlog.txt");
        EXPECT_NE(log.find("]: WMShowWarning: logged warning\n"), std::string::npos) << log;
        EXPECT_NE(log.find("]: WMConfirmError: logged error\n"), std::string::npos) << log;
    });
}

TEST_F(DialogHook, RemovingTheHookDropsItsAnswers) {
    in_child([&] {
        WMPushDialogAnswer(0);
        EXPECT_EQ(WMSetDialogHook(nullptr), 0);
        EXPECT_EQ(WMDialogHookActive(), 0);
        EXPECT_EQ(WMDialogAnswersLeft(), 0);
        // The folder does not exist, so the sink cannot be created: the call returns 0 and the
        // hook stays off.
        EXPECT_EQ(WMSetDialogHook(dir_.file("no/such/folder/sink.txt").c_str()), 0);
        EXPECT_EQ(WMDialogHookActive(), 0);
    });
}

// The environment is read at the first dialog, so this runs in a fresh child.
TEST(DialogHookEnv, GuiProgramsTakeTheHookFromTheEnvironment) {
    ct_test::WorkDir dir("dlgenv");
    std::string sink = dir.file("sink.txt");
    ct_test::write_file(dir.file("answers.txt"), "0\nhello\n");
    // The child reports through its exit code, since a failed EXPECT there would not reach the
    // parent's results. _exit also skips the exit handlers and stdio buffers copied from the
    // parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("WM_DIALOG_SINK", sink.c_str(), 1);
        setenv("WM_DIALOG_ANSWERS", dir.file("answers.txt").c_str(), 1);
        char buffer[256] = "";
        // The order matters: the confirm takes the file's first line, 0, and the prompt its
        // second, "hello". The chain stops at the first mismatch.
        int ok = WMDialogHookActive() == 1 && WMConfirm("env confirm") == 0 &&
                 WMPromptString("env prompt", buffer, "") == 1 && std::strcmp(buffer, "hello") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Records expected = {{"CONFIRM", "env confirm"}, {"PROMPT", "env prompt"}};
    EXPECT_EQ(formkit::read_dialog_records(sink), expected);
}

}  // namespace
