// Status file writer and reader.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/engine_frame.hpp"
#include "frame/status_file.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_file;

// The file holds the percentage on its first line and the message after it, with no newline at the
// end. Two decimals are the default; the options argument changes that, so 0.0 with six decimals
// becomes "0.000000".
TEST(StatusFile, WritesPercentAndMessageWithoutFinalNewline) {
    ct_test::WorkDir dir("status", false, false);
    std::string path = dir.file("status.txt");
    ASSERT_TRUE(frame::updateStatus(path.c_str(), "first message that is longer", 37.0));
    ASSERT_TRUE(frame::updateStatus(path.c_str(), "Localization completed", 100.0));
    // Replaced whole: nothing of the longer first message remains.
    EXPECT_EQ(read_file(path), "100.00\nLocalization completed");
    frame::updateStatus(path.c_str(), "Deconvolution finished.", 0.0, {.decimals = 6});
    EXPECT_EQ(read_file(path), "0.000000\nDeconvolution finished.");
}

// Having no status file is a valid way to run, so a null or empty path counts as success. A path
// that cannot be written does report failure.
TEST(StatusFile, NoPathWritesNothingAndMissingFolderFails) {
    ct_test::WorkDir dir("status", false, false);
    EXPECT_TRUE(frame::updateStatus(nullptr, "x", 1.0));
    EXPECT_TRUE(frame::updateStatus("", "x", 1.0));
    std::string missing = dir.file("no/such/status.txt");
    EXPECT_FALSE(frame::updateStatus(missing.c_str(), "x", 1.0));
    // The writer must not create the missing folders on its way to failing.
    EXPECT_NE(access(dir.file("no").c_str(), F_OK), 0);
}

// A link planted at a status path, whoever's it is and wherever it points,
// is never written through: the write fails and the target keeps its bytes.
TEST(StatusFile, PlantedLinksAreNeverFollowed) {
    ct_test::WorkDir dir("status", false, false);
    std::string target = dir.file("target.txt"), link = dir.file("link.txt");
    // The dangling link covers creation: following it would make a new file at its target, which
    // the access check below looks for.
    std::string dangling = dir.file("dangling.txt"), made = dir.file("made.txt");
    ct_test::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(made.c_str(), dangling.c_str()), 0);
    for (const std::string& path : {link, dangling}) {
        SCOPED_TRACE(path);
        // Both decimal forms are tried because each must refuse the link, and openForRewrite is
        // checked directly for a negative descriptor.
        EXPECT_FALSE(frame::updateStatus(path.c_str(), "x", 5.0, {.decimals = 6}));
        EXPECT_FALSE(frame::updateStatus(path.c_str(), "x", 5.0));
        EXPECT_LT(frame::openForRewrite(path.c_str()), 0);
    }
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_NE(access(made.c_str(), F_OK), 0);
    struct stat st {};
    // The link must still be a link: replacing it with a regular file would leave the target
    // intact too, but is not what is expected here.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The message is cut at 99 characters, so a line of 150 comes back as its first 99 and the reading
// still succeeds. A percentage followed by an empty message is also valid.
TEST(StatusFile, ReaderTakesBothDecimalFormsAndLongLines) {
    ct_test::WorkDir dir("status", false, false);
    std::string path = dir.file("s.txt");
    struct Case {
        std::string text;
        double percent;
        std::string message;
    };
    const Case cases[] = {
        {"37.00\nProcessed frame 3 of 8", 37.0, "Processed frame 3 of 8"},
        {"12.500000\nDeconvolving wavelength: 528.0 (iteration 2)...", 12.5,
         "Deconvolving wavelength: 528.0 (iteration 2)..."},
        {"100.00\n", 100.0, ""},
        {"5.00\n" + std::string(150, 'm'), 5.0, std::string(99, 'm')},
    };
    for (const Case& c : cases) {
        ct_test::write_file(path, c.text);
        frame::StatusReading r;
        ASSERT_TRUE(frame::readStatus(path, r)) << c.text;
        EXPECT_DOUBLE_EQ(r.percent, c.percent) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    // An empty file has no percentage to read and fails just as an absent one does, so a caller
    // cannot tell the two apart by the result.
    frame::StatusReading r;
    ct_test::write_file(path, "");
    EXPECT_FALSE(frame::readStatus(path, r));
    EXPECT_FALSE(frame::readStatus(dir.file("absent"), r));
}

// Codes without a text of their own, on either side of the known range, give "Unknown" and not a
// null pointer.
TEST(LocalizationExitCode, TextsOfTheStarter) {
    using frame::localizationExitText;
    EXPECT_STREQ(localizationExitText(0), "Success");
    EXPECT_STREQ(localizationExitText(3), "Invalid command argument");
    EXPECT_STREQ(localizationExitText(4), "Program abnormally terminated");
    EXPECT_STREQ(localizationExitText(5), "Memory allocation failed");
    EXPECT_STREQ(localizationExitText(6), "Unexpected internal error");
    EXPECT_STREQ(localizationExitText(11), "Insufficient number of events detected");
    EXPECT_STREQ(localizationExitText(12), "Unknown");
    EXPECT_STREQ(localizationExitText(-1), "Unknown");
}

}  // namespace
