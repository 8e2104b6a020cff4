// Maintenance actions of the real controller that the operator answers at
// its console (a pseudo-terminal the test types on), on the simulated
// stage-motor controller: the TRAVEL test move and the filter offset
// adjustment, the home offset search, the beam concentrator cycle test, the
// TIRF Z calibration and the wave-plate home search, an illuminator encoder
// error that ends the controller; the eyepiece wheel's
// sensor read through the simulated I/O board.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using ct_test::ini::axis;
using Lines = std::vector<std::string>;

std::string stage() {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300);
}

// EX, EM and ND wheels on channels 4..6.
std::string wheels() {
    using ct_test::ini::wheel;
    return "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002") +
           wheel("Emission Filter Wheel", "EM", 5, "10003") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001");
}

std::string fi_motor(const char* name, int channel, const std::string& extra) {
    return std::string("[") + name +
           "]\nDistance Per Revolution = 200\nSteps per Revolution = 200\nMotor Number = " +
           std::to_string(channel) + "\n" + extra;
}

// A type 3 illuminator: field stop 7, Kohler/critical 8, TIRF 9 and TIRF Z
// 10 with encoders, the concentrator on output 14.
// Type 4 adds the half-wave plates on 11 and 12.
std::string illuminator(int type = 3) {
    const std::string enc = "Encoder Counts per Revolution = 800\nHoming Move = -50\n";
    std::string plates;
    if (type == 4)
        for (int p = 1; p <= 2; ++p)
            plates += fi_motor(p == 1 ? "Tirf Half Wave 1 Motor" : "Tirf Half Wave 2 Motor", 10 + p,
                               enc + "Minimum Position = 0\nMaximum Position = 200\n");
    return "[Fluorescence Illuminator]\nType = " + std::to_string(type) + "\n" + plates +
           fi_motor("Field Stop Motor", 7,
                    "Minimum Position = 0\nMaximum Position = 200\nHoming Move = -300\n") +
           fi_motor("Kohler Critical Motor", 8,
                    "Minimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n") +
           fi_motor("Tirf Motor", 9,
                    enc +
                        "Minimum Position = 0\nMaximum Position = 1000\n"
                        "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n") +
           fi_motor("Tirf Z Motor", 10, enc + "Minimum Position = 0\nMaximum Position = 100\n") +
           "[Beam Concentrator]\nMotor Number = 14\nDelay = 150\n";
}

const std::vector<std::string> kIlluminatorSim = {
    "--full-step", "7=-500:1500:-100:x", "--full-step", "8=-500:500:x:200", "--full-step",
    "9=-20:2000",  "--full-step",        "10=-30:500",  "--wheel",          "4=6:0.3:0.1:2:5",
    "--wheel",     "5=6:0.3:0.1:2",      "--wheel",     "6=6:0.3:0.1:2",    "--concentrator",
    "14",          "--full-step",        "11=-30:500",  "--full-step",      "12=-30:500"};

// The value of `key` in `section` of the INI text, or "" when missing.
std::string ini_value(const std::string& ini, const std::string& section, const std::string& key) {
    const size_t at = ini.find("[" + section + "]\n");
    if (at == std::string::npos) return "";
    const size_t end = ini.find("\n[", at + 1);
    const size_t k = ini.find("\n" + key + " = ", at);
    if (k == std::string::npos || (end != std::string::npos && k > end)) return "";
    const size_t v = k + key.size() + 4;
    return ini.substr(v, ini.find('\n', v) - v);
}

