// The stage keywords through the dispatcher against the scripted
// point-list controller and in emulator mode.
#include <gtest/gtest.h>

#include <cfloat>
#include <ostream>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/dialog_hook.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"
#include "stage_internal.hpp"

namespace {

using link_test::PeerPoint;
using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// The tests send whole command lines through run() and compare the status it returns, then look at
// what the command left behind: lines received by the scripted controller, recorded dialogs and
// notifications, the program's coordinates and the point table.
class StageKeywords : public StageFixture {};

// Registered keywords form a linked list. The walk starts at XSTEP and follows next, so the stage
// keywords must stand together in the list, in the order given here.
TEST_F(StageKeywords, RegistersTheTableOnceInOrder) {
    const KeywordNode* node = psFindKeywordNode("XSTEP");
    ASSERT_NE(node, nullptr);
    Strings names;
    std::vector<int> hidden;
    // Stopping at the end of the list as well as at the count turns a missing keyword into a
    // mismatch of names instead of a null dereference.
    for (int i = 0; i < STAGE_KEYWORD_COUNT && node; ++i, node = node->next) {
        names.push_back(node->keyword);
        hidden.push_back(node->hidden);
    }
    EXPECT_EQ(names, (Strings{"XSTEP",
                              "YSTEP",
                              "ZSTEP",
                              "FOCUS",
                              "RECORD",
                              "VISIT",
                              "SETLMC",
                              "LMCMOVE",
                              "SHOWPOINTLIST",
                              "SHIFTPOINTLIST",
                              "UPDATESTAGEGUI",
                              "SETSTAGEGUISTATE",
                              "PANEL",
                              "FIRSTPANEL",
                              "NEXTPANEL",
                              "AUTOFOCUS",
                              "AUTOFOCUS_EXP",
                              "CLEARSTAGETRAILS",
                              "MARK_Z",
                              "REPLACEPOINT",
                              "CLEARSTAGEGLYPHS",
                              "MATRIX_SCAN",
                              "SLFOCUS",
                              "SECTIONZ",
                              "RESTORE_STAGE_VIEW"}));
    // The flags line up with the names above by position. Counting from 0, the ones fall on 8
    // SHOWPOINTLIST, 10 UPDATESTAGEGUI, 11 SETSTAGEGUISTATE, 17 CLEARSTAGETRAILS, 18 MARK_Z, 20
    // CLEARSTAGEGLYPHS and 24 RESTORE_STAGE_VIEW. A keyword inserted in the table needs an entry
    // at the same place in both lists.
    EXPECT_EQ(hidden, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0,
                                        0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1}));
    const int count = iKeywordCount();
    // A repeated init has to succeed without adding the nodes again, or the count would grow.
    EXPECT_EQ(K3DStageInit(), 0);
    EXPECT_EQ(iKeywordCount(), count);
}

TEST_F(StageKeywords, HiddenKeywordsAnswerUnderTheirPlainWord) {
    start_peer();
    for (const char* line : {"SHOWPOINTLIST", "UPDATESTAGEGUI", "SETSTAGEGUISTATE OFF",
                             "SETSTAGEGUISTATE", "CLEARSTAGEGLYPHS", "RESTORE_STAGE_VIEW"}) {
        EXPECT_EQ(run(line), 1) << line;
    }
    // With the caret in front the line gives -2, a different status from the -1 of a syntax error,
    // and no dialog is shown.
    EXPECT_EQ(run("^SHOWPOINTLIST"), -2);
    EXPECT_TRUE(dialogs().empty());
}

// x, y and z are the expected values of all three step fields after the line has run, so the
// fields a command must leave alone are checked along with the one it sets.
struct StepCase {
    const char* name;
    const char* line;
    int status;
    float x, y, z;
    // Null means that no ERROR dialog may appear.
    const char* error;
};
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class StepKeywords : public StageFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepKeywords, StoreTheStepWithoutRange) {
    // The fields start at 9, a value that none of the cases stores. A step written to the wrong
    // axis, or stored despite a syntax error, therefore shows up.
    const StepCase& c = GetParam();
    *gfGUI_XStep = *gfGUI_YStep = *gfGUI_ZStep = 9;
    EXPECT_EQ(run(c.line), c.status);
    EXPECT_FLOAT_EQ(*gfGUI_XStep, c.x);
    EXPECT_FLOAT_EQ(*gfGUI_YStep, c.y);
    EXPECT_FLOAT_EQ(*gfGUI_ZStep, c.z);
    EXPECT_EQ(dialog_texts("ERROR"), c.error ? Strings{c.error} : Strings{});
}

