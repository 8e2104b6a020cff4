// The lasers as the controller's client sees them: two lasers in the
// simulated laser module (chassis type 3), their own shutter on the
// simulated board, the controller on the test clock; reconnecting a module
// that came late; and a system without a laser chassis.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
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
using Lines = std::vector<std::string>;

// The board with its laser shutter on channel 1 and a camera shutter; the
// module's lasers on channels 1 and 3.
std::string instrument() {
    // Laser 2 sits on channel 3, so the module's lines name 3 where the client's commands name 2.
    // It has no Description and no Bandpass key: the replies below show "Unknown" and 0.000 for
    // it. The comma in laser 1's description comes back as a hyphen, since the replies are
    // themselves separated by commas.
    return "[MIC]\nChassis Model = 4\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 1\n"
           "Number of Emission Shutters = 1\n"
           "[Illumination Shutter 1]\nShutter Name = Laser\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 104\n"
           "[Emission Shutter 1]\nShutter Name = Camera\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 110\n"
           "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
           "Number of Expander Positions = 2\n"
           "[Laser 1]\nChannel = 1\nName = Blue\nDescription = Blue, 488 nm\nWavelength = 488\n"
           "Bandpass = 10\nMaximum Power (mw) = 40\nPower Change Delay = 2\n"
           "[Laser 2]\nChannel = 3\nName = Red\nWavelength = 640.5\nMaximum Power (mw) = 20\n"
           "Maximum Power (pct) = 80\nPower Change Delay = 2\n";
}

// Each test calls start(), in most cases wait_for_chassis(), and then talks through ask(). What
// the controller did to its peers is read from the peers' logs: a test takes a mark, which is the
// length of a log, sends a command and looks at the lines past the mark. Time moves on in steps
// through set_clock().
class LaserSession : public ::testing::Test {
  protected:
    // A failed ASSERT in here leaves this helper but not the test that called it. The clock file
    // is written and named in the environment before the launch, so the controller finds time 0
    // from its first look.
    void start(bool module_first = true, const std::string& sections = instrument()) {
        clock_ = dir_.file("clock");
        set_clock(0);
        dir_.setenv("MC770_TEST_CLOCK", clock_);
        ASSERT_TRUE(board_.start()) << board_.error();
        if (module_first) {
            ASSERT_TRUE(module_.start()) << module_.error();
        }
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        // This fixture runs no stage-motor sim, and the key is 0. The suites that do start one
        // pass 103.
        options.microscope_keys = "Quietstep System = 0";
        options.ini_sections = sections;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        // In C++ source "\\" is a single backslash, the character that ends every reply compared
        // here. A reply of that character alone is a plain acknowledgement.
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->console();
    }
    void TearDown() override {
        // fd_ is still -1 when start() failed before it connected, and then there is nothing to
        // close. The controller is ended here, while the board and the module, being members,
        // still run.
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    // Half a second on, the chassis watch finds the module ready and makes
    // laser 1 active while the lasers sit in the module's warm-up.
    void wait_for_chassis() {
        // The mark is taken before the clock moves; taken after it, a quick "wse,1" would already
        // lie behind the mark and the wait would time out.
        size_t mark = module_mark();
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] { return module_sent(mark, "wse,1"); }))
            << ::testing::PrintToString(module_.texts());
    }
    // The file holds milliseconds: 110000 written here is 110 s in the time that LASERSHUT
    // replies.
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    // One send is paired with one read. A frame left unread would be taken for the reply to the
    // next command. The check is an EXPECT because a gtest ASSERT can't be used in a function that
    // returns a value.
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(20));
    }
    size_t module_mark() { return module_.texts().size(); }
    // Whole lines are compared, so "wse,1" is not met by a longer line that merely begins with it.
    bool module_sent(size_t mark, const std::string& line) {
        Lines s = module_.texts(mark);
        return std::find(s.begin(), s.end(), line) != s.end();
    }
    // The board's writes of the laser shutter (channel 1) since `mark`.
    std::vector<ct_test::PeerLine> shutter_writes(size_t mark) {
        // The client's channel 1 is 0 in the board's command, and the prefix stops before the
        // value, so that opening (1) and closing (0) are both kept. Whole log entries are returned
        // because the pulse test needs their times.
        std::vector<ct_test::PeerLine> out;
        auto lines = board_.lines();
        for (size_t i = mark; i < lines.size(); ++i)
            if (lines[i].text.rfind("wrb(4,0,", 0) == 0) out.push_back(lines[i]);
        return out;
    }
    // Declared first and so destroyed last: the controller's root directory lies in it.
    ct_test::WorkDir dir_{"las"};
    ct_test::UsbioSim board_;
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::string clock_;
    int fd_ = -1;
};

struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(LaserSession, LaserWordsAnswerFromTheTable) {
    start();
    wait_for_chassis();
    // The rows run in order in one session, during the warm-up: laser 1 is active and laser 2 is
    // not ready. GET_LASER and GET_LASER_INFO mirror each other: the first gives the summary
    // without an argument and the details with 1, the second the details without one and the
    // summary with 0. Replies are compared letter for letter, spelling and newline included.
    const Exchange first[] = {
        {"GET_LASER;\\", "Y,2,0\\"},
        {"GET_LASER,1;\\",
         "1,3,2,Blue,1,488.00,10.000,40.00,0.00,100.00,0.00,0.00,Blue- 488 nm,Red,1,640.50,0.000,"
         "20.00,0.00,80.00,0.00,0.00,Unknown\\"},
        {"GET_LASER_INFO;\\",
         "1,3,2,Blue,1,488.00,10.000,40.00,0.00,100.00,0.00,0.00,Blue- 488 nm,Red,1,640.50,0.000,"
         "20.00,0.00,80.00,0.00,0.00,Unknown\\"},
        {"GET_LASER_INFO,0;\\", "Y,2,0\\"},
        {"GET_ACTIVE_LASER;\\", "1\\"},
        {"GET_LASER_OPTICS_INFO;\\", "2,1\\"},
        {"GET_LASER_NAME,2;\\", "640,0\\"},
        {"GET_LASER_NAME,3;\\",
         "!GET_LASER_NAME: 3 is an invalid laser number. Valid lasers: 1-2\\"},
        {"GET_LASER_NAME;\\", "!SNYTAX ERROR: use GET_LASER_NAME,LASER_NUM\n\\"},
        {"SET_ACTIVE_LASER;\\", "!SNYTAX ERROR: use SET_ACTIVE_LASER,active_laser_num\n\\"},
        {"SET_ACTIVE_LASER,3;\\", "!SET_ACTIVE_LASER: 3 is an invalid laser number.\n\\"},
        {"SET_LASER_POWER,1;\\", "!SYNTAX ERROR: use \"SET_LASER_POWER,laser_num,power_pct\"\n\\"},
        {"SET_LASER_POWER,0,5;\\", "!SET_LASER_POWER: 0 is an invalid laser (valid 1-2)\"\n\\"},
        {"LASERSHUT,1;\\", "!SNYTAX ERROR: use LASERSHUT,LASER_NUM,DURATION\n\\"},
        {"LASERSHUT,3,1;\\", "!LASERSHUT: 3 is an invalid laser number.\n\\"},
        {"LASERSHUT,2,0.5;\\", "!LASERSHUT: laser 2 is not ready.\n\\"},
        {"OLS,3;\\", "!SNYTAX ERROR: use OLS,LASER_NUM,DURATION\n\\"},
        {"QT;\\", "!SYNTAX ERROR: use \"QT,cmd_string\".\n\\"},
        {"LASER_CONNECT;\\", "\\"},
    };
    for (const auto& e : first) EXPECT_EQ(ask(e.command), e.reply) << e.command;

    // Past the module's minute of warm-up both lasers are off.
    set_clock(100000);
    EXPECT_EQ(ask("GET_LASER_STATUS;\\"), "Y,2,0\\");
    // After three leading fields come four for each laser. Laser 1's are 0,0,1,0.00 and laser 2's
    // 0,0,0,0.00; the third of the four is 1 for the active laser.
    EXPECT_EQ(ask("GET_LASER_STATUS,1;\\"), "1,1,2,0,0,1,0.00,0,0,0,0.00\\");
    // An off laser cannot be made active: the empty error reply.
    EXPECT_EQ(ask("SET_ACTIVE_LASER,2;\\"), "!\\");
    // Switching laser 2 on starts its warm-up; then it is ready.
    size_t mark = module_mark();
    EXPECT_EQ(ask("SET_LASER_POWER,2,50;\\"), "\\");
    EXPECT_TRUE(module_sent(mark, "wlee,3,1"));
    // The 19 characters end just after laser 2's first field, which is 3 while it warms up. Ten
    // seconds of clock later the same field is 2.
    EXPECT_EQ(ask("GET_LASER_STATUS,1;\\").substr(0, 19), "1,1,2,0,0,1,0.00,3,");
    set_clock(110000);
    EXPECT_EQ(ask("GET_LASER_STATUS,1;\\"), "1,1,2,0,0,1,0.00,2,1,0,0.00\\");
    mark = module_mark();
    EXPECT_EQ(ask("SET_ACTIVE_LASER,2;\\"), "2\\");
    // The values sent fit one bit per channel: laser 1 on channel 1 gave "wse,1", and laser 2 on
    // channel 3 gives 1 << 2 = 4.
    EXPECT_TRUE(module_sent(mark, "wse,4")) << ::testing::PrintToString(module_.texts(mark));
    EXPECT_EQ(ask("GET_ACTIVE_LASER;\\"), "2\\");
    EXPECT_EQ(ask("GET_LASER_STATUS;\\"), "Y,2,1\\");
    // This has to come after laser 2 became ready. In the table above the readiness check refused
    // the pulse before its duration was reported.
    EXPECT_EQ(ask("LASERSHUT,2,0;\\"), "!LASERSHUT: open duration too short (0.000000).\n\\");

    // The laser-change notice carries every laser's state.
    std::string poll = ask("?;\\");
    // The third state field has moved from laser 1 to laser 2 along with the active laser. The
    // text is searched for, not compared whole, as a poll can carry other notices.
    EXPECT_NE(poll.find("Z,1,0,0,0,0.00,2,1;Z,2,2,1,1,0.00,2,1;"), std::string::npos) << poll;
}

