// The filter wheels: shorter-way moves and boundary redefinition on emulated
// wheels, filter sets and groups from the INI, the ND and eyepiece set-up,
// the filter command words, the eyepiece sensor on the test clock, and the
// reference search and start-up positioning against the simulated
// controller's wheel mechanism.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/timing.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/flt.h"
#include "mc770/motor.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// One controller root per process (the INI path is fixed at first use).
ct_test::WorkDir& root() {
    static ct_test::WorkDir& dir = ct_test::controller_root("flt");
    return dir;
}

std::string ini_path() {
    return root().file("config/mc770_lv.ini");
}

// Builds one wheel section of the INI. Full Travel is 6 and the six stops sit at 0 to 5, so
// neighbouring stops are one unit apart and the step from stop 5 on to stop 0 is one unit as well;
// the expected positions in the move tests rest on this. The extra text goes last and must end its
// own lines.
std::string wheel(const char* section, const char* name, int channel, const char* type,
                  const char* names, const char* values, const std::string& extra = "") {
    return std::string("[") + section + "]\nFilter Name = " + name +
           "\nMotor Number = " + std::to_string(channel) + "\nMotor Type = " + type +
           "\nMotion Source = Motorized\nPosition Known = TRUE\nFull Travel = 6\n"
           "Min Limit Switch = 1\nBase Velocity = 10\nVelocity Table = 40 40 40 40\n"
           "Acceleration Table = 400 400 400 400\nNumber of Filters = 6\nFilter Names = " +
           names + "\nFilter Values 1 = " + values +
           "\nFilter Pos = 0 1 2 3 4 5\nHome Position Offset = 0\n" + extra;
}

// EX (10002, index, channel 4) with sets Standard and Quad, EM (10003,
// channel 5), ND (channel 6).
std::string standard_ini(const std::string& more = "") {
    // The first four EM names repeat EX names of the Standard set, while x and y match none of
    // them; the group tests depend on that. Quad has names that no EM stop carries and a home
    // offset of 0.25, so activating it shows both in the groups and in the stop positions.
    return "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\nNumber of Extra EX Filter Sets = 1\n"
           "Active EX Filter Set ID = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", "DAPI FITC TRITC Cy5 GFP Open",
                 "400 490 555 650 488 600",
                 "Filter Set Name = Standard\nLight Source Type = 100\n") +
           "[Extra Excitation Filter Set 1]\nFilter Set Name = Quad\nLight Source Type = 100\n"
           "Number of Filters = 6\n"
           "Filter Names = Q1 Q2 Q3 Q4 Q5 Q6\nFilter Values 1 = 400 490 555 650 488 600\n"
           "Filter Pos = 0 1 2 3 4 5\nHome Position Offset = 0.25\n" +
           wheel("Emission Filter Wheel", "EM", 5, "10003", "DAPI FITC TRITC Cy5 x y",
                 "450 520 600 700 1 1") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001", "100% ND0.5 ND1 ND2 ND3 Block",
                 "0 0.5 1 2 3 6") +
           more;
}

