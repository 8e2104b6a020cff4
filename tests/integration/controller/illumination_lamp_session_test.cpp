// The illuminator and the lamps as the controller's client sees them, on the
// simulated stage-motor controller: a type 3 illuminator homed at start-up
// (field stop and Kohler/critical on limit switches, TIRF and TIRF Z on hard
// stops with encoders, the concentrator on output 14) with its words, lamp 1
// on output 13 switched on the test clock, the lamp kept burning through
// LAMP_REINIT and switched off at QUIT, and a missing hard stop that ends
// the start-up.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;

using ct_test::read_frame;
using ct_test::send_all;
using Lines = std::vector<std::string>;

// With 200 units and 200 steps per revolution, one unit of distance is one full step, so positions
// in the INI and step counts are the same numbers. The caller's extra lines end the section and
// must bring their own line ends, since the next section is appended directly.
std::string motor(const char* name, int channel, const std::string& extra) {
    return std::string("[") + name +
           "]\nDistance Per Revolution = 200\nSteps per Revolution = 200\nMotor Number = " +
           std::to_string(channel) + "\n" + extra;
}

// Stage X, Y, Z on 1..3; field stop 7, Kohler/critical 8, TIRF 9, TIRF Z 10;
// concentrator on 14; lamp 1 on 13.
std::string sections() {
    // Shared by the two TIRF motors, which home against hard stops and need the encoder for it.
    // 800 counts on 200 units make 4 counts per unit. The move of -50 is longer than the -20 and
    // -30 given for their stops in start().
    const std::string enc = "Encoder Counts per Revolution = 800\nHoming Move = -50\n";
    // The field stop homes downwards (-300) and Kohler/critical upwards (300), in keeping with
    // ranges that lie above and below zero. The lamp's 2 and 3 seconds are the waiting times that
    // the refusals in the first test quote.
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300) + "[Fluorescence Illuminator]\nType = 3\n" +
           motor("Field Stop Motor", 7,
                 "Minimum Position = 0\nMaximum Position = 200\nHoming Move = -300\n") +
           motor("Kohler Critical Motor", 8,
                 "Minimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n") +
           motor("Tirf Motor", 9,
                 enc +
                     "Minimum Position = 0\nMaximum Position = 1000\n"
                     "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n") +
           motor("Tirf Z Motor", 10, enc + "Minimum Position = 0\nMaximum Position = 100\n") +
           "[Beam Concentrator]\nMotor Number = 14\nDelay = 150\n"
           "[Lamp 1]\nInterface = Quietstep\nQuietstep Channel = 13\nNo Shutoff Time = 2\n"
           "No Restrike Time = 3\n";
}

