// The menu framework's checks and command text without a display: its
// messages go through the form library's dialog hook.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "yqp/tbkiomenu.hpp"

namespace {

// Checks the framework's output path test, command text, default file names and queue list by
// calling them directly. The fixture points the dialog hook at a file in its own work folder, and
// errors() reads the ERROR texts back from it, so a test can compare both return values and
// messages. The path test needs another user's rights and therefore works in a shared folder with
// a record file of its own.
class Framework : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(WMSetDialogHook(sink().c_str()), 1); }
    void TearDown() override { WMSetDialogHook(nullptr); }
    std::string sink() const { return dir_.file("dialogs.txt"); }
    std::vector<std::string> errors() { return formkit::read_dialog_texts(sink(), "ERROR"); }
    ct_test::WorkDir dir_{"tbk"};
};

TEST_F(Framework, OutputPathChecksAsAnUnprivilegedUser) {
    ASSERT_TRUE(ct_test::can_run_unprivileged());
    const std::string shared = ct_test::make_shared_folder("tbk");
    const std::string closed = shared + "/closed";
    const std::string open_folder = shared + "/open";
    // Mode 0555 gives nobody write access. Root would pass regardless of the mode, which is why
    // the checks run as an unprivileged user.
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    ASSERT_EQ(mkdir(open_folder.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, for example from 0777 to 0755 with 022, so it is set
    // again here.
    chmod(open_folder.c_str(), 0777);
    const std::string records = shared + "/dialogs.txt";
    ct_test::write_file(records, "");
    // The file is created by the test's user but written by the unprivileged one.
    chmod(records.c_str(), 0666);
    // The result comes back as a number: 10 when the hook could not be set, 20 when one of the
    // three return values is wrong, 0 when all agree.
    const int status = ct_test::run_unprivileged([&] {
        if (WMSetDialogHook(records.c_str()) != 1) return 10;
        const int refused = tbk::check_output_path(1, 1, 1, 2, (closed + "/out.lv").c_str(), 1);
        const int open = tbk::check_output_path(1, 1, 1, 2, (open_folder + "/out.lv").c_str(), 1);
        const int none = tbk::check_output_path(1, 1, 1, 2, "", 0);
        return refused == -2 && open == 3 && none == -1 ? 0 : 20;
    });
    EXPECT_EQ(status, 0);
    // Three calls but two texts: the writable folder raises no dialog.
    EXPECT_EQ(formkit::read_dialog_texts(records, "ERROR"),
              (std::vector<std::string>{"You do not have write access to " + closed +
                                            "/out.lv\nCheck your access privileges.",
                                        "No file name provided"}));
    chmod(closed.c_str(), 0755);
    ct_test::remove_tree(shared);
}

TEST_F(Framework, CommandTextRules) {
    tbk::MenuDescriptor d;
    tbk::menu_init(d, "prog");
    // A fixed path keeps the expected text independent of where the programs are installed.
    tbk::set_text(d.program_path, "/b/prog");
    // The blank needs the quotes, and the quote inside the name has to close them, add an escaped
    // quote and open them again.
    tbk::set_slot(d, 1, tbk::kInputFile, "In", "a b'c", "");
    tbk::set_slot(d, 2, tbk::kOutputFile, "Out", "~/out.tab", "");
    const int t = tbk::add_option(d, tbk::kTextOption, "-space=");
    const int inv = tbk::add_option(d, tbk::kInvertedToggle, "-nosub");
    const int r = tbk::add_option(d, tbk::kReal, "-r=", 2);
    tbk::set_text(tbk::option_text(d, t), ";");
    tbk::option_ints(d, inv)[0] = 0;
    // The two values of the option are joined by a colon and lose a leading zero, giving .05:2.5.
    tbk::option_reals(d, r)[0] = 0.05f;
    tbk::option_reals(d, r)[1] = 2.5f;
    tbk::set_text(d.logfile, "j.log");
    // With nice at 0 the command starts with "time" alone instead of "nice time".
    d.nice = 0;
    std::string error;
    // Names are single-quoted ("~/" stays outside), a text value that the
    // shell would read is quoted, an inverted toggle is written when off.
    EXPECT_EQ(tbk::job_command(d, error),
              "(( time /b/prog 'a b'\\''c' ~/'out.tab' -space=';' -nosub -r=.05:2.5 ) \\\n"
              " > 'j.log') \\\n >>& 'j.log'");
    EXPECT_EQ(error, "");

    // A long command breaks before the piece that would pass 70 characters.
    tbk::set_slot(d, 1, tbk::kInputFile, "In", std::string(60, 'n').c_str(), "");
    std::string text = tbk::job_command(d, error);
    // The start up to the program takes 16 characters with its blank and the quoted name 62,
    // together 78, so the break falls before the name.
    EXPECT_EQ(text.substr(0, text.find('\n')), "(( time /b/prog \\");
    // 72 is the limit of 70 plus the blank and the backslash that end a broken line. The text
    // after the last line break is not measured.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_LE(nl - at, 72u) << text;

    // A name with a line break, and a command beyond 1024 characters, are
    // refused and nothing is written.
    tbk::set_text(d.comfile, dir_.file("job.sh"));
    tbk::set_slot(d, 1, tbk::kInputFile, "In", "a\nb", "");
    EXPECT_EQ(tbk::call_writecomfile(d, 0), -1);
    // Seven names of 170 characters make 1190, beyond the limit even without the quotes and the
    // program path.
    tbk::set_slot(d, 1, tbk::kInputFile, "In", std::string(170, 'x').c_str(), "");
    for (int s = 2; s <= 7; ++s)
        tbk::set_slot(d, s, tbk::kOutputFile, "Out", std::string(170, 'y').c_str(), "");
    EXPECT_EQ(tbk::call_writecomfile(d, 0), -1);
    // The script must not exist after either refusal, not even as an empty file.
    EXPECT_EQ(access(dir_.file("job.sh").c_str(), F_OK), -1);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[0], "The name for In holds a line break.");
    EXPECT_EQ(errors()[1], "The command is longer than 1024 characters; use shorter file names.");
}

TEST_F(Framework, DefaultScriptAndQueues) {
    dir_.unsetenv("LV_DATA");
    tbk::MenuDescriptor d;
    tbk::menu_init(d, "powspect");
    EXPECT_STREQ(d.comfile, "powspect.sh");
    EXPECT_STREQ(d.logfile, "powspect.log");
    EXPECT_STREQ(tbk::run_line(d), "'./powspect.sh'");
    dir_.setenv("LV_DATA", "/data");
    // A second menu_init on the same descriptor replaces the names from the first.
    tbk::menu_init(d, "powspect");
    EXPECT_STREQ(d.comfile, "/data/powspect.sh");

    // The name has 29 characters and is cut to 20, in the queue's name as well as in its command.
    // QUE2 and QUE5 leave gaps in the numbering, yet the list holds them side by side.
    dir_.setenv("QUE2", "long-queue-name-beyond-twenty");
    dir_.setenv("QUE5", "q5");
    dir_.unsetenv("QCOMMAND");
    std::string error;
    EXPECT_TRUE(tbk::get_ques(error).empty());
    EXPECT_EQ(error, "Environment variable \"QCOMMAND\" NOT defined");
    dir_.setenv("QCOMMAND", "qsub");
    // error still holds the text from the failed call, so the check after this also shows that a
    // good call clears it.
    std::vector<tbk::Queue> q = tbk::get_ques(error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].name, "long-queue-name-beyo");
    EXPECT_EQ(q[0].command, "qsub long-queue-name-beyo");
    EXPECT_EQ(q[1].command, "qsub q5");
}

}  // namespace