// An argument that is present but no usable number stores 0 and still returns 1, while a missing
// argument returns -1 and leaves the 9 in place. The cases also cover a lower-case keyword and a
// comma as the separator.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepKeywords,
    ::testing::Values(
        StepCase{"x", "XSTEP 2.5", 1, 2.5f, 9, 9, nullptr},
        StepCase{"x_not_a_number", "XSTEP abc", 1, 0, 9, 9, nullptr},
        StepCase{"x_beyond_the_field", "xstep 5000", 1, 5000, 9, 9, nullptr},
        // No move can take these: they count as no number.
        StepCase{"x_nan", "XSTEP nan", 1, 0, 9, 9, nullptr},
        StepCase{"z_infinite", "ZSTEP -inf", 1, 9, 9, 0, nullptr},
        StepCase{"x_missing", "XSTEP", -1, 9, 9, 9, "Syntax error, use: XSTEP STEPSIZE"},
        StepCase{"y", "YSTEP 0.25", 1, 9, 0.25f, 9, nullptr},
        StepCase{"y_missing", "YSTEP", -1, 9, 9, 9, "Syntax error, use: YSTEP STEPSIZE"},
        StepCase{"z", "ZSTEP,0.1", 1, 9, 9, 0.1f, nullptr},
        StepCase{"z_missing", "ZSTEP", -1, 9, 9, 9, "Syntax error, use: ZSTEP STEPSIZE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StageKeywords, FocusIsARelativeZMove) {
    link_test::PointListScript& c = start_peer();
    link_test::z() = 10;
    // The move is relative: 10 - 24.8 gives -14.8. The controller gets the distance with three
    // decimals, not the target.
    EXPECT_EQ(run("FOCUS -24.800"), 1);
    EXPECT_EQ(c.lines(), Strings{"RZ,-24.800"});
    EXPECT_FLOAT_EQ(link_test::z(), -14.8f);
    // Unlike the step keywords, FOCUS refuses text that is no number, since a 0 put in its place
    // would still be sent as a move. The check for no lines relies on clear_records() dropping the
    // earlier RZ line too.
    for (const char* bad : {"FOCUS", "FOCUS up", "FOCUS ,", "FOCUS nan", "FOCUS inf"}) {
        clear_records();
        EXPECT_EQ(run(bad), -1) << bad;
        EXPECT_EQ(dialog_texts("ERROR"), Strings{"Syntax error, use: FOCUS dZ"}) << bad;
        EXPECT_TRUE(c.lines().empty()) << bad;
    }
    // When the controller refuses the move, the program's Z must stay where it was, or it would no
    // longer agree with the stage.
    c.fail("RZ");
    EXPECT_EQ(run("FOCUS 1"), -1);
    EXPECT_FLOAT_EQ(link_test::z(), -14.8f);
}

TEST_F(StageKeywords, SectionZMovesFromTheFirstSectionOrActsAsFocus) {
    link_test::PointListScript& c = start_peer();
    link_test::z() = 3;
    EXPECT_EQ(run("SECTIONZ 0.5"), 1);
    EXPECT_EQ(c.lines(), Strings{"RZ,0.500"}) << "no first section: a focus move";
    EXPECT_FLOAT_EQ(link_test::z(), 3.5f);

    MacroRunState* s = psMacroRunState();
    // From here the target is counted from the first section: 10 + 3 * 0.5 = 11.5. It goes out as
    // an absolute move, so the current Z of 3.5 plays no part.
    s->section_z_start = 10;
    s->z_counter = 3;
    c.clear_lines();
    EXPECT_EQ(run("SECTIONZ 0.5"), 1);
    EXPECT_EQ(c.lines(), Strings{"AZ,11.5000"});
    EXPECT_FLOAT_EQ(link_test::z(), 11.5f);

    // The refused move would have gone to 10 + 3 * -1 = 7, yet Z stays at 11.5.
    c.fail("AZ");
    EXPECT_EQ(run("SECTIONZ -1"), -1);
    EXPECT_FLOAT_EQ(link_test::z(), 11.5f);
    // A step that is no number, or sections beyond any number, move nothing.
    c.clear_lines();
    // 3e38 by itself fits a float, but three sections of it do not, so the product has to be
    // checked as well as the argument.
    for (const char* bad : {"SECTIONZ", "SECTIONZ nan", "SECTIONZ inf", "SECTIONZ 3e38"}) {
        clear_records();
        EXPECT_EQ(run(bad), -1) << bad;
        EXPECT_EQ(dialog_texts("ERROR"), Strings{"Syntax error, use: SECTIONZ dZ"}) << bad;
    }
    EXPECT_TRUE(c.lines().empty());
    EXPECT_FLOAT_EQ(link_test::z(), 11.5f);
}

TEST_F(StageKeywords, LmcMoveIsXYOnlyForTrue) {
    link_test::PointListScript& c = start_peer();
    for (const char* line : {"LMCMOVE True", "LMCMOVE", "LMCMOVE xy", "lmcmove TRUE"})
        EXPECT_EQ(run(line), 1) << line;
    // The lines answer the four commands in order. The word true, in either case, selects the XY
    // form; a missing or different word gives the Z form.
    EXPECT_EQ(c.lines(), (Strings{"RXY,0.0,0.0,1", "RZ,0.0,1", "RZ,0.0,1", "RXY,0.0,0.0,1"}));

    K3DSetCurrentLMCState(0, 1);
    c.clear_lines();
    // The command still reports success here, so a macro runs the same way with or without
    // compensation.
    EXPECT_EQ(run("LMCMOVE True"), 1);
    EXPECT_TRUE(c.lines().empty()) << "no compensation while it is off";
}

TEST_F(StageKeywords, SetLmcSendsTheModeAndRefreshesTheSettings) {
    link_test::PointListScript& c = start_peer();
    EXPECT_EQ(run("SETLMC 7"), 1);
    EXPECT_EQ(c.lines(), Strings{"LMC,7"});
    EXPECT_EQ(notes(), Strings{"UPDATESETTINGSGUI"});
    EXPECT_EQ(run("SETLMC"), -1);
    c.fail("LMC");
    EXPECT_EQ(run("SETLMC 0"), -1);
    // The records are not cleared between the two failing runs, so both texts are expected in
    // order: first the missing argument, then the controller's refusal.
    EXPECT_EQ(dialog_texts("ERROR"), (Strings{"Syntax error with SETLMC command.",
                                              "Unable to set Lost Motion Compensation."}));
}

TEST_F(StageKeywords, RecordAndVisitWorkOnTheTable) {
    link_test::PointListScript& c = start_peer();
    c.set_position(1, 2, 3);
    // The controller's position and the program's coordinates are separate values, so the test
    // sets both to agree, as they would after a move.
    link_test::x() = 1, link_test::y() = 2, link_test::z() = 3;
    EXPECT_EQ(run("RECORD"), 1);
    c.set_position(4, 5, 6);
    link_test::x() = 4, link_test::y() = 5, link_test::z() = 6;
    EXPECT_EQ(run("RECORD"), 1);
    ASSERT_EQ(giNumberStagePoints, 2);

    c.clear_lines();
    EXPECT_EQ(run("visit 1"), 1);
    EXPECT_EQ(c.lines(), Strings{"VP,1,1"});
    EXPECT_FLOAT_EQ(link_test::x(), 1);
    EXPECT_EQ(iGetCurrentPointNumber(), 1);

    // A point number must be whole: 1.5 is refused and not cut down to 1.
    for (const char* bad : {"VISIT", "VISIT one", "VISIT 1.5"}) {
        clear_records();
        EXPECT_EQ(run(bad), -1) << bad;
        EXPECT_EQ(dialog_texts("ERROR"), Strings{"Syntax error, use: VISIT N"}) << bad;
    }
    clear_records();
    // A well-formed number without a point gets its own message, and no VP line goes out.
    run("VISIT 9");
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Point 9 is not defined."});
    EXPECT_TRUE(c.lines().empty());
}

TEST_F(StageKeywords, ShiftPointListSeparatesItsArgumentsByBlanks) {
    link_test::PointListScript& c = start_peer();
    ASSERT_EQ(iAddStagePointAt("a", 0, 1, 2, 3), 1);
    ASSERT_EQ(iAddStagePointAt("b", 0, -1, -2, -3), 1);
    c.clear_lines();
    // Only blanks separate the arguments here, so "10,20" is a single one: it reads as 10 for X,
    // and Y is not shifted. X goes from 1 to 11 and from -1 to 9.
    EXPECT_EQ(run("SHIFTPOINTLIST 10,20"), 1);
    EXPECT_EQ(c.lines(),
              (Strings{"DP", "MP,11.0000,2.0000,3.0000,a", "MP,9.0000,-2.0000,-3.0000,b"}));
    c.clear_lines();
    // This shift starts from the result of the first: 11 - 1 = 10 and 2 + 0.5 = 2.5. Two blanks in
    // a row do not make an empty argument.
    EXPECT_EQ(run("SHIFTPOINTLIST -1  0.5"), 1);
    EXPECT_EQ(c.lines_of("MP"),
              (Strings{"MP,10.0000,2.5000,3.0000,a", "MP,8.0000,-1.5000,-3.0000,b"}));
    ASSERT_EQ(giNumberStagePoints, 2);
    EXPECT_FLOAT_EQ(gsStagePoint[1].x, 8);
    EXPECT_EQ(std::string(gsStagePoint[1].label), "b");

    EXPECT_EQ(run("SHIFTPOINTLIST"), -1);
    EXPECT_EQ(dialog_texts("ERROR"), Strings{"Syntax error, use: SHIFTPOINTLIST DELTA_X DELTA_Y"});
    // Deltas that are not finite numbers are refused before anything is sent.
    c.clear_lines();
    // 1e39 is beyond the range of a float, so it counts as not finite, like inf.
    for (const char* line :
         {"SHIFTPOINTLIST inf 0", "SHIFTPOINTLIST 0 nan", "SHIFTPOINTLIST 1e39"}) {
        clear_records();
        EXPECT_EQ(run(line), -1) << line;
        EXPECT_EQ(dialog_texts("ERROR"),
                  Strings{"Syntax error, use: SHIFTPOINTLIST DELTA_X DELTA_Y"})
            << line;
    }
    EXPECT_TRUE(c.lines().empty()) << c.lines()[0];
    EXPECT_FLOAT_EQ(gsStagePoint[1].x, 8);
    // One delta is enough for the syntax, so the next command gets as far as DP.
    c.fail("DP");
    EXPECT_EQ(run("SHIFTPOINTLIST 1"), -1);
    EXPECT_EQ(giNumberStagePoints, 0) << "the count is already 0 when DP fails";
}

TEST_F(StageKeywords, ReplacePointChoosesByNumberThenByPosition) {
    link_test::PointListScript& c = start_peer({{1, 0, 0, 0, 0, "one"}, {2, 50, 60, 70, 0, "two"}});
    fill_table({{1, 0, 0, 0, 0, "one"}, {2, 50, 60, 70, 0, "two"}});
    // This is the X,Y of point 2 with a different Z, so the point can be found by position and
    // still has something to replace.
    c.set_position(50, 60, 75);
    link_test::x() = 50, link_test::y() = 60, link_test::z() = 75;

    // No point 7: the point at the current X,Y.
    EXPECT_EQ(run("REPLACEPOINT 7"), 1);
    EXPECT_EQ(c.lines(), Strings{"CP,2"});
    EXPECT_FLOAT_EQ(gsStagePoint[1].z, 75);
    EXPECT_EQ(std::string(gsStagePoint[1].label), "two");

    // Already there (within 0.001 um): nothing.
    c.clear_lines();
    EXPECT_EQ(run("REPLACEPOINT 2,false"), 1);
    EXPECT_TRUE(c.lines().empty());

    // By number, asked first: No leaves it, Yes replaces.
    WMPushDialogAnswer(2);
    // The queued answer 2 stands for No and 1 for Yes. Declining is no failure, so the status is 1
    // either way.
    EXPECT_EQ(run("REPLACEPOINT 1,Yes"), 1);
    EXPECT_EQ(dialog_texts("QUESTION"), Strings{"Replace point 1 with the current location?"});
    EXPECT_TRUE(c.lines().empty());
    WMPushDialogAnswer(1);
    EXPECT_EQ(run("REPLACEPOINT 1,true"), 1);
    EXPECT_EQ(c.lines(), Strings{"CP,1"});
    EXPECT_EQ(psMacroRunState()->center_pending, 0) << "the centre request ends again";

    // Away from every point: the last matched one.
    c.clear_lines();
    // Point 1 now lies at 50,60 as point 2 does, so X has to move away before the search by
    // position can fail.
    link_test::x() = 500;
    c.set_position(500, 60, 75);
    EXPECT_EQ(run("REPLACEPOINT"), 1);
    EXPECT_EQ(c.lines(), Strings{"CP,1"}) << "point 1 matched last";
}

TEST_F(StageKeywords, ReplacePointWithoutAnyPointWarns) {
    link_test::PointListScript& c = start_peer();
    // Having nothing to replace brings a warning, not an error, and the status stays 1.
    EXPECT_EQ(run("REPLACEPOINT 3"), 1);
    EXPECT_EQ(dialog_texts("WARNING"), Strings{"No currently selected point"});
    EXPECT_TRUE(c.lines().empty());
}

TEST_F(StageKeywords, MarkZSetsTopForBottomAsTheKeypadSends) {
    link_test::PointListScript& c = start_peer();
    c.set_position(0, 0, 3);
    EXPECT_EQ(run("MARK_Z bottom"), 1);
    // The test sets the controller's position and not the program's Z, so the 3 must have been
    // read from the controller. FLT_MAX in the other mark means that it is not set.
    EXPECT_FLOAT_EQ(fGetZTopMark(), 3);
    EXPECT_EQ(fGetZBottomMark(), FLT_MAX);

    // A bottom at 3, then the top marked at 5: top 3, bottom 5.
    stage::reset_stage_controls();
    // The reset has to clear both marks, or the 3 left in the top mark would fail the FLT_MAX
    // check below.
    c.set_position(0, 0, 3);
    EXPECT_EQ(run("MARK_Z TOP"), 1);
    EXPECT_EQ(fGetZTopMark(), FLT_MAX);
    EXPECT_FLOAT_EQ(fGetZBottomMark(), 3);
    c.set_position(0, 0, 5);
    EXPECT_EQ(run("MARK_Z BOTTOM"), 1);
    EXPECT_FLOAT_EQ(fGetZTopMark(), 3);
    EXPECT_FLOAT_EQ(fGetZBottomMark(), 5);
}

TEST_F(StageKeywords, ClearTrailsTellsTheController) {
    link_test::PointListScript& c = start_peer();
    EXPECT_EQ(run("CLEARSTAGETRAILS"), 1);
    EXPECT_EQ(c.lines(), Strings{"CLRTRAIL"});
}

TEST_F(StageKeywords, EmulatorSimulatesTheCompensationAndSections) {
    start_emulator();
    link_test::z() = 4;
    EXPECT_EQ(run("LMCMOVE True"), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 4) << "up 2 um and back";
    MacroRunState* s = psMacroRunState();
    // The target is -2 + 2 * 1.25 = 0.5, the same sum as with a controller, though no controller
    // is there to answer.
    s->section_z_start = -2;
    s->z_counter = 2;
    EXPECT_EQ(run("SECTIONZ 1.25"), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 0.5f);
    EXPECT_TRUE(dialogs().empty());
}

}  // namespace
