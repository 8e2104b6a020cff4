// The command-line programs pkfit and frapfit: their exits, messages, the K
// table and their agreement on one generated series.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "frap_series.hpp"

namespace {

// Runs the pkfit and frapfit binaries as child processes and checks exit status, console text, K
// table and fitted values. Each test makes its own work folder, run() finds the program under
// CT_STAGE (or the current directory when that is unset) and collects what it prints in run.out.
// number_after() then picks fitted values out of the logs, so that both engines can be held
// against the truth of a generated series and against each other.
std::string program(const std::string& name) {
    const char* stage = std::getenv("CT_STAGE");
    return std::string(stage ? stage : ".") + "/bin/x86_64/" + name;
}

int run(const ct_test::WorkDir& dir, const std::vector<std::string>& words, std::string* output) {
    const std::string log = dir.file("run.out");
    // Removed first, so that a check can never be met by text left from an earlier run in the same
    // folder.
    unlink(log.c_str());
    std::vector<std::string> argv = words;
    // words[0] is a bare program name and must be there; it becomes the full staged path, which
    // the usage text is expected to show.
    argv[0] = program(words[0]);
    const int status = ct_test::run_program(argv, log, std::chrono::seconds(60));
    *output = ct_test::read_file(log);
    return status;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The first number after `label` at the start of a line.
double number_after(const std::string& text, const std::string& label) {
    std::istringstream in(text);
    std::string line;
    // rfind with position 0 matches only at the start of a line. strtod stops at the first
    // character that is not part of a number, so a unit after the value does no harm.
    while (std::getline(in, line))
        if (line.rfind(label, 0) == 0) return std::strtod(line.c_str() + label.size(), nullptr);
    // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a value;
    // the caller goes on with 0.
    ADD_FAILURE() << "no line " << label << " in\n" << text;
    return 0;
}

TEST(FitPrograms, ArgumentlessHelpAndReferenceListExitZero) {
    ct_test::WorkDir dir("fitcli");
    for (const std::string name : {"pkfit", "frapfit"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(run(dir, {name}, &out), 0);
        EXPECT_NE(out.find("\nProvide an input and output file name.\n"), std::string::npos) << out;
        EXPECT_NE(out.find(program(name) + " [options]\n"), std::string::npos) << out;
        EXPECT_EQ(run(dir, {name, "-Help"}, &out), 0);
        EXPECT_NE(out.find("  -h                     Same as -Help.\n"), std::string::npos) << out;
        EXPECT_EQ(run(dir, {name, "-RefList"}, &out), 0);
        EXPECT_NE(out.find("FRAP and Photoactivation Reference List:\n"), std::string::npos);
    }
}

// frapfit returns 255 before it reaches the table step, so -GenerateK must leave nothing behind
// after a failed run.
TEST(FitPrograms, FailedRunExits255AndWritesNoKTable) {
    ct_test::WorkDir dir("fitfail");
    fraptest::SeriesSpec spec;
    spec.post = 20;
    fraptest::write_series(dir.file("in.lv"), spec);
    // The table goes to the test's own folder, so parallel runs never share it.
    const std::string table = dir.file("k_table.dat");
    // The children inherit this. The checks below are EXPECTs, which do not leave the test, so the
    // unsetenv at the end is reached even after a mismatch.
    setenv("FRAP_K_TABLE", table.c_str(), 1);
    for (const std::string name : {"pkfit", "frapfit"}) {
        SCOPED_TRACE(name);
        // The good run of the first program leaves a table, which would fail the absence check of
        // the second.
        unlink(table.c_str());
        std::string out;
        const std::string missing = dir.file("missing.lv");
        EXPECT_EQ(run(dir, {name, "-Input", missing, "-Output", dir.file("o"), "-GenerateK"}, &out),
                  255);
        EXPECT_NE(out.find("Unable to open input file (" + missing + ").\n"), std::string::npos)
            << out;
        EXPECT_FALSE(exists(table));
        EXPECT_EQ(run(dir,
                      {name, "-Input", dir.file("in.lv"), "-Output", dir.file("o"), "-Log",
                       dir.file("o.log"), "-GenerateK"},
                      &out),
                  0)
            << out;
        EXPECT_TRUE(exists(table));
        EXPECT_EQ(ct_test::read_file(table).rfind("Remaining_Frac   K\n", 0), 0u);
    }
    unsetenv("FRAP_K_TABLE");
}

TEST(FitPrograms, BothEnginesRecoverTheSeriesAndAgree) {
    ct_test::WorkDir dir("fitagree");
    fraptest::SeriesSpec spec;
    fraptest::write_series(dir.file("in.lv"), spec);
    const fraptest::Truth truth = fraptest::truth(spec);
    const std::vector<std::string> common = {"-Input", dir.file("in.lv"), "-Model",
                                             "2",      "-NoNormToMean",   "-BeamRadiusX",
                                             "0.5",    "-BeamRadiusY",    "0.5"};
    std::string out;
    std::vector<std::string> frap = {"frapfit"};
    frap.insert(frap.end(), common.begin(), common.end());
    frap.insert(frap.end(), {"-Output", dir.file("frap"), "-Log", dir.file("frap.log")});
    // Without a finished run there is no log to compare, so this stops the test.
    ASSERT_EQ(run(dir, frap, &out), 0) << out;
    std::vector<std::string> pk = {"pkfit"};
    pk.insert(pk.end(), common.begin(), common.end());
    pk.insert(pk.end(), {"-SiteType", "0", "-Output", dir.file("pk"), "-Log", dir.file("pk.log")});
    ASSERT_EQ(run(dir, pk, &out), 0) << out;
    const std::string frap_log = ct_test::read_file(dir.file("frap.log"));
    const std::string pk_log = ct_test::read_file(dir.file("pk.log"));
    // Each label is matched character by character, padding and tab included.
    const char* labels[3] = {"  Post Bleach Fraction:\t", "  Mobile   Fraction:   \t",
                             "  Half-time:           \t"};
    const double truths[3] = {truth.F0 * 100, truth.mobile * 100, truth.halfTime};
    // frapfit must come within 0.5% of the truth and within 2% of pkfit. For a value of 80 that is
    // 0.4 and 1.6.
    for (int k = 0; k < 3; ++k) {
        const double f = number_after(frap_log, labels[k]);
        const double p = number_after(pk_log, labels[k]);
        EXPECT_NEAR(f, truths[k], 5e-3 * truths[k]) << labels[k];
        EXPECT_NEAR(f, p, 0.02 * std::fabs(p)) << labels[k];
    }
    const double D = number_after(frap_log, "  Diffusion Coeff (2D):\t");
    EXPECT_NEAR(D, truth.D, 5e-3 * truth.D);
}

}  // namespace