TEST_F(LaserSession, ShutterPulseOpensForItsDurationAndRepliesTheClock) {
    start();
    wait_for_chassis();
    set_clock(100000);
    ASSERT_EQ(ask("SET_LASER_POWER,1,50;\\"), "\\");
    set_clock(110000);
    // Laser 1's first two fields, 2 and 1, show it ready. Without that LASERSHUT would be refused
    // and no pulse would follow.
    ASSERT_EQ(ask("GET_LASER_STATUS,1;\\").substr(0, 9), "1,1,2,2,1");
    size_t mark = board_.lines().size();
    std::string reply = ask("LASERSHUT,1,0.5;\\");
    // regex_match has to fit the whole reply: digits, a point, six decimals and the closing
    // backslash.
    EXPECT_TRUE(std::regex_match(reply, std::regex("[0-9]+\\.[0-9]{6}\\\\"))) << reply;
    // The pulse starts at 110 s or later and lasts 0.5 s, so the time replied can't be below
    // 110.5.
    EXPECT_GE(std::atof(reply.c_str()), 110.5);
    auto writes = shutter_writes(mark);
    auto opened = std::find_if(writes.begin(), writes.end(),
                               [](const ct_test::PeerLine& l) { return l.text == "wrb(4,0,1)"; });
    ASSERT_NE(opened, writes.end()) << board_.log_text();
    // The search starts at the opening, so a close written before it is not taken for the end of
    // the pulse.
    auto closed = std::find_if(opened, writes.end(),
                               [](const ct_test::PeerLine& l) { return l.text == "wrb(4,0,0)"; });
    ASSERT_NE(closed, writes.end());
    // The length is measured between the board's own time stamps, independent of the time in the
    // reply.
    EXPECT_GE(closed->ms - opened->ms, 500.0);
    EXPECT_EQ(writes.back().text, "wrb(4,0,0)");

    // OLS always pulses laser 1, whatever number it names.
    mark = board_.lines().size();
    reply = ask("OLS,2,0.2;\\");
    EXPECT_TRUE(std::regex_match(reply, std::regex("[0-9]+\\.[0-9]{6}\\\\"))) << reply;
    // Laser 2 was not switched on in this test, and a pulse asked of it would be refused as not
    // ready. Writes to the shutter therefore show that laser 1 was pulsed.
    EXPECT_FALSE(shutter_writes(mark).empty());

    // An abort from the client ends the pulse with the shutter closed.
    mark = board_.lines().size();
    ASSERT_TRUE(send_all(fd_, "LASERSHUT,1,5;\\"));
    // The abort must fall inside the pulse, so the test first waits for the opening; five seconds
    // leave room to send the byte.
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const auto& w : shutter_writes(mark))
            if (w.text == "wrb(4,0,1)") return true;
        return false;
    }));
    ASSERT_TRUE(send_all(fd_, "X"));
    EXPECT_EQ(read_frame(fd_, std::chrono::seconds(20)),
              "!LASERSHUT: error encountered during laser operation.\n\\");
    EXPECT_EQ(shutter_writes(mark).back().text, "wrb(4,0,0)");
}