class MaintenanceSession : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& sim_options, const std::string& sections,
               bool handshake = true) {
        ASSERT_TRUE(sim_.start(sim_options)) << sim_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.console_pty = true;
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = sections;
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        if (!handshake) return;
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_EQ(ask("SYNC,1;\\"), "\\") << launcher_->errors();
        skip_ = sim_.texts().size();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(30));
    }
    // Waits until the console has shown `text`.
    bool console_shows(const std::string& text) {
        return ct_test::wait_until(
            [&] { return launcher_->console().find(text) != std::string::npos; });
    }
    // Types `keys` once the console shows `prompt`.
    bool answer(const std::string& prompt, const std::string& keys) {
        return console_shows(prompt) && launcher_->type_keys(keys);
    }
    // Sim lines starting with one of the prefixes, since the last call.
    Lines since(const std::vector<std::string>& prefixes) {
        Lines all = sim_.texts(skip_);
        skip_ += all.size();
        Lines out;
        for (const auto& l : all)
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
    ct_test::WorkDir dir_{"mnt"};
    ct_test::SimPeer sim_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    size_t skip_ = 0;
};

TEST_F(MaintenanceSession, TravelMovesTheChosenMotorWithoutWaiting) {
    start(kIlluminatorSim, stage() + wheels());
    ASSERT_TRUE(ct_test::send_all(fd_, "TRAVEL;\\"));
    ASSERT_TRUE(answer("\nAxis number ( 1=X 2=Y 3=Z", "2\r")) << launcher_->console();
    ASSERT_TRUE(answer("\nTravel distance (full travel=8000.0)? ", "-25.5\r"))
        << launcher_->console();
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!\\");
    EXPECT_EQ(since({"MR,"}), Lines{"MR,2,     -25.500"});
    EXPECT_NE(launcher_->errors().find("NOTE: motor coordinates now invalid.\n"), std::string::npos)
        << launcher_->errors();
    // An axis number outside the list ends the command without a move.
    ASSERT_TRUE(ct_test::send_all(fd_, "TRAVEL;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        const std::string c = launcher_->console();
        return c.find("\nAxis number (") != c.rfind("\nAxis number (");
    }));
    ASSERT_TRUE(launcher_->type_keys("0\r"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!\\");
    EXPECT_EQ(since({"MR,"}), Lines{});
}

// With an operator SYSTEST moves every motor between its limits until ESC
// at the console; it sets no reply, so the client gets "!".
TEST_F(MaintenanceSession, SystemTestEndsOnEscAtTheConsole) {
    start(kIlluminatorSim, stage());
    ASSERT_TRUE(ct_test::send_all(fd_, "SYSTEST;\\"));
    Lines moves;
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const std::string& m : since({"MA,"})) moves.push_back(m);
        return moves.size() >= 3;
    })) << launcher_->console();
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!\\") << launcher_->errors();
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
    // ESC went to the test, not to the quit question.
    EXPECT_EQ(launcher_->console().find("Are you sure that you want to quit"), std::string::npos);
}

TEST_F(MaintenanceSession, FilterOffsetAdjustmentSavesTheCentredOffset) {
    start(kIlluminatorSim, stage() + wheels());
    ASSERT_TRUE(launcher_->type_keys("G"));
    ASSERT_TRUE(answer("Which filter wheel?\n", "4\r")) << launcher_->console();
    ASSERT_TRUE(answer("Calibrate the EX filter wheel (y/n)? \n", "y")) << launcher_->console();
    ASSERT_TRUE(answer("Press ENTER when the filter is centered.\n", "4"));
    ASSERT_TRUE(answer("EX wheel position: ", "\r")) << launcher_->console();
    ASSERT_TRUE(answer("Save the new filter offset (y/n)?", "y")) << launcher_->console();
    ASSERT_TRUE(console_shows("New filter offset saved (0.005, diff=0.005).\n"))
        << launcher_->console();
    EXPECT_EQ(since({"MR,4"}), Lines{"MR,4,       0.005"});
    EXPECT_EQ(ini_value(ct_test::read_file(launcher_->ini_path()), "Excitation Filter Wheel",
                        "Home Position Offset"),
              "0.005000");

    // A wheel number that no wheel has changes nothing.
    ASSERT_TRUE(launcher_->type_keys("g"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        const std::string c = launcher_->console();
        return c.find("Which filter wheel?\n") != c.rfind("Which filter wheel?\n");
    }));
    ASSERT_TRUE(launcher_->type_keys("9\r"));
    EXPECT_EQ(ask("C;\\"), "0.000,0.000,0.000\\");
    EXPECT_EQ(since({"MR,", "MA,4"}), Lines{});
}

