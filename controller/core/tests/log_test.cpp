// The controller log: header, errors with time stamps, the 5 MB rollover.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ct_test/work_dir.hpp"
#include "mc770/controller.h"

namespace {

// Checks the controller's log by driving the open, print and close calls against real files in a
// work folder and then judging file sizes and text. The fixture points the mc770_lv variable at
// that folder before a test opens the log. Each test closes the log before it reads the files, so
// the closing line is part of what it sees. A missing file has size -1, which tells it apart from
// an empty one.
long size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class ControllerLog : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.setenv("mc770_lv", dir_.path());
        mkdir(dir_.file("log").c_str(), 0755);
        log_ = dir_.file("log/mc770_lv.log");
        old_ = dir_.file("log/mc770_lv_old.log");
    }
    // Closes the log even when a failed ASSERT leaves a test early; after a test that closed it
    // already, this is a second close.
    void TearDown() override { UTL_vCloseLog(); }
    ct_test::WorkDir dir_{"log"};
    std::string log_, old_;
};

TEST_F(ControllerLog, LimitSizeIsKeptOneByteMoreRollsOver) {
    for (long size : {5242880L, 5242881L}) {
        ct_test::remove_tree(old_);
        ct_test::write_file(log_, std::string(static_cast<size_t>(size), 'x'));
        ASSERT_EQ(UTL_iOpenLog(), 0);
        UTL_vCloseLog();
        // At exactly 5 * 1024 * 1024 bytes the file stays and the new header is added behind the
        // old content. One byte more and the whole file moves to the old name, leaving a short new
        // log.
        if (size == 5242880L) {
            EXPECT_EQ(size_of(old_), -1);
            EXPECT_GT(size_of(log_), size);
        } else {
            EXPECT_EQ(size_of(old_), size);
            EXPECT_LT(size_of(log_), 1000);
        }
    }
}

TEST_F(ControllerLog, HeaderAndTimeStampedErrors) {
    ASSERT_EQ(UTL_iOpenLog(), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    UTL_iPrintError("disk on fire\n");
    UTL_iPrintMessage("quiet message\n");  // verbosity 0: console only
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "disk on fire\n");
    UTL_vCloseLog();
    std::string text = ct_test::read_file(log_);
    EXPECT_NE(
        text.find("Instrument Controller Log (mc770_lv, " + std::string(GetBuildNumber()) + ")\n"),
        std::string::npos);
    EXPECT_NE(text.find(" disk on fire\n"), std::string::npos);
    EXPECT_EQ(text.find("quiet message"), std::string::npos);
    EXPECT_NE(text.find("Instrument Controller Log closed, "), std::string::npos);
}

TEST_F(ControllerLog, ErrorLinePastTheLimitRollsOver) {
    ASSERT_EQ(UTL_iOpenLog(), 0);
    testing::internal::CaptureStderr();
    UTL_iPrintError("%s\n", std::string(1000, 'e').c_str());
    // With the first line, 5301 lines of 1001 bytes make 5306301 bytes before any time stamp, so
    // the limit is passed while the log is open, not when it is opened.
    for (int i = 0; i < 5300; ++i) UTL_iPrintError("%s\n", std::string(1000, 'e').c_str());
    testing::internal::GetCapturedStderr();
    UTL_vCloseLog();
    EXPECT_GT(size_of(old_), 5242880L);
    EXPECT_LT(size_of(log_), 5242880L);
}

TEST_F(ControllerLog, MissingLogFolderFallsBackToTheRoot) {
    ct_test::remove_tree(dir_.file("log"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(UTL_iOpenLog(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open standard log file: "), std::string::npos);
    EXPECT_STREQ(UTL_sLogPath(), dir_.file("mc770_lv.log").c_str());
}

}  // namespace
