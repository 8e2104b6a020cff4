// The command line of DorvinAnalysis and its start without a session.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "options.hpp"

// The cases fix which position may hold the flag: the first or third word after the program name
// counts, the second does not. So "-x -verbose" is false, while "-x 1 -V" is true. Case is
// ignored, and a word without the dash never matches.
TEST(DorvinAnalysisOptions, VerboseWords) {
    struct Case {
        std::vector<const char*> words;
        bool verbose;
    } cases[] = {
        {{"DorvinAnalysis"}, false},
        {{"DorvinAnalysis", "-v", "anything"}, true},
        {{"DorvinAnalysis", "-VERBOSE"}, true},
        {{"DorvinAnalysis", "-x", "-verbose"}, false},
        {{"DorvinAnalysis", "verbose", "v"}, false},
        {{"DorvinAnalysis", "-x", "1", "-V"}, true},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // The cast only fits the literals to an argv of char*; writing through these pointers
        // would be undefined behaviour.
        for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        EXPECT_EQ(dorvin::verboseRequested(static_cast<int>(argv.size()), argv.data()), c.verbose);
    }
}

TEST(DorvinAnalysisStart, NoSessionExitsWithOne) {
    ct_test::WorkDir dir("das");
    if (const char* stage = std::getenv("CT_STAGE")) dir.setenv("CT_BASE", stage);
    // popen reads standard output alone, so standard error is merged in to catch the message on
    // either stream.
    const std::string command = std::string(DORVIN_ANALYSIS) + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    // pclose gives a wait status, not an exit code, hence WIFEXITED before WEXITSTATUS.
    const int status = ::pclose(p);
    EXPECT_NE(out.find("Error: Celestor must be active to run Localization Analysis.\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
