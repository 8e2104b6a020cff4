// The illuminator: value/position conversion on emulated motors, TIRF stops,
// configuration reading and capabilities, the commands without an
// illuminator, and a type 3 illuminator homed on the simulated controller's
// full-step mechanism (limit switches, hard stops with encoders) with its
// commands. Also the full-step motor's wait on a silent controller.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "illum_ini.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// Tests the illuminator from three sides: FI objects built over local motor records, configuration
// files read into the global records, and text commands. run() passes a command through the parser
// and dispatcher as if typed at the console and leaves the answer in COM_Reply, which the tests
// then read. The Illuminator fixture captures all output and clears the global records after each
// test. SimIlluminator adds a simulated controller, which must be started and initialized before
// the configured motors can be homed.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

// Motor number 0 selects an emulated motor, which needs no controller. With 200 units and 200
// steps per revolution one full step is one unit, so whole-number positions are reached exactly.
FullStepMotorConfig emulated(double min, double max) {
    FullStepMotorConfig c;
    c.motorNumber = 0;
    c.distancePerRevolution = 200.0;
    c.stepsPerRevolution = 200;
    c.minimumPosition = min;
    c.maximumPosition = max;
    return c;
}

class Illuminator : public ::testing::Test {
  protected:
    // googletest allows one capture per stream at a time. Tests of this fixture must therefore
    // read their output through output() and not start a capture of their own.
    void SetUp() override {
        g_controller.verbosity = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    // output() starts new captures, so these are ended as well before the text is printed;
    // otherwise the failure messages would be captured again and lost. The illuminator is closed
    // before the records it was built from are cleared.
    void TearDown() override {
        std::string rest = output();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // Failures printed while the output was captured.
        if (HasFailure()) std::fputs(rest.c_str(), stdout);
        FI_close();
        // The records a configuration read fills are the process's: none
        // outlives its test.
        FI_Type = 0;
        for (FullStepMotorConfig& c : FI_MotorConfig) c = FullStepMotorConfig{};
        FI_TirfConfig = FiTirfMotorConfig{};
        FI_Concentrator = FiConcentrator{};
    }
    // Returns what was printed since the last call and starts capturing again. All of stdout comes
    // before all of stderr, so the order of messages across the two streams cannot be tested with
    // it.
    std::string output() {
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        return out;
    }
    // An FI over the given records with their limits applied.
    FI make(FullStepMotorConfig* c, FiTirfMotorConfig* tirf) {
        // The argument order is not the order of the motor IDs: the TIRF record belongs to ID 4
        // and c[5] comes last, while c[0] and c[4] stay unused. The FI works on the caller's
        // records, so these must outlive it.
        FI fi(&c[1], &c[2], &c[3], tirf, &c[6], &c[7], &c[5]);
        for (int id = 1; id <= 7; ++id) fi.setMotorLimits(id, true);
        return fi;
    }
};

// One move: the limits lo and hi, the value asked for, the result code, the motor's position
// afterwards and the value that getPosition converts back from it.
struct Conversion {
    int id;
    double lo, hi, value;
    int result;
    double position, reported;
};

TEST_F(Illuminator, ValuesAndPositions) {
    // ID 1 takes a percentage of its span: 50 in 10..30 gives 10 + 0.5 * 20 = 20. IDs 2 and 3
    // switch between 0 and the far end, and IDs 4 and 5 take the position itself. A refused move
    // leaves the motor at 0, which for 10..30 reads back as (0 - 10) / 20 = -50 %.
    const Conversion cases[] = {
        {1, 10, 30, 50, 0, 20, 50},  {1, 10, 30, 120, 2, 0, -50},   {2, -50, 0, 1, 0, -50, 1},
        {2, -50, 0, 0, 0, 0, 0},     {3, 0, 12, 1, 0, 12, 1},       {6, 0, 200, 30, 0, 60, 30},
        {7, 0, 200, 70, 0, 140, 70}, {4, -100, 100, 42, 0, 42, 42}, {4, -100, 100, 101, 2, 0, 0},
        {5, 0, 50, 7, 0, 7, 7},      {1, 5, 5, 0, 0, 5, 0},         // zero span reports 0
        {6, -10, 10, 0, 0, 0, 0},                                   // |hi| = |lo|
        {1, 10, 30, NAN, 2, 0, -50}, {4, -100, 100, NAN, 2, 0, 0},  // not a number
    };
    for (const Conversion& k : cases) {
        FullStepMotorConfig c[8];
        FiTirfMotorConfig tirf;
        for (auto& r : c) r = emulated(-1000, 1000);
        // The cast assigns only the motor part that the TIRF record shares with the others; its
        // own TIRF fields keep their defaults.
        static_cast<FullStepMotorConfig&>(tirf) = emulated(-1000, 1000);
        FullStepMotorConfig& record = k.id == 4 ? tirf : c[k.id];
        // The motor is built with wide limits and gets those of the case only afterwards. Its
        // starting position 0 can therefore lie outside them, as with 10..30. The second
        // setMotorLimits call is needed for the FI to take over the changed record.
        record = emulated(std::min(k.lo, -1000.0), std::max(k.hi, 1000.0));
        FI fi = make(c, &tirf);
        record.minimumPosition = k.lo;
        record.maximumPosition = k.hi;
        fi.setMotorLimits(k.id, true);
        COM_vResetReply();
        EXPECT_EQ(fi.moveMotor(k.id, k.value, true), k.result) << k.id << " " << k.value;
        EXPECT_DOUBLE_EQ(fi.getMotor(k.id)->position(), k.position) << k.id << " " << k.value;
        EXPECT_DOUBLE_EQ(fi.getPosition(k.id), k.reported) << k.id << " " << k.value;
        if (k.result == 2) {
            EXPECT_STREQ(COM_Reply.text, "Unable to move outside of motor boundaries.\n");
        }
    }
    FullStepMotorConfig c[8];
    FiTirfMotorConfig tirf;
    FI fi = make(c, &tirf);
    COM_vResetReply();
    // An unknown ID gives result 1, unlike the 2 of a move out of range, and the queries answer
    // with fixed values instead of failing.
    EXPECT_EQ(fi.moveMotor(9, 1, true), 1);
    EXPECT_STREQ(COM_Reply.text, "Unable to move invalid motor\n");
    EXPECT_DOUBLE_EQ(fi.getPosition(9), 0.0);
    EXPECT_DOUBLE_EQ(fi.getMaxValue(9), 1.0);
}

TEST_F(Illuminator, TirfStops) {
    FullStepMotorConfig c[8];
    FiTirfMotorConfig tirf;
    static_cast<FullStepMotorConfig&>(tirf) = emulated(-100, 100);
    // Stops are limited below by this value and above by the motor's maximum, so -21 is refused
    // although the motor itself could go to -100.
    tirf.minimumTirfPosition = -20;
    FI fi = make(c, &tirf);
    EXPECT_EQ(fi.setTirfStop(-1, 0), -1);
    // Stop IDs count from zero here, so 9 is the last of the ten and 10 is already invalid.
    EXPECT_EQ(fi.setTirfStop(9, 101), -1);
    EXPECT_EQ(fi.setTirfStop(9, -21), -1);
    EXPECT_EQ(fi.setTirfStop(9, NAN), -1);
    EXPECT_EQ(fi.setTirfStop(9, 60), 0);
    EXPECT_EQ(fi.moveTirfToStop(10, true), -1);
    EXPECT_DOUBLE_EQ(fi.getMotor(4)->position(), 0.0);
    EXPECT_EQ(fi.moveTirfToStop(9, true), 0);
    EXPECT_DOUBLE_EQ(fi.getMotor(4)->position(), 60.0);
    std::string out = output();
    EXPECT_NE(out.find("setTirfStop: requested stop ID -1 is invalid (10).\n"), std::string::npos);
    EXPECT_NE(out.find("setTirfStop: requested position 101.00 is invalid (-20.00,100.00).\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("moveTirfToStop: requested stop ID 10 is invalid (10).\n"),
              std::string::npos);
    COM_vResetReply();
    // A direct move is checked against the motor's own limits, -100 to 100, and not against the
    // lower limit for stops.
    EXPECT_EQ(fi.moveTirf(150, true), 1);
    EXPECT_STREQ(COM_Reply.text, "Unable to move outside of tirf boundaries (-100.0,100.0).\n");
    EXPECT_EQ(fi.moveTirf(NAN, true), 1);
    EXPECT_DOUBLE_EQ(fi.getMotor(4)->position(), 60.0);
    // The FI_ functions work on the process's current illuminator. The local fi was never made
    // current, so they fail even though it exists.
    EXPECT_EQ(FI_moveTirfToStop(0, 1), 1);  // no current illuminator
    EXPECT_EQ(FI_waitForMotors(), -1);
}

const char* const kMotor =
    "Distance Per Revolution = 200\nSteps per Revolution = 200\nMotor Number = %d\n";

// Builds one motor section of the ini file. Only the short motor template goes through the fixed
// buffer; extra is appended as a string, so its length is not limited. Each line in extra must end
// with a newline, because another section may follow.
std::string section(const char* name, int motor, const std::string& extra = "") {
    char text[256];
    std::snprintf(text, sizeof text, kMotor, motor);
    return std::string("[") + name + "]\n" + text + extra;
}

TEST_F(Illuminator, ReadingTheConfiguration) {
    // Type 2 reads only the photo-kinetics motors: no concentrator, no TIRF.
    illum_test::write_ini("[Fluorescense Illuminator]\nType = 2\n" +
                          section("Field Stop Motor", 3) + section("Tirf Motor", 4) +
                          "[Beam Concentrator]\nMotor Number = 14\n");
    // A leftover stop from an earlier configuration; the check for 0.0 below shows that reading
    // clears the stops even for a type that does not use TIRF.
    FI_TirfConfig.tirfStops[3] = 5.0;
    EXPECT_EQ(FI_readConfig(), 0);
    EXPECT_EQ(FI_Type, 2);
    // The section was written with the spelling "Fluorescense"; reading it also corrects the name
    // in the file.
    EXPECT_NE(illum_test::read_ini().find("[Fluorescence Illuminator]"), std::string::npos);
    EXPECT_EQ(FI_getCapability(1), 1);
    EXPECT_EQ(FI_getCapability(3), 0);
    EXPECT_EQ(FI_getCapability(9), 0);
    EXPECT_EQ(FI_getCapability(8), 0);
    EXPECT_DOUBLE_EQ(FI_TirfConfig.tirfStops[3], 0.0);
    // An unknown capability counts as absent and is reported, not treated as an error.
    EXPECT_EQ(FI_getCapability(12), 0);
    std::string out = output();
    EXPECT_NE(out.find("Could not find config section [Kohler Critical Motor].\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FI_getCapability: received unknown capability ID (12).\n"),
              std::string::npos);

    // Type 3 with an emulated concentrator and a bad delay; no half-wave plates.
    illum_test::write_ini("[Fluorescence Illuminator]\nType = 3\n" +
                          section("Field Stop Motor", 3) + section("Kohler Critical Motor", 4) +
                          section("Tirf Motor", 5) + section("Tirf Z Motor", 6) +
                          section("Tirf Half Wave 1 Motor", 7) +
                          "[Beam Concentrator]\nMotor Number = 0\nDelay = 10000\n");
    EXPECT_EQ(FI_readConfig(), 0);
    // Channel 0 means an emulated concentrator, just as motor number 0 means an emulated motor.
    // The delay of 10000 is out of range and becomes the minimum, 0, while the read as a whole
    // still succeeds.
    EXPECT_EQ(FI_Concentrator.channel, 0);
    EXPECT_EQ(FI_Concentrator.delay, 0);
    EXPECT_EQ(FI_getCapability(5), 0);
    run("GET_TBKFI_INFO");
    EXPECT_STREQ(COM_Reply.text, "1,1,0,1,0,1,1");
    run("FI_SET_LBC_POS,1");
    EXPECT_STREQ(COM_Reply.text, "1");
    run("FI_GET_LBC_POS");
    EXPECT_STREQ(COM_Reply.text, "1");
    out = output();
    EXPECT_NE(out.find(" - invalid concentrator delay time (10000), setting minimum (0).\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" - Concentrator is being emulated!\n"), std::string::npos);

    // A concentrator without a channel is not present; switching still keeps the state.
    illum_test::write_ini("[Fluorescence Illuminator]\nType = 3\n[Beam Concentrator]\nDelay = 5\n");
    EXPECT_EQ(FI_readConfig(), 0);
    // A missing motor number becomes channel -1, which is different from the emulated channel 0.
    // The delay is read all the same.
    EXPECT_EQ(FI_Concentrator.channel, -1);
    EXPECT_EQ(FI_Concentrator.delay, 5);
    run("FI_SET_LBC_POS,1");
    EXPECT_STREQ(COM_Reply.text, "1");
    out = output();
    EXPECT_NE(out.find(" - invalid concentrator channel (-1), setting not present.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" - Concentrator not present!\n"), std::string::npos);
}

// A command line with the status and the exact reply text expected from it. The homing test uses
// the same type for commands to a present illuminator.
struct Absent {
    const char* command;
    int status;
    const char* text;
};

TEST_F(Illuminator, CommandsWithoutAnIlluminator) {
    // The file has no illuminator section, so the read leaves no illuminator configured.
    illum_test::write_ini("[Other]\n");
    FI_readConfig();
    // The status does not follow from whether a command asks or sets: FI_SET_LBC_POS and
    // SET_TIRF_DEPTH answer 0 with a neutral value, while GET_FSTOP_INFO fails. A client can
    // therefore rely only on the pair listed for each command.
    const Absent cases[] = {
        {"GET_TBKFI_INFO", 0, "0,0,0,0,0,0,0"},
        {"FI_GET_LBC_POS", 0, "0.0"},
        {"FI_SET_LBC_POS,1", 0, "0.0"},
        {"GET_TIRF_INFO", 0, "-1.000,0.000,0.000,0.000,0.000"},
        {"SET_TIRF_DEPTH,5", 0, "0.0"},
        {"FI_GET_WAVE_INFO", 0, "0.000000,0.000000"},
        {"FI_GET_TIRF_Z_INFO", 0, "0.000000,0.000000,0.000000"},
        {"GET_FSTOP_INFO", -1, "FI Module not available.\n"},
        {"SET_KC_POS,1", -1, "FI Module not available.\n"},
        {"FI_SET_MOTOR_INFO,1,max,5", -1, "FI Module not available.\n"},
        {"SET_TIRF_STOP,1,5", -1,
         "ERROR: SET_TIRF_STOP: TIRF motor has not been configured for this system.\n"},
        {"FI_HOME_MOTOR,1", -1, ""},
        {"FI_TEST_LBC,3", 0, ""},
    };
    for (const Absent& k : cases) {
        run(k.command);
        EXPECT_EQ(COM_Reply.status, k.status) << k.command;
        EXPECT_STREQ(COM_Reply.text, k.text) << k.command;
    }
    EXPECT_NE(output().find(" - FI_TEST_LBC: no hardware to test.\n"), std::string::npos);
}

// A type 3 illuminator on the simulated controller: field stop (1) and
// Kohler/critical (2) on limit switches, TIRF (4) and TIRF Z (5) on hard
// stops with encoders, the concentrator on output 14.
class SimIlluminator : public Illuminator {
  protected:
    // Brings up the simulator, the controller library and the configuration, in that order, but
    // does not home the motors. Extra options go last so that a test can give a motor again with a
    // different mechanism, as the test of the missing hard stop does for motor 4.
    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> options = {
            "--full-step", "1=-500:1500:-100:x", "--full-step", "2=-500:500:x:200", "--full-step",
            "4=-20:2000",  "--full-step",        "5=-30:500",   "--concentrator",   "14"};
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        // The homing move of -50 goes beyond the low hard stops at -20 and -30. The motor
        // therefore stalls against the stop before the move is complete, and the encoder shows it.
        const std::string enc = "Encoder Counts per Revolution = 800\nHoming Move = -50\n";
        illum_test::write_ini(
            "[Fluorescence Illuminator]\nType = 3\n" +
            section("Field Stop Motor", 1,
                    "Minimum Position = 0\nMaximum Position = 200\nHoming Move = -300\n") +
            section("Kohler Critical Motor", 2,
                    "Minimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n") +
            section("Tirf Motor", 4,
                    enc + "Minimum Position = 0\nMaximum Position = 1000\n"
                          "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n") +
            section("Tirf Z Motor", 5, enc + "Minimum Position = 0\nMaximum Position = 100\n") +
            "[Beam Concentrator]\nMotor Number = 14\nDelay = 150\n");
        ASSERT_EQ(FI_readConfig(), 0);
        // Lines logged during start-up count as read, so the first since() returns only what came
        // after the configuration.
        skip_ = peer_.texts().size();
    }
    // The base class closes the illuminator first, while the controller library is still up;
    // qs_exit must not come before that.
    void TearDown() override {
        Illuminator::TearDown();
        qs_exit();
    }
    // Returns the new log lines that begin with prefix. It moves past all new lines, including
    // those that do not match, so a later call with another prefix will not find them.
    Lines since(const std::string& prefix) {
        Lines out;
        Lines all = peer_.texts(skip_);
        skip_ += all.size();
        for (const auto& l : all)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // A concentrator line "# concentrator 14 <way> pulse <ms> ms" of at
    // least `min_ms`.
    static void expect_pulse(const std::string& line, const std::string& way, int min_ms) {
        const std::string head = "# concentrator 14 " + way + " pulse ";
        // The head is asserted first because the next lines read the number right behind it. atoi
        // stops at the blank before "ms".
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_GE(std::atoi(line.c_str() + head.size()), min_ms) << line;
        EXPECT_EQ(line.substr(line.size() - 3), " ms") << line;
    }
    // Asks the controller directly, so a check against it does not depend on the position that the
    // illuminator's own motor object holds.
    double sim_position(int channel) {
        double p = 0;
        qs_read_position(channel, &p);
        return p;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    // Index of the first log line that since() has not looked at yet.
    size_t skip_ = 0;
};

TEST_F(SimIlluminator, HomesAndAnswersItsCommands) {
    start();
    ASSERT_EQ(FI_initialize(), 0) << output();
    std::string out = output();
    EXPECT_NE(out.find("Initializing Fluorescence Illumination motors...\n"), std::string::npos);
    EXPECT_NE(out.find(" - motor \"Tirf Z Motor\" is initializing...\n"), std::string::npos);
    // The pulse's length comes from the peer's own time stamps: at least the
    // configured delay.
    Lines homing_pulses = since("# concentrator");
    ASSERT_EQ(homing_pulses.size(), 1u);
    expect_pulse(homing_pulses[0], "out", 150);
    std::shared_ptr<FI> fi = FI_getCurrent();
    ASSERT_TRUE(fi);
    // After homing the field stop is fully open at 200, the Kohler motor is at its minimum of -50,
    // which reads as 1, the TIRF motor is at its maximum and the TIRF Z motor at 0.
    EXPECT_DOUBLE_EQ(fi->getPosition(1), 100.0);
    EXPECT_DOUBLE_EQ(fi->getPosition(2), 1.0);
    EXPECT_DOUBLE_EQ(fi->getPosition(4), 1000.0);
    EXPECT_DOUBLE_EQ(fi->getPosition(5), 0.0);
    EXPECT_DOUBLE_EQ(FI_TirfConfig.tirfStops[9], 1000.0);

    // The commands run in order on one illuminator, and later replies depend on earlier ones.
    // SET_TIRF_DEPTH,100 followed by a relative -5 gives 95; the relative -96 would give -1, is
    // refused and leaves 95. Stop IDs count from one in the commands, so 0 and 11 are refused and
    // 10 is tirfStops[9]. The stop's lower limit is the minimum TIRF position of 10, but its upper
    // limit is the motor's maximum of 1000, not the TIRF maximum of 900.
    const Absent cases[] = {
        {"SET_FSTOP_APERTURE,50", 0, "50"},
        {"GET_FSTOP_INFO", 0, "50.000000,0.000000,100.000000"},
        {"SET_KC_POS,0", 0, "0"},
        {"GET_TBKFI_INFO", 0, "1,1,0,1,0,1,1"},
        {"FI_SET_MOTOR_POS,8,1", -1, "MOVE_MOTOR: (8) is an invalid motor type id.\n"},
        {"FI_SET_MOTOR_POS,2", -1, "SYNTAX ERROR: use \"MOVE_MOTOR,TYPE ID,POS\"\n"},
        {"FI_SET_MOTOR_POS,5,20", 0, "20"},
        {"FI_SET_TIRF_Z_POS,101", -1, "Unable to move outside of motor boundaries.\n"},
        {"FI_GET_TIRF_Z_INFO", 0, "20.000000,0.000000,100.000000"},
        {"SET_TIRF_STOP,11,5", -1, "SET_TIRF_STOP: requested stop ID 11 is invalid (10)\n"},
        {"SET_TIRF_STOP,0,5", -1, "SET_TIRF_STOP: requested stop ID 0 is invalid (10)\n"},
        {"SET_TIRF_STOP,10,5", -1,
         "SET_TIRF_STOP: requested motor position 5.00 is invalid (10.00,1000.00)\n"},
        {"SET_TIRF_STOP,10", -1, "SYNTAX ERROR: use \"SET_TIRF_STOP,STOP_ID,POS\"\n"},
        {"SET_TIRF_STOP,10,100", 0, ""},
        {"SET_TIRF_DEPTH,100", 0, "100.000"},
        {"MOVE_TIRF_DEPTH_REL,-5", 0, "95.000"},
        {"MOVE_TIRF_DEPTH_REL,-96", -1,
         "Unable to move outside of tirf boundaries (0.0,1000.0).\n"},
        {"GET_TIRF_INFO", 0, "95.000,10.000,900.000,0.000,1000.000"},
        {"FI_SET_LBC_POS,1", 0, "1"},
        {"FI_GET_LBC_POS", 0, "1"},
        {"FI_HOME_MOTOR,8", -1, "FI_HOME_MOTOR: (8) is an invalid motor type id.\n"},
        {"FI_SET_MOTOR_INFO,9,max,5", -1, "FI_SET_MOTOR_INFO: (9) is an invalid motor type id.\n"},
        {"FI_SET_MOTOR_INFO,1,wide", -1,
         "SYNTAX ERROR: Command must be \"max\",\"min\",\"save\" or \"reload\"\n"},
        {"FI_SET_MOTOR_INFO,1", -1,
         "SYNTAX ERROR: use \"FI_SET_MOTOR_INFO,MOTOR,[max|min|save|reload],[value]\"\n"},
        {"FI_SET_MOTOR_INFO,1,max,-100", 0, "50.000000,0.000000,100.000000"},
    };
    for (const Absent& k : cases) {
        run(k.command);
        EXPECT_EQ(COM_Reply.status, k.status) << k.command;
        EXPECT_STREQ(COM_Reply.text, k.text) << k.command;
    }
    EXPECT_DOUBLE_EQ(sim_position(4), 95.0);
    EXPECT_DOUBLE_EQ(FI_TirfConfig.tirfStops[9], 100.0);
    // The field stop's travel is now 0..100, and it went back to 50 %.
    EXPECT_DOUBLE_EQ(fi->getMotor(1)->position(), 50.0);
    // The limit changed in memory only, until "save".
    auto field_stop = [] {
        // Cuts out the field stop's section, so that the same keys in other sections cannot
        // satisfy the checks. It relies on the Kohler section coming next, as start() writes it.
        std::string ini = illum_test::read_ini();
        size_t a = ini.find("[Field Stop Motor]");
        return ini.substr(a, ini.find("[Kohler") - a);
    };
    EXPECT_NE(field_stop().find("Maximum Position = 200\n"), std::string::npos) << field_stop();
    run("FI_SET_MOTOR_INFO,1,save");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_NE(field_stop().find("Minimum Position = 0\nMaximum Position = 100\n"),
              std::string::npos)
        << field_stop();
    // Saving writes the limits and leaves the other keys of the section as they were.
    EXPECT_NE(field_stop().find("Homing Move = -300\n"), std::string::npos) << field_stop();
    Lines pulses = since("# concentrator");
    // Only FI_SET_LBC_POS,1 switched the concentrator since homing, so there is one pulse, this
    // time inward.
    ASSERT_EQ(pulses.size(), 1u);
    expect_pulse(pulses[0], "in", 150);
}

TEST_F(SimIlluminator, MissingHardStopIsFatalAtHoming) {
    // Without a low hard stop the TIRF motor's homing never stalls.
    start({"--full-step", "4=x:2000"});
    // Built directly instead of through FI_initialize, so that single motors can be initialized
    // and their results compared. The local pointer is released at the end of the test body,
    // before TearDown shuts the controller library down.
    std::shared_ptr<FI> fi = std::make_shared<FI>(
        &FI_MotorConfig[1], &FI_MotorConfig[2], &FI_MotorConfig[3], &FI_TirfConfig,
        &FI_MotorConfig[6], &FI_MotorConfig[7], &FI_MotorConfig[5]);
    EXPECT_EQ(fi->initMotor(4), 1);
    // The failure belongs to the one motor: the field stop, which homes on a limit switch, can
    // still be initialized afterwards.
    EXPECT_EQ(fi->initMotor(1), 0);
    std::string out = output();
    EXPECT_NE(out.find("Did not find hard stop when homing Tirf Motor motor.\n"), std::string::npos)
        << out;
}

TEST(FullStepWait, SilentControllerRaisesAMoveError) {
    // The controller answers the start-up, the motor's set-up and its move
    // (24 commands), then nothing.
    ct_test::SimPeer peer("sim_stage_motor", true);
    g_controller.verbosity = 0;
    // The count must cover the start-up, the motor's set-up and the move exactly. If one of these
    // sends a command more or less, the silence falls in a different place and the number has to
    // be adjusted.
    ASSERT_TRUE(peer.start({"--silent-after", "24"})) << peer.error();
    ASSERT_EQ(qs_init(), 0);
    FullStepMotorConfig c = emulated(-100, 100);
    // A motor number other than 0 turns the emulated record into one for a real channel, so its
    // commands reach the simulator.
    c.motorNumber = 3;
    testing::internal::CaptureStderr();
    bool raised = false, moved = false;
    try {
        FullStepMotor m("Tirf Z", c);
        m.move_to(50);
        // Set between the two calls to show that the move itself was accepted and that the error
        // came from the wait.
        moved = true;
        m.wait_for_move();
    } catch (const MoveError&) {
        raised = true;
    }
    std::string err = testing::internal::GetCapturedStderr();
    qs_exit();
    EXPECT_TRUE(moved);
    EXPECT_TRUE(raised);
    // The text is compared only up to the first digit of the time, so the exact length of the wait
    // does not matter.
    EXPECT_NE(err.find("FullStepMotor: no status from Tirf Z motor for 1"), std::string::npos)
        << err;
    Lines log = peer.texts();
    ASSERT_FALSE(log.empty());
    // The stop command is sent although the controller no longer answers, and it is the last line
    // logged even after qs_exit.
    EXPECT_EQ(log.back(), "S3");  // the motor was stopped
}

}  // namespace
