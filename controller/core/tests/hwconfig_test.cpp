// The hardware configuration over INI files in a temporary root: system
// settings, axis motors, filter wheels and sets, shutters, and the motor
// lists.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "config_env.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/shutter.h"

namespace {

using config_test::root;
using config_test::write_ini;

// Runs the system, stage, filter and shutter readers in their order and
// returns their console and error output; *failed gets the first failure.
std::string read_configuration(int* failed) {
    // IN_Hardware is global, so without this reset a value read by an earlier case could pass for
    // a default in the next one. The port and the timeout are fields of g_controller and get known
    // starting values by hand.
    IN_vResetHardware();
    g_controller.networkPort = 0;
    g_controller.inactivityTimeout = 14400.0;
    // Both streams are captured, because the readers' messages are looked for without regard to
    // which of the two they went to. GoogleTest allows one capture per stream at a time, so each
    // of these calls needs its matching Get call below before the function is entered again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *failed = 0;
    // The order is fixed: system, stage, filter, shutter. After a failure the loop still runs to
    // its end, but the first half of the condition keeps the remaining readers from being called.
    // Whatever non-zero code a reader returns becomes 1, so a case can tell that the start was
    // refused but not which reader refused it.
    for (auto reader :
         {IN_iReadSystemConfig, IN_iReadStageConfig, IN_iReadFilterConfig, IN_iReadShutterConfig})
        if (!*failed && reader() != 0) *failed = 1;
    // Console text comes first and error text second, so the order in which the two were written
    // relative to each other is lost. An expected message must therefore lie wholly within one
    // stream.
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

// The text ends inside [Microscope Configuration], so keys appended straight after it, such as
// "Number of Lamps" or "Keypad Type", still belong to that section. Both keys are given so that
// the cases about axes, wheels and shutters get past the system reader.
const char* kSystem = "[Microscope Configuration]\nQuietstep System = 0\nNetwork Port = 0\n";

// A motorized X axis with the given extra keys.
std::string x_axis(const std::string& keys, const char* source = "Motorized",
                   const char* known = "TRUE") {
    // The extra keys stand ahead of the fixed Motor Number line on purpose. With "Motor Number =
    // 17\n" the section holds 17 and then 1, and the cases expect the complaint about 17, so the
    // first of two equal keys counts. Moving the keys behind the fixed lines would turn the motor
    // number cases into plain valid configurations.
    return std::string(kSystem) + "[Stage Configuration]\nNumber of X Motors = 1\n" +
           "[X Axis Motor]\nAxis Name = X\n" + keys +
           "Motor Number = 1\nMotion Source = " + source + "\nPosition Known = " + known + "\n";
}

// Two places can be filled: config goes into the section that holds the counts of wheels and sets,
// keys goes to the end of the wheel's own section. Here the keys come last, unlike in x_axis, so a
// key that repeats one of the fixed lines would not take its place.
std::string ex_wheel(const std::string& keys, const std::string& config = "") {
    return std::string(kSystem) + "[Filter Wheel Configuration]\nNumber of EX Filter Wheels = 1\n" +
           config +
           "[Excitation Filter Wheel]\nFilter Name = EX\nMotor Number = 5\n"
           "Motion Source = Motorized\nPosition Known = TRUE\n" +
           keys;
}

// One row of the tables below: an INI text, the outcome of the four readers, a message to look for
// and an optional look at the resulting globals. The name also becomes part of the GoogleTest test
// name, so it may hold only letters and digits and must be unique within its table.
struct ConfigCase {
    const char* name;
    std::string ini;
    // Compared with the 0 or 1 from read_configuration, not with a reader's own code. Many rows
    // expect 0 together with an error message, because most bad values are reported and replaced
    // while the start goes on.
    int failed;
    const char* message;  // expected in the output ("" none)
    // Runs after the readers and looks at the globals they filled. It is null where the message
    // and the outcome are all there is to check.
    std::function<void()> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConfigCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// by its name.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the parameterized cases a common clean-up. The reset at the start of read_configuration
// protects the cases from one another, and the one in TearDown protects the other tests of the
// same program, which share IN_Hardware.
class HardwareConfiguration : public ::testing::TestWithParam<ConfigCase> {
  protected:
    void TearDown() override { IN_vResetHardware(); }
};

// Runs one row: write the INI file, run the readers, then compare outcome, message and globals in
// that order. The checks are EXPECT and not ASSERT, so one run shows all that is wrong with a row,
// with the captured output attached to the first two.
TEST_P(HardwareConfiguration, ReadsTheInstrumentDescription) {
    const ConfigCase& c = GetParam();
    // Set before the readers run, so that the output a row is compared with does not depend on a
    // verbosity left behind by another test.
    g_controller.verbosity = 0;
    write_ini(c.ini);
    int failed = 0;
    std::string out = read_configuration(&failed);
    EXPECT_EQ(failed, c.failed) << out;
    // The message is looked for as a part of the output, so further text around it does no harm. A
    // row without a message leaves the output unchecked; it does not demand silence.
    if (*c.message) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The test for null is needed: calling an empty std::function throws std::bad_function_call.
    if (c.check) c.check();
}

// A reference at namespace scope can be used in the check lambdas without a capture. It names the
// live global, so each lambda sees what the readers have just stored and not a copy from program
// start.
const HardwareConfig& hw = IN_Hardware;

// Ordinary configurations and mistakes an operator might make. The prefix "Table" keeps these test
// names apart from the second set, which runs through the same fixture and test body.
INSTANTIATE_TEST_SUITE_P(
    Table, HardwareConfiguration,
    ::testing::Values(
        ConfigCase{"MissingQuietstepSystemIsInvalidTwo",
                   "[Microscope Configuration]\nNetwork Port = 0\n", 0, "Invalid Quietstep type!\n",
                   [] {
                       // The lack of the key is reported but is no failure: the system reader
                       // stores 2, returns 0 and the start goes on.
                       EXPECT_EQ(hw.quietstepSystem, 2);
                       EXPECT_EQ(hw.emulated, 0);
                   }},
        ConfigCase{"MotorNumberSeventeen", x_axis("Motor Number = 17\n"), 0,
                   "CONFIG ERROR: the X motor # must be between 0 and 17.\n",
                   [] { EXPECT_EQ(hw.x.motorNumber, 0); }},
        ConfigCase{"MotorNumberNegative", x_axis("Motor Number = -1\n"), 0,
                   "CONFIG ERROR: the X motor # must be between 0 and 17.\n",
                   [] { EXPECT_EQ(hw.x.motorNumber, 0); }},
        ConfigCase{"MissingPositionKnownStopsTheSection",
                   x_axis("Home Position Offset = 7\nMinimum Position = -3\nHolding Current = 2\n",
                          "Motorized", ""),
                   0,
                   "CONFIG ERROR: use either TRUE or FALSE to specify whether X position is "
                   "known.\n",
                   [] {
                       // The home offset 7, the minimum -3 and the holding current 2 stand ahead
                       // of Position Known in the file, yet none of them arrives. What counts is
                       // the order in which the reader asks for the keys, not their order in the
                       // file, and these come after the point where it gives up. The values
                       // expected here are thus the defaults, among them -12500 for the minimum.
                       EXPECT_EQ(hw.x.homeOffset, 0.0);
                       EXPECT_EQ(hw.x.minPosition, -12500.0);
                       EXPECT_EQ(hw.x.holdingCurrent, 0.0);
                       EXPECT_EQ(hw.x.encoderCountsPerRev, 0);
                   }},
        ConfigCase{"MissingMotionSourceStopsTheSection",
                   x_axis("Home Position Offset = 7\nMax Limit Switch = 1\n", ""), 0,
                   "CONFIG ERROR: X motion source value is not recognizable.\n",
                   [] {
                       // The section is left at the motion source, so the offset 7 and the limit
                       // switch 1 from the file are not taken.
                       EXPECT_EQ(hw.x.motionSource, 0);
                       EXPECT_EQ(hw.x.homeOffset, 0.0);
                       EXPECT_EQ(hw.x.maxLimitSwitch, 0);
                       // An axis whose motion source was not recognized must not appear in the
                       // stage list, even though the stage reader itself reports success.
                       EXPECT_EQ(hw.stageList.count, 0);
                   }},
        ConfigCase{"ThreeVelocitiesFail", x_axis("Velocity Table = 1 2 3\n"), 0,
                   "CONFIG ERROR: motor X, 4 velocity values required.\n", nullptr},
        ConfigCase{"AbsentVelocityTableKeepsOnes", x_axis("Acceleration Table = 5 6 7 8\n"), 0, "",
                   [] {
                       // Only accelerations are given, and the two tables are independent: each
                       // velocity stays 1 while the acceleration table is filled up to its fourth
                       // entry, 8.
                       for (double v : hw.x.velocityTable) EXPECT_EQ(v, 1.0);
                       EXPECT_EQ(hw.x.accelTable[3], 8.0);
                   }},
        ConfigCase{"ZeroNonZeroRampIsReported", x_axis("Velocity Table = 1 0 1 1\n"), 0,
                   "CONFIG ERROR: motor X, bad velocity and acceleration ramps.  Zero/Non-zero "
                   "combination.\n",
                   nullptr},
        ConfigCase{"MotorizedAxisIsCompletedAndListed",
                   x_axis("Minimum Position = -100\nMaximum Position = 300\nMotor Gain = 0\n"
                          "Encoder Counts per Revolution = 4000\n"),
                   0, "",
                   [] {
                       // The INI text gives no address and no position; both are filled in when
                       // the axis is completed. The position is the middle of the travel: (-100 +
                       // 300) / 2 = 100.
                       EXPECT_EQ(hw.x.memoryAddress, 768);
                       EXPECT_EQ(hw.x.position, 100.0);
                       // The target lies 0.0001 above the position, which gives 100.0001. That sum
                       // has no exact binary form, hence the tolerance.
                       EXPECT_NEAR(hw.x.target, 100.0001, 1e-9);
                       // The file says 0 for the gain; a zero gain is replaced by 1.
                       EXPECT_EQ(hw.x.gain, 1.0);
                       EXPECT_EQ(hw.x.encoderCountsPerRev, 4000);
                       // ASSERT, because the next line reads the first list entry, which means
                       // nothing if the list is empty.
                       ASSERT_EQ(hw.stageList.count, 1);
                       // The lists hold pointers to the motors inside IN_Hardware, not copies, so
                       // a change made through a list is a change of the configuration itself.
                       EXPECT_EQ(hw.stageList.motors[0], &hw.x);
                       EXPECT_EQ(hw.allList.count, 1);
                       // An axis that is not configured still has a name to print.
                       EXPECT_STREQ(hw.y.name, "Unused");
                   }},
        ConfigCase{"ManualMotorJoinsNoList", x_axis("", "Manual"), 0, "",
                   [] {
                       // The axis is read and its source stored as 2, but a manual motor joins
                       // neither the list of its own axis, nor the stage list, nor the list of all
                       // motors.
                       EXPECT_EQ(hw.x.motionSource, 2);
                       EXPECT_EQ(hw.xList.count, 0);
                       EXPECT_EQ(hw.stageList.count, 0);
                       EXPECT_EQ(hw.allList.count, 0);
                   }},
        ConfigCase{"FilterNamesSplitAtCommaAndBlank",
                   ex_wheel("Number of Filters = 3\nFilter Names = DAPI, FITC, TRITC\n"), 0, "",
                   [] {
                       // ASSERT, because the name table is indexed next, and a wheel without stops
                       // has a null table.
                       ASSERT_EQ(hw.ex.numStops, 3);
                       EXPECT_STREQ(hw.ex.stopNames[0], "DAPI");
                       EXPECT_STREQ(hw.ex.stopNames[1], "FITC");
                       EXPECT_STREQ(hw.ex.stopNames[2], "TRITC");
                       // The table has one entry more than there are stops. With three filters the
                       // indexes 0 to 2 hold names and index 3 holds "NoDetent".
                       EXPECT_STREQ(hw.ex.stopNames[3], "NoDetent");
                       // No Filter Pos key is given, so each stop's position defaults to its own
                       // index; stop 2 is at 2.0.
                       EXPECT_EQ(hw.ex.stopPositions[2], 2.0);
                   }},
        ConfigCase{"FilterNamesSplitAtBlanks",
                   ex_wheel("Number of Filters = 4\nFilter Names = DAPI  FITC TRITC\n"), 0, "",
                   [] {
                       // The two blanks between DAPI and FITC count as one separator. If they made
                       // an empty name in between, TRITC would land at index 3.
                       EXPECT_STREQ(hw.ex.stopNames[2], "TRITC");
                       // Four filters but three names: the stop without a name of its own gets
                       // "NoDetent" and the wheel is accepted. Missing filter values, in contrast,
                       // are reported as an error in the case below.
                       EXPECT_STREQ(hw.ex.stopNames[3], "NoDetent");
                   }},
        ConfigCase{"FilterValuesOneShortFail",
                   ex_wheel("Number of Filters = 3\nFilter Values 1 = 390 457\n"), 0,
                   "Error reading EX motor stop value 1.\n", nullptr},
        ConfigCase{"ThreeExtraExSetsGiveFour", ex_wheel("", "Number of Extra EX Filter Sets = 3\n"),
                   0, "", [] { EXPECT_EQ(hw.exSets, 4); }},
        ConfigCase{"FourExtraExSetsClampToThree",
                   ex_wheel("", "Number of Extra EX Filter Sets = 4\n"), 0,
                   "Requested number of extra EX filter sets (4) is out of range, setting maximum "
                   "(3).\n",
                   [] { EXPECT_EQ(hw.exSets, 4); }},
        ConfigCase{"NegativeExtraSetsBecomeZero",
                   ex_wheel("", "Number of Extra EM Filter Sets = -2\n"), 0,
                   "Requested number of extra EM filter sets (-2) is out of range, setting zero\n",
                   [] { EXPECT_EQ(hw.emSets, 1); }},
        ConfigCase{
            "ActiveEmSetOutOfRangeBecomesZero",
            ex_wheel("", "Number of Extra EM Filter Sets = 1\nActive EM Filter Set ID = 2\n"), 0,
            "ERROR: the recorded Active Em Filter Set ID (2) is invalid, using default.\n",
            [] { EXPECT_EQ(hw.activeSet[1], 0); }},
        ConfigCase{"TwoWheelsOfOneKindFail", ex_wheel("", "Number of ND Filter Wheels = 2\n"), 1,
                   "The # of ND motors must be between 0 or 1\n", nullptr},
        ConfigCase{"FilterGroupsCountFromOne", ex_wheel("Number of Filters = 3\nGroup = 2, 3 1\n"),
                   0, "",
                   [] {
                       // Groups are written counting from one and stored counting from zero, so
                       // "2, 3 1" becomes 1, 2, 0. The mixed separators show that a comma and a
                       // plain blank both work here.
                       EXPECT_EQ(hw.ex.filterGroup[0], 1);
                       EXPECT_EQ(hw.ex.filterGroup[1], 2);
                       EXPECT_EQ(hw.ex.filterGroup[2], 0);
                       // This table is not the inverse of filterGroup: stored group 2 belongs to
                       // stop 1, so an inverse would hold 1 here and not 2.
                       EXPECT_EQ(hw.ex.filterGroupIndex[2], 2);
                       ASSERT_EQ(hw.filterList.count, 1);
                       EXPECT_EQ(hw.filterList.motors[0], &hw.ex);
                   }},
        ConfigCase{"ShuttersInListOrderFirstActive",
                   std::string(kSystem) +
                       "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
                       "Number of Emission Shutters = 1\n"
                       "[Illumination Shutter 1]\nShutter Name = Arc\nChannel = 1\n"
                       "[Illumination Shutter 2]\nShutter Name = Trans\nLight Source Type = 102\n"
                       "Controller Type = 4\nHold Voltage = 12\nHolding Current = 9\n"
                       "Full Voltage Time = 80\n"
                       "[Emission Shutter 1]\nShutter Name = Camera\nLight Source Type = 110\n",
                   0, "",
                   [] {
                       // Two illumination shutters and one emission shutter make three. ASSERT,
                       // because the lines below index the list up to 2.
                       ASSERT_EQ(SH_iGetShutterCount(), 3);
                       const ShutterInfo* s = SH_pGetShutterList();
                       // The illumination shutters come first in their numbered order, then the
                       // emission shutters. Code that addresses a shutter by index depends on this
                       // order.
                       EXPECT_STREQ(s[0].name, "Arc");
                       EXPECT_STREQ(s[1].name, "Trans");
                       EXPECT_STREQ(s[2].name, "Camera");
                       // Exactly one shutter is active after reading: the first in the list,
                       // whatever its kind.
                       EXPECT_EQ(s[0].active, 1);
                       EXPECT_EQ(s[1].active, 0);
                       EXPECT_EQ(s[2].active, 0);
                       // No key sets transLight directly; it follows from the light source type
                       // 102 of this shutter.
                       EXPECT_EQ(s[1].transLight, 1);
                       // For this shutter with controller type 4 the hold voltage 12 is taken from
                       // the file, but the holding current 9 and the full voltage time 80 are not:
                       // 0 and 50 stand in their place.
                       EXPECT_EQ(s[1].holdVoltage, 12.0);
                       EXPECT_EQ(s[1].holdingCurrent, 0.0);
                       EXPECT_EQ(s[1].fullVoltageTime, 50);
                       EXPECT_EQ(s[2].lightSourceType, 110);
                       // The file has no open time for this shutter, so 25 is the default.
                       EXPECT_EQ(s[0].openTime, 25);
                   }},
        ConfigCase{"ShortInactivityTimeoutBecomesFourHours",
                   std::string(kSystem) + "Inactivity Timeout = 5\n", 0, "",
                   [] { EXPECT_EQ(g_controller.inactivityTimeout, 14400.0); }},
        ConfigCase{"InvalidKeypadTypeBecomesZero", std::string(kSystem) + "Keypad Type = 7\n", 0,
                   "ERROR: attempted to configure invalid keypad type 7, default set.\n",
                   [] { EXPECT_EQ(g_controller.keypadType, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Hostile values: a CONFIG ERROR naming the key and the default kept, or
// for the network port (without which nobody could reach the controller) a
// refused start; the ends of each range are taken.
std::string system_with(const std::string& keys) {
    // Leaves out the Network Port line that kSystem has. The first of two equal keys counts, so
    // with kSystem in front its port 0 would hide the value under test.
    return "[Microscope Configuration]\nQuietstep System = 0\n" + keys;
}
// Gives the counts only, without a section for any shutter, so the cases built on it test how the
// counts themselves are judged.
std::string shutters(const std::string& counts) {
    return std::string(kSystem) + "[Shutter Configuration]\n" + counts;
}

// Some rows quote only the end of the message, starting at the key, since it is searched for as a
// part of the output. The port rows go up to 2147483648, one past the largest 32-bit int, to show
// that the number is reported as written and has not wrapped to a negative one.
INSTANTIATE_TEST_SUITE_P(
    HostileValues, HardwareConfiguration,
    ::testing::Values(
        ConfigCase{"NetworkPortPastTheIntRange", system_with("Network Port = 2147483648\n"), 1,
                   "CONFIG ERROR: [Microscope Configuration] \"Network Port\" = 2147483648 is out "
                   "of range (0 to 65535).\n",
                   nullptr},
        ConfigCase{"NetworkPortLargestInt", system_with("Network Port = 2147483647\n"), 1,
                   "\"Network Port\" = 2147483647 is out of range (0 to 65535).\n", nullptr},
        ConfigCase{"NetworkPortOnePastTheLast", system_with("Network Port = 65536\n"), 1,
                   "\"Network Port\" = 65536 is out of range (0 to 65535).\n", nullptr},
        ConfigCase{"NetworkPortNegative", system_with("Network Port = -1\n"), 1,
                   "\"Network Port\" = -1 is out of range (0 to 65535).\n", nullptr},
        ConfigCase{"NetworkPortLastIsTaken", system_with("Network Port = 65535\n"), 0, "",
                   [] { EXPECT_EQ(g_controller.networkPort, 65535); }},
        ConfigCase{"LampCountKeepsNone", std::string(kSystem) + "Number of Lamps = 3\n", 0,
                   "\"Number of Lamps\" = 3 is out of range (0 to 2).\n",
                   [] { EXPECT_EQ(hw.numLamps, 0); }},
        ConfigCase{"LampCountTwoIsTaken", std::string(kSystem) + "Number of Lamps = 2\n", 0, "",
                   [] { EXPECT_EQ(hw.numLamps, 2); }},
        ConfigCase{"StopCountPastTheIntLeavesNoTable",
                   ex_wheel("Number of Filters = 2147483647\nFilter Names = A B\n"), 0,
                   "CONFIG ERROR: [Excitation Filter Wheel] \"Number of Filters\" = 2147483647 "
                   "is out of range (0 to 64).\n",
                   [] {
                       // A refused count counts as no stops at all, so no table is made and the
                       // names "A B" are left unused. Code that walks the stops must go by
                       // numStops and not expect a table.
                       EXPECT_EQ(hw.ex.numStops, 0);
                       EXPECT_EQ(hw.ex.stopNames, nullptr);
                       EXPECT_EQ(hw.filterList.count, 1);  // the wheel itself stays
                   }},
        ConfigCase{"NegativeRestingPositionsAreReported",
                   x_axis("Number of Resting Positions = -3\n"), 0,
                   "\"Number of Resting Positions\" = -3 is out of range (0 to 64).\n",
                   [] { EXPECT_EQ(hw.x.numStops, 0); }},
        ConfigCase{"SixtyFourStopsAreTaken", ex_wheel("Number of Filters = 64\n"), 0, "",
                   [] {
                       // 64 is the largest count allowed. With the closing "NoDetent" the table
                       // then has 65 entries, so index 64 is still valid.
                       ASSERT_EQ(hw.ex.numStops, 64);
                       EXPECT_STREQ(hw.ex.stopNames[64], "NoDetent");
                   }},
        ConfigCase{"ShutterCountsThatWouldOverflowGiveNone",
                   shutters("Number of Illumination Shutters = 2147483647\n"
                            "Number of Emission Shutters = 2147483647\n"),
                   0, "\"Number of Emission Shutters\" = 2147483647 is out of range (0 to 16).\n",
                   [] { EXPECT_EQ(SH_iGetShutterCount(), 0); }},
        ConfigCase{"ShutterCountInRangeIsKeptBesideARefusedOne",
                   shutters("Number of Illumination Shutters = 17\n"
                            "Number of Emission Shutters = 1\n"),
                   0, "\"Number of Illumination Shutters\" = 17 is out of range (0 to 16).\n",
                   [] { EXPECT_EQ(SH_iGetShutterCount(), 1); }},
        ConfigCase{"StepsPerRevolutionZeroKeepsTheDefault", x_axis("Steps per Revolution = 0\n"), 0,
                   "\"Steps per Revolution\" = 0 is out of range (1 to 100000).\n",
                   [] { EXPECT_EQ(hw.x.stepsPerRevolution, 200); }},
        ConfigCase{"FullTravelNotANumberKeepsTheDefault", x_axis("Full Travel = nan\n"), 0,
                   "Configuration Warning. Unable to read configuration field:\n"
                   "   - file=",
                   [] { EXPECT_EQ(hw.x.fullTravel, 25000.0); }},
        ConfigCase{"PositionNotANumberKeepsTheDefault", x_axis("Maximum Position = nan\n"), 0,
                   "   - section=X Axis Motor\n   - field=Maximum Position\n",
                   [] {
                       // A NaN is refused like any text that is no number. The position is the
                       // middle of the travel, (-12500 + 12500) / 2 = 0, and would itself become
                       // NaN if the limit had been taken.
                       EXPECT_EQ(hw.x.maxPosition, 12500.0);
                       EXPECT_EQ(hw.x.position, 0.0);
                   }},
        ConfigCase{"RampThatIsNoNumberFails", x_axis("Velocity Table = 1 nan 3 4\n"), 0,
                   "CONFIG ERROR: motor X, 4 velocity values required.\n",
                   [] { EXPECT_EQ(hw.x.velocityTable[1], 1.0); }},
        ConfigCase{"AxisCountPastOneIsReportedAndOneIsUsed",
                   std::string(kSystem) +
                       "[Stage Configuration]\nNumber of X Motors = 5\n[X Axis Motor]\n"
                       "Axis Name = X\nMotor Number = 1\nMotion Source = Motorized\n"
                       "Position Known = TRUE\n",
                   0, "\"Number of X Motors\" = 5 is out of range (0 to 1).\n",
                   [] {
                       // Other than a refused lamp or shutter count, which ends as none, a count
                       // of 5 axes is reported and then used as 1, so the axis section is still
                       // read.
                       EXPECT_EQ(hw.xCount, 1);
                       EXPECT_STREQ(hw.x.name, "X");
                   }},
        ConfigCase{"FullTravelInfinityKeepsTheDefault", x_axis("Full Travel = inf\n"), 0,
                   "   - section=X Axis Motor\n   - field=Full Travel\n",
                   [] { EXPECT_EQ(hw.x.fullTravel, 25000.0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// EXPECT_EXIT runs the reader in a child process, so its exit does not end the test program, and
// what it does to the globals stays in the child. The pattern is matched against the child's error
// output.
TEST(HardwareConfigurationExit, InvalidShutterControlTypeEndsWithCodeOne) {
    write_ini(std::string(kSystem) +
              "[Shutter Configuration]\nNumber of Illumination Shutters = 1\n"
              "[Illumination Shutter 1]\nShutter Control Type = 3\n");
    // File and reset come before the EXPECT_EXIT statement, so the child starts with them in
    // place. The shutter reader is called on its own, without the three readers that normally
    // precede it.
    IN_vResetHardware();
    // Without an operator the exit does not wait for a key.
    EXPECT_EXIT(IN_iReadShutterConfig(), ::testing::ExitedWithCode(1),
                "ERROR: 3 is an invalid shutter control type.");
}

// Calls the four readers directly. read_configuration would stop at the first failure and never
// show how the other three deal with a missing file.
TEST(HardwareConfigurationMissing, NoIniFileStopsEveryReader) {
    root();
    // Earlier tests may have left an INI file in the shared root, so it is removed here. The
    // result of unlink is not looked at, because a file that is already absent serves as well.
    std::string ini = root().file("config/mc770_lv.ini");
    ::unlink(ini.c_str());
    // Captured only to keep the expected complaints out of the test output; the text is dropped at
    // the end. The closing Get call is still required, since an open capture would break the next
    // test that starts one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(IN_iReadSystemConfig(), 1);
    EXPECT_EQ(IN_iReadStageConfig(), 1);
    EXPECT_EQ(IN_iReadFilterConfig(), 1);
    EXPECT_EQ(IN_iReadShutterConfig(), 1);
    testing::internal::GetCapturedStderr();
}

// A round trip: the stops are read from the file, written back over the same section and the
// file's text is compared. The text counts here because the operator edits this file by hand.
TEST(MotorStops, WriteBackJoinsWithSingleBlanks) {
    write_ini(
        ex_wheel("Number of Filters = 2\nFilter Names = Open Blue\n"
                 "Filter Values 1 = 390.7 457\nFilter Pos = 0 1.5\n"));
    int failed = 0;
    read_configuration(&failed);
    char ini[256];
    // Fills the buffer with the path of the configuration file, which the calls below need.
    // ASSERT, because without it they would work on an uninitialized buffer.
    ASSERT_EQ(CFG_iCheckConfigFile(ini), 0);
    ASSERT_EQ(IN_iWriteMotorStops(&IN_Hardware.ex, ini, "Excitation Filter Wheel", 1), 0);
    std::string text = ct_test::read_file(ini);
    // The newline in the expected text matters: it shows that the line ends after the last stop,
    // with no trailing blank and without the extra "NoDetent" entry of the table.
    EXPECT_NE(text.find("Filter Names = Open Blue\n"), std::string::npos) << text;
    // Filter values are written with three decimals, so 390.7 becomes 390.700 and 457 becomes
    // 457.000. Positions get a single decimal: 0 becomes 0.0.
    EXPECT_NE(text.find("Filter Values 1 = 390.700 457.000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Filter Pos = 0.0 1.5\n"), std::string::npos) << text;
    // This is a plain TEST without the fixture's TearDown, so it clears the shared configuration
    // itself.
    IN_vResetHardware();
}

}  // namespace
