// The point words as a client sees them: the real controller on the
// simulated stage-motor controller over TCP, its point list files, points
// visited through a rotated conversion table and the stage trail retracked
// from the client with the trail switched on at the console.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;

// Written into the controller's ini as conversion table 1. The Python reference in the visit test
// repeats these numbers by hand, so a change here has to be made there too.
const char* kRotatedTable =
    "[Coordinate Conversion 1]\nTransform Type = 2\nCamera Stage Angle = 25\n"
    "XY Stage Angle = 91\nSize Scale X = 1.25\nSize Scale Y = 0.9\nSize Scale Z = 1.5\n"
    "Offset X = 40\nOffset Y = -60\nOffset Z = 2\n";

// SetUp is not overridden, so each test calls start itself, which lets it pass extra ini sections
// first. Members are destroyed after TearDown, so the launcher is gone before the simulator it was
// started with.
class PointSession : public ::testing::Test {
  protected:
    void start(const std::string& extra_sections = "") {
        ASSERT_TRUE(sim_.start({})) << sim_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.console_pty = true;
        options.microscope_keys = "Quietstep System = 103";
        options.ini_sections =
            "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
            "Number of Z Motors = 1\n" +
            axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
            axis("Z Axis Motor", "Z", 3, 300) + extra_sections;
        // The ini sections and console option are handed over at launch, so whatever a test wants
        // configured must be in options before this line.
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        // A reply with no text is just the closing backslash, so this exact match checks both that
        // the command was accepted and that nothing was reported.
        ASSERT_EQ(ask("SYNC,1;\\"), "\\") << launcher_->errors();
    }
    // A start that failed early leaves fd_ at -1 and possibly no launcher. Both steps cope with
    // that, since the close is guarded and resetting an empty unique_ptr does nothing.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Sends one command and returns the whole reply frame, closing backslash included, which is
    // why the expected strings here end in "\\". It returns a value, so it can only use EXPECT, as
    // the ASSERT macros need a void function.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(30));
    }
    std::string data_file(const std::string& name) const {
        return launcher_->root() + "/data/" + name;
    }
    // Searches everything the console has printed so far, not just new output. A text that
    // appeared earlier in the test matches at once, so wait only for a line that has not been
    // printed yet.
    bool console_shows(const std::string& text) {
        return ct_test::wait_until(
            [&] { return launcher_->console().find(text) != std::string::npos; });
    }
    // The last absolute move target of channels 1..3 in the sim's log since
    // `skip`, as "x y z\n" with three decimals.
    std::string targets(size_t skip) const {
        // Later moves overwrite earlier ones, so each channel ends with its last target. A channel
        // without any MA line is created by at[] as 0 and prints as 0.000.
        std::map<int, double> at;
        for (const auto& line : sim_.texts(skip)) {
            int channel = 0;
            double value = 0;
            if (std::sscanf(line.c_str(), "MA,%d,%lf", &channel, &value) == 2) at[channel] = value;
        }
        char text[128];
        std::snprintf(text, sizeof text, "%.3f %.3f %.3f\n", at[1], at[2], at[3]);
        return text;
    }
    ct_test::WorkDir dir_{"pts"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

// Runs one session in order, where each reply depends on the commands before it. GP looks up a
// point's own number and GP2 its place in the list: once point 2 is deleted, "GP2,2" finds point 3
// while "GP,2" fails.
TEST_F(PointSession, WordsAndListFilesAnswerFromOneTable) {
    start();
    ::mkdir(data_file("").c_str(), 0755);
    // The second line lacks a fifth field, so loading stops there with one point. The complete
    // third line must stay unread, which shows that the reader ends at a short line and does not
    // skip it.
    ct_test::write_file(data_file("four.lst"),
                        "5  10  20  30  0.5  kept\n"
                        "6  1  2  3\n"
                        "7  4  5  6  1  never read\n");
    // New points take the last point's number plus one, and gaps are not refilled. After 1, 3 and
    // 4 remain the list is saved; loading "four" brings in point 5, so the next mark is 6.
    // Descriptions are cut to 15 characters.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"NP;\\", "0\\"},
        {"GP,1;\\", "!No points are available.\n\\"},
        {"AXYZ,10,20,30;\\", "\\"},
        {"MP;\\", "1,10.00,20.00,30.00,1.00,-\\"},
        {"MP,1,2,3,first;\\", "2,1.00,2.00,3.00,1.00,first\\"},
        {"MP,4,5,6,a_description_of_twenty;\\", "3,4.00,5.00,6.00,1.00,a_description_o\\"},
        {"XP,2;\\", "\\"},
        {"MP,7,8,9;\\", "4,7.00,8.00,9.00,1.00,-\\"},
        {"NP;\\", "3\\"},
        {"GP2,2;\\", "3,4.00,5.00,6.00,1.00,a_description_o\\"},
        {"GP,2;\\", "!Unable to locate point 2.\n\\"},
        {"GP,4;\\", "4,7.00,8.00,9.00,1.00,-\\"},
        {"SP,a.b;\\", "!Use names without a '.' extension\n\\"},
        {"SP,../a;\\", "!Use names without a '.' extension\n\\"},
        {"SP,sub/a;\\", "!sub/a is not a plain point list name.\n\\"},
        {"SP,kept;\\", "3\\"},
        {"VP,3;\\", "4.00,5.00,6.00,1.00,a_description_o\\"},
        {"C;\\", "4.000,5.000,6.000\\"},
        {"LP,four;\\", "1\\"},
        {"GP2,1;\\", "5,10.00,20.00,30.00,0.50,kept\\"},
        {"MP,0,0,0;\\", "6,0.00,0.00,0.00,1.00,-\\"},
        {"LP,kept;\\", "3\\"},
        {"GP2,3;\\", "4,7.00,8.00,9.00,1.00,-\\"},
        {"DP;\\", "\\"},
        {"NP;\\", "0\\"},
    };
    for (const auto& [command, reply] : table) EXPECT_EQ(ask(command), reply) << command;
    // The file is checked after other lists were loaded and DP emptied the table, so it also shows
    // that neither touches a saved file. Point 3 keeps its number instead of being renumbered to
    // 2.
    EXPECT_EQ(ct_test::read_file(data_file("kept.lst")),
              "1     +10.00     +20.00     +30.00      +1.00  -\n"
              "3      +4.00      +5.00      +6.00      +1.00  a_description_o\n"
              "4      +7.00      +8.00      +9.00      +1.00  -\n");
    // access returns 0 for a file that exists, so nonzero means the refused names left nothing
    // behind. "../a" would have landed one level above data, hence the second path.
    EXPECT_NE(::access(data_file("a.b.lst").c_str(), F_OK), 0);
    EXPECT_NE(::access((launcher_->root() + "/a.lst").c_str(), F_OK), 0);
}