TEST_F(MaintenanceSession, ConcentratorTestCountsCyclesAndStopsOnEsc) {
    start(kIlluminatorSim, stage() + illuminator());
    EXPECT_EQ(ask("FI_TEST_LBC,3;\\"), "\\");
    EXPECT_NE(launcher_->console().find(" - Beginning beam concentrator cycle test (3).\n"
                                        "    - requested cycles completed.\n"
                                        "   - beam concentrator test completed 3 cycles.\n"),
              std::string::npos)
        << launcher_->console();
    Lines pulses = since({"# concentrator 14 "});
    ASSERT_EQ(pulses.size(), 5u) << ::testing::PrintToString(pulses);
    for (size_t i = 0; i < pulses.size(); ++i)
        EXPECT_EQ(pulses[i].rfind(i % 2 ? "# concentrator 14 out" : "# concentrator 14 in", 0), 0u)
            << pulses[i];

    // Without a count the test runs until ESC; other keys are ignored.
    ASSERT_TRUE(ct_test::send_all(fd_, "FI_TEST_LBC,0;\\"));
    ASSERT_TRUE(ct_test::wait_until([&] { return since({"# concentrator 14 "}).size() > 0; }));
    ASSERT_TRUE(launcher_->type_keys("x"));
    ASSERT_TRUE(ct_test::wait_until([&] { return since({"# concentrator 14 "}).size() > 0; }));
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "\\");
    EXPECT_NE(launcher_->console().find("    - user request to exit test.\n"
                                        "   - beam concentrator test completed 0 cycles.\n"),
              std::string::npos)
        << launcher_->console();
}

TEST_F(MaintenanceSession, HomeOffsetSearchWithoutChangesKeepsTheOffsets) {
    start(kIlluminatorSim, stage() + wheels());
    const std::string before = ct_test::read_file(launcher_->ini_path());
    ASSERT_TRUE(launcher_->type_keys("H"));
    ASSERT_TRUE(console_shows("Searching for filter wheel home positions...\n"));
    ASSERT_TRUE(answer("Calibrate the EX filter wheel (y/n)? \n", "n")) << launcher_->console();
    ASSERT_TRUE(answer("Calibrate the ND filter wheel (y/n)? \n", "n")) << launcher_->console();
    ASSERT_TRUE(answer("Calibrate the EM filter wheel (y/n)? \n", "n")) << launcher_->console();
    ASSERT_TRUE(console_shows("No filter offset changes were made.\n")) << launcher_->console();
    // The search homed every wheel.
    for (const char* channel : {"4", "5", "6"}) {
        bool moved = false;
        for (const auto& line : sim_.texts(skip_))
            if (line.find("," + std::string(channel) + ",") == 2 ||
                line.find("," + std::string(channel)) == line.size() - 2)
                moved = true;
        EXPECT_TRUE(moved) << channel;
    }
    EXPECT_EQ(ct_test::read_file(launcher_->ini_path()), before);
}

