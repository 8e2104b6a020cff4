// evenora: the usage cases, the exit status after the engine's refusal, a
// bleached series corrected exactly as the engine does in process, and the
// termination messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correction/correction.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;

// Runs the evenora program as a child process in a work directory and checks its exit status, its
// printed text and the files it leaves. Most cases go through the fixture's helper, which collects
// status and output. The signal case forks by hand, because it must hold the run at a known point
// before sending the signal. The correction itself is checked against a second run of the engine
// inside the test process, with the same input and options.
const char kBanner[] =
    "-------------------------------------------------------------------------\n"
    "evenora: image data correction program.\n";

// dir_ has to stay declared before in_ and out_: members are initialised in order of declaration,
// and both paths are made from it.
class Evenora : public ::testing::Test {
  protected:
    tool_test::Run evenora(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "evenora", args);
    }
    ct_test::WorkDir dir_{"evenora", false, false};
    std::string in_ = dir_.file("in.img"), out_ = dir_.file("out.img");
};

TEST_F(Evenora, UsageCases) {
    tool_test::Run r = evenora({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" Syntax: \n"), std::string::npos);
    EXPECT_NE(r.out.find("Maximum number of Z sections allowed: 8192\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Invalid file names."), std::string::npos);

    r = evenora({in_});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(r.out.rfind("Invalid file names.\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" measured_file_in corrected_file_out [-options]\n"), std::string::npos);

    // argc is 1 here, so the usage comes without the complaint about names.
    r = evenora({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Invalid file names."), std::string::npos);

    // "-h" after the names: the banner, then the usage.
    r = evenora({in_, out_, "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(r.out.find(" Syntax: \n"), std::string::npos);

    // 512 is one more than the longest accepted name, so the run ends with status 1 before any
    // file is looked at.
    r = evenora({std::string(512, 'a'), out_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("evenora: file name longer than 511 characters"), std::string::npos);
}

TEST_F(Evenora, RefusedImageEndsWithFailure) {
    tool_test::Image im;
    // The sizes keep their defaults, and the engine's answer below shows that these give it
    // nothing to correct.
    im.pixel = [](int x, int y, int, int, int, int) { return 100 + x + y; };
    tool_test::write_image(in_, im);
    const tool_test::Run r = evenora({in_, out_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(r.out.find("Image correction is only necessary for images with more\n"
                         "than one Z section or one time-point.\n"),
              std::string::npos)
        << r.out;
    // The closing line is 18 characters and a newline, hence 19; it must come last even though the
    // run failed.
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "evenora: finished.\n");

    const tool_test::Run missing = evenora({dir_.file("none.img"), out_});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("Unable to open input image: " + dir_.file("none.img")),
              std::string::npos);

    // Complex pixels have no intensity to correct: refused before an output
    // is made.
    im.nz = 4;
    // The four sections set just before get the image past the refusal tested above, so that the
    // pixel mode is what stops it.
    im.mode = 4;
    tool_test::write_image(in_, im);
    const tool_test::Run complex = evenora({in_, out_});
    EXPECT_EQ(complex.status, 1);
    EXPECT_NE(complex.out.find("Unable to correct complex pixels (mode 4): " + in_),
              std::string::npos)
        << complex.out;
    // The two earlier runs in this test failed as well, so no output may exist from them either.
    EXPECT_FALSE(tool_test::exists(out_));
}

TEST_F(Evenora, BleachedSeriesMatchesTheEngineInProcess) {
    tool_test::Image im;
    im.nx = 24;
    im.ny = 20;
    im.nz = 10;
    im.mode = 2;
    // 1 % less light per section.
    im.pixel = [](int x, int y, int z, int, int, int) {
        // The pattern runs from 200 to 230 within a section. By z = 9 the factor is about 0.914,
        // so a pixel of 200 has dropped to about 182.7 and the engine has a real decline to
        // correct.
        return (200.0 + 3 * ((x * 7 + y * 5) % 11)) * std::pow(0.99, z);
    };
    tool_test::write_image(in_, im);
    const tool_test::Run r = evenora({in_, out_, "-nophoton", "-v"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "evenora: finished.\n");

    const std::string reference = dir_.file("reference.img");
    // argv points into these strings, so the vector must not change or go away before the engine
    // is done. The first word stands for the program name, as in a real argument list.
    std::vector<std::string> args = {"evenora", in_, reference, "-nophoton", "-v"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    correction::CorrectionOptions o;
    correction::vInitCorrectionOptions(o);
    // The names are set by hand before the options are parsed, in the same order as the program's
    // main does it.
    o.input_name = in_;
    o.output_name = reference;
    // Keeps the engine's own printing out of the test log until the captured text is fetched and
    // dropped below.
    testing::internal::CaptureStdout();
    ASSERT_EQ(correction::iParseCorrectionOptions(o, int(argv.size()), argv.data()), 0);
    ASSERT_EQ(correction::iCorrectImage(o), 0);
    testing::internal::GetCapturedStdout();
    const std::string made = read_file(out_), expected = read_file(reference);
    ASSERT_FALSE(expected.empty());
    // The files are compared byte for byte, but a mismatch prints only their sizes instead of the
    // binary contents.
    EXPECT_TRUE(made == expected) << made.size() << " bytes against " << expected.size();
    // A run that merely copied its input would fail here.
    EXPECT_NE(made, read_file(in_));
}

TEST_F(Evenora, SignalsEndTheRunWithTheirMessages) {
    struct Case {
        int signal, status;
        std::string first;
    };
    // Only SIGQUIT has a status of its own; the other two share status 1 and differ in the number
    // within the message.
    const std::vector<Case> cases = {
        {SIGQUIT, 2, "evenora: process canceled.\n"},
        {SIGTERM, 1, "evenora: stopping due to internal error (signal 15).\n"},
        {SIGHUP, 1, "evenora: stopping due to internal error (signal 1).\n"}};
    const std::string points = dir_.file("points");
    dir_.setenv("CT_ENGINE_POINTS", points);
    // The run waits just before it opens its input.
    dir_.setenv("CT_ENGINE_HOLD_AT", "opening input");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string input = dir_.file("wait.img");
        // A points file left by the previous case would satisfy the wait below before the new run
        // had reached its hold.
        unlink(points.c_str());
        const std::string out = dir_.file("sig.out"), err = dir_.file("sig.err");
        const std::string program = tool_test::program("evenora");
        // Taken before the fork, since getpid() in the child would give the child's own number.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The descriptors are replaced before execl, so the program inherits the two files as
            // its standard output and error.
            dup2(o, 1);
            dup2(e, 2);
            execl(program.c_str(), program.c_str(), input.c_str(), out_.c_str(), "-nophoton",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 matches none of the expected statuses.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The run is held at the open of its input.
        EXPECT_TRUE(ct_test::wait_until([&] { return read_file(points) == "opening input\n"; }));
        kill(pid, c.signal);
        const int status = ct_test::wait_child(pid);
        // The signal must lead to an ordinary exit with a status, not to death by the signal
        // itself.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // The message built in main has no newline at its end; the last one is added when the line
        // is written.
        EXPECT_EQ(read_file(err), c.first + "Cleaning up temporary files...\nExiting...\n");
        // The frame's thread flushes the output before it ends the run.
        if (c.signal != SIGHUP) {
            EXPECT_EQ(read_file(out), kBanner);
        }
    }
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Evenora, UnfinishedRunsKeepTheEarlierOutput) {
    tool_test::Image im;
    im.nx = 24;
    im.ny = 20;
    im.nz = 10;
    im.mode = 2;
    im.pixel = [](int x, int y, int z, int, int, int) { return 200.0 + x + y - z; };
    tool_test::write_image(in_, im);
    const std::vector<std::string> args = {in_, out_, "-nophoton"};
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.img");
    // The inner lambda copies the argument list, because the reference parameter is gone by the
    // time the returned callable runs.
    auto plain = [&](const std::vector<std::string>& a) { return [&, a] { return evenora(a); }; };
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "evenora", args, "output open",
                                              signal_number);
        };
    };
    // Each row gives a label, a run and its expected status. SIGKILL cannot be caught, so that run
    // has no exit status to compare and is marked apart.
    tool_test::expect_earlier_output_kept(
        out_,
        {
            {"input refused", plain(missing), 1},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(12000, plain(args)); }, 1},
            {"SIGQUIT", held(SIGQUIT), 2},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
