// Pairlume and Trilume: the option pieces mapped onto the engine's, refused
// words, a two-beam 2D input reconstructed to doubled sampling, and a cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "si_fixture.hpp"
#include "twobeam.hpp"

namespace {

using twobeam::Kind;
using Words = std::vector<std::string>;

// Compares the complete engine command line, so a missing, additional or reordered word fails the
// case.
TEST(TwoBeamOptions, PiecesMapOntoTheEnginesOptions) {
    const Words files{"in.lv", "in.otf", "out.lv"};
    // Puts the three file names in front of a case's options, the order in which the programs take
    // them.
    auto with = [&](Words more) {
        Words all = files;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // One command line and the engine words expected from it. Some pieces change shape on the way:
    // "0.1:-0.2:1.5" becomes three words, while "528:/o/a:b.otf" is split at its first colon
    // alone, so a path may contain one. "-NA" is accepted but has no counterpart in the expected
    // words.
    struct Case {
        const char* name;
        Kind kind;
        Words words;
        Words engine;  // after the program name and the three files
    } cases[] = {
        {"bare", Kind::kPairlume, files, {"-nphases", "3", "-nok0search"}},
        {"every two-beam piece",
         Kind::kPairlume,
         with({"-statusFile",
               "/d/in_status.txt",
               "-channelSelected",
               "528:600",
               "-baseLinespacing",
               "0.20000",
               "-baseK0Angle",
               "0.1:-0.2:1.5",
               "-doK0Search",
               "-baseWienerSNR",
               "0.00100",
               "-NA",
               "1.40000",
               "-discardNegativeIntensities",
               "-channelOTF",
               "528:/o/a:b.otf",
               "-channelK0Angle",
               "600:0.1:0.2:0.3",
               "-channelWienerSNR",
               "528:0.002",
               "-channelLinespacing",
               "488:0.19",
               "-forceAmp",
               "-baseBackground",
               "90.00",
               "-channelBackground",
               "600:80"}),
         {"-nphases",
          "3",
          "-status_file",
          "/d/in_status.txt",
          "-linespacing",
          "0.20000",
          "-basek0guesses",
          "0.1",
          "-0.2",
          "1.5",
          "-wiener",
          "0.00100",
          "-discardNegativeIntensities",
          "-channel_otf",
          "528",
          "/o/a:b.otf",
          "-channel_k0",
          "600",
          "0.1",
          "0.2",
          "0.3",
          "-channel_wfilter",
          "528",
          "0.002",
          "-channel_ex_linespacing",
          "488",
          "0.19",
          "-forcemodamp",
          "1",
          "1",
          "-background",
          "90.00",
          "-channel_bkg",
          "600",
          "80",
          "-skipchannel",
          "1"}},
        {"three-beam 2D keeps five phases",
         Kind::kTrilume,
         with({"-statusFile", "/d/s.txt", "-doK0Search"}),
         {"-status_file", "/d/s.txt"}},
    };
    // The input's channels: 528, 700 (not selected), 600.
    auto wavelengths = [](const std::string&) { return std::vector<int>{528, 700, 600}; };
    // With "528:600" selected, the channel left out is 700 at index 1, counted from 0, which is
    // where "-skipchannel 1" comes from. The other cases select no channels and expect no such
    // option.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file order changes: the programs take input, OTF, output, and the engine gets input,
        // output, OTF.
        Words engine, expected{c.kind == Kind::kPairlume ? "Pairlume" : "Trilume", "in.lv",
                               "out.lv", "in.otf"};
        expected.insert(expected.end(), c.engine.begin(), c.engine.end());
        std::string error;
        // Fatal, because the engine words mean nothing to compare after a refusal; the reason is
        // printed with the failure.
        ASSERT_TRUE(twobeam::Translate(c.kind, c.words, wavelengths, &engine, &error)) << error;
        EXPECT_EQ(engine, expected);
    }
}

// Covers unknown words, two-beam options given to Trilume, a missing value, a refused number and
// values with too few colon-separated parts.
TEST(TwoBeamOptions, WordsOutsideTheTwoBeamPiecesAreRefusedByName) {
    struct Case {
        Kind kind;
        Words more;
        // The word the error message has to quote. It is the option even when its value is what
        // was refused.
        const char* named;
    } cases[] = {
        {Kind::kPairlume, {"-nphases", "5"}, "-nphases"},
        {Kind::kPairlume, {"\\"}, "\\"},
        {Kind::kTrilume, {"-forceAmp"}, "-forceAmp"},
        {Kind::kTrilume, {"-baseBackground", "90"}, "-baseBackground"},
        {Kind::kPairlume, {"-NA"}, "-NA"},
        {Kind::kPairlume, {"-NA", "2.5"}, "-NA"},
        {Kind::kPairlume, {"-baseK0Angle", "0.1:0.2"}, "-baseK0Angle"},
        {Kind::kPairlume, {"-channelWienerSNR", "528"}, "-channelWienerSNR"},
    };
    for (const auto& c : cases) {
        Words words{"in.lv", "in.otf", "out.lv"};
        words.insert(words.end(), c.more.begin(), c.more.end());
        SCOPED_TRACE(c.more[0]);
        Words engine;
        std::string error;
        // No case here selects channels, so no wavelength lookup is supplied.
        EXPECT_FALSE(twobeam::Translate(c.kind, words, nullptr, &engine, &error));
        // The quotation marks are part of the search, so the word must appear quoted and whole,
        // not just as a piece of a longer one.
        EXPECT_NE(error.find(std::string("\"") + c.named + "\""), std::string::npos) << error;
    }
    Words engine;
    std::string error;
    // Two file names instead of three must be refused as well; the wording of that message is left
    // open.
    EXPECT_FALSE(
        twobeam::Translate(Kind::kPairlume, {"in.lv", "in.otf"}, nullptr, &engine, &error));
}

// Path of a built program under the folder named by CT_STAGE, or under the current folder when it
// is unset: "./bin/x86_64/Pairlume".
std::string program(const char* name) {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : ".") + "/bin/x86_64/" + name;
}