// FI_CAL_TIRF_Z: the operator moves the TIRF Z motor 5 units up and saves;
// its limits and home shift by the difference.
TEST_F(MaintenanceSession, TirfZCalibrationShiftsTheLimits) {
    start(kIlluminatorSim, stage() + illuminator());
    ASSERT_TRUE(ct_test::send_all(fd_, "FI_CAL_TIRF_Z;\\"));
    ASSERT_TRUE(answer("Calibrating TIRF Z default position...\n", "")) << launcher_->console();
    ASSERT_TRUE(answer("\nCalibrate the Tirf Z Motor motor (y/n)? ", "y")) << launcher_->console();
    ASSERT_TRUE(answer("Press ENTER when the motor is at optimal position.\n", "6"));
    ASSERT_TRUE(answer("Tirf Z Motor Motor position:          5 \r", "\r")) << launcher_->console();
    ASSERT_TRUE(answer("\nSave the new offset (y/n)? ", "y")) << launcher_->console();
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!\\");
    const std::string ini = ct_test::read_file(launcher_->ini_path());
    EXPECT_EQ(ini_value(ini, "Tirf Z Motor", "Minimum Position"), "-5") << ini;
    EXPECT_EQ(ini_value(ini, "Tirf Z Motor", "Maximum Position"), "95");
    EXPECT_EQ(ini_value(ini, "Tirf Z Motor", "Homing Position"), "-5");
}

// "T": plate 1 moved 5 units and saved, plate 2 left alone; the saved home
// wraps into the doubled span.
TEST_F(MaintenanceSession, WavePlateSearchSavesTheMovedPlatesHome) {
    start(kIlluminatorSim, stage() + illuminator(4));
    ASSERT_TRUE(launcher_->type_keys("T"));
    ASSERT_TRUE(answer("\nCalibrate the Tirf Half Wave 1 Motor motor (y/n)? ", "y"))
        << launcher_->console();
    ASSERT_TRUE(answer("Press ENTER when the motor is at optimal position.\n", "6"));
    ASSERT_TRUE(answer("Tirf Half Wave 1 Motor Motor position: ", "\r")) << launcher_->console();
    ASSERT_TRUE(answer("\nCalibrate the Tirf Half Wave 2 Motor motor (y/n)? ", "n"))
        << launcher_->console();
    ASSERT_TRUE(answer("\nSave the new offsets (y/n)? ", "y")) << launcher_->console();
    EXPECT_EQ(ask("C;\\"), "0.000,0.000,0.000\\");
    const std::string ini = ct_test::read_file(launcher_->ini_path());
    EXPECT_EQ(ini_value(ini, "Tirf Half Wave 1 Motor", "Homing Position"), "395") << ini;
    EXPECT_EQ(ini_value(ini, "Tirf Half Wave 2 Motor", "Homing Position"), "");
}

// The TIRF Z motor's far hard stop lies inside its soft range: the move to
// 80 stalls there with an encoder error, which ends the controller.
TEST_F(MaintenanceSession, IlluminatorEncoderErrorSendsEvent502AndEnds) {
    std::vector<std::string> sim = kIlluminatorSim;
    for (auto& o : sim)
        if (o == "10=-30:500") o = "10=-30:20";
    start(sim, stage() + illuminator());
    ASSERT_TRUE(ct_test::send_all(fd_, "FI_SET_TIRF_Z_POS,80;\\"));
    Lines frames;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::string f = ct_test::read_frame(fd_, std::chrono::seconds(1));
            if (!f.empty()) frames.push_back(f);
            return !frames.empty() && frames.back() == "Q\\";
        },
        std::chrono::seconds(60)))
        << ::testing::PrintToString(frames) << launcher_->errors();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.front(), "!!502,1,Unable to position Tirf Z Motor: Quietstep Move Error.\n\\");
    EXPECT_NE(launcher_->errors().find("Unable to position Tirf Z Motor: Quietstep Move Error.\n"),
              std::string::npos);
    EXPECT_TRUE(ct_test::reads_eof(fd_));
    // The operator closes the window.
    ASSERT_TRUE(answer("Press any key to close window. > ", " ")) << launcher_->console();
    const int status = launcher_->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

