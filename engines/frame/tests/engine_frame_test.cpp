// The frame through a small engine run as a child: argument validation,
// status file, failure mapping and cancellation.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "frame/status_file.hpp"
#include "imwin/imfile.h"

namespace {

using ct_test::read_file;

// Runs a small engine as a child process and judges it from outside: by exit status, captured
// output and the files left in a work folder. start() forks and redirects, finish() waits and
// turns the result into a number, and the fixture supplies a fresh five-frame image and the paths.
// Cancellation tests hold the engine at a known frame, recognise it by polling the status file,
// and only then send the signal.
struct Child {
    pid_t pid = -1;
    std::string out, err;
};

Child start(const ct_test::WorkDir& dir, std::vector<std::string> args) {
    Child c;
    c.out = dir.file("stdout.txt");
    c.err = dir.file("stderr.txt");
    args.insert(args.begin(), FRAME_TEST_ENGINE);
    // Taken before the fork, so that the child is told who its parent was even if that process
    // ends early.
    pid_t parent = getpid();
    c.pid = fork();
    if (c.pid == 0) {
        ct_test::end_with_parent(parent);
        int o = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        // The pointers lead into args, which stays alive until execv replaces the process.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test program's own
        // exit handlers.
        _exit(127);
    }
    return c;
}

int finish(const Child& c) {
    int status = ct_test::wait_child(c.pid, std::chrono::seconds(30));
    // A child killed by a signal gives -1, so it cannot be mistaken for an engine that handled the
    // signal and exited with its own code.
    if (status < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// An image of `frames` 4 x 4 float sections, section i holding i + 1.
void write_image(const std::string& path, int frames) {
    // ASSERT leaves only this helper, but as it is called from SetUp() a fatal failure still keeps
    // the test body from running.
    ASSERT_EQ(IMOpen(9101, path.c_str(), "new"), 0);
    IMAlCon(9101, 1);
    ASSERT_EQ(IMCrHdr2(9101, 4, 4, frames, 1, 1, 0, 2), 0);
    std::vector<float> plane(16);
    for (int z = 0; z < frames; ++z) {
        // Section values differ, so the output shows which frame was read: frame 0 gives 1.0,
        // frame 4 gives 5.0.
        std::fill(plane.begin(), plane.end(), float(z + 1));
        ASSERT_EQ(IMWrSec(9101, plane.data()), 0);
    }
    ASSERT_EQ(IMWrHdr(9101, "frames", 0, 1, float(frames), 1), 0);
    ASSERT_EQ(IMClose(9101), 0);
}

const char kUsageStart[] = "usage: ";

class EngineFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.file("in.img");
        output_ = dir_.file("out.txt");
        status_ = dir_.file("status.txt");
        write_image(input_, 5);
    }
    // Each run truncates the same two capture files, so out() and err() speak of the latest run
    // only.
    int run(std::vector<std::string> args) { return finish(start(dir_, std::move(args))); }
    std::string out() { return read_file(dir_.file("stdout.txt")); }
    std::string err() { return read_file(dir_.file("stderr.txt")); }

    ct_test::WorkDir dir_{"frame", false, false};
    std::string input_, output_, status_;
};

TEST_F(EngineFrame, CompleteRunWritesOutputAndFinalStatus) {
    ASSERT_EQ(run({input_, output_, "-numericalAperture", "1.4", "-statusFile", status_}), 0);
    // The message has no newline after it.
    EXPECT_EQ(read_file(status_), "100.00\nLocalization completed");
    EXPECT_EQ(read_file(output_), "0 1.0\n1 2.0\n2 3.0\n3 4.0\n4 5.0\n");
    EXPECT_EQ(out(),
              "Localization Started\n\n\nLocalization Completed\n======================\n\n");
}

TEST_F(EngineFrame, StatusFileIsOptionalAndMayBeUnwritable) {
    ASSERT_EQ(run({input_, output_, "-numericalAperture", "1.4"}), 0);
    EXPECT_EQ(access(status_.c_str(), F_OK), -1);
    // The folder does not exist, so each status write fails; the run must still succeed and must
    // not create the folder.
    std::string missing = dir_.file("gone/status.txt");
    ASSERT_EQ(run({input_, output_, "-statusFile", missing, "-numericalAperture", "1"}), 0);
    EXPECT_EQ(access(dir_.file("gone").c_str(), F_OK), -1);
    // Five lines of six characters, such as "0 1.0" and its newline.
    EXPECT_EQ(read_file(output_).size(), 30u);
}

TEST_F(EngineFrame, CommandLineErrors) {
    std::vector<std::string> many = {input_, output_};
    // Two names and 15 pairs make 2 + 30 = 32 words, the most that is accepted.
    for (int i = 0; i < 15; ++i) {
        many.push_back("-numericalAperture");
        many.push_back("1");
    }
    std::vector<std::string> thirty_two = many;  // 32 words after the name
    std::vector<std::string> thirty_three = many;
    // This word also lacks its value, but the count is checked first, so the expected message is
    // about too many arguments.
    thirty_three.push_back("-numericalAperture");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out_contains;
    };
    const std::vector<Case> cases = {
        {"help alone", {"-help"}, 0, "", kUsageStart},
        {"one word", {input_}, 3, "Not enough arguments specified\n", kUsageStart},
        {"no word", {}, 3, "Not enough arguments specified\n", kUsageStart},
        {"help after names",
         {input_, output_, "-help"},
         3,
         "Invalid argument \"help\" specified\n",
         kUsageStart},
        {"not a dash word",
         {input_, output_, "extra"},
         3,
         "Invalid argument \"extra\" specified\n",
         kUsageStart},
        {"abbreviation",
         {input_, output_, "-numerical", "1"},
         3,
         "Invalid argument \"numerical\" specified\n",
         kUsageStart},
        {"case matters",
         {input_, output_, "-NumericalAperture", "1"},
         3,
         "Invalid argument \"NumericalAperture\" specified\n",
         kUsageStart},
        {"value missing",
         {input_, output_, "-numericalAperture", "1", "-statusFile"},
         3,
         "",
         kUsageStart},
        {"value check",
         {input_, output_, "-psfSigma", "-2", "-numericalAperture", "1"},
         3,
         "",
         "psfSigma should be a positive number."},
        {"mandatory option",
         {input_, output_},
         3,
         "",
         "numericalAperture is a mandatory parameter and its value should be positive number."},
        {"33 words", thirty_three, 3, "Too many arguments specified\n", kUsageStart},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.name;
        // Compared whole, so an empty entry demands that nothing was written to standard error.
        EXPECT_EQ(err(), c.err) << c.name;
        EXPECT_NE(out().find(c.out_contains), std::string::npos) << c.name << ": " << out();
        // For these two the usage must be the very first output, not merely present.
        if (c.name == std::string("value missing") || c.name == std::string("help alone")) {
            EXPECT_EQ(out().rfind(kUsageStart, 0), 0u) << c.name;
        }
    }
    // None of the refused command lines may leave an output. This has to come before the 32-word
    // run, which is accepted.
    EXPECT_EQ(access(output_.c_str(), F_OK), -1);
    // The same option given 15 times is no error.
    EXPECT_EQ(run(thirty_two), 0);
}

