// The point list and the stage trail: replies of the point words, point list
// files, trail recording and retracking on the emulated stage, and visits of
// points on the simulated stage-motor controller through a rotated table.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/stage.h"
#include "qs32/qs32.h"

namespace {

// Back to a reset controller: no motors, no tables, the stage's axes at 0.
void reset_stage() {
    // These globals are shared by the tests in this program, so a table or motor left from one
    // test would change the positions seen in the next.
    IN_vResetHardware();
    g_controller = ControllerSettings{};
    QS_vClearCoordTransforms();
    for (StageAxisRecord& a : STG_Axes) a = StageAxisRecord{};
}

// Sets up three axes either emulated in the process or as motors 1 to 3 of the simulated
// controller. It starts from a full reset, so a fixture may call it a second time to switch from
// one kind to the other.
void configure_stage(bool emulated) {
    reset_stage();
    QS_vSetPendingAxisGroup(0);
    QS_vSetStageInMotion(0);
    QS_vSetSynchronousMoves(1);
    HardwareConfig& h = IN_Hardware;
    h.quietstepSystem = emulated ? 0 : 103;
    h.emulated = emulated ? 1 : 0;
    const char* names[] = {"X", "Y", "Z"};
    MotorInfo* axes[] = {&h.x, &h.y, &h.z};
    MotorList* lists[] = {&h.xList, &h.yList, &h.zList};
    for (int a = 0; a < 3; ++a) {
        MotorInfo* m = axes[a];
        std::snprintf(m->name, sizeof m->name, "%s", names[a]);
        m->motorNumber = emulated ? 0 : a + 1;
        m->emulated = emulated ? 1 : 0;
        m->motionSource = 1;
        // The soft limits equal the hard ones, giving a range of -5000 to 5000 on each axis. The
        // boundary test relies on this when it marks a point at 9000.
        m->minPosition = m->softMin = -5000;
        m->maxPosition = m->softMax = 5000;
        m->fullTravel = 10000;
        for (double& v : m->velocityTable) v = 50000.0;
        for (double& v : m->accelTable) v = 100000.0;
        // The axis, stage and full lists point at the same MotorInfo rather than at copies, so a
        // move made through a list shows up in IN_Hardware.x, y and z, where the tests read it.
        lists[a]->motors[0] = m;
        lists[a]->count = 1;
        h.stageList.motors[a] = m;
        h.allList.motors[a] = m;
    }
    h.stageList.count = h.allList.count = 3;
}

// Takes a command through parsing and dispatch without a socket, so the line needs no ";\\" ending
// and the reply has no closing backslash. The result stays in COM_Reply until the next run resets
// it.
void run(const std::string& line) {
    COM_vResetReply();
    COM_iParseCommand(line.c_str());
    COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

// The status is 0 for success and -1 for a refusal in the cases here. The text must match exactly,
// including whether it ends in a newline.
struct ReplyCase {
    const char* command;
    int status;
    const char* text;
};

// Runs the commands with the console output held back, then checks replies.
void expect_replies(const std::vector<ReplyCase>& cases) {
    // Replies are copied because the next run clears COM_Reply. The checks wait until both
    // captures have ended, since a failure message printed during a capture would be swallowed
    // with the console output.
    std::vector<std::pair<int, std::string>> got;
    // Googletest allows one stdout capture at a time, so a test must end its own capture before it
    // calls this helper.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        run(c.command);
        got.emplace_back(COM_Reply.status, COM_Reply.text);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].status) << cases[i].command;
        EXPECT_EQ(got[i].second, cases[i].text) << cases[i].command;
    }
}

// Gives each test an emulated stage at 0, an empty point list and a data folder for list files.
// Files are not removed between tests, so tests use different list names or delete leftovers
// themselves.
class PointList : public ::testing::Test {
  protected:
    void SetUp() override {
        device_test::root();
        ::mkdir(device_test::root().file("data").c_str(), 0755);
        configure_stage(true);
        PT_vReset();
    }
    // Neither the stage nor the point list outlives its test.
    void TearDown() override {
        PT_vReset();
        reset_stage();
    }
    // Adds the folder and extension in the same way the SP and LP words do, so a bare name here
    // refers to the file those words use.
    std::string list_file(const std::string& name) {
        return device_test::root().file("data/" + name + ".lst");
    }
};

