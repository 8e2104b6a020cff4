// The controller with the simulated USB I/O board and light engine, as its
// client sees it: the shutter list and its commands, continuous
// illumination, the SSI lines and the light engine's channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::read_frame;
using ct_test::send_all;

// Stands in front of the reply when the client's abort byte ends an SSI pulse. The length is given
// by hand and must follow if the bytes change.
const std::string kAbortMark("\xFF\xFF\x01\x01\xFE\xFE\x02\x02", 8);

// The board, the light engine on COM1 and five shutters: under the arc lamp
// three illumination shutters (Arc, Trans, Bulb), under the light engine
// (LE, Trans, Bulb); one camera shutter.
std::string instrument() {
    // Four illumination shutters are configured, but a light source sees three of them, and
    // commands number them differently. OI and CI count within the current list, so under the arc
    // lamp 2 is Trans; SH_SET_INTENSITY counts the sections here, where 2 is LE and 3 is Trans.
    // The intensity limits of 0 and 2000 turn a setting of 0.5 into 1000 on the board.
    return "[MIC]\nChassis Model = 4\nCamera Trigger Control = 4 4 2 2\n"
           "Minimum Intensity = 0\nMaximum Intensity = 2000\n"
           "[Solid State Illumination]\nType = 4\nControl Channel = 1\nTTL Port = 0\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 4\n"
           "Number of Emission Shutters = 1\n"
           "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 100\nShutter Control Type = 4\nHold Voltage = 12\n"
           "[Illumination Shutter 2]\nShutter Name = LE\nController Type = 2\nChannel = 1\n"
           "Light Source Type = 101\n"
           "[Illumination Shutter 3]\nShutter Name = Trans\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 102\n"
           "[Illumination Shutter 4]\nShutter Name = Bulb\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 103\n"
           "[Emission Shutter 1]\nShutter Name = Camera\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 110\nShutter Control Type = 2\n";
}