// A six-position manual eyepiece wheel whose sensor the I/O board reads, on
// emulated motors: the check runs from the main loop while in LOCAL mode.
class EyepieceSession : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& board_options, const std::string& extra_sets = "") {
        ASSERT_TRUE(board_.start(board_options)) << board_.error();
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 0";
        o.ini_sections =
            stage() +
            "[MIC]\nChassis Model = 4\n"
            "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 0\n"
            "Number of EX Filter Wheels = 0\nNumber of EM Filter Wheels = 0\n"
            "Number of EP Filter Wheels = 1\n" +
            std::string(extra_sets.empty() ? "" : "Number of Extra EP Filter Sets = 1\n") +
            "[Eyepiece Filter Wheel]\nFilter Name = EP\nMotor Number = 6\nMotor Type = 14003\n"
            "Motion Source = Manual\nPosition Known = TRUE\nMIC ID = 2\nFull Travel = 6\n"
            "Number of Filters = 6\nFilter Names = A B C D E F\n"
            "Filter Values 1 = 1 2 3 4 5 6\nFilter Pos = 0 1 2 3 4 5\n"
            "Home Position Offset = 0\nLight Source Type = 100\n" +
            extra_sets;
        ASSERT_TRUE(launcher_->start(o)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_, std::chrono::seconds(30));
    }
    // What the board's sensor reads from now on: the wheel's ID (7 for no
    // wheel) and position.
    void set_wheel(int id, int position) {
        const std::string file = dir_.file("eyepiece"), next = file + ".new";
        ct_test::write_file(next, std::to_string(id) + " " + std::to_string(position) + "\n");
        ASSERT_EQ(std::rename(next.c_str(), file.c_str()), 0);
    }
    // Polls until a status reply holds `part`; every reply so far in `seen`.
    bool poll_shows(const std::string& part, std::string* seen) {
        return ct_test::wait_until([&] {
            *seen += ask("?;\\");
            return seen->find(part) != std::string::npos;
        });
    }
    ct_test::WorkDir dir_{"epc"};
    ct_test::UsbioSim board_;
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
};

TEST_F(EyepieceSession, SensorPositionBecomesTheEyepieceStop) {
    start({"--eyepiece-id", "2", "--eyepiece-pos", "3"});
    std::string poll;
    EXPECT_TRUE(ct_test::wait_until([&] {
        poll += ask("?;\\");
        return poll.find("F,0,0,0,3;") != std::string::npos;
    })) << poll
        << launcher_->console() << launcher_->errors();
    EXPECT_EQ(launcher_->errors().find("Eyepiece filter wheel active ID mismatch"),
              std::string::npos);
}

TEST_F(EyepieceSession, AWheelOfAnotherIdIsReportedAtTheFirstReading) {
    start({"--eyepiece-id", "3", "--eyepiece-pos", "1"});
    EXPECT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("Warning: Eyepiece filter wheel active ID mismatch\n") !=
               std::string::npos;
    })) << launcher_->console();
    std::string poll;
    EXPECT_TRUE(ct_test::wait_until([&] {
        poll += ask("?;\\");
        return poll.find("F,0,0,0,1;") != std::string::npos;
    })) << poll;
}