// Points marked from the client are client coordinates: the visit moves the
// motors to table 1's stage coordinates, and "C" reads the point back.
TEST_F(PointSession, VisitsGoThroughTheRotatedTable) {
    start(kRotatedTable);
    // Works out the expected motor targets apart from the controller: subtract the offset, rotate,
    // then divide by the scale. For the first point z is (12 - 2) / 1.5 = 6.667, for the second
    // (-6 - 2) / 1.5 = -5.333.
    const char* script =
        "import numpy as np\n"
        "deg = 3.141592654 / 180.0\n"
        "cam, xy = 25.0 * deg, (91.0 - 90.0) * deg\n"
        "s = np.array([1.25, 0.9, 1.5]); off = np.array([40.0, -60.0, 2.0])\n"
        "for p in ([250.0, -75.0, 12.0], [-300.0, 410.0, -6.0]):\n"
        "    x, y, z = np.array(p) - off\n"
        "    sec = 1.0 / np.cos(xy)\n"
        "    print('%.3f %.3f %.3f' % ((x * np.cos(cam + xy) / s[0] + y * np.sin(cam + xy) / s[1])"
        " * sec, (y * np.cos(cam) / s[1] - x * np.sin(cam) / s[0]) * sec, z / s[2]))\n";
    const std::string script_path = dir_.file("reference.py");
    const std::string log = dir_.file("reference.log");
    ct_test::write_file(script_path, script);
    ct_test::write_file(log, "");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script_path}, log), 0)
        << ct_test::read_file(log);
    const std::string expected = ct_test::read_file(log);

    EXPECT_EQ(ask("MP,250,-75,12;\\"), "1,250.00,-75.00,12.00,1.00,-\\");
    EXPECT_EQ(ask("MP,-300,410,-6,far;\\"), "2,-300.00,410.00,-6.00,1.00,far\\");
    std::string got;
    const char* visits[] = {"VP,1;\\", "VP,2;\\"};
    const char* replies[] = {"250.00,-75.00,12.00,1.00,-\\", "-300.00,410.00,-6.00,1.00,far\\"};
    const char* positions[] = {"250.000,-75.000,12.000\\", "-300.000,410.000,-6.000\\"};
    for (int i = 0; i < 2; ++i) {
        // Counting the log lines before the visit lets targets ignore earlier moves, so the second
        // pass cannot pick up the first visit's targets.
        const size_t skip = sim_.texts().size();
        EXPECT_EQ(ask(visits[i]), replies[i]);
        got += targets(skip);
        EXPECT_EQ(ask("C;\\"), positions[i]);
    }
    // Both sides hold one line per point, and the visits run in the same order as the script's
    // loop. Changing one order means changing the other.
    EXPECT_EQ(got, expected);
}