TEST_F(EngineFrame, TopLevelFailuresMapToFiveAndSix) {
    // 5 is the position of "Memory allocation failed" among the exit texts, 6 that of "Unexpected
    // internal error".
    ASSERT_EQ(
        run({input_, output_, "-numericalAperture", "1", "-statusFile", status_, "-fail", "alloc"}),
        5);
    EXPECT_EQ(err(), "Localization: failed memory allocation. \n");
    EXPECT_NE(out().find("Failure In Memory Allocation. Localization Terminated.\n"),
              std::string::npos);
    // The status keeps the last update.
    EXPECT_EQ(read_file(status_), "0.00\nLocalization started");
    ASSERT_EQ(run({input_, output_, "-numericalAperture", "1", "-fail", "other"}), 6);
    EXPECT_EQ(err(), "Localization: unexpected exception test failure \n");
    EXPECT_NE(out().find("Unexpected Exception. Localization Terminated.\n"), std::string::npos);
    // Covers both failed runs, since they share the output path.
    EXPECT_EQ(access(output_.c_str(), F_OK), -1);
}

TEST_F(EngineFrame, EngineFailureKeepsLastProgressAndNoOutput) {
    // An older result at the output path shows that a failed run does not touch what it never
    // replaced.
    ct_test::write_file(output_, "earlier result");
    ASSERT_EQ(
        run({dir_.file("absent.img"), output_, "-numericalAperture", "1", "-statusFile", status_}),
        8);
    EXPECT_EQ(read_file(output_), "earlier result");
    EXPECT_EQ(read_file(status_), "0.00\nLocalization started");
}

