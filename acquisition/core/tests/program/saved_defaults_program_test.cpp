// SAVEDEF in a running Scanora3D: the start-up macro it writes brings the
// next start back to the same state, so a second SAVEDEF writes the same
// file.

#include <sstream>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

class SavedDefaultsProgram : public PeerProgramTest {
  protected:
    // Runs the program once with `macro` as its start-up macro, up to the
    // status message "saved"; the start-up macro afterwards.
    // `set_macro` (when given) becomes the emission set's macro, which runs
    // after the start-up macro.
    std::string run_with(const std::string& macro, const std::string& tag,
                         const std::string& set_macro = "", const std::string& set_text = "") {
        ct_test::write_file(startup_, macro);
        if (!set_macro.empty()) ct_test::write_file(set_macro, set_text);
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

// With filter wheels the channel lines and the excitation filter come back
// too, from the emission set's macro.
class SavedDefaultsWheelsProgram : public SavedDefaultsProgram {};

TEST_F(SavedDefaultsWheelsProgram, ChannelsAndExcitationFilterStartTheSameStateAgain) {
    ASSERT_NO_FATAL_FAILURE(start_wheel_controller());

    // The controller's wheels have two emission sets: the channels go into
    // the active set's macro.
    const std::string set_macro = env_.file("Scanora3D_FW_Standard.exp");
    const std::string first = run_with(
        "USECAM 1\nSIZE 256 256\nEXP 0.3\nBIN 1\nLENS 10x\nAUTOSCALE ON\nSTATS OFF\nHIST ON\n"
        "EXFILTER FITC\nSAVEDEF\nMESSAGE saved\n",
        "first");
    const std::string first_set = ct_test::read_file(set_macro);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.find("GROUP"), std::string::npos) << first;
    EXPECT_EQ(first_set.rfind("GROUP 1 \"DAPI\" 1 ", 0), 0u) << first_set;
    EXPECT_NE(first_set.find("\nGROUP 2 \"FITC\" 2 "), std::string::npos) << first_set;
    EXPECT_EQ(first_set.substr(first_set.rfind("\n", first_set.size() - 2) + 1), "EXFILTER FITC\n")
        << first_set;

    // The second SAVEDEF runs last, after the set's macro.
    const std::string second =
        run_with(first, "second", set_macro, first_set + "SAVEDEF\nMESSAGE saved\n");
    EXPECT_EQ(second, first);
    EXPECT_EQ(ct_test::read_file(set_macro), first_set);
}

}  // namespace