TEST(TwoBeamProgram, ReconstructsATwoBeam2DInputToDoubledSampling) {
    ct_test::WorkDir dir("tb");
    si_test::SimSpec spec;
    // Three phases agree with the "-nphases 3" that Pairlume passes to the engine.
    spec.nphases = 3;
    const si_test::SmallData d = si_test::small_data(dir, spec, "two");
    // A fatal assertion inside a helper returns from that helper alone, so the test has to check
    // for it before using the data.
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = dir.file("two_SIR.lv"), status = dir.file("two_status.txt");
    const std::string log = dir.file("run.log");
    char angles[100];
    // Joins the three angles of the simulated data with colons, the form "-baseK0Angle" takes, so
    // the search starts from the true values.
    std::snprintf(angles, sizeof angles, "%.6f:%.6f:%.6f", spec.angles[0], spec.angles[1],
                  spec.angles[2]);
    int rc = ct_test::run_program(
        {program("Pairlume"), d.raw, d.otf, out, "-statusFile", status, "-channelSelected", "525",
         "-baseLinespacing", "0.22050", "-baseK0Angle", angles, "-doK0Search", "-baseWienerSNR",
         "0.00100", "-NA", "1.40000", "-baseBackground", "100.00"},
        log);
    // The run must succeed before its output is examined; on failure the program's log is shown.
    ASSERT_EQ(rc, 0) << ct_test::read_file(log);
    const std::string header = si_test::python_header(out, dir.file("header.log"));
    EXPECT_NE(header.find("size 128 128 1\n"), std::string::npos) << header;
    EXPECT_NE(header.find("mode 2\n"), std::string::npos) << header;
    // Looks for "nan" in the printed header, which would show that invalid numbers had reached it.
    EXPECT_EQ(header.find("nan"), std::string::npos) << header;
    // rfind with position 0 can match at the start alone, so this asks whether the status file
    // begins with "100".
    EXPECT_EQ(ct_test::read_file(status).rfind("100", 0), 0u) << ct_test::read_file(status);

    // A word outside the pieces: a message naming it and status 1.
    const std::string refused = dir.file("refused.log");
    // The files are the ones the first run accepted, which leaves the option as the reason for the
    // refusal.
    EXPECT_EQ(ct_test::run_program({program("Trilume"), d.raw, d.otf, out, "-forceAmp"}, refused),
              1);
    EXPECT_NE(ct_test::read_file(refused).find("\"-forceAmp\""), std::string::npos)
        << ct_test::read_file(refused);
}

// SIGQUIT mid-run cancels with status 2 and leaves no output. The status
// path is a FIFO: each status write waits for a reader, so the run cannot
// finish while the test holds it. The program starts with SIGPIPE ignored,
// so that a write it opened before the test closed its end fails instead of
// ending the program.
TEST(TwoBeamProgram, SigquitMidRunCancelsWithStatus2) {
    ct_test::WorkDir dir("tbq");
    si_test::SimSpec spec;
    spec.nphases = 3;
    const si_test::SmallData d = si_test::small_data(dir, spec, "two");
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = dir.file("two_SIR.lv"), status = dir.file("status");
    // The FIFO must exist before the program starts, so that the program opens it and does not
    // create an ordinary file under that name.
    ASSERT_EQ(::mkfifo(status.c_str(), 0600), 0);
    struct sigaction ignore = {};
    struct sigaction previous = {};
    // An ignored signal stays ignored across exec, unlike one with a handler, so setting it around
    // the spawn is enough. The test's own disposition is put back right after.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const pid_t pid = si_test::spawn_program(
        program("Pairlume"),
        {d.raw, d.otf, out, "-statusFile", status, "-channelSelected", "525", "-NA", "1.40000"},
        dir.file("run.log"));
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_GT(pid, 0);
    // O_NONBLOCK lets the open return at once even when the program has not opened its end yet; a
    // blocking open would wait for a writer.
    const int fd = ::open(status.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string first;
    const bool read_first = ct_test::wait_until(
        [&] {
            char buf[128];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A read gives 0 while there is no writer and -1 while a writer has sent nothing; both
            // just mean trying again until the time limit.
            if (n > 0) first.append(buf, size_t(n));
            // A newline marks one complete status line, which shows that the run is under way
            // before the signal is sent.
            return first.find('\n') != std::string::npos;
        },
        std::chrono::seconds(30));
    ::close(fd);
    ASSERT_TRUE(read_first) << first << ct_test::read_file(dir.file("run.log"));
    ASSERT_EQ(::kill(pid, SIGQUIT), 0);
    const int wstatus = ct_test::wait_child(pid, std::chrono::seconds(30));
    // The exit status below has a meaning only for a process that exited by itself. Death by the
    // default action of SIGQUIT would fail here.
    ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
    EXPECT_EQ(WEXITSTATUS(wstatus), 2) << ct_test::read_file(dir.file("run.log"));
    // The signal number is part of the expected text, so the log must name SIGQUIT and not some
    // other signal.
    EXPECT_NE(
        ct_test::read_file(dir.file("run.log")).find(" Got signal " + std::to_string(SIGQUIT)),
        std::string::npos)
        << ct_test::read_file(dir.file("run.log"));
    // A cancelled run must not leave a partial reconstruction behind under the output's name.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