TEST_F(LaserSession, StandbyPassThroughAndDebugEcho) {
    start();
    wait_for_chassis();
    set_clock(100000);
    ASSERT_EQ(ask("SET_LASER_POWER,2,50;\\"), "\\");
    set_clock(110000);
    ASSERT_EQ(ask("GET_LASER_STATUS,1;\\").substr(0, 23), "1,1,2,0,0,1,0.00,2,1,0,");
    ASSERT_EQ(ask("SET_ACTIVE_LASER,2;\\"), "2\\");
    // A power below 0.05 % makes the laser dormant: the next update puts it
    // into standby with its emission off.
    size_t mark = module_mark();
    EXPECT_EQ(ask("SET_LASER_POWER,2,0.01;\\"), "\\");
    // Laser 2 was the active one, and now neither laser has the third field set. The second
    // leading field has dropped from 1 to 0 as well.
    EXPECT_EQ(ask("GET_LASER_STATUS,1;\\"), "1,0,2,0,0,0,0.00,0,0,0,0.00\\");
    EXPECT_TRUE(module_sent(mark, "wlee,3,0")) << ::testing::PrintToString(module_.texts(mark));
    EXPECT_NE(launcher_->console().find("Laser Red is now standing by.\n"), std::string::npos)
        << launcher_->console() << launcher_->errors();

    mark = module_mark();
    EXPECT_EQ(ask("QT,rls,2;\\"), "\\");
    // Everything after QT's first comma reaches the module as one line, further commas included.
    EXPECT_TRUE(module_sent(mark, "rls,2"));
    EXPECT_EQ(launcher_->console().find("USB XMIT: rls,4"), std::string::npos);
    // LDBG toggles the echo: after this one "rls,4" appears on the console, and after the second
    // one "rse" does not. Its reply is read to keep commands and replies paired.
    ask("LDBG;\\");
    EXPECT_EQ(ask("QT,rls,4;\\"), "\\");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("USB XMIT: rls,4") != std::string::npos;
    })) << launcher_->console();
    ask("LDBG;\\");
    EXPECT_EQ(ask("QT,rse;\\"), "\\");
    EXPECT_EQ(launcher_->console().find("USB XMIT: rse"), std::string::npos);
}

TEST_F(LaserSession, LateModuleConnectsOnRequest) {
    start(false);
    // With no module there is no active laser, which is answered as -1 and not as an error.
    EXPECT_EQ(ask("GET_ACTIVE_LASER;\\"), "-1\\");
    ASSERT_TRUE(module_.start()) << module_.error();
    ask("?;\\");
    EXPECT_EQ(ask("LASER_CONNECT;\\"), "\\");
    // The mark 0 takes the module's whole log, as the module was started just before. The two
    // lines name channels 1 and 3, not lasers 1 and 2.
    EXPECT_TRUE(module_sent(0, "wlps,1,1"));
    EXPECT_TRUE(module_sent(0, "wlps,3,1"));
    std::string poll = ask("?;\\");
    EXPECT_NE(poll.find("Z,1,1,0,0,"), std::string::npos) << poll;
    // Asking again with the module already connected gives the same plain acknowledgement.
    EXPECT_EQ(ask("LASER_CONNECT;\\"), "\\");
}

TEST_F(LaserSession, WithoutAChassisTheLaserWordsRefuse) {
    // The module runs here as well, so the refusals come from the configuration and not from an
    // absent peer. GET_LASER and GET_LASER_INFO still answer, with zero lasers.
    start(true, "[MIC]\nChassis Model = 4\n");
    const Exchange table[] = {
        {"SET_ACTIVE_LASER,1;\\",
         "!Error: The current system configuration does not support lasers.\n\\"},
        {"LASERSHUT,1,1;\\",
         "!Error: The current system configuration does not support lasers.\n\\"},
        {"OLS,1,1;\\", "!Error: The current system configuration does not support lasers.\n\\"},
        {"GET_LASER_STATUS;\\",
         "!Error: The current system configuration does not support lasers (0)\n\\"},
        {"GET_ACTIVE_LASER;\\",
         "!Error: The current system configuration does not support lasers (0)\n\\"},
        {"GET_LASER;\\", "N,0,0\\"},
        {"GET_LASER_INFO;\\", "1,0,0\\"},
        {"LASER_CONNECT;\\",
         "!LASER_CONNECT: a supported KBW model has not been configured for this system.\n\\"},
        {"QT,ris;\\", "!QT: a KBW Q6 chassis has not been configured for this system.\n\\"},
    };
    for (const auto& e : table) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    EXPECT_NE(launcher_->errors().find("Command was \"SET_ACTIVE_LASER\"\n"), std::string::npos);
}

}  // namespace