// One long session in which the order matters. GP2 accepts places 1 up to the number of points, so
// with three points both 0 and 4 are invalid. CP without coordinates takes the current stage
// position, still 10, 20, 30 at that stage, while a partial set is refused.
TEST_F(PointList, WordsAnswerInOrder) {
    expect_replies({
        {"NP", 0, "0"},
        {"GP,1", -1, "No points are available.\n"},
        {"GP", -1, "SYNTAX ERROR: provide a point number for the GP command"},
        {"GP2,x", -1, "SYNTAX ERROR: provide a point number for the GP2 command"},
        {"XP,1", -1, "No points to delete.\n"},
        {"CP,1", -1, "No points to change.\n"},
        {"VP,1", -1, "No points to visit.\n"},
        {"DP", -1, "No points to delete.\n"},
        {"SP,keep", -1, "No points are available to save.\n"},
        {"AXYZ,10,20,30", 0, ""},
        {"MP", 0, "1,10.00,20.00,30.00,1.00,-"},
        {"MP,1,2,3,first", 0, "2,1.00,2.00,3.00,1.00,first"},
        {"MP,4,5,6,a_description_of_twenty", 0, "3,4.00,5.00,6.00,1.00,a_description_o"},
        {"MP,1,2", -1, "SYNTAX ERROR: provide XYZ coordinates for the MP command.\n"},
        {"XP,2", 0, ""},
        {"XP", -1, "SNYTAX ERROR: provide a point number for the XP command."},
        {"XP,2", -1, "Point 2 not found.\n"},
        {"MP,7,8,9", 0, "4,7.00,8.00,9.00,1.00,-"},
        {"NP", 0, "3"},
        {"GP2,2", 0, "3,4.00,5.00,6.00,1.00,a_description_o"},
        {"GP2,0", -1, "Invalid point number (0).\n"},
        {"GP2,4", -1, "Invalid point number (4).\n"},
        {"GP,2", -1, "Unable to locate point 2.\n"},
        {"GP,4", 0, "4,7.00,8.00,9.00,1.00,-"},
        {"CP", -1, "SNYTAX ERROR: provide a point number for the CP command."},
        {"CP,4,1", -1, "SYNTAX ERROR, provide XYZ coordinates for the CP command option."},
        {"CP,4,1,b,3", -1, "Unable to parse new Y position for CP command!"},
        {"CP,9,1,2,3", -1, "Point 9 not found.\n"},
        {"CP,4,-1,-2,-3", 0, "4,-1.00,-2.00,-3.00,1.00,-"},
        {"CP,1", 0, "1,10.00,20.00,30.00,1.00,-"},
        {"VP", -1, "SNYTAX ERROR: provide a point number for the VP command.\n"},
        {"VP,5", -1, "Point 5 not found.\n"},
        {"VISIT,4", 0, "-1.00,-2.00,-3.00,1.00,-"},
        {"C", 0, "-1.000,-2.000,-3.000"},
        {"DP", 0, ""},
        {"NP", 0, "0"},
    });
}

TEST_F(PointList, ListNamesWithExtensionsOrFoldersAreRefusedBeforeWriting) {
    // SP on an empty list answers that there is nothing to save, so one point is needed for the
    // name checks to be reached.
    run("MP,1,2,3");
    // A file left from an earlier run would make the check at the end fail although nothing was
    // written, so it is removed first.
    std::remove(device_test::root().file("a.lst").c_str());
    // A dot is reported before a separator: "x/../../etc/passwd" gets the extension message, and
    // only names without a dot, such as "sub/a" or "/etc/passwd", get the plain name message. NP
    // confirms that the refused loads left the list alone.
    expect_replies({
        {"SP,a.b", -1, "Use names without a '.' extension\n"},
        {"SP,../a", -1, "Use names without a '.' extension\n"},
        {"SP,sub/a", -1, "sub/a is not a plain point list name.\n"},
        {"SP,c:a", -1, "c:a is not a plain point list name.\n"},
        {"LP,..\\a", -1, "Use names without a '.' extension\n"},
        {"LP,x/../../etc/passwd", -1, "Use names without a '.' extension\n"},
        {"LP,/etc/passwd", -1, "/etc/passwd is not a plain point list name.\n"},
        {"NP", 0, "1"},
    });
    EXPECT_FALSE(::access(list_file("a.b").c_str(), F_OK) == 0);
    EXPECT_FALSE(::access(device_test::root().file("a.lst").c_str(), F_OK) == 0);
    EXPECT_FALSE(::access(list_file("sub/a").c_str(), F_OK) == 0);
}