void write_ini(const std::string& text) {
    root();
    ct_test::write_file(ini_path(), text);
    // Each rewrite of the INI in these tests is followed by this all-null call before the
    // configuration is read again, so a new helper that writes the file has to make it too.
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

// Reads the configuration as the start-up does; emulated wheels unless a
// sim is used.
void configure(const std::string& text, bool emulated) {
    // The order matters: the INI text and the cleared module state come first, then the hardware
    // flags, and the filter configuration is read last. The ASSERT at the end leaves only this
    // helper, so a test goes on after a failed read and its later expectations fail too.
    write_ini(text);
    IN_vResetHardware();
    FLT_vResetModule();
    SH_vResetModule();
    g_controller = ControllerSettings{};
    COM_iResetEvents(1, 0);
    for (auto& s : COM_Status) s = COM_StatusRecord{};
    // With synchronous moves a test can check the position directly after the call that starts the
    // move.
    QS_vSetSynchronousMoves(1);
    IN_Hardware.quietstepSystem = 103;
    IN_Hardware.emulated = emulated ? 1 : 0;
    ASSERT_EQ(IN_iReadFilterConfig(), 0);
}

// Runs one command line through the same two steps for each test: parsing fills COM_Command and
// dispatching acts on it. The reply is cleared first, so COM_Reply holds what this command left
// and not the text of an earlier one.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

MotorInfo& ex() {
    return IN_Hardware.ex;
}
MotorInfo& em() {
    return IN_Hardware.em;
}
MotorInfo& nd() {
    return IN_Hardware.nd;
}

// Error texts are kept off the test's output.
class FilterWheels : public ::testing::Test {
  protected:
    // GoogleTest allows one stderr capture at a time, so a test of this fixture must not start
    // another; capturing stdout is still possible.
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
};

// ---- moves on emulated wheels ----

struct MoveCase {
    const char* what;
    int from;         // currentStop before (-1 unknown)
    double position;  // position before
    int to;
    double expected;  // position after
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.what;
}

class FilterShorterWay : public FilterWheels, public ::testing::WithParamInterface<MoveCase> {};

// Plants the stop and the position directly, so a case can start many turns away or with no known
// stop without making the moves that lead there. Both the final position and the final stop are
// checked, since a wheel can show the right filter while being counted a turn off.
TEST_P(FilterShorterWay, TakesTheShorterDirectionAndRedefinesPastTheBoundaries) {
    configure(standard_ini(), true);
    const MoveCase& c = GetParam();
    MotorInfo& w = em();
    w.currentStop = c.from;
    w.position = c.position;
    EXPECT_EQ(FLT_iMoveWheelToStop(&w, c.to), 0);
    EXPECT_NEAR(w.position, c.expected, 1e-9);
    EXPECT_EQ(w.currentStop, c.to);
}

// Distances are taken on a turn of 6. From 0 to stop 5 is 5 forward or 1 back, so the wheel ends
// at -1; from 0 to stop 3 is 3 either way and stays forward. In the below_min case one step back
// from -83.5 would give -84.5, past the -84 limit, so the position is first taken as 2 and the
// move ends at 1. With an unknown stop at 0.5, stop 5 is 4.5 forward or 1.5 back, which again
// gives -1.
INSTANTIATE_TEST_SUITE_P(Moves, FilterShorterWay,
                         ::testing::Values(MoveCase{"zero_to_last_goes_back", 0, 0.0, 5, -1.0},
                                           MoveCase{"half_turn_not_wrapped", 0, 0.0, 3, 3.0},
                                           MoveCase{"last_to_zero_goes_forward", 5, 5.0, 0, 6.0},
                                           MoveCase{"already_there", 2, 2.0, 2, 2.0},
                                           // 15 turns up at stop 2: re-defined to 2, then one step.
                                           MoveCase{"beyond_max_redefined", 2, 92.0, 3, 3.0},
                                           MoveCase{"below_min_redefined", 2, -83.5, 1, 1.0},
                                           // Unknown stop: measured from the position.
                                           MoveCase{"unknown_stop_from_position", -1, 0.5, 5,
                                                    -1.0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FilterWheels, MoveRefusesStopsOutsideTheTableAndLightEngineMovesNothing) {
    configure(standard_ini(), true);
    // The valid stops are 0 to 5, so 6 and -1 are the nearest values outside the table on either
    // side.
    EXPECT_EQ(FLT_iMoveWheelToStop(&ex(), 6), 1);
    EXPECT_EQ(FLT_iMoveWheelToStop(&ex(), -1), 1);
    EXPECT_EQ(FLT_iFilterPositionsDiffer(&ex(), 1, 2), 1);
    EXPECT_EQ(FLT_iFilterPositionsDiffer(&ex(), 1, 1), 0);
    // With a travel of 6 per turn the limits are whole turns: -84 is 14 turns back and 90 is 15
    // turns forward.
    EXPECT_DOUBLE_EQ(ex().minPosition, -84.0);
    EXPECT_DOUBLE_EQ(ex().maxPosition, 90.0);
}

TEST_F(FilterWheels, StepSkipsUltravioletExFiltersAndStillRaisesTheNotice) {
    configure(standard_ini(), true);
    // At 340 every EX stop counts as ultraviolet, so the step finds nowhere to go and the wheel
    // stays at stop 2.
    for (int s = 0; s < 6; ++s) ex().stopValues1[s] = 340.0;
    ex().currentStop = 2;
    ex().position = 2.0;
    // Cleared first, so the 1 checked below comes from this step, even though the wheel did not
    // move.
    COM_Status[2].filtersChanged = 0;
    EXPECT_EQ(FLT_iStepFilterWheel(&ex(), 1, 0, 0), 0);
    EXPECT_EQ(ex().currentStop, 2);
    EXPECT_EQ(COM_Status[2].filtersChanged, 1);
    // 351 is accepted where 340 is skipped. Going back from 2 the search passes 1, 0 and 5, all
    // still at 340, and takes stop 4.
    ex().stopValues1[4] = 351.0;
    EXPECT_EQ(FLT_iStepFilterWheel(&ex(), -1, 0, 0), 0);
    EXPECT_EQ(ex().currentStop, 4);  // back from 2, wrapping past 0
}

// Whole turns are added or taken away until the offset lies within half a turn: 4.2 - 6 = -1.8,
// and -10 + 12 = 2, which needs two turns. Exactly 3 and -3 both stay as they are, so the range is
// closed at both ends and the sign of a half turn is kept. Only the two travel fields are needed,
// so a bare MotorInfo will do.
TEST_F(FilterWheels, NormalizeHomeOffsetKeepsAnExactHalfTurn) {
    MotorInfo w{};
    w.fullTravel = 6.0;
    w.halfTravel = 3.0;
    const double cases[][2] = {{4.2, -1.8}, {3.0, 3.0}, {-3.0, -3.0}, {-10.0, 2.0}, {0.5, 0.5}};
    for (const auto& c : cases) {
        w.homeOffset = c[0];
        FLT_vNormalizeHomeOffset(&w);
        EXPECT_NEAR(w.homeOffset, c[1], 1e-12) << c[0];
    }
}

// ---- sets, groups, ND and eyepiece set-up ----

TEST_F(FilterWheels, ActivationReadsTheSetShiftsItsStopsAndStoresTheId) {
    configure(standard_ini(), true);
    EXPECT_EQ(FLT_iGetActiveExFilterSet(), 0);
    EXPECT_EQ(FLT_iGetActiveEpFilterSet(), -1);  // no EP section
    EXPECT_EQ(em().filterGroup[1], 1);           // FITC in FITC
    EXPECT_EQ(em().filterGroup[5], -1);          // "Open" matches no EM name
    // -1 leaves a wheel's set alone, so only EX changes here, to the extra set with ID 1.
    EXPECT_EQ(FLT_iActivateFilterSets(1, -1, -1), 0);
    EXPECT_STREQ(ex().filterSetName, "Quad");
    EXPECT_STREQ(ex().stopNames[0], "Q1");
    // Stop 2 lies at 2 in the INI and the Quad set adds its home offset of 0.25.
    EXPECT_NEAR(ex().stopPositions[2], 2.25, 1e-12);
    // The new ID must reach the INI file itself and not just memory, so the file is read back from
    // disk.
    EXPECT_NE(ct_test::read_file(ini_path()).find("Active EX Filter Set ID = 1"),
              std::string::npos);
    EXPECT_EQ(em().filterGroup[1], -1);  // groups rebuilt from the Quad names
    EXPECT_EQ(COM_Status[2].filterSetsChanged, 1);
    // EX set 1 and EM set 0 are already active at this point, and the result 1 tells that apart
    // from the 0 of a real change.
    EXPECT_EQ(FLT_iActivateFilterSets(1, 0, -1), 1);  // nothing changes
    // Puts the file back to active set 0, because the activation above wrote a 1 into it.
    ct_test::write_file(ini_path(), standard_ini());
    CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(FLT_iActivateFilterSets(-1, -1, 2), -1);  // no such EP section
    EXPECT_EQ(FLT_iGetActiveEpFilterSet(), -1);
}

TEST_F(FilterWheels, GroupsAcceptAnEmptyEmNameAndStopsFromSixteenJoinNoGroup) {
    configure(standard_ini(), true);
    std::strcpy(em().stopNames[3], "");
    FLT_iGroupFiltersByName();
    EXPECT_EQ(em().filterGroup[0], 0);
    EXPECT_EQ(em().filterGroup[3], 3);  // an empty name matches every group ...
    EXPECT_EQ(em().filterGroup[5], 3);  // ... as the first match of "Open"
    // Looks at all kMaxFilterGroups entries and not only at the groups in use, so each entry has
    // to hold a value below 16.
    for (int i = 0; i < kMaxFilterGroups; ++i) EXPECT_LT(em().filterGroupIndex[i], 16);
}

TEST_F(FilterWheels, NdBlockAndBlankStops) {
    configure(standard_ini(), true);
    FLT_iSetupEyepieceAndNdStops();
    // The block stop is found by its name here; the blank stop is found by its value of 0.
    EXPECT_EQ(FLT_iGetNdBlockStop(), 5);  // "Block"
    EXPECT_EQ(FLT_iGetNdBlankStop(), 0);  // density 0.0
    // With the name gone the density decides: stop 5 has 6, above the bound of 5, and is still the
    // block. A first stop of 0.1 is no longer blank, and no other stop has 0, so the blank stop
    // becomes -1. The set-up has to run again because it is what picks these stops.
    std::strcpy(nd().stopNames[5], "Dense");
    nd().stopValues1[0] = 0.1;
    FLT_iSetupEyepieceAndNdStops();
    EXPECT_EQ(FLT_iGetNdBlockStop(), 5);  // density 6 > 5
    EXPECT_EQ(FLT_iGetNdBlankStop(), -1);
    EXPECT_EQ(nd().trackingState, -1000);
    EXPECT_EQ(ex().trackingState, 1);
}

// ---- commands ----

struct Reply {
    // The status and the whole text are compared, so the newlines and the spelling in the expected
    // replies count.
    const char* command;
    int status;
    const char* text;
};

// The rows share one set of wheels and each starts where the one before left them, so a row cannot
// be moved, dropped or inserted without checking the replies after it.
TEST_F(FilterWheels, CommandRepliesInOrder) {
    configure(standard_ini(), true);
    // Gives the three wheels known stops, as the first F reply already reports them.
    ex().currentStop = em().currentStop = nd().currentStop = 0;
    // F lists ND, EX, EM and EP, while FILT takes EX, EM and ND. So FILT,1,2,9 sends EX to 1 and
    // EM to 2 before the bad ND number is refused, and F then reads 0,1,2,0. Between that reply
    // and the next F the set changes bring EM back from 2 to 1. In the last row the increment 6 is
    // a full turn of a six-stop wheel and is refused.
    const Reply cases[] = {
        {"EX,5", 0, ""},
        {"F", 0, "0,5,0,0"},
        {"EX", -1, "SYNTAX ERROR: use \"FILT,1,2,3,\"\n"},
        {"EX,9", -1, "9 is an invalid EX filter number.\n"},
        {"FILT,1,2,9", -1, "9 is an invalid ND filter number.\n"},
        {"F", 0, "0,1,2,0"},  // EX and EM already started
        {"EP,0", -1, "0 is an invalid Unused filter number.\n"},
        {"GET_ACTV_FILT_SET", 0, "0,0,-1"},
        {"GET_FILT_SET_INFO", 0, "1,2,0,Standard,Quad,0,0"},
        {"SET_ACTV_FILT_SET,1,-1", -1,
         "SYNTAX ERROR: use \"SET_ACTV_FILT_SET, ExFiltSetID, EmFiltSetID, EPFilterSetID\"\n"},
        {"SET_ACTV_FILT_SET,2,-1,-1", -1,
         "VALIDATION ERROR: the requested excitation filter set ID (2) is out of range.\n"},
        {"SET_ACTV_FILT_SET,0,x,-1", -1,
         "SNYTAX ERROR: unable to parse the emission filter set ID.\n"},
        {"SET_ACTV_FILT_SET,-1,-1,-1", 0, "0,0,-1"},
        {"SET_ACTV_FILT_SET,1,-1,-1", 0, "1,0,-1"},
        {"F", 0, "0,1,1,0"},
        {"GET_FILT_SET_INFO", 0, "1,2,1,Standard,Quad,0,0"},
        {"ROT", -1, "Provide a new rotation speed with the ROT command."},
        {"ROT,50", 0, ""},
        {"REX,0.5", 0, ""},
        {"REX", -1, "SYNTAX ERROR: use \"REX, or REM, or RND,dDistance,\"\n"},
        {"FILTSPDTST", -1,
         "SYNTAX ERROR: use \"FILTSPDTST, iFilterMotorID, [iCycleIncrement=1, "
         "iNumTestCycles=infinite]\"\n"},
        {"FILTSPDTST,7", -1, "Unable to determine motor ID for FILTSPDTEST command."},
        {"FILTSPDTST,0,6,1", -1, "6 is an invalid test cycle increment value."},
    };
    for (const Reply& c : cases) {
        run(c.command);
        EXPECT_EQ(COM_Reply.status, c.status) << c.command;
        EXPECT_STREQ(COM_Reply.text, c.text) << c.command;
    }
}

TEST_F(FilterWheels, RotationFactorIsClampedAndPrinted) {
    configure(standard_ini(), true);
    // The printed factors fit 1 + n/100 held between 1 and 2: 50 gives 1.5, 250 would give 3.5 and
    // is held at 2.0, and 1 gives 1.01, which prints as 1.0.
    const std::pair<const char*, const char*> cases[] = {
        {"ROT,0", "1.0X"}, {"ROT,1", "1.0X"}, {"ROT,50", "1.5X"}, {"ROT,250", "2.0X"}};
    for (const auto& c : cases) {
        // Captured anew for each row, so the text found belongs to this command and not to an
        // earlier one.
        testing::internal::CaptureStdout();
        run(c.first);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("Filter rotation speed set to ") + c.second),
                  std::string::npos)
            << c.first << ": " << out;
    }
}

// ---- eyepiece sensor on the parallel port ----

TEST_F(FilterWheels, ParallelPortEyepieceReadingSettlesAfterHalfASecond) {
    std::string ep = std::string("[Eyepiece Filter Wheel]\nFilter Name = EP\nMotor Number = 0\n") +
                     "Motor Type = 14002\nMotion Source = Manual\nPosition Known = TRUE\n"
                     "Number of Filters = 4\nFilter Names = a b c d\nFilter Pos = 0 1 2 3\n";
    std::string text = standard_ini(ep);
    // The count is already in the standard text and is changed in place, since the section
    // appended above has no effect on it. 30 is the length of the text searched for; if that
    // wording changes in standard_ini, find fails and replace throws.
    text.replace(text.find("Number of EP Filter Wheels = 0"), 30, "Number of EP Filter Wheels = 1");
    configure(text, true);
    ct_test::WorkDir port("port", false, false);
    port.setenv("MC770_PARPORT_DIR", port.path());
    MotorInfo& w = IN_Hardware.ep;
    // The base address has to be set before the set-up below, which chooses the eyepiece mode. It
    // belongs with the file name 37a: the control register of a parallel port lies two above its
    // base, 0x378 + 2 = 0x37a.
    w.memoryAddress = 0x378;
    FLT_iSetupEyepieceAndNdStops();
    ASSERT_EQ(FLT_iGetEyepieceMode(), 2);
    g_controller.runState = 1;
    ct_test::write_file(port.file("37a"), std::string(1, '\x28'));  // code 3: stop 2
    w.currentStop = 0;
    w.displayedStop = 0;
    // The first check only notes the new reading. At 400 ms it is still waiting, and at 600 ms,
    // past the half second, stop 2 is taken over. The fixed clock makes this exact without
    // sleeping.
    ct::timing::set_test_clock(100000);
    FLT_iCheckEyepieceFilterWheel();
    EXPECT_EQ(w.currentStop, 0);
    ct::timing::advance_test_clock(400);
    FLT_iCheckEyepieceFilterWheel();
    EXPECT_EQ(w.currentStop, 0);
    ct::timing::advance_test_clock(200);
    FLT_iCheckEyepieceFilterWheel();
    EXPECT_EQ(w.currentStop, 2);
    ct_test::write_file(port.file("37a"), std::string(1, '\0'));  // no reading
    // Losing the reading does not wait: the stop changes without the clock moving. It becomes 4,
    // one past the last of the four stops.
    FLT_iCheckEyepieceFilterWheel();
    EXPECT_EQ(w.currentStop, 4);
    g_controller.runState = 2;  // REMOTE: no checks
    ct_test::write_file(port.file("37a"), std::string(1, '\x28'));
    // One second and two checks would be enough for the reading to settle if checks were made in
    // this state, so the unchanged 4 shows that none were.
    ct::timing::advance_test_clock(1000);
    FLT_iCheckEyepieceFilterWheel();
    FLT_iCheckEyepieceFilterWheel();
    EXPECT_EQ(w.currentStop, 4);
    // The test clock is global to the process, so later tests would run on a stopped clock without
    // this.
    ct::timing::clear_test_clock();
}

// ---- the wheel mechanism of the simulated controller ----

class FilterSimWheels : public FilterWheels {
  protected:
    // Sets up the configuration, the simulated controller and the connection in that order, since
    // qs_init needs the peer running. The ASSERTs leave only this method and not the test that
    // called it.
    void start(const std::vector<std::string>& extra = {}) {
        configure(standard_ini(), false);
        // Each wheel has the travel of 6 from the INI and its switch at 0.3, so turning on it
        // meets the switch again at 6.3 and 12.3.
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        // Counts the lines of the connection set-up as seen, so since() starts with those the test
        // itself causes.
        skip_ = peer_.texts().size();
    }
    void TearDown() override {
        // The connection is closed while the simulated controller still runs; peer_ is a member
        // and is destroyed after TearDown. The base class then ends the stderr capture.
        qs_exit();
        FilterWheels::TearDown();
    }
    Lines since() {
        Lines out = peer_.texts(skip_);
        skip_ += out.size();
        return out;
    }
    // Asks the simulated controller and not the module under test, so a wheel counted wrongly by
    // the software shows up here. An answer without a comma gives -1e9, far from any expected
    // position, where 0 could pass by accident.
    double sim_position(int channel) {
        char answer[256] = "";
        std::string line = "RP," + std::to_string(channel);
        QS_iSendCommand(line.c_str(), answer);
        const char* comma = std::strchr(answer, ',');
        return comma ? std::atof(comma + 1) : -1e9;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

TEST_F(FilterSimWheels, MovesStopAtEnabledInputsOnly) {
    start();
    // The QS calls take an array of motor pointers and a count, even for one wheel.
    MotorInfo* one[1] = {&em()};
    int status = 0;
    QS_iEnableLimitSwitches(one, 1, 0);
    QS_iMoveAbsolute(one, 1, 7.0, 1, 0);  // through the switch at 6.3
    QS_iReadStatus(one, 1, &status);
    EXPECT_EQ(status & 0x200, 0);
    EXPECT_NEAR(sim_position(5), 7.0, 1e-3);
    QS_iEnableLimitSwitches(one, 1, 1);
    // From 7.0 the target is 19.0, but with the input enabled the next pass of the switch, at
    // 12.3, ends the move.
    QS_iMoveRelative(one, 1, 12.0, 1, 0);
    QS_iReadStatus(one, 1, &status);
    EXPECT_EQ(status & 0x202, 0x202);  // stopped on the min input, still under it
    EXPECT_NEAR(sim_position(5), 12.3, 1e-3);
}

TEST_F(FilterSimWheels, StartUpFindsTheReferencesAndPositionsTheWheels) {
    start();
    g_controller.verbosity = 2;
    COM_iResetEvents(1, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FLT_iPositionOnOpticalAxis(), 0);
    EXPECT_EQ(FLT_iGetCurrentFilterNumber(FLT_ND), 0);
    EXPECT_EQ(FLT_iGetCurrentFilterNumber(FLT_EX), 1);
    EXPECT_EQ(FLT_iGetCurrentFilterNumber(FLT_EM), 1);
    EXPECT_EQ(COM_Events[2].count, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("EX index pulse and home separation="), std::string::npos) << out;
    EXPECT_EQ(out.find("unreliable"), std::string::npos);
    Lines lines = since();
    // Both settings must have been written for the EX channel during the search, whatever their
    // order among the other lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WLIME,4,3"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WLIME,4,4"), lines.end());
    // EX one stop past its reference point, in the sim's coordinates.
    EXPECT_NEAR(sim_position(4), 1.0, 1e-3);
    // Stop 0 lies at the reference point itself, one unit back from stop 1.
    run("EX,0");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_NEAR(sim_position(4), 0.0, 1e-3);
}

TEST_F(FilterSimWheels, AWheelWithoutItsSwitchIsReportedAndRefusesStops) {
    start({"--no-switch", "5"});
    // The start-up still returns 0 when a wheel fails. The failure shows in the event list and in
    // a current filter of -1, and the other wheels are positioned as usual.
    EXPECT_EQ(FLT_iPositionOnOpticalAxis(), 0);
    ASSERT_GE(COM_Events[2].count, 1);
    EXPECT_EQ(COM_Events[2].codes[0], 901);
    EXPECT_STREQ(COM_Events[2].texts[0],
                 "Unable to initialize filter wheel.  Check installation and reinitialize.\n");
    EXPECT_EQ(FLT_iGetCurrentFilterNumber(FLT_EM), -1);
    EXPECT_EQ(FLT_iGetCurrentFilterNumber(FLT_EX), 1);
    run("EM,1");
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, "Unable to move filter wheels\n");
    // A later search that finds nothing new keeps it refused; EX still moves.
    run("EX,2");
    EXPECT_EQ(COM_Reply.status, 0);
}

TEST_F(FilterSimWheels, SpeedTestAlternatesDirection) {
    start();
    EXPECT_EQ(FLT_iPositionOnOpticalAxis(), 0);
    // Drops the lines of the start-up, whose own moves would be counted below.
    since();
    QS_vSetSynchronousMoves(0);  // the test waits for each move anyway
    run("FILTSPDTST,0,-2,4");
    EXPECT_EQ(COM_Reply.status, 0);
    Lines moves;
    for (const auto& l : since())
        if (l.rfind("MA,4,", 0) == 0) moves.push_back(l);
    // One move to stop 0 and one for each of the four cycles. It has to be an ASSERT because the
    // loop below indexes five entries.
    ASSERT_EQ(moves.size(), 5u);
    // Stops 0, 1, 5, 1, 5: stop 5 is reached one stop back from stop 1.
    const double expected[] = {0.0, 1.0, -1.0, 1.0, -1.0};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(std::atof(moves[i].c_str() + 5), expected[i], 1e-3) << moves[i];
}

}  // namespace
