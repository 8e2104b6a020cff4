// The file checks of the SI reconstruction job: unsafe names are refused
// with their texts before anything is written or run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ct_test/work_dir.hpp"
#include "si_checks.hpp"

namespace {

// Shared by the OTF, output, log and command file texts. The input file's text breaks its lines at
// other places, so it is written out in full below.
const std::string kRename =
    "\n\nNo spaces or punctuation characters are allowed\nin the file or directory "
    "name.\nPlease rename the file or directory and try again.";

// Each check returns the text to show, and an empty string means that the path is accepted. The
// path of the work directory is checked along with the name, so it must itself hold legal
// characters only.
TEST(SIChecks, UnsafeOrMissingPathsAreRefusedWithTheirTexts) {
    ct_test::WorkDir dir("sic");
    const std::string good = dir.file("cell.lv"), blank = dir.file("cell one.lv");
    const std::string pwned = dir.file("$(touch pwned).otf");
    // The files with bad names do exist, so their refusal can only come from the name and not from
    // a missing file.
    for (const auto& f : {good, blank, pwned}) ct_test::write_file(f, "x");

    EXPECT_EQ(vortasi::InputMessage(good, false, ""), "");
    EXPECT_EQ(vortasi::InputMessage(blank, false, ""),
              "There are illegal characters in the input file\n" + blank +
                  "\n\nNo spaces or punctuation characters\nare allowed in the file or directory "
                  "name.\nPlease rename the file or directory and try again.");
    // The third argument adds just the line about the window; the rest of the text is the same as
    // without it.
    EXPECT_EQ(vortasi::InputMessage(blank, false, "2"),
              "There are illegal characters in the input file\n" + blank +
                  "\n(that Window 2 is pointing to)\n\nNo spaces or punctuation characters\nare "
                  "allowed in the file or directory name.\nPlease rename the file or directory "
                  "and try again.");
    // A missing input file is told as a lack of permission, unlike a missing group OTF, which is
    // told as not found.
    EXPECT_EQ(vortasi::InputMessage(dir.file("absent.lv"), false, ""),
              "You do not have permission\nto read input file\n" + dir.file("absent.lv"));
    // A never-saved window's number is no file name.
    EXPECT_EQ(vortasi::InputMessage("3", true, "3"), "");

    // For the base OTF a missing file gets a general text without the path, while the group check
    // further down names the file.
    EXPECT_EQ(vortasi::BaseOtfMessage(dir.file("absent.otf")), "Please specify a valid OTF file.");
    EXPECT_EQ(vortasi::BaseOtfMessage(pwned),
              "There are illegal characters in the OTF file name\n" + pwned + kRename);
    EXPECT_EQ(vortasi::GroupOtfMessage(pwned),
              "There are illegal characters in the OTF file name\n" + pwned + kRename);
    EXPECT_EQ(vortasi::GroupOtfMessage(dir.file("absent.otf")),
              "Specified OTF File:\n  " + dir.file("absent.otf") + "\nnot found.");
    // An existing file with a legal name is enough: this one ends in ".lv", so the extension plays
    // no part.
    EXPECT_EQ(vortasi::GroupOtfMessage(good), "");

    // The output file does not exist here, and the answer is still about the characters: the name
    // is judged without the file.
    EXPECT_EQ(vortasi::OutputNameMessage(dir.file("out put.lv")),
              "There are illegal characters in the output file name\n" + dir.file("out put.lv") +
                  kRename);
    EXPECT_EQ(
        vortasi::LogFileMessage(dir.file("a b_log.txt")),
        "There are illegal characters in the log file name\n" + dir.file("a b_log.txt") + kRename);
    // The name is legal but its directory does not exist, so this reaches the test of whether the
    // log can be created.
    EXPECT_EQ(vortasi::LogFileMessage("/nonexistent/x_log.txt"),
              "You don't have proper permissions to\ncreate log file\n/nonexistent/x_log.txt\n"
              "Choose Run Options... to correct this.");
    // The empty name needs its own answer, since the rule for legal characters lets an empty
    // string pass.
    EXPECT_EQ(vortasi::CommandFileMessage(""),
              "Please specify a valid name for\nthe command file.");
    EXPECT_EQ(vortasi::CommandFileMessage(dir.file("$(touch pwned).sh")),
              "There are illegal characters in the command file name\n" +
                  dir.file("$(touch pwned).sh") + kRename);
    // The file has not been written yet, and its absence is no reason to refuse it.
    EXPECT_EQ(vortasi::CommandFileMessage(dir.file("cell_SIR_cmd.sh")), "");
}

}  // namespace