// Every test gets a fresh board, engine and controller, and starts when the start-up traffic has
// settled. Tests then take a mark in a simulator's log, send commands and judge what was logged
// behind the mark.
class IlluminationSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(engine_.start()) << engine_.error();
        // Bound before the launch, so that the controller finds the engine on the COM port its INI
        // names.
        engine_.bind_com_port(1);
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.microscope_keys = "Quietstep System = 0";
        options.ini_sections = instrument();
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\");
        // Start-up is over once the shutters were closed after the mask.
        ASSERT_TRUE(ct_test::wait_until([&] {
            return launcher_->console().find("Camera: Shut\n") != std::string::npos;
        })) << launcher_->console()
            << launcher_->errors();
        // The engine's set-up, all off, and all off again as the shutters close.
        ASSERT_TRUE(engine_.wait_count(4));
        // Checks the start-up bytes exactly, which also ensures that a mark taken later lies
        // behind them. The wait above is needed because the engine's log may lag behind the
        // controller.
        ASSERT_EQ(engine_bytes(0),
                  (std::vector<std::string>{"57 02 FF 50", "57 03 AB 50", "4F 7F 50", "4F 7F 50"}));
    }
    // The controller is stopped here, while the simulators it talks to still exist; they go later
    // with the fixture's members.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Waits for one whole reply frame, so commands that answer late, such as a timed SSI pulse,
    // are over when it returns.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(20));
    }
    // The light engine's byte commands (hexadecimal) from the `skip`th on.
    std::vector<std::string> engine_bytes(size_t skip) {
        std::vector<std::string> out;
        for (const auto& t : engine_.texts(skip)) {
            // A log line holds the bytes in capitals, a separator and then a description. The cut
            // is one character before the first small letter: in a line such as "4F 7F 50 off"
            // that letter is at 9, which leaves the 8 characters of the bytes. A line needs such a
            // description, or its last digit is lost. The cast is there because islower is
            // undefined for negative values.
            size_t i = 0;
            while (i < t.size() && !std::islower(static_cast<unsigned char>(t[i]))) ++i;
            out.push_back(t.substr(0, i > 0 ? i - 1 : 0));
        }
        return out;
    }
    ct_test::UsbioSim board_;
    ct_test::SimPeer engine_{"sim_light_engine"};
    ct_test::WorkDir dir_{"ill"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(IlluminationSession, ShutterCommandsAnswerFrameByFrame) {
    // Rows build on each other. OI,1 turns the first number behind Arc to 1, and CI,1 turns it
    // back. OI,4 fails although four shutters are configured, since the current list has three.
    // While continuous illumination is on, the list and OI are both refused; SET_CONT_ILL,0 must
    // bring back the same list as at the start.
    const Exchange table[] = {
        {"SH,5;\\", "\\"},
        {"GET_ILL_SHUTTERS,2;\\", "2,3,Arc,0,0,1,100,Trans,0,1,0,102,Bulb,0,1,4,103\\"},
        {"GET_ILL_SHUTTERS;\\", "1,3,Arc,0,0,1,Trans,0,1,0,Bulb,0,1,4\\"},
        {"OI,1;\\", "\\"},
        {"GET_ILL_SHUTTERS,2;\\", "2,3,Arc,1,0,1,100,Trans,0,1,0,102,Bulb,0,1,4,103\\"},
        {"CI,1;\\", "\\"},
        {"OI,4;\\", "!Invalid shutter number provided for the OI command.\n\\"},
        {"CC;\\", "!SNYTAX ERROR: provide a shutter ID for the CC command.\n\\"},
        {"GET_CAM_SHUTTERS,0;\\", "2,1,Camera,0,0,0,110\\"},
        {"GET_CAM_SHUTTERS,7;\\", "2,1,Camera,0,0,0,110\\"},
        {"GET_CAM_SHUTTERS,-1;\\", "-1,1,Camera,0,0,0\\"},
        {"SH;\\", "!SNYTAX ERROR: see documentation for the SH command.\\"},
        {"SET_CONT_ILL;\\", "!SYNTAX ERROR: use \"SET_CONT_ILL,state\"\n\\"},
        {"SET_CONT_ILL,1;\\", "\\"},
        {"GET_ILL_SHUTTERS,2;\\", "!Error encountered looking up shutter 1 index.\n\\"},
        {"OI,1;\\", "!\\"},
        {"SET_CONT_ILL,0;\\", "\\"},
        {"GET_ILL_SHUTTERS,2;\\", "2,3,Arc,0,0,1,100,Trans,0,1,0,102,Bulb,0,1,4,103\\"},
        {"SH_SET_INTENSITY,9,0.5;\\",
         "!Invalid shutter number provided for the SH_SET_INTENSITY "
         "command.\n\\"},
        {"SSI,8,1;\\", "!COMMAND ERROR: requested channel 8 is out of range (7).\n\\"},
        {"SSI,3;\\", "!SYNTAX ERROR: use \"SSI,channel,state[,duration]\"\n\\"},
    };
    // EXPECT lets the remaining rows run after a mismatch, but a row that left the wrong state can
    // make later ones fail too.
    for (const auto& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;
}

TEST_F(IlluminationSession, OpenAndCloseSwitchTheBoardsShutter) {
    // Start-up also closes the shutters through the board, so the test looks just at commands
    // after this mark.
    size_t mark = board_.commands().size();
    ASSERT_EQ(ask("OI,1;\\"), "\\");
    ASSERT_EQ(ask("CI,1;\\"), "\\");
    std::vector<std::string> sent = board_.command_texts(mark);
    std::vector<std::string> switched;
    for (const auto& c : sent)
        if (c.rfind("wrb(4,0,", 0) == 0) switched.push_back(c);
    // Other commands may come in between and are filtered out, but for this line it must be
    // exactly one on followed by one off.
    EXPECT_EQ(switched, (std::vector<std::string>{"wrb(4,0,1)", "wrb(4,0,0)"}))
        << ::testing::PrintToString(sent);
}

TEST_F(IlluminationSession, LedIntensityAndLightGoThroughTheBoard) {
    size_t mark = board_.commands().size();
    // Shutter 3 here and shutter 2 below are the same one, Trans: the first counts the INI's
    // sections, the others the arc lamp's list. 0.5 of the maximum 2000 gives wtli(1000).
    ASSERT_EQ(ask("SH_SET_INTENSITY,3,0.5;\\"), "\\");
    ASSERT_EQ(ask("OI,2;\\"), "\\");
    ASSERT_EQ(ask("CI,2;\\"), "\\");
    std::vector<std::string> sent = board_.command_texts(mark);
    for (const char* c : {"wtli(1000)", "wtls(1)", "wtls(0)"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), c), sent.end())
            << c << " " << ::testing::PrintToString(sent);
}

TEST_F(IlluminationSession, SsiLineIsSetThenClearedAfterTheDuration) {
    // Keeps writes to the same line during start-up from being taken for the pulse.
    size_t mark = board_.commands().size();
    ASSERT_EQ(ask("SSI,3,1,500;\\"), "\\");
    // No wait is needed before reading the log, as the reply comes after the pulse has ended.
    auto all = board_.commands();
    double on = -1, off = -1;
    for (size_t i = mark; i < all.size(); ++i) {
        if (all[i].command == "wrb(2,2,1)" && on < 0) on = all[i].ms;
        if (all[i].command == "wrb(2,2,0)" && on >= 0) off = all[i].ms;
    }
    ASSERT_GE(on, 0) << board_.log_text();
    ASSERT_GE(off, 0) << board_.log_text();
    // There is a lower limit alone: a busy machine may stretch the pulse but must not shorten it.
    EXPECT_GE(off - on, 500.0);
}

// A pulse past a day is refused before the line is touched; a long one ends
// on the client's abort byte with the line switched back.
TEST_F(IlluminationSession, SsiPulseIsBoundedAndEndsOnTheAbortByte) {
    size_t mark = board_.commands().size();
    // The limit of 86400000 ms is 24 * 3600 * 1000, one day; the value asked for is the largest
    // 32-bit signed integer.
    EXPECT_EQ(ask("SSI,1,1,2147483647;\\"),
              "!SSI: requested duration (ms) 2147483647 is out of range (0,86400000).\n\\");
    for (const auto& c : board_.command_texts(mark)) EXPECT_NE(c.rfind("wrb(2,", 0), 0u) << c;

    // An hour is far longer than the test's timeouts, so the line can go off in time just through
    // the abort. send_all is used because no reply comes while the pulse runs.
    ASSERT_TRUE(send_all(fd_, "SSI,3,1,3600000;\\"));
    ASSERT_TRUE(board_.wait_for("wrb(2,2,1)")) << board_.log_text();
    // Sent once the line is known to be on, so the abort meets a running pulse and not the command
    // before it.
    ASSERT_TRUE(send_all(fd_, "X"));
    EXPECT_EQ(read_frame(fd_), kAbortMark + "!SSI: pulse on channel 3 aborted.\n\\");
    std::vector<std::string> sent = board_.command_texts(mark);
    auto on = std::find(sent.begin(), sent.end(), "wrb(2,2,1)");
    ASSERT_NE(on, sent.end());
    // The search starts at the on, so an earlier off cannot satisfy it.
    EXPECT_NE(std::find(on, sent.end(), "wrb(2,2,0)"), sent.end())
        << ::testing::PrintToString(sent);
    // After the abort the next command gets its own normal reply: the abort byte has not been left
    // over as the start of a command.
    EXPECT_EQ(ask("VERSION;\\").rfind("Instrument Controller Version", 0), 0u);
}

TEST_F(IlluminationSession, LightEngineChannelsFollowTheCommands) {
    size_t mark = engine_.lines().size();
    ASSERT_EQ(ask("LLE_TRIGGER,2,1;\\"), "\\");
    ASSERT_EQ(ask("LLE_TRIGGER,2,0;\\"), "\\");
    ASSERT_EQ(ask("LLE_PWR,5,100;\\"), "\\");
    // The light engine's shutter entry (second in the list) dims all channels.
    ASSERT_EQ(ask("SH_SET_INTENSITY,2,0.5;\\"), "\\");
    // Five engine commands from four client commands: one for each of the first three, and two for
    // the intensity, which spreads over all channels. Replies can arrive before the engine has
    // logged its bytes.
    ASSERT_TRUE(engine_.wait_count(mark + 5));
    EXPECT_EQ(engine_bytes(mark),
              (std::vector<std::string>{"4F 7B 50", "4F 7F 50", "53 1A 03 02 F0 00 50",
                                        "53 18 03 0F F7 F0 50", "53 1A 03 03 F7 F0 50"}));
}

TEST_F(IlluminationSession, DemoRunsUntilTheClientAborts) {
    size_t mark = engine_.lines().size();
    // The demo answers when it ends, so waiting for a reply here would block.
    ASSERT_TRUE(send_all(fd_, "SSIDEMO,5,100;\\"));
    // Three steps show the change from one pattern to the other and back before the abort is sent.
    ASSERT_TRUE(engine_.wait_count(mark + 3));
    ASSERT_TRUE(send_all(fd_, "X"));
    EXPECT_EQ(read_frame(fd_, std::chrono::seconds(20)), "\\");
    // The engine logs the bytes as they arrive: wait for the last to be off.
    EXPECT_TRUE(ct_test::wait_until([&] {
        auto b = engine_bytes(mark);
        // The size is tested first because back() on an empty vector is undefined.
        return !b.empty() && b.back() == "4F 7F 50";
    }));
    std::vector<std::string> bytes = engine_bytes(mark);
    // Three demo steps and the closing all off are the least there can be; the abort may come
    // later, so the bytes in between are left unchecked.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], "4F 7E 50");
    EXPECT_EQ(bytes[1], "4F 7B 50");
    EXPECT_EQ(bytes[2], "4F 7E 50");
    EXPECT_EQ(bytes.back(), "4F 7F 50");
}

}  // namespace