// Unplugging the wheel is reported once, as event 903 and on the console;
// a wheel of another ID plugged in then activates the eyepiece set that
// names that ID.
TEST_F(EyepieceSession, UnpluggedWheelIsReportedOnceAndASwapActivatesItsSet) {
    set_wheel(2, 3);
    start({"--eyepiece-file", dir_.file("eyepiece")},
          "[Extra Eyepiece Filter Set 1]\nFilter Set Name = Swapped\nMIC ID = 3\n"
          "Number of Filters = 6\nFilter Names = U V W X Y Z\n"
          "Filter Values 1 = 1 2 3 4 5 6\nFilter Pos = 0 1 2 3 4 5\n");
    std::string poll;
    ASSERT_TRUE(poll_shows("F,0,0,0,3;", &poll)) << poll << launcher_->errors();

    const std::string unplugged =
        "The eyepiece filter wheel has been unplugged, please re-connect to continue.\n";
    set_wheel(7, 0);
    poll.clear();
    ASSERT_TRUE(poll_shows("E,903,5,", &poll)) << poll << launcher_->errors();
    EXPECT_NE(poll.find("E,903,5," + unplugged.substr(0, 79) + ";"), std::string::npos) << poll;
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return launcher_->errors().find(unplugged) != std::string::npos; }));
    // Later readings of the missing wheel add no second report.
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
    poll.clear();
    for (int i = 0; i < 5; ++i) poll += ask("?;\\");
    EXPECT_EQ(poll.find("E,903"), std::string::npos) << poll;

    set_wheel(3, 1);
    ASSERT_TRUE(ct_test::wait_until([&] {
        return launcher_->console().find("Eyepiece filter wheel ID 3 is now connected.\n") !=
               std::string::npos;
    })) << launcher_->console()
        << launcher_->errors();
    EXPECT_TRUE(ct_test::wait_until([&] {
        const std::string ids = ask("GET_ACTV_FILT_SET;\\");
        return ids.size() > 3 && ids.compare(ids.size() - 3, 3, ",1\\") == 0;
    })) << ask("GET_ACTV_FILT_SET;\\")
        << launcher_->console();
    const std::string errors = launcher_->errors();
    EXPECT_EQ(errors.find(unplugged), errors.rfind(unplugged)) << errors;
}

// Closing a shutter from the console leaves a stage wait pending, which the
// main loop settles once the stage is still: with "LMC Reset" it makes the
// X axis's backlash moves, out and back.
class ShutterKeySession : public MaintenanceSession {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << board_.error();
        const std::string x_lmc = "LMC Enable = 1\nLMC Value = 2\n";
        start(kIlluminatorSim,
              "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
              "Number of Z Motors = 1\nLMC Reset = 1\n" +
                  axis("X Axis Motor", "X", 1, 5000, x_lmc) + axis("Y Axis Motor", "Y", 2, 4000) +
                  axis("Z Axis Motor", "Z", 3, 300) + ct_test::ini::board_with_two_shutters());
    }
    // Types the shutter key, waits until the board has switched the shutter
    // to `state`, then polls until the toggle is reported. The controller
    // reads a key only in a round without a client request, so the polls
    // wait until the key has been taken.
    bool toggled(const std::string& state) {
        const size_t seen = board_.command_texts().size();
        if (!launcher_->type_keys("o")) return false;
        const std::string output = "wrb(4,0," + state + ")";
        if (!ct_test::wait_until([&] {
                const std::vector<std::string> sent = board_.command_texts(seen);
                return std::find(sent.begin(), sent.end(), output) != sent.end();
            }))
            return false;
        std::string poll;
        return ct_test::wait_until([&] {
            poll += ask("?;\\");
            return poll.find("O," + state + ";") != std::string::npos;
        });
    }
    ct_test::UsbioSim board_;
};

TEST_F(ShutterKeySession, ClosingTheShutterSettlesThePendingStageWait) {
    ASSERT_TRUE(toggled("1")) << launcher_->errors();
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
    EXPECT_EQ(since({"MR,"}), Lines{});  // opening leaves nothing pending
    ASSERT_TRUE(toggled("0")) << launcher_->errors();
    Lines moves;
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const std::string& m : since({"MR,"})) moves.push_back(m);
        return moves.size() >= 2;
    })) << launcher_->console()
        << launcher_->errors();
    ASSERT_EQ(moves.size(), 2u) << ::testing::PrintToString(moves);
    double out = 0, back = 0;
    ASSERT_EQ(std::sscanf(moves[0].c_str(), "MR,1,%lf", &out), 1) << moves[0];
    ASSERT_EQ(std::sscanf(moves[1].c_str(), "MR,1,%lf", &back), 1) << moves[1];
    EXPECT_GT(out, 0);
    EXPECT_DOUBLE_EQ(back, -out);
    // Settled once: no more moves after the next exchange.
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
    EXPECT_EQ(since({"MR,"}), Lines{});
}

}  // namespace