TEST_F(PointSession, RetrackingAtTheNewestNodeStaysThere) {
    start();
    ASSERT_TRUE(launcher_->type_keys("y"));
    // The key arrives through the console and the moves through the socket, so nothing else orders
    // them. Waiting for this message makes sure the trail is on before the stage moves.
    ASSERT_TRUE(console_shows("Cursor trail turned on.\n")) << launcher_->console();
    EXPECT_EQ(ask("AX,100;\\"), "\\");
    const size_t skip = sim_.texts().size();
    EXPECT_EQ(ask("FOR;\\"), "\\");
    EXPECT_TRUE(console_shows("Retracking stage trail...\nAt end of stage trail.\n"))
        << launcher_->console();
    // rfind with position 0 can only match at the start of the line, so a nonzero result means the
    // line is not an absolute move command.
    for (const auto& line : sim_.texts(skip)) EXPECT_NE(line.rfind("MA,", 0), 0u) << line;
    EXPECT_EQ(ask("C;\\"), "100.000,0.000,0.000\\");
}

TEST_F(PointSession, RetrackingDelayIsBoundedAndTheClientCanEndTheWalk) {
    start();
    ASSERT_TRUE(launcher_->type_keys("y"));
    ASSERT_TRUE(console_shows("Cursor trail turned on.\n")) << launcher_->console();
    EXPECT_EQ(ask("AX,100;\\"), "\\");
    // The trail takes a node when the idle display shows the new position;
    // without one the walk back would have nowhere to go.
    ASSERT_TRUE(console_shows("Virt Stage Pos:  +100.00,")) << launcher_->console();
    EXPECT_EQ(ask("AX,200;\\"), "\\");
    EXPECT_EQ(ask("C;\\"), "200.000,0.000,0.000\\");
    // The delay is checked before the walk begins, and the refusal echoes the parsed number, so
    // 1e308 comes back as 1e+308. The upper limit 86400 itself is accepted further down.
    EXPECT_EQ(ask("BAK,2,1e308;\\"), "!BAK: delay 1e+308 is out of range (0,86400).\n\\");
    EXPECT_EQ(ask("FOR,1,nan;\\"), "!FOR: delay nan is out of range (0,86400).\n\\");
    // Refused walks do not start: the console's line below is the next walk's.
    EXPECT_EQ(launcher_->console().find("Retracking stage trail"), std::string::npos)
        << launcher_->console();
    // A day's wait after the first step, ended by the client.
    ASSERT_TRUE(ct_test::send_all(fd_, "BAK,2,86400;\\"));
    // The X must reach a walk that is already under way, so the test waits for the walk's first
    // console line before sending it.
    ASSERT_TRUE(console_shows("Retracking stage trail...\n")) << launcher_->console();
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    // The abort sends these eight raw bytes ahead of the text reply. They have to be taken off the
    // socket first, or read_frame would return them as part of the BAK message.
    EXPECT_EQ(ct_test::read_bytes(fd_, 8, std::chrono::seconds(30)),
              std::string("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8))
        << launcher_->console();
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)),
              "!BAK: aborted after 1 of 2 steps.\n\\")
        << launcher_->console();
    // An ordinary command must get its own answer again, which shows that the X and the abort left
    // nothing over in the stream.
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version ", 0), 0u);
}

}  // namespace
