// The stage point table against the scripted point-list controller and in
// emulator mode: point replies, marking, adding, replacing, removing,
// visiting, the current point and point-list files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"

namespace {

using link_test::PeerPoint;
using link_test::ui;
using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// A null label gets a text of its own, so it cannot pass for an empty one, and no string is built
// from a null pointer.
std::string label_at(int i) {
    return gsStagePoint[i].label ? gsStagePoint[i].label : "<null>";
}

// Most of these tests put points straight into the table with fill_table() and give the scripted
// controller its own list. A wrong source for a number, label or position then shows as a
// difference between the two.
class PointTable : public StageFixture {};

// ---- point replies ----

struct ReplyCase {
    const char* name;
    const char* reply;
    const char* error = nullptr;  // nullptr: stored
    // These are the values expected in the stored record. Refused replies leave them at their
    // defaults, since the test returns before it reads them.
    int number = 0;
    float x = 0, y = 0, z = 0, aux = 0;
    const char* label = "";
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Each reply runs on a fresh fixture, so a record stored by one case cannot affect the next.
class PointReply : public StageFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PointReply, StoresOrRefusesLeavingTheTableAlone) {
    const ReplyCase& c = GetParam();
    // The reply is parsed into position 0, where this record already stands. A parser that stored
    // fields one by one before finding the bad one would damage it.
    fill_table({{4, 9, 9, 9, 0, "kept"}});
    link_test::x() = -1;
    // The parser takes its input from the shared response buffer, so placing the text there stands
    // in for a command and its answer.
    std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "%s", c.reply);
    const int rc = iParsePointReply(0, 1, 0);
    if (c.error) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(dialog_texts("ERROR"), Strings{c.error});
        EXPECT_EQ(gsStagePoint[0].number, 4);
        EXPECT_EQ(label_at(0), "kept");
        EXPECT_FLOAT_EQ(link_test::x(), -1) << "no coordinates taken from a refused reply";
        return;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(dialogs().empty());
    const StagePointRecord& r = gsStagePoint[0];
    EXPECT_EQ(r.number, c.number);
    EXPECT_FLOAT_EQ(r.x, c.x);
    EXPECT_FLOAT_EQ(r.y, c.y);
    EXPECT_FLOAT_EQ(r.z, c.z);
    EXPECT_FLOAT_EQ(r.aux, c.aux);
    EXPECT_EQ(label_at(0), c.label);
    // A newly parsed record starts uncalibrated and with a set point of -1. Operations that
    // replace a point have to keep these values themselves if they are to survive.
    EXPECT_EQ(r.calibrated, 0);
    EXPECT_EQ(r.setPointId, -1);
    EXPECT_FLOAT_EQ(link_test::x(), c.x) << "takeCoordinates moves the stage coordinates";
}

// A reply holds a point number, X, Y, Z and an auxiliary value, separated by commas or blanks, and
// then an optional label. A dash stands for an empty label, and a comma ends the label, so
// "first,second" gives "first". The first field that cannot be read decides the message: "3,1" has
// a good X and fails at Y.
INSTANTIATE_TEST_SUITE_P(
    Replies, PointReply,
    ::testing::Values(
        ReplyCase{"full", "3,1.000,2.000,3.000,0.500,a label", nullptr, 3, 1, 2, 3, 0.5f,
                  "a label"},
        ReplyCase{"no_label", "3,1.000,2.000,3.000,0.500", nullptr, 3, 1, 2, 3, 0.5f, ""},
        ReplyCase{"dash_label", "3,1.000,2.000,3.000,0.500,-", nullptr, 3, 1, 2, 3, 0.5f, ""},
        ReplyCase{"blank_separated", "12 -1.5 2.25 3 0 cell", nullptr, 12, -1.5f, 2.25f, 3, 0,
                  "cell"},
        ReplyCase{"label_ends_at_comma", "3,1,2,3,0,first,second", nullptr, 3, 1, 2, 3, 0, "first"},
        ReplyCase{"bad_number", "x,1,2,3,0", "Invalid point number from stage controller."},
        ReplyCase{"empty", "", "Invalid point number from stage controller."},
        ReplyCase{"bad_x", "3,a,2,3,0", "Invalid X coordinate from stage controller."},
        ReplyCase{"missing_y", "3,1", "Invalid Y coordinate from stage controller."},
        ReplyCase{"bad_z", "3,1,2,z", "Invalid Z coordinate from stage controller."},
        ReplyCase{"missing_aux", "3,1,2,3", "Invalid auxiliary value from stage controller."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointTable, ReplyBeyondTheTableGrowsItToExactlyThatPosition) {
    std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "8,1,2,3,0,far");
    ASSERT_EQ(iParsePointReply(5, 0, 0), 0);
    // Position 5 needs the positions 0 to 5, hence a size of 6. The size is the room in the table
    // and is kept apart from the number of points, which stays 0.
    EXPECT_EQ(giStagePointListSize, 6);
    EXPECT_EQ(giNumberStagePoints, 0) << "storing does not count the point";
    EXPECT_EQ(gsStagePoint[5].number, 8);
    EXPECT_FLOAT_EQ(link_test::x(), 0) << "coordinates not taken";
    std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "9,1,2,3,0");
    ASSERT_EQ(iParsePointReply(2, 0, 0), 0);
    EXPECT_EQ(giStagePointListSize, 6) << "never shrinks";
}

