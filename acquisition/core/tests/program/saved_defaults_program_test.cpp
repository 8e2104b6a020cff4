// SAVEDEF in a running Scanora3D: the start-up macro it writes brings the
// next start back to the same state, so a second SAVEDEF writes the same
// file.

#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.hpp"

namespace {

using namespace program_test;

class SavedDefaultsProgram : public ProgramTest {
  protected:
    // Runs the program once with `macro` as its start-up macro, up to the
    // status message "saved"; the start-up macro afterwards.
    std::string run_with(const std::string& macro, const std::string& tag) {
        ct_test::write_file(startup_, macro);
        Program& p = program();
        start(p, {"-d"}, tag, {{"WM_DIALOG_SINK", env_.file(tag + ".dialogs")}});
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return p.printed("Updating Status Message: \"saved\""); }, 90s))
            << p.output();
        EXPECT_TRUE(registered(p, 60s)) << p.output();
        kill(p.pid, SIGQUIT);
        EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
        return ct_test::read_file(startup_);
    }
    static std::vector<std::string> first_words(const std::string& text) {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            words.push_back(line.substr(0, line.find(' ')));
        return words;
    }

    std::string startup_ = env_.file("Scanora3D_Startup.exp");
};

TEST_F(SavedDefaultsProgram, SavedStateStartsTheSameStateAgain) {
    start_controller();
    const std::string first = run_with(
        "USECAM 1\nSIZE 256 128\nEXP 0.2\nBIN 2\nLENS 40x\nMAG ON\nAUTOSCALE OFF\nSTATS ON\n"
        "HIST OFF\nSAVEDEF\nMESSAGE saved\n",
        "first");
    ASSERT_FALSE(first.empty());
    for (const char* line : {"USECAM 1\nSIZE 256 128\nEXP 0.200000\nBIN 2\nLENS 40x\n",
                             "AUTOSCALE OFF\n", "STATS ON\nHIST OFF\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n---\n" << first;
    // The order of the saved lines.
    std::vector<std::string> words = first_words(first);
    std::vector<std::string> plain;
    for (const std::string& w : words)
        if (w != "GAIN2" && w != "SPEED2") plain.push_back(w);
    const std::vector<std::string> expected = {
        "USECAM", "SIZE",  "EXP",       "BIN",       "LENS",  "USECAM", "MAG",     "XSTEP",
        "YSTEP",  "ZSTEP", "AUTOSCALE", "AUTORANGE", "STATS", "HIST",   "AUTOVIEW"};
    ASSERT_GE(plain.size(), expected.size()) << first;
    EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + long(expected.size())),
              expected)
        << first;
    EXPECT_EQ(words[5], "GAIN2") << first;
    EXPECT_EQ(words[6], "SPEED2") << first;

    const std::string second = run_with(first + "SAVEDEF\nMESSAGE saved\n", "second");
    EXPECT_EQ(second, first);
}

}  // namespace