TEST_F(PointList, SavedListsLoadBackAndReadersStopAtShortLines) {
    expect_replies({
        {"MP,1.234,-2,3,one", 0, "1,1.23,-2.00,3.00,1.00,one"},
        {"MP,-1000,2000,-3000", 0, "2,-1000.00,2000.00,-3000.00,1.00,-"},
        {"SP,saved", 0, "2"},
    });
    // Saving keeps two decimals, so 1.234 is stored as +1.23 and that is the value that loads
    // back. Numbers carry an explicit sign.
    EXPECT_EQ(ct_test::read_file(list_file("saved")),
              "1      +1.23      -2.00      +3.00      +1.00  one\n"
              "2   -1000.00   +2000.00   -3000.00      +1.00  -\n");
    // No temporary file may remain beside the list once the save has finished.
    EXPECT_FALSE(::access((list_file("saved") + ".tmp").c_str(), F_OK) == 0);

    // Covers three line shapes: no description, which loads as "-", one longer than 15 characters,
    // which is cut with its spaces kept, and one without a fifth field, which ends the reading
    // before point 10.
    ct_test::write_file(list_file("mixed"),
                        "7  1  2  3  0.5\n"
                        "8  4  5  6  2   a description longer than fifteen\n"
                        "9  1  2  3\n"
                        "10  1  2  3  4  never read\n");
    // Each successful load replaces the list. After "mixed" the last point is 8, so the new mark
    // becomes 9, and loading "saved" then drops all three.
    expect_replies({
        {"LP,mixed", 0, "2"},
        {"GP2,1", 0, "7,1.00,2.00,3.00,0.50,-"},
        {"GP2,2", 0, "8,4.00,5.00,6.00,2.00,a description l"},
        {"MP,0,0,0", 0, "9,0.00,0.00,0.00,1.00,-"},
        {"LP,saved", 0, "2"},
        {"GP,1", 0, "1,1.23,-2.00,3.00,1.00,one"},
        {"LP,absent", -1, "Unable to find point list: absent.\n"},
    });
    // Here the file exists but gives no point, which has its own message, unlike the missing file
    // above.
    ct_test::write_file(list_file("empty"), "only words\n");
    expect_replies({{"LP,empty", -1, "No points found in empty\n"}});
}

// A number that is not finite never becomes a point, and a point beyond the
// stage boundaries is not visited: the stage stays where it is.
TEST_F(PointList, PointsNotFiniteOrOutsideTheStageAreRefusedAndNothingMoves) {
    ct_test::write_file(list_file("wild"),
                        "1  1  2  3  1\n"
                        "2  nan  2  3  1\n"
                        "3  4  5  6  1\n");
    // Marking does not check the stage limits, so 9000 is stored and only the visit refuses it.
    // The refused marks use up no number, which is why that point is 2. Reading 10, 20, 30
    // afterwards shows that no axis moved.
    expect_replies({
        {"AXYZ,10,20,30", 0, ""},
        {"LP,wild", 0, "1"},
        {"MP,nan,0,0", -1, "SYNTAX ERROR: provide XYZ coordinates for the MP command.\n"},
        {"MP,0,-inf,0", -1, "SYNTAX ERROR: provide XYZ coordinates for the MP command.\n"},
        {"CP,1,0,0,inf", -1, "Unable to parse new Z position for CP command!"},
        {"MP,9000,0,0", 0, "2,9000.00,0.00,0.00,1.00,-"},
        {"VP,2", -1, "Unable to move outside of stage boundaries (point 2).\n"},
        {"C", 0, "10.000,20.000,30.000"},
        {"VP,1", 0, "1.00,2.00,3.00,1.00,-"},
        {"NP", 0, "2"},
    });
}