// Brings up simulator, test clock and controller, in that order. Tests call start() themselves
// because one of them needs a start-up that fails.
class IlluminationLampSession : public ::testing::Test {
  protected:
    // With expect_start false it stops after connecting: the test then sends INIT itself and reads
    // what comes back, and skip_ stays 0.
    void start(const std::vector<std::string>& extra = {}, bool expect_start = true) {
        std::vector<std::string> options = {"--full-step",    "7=-500:1500:-100:x",
                                            "--full-step",    "8=-500:500:x:200",
                                            "--full-step",    "9=-20:2000",
                                            "--full-step",    "10=-30:500",
                                            "--lamp",         "13",
                                            "--concentrator", "14"};
        // Extra options come last, so a test can give a channel that is already listed a second
        // time, as the missing hard stop does for channel 9.
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_.start(options)) << sim_.error();
        clock_ = dir_.file("clock");
        // The clock file must exist and the variable must be set before the launch, since a
        // process takes its environment over when it starts.
        ct_test::write_file(clock_, "0");
        dir_.setenv("MC770_TEST_CLOCK", clock_);
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103\nNumber of Lamps = 1";
        o.ini_sections = sections();
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        if (!expect_start) return;
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\") << launcher_->errors();
        skip_ = sim_.texts().size();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(send_all(fd_, command));
        return read_frame(fd_, std::chrono::seconds(30));
    }
    // The file holds the total time, not the step: advances of 2000, 3000 and 5000 write 2000,
    // 5000 and 10000. Time for the lamp rules passes just through these calls, which spares the
    // test real waiting.
    void advance_clock(int ms) {
        now_ += ms;
        ct_test::write_file(clock_, std::to_string(now_));
    }
    // Sim lines starting with one of the prefixes, since the last call.
    Lines since(const std::vector<std::string>& prefixes) {
        // Lines that match no prefix are used up as well, so everything wanted from one stretch
        // has to be asked for in one call. The result keeps the simulator's order; a line matching
        // two prefixes would appear twice.
        Lines all = sim_.texts(skip_);
        skip_ += all.size();
        Lines out;
        for (const auto& l : all)
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
    std::string lamp_section() {
        // Read anew at each call, as the controller rewrites the file. The text runs from the
        // lamp's heading to the end of the file; without the heading it is empty and the searches
        // in it fail.
        std::string ini = ct_test::read_file(launcher_->ini_path());
        size_t a = ini.find("[Lamp 1]");
        return a == std::string::npos ? "" : ini.substr(a);
    }
    ct_test::WorkDir dir_{"ills"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    std::string clock_;
    // Test clock in milliseconds, the same value as in the clock file.
    long now_ = 0;
    int fd_ = -1;
    size_t skip_ = 0;
};

struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(IlluminationLampSession, IlluminatorWordsAndLampOnTheTestClock) {
    start();
    // The order matters: the relative move of -5 gives 95.000 because the row before it went to
    // 100. Stop 11 and motor 8 lie just past what the controller accepts.
    const Exchange words[] = {
        {"SET_FSTOP_APERTURE,50;\\", "50\\"},
        {"GET_TBKFI_INFO;\\", "1,1,0,1,0,1,1\\"},
        {"SET_TIRF_STOP,11,5;\\", "!SET_TIRF_STOP: requested stop ID 11 is invalid (10)\n\\"},
        {"SET_TIRF_DEPTH,100;\\", "100.000\\"},
        {"MOVE_TIRF_DEPTH_REL,-5;\\", "95.000\\"},
        {"FI_SET_MOTOR_POS,8,1;\\", "!MOVE_MOTOR: (8) is an invalid motor type id.\n\\"},
        {"FI_SET_LBC_POS,1;\\", "1\\"},
    };
    for (const auto& e : words) EXPECT_EQ(ask(e.command), e.reply) << e.command;
    // Both prefixes go into one call, so the list runs from the first row's field stop move to the
    // last row's concentrator pulse.
    Lines moves = since({"MA,7,", "# concentrator"});
    ASSERT_FALSE(moves.empty());
    // An aperture of 50 is half of the field stop's range of 0 to 200, hence 100.
    EXPECT_EQ(moves.front(), "MA,7,     100.000");
    ASSERT_EQ(moves.back().rfind("# concentrator 14 in pulse ", 0), 0u) << moves.back();
    // 27 is the length of the text checked in the line before; the pulse time starts right behind
    // it and must reach the INI's Delay of 150.
    EXPECT_GE(std::atoi(moves.back().c_str() + 27), 150);

    EXPECT_EQ(ask("LAMP,1,1;\\"), "\\");
    EXPECT_EQ(since({"PWR,13"}), Lines{"PWR,13,1.0000"});
    // The clock still stands at 0, so the full no-shutoff time of 2 seconds is left. The empty
    // list after it shows that the refused command did not touch the output.
    EXPECT_EQ(ask("LAMP,1,0;\\"), "!!700,5,Lamp 1 will be ready in 2 seconds.\n\\");
    EXPECT_EQ(since({"PWR,13"}), Lines{});
    EXPECT_EQ(ask("LAMP_REINIT;\\"), "\\");
    // Reinitialising must send nothing to the output, neither off nor a second on.
    EXPECT_EQ(since({"PWR,13"}), Lines{});
    // Exactly the no-shutoff time: the limit itself already allows switching off.
    advance_clock(2000);
    EXPECT_EQ(ask("LAMP_CHECK,1,0;\\"), "0\\");
    EXPECT_EQ(ask("LAMP,1,0;\\"), "\\");
    EXPECT_EQ(since({"PWR,13"}), Lines{"PWR,13,0.0000"});
    std::string lamp = lamp_section();
    EXPECT_NE(lamp.find("Ignition Count = 1"), std::string::npos) << lamp;
    // The lamp burned from 0 to 2000 on the test clock, so its age is 2 after one ignition.
    EXPECT_NE(lamp.find("Bulb Age = 2"), std::string::npos) << lamp;
    // Switched off at 2000 and asked for again at 2000: the whole restrike time of 3 seconds is
    // left.
    EXPECT_EQ(ask("LAMP,1,1;\\"), "!!700,5,Lamp 1 will be ready in 3 seconds.\n\\");
    std::string poll = ask("?;\\");
    EXPECT_NE(poll.find("B,0;"), std::string::npos) << poll;

    // QUIT with the lamp on: switched off (after its no-shutoff time) and saved.
    advance_clock(3000);
    EXPECT_EQ(ask("LAMP,1,1;\\"), "\\");
    // The lamp goes on at 5000 and has burned 5 seconds here, longer than its no-shutoff time, so
    // QUIT need not wait on the test clock.
    advance_clock(5000);
    EXPECT_TRUE(send_all(fd_, "QUIT;\\"));
    EXPECT_EQ(read_frame(fd_, std::chrono::seconds(30)), "\\");
    // The QUIT reply does not prove that the lamp is off, so the log is polled. The 0 in the
    // prefix passes over the line that switched the lamp on, which is still unread.
    ASSERT_TRUE(ct_test::wait_until([&] { return !since({"PWR,13,0"}).empty(); },
                                    std::chrono::seconds(30)));
    // The INI is read after the process has ended, when the final values are saved.
    int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    lamp = lamp_section();
    EXPECT_NE(lamp.find("Ignition Count = 2"), std::string::npos) << lamp;
    // 2 seconds from the first burn and 5 from the second make 7.
    EXPECT_NE(lamp.find("Bulb Age = 7"), std::string::npos) << lamp;
}

TEST_F(IlluminationLampSession, MissingHardStopEndsTheStartUp) {
    // The x stands where the default options have -20, the lower stop of the TIRF motor, so its
    // homing move meets nothing.
    start({"--full-step", "9=x:2000"}, false);
    // Sent by hand, since init_handshake() is used where a plain backslash is expected, and here
    // an error comes instead.
    EXPECT_TRUE(send_all(fd_, "INIT,XYZ;\\"));
    std::string all;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::string frame = read_frame(fd_, std::chrono::seconds(1));
            // Frames are joined because others may come before the error; the loop ends once its
            // number has arrived.
            all += frame;
            return all.find("1403") != std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_NE(all.find("!!1403,1,Unable to initialize FI Motor(Tirf Motor)...Unable to home "
                       "motor.\n"),
              std::string::npos)
        << all << launcher_->errors();
    // The frame after the error announces the end, and then the controller closes the connection.
    EXPECT_EQ(read_frame(fd_, std::chrono::seconds(20)), "Q\\");
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // An exit code keeps eight bits, so a program that ends with -1 shows up as 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