// ---- against the scripted controller ----

TEST_F(PointTable, MarkStoresTheControllersPointAndAsksBeforeMarkingTwice) {
    link_test::PointListScript& c = start_peer();
    // With 5 as the next number, a stored 5 can only come from the controller's reply and not from
    // counting the table.
    c.set_next_number(5);
    c.set_position(10, 20, 30);
    // The program's coordinates are set too, because the search for a point already at this place
    // and for the current point goes by them.
    link_test::x() = 10, link_test::y() = 20, link_test::z() = 30;

    ASSERT_EQ(iMarkPoint(), 1);
    ASSERT_EQ(giNumberStagePoints, 1);
    EXPECT_EQ(gsStagePoint[0].number, 5);
    EXPECT_FLOAT_EQ(gsStagePoint[0].z, 30);
    EXPECT_EQ(gsStagePoint[0].calibrated, 1) << "no focus-hold device: nothing to calibrate";
    EXPECT_EQ(notes(), Strings{"UPDATEEXPDESIGNFSIZE"});
    EXPECT_EQ(iGetCurrentPointNumber(), 5);

    // Same X,Y again: the question, and no "MP"; No leaves everything.
    clear_records();
    // 2 answers No. The mark returns 0, and because the question comes before any command, the
    // controller hears nothing.
    WMPushDialogAnswer(2);
    EXPECT_EQ(iMarkPoint(), 0);
    EXPECT_EQ(dialog_texts("QUESTION"),
              Strings{"A point is already marked at this X,Y location.\nDo you want to replace "
                      "it?"});
    EXPECT_TRUE(c.lines().empty()) << c.lines()[0];
    // Yes replaces it with "CP".
    WMPushDialogAnswer(1);
    EXPECT_EQ(iMarkPoint(), 1);
    // The existing number is kept by sending CP in place of MP, so the count stays at 1.
    EXPECT_EQ(c.lines(), Strings{"CP,5"});
    EXPECT_EQ(giNumberStagePoints, 1);

    c.fail("MP");
    // X moves off the marked point, or the question would come up before the failing MP was
    // reached.
    link_test::x() = 99;
    clear_records();
    EXPECT_EQ(iMarkPoint(), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Unable to mark the current point."});
    EXPECT_EQ(giNumberStagePoints, 1);
}

TEST_F(PointTable, FourThousandPointsStopMarkingAndFetchingButNotAddingAt) {
    link_test::PointListScript& c = start_peer({{77, 1, 1, 1, 0, "from keypad"}});
    std::vector<PeerPoint> many;
    // The points are numbered from 1 and stand 1 um apart in X from 0 to 3999. The X of -5 set
    // below matches none of them, so the limit decides and not the question about a marked point.
    for (int i = 0; i < STAGE_POINT_MAX; ++i) many.push_back({i + 1, float(i), 0, 0, 0, ""});
    fill_table(many);
    ASSERT_EQ(giNumberStagePoints, 4000);
    link_test::x() = -5;

    EXPECT_EQ(iMarkPoint(), 0);
    EXPECT_EQ(iFetchPointFromController(77, 0), -1);
    EXPECT_EQ(dialog_texts("ERROR"), (Strings{"The maximum number of points is 4000",
                                              "The maximum number of points is 4000"}));
    EXPECT_TRUE(c.lines().empty()) << "refused before any command";

    // Adding at a given position is not bound by the limit, so the table goes on to 4001.
    EXPECT_EQ(iAddStagePointAt("one more", 1, 1, 2, 3), 1);
    EXPECT_EQ(giNumberStagePoints, 4001);
    // Replacing a fetched point is no new point.
    EXPECT_EQ(iFetchPointFromController(77, 1), 0);
    // Number 77 is among the points filled in above, so the fetched point takes its place and the
    // count does not change even beyond the limit.
    EXPECT_EQ(giNumberStagePoints, 4001);
}

TEST_F(PointTable, FetchAppendsOrReplacesTheFirstPointOfThatNumber) {
    link_test::PointListScript& c = start_peer({{2, 5, 6, 7, 0, "new"}});
    fill_table({{1, 0, 0, 0, 0, "a"}, {2, 0, 0, 0, 0, "b"}});
    // The second argument 1 asks for replacement: number 2 is found at position 1 and overwritten
    // there. With 0 the same number is appended once more, so numbers in the table need not be
    // unique.
    ASSERT_EQ(iFetchPointFromController(2, 1), 0);
    EXPECT_EQ(giNumberStagePoints, 2);
    EXPECT_FLOAT_EQ(gsStagePoint[1].x, 5);
    EXPECT_EQ(label_at(1), "new");
    ASSERT_EQ(iFetchPointFromController(2, 0), 0);
    EXPECT_EQ(giNumberStagePoints, 3);
    EXPECT_EQ(c.lines(), (Strings{"GP,2", "GP,2"}));

    // The count may rise only after a good reply, so a failed GP leaves it at 3.
    c.fail("GP");
    EXPECT_EQ(iFetchPointFromController(2, 0), -1);
    EXPECT_EQ(dialog_texts("ERROR"),
              Strings{"Unable to get point information from the Instrument Controller"});
    EXPECT_EQ(giNumberStagePoints, 3);
}

TEST_F(PointTable, ReplaceKeepsLabelAndSetPointButTakesThePosition) {
    link_test::PointListScript& c = start_peer({{7, 1, 1, 1, 0, "controller's label"}});
    fill_table({{7, 1, 1, 1, 0, "mine"}});
    // Storing a plain reply would leave -1 here and the controller's label in the record.
    // Replacing has to carry both the set point and the table's own label across.
    gsStagePoint[0].setPointId = 42;
    c.set_position(5, 6, 7);

    // The first argument is a position in the table, while CP carries the point's number, here 7.
    EXPECT_EQ(iUpdatePointListItem(0, 1), 1);
    EXPECT_EQ(c.lines(), Strings{"CP,7"});
    const StagePointRecord& r = gsStagePoint[0];
    EXPECT_EQ(r.number, 7);
    EXPECT_FLOAT_EQ(r.x, 5);
    EXPECT_FLOAT_EQ(r.z, 7);
    EXPECT_EQ(label_at(0), "mine");
    EXPECT_EQ(r.setPointId, 42);
    EXPECT_EQ(r.calibrated, 1);
    EXPECT_FLOAT_EQ(link_test::y(), 6) << "the stage coordinates follow the reply";
    EXPECT_EQ(iUpdatePointListItem(-1, 1), 1);
    EXPECT_EQ(c.lines().size(), 1u) << "a negative position sends nothing";
}

TEST_F(PointTable, LabelsReachTheControllerWithoutSeparators) {
    link_test::PointListScript& c = start_peer();
    // The semicolon, backslash, comma and newline each turn into one blank. A comma left in the
    // label would cut it short when the reply is parsed.
    ASSERT_EQ(iAddStagePointAt("a;b\\c,d\ne", 0, 1, 2.5f, -3), 1);
    ASSERT_EQ(iAddStagePointAt("", 0, 0, 0, 0), 1);
    EXPECT_EQ(c.lines(),
              (Strings{"MP,1.0000,2.5000,-3.0000,a b c d e", "MP,0.0000,0.0000,0.0000,-"}));
    ASSERT_EQ(giNumberStagePoints, 2);
    EXPECT_EQ(label_at(0), "a b c d e") << "the controller's label is kept";
    // The empty label travels as a dash and comes back as empty text, not as a dash.
    EXPECT_EQ(label_at(1), "");
    EXPECT_EQ(gsStagePoint[1].number, 2);
    EXPECT_TRUE(notes().empty()) << "no refresh without refreshList";
    ASSERT_EQ(iAddStagePointAt("x", 1, 0, 0, 0), 1);
    EXPECT_EQ(notes(), Strings{"UPDATEEXPDESIGNFSIZE"});

    c.fail("MP");
    EXPECT_EQ(iAddStagePointAt("y", 1, 0, 0, 0), 0);
    EXPECT_EQ(dialog_texts("ERROR"),
              Strings{"Unable to get current point from the stage controller."});
    // A refused MP adds nothing, so the count stays at the three points stored before.
    EXPECT_EQ(giNumberStagePoints, 3);
}

TEST_F(PointTable, RemovingPositionZeroMovesTheOthersDownWithTheirNumbers) {
    fill_table({{1, 0, 0, 0, 0, "a"}, {2, 1, 0, 0, 0, "b"}, {3, 2, 0, 0, 0, "c"}});
    vRemoveStagePoint(0);
    ASSERT_EQ(giNumberStagePoints, 2);
    // The number names the point at the controller and does not follow its position, so the
    // records keep 2 and 3 after moving down.
    EXPECT_EQ(gsStagePoint[0].number, 2);
    EXPECT_EQ(gsStagePoint[1].number, 3);
    EXPECT_EQ(label_at(1), "c");
    EXPECT_EQ(notes(), Strings{"UPDATEEXPDESIGNFSIZE"});
    // The freed record is reused without touching the moved labels.
    fill_table({{9, 0, 0, 0, 0, "z"}});
    // The label "c" came from the freed position 2. If the moved record and the freed one still
    // shared its memory, writing "z" there would change it.
    EXPECT_EQ(label_at(1), "c");
    EXPECT_EQ(label_at(2), "z");
}

TEST_F(PointTable, DeletingOnePointTellsTheControllerAndReloadsTheMacro) {
    link_test::PointListScript& c =
        start_peer({{1, 0, 0, 0, 0, "a"}, {2, 1, 0, 0, 0, "b"}, {3, 2, 0, 0, 0, "c"}});
    fill_table({{1, 0, 0, 0, 0, "a"}, {2, 1, 0, 0, 0, "b"}, {3, 2, 0, 0, 0, "c"}});
    // The argument is a position and XP takes a number: position 1 holds point 2.
    EXPECT_EQ(iDeleteStagePoint(1), 1);
    EXPECT_EQ(c.lines(), Strings{"XP,2"});
    ASSERT_EQ(giNumberStagePoints, 2);
    EXPECT_EQ(gsStagePoint[1].number, 3);
    EXPECT_EQ(notes(), (Strings{"UPDATEEXPDESIGNFSIZE", "UPDATEMAC"}));

    // The controller is asked first, and the record leaves the table only if it agrees.
    c.fail("XP");
    EXPECT_EQ(iDeleteStagePoint(0), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Unable to delete the current point list."});
    EXPECT_EQ(giNumberStagePoints, 2);

    c.reply_for("", "");
    c.clear_lines();
    EXPECT_EQ(iDeleteStagePoint(0), 1);
    EXPECT_EQ(iDeleteStagePoint(0), 1) << "the only point goes by deleting all";
    // After the first deletion the point with number 3 is the only one left. It goes by DP, with
    // NP following, and not by an XP of its own.
    EXPECT_EQ(c.lines(), (Strings{"XP,1", "DP", "NP"}));
    EXPECT_EQ(giNumberStagePoints, 0);
    // With no points left there is nothing at position 0, and the call returns 0.
    EXPECT_EQ(iDeleteStagePoint(0), 0);
}

TEST_F(PointTable, DeleteAllAndReloadFollowTheController) {
    link_test::PointListScript& c =
        start_peer({{4, 1, 2, 3, 0.5, "p4"}, {9, 4, 5, 6, 0, ""}, {11, 7, 8, 9, 0, "p11"}});
    EXPECT_EQ(iLoadPointsFromController(), 3);
    // NP gives the count, then GP2 asks for each point by its place in the controller's list,
    // counted from 1. The numbers 4, 9 and 11 have gaps, so they could not serve as a loop index.
    EXPECT_EQ(c.lines(), (Strings{"NP", "GP2,1", "GP2,2", "GP2,3"}));
    EXPECT_EQ(gsStagePoint[1].number, 9);
    EXPECT_EQ(label_at(2), "p11");
    EXPECT_FLOAT_EQ(gsStagePoint[0].aux, 0.5f);

    c.fail("DP");
    clear_records();
    vDeleteAllStagePoints(1);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Unable to delete the current point list."});
    // The table may be emptied only after DP has succeeded, or it would lose points that the
    // controller still holds.
    EXPECT_EQ(giNumberStagePoints, 3);

    c.reply_for("", "");
    clear_records();
    vDeleteAllStagePoints(1);
    // After DP the controller is asked for its count as well, which is why NP follows.
    EXPECT_EQ(c.lines(), (Strings{"DP", "NP"}));
    EXPECT_EQ(giNumberStagePoints, 0);
    clear_records();
    vDeleteAllStagePoints(1);
    EXPECT_TRUE(c.lines().empty()) << "an empty table sends nothing";

    // A reply that is no number counts as 0 points and brings an error.
    c.reply_for("NP", "lots");
    EXPECT_EQ(iGetNumControllerPoints(), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Unable to determine number of points."});
    // A count an int cannot hold is no count (it would wrap to another).
    clear_records();
    c.reply_for("NP", "9999999999");
    EXPECT_EQ(iGetNumControllerPoints(), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Unable to determine number of points."});
}

TEST_F(PointTable, CompactRenumbersKeepingLabelsAndSetPoints) {
    link_test::PointListScript& c = start_peer({{3, 1, 2, 3, 0, "a"}, {8, 4, 5, 6, 0, ""}});
    fill_table({{3, 1, 2, 3, 0, "a"}, {8, 4, 5, 6, 0, ""}});
    // The set point and the calibration mark have no place in the MP line, so they must be saved
    // and put back after the point is stored again.
    gsStagePoint[1].setPointId = 12;
    gsStagePoint[1].calibrated = 1;
    // DP comes before any change to the table, so a failure here leaves both lists as they were.
    c.fail("DP");
    EXPECT_EQ(iCompactStagePoints(), 0);
    EXPECT_EQ(giNumberStagePoints, 2) << "a failed DP leaves the table";
    c.reply_for("", "");
    c.clear_lines();
    EXPECT_EQ(iCompactStagePoints(), 1);
    EXPECT_EQ(c.lines(), (Strings{"DP", "MP,1.0000,2.0000,3.0000,a", "MP,4.0000,5.0000,6.0000,-"}));
    ASSERT_EQ(giNumberStagePoints, 2);
    // The gaps close in table order: 3 becomes 1 and 8 becomes 2. Anything that held the old
    // numbers no longer finds these points.
    EXPECT_EQ(gsStagePoint[0].number, 1);
    EXPECT_EQ(gsStagePoint[1].number, 2);
    EXPECT_EQ(gsStagePoint[1].setPointId, 12);
    EXPECT_EQ(gsStagePoint[1].calibrated, 1);
    EXPECT_EQ(label_at(0), "a");
}

TEST_F(PointTable, VisitMovesToTheControllersPosition) {
    link_test::PointListScript& c = start_peer({{3, 1.5, 2.5, 3.5, 0, ""}});
    fill_table({{3, 1.5, 2.5, 3.5, 0, ""}});
    EXPECT_EQ(iVisitStagePoint(&gsStagePoint[0]), 1);
    EXPECT_EQ(c.lines(), Strings{"VP,3,1"});
    // The coordinates come from the reply to VP, and setting them makes the visited point the
    // current one.
    EXPECT_FLOAT_EQ(link_test::x(), 1.5f);
    EXPECT_FLOAT_EQ(link_test::z(), 3.5f);
    EXPECT_EQ(iGetCurrentPointNumber(), 3);

    // Two failures are told apart: a reply without coordinates, and a command the controller
    // refuses. Both return 0.
    c.reply_for("VP", "moving");
    EXPECT_EQ(iVisitStagePoint(&gsStagePoint[0]), 0);
    c.fail("VP");
    EXPECT_EQ(iVisitStagePoint(&gsStagePoint[0]), 0);
    EXPECT_EQ(dialog_texts("ERROR"),
              (Strings{"Invalid coordinates from stage controller.", "Unable to visit point 3"}));
}

TEST_F(PointTable, CurrentPointMatchesWithinAHundredthAndRemembersTheLastMatch) {
    fill_table({{1, 0, 0, 0, 0, ""}, {6, 100, -50, 0, 0, ""}});
    link_test::x() = 100.009f, link_test::y() = -50;
    // This call gives the position in the table, 1, while the next one gives the point's number,
    // 6. X is off by 0.009, within the tolerance of 0.01.
    EXPECT_EQ(iFindCurrentStagePoint(), 1);
    EXPECT_EQ(iGetCurrentPointNumber(), 6);
    // Off by 0.02, the point no longer matches, but the last match is kept for callers that need a
    // point to fall back on.
    link_test::x() = 100.02f;
    EXPECT_EQ(iFindCurrentStagePoint(), -1);
    EXPECT_EQ(iGetCurrentPointNumber(), -1);
    EXPECT_EQ(iGetLastMatchedStagePoint(), 1) << "survives a failed match";
    giNumberStagePoints = 0;
    EXPECT_EQ(iGetCurrentPointNumber(), -1);
}

TEST_F(PointTable, WindowOfAVisitedPointGivesItsLastVisitPosition) {
    giNumOpenPoints = 3;
    // A window number is the point number plus 20, so window 24 belongs to point 4. That point was
    // visited at positions 0 and 2, and the later one is returned. Window 21 would be point 1,
    // which was not visited.
    giPointVisitTable[0] = 4;
    giPointVisitTable[1] = 2;
    giPointVisitTable[2] = 4;
    EXPECT_EQ(iPointIndexForWindow(24), 2);
    EXPECT_EQ(iPointIndexForWindow(22), 1);
    EXPECT_EQ(iPointIndexForWindow(21), -1);
    // The table still holds its old entries, so the search must stop at the count and not read
    // them.
    giNumOpenPoints = 0;
    EXPECT_EQ(iPointIndexForWindow(24), -1);
}

TEST_F(PointTable, EntryTextMatchesTheListFormat) {
    // Coordinates show a sign and two decimals, so 1.234 becomes +1.23. The number column here is
    // six wide, two more than in a point-list file.
    fill_table({{12, 1.234f, -5, 1000, 0, "cell 1"}});
    char text[128];
    vFormatStagePointEntry(&gsStagePoint[0], text, sizeof text);
    EXPECT_STREQ(text, "    12:      +1.23      -5.00  +1000.00  cell 1");
}

// ---- emulator mode ----

TEST_F(PointTable, EmulatorMakesUpRepliesFromTheTableAndThePosition) {
    start_emulator();
    link_test::x() = 1, link_test::y() = 2, link_test::z() = 3;
    ASSERT_EQ(iMarkPoint(), 1);
    // Moving X keeps the second mark from being taken for the first point, which would bring up
    // the question.
    link_test::x() = 4;
    ASSERT_EQ(iMarkPoint(), 1);
    ASSERT_EQ(iAddStagePointAt("added", 0, 7, 8, 9), 1);
    ASSERT_EQ(giNumberStagePoints, 3);
    EXPECT_EQ(gsStagePoint[0].number, 1);
    EXPECT_EQ(gsStagePoint[1].number, 2);
    EXPECT_EQ(gsStagePoint[2].number, 3);
    EXPECT_FLOAT_EQ(gsStagePoint[1].x, 4);
    // The stage is still at X = 4 here, so the 7 must come from the arguments and not from the
    // current position.
    EXPECT_FLOAT_EQ(gsStagePoint[2].x, 7) << "add-at keeps the given position";
    EXPECT_FLOAT_EQ(gsStagePoint[2].z, 9);
    EXPECT_EQ(label_at(2), "added");
    EXPECT_FLOAT_EQ(gsStagePoint[2].aux, 0);

    // Reloading a stored record reads it back unchanged.
    EXPECT_EQ(iLoadPointFromController(2), 0);
    // With no controller list to ask, the reply is made from the record itself and then parsed
    // back into it, so the label and position must survive the trip through text.
    EXPECT_EQ(label_at(2), "added");
    EXPECT_FLOAT_EQ(gsStagePoint[2].y, 8);

    // Replace keeps the label; visit takes the record's position.
    link_test::x() = 40, link_test::y() = 50, link_test::z() = 60;
    EXPECT_EQ(iUpdatePointListItem(2, 0), 1);
    // The replacement takes the coordinates set just before, as there is no controller position to
    // read.
    EXPECT_FLOAT_EQ(gsStagePoint[2].x, 40);
    EXPECT_EQ(label_at(2), "added");
    EXPECT_EQ(iVisitStagePoint(&gsStagePoint[0]), 1);
    EXPECT_FLOAT_EQ(link_test::x(), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 3);

    // The return value is the number of points already in the table, so a caller can treat both
    // modes alike.
    EXPECT_EQ(iLoadPointsFromController(), 3) << "nothing reloaded in emulator mode";
    vDeleteAllStagePoints(0);
    EXPECT_EQ(giNumberStagePoints, 0);
    EXPECT_EQ(iGetNumControllerPoints(), 0);
    EXPECT_TRUE(dialog_texts("ERROR").empty()) << dialog_texts("ERROR")[0];
}

// ---- point-list files ----

class PointFiles : public StageFixture {
  protected:
    // This initialiser runs in the constructor, before SetUp, so work() has to be usable by then.
    std::string path_ = work().file("cells.pts");
};

TEST_F(PointFiles, SaveAndOpenRoundTripThroughTheController) {
    link_test::PointListScript& c = start_peer();
    ASSERT_EQ(iAddStagePointAt("first cell", 0, 1.5f, -2.25f, 3), 1);
    // The empty label and the wide values test the columns: the label field ends up empty after
    // its two blanks, and the numbers must not run together.
    ASSERT_EQ(iAddStagePointAt("", 0, -1000, 20000, -0.5f), 1);
    ASSERT_EQ(iAddStagePointAt("third", 0, 0, 0, 12.345f), 1);
    ASSERT_EQ(iWritePointListFile(path_.c_str()), 1);
    // Two decimals are written, so 12.345 becomes +12.35 and that is what comes back. A point can
    // shift by up to half a hundredth on a round trip.
    EXPECT_EQ(ct_test::read_file(path_),
              "   1:      +1.50      -2.25     +3.00  first cell\n"
              "   2:   -1000.00  +20000.00     -0.50  \n"
              "   3:      +0.00      +0.00    +12.35  third\n");

    clear_records();
    ASSERT_EQ(iReadPointListFile(path_.c_str()), 3);
    // The old list is deleted first, then each line is sent as a new MP. The numbers in the file
    // are not sent.
    EXPECT_EQ(c.lines(),
              (Strings{"DP", "NP", "MP,1.5000,-2.2500,3.0000,first cell",
                       "MP,-1000.0000,20000.0000,-0.5000,-", "MP,0.0000,0.0000,12.3500,third"}));
    ASSERT_EQ(giNumberStagePoints, 3);
    EXPECT_EQ(gsStagePoint[0].number, 1) << "the controller numbers them anew";
    EXPECT_EQ(label_at(0), "first cell");
    EXPECT_EQ(label_at(1), "");
    EXPECT_FLOAT_EQ(gsStagePoint[1].y, 20000);
    // One refresh follows the whole file, not one for each point.
    EXPECT_EQ(notes(), Strings{"UPDATEEXPDESIGNFSIZE"});
}

TEST_F(PointFiles, SaveAndOpenRoundTripInEmulatorMode) {
    start_emulator();
    link_test::x() = 5, link_test::y() = 6, link_test::z() = 7;
    ASSERT_EQ(iMarkPoint(), 1);
    ASSERT_EQ(iAddStagePointAt("b", 0, -1, -2, -3), 1);
    ASSERT_EQ(iWritePointListFile(path_.c_str()), 1);
    stage_test::StageFixture::clear_records();
    // Both points come back without a controller, numbered from 1 again.
    ASSERT_EQ(iReadPointListFile(path_.c_str()), 2);
    ASSERT_EQ(giNumberStagePoints, 2);
    EXPECT_FLOAT_EQ(gsStagePoint[0].x, 5);
    EXPECT_FLOAT_EQ(gsStagePoint[1].z, -3);
    EXPECT_EQ(label_at(1), "b");
    EXPECT_EQ(gsStagePoint[1].number, 2);
}

// Each case gives the text of a file and the MP lines it must cause. The number of these lines is
// also the expected size of the table.
struct FileCase {
    const char* name;
    const char* text;
    Strings sent;  // the MP lines
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class PointFileLines : public PointFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PointFileLines, ReadsUntilTheEndOrAMarkLine) {
    link_test::PointListScript& c = start_peer();
    ct_test::write_file(path_, GetParam().text);
    // The return value is not checked here; the lines sent and the count in the table show what
    // was read.
    iReadPointListFile(path_.c_str());
    EXPECT_EQ(c.lines_of("MP"), GetParam().sent);
    EXPECT_EQ(giNumberStagePoints, int(GetParam().sent.size()));
}

// A line that begins with # or ! ends the reading, so point d after the hash line is not sent. A
// blank line does not end it and is not skipped: it gives a point at 0,0,0. Missing values read as
// 0, and a label loses its carriage return and has its separators turned into blanks.
INSTANTIATE_TEST_SUITE_P(
    Files, PointFileLines,
    ::testing::Values(
        FileCase{"hash_third_line_ends",
                 "   1: +1.00 +2.00 +3.00  a\n   2: +4.00 +5.00 +6.00  b\n# 3: +7 +8 +9  c\n"
                 "   4: +1 +1 +1  d\n",
                 {"MP,1.0000,2.0000,3.0000,a", "MP,4.0000,5.0000,6.0000,b"}},
        FileCase{"bang_ends", "   1: 1 2 3  a\n!\n   2: 4 5 6  b\n", {"MP,1.0000,2.0000,3.0000,a"}},
        FileCase{
            "blank_lines_are_points_at_the_origin",
            "   1: 1 2 3  a\n   2: 4 5 6  b\n\n   \t \n   4: 7 8 9  c\n",
            {"MP,1.0000,2.0000,3.0000,a", "MP,4.0000,5.0000,6.0000,b", "MP,0.0000,0.0000,0.0000,-",
             "MP,0.0000,0.0000,0.0000,-", "MP,7.0000,8.0000,9.0000,c"}},
        FileCase{"missing_values_are_zero",
                 "   1: 2.5\n   2: 1 2 3\n",
                 {"MP,2.5000,0.0000,0.0000,-", "MP,1.0000,2.0000,3.0000,-"}},
        FileCase{"crlf_and_separators_in_labels",
                 "   1: 1 2 3  x;y,z\\w\r\n",
                 {"MP,1.0000,2.0000,3.0000,x y z w"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointFiles, LongLinesAreCutAndTheRestIsNoPoint) {
    link_test::PointListScript& c = start_peer();
    const std::string label(200, 'q');
    // The text before the label is 13 characters long and at most 119 characters of a line are
    // used, which leaves 106 of the 200 letters. The other 94 must be skipped up to the newline,
    // or they would be read as a point of their own.
    ct_test::write_file(path_, "   1: 1 2 3  " + label + "\n   2: 4 5 6  b\n");
    EXPECT_EQ(iReadPointListFile(path_.c_str()), 2);
    const Strings sent = c.lines_of("MP");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "MP,1.0000,2.0000,3.0000," + std::string(119 - 13, 'q'));
    EXPECT_EQ(sent[1], "MP,4.0000,5.0000,6.0000,b");
}

// A coordinate that is not a finite number refuses the whole file: the
// table stays as it was and nothing reaches the controller.
TEST_F(PointFiles, NonFiniteCoordinatesRefuseTheFile) {
    link_test::PointListScript& c = start_peer();
    fill_table({{1, 1, 2, 3, 0, "kept"}});
    // 1e39 is an ordinary number as text but too large for a float, so the check has to look at
    // the converted value.
    const char* const values[] = {"inf", "-INF", "nan", "1e39", "infinity"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        c.clear_lines();
        clear_records();
        // The bad value stands on the second line, after a good point. The whole file must
        // therefore be read and checked before DP or the first MP is sent.
        ct_test::write_file(path_, std::string("   1: 1 2 3  a\n   2: 4 ") + value + " 6  b\n");
        EXPECT_EQ(iReadPointListFile(path_.c_str()), -1);
        EXPECT_EQ(dialog_texts("ERROR"),
                  Strings{"Invalid coordinate on line 2 of point list file:\n    " + path_});
        EXPECT_TRUE(c.lines().empty()) << c.lines()[0];
        ASSERT_EQ(giNumberStagePoints, 1);
        EXPECT_EQ(label_at(0), "kept");
    }
    // Adding at a position refuses such a point too.
    clear_records();
    // A coordinate passed in directly gets the same check, before any command goes out.
    EXPECT_EQ(iAddStagePointAt("x", 0, 1, std::nanf(""), 3), 0);
    EXPECT_EQ(iAddStagePointAt("x", 0, HUGE_VALF, 2, 3), 0);
    EXPECT_EQ(dialog_texts("ERROR"),
              (Strings{"Invalid point coordinates.", "Invalid point coordinates."}));
    EXPECT_TRUE(c.lines().empty()) << c.lines()[0];
}

TEST_F(PointFiles, FailuresKeepTheOldFileAndSayWhichFile) {
    // An empty table is refused, so no file without points is written.
    EXPECT_EQ(iWritePointListFile(path_.c_str()), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"There are no points in the point list."});

    fill_table({{1, 1, 2, 3, 0, "a"}});
    ct_test::write_file(path_, "old\n");
    // The folder does not exist, so the file can be neither created nor opened.
    const std::string missing = work().file("no/such/folder/x.pts");
    clear_records();
    EXPECT_EQ(iWritePointListFile(missing.c_str()), 0);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Could not create point list file:\n    " + missing});
    clear_records();
    // Opening the file comes before deleting the current points. -1 tells this failure apart from
    // a count of points read.
    EXPECT_EQ(iReadPointListFile(missing.c_str()), -1);
    ASSERT_EQ(dialog_texts("ERROR").size(), 1u);
    EXPECT_NE(dialog_texts("ERROR")[0].find(missing), std::string::npos);
    EXPECT_EQ(giNumberStagePoints, 1) << "a file that cannot be opened deletes nothing";
    EXPECT_EQ(ct_test::read_file(path_), "old\n");

    // A successful save replaces the old contents completely; nothing of the earlier text remains.
    ASSERT_EQ(iWritePointListFile(path_.c_str()), 1);
    EXPECT_EQ(ct_test::read_file(path_), "   1:      +1.00      +2.00     +3.00  a\n");
}

}  // namespace