TEST_F(PointList, KeypadChangesReachTheStatusRecords) {
    // Starts from an empty record so that the values checked below can only come from the calls
    // made in this test.
    COM_Status[2] = COM_StatusRecord{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(PT_iMarkPointCommand(0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Marking point 1 (0.0,0.0,0.0)\n");
    EXPECT_EQ(COM_Status[2].pointChangeNumber, 1);
    EXPECT_EQ(COM_Status[2].pointChangeKind, '+');
    EXPECT_EQ(COM_Status[2].pointListReplaced, 0);
    testing::internal::CaptureStdout();
    // Deleting the whole list is reported as a replaced list with point number -1 and kind '-',
    // not as a change to one particular point.
    EXPECT_EQ(PT_iDeletePoints(0, 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Status[2].pointListReplaced, 1);
    EXPECT_EQ(COM_Status[2].pointChangeNumber, -1);
    EXPECT_EQ(COM_Status[2].pointChangeKind, '-');
    // The records are global and the fixture does not reset them, so the changes made here are
    // wiped for the tests that follow.
    for (auto& r : COM_Status) r = COM_StatusRecord{};
}

TEST_F(PointList, KeypadStepsWrapAroundTheList) {
    expect_replies({{"MP,1,0,0", 0, "1,1.00,0.00,0.00,1.00,-"},
                    {"MP,2,0,0", 0, "2,2.00,0.00,0.00,1.00,-"},
                    {"MP,3,0,0", 0, "3,3.00,0.00,0.00,1.00,-"}});
    // With no current point yet, the first step forward lands on point 1, and a step past point 3
    // returns to 1. Each point n was marked at x = n, so the same number checks the motor
    // position.
    const int expected[] = {1, 2, 3, 1};
    for (int n : expected) {
        PT_iStepToPoint(0, 1);
        EXPECT_EQ(PT_iCurrentPointNumber(), n);
        EXPECT_DOUBLE_EQ(IN_Hardware.x.position, n);
    }
    // The loop ended on point 1, so one step back has to wrap to the last point.
    PT_iStepToPoint(0, -1);
    EXPECT_EQ(PT_iCurrentPointNumber(), 3);
}

// The recorder reads the virtual positions in STG_Axes, so record_at writes them directly and no
// motor moves. A later walk therefore really changes the motor positions, which start at 0.
class StageTrail : public PointList {
  protected:
    void record_at(double x, double y) {
        STG_Axes[0].virtualPosition = x;
        STG_Axes[1].virtualPosition = y;
        PT_iRecordTrail();
    }
};

TEST_F(StageTrail, RetrackingWalksTheRecordedNodesAndStopsAtTheEnds) {
    PT_iInitTrail();
    testing::internal::CaptureStdout();
    run("FOR");  // trail off: nothing happens
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    PT_iToggleCursorTrail();
    PT_iClearTrail();  // emulated motors record every refresh
    for (int i = 1; i <= 3; ++i) record_at(100.0 * i, -10.0 * i);
    // Clearing leaves a start node at the current position, so three recorded refreshes make four
    // nodes: 0 at the origin and 1 to 3 at x = 100, 200 and 300.
    ASSERT_EQ(PT_iTrailCount(), 4);
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // The cursor stands on the newest node, so the walk ends at once. Reaching an end is not an
    // error: the message goes to the console and the reply stays empty with status 0.
    run("FOR");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Retracking stage trail...\nAt end of stage trail.\n");
    EXPECT_EQ(COM_Reply.status, 0);
    EXPECT_STREQ(COM_Reply.text, "");
    EXPECT_EQ(PT_iGetTrailState(), 1);

    testing::internal::CaptureStdout();
    // Two steps back from node 3 reach node 1, at 100, -10.
    run("BAK,2");
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 100.0);
    EXPECT_DOUBLE_EQ(IN_Hardware.y.position, -10.0);
    // One node is left before the start, so the walk makes that step and stops there with a
    // message instead of running past node 0.
    run("BAK,5");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("At start of stage trail.\n"), std::string::npos);
    EXPECT_EQ(PT_iTrailCursor(), 0);
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 0.0);
    run("FOR,0");  // fewer than one step counts as one
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 100.0);
    testing::internal::CaptureStdout();
    run("CLRTRAIL");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Trail cleared from the client...\n");
    EXPECT_EQ(PT_iTrailCount(), 1);
}

TEST_F(StageTrail, RecordsEveryEighthRefreshAndKeepsTheNewest8000) {
    testing::internal::CaptureStdout();
    // With this flag off the recorder thins out the refreshes. Only the flag is changed, as the
    // test feeds positions in and never moves the stage.
    IN_Hardware.emulated = 0;
    PT_iInitTrail();
    PT_iToggleCursorTrail();
    testing::internal::GetCapturedStdout();
    // The first refresh records, then every eighth.
    for (int i = 0; i < 17; ++i) record_at(i, 0);
    ASSERT_EQ(PT_iTrailCount(), 4);
    float x = 0, y = 0;
    PT_iTrailNode(1, &x, &y);
    EXPECT_EQ(x, 0.0f);
    PT_iTrailNode(3, &x, &y);
    EXPECT_EQ(x, 16.0f);

    IN_Hardware.emulated = 1;
    PT_iClearTrail();
    // The start node and 8000 records are one more than the trail holds, so the oldest node goes
    // and node 0 becomes the first record, x = 1. Whole numbers of this size are exact in a float,
    // so the nodes can be compared with EXPECT_EQ.
    for (int i = 1; i <= 8000; ++i) record_at(i, -i);
    ASSERT_EQ(PT_iTrailCount(), 8000);
    PT_iTrailNode(0, &x, &y);
    EXPECT_EQ(x, 1.0f);  // the start node was reused
    PT_iTrailNode(7999, &x, &y);
    EXPECT_EQ(x, 8000.0f);
    EXPECT_EQ(PT_iTrailCursor(), 7999);
}

