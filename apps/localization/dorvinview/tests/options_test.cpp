// DorvinView's command line, and the program without a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "options.hpp"

using dorvinview::Options;

// Checks the option parser and usage text directly, then runs the built program where it cannot
// attach to a session. The parser cases are a table of argument words with the expected result,
// window, table and style, fed through one loop.
TEST(DorvinViewOptions, Parses) {
    const struct {
        std::vector<const char*> words;
        Options::Result result;
        const char* window;
        const char* table;
        int style;
    } cases[] = {
        {{"3", "-viewStyle", "cumulative", "-localizationData", "t"}, Options::Run, "3", "t", 1},
        {{"3", "-VIEWSTYLE", "All"}, Options::Run, "3", "", 2},
        {{"3", "-viewStyle", "sideways"}, Options::Run, "3", "", 0},
        {{"3", "-bogus"}, Options::Unrecognized, "3", "", 0},
        {{"3", "stray", "-localizationData"}, Options::Run, "3", "", 0},
        {{"-Help"}, Options::Help, "", "", 0},
        {{"3", "-bogus", "-help"}, Options::Help, "", "", 0},
        {{}, Options::Run, "", "", 0},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"DorvinView"};
        // The parser starts at index 1, so a program name goes in front; the empty case therefore
        // has argc 1.
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const Options o = dorvinview::parseOptions(static_cast<int>(argv.size()), argv.data());
        const std::string name = ::testing::PrintToString(c.words);
        EXPECT_EQ(o.result, c.result) << name;
        // Window, table and style are compared for Run results alone, so those columns have no
        // effect in the Help and Unrecognized rows.
        if (o.result != Options::Run) continue;
        EXPECT_EQ(o.window, c.window) << name;
        EXPECT_EQ(o.table, c.table) << name;
        EXPECT_EQ(o.style, c.style) << name;
    }
    EXPECT_EQ(dorvinview::usage("/opt/bin/DorvinView"),
              "usage: DorvinView [ WindowNumber ] \n   Optional Arguments:\n     [ -viewStyle { "
              "Frame | Cumulative | All } ]\n     [ -localizationData filename ]\n     [ -help]\n");
}

TEST(DorvinViewProgram, WithoutASessionQuitsWith255) {
    ct_test::ArenaEnv env("dvn");
    const std::string log = env.file("run.log");
    // main returns -1 when attaching fails, and an exit status keeps the low eight bits, which
    // makes 255. The "3" is not parsed, since attaching comes first.
    EXPECT_EQ(ct_test::run_program({DORVIN_VIEW, "3"}, log), 255);
    EXPECT_NE(ct_test::read_file(log).find(
                  "IMWIN not running or unable to attach to shared memory; quitting\n"),
              std::string::npos)
        << ct_test::read_file(log);
}