// Cancels the engine while it holds after frame 2; returns its exit status.
int cancel_at_frame_two(const ct_test::WorkDir& dir, const std::string& input,
                        const std::string& output, const std::string& status, int signal_number) {
    // The hold stops the engine after its third frame, counted from 0, while its output is still
    // partial.
    Child c = start(
        dir, {input, output, "-numericalAperture", "1", "-holdAt", "2", "-statusFile", status});
    bool held = ct_test::wait_until(
        [&] {
            // A read that falls into a rewrite fails or gives another message, and the poll simply
            // tries again.
            frame::StatusReading r;
            return frame::readStatus(status, r) && r.message == "Processed frame 2 of 5";
        },
        std::chrono::seconds(20));
    // EXPECT, not ASSERT: the child must still be signalled and waited for when the hold was not
    // seen.
    EXPECT_TRUE(held);
    kill(c.pid, signal_number);
    return finish(c);
}

TEST_F(EngineFrame, QuitRemovesOnlyWhatTheRunCreated) {
    ct_test::write_file(output_, "earlier result");
    // SIGQUIT is one of the signals taken by the waiting thread, so the full cleanup runs before
    // the exit with 4.
    EXPECT_EQ(cancel_at_frame_two(dir_, input_, output_, status_, SIGQUIT), 4);
    EXPECT_EQ(read_file(status_), "0.00\nLocalization was terminated. Output was removed.");
    EXPECT_NE(out().find("--- Localization was interrupted. Output was removed.\n"),
              std::string::npos);
    // The earlier file survives and the partial output is gone.
    EXPECT_EQ(read_file(output_), "earlier result");
    std::vector<std::string> left;
    // The names that may remain. Whatever else is found counts as left behind, including the
    // temporary, whose name begins with a dot.
    for (const char* name : {"in.img", "out.txt", "status.txt", "stdout.txt", "stderr.txt"})
        left.push_back(name);
    std::string listing;
    if (DIR* d = opendir(dir_.path().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (std::find(left.begin(), left.end(), n) == left.end()) listing += n + " ";
        }
        closedir(d);
    }
    // Comparing the list instead of a count makes a failure print the names of the stray files.
    EXPECT_EQ(listing, "");
}

TEST_F(EngineFrame, TermAndIntAlsoEndWithFour) {
    for (int sig : {SIGTERM, SIGINT}) {
        // The second pass starts with the first one's final status in the file. That text is not
        // the frame 2 message, so the poll still waits for the new engine.
        EXPECT_EQ(cancel_at_frame_two(dir_, input_, output_, status_, sig), 4) << sig;
        EXPECT_EQ(access(output_.c_str(), F_OK), -1);
        EXPECT_EQ(read_file(status_), "0.00\nLocalization was terminated. Output was removed.");
    }
}

TEST_F(EngineFrame, SegmentationFaultEndsWithSix) {
    // SIGSEGV is handled where it arrives and not on the waiting thread, so this covers the other
    // termination path. It must leave the same status but exit with 6.
    EXPECT_EQ(cancel_at_frame_two(dir_, input_, output_, status_, SIGSEGV), 6);
    EXPECT_EQ(read_file(status_), "0.00\nLocalization was terminated. Output was removed.");
    // The line differs from the one for an interruption, which shows that the table's entry for
    // this signal was used.
    EXPECT_NE(out().find("--- Localization failed. Output was removed.\n"), std::string::npos);
}

}  // namespace