// Trail nodes hold virtual coordinates while the motors need stage coordinates. One step back
// reaches the node at 100, 200, and dividing by the scales 2 and 4 gives 50 on both axes.
TEST_F(StageTrail, RetrackingConvertsNodesBackToStageCoordinates) {
    CoordConversion t{};
    t.type = 1;
    t.sizeScale[0] = 2.0;
    t.sizeScale[1] = 4.0;
    t.sizeScale[2] = 1.0;
    CoordConversion* p = &t;
    // Installs t as table 1 without an ini file. The call takes the address of a pointer, hence
    // the extra variable p.
    ASSERT_EQ(QS_iGetSetCoordConversion(1, &p, 2), 0);
    testing::internal::CaptureStdout();
    PT_iInitTrail();
    PT_iToggleCursorTrail();
    PT_iClearTrail();
    record_at(100, 200);  // virtual
    record_at(300, 400);
    run("BAK");
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(IN_Hardware.x.position, 50.0);
    EXPECT_DOUBLE_EQ(IN_Hardware.y.position, 50.0);
    QS_vClearCoordTransforms();
}

// Points marked from the client on the simulated controller with a rotated
// table 1: the visit puts the motors at the table's stage coordinates.
class SimPoints : public PointList {
  protected:
    // The base SetUp prepares the folder and the empty list on an emulated stage, and
    // configure_stage then replaces that stage with numbered motors. The simulator has to be
    // running before qs_init connects to it.
    void SetUp() override {
        PointList::SetUp();
        configure_stage(false);
        ASSERT_TRUE(peer_.start({})) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        // Fast moves: the simulated controller moves in real time.
        ASSERT_EQ(QS_iWriteVelocity(IN_Hardware.stageList.motors, 3, 1, 1.0e6), 0);
    }
    // The driver is closed while the motor setup still exists, because the base TearDown resets
    // it. The simulator is a member and goes last.
    void TearDown() override {
        qs_exit();
        PointList::TearDown();
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
};

TEST_F(SimPoints, VisitsMoveToTheTableOnesStageCoordinates) {
    // The ini must be written before QS_iLoadCoordTransforms reads it. The script below repeats
    // these numbers, so the two must be changed together.
    device_test::write_ini(
        "[Coordinate Conversion 1]\nTransform Type = 2\nCamera Stage Angle = 25\n"
        "XY Stage Angle = 91\nSize Scale X = 1.25\nSize Scale Y = 0.9\nSize Scale Z = 1.5\n"
        "Offset X = 40\nOffset Y = -60\nOffset Z = 2\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(QS_iLoadCoordTransforms(), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    expect_replies({{"MP,250,-75,12", 0, "1,250.00,-75.00,12.00,1.00,-"},
                    {"MP,-300,410,-6,far", 0, "2,-300.00,410.00,-6.00,1.00,far"}});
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
    std::string script_path = device_test::root().file("pt_reference.py");
    std::string log = device_test::root().file("pt_reference.log");
    ct_test::write_file(script_path, script);
    ct_test::write_file(log, "");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script_path}, log), 0)
        << ct_test::read_file(log);
    std::string expected = ct_test::read_file(log);
    std::string got;
    // Point 2 is visited first, so the stage has to travel to each point in an order other than
    // the one they were marked in.
    const char* visits[] = {"VP,2", "VP,1"};
    const char* positions[] = {"-300.000,410.000,-6.000", "250.000,-75.000,12.000"};
    std::string lines[2];
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        run(visits[i]);
        EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
        // The controller's own reading of the simulated motors.
        QS_iReadPositions(IN_Hardware.stageList.motors, 3);
        char text[128];
        std::snprintf(text, sizeof text, "%.3f %.3f %.3f\n", IN_Hardware.x.position,
                      IN_Hardware.y.position, IN_Hardware.z.position);
        // Puts the results back into the script's order: the first pass visits point 2 and fills
        // lines[1], the second visits point 1 and fills lines[0].
        lines[1 - i] = text;
        // Reads the position back in client coordinates, so the table is checked in both
        // directions: marked point to motors, and motors to marked point.
        run("C");
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(COM_Reply.text, positions[i]);
    }
    EXPECT_EQ(lines[0] + lines[1], expected);
}

}  // namespace
