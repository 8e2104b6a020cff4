// SLFOCUS and the focus-hold entry points against a scripted controller
// and in emulator mode.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_fixture.hpp"
#include "lvlens/lvlens.h"
#include "core/macro_run_state.h"
#include "stage/stage_points.h"

namespace focus_test {
namespace {

using link_test::PeerPoint;

// Runs SLFOCUS lines and calls the entry points directly, then compares the traces they leave: the
// lines the scripted controller received, the messages by kind, and the stage point table. Replies
// and failures are scripted before the command that meets them, and records are cleared between
// steps so that a comparison sees one command's effect. The emulator case has no scripted peer and
// looks at return values and messages instead.
const std::string kMicro(1, char(181));

class FocusHold : public FocusFixture {};

// One command line and the only SLIO line it may cause.
struct MaintainCase {
    const char* line;
    const char* sent;
};

TEST_F(FocusHold, MaintainArgumentsFillTheirDefaults) {
    const MaintainCase cases[] = {
        {"SLFOCUS Maintain", "SLIO_MAINTAIN,0,0.1000,1,0.1000"},
        {"SLFOCUS Maintain,0.5", "SLIO_MAINTAIN,0,0.5000,1,0.5000"},
        {"SLFOCUS Maintain,0.5,3,-1", "SLIO_MAINTAIN,0,0.5000,3,0.5000"},
        {"SLFOCUS maintain,0.5,3,0.25", "SLIO_MAINTAIN,0,0.5000,3,0.2500"},
        // Numbers that are not finite, or iterations beyond an int, keep
        // the defaults.
        {"SLFOCUS Maintain,nan,1e30,inf", "SLIO_MAINTAIN,0,0.1000,1,0.1000"},
        {"SLFOCUS Maintain,0.5,-1e12", "SLIO_MAINTAIN,0,0.5000,1,0.5000"},
        {"SLFOCUS Maintain,1e300,2", "SLIO_MAINTAIN,0,0.1000,2,0.1000"},
    };
    link_test::PointListScript& c = start_unit();
    for (const MaintainCase& k : cases) {
        c.clear_lines();
        EXPECT_EQ(run(k.line), 1) << k.line;
        EXPECT_EQ(slio_lines(), Strings{k.sent}) << k.line;
    }
}

TEST_F(FocusHold, MaintainRepliesAreCorrectionsOrNoMove) {
    struct Case {
        const char* reply;
        const char* status;
    } cases[] = {
        {"0.05,0", "Steadyline measured 0.050 \xb5m (no move)"},
        {"0.3", "Steadyline correction 0.300 \xb5m (i=-1)"},
        {"0.05,2", "Steadyline correction 0.050 \xb5m (i=2)"},
        {"0.3,0", "Steadyline measured 0.300 \xb5m (no move)"},
        {"0,-1", "Steadyline measured 0.000 \xb5m (no move)"},
    };
    link_test::PointListScript& c = start_unit();
    for (const Case& k : cases) {
        c.reply_for("SLIO_MAINTAIN", k.reply);
        clear_records();
        EXPECT_EQ(run("SLFOCUS Maintain"), 1) << k.reply;
        const Strings status = messages("status");
        // The result comes first, then the line with the time taken.
        ASSERT_EQ(status.size(), 2u) << k.reply;
        EXPECT_EQ(status[0], k.status);
        EXPECT_EQ(status[1].rfind("SLFOCUS Maintain took ", 0), 0u) << status[1];
    }
}

TEST_F(FocusHold, CorrectionAtAMarkedPointMovesThePointAndLogsWhileAMacroRuns) {
    link_test::PointListScript& c = start_unit({{4, 10, 20, 30, 0, "well"}});
    fill_table({{4, 10, 20, 30, 0, "well"}});
    // The peer reports the height after the correction: the point's 30 plus the 1.5 in the reply
    // below. The table must take over this 31.5.
    c.set_position(10, 20, 31.5);
    // The program's own idea of X and Y has to match the point, otherwise the command would go out
    // with set-point ID 0.
    link_test::x() = 10;
    link_test::y() = 20;
    c.reply_for("SLIO_MAINTAIN", "1.5,2");
    link_test::set_macro_running(1);
    // Two separate flags stand for a running macro, the link fixture's and the run state's; the
    // latter is cleared right after the command because it outlives this test.
    psMacroRunState()->running = 1;
    EXPECT_EQ(run("SLFOCUS Maintain,0.5,3"), 1);
    psMacroRunState()->running = 0;
    // The point's first set-point ID is 1.
    EXPECT_EQ(c.lines_of("SLIO_MAINTAIN"), Strings{"SLIO_MAINTAIN,1,0.5000,3,0.5000"});
    // The point is replaced under its point ID 4, which is not the set-point ID 1 sent with
    // SLIO_MAINTAIN.
    EXPECT_EQ(c.lines_of("CP"), Strings{"CP,4"});
    EXPECT_FALSE(c.lines_of("C").empty()) << "the position is read again";
    ASSERT_EQ(giNumberStagePoints, 1);
    EXPECT_FLOAT_EQ(gsStagePoint[0].z, 31.5f);
    EXPECT_EQ(gsStagePoint[0].calibrated, 1);
    EXPECT_EQ(gsStagePoint[0].setPointId, 1);
    EXPECT_EQ(messages("point-note"), Strings{"Steadyline correction 1.500 microns"});
    EXPECT_FLOAT_EQ(gsStagePoint[0].z, 31.5f);
}

TEST_F(FocusHold, HoldAndMaintainDefersTheLineWithItsEstimate) {
    link_test::PointListScript& c = start_unit();
    EXPECT_EQ(run("SLFOCUS HoldAndMaintain,0.2,4"), 1);
    const char* line = nullptr;
    int ms = 0;
    vGetDeferredSLIOMaintain(&line, &ms);
    ASSERT_NE(line, nullptr);
    // The deferred text is a complete command with the defaults filled in: the absent third
    // argument repeats 0.2.
    EXPECT_STREQ(line, "SLFOCUS Maintain,0.2000,4,0.2000");
    EXPECT_EQ(ms, 700);
    // Deferring sends nothing; the line is only kept for whoever asks for it.
    EXPECT_TRUE(c.lines().empty());
    // Freeing the sweep data also drops the deferred line, after which the getter gives a null
    // line and 0 ms.
    vFreeFocusSweepData();
    vGetDeferredSLIOMaintain(&line, &ms);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(ms, 0);
}

TEST_F(FocusHold, EnableLUTNeedsAPlateAndAStoredSweep) {
    link_test::PointListScript& c = start_unit();
    set_lens(1234, "oil", 1.4);
    EXPECT_EQ(run("SLFOCUS EnableLUT"), -1);
    ASSERT_EQ(messages("warning").size(), 1u);
    EXPECT_EQ(messages("warning")[0].rfind("Steadyline calibration information (LUT) for\nthe "
                                           "current Lens/Polychroic/Plate combination not found.",
                                           0),
              0u);
    EXPECT_TRUE(c.lines().empty()) << "nothing is sent without a plate";

    // With plate type 3 the table ID becomes L1234_P_all_M3: the lens, "all" as no polychroic is
    // loaded, and the plate. The sweep is read only if the controller answers 1 to the search; on
    // 0 the command stops after SLIO_LUT_FIND and warns.
    vSetCurrentPlateTypeForTests(3);
    c.reply_for("SLIO_LUT_FIND", "1");
    clear_records();
    EXPECT_EQ(run("SLFOCUS EnableLUT"), 1);
    EXPECT_EQ(slio_lines(),
              (Strings{"SLIO_LUT_FIND,L1234_P_all_M3", "SLIO_READSWEEP,L1234_P_all_M3"}));

    c.reply_for("SLIO_LUT_FIND", "0");
    clear_records();
    EXPECT_EQ(run("SLFOCUS EnableLUT"), -1);
    EXPECT_EQ(slio_lines(), Strings{"SLIO_LUT_FIND,L1234_P_all_M3"});
    EXPECT_EQ(messages("warning").size(), 1u);
}

TEST_F(FocusHold, LookUpTableIdReplacesSeparatorsAndNamesSlides) {
    link_test::PointListScript& c = start_unit();
    set_lens(60, "oil", 1.4);
    // The position reply 8 matches the last field of the second entry, so its name goes into the
    // ID. The slash, dot, ampersand and bar in it each turn into an underscore.
    c.reply_for("GET_MT", "2,Quad,410,1-2,3-4,7,Di01/R405.v2&x|y,488,1-2,3-4,8");
    c.reply_for("MT_GET_POS", "8");
    ASSERT_EQ(iLoadMTFilters(0), 1);
    // Plate type 0, the fixture's start value, gives "_slide" in place of a number.
    EXPECT_STREQ(cGetSLIOLutId(), "L60_P_Di01_R405_v2_x_y_M_slide");
    vSetCurrentPlateTypeForTests(12);
    EXPECT_STREQ(cGetSLIOLutId(), "L60_P_Di01_R405_v2_x_y_M12");
    // Once the filters are freed, no polychroic is known and the ID falls back to "all".
    vFreeMTFilters();
    EXPECT_STREQ(cGetSLIOLutId(), "L60_P_all_M12");
}

TEST_F(FocusHold, BadArgumentsFail) {
    // start_peer rather than start_unit, which would mark the unit as present.
    link_test::PointListScript& c = start_peer();
    vSetSLIOPresenceForTests(0);
    EXPECT_EQ(run("SLFOCUS Maintain"), -1) << "no unit";
    vSetSLIOPresenceForTests(1);
    EXPECT_EQ(run("SLFOCUS"), -1) << "no text";
    EXPECT_TRUE(dialogs().empty()) << "both silent";
    EXPECT_EQ(run("SLFOCUS Refocus"), -1) << "unknown mode";
    EXPECT_TRUE(dialogs().empty());
    // A lone comma counts as text with an empty argument, so unlike the bare command it brings up
    // the usage warning.
    EXPECT_EQ(run("SLFOCUS ,"), -1);
    ASSERT_EQ(messages("warning").size(), 1u);
    EXPECT_EQ(messages("warning")[0].rfind("A command argument is required to SLFOCUS\nUsage: ", 0),
              0u);
    EXPECT_TRUE(c.lines().empty());
}

// MeasureLUT and MoveLUT fail on the same controller word, SLIO_LUT_MOVE, yet show different
// messages, so the text has to follow the mode and not the word. Measure and Maintain share one
// text.
TEST_F(FocusHold, ControllerErrorsShowTheModesMessage) {
    struct Case {
        const char* line;
        const char* word;
        const char* message;
    } cases[] = {
        {"SLFOCUS Measure", "SLIO_MEASURE", "Unable to perform Steadyline measurement"},
        {"SLFOCUS Maintain", "SLIO_MAINTAIN", "Unable to perform Steadyline measurement"},
        {"SLFOCUS Calibrate", "SLIO_SET", "Unable to perform Steadyline calibration"},
        {"SLFOCUS MeasureLUT", "SLIO_LUT_MOVE", "Unable to perform Steadyline LUT measurement"},
        {"SLFOCUS MoveLUT", "SLIO_LUT_MOVE", "Unable to perform Steadyline LUT move"},
    };
    link_test::PointListScript& c = start_unit({{1, 0, 0, 5, 0, "a"}});
    fill_table({{1, 0, 0, 5, 0, "a"}});
    for (const Case& k : cases) {
        c.reply_for("", "");
        c.fail(k.word);
        clear_records();
        EXPECT_EQ(run(k.line), -1) << k.line;
        EXPECT_EQ(messages("error"), Strings{k.message}) << k.line;
        // A failed command must leave the point alone both on the controller and in the table,
        // which the checks after the loop confirm.
        EXPECT_TRUE(c.lines_of("CP").empty()) << "the point is kept";
    }
    EXPECT_EQ(gsStagePoint[0].calibrated, 0);
    EXPECT_FLOAT_EQ(gsStagePoint[0].z, 5.0f);
}

TEST_F(FocusHold, CalibrateStepIsTheDepthOfFieldAtLeastATenthOfAMicronTwice) {
    link_test::PointListScript& c = start_unit({{1, 0, 0, 5, 0, "a"}, {2, 50, 0, 5, 0, "b"}});
    fill_table({{1, 0, 0, 5, 0, "a"}, {2, 50, 0, 5, 0, "b"}});
    set_lens(4321, "air", 0.3);
    const double dof = LVL_dCalcDepthOfField_um(4321, 500.0);
    // Keeps the case meaningful: with a depth at or below 0.2 the lower limit would be sent and
    // the calculated value never tested.
    ASSERT_GT(dof, 0.2);
    char expected[64];
    std::snprintf(expected, sizeof expected, "SLIO_SET,1,%.3f", dof);
    EXPECT_EQ(run("SLFOCUS Calibrate"), 1);
    EXPECT_EQ(slio_lines(), Strings{expected});
    EXPECT_EQ(gsStagePoint[0].calibrated, 1) << "the point the stage stands at";
    ASSERT_EQ(messages("status").size(), 1u);
    EXPECT_EQ(messages("status")[0].rfind("SLFOCUS Calibrate took ", 0), 0u);

    // A numbered point gets the next ID; a small factor stops at 0.2.
    vSetSLIOCalibrateStepFactor(0.01f);
    c.clear_lines();
    EXPECT_EQ(run("SLFOCUS Calibrate,2"), 1);
    EXPECT_EQ(slio_lines(), Strings{"SLIO_SET,2,0.200"});
    // The first calibration used up ID 1, so the second point gets 2.
    EXPECT_EQ(gsStagePoint[1].setPointId, 2);
    // Away from every point the ID is 0.
    link_test::x() = 25;
    c.clear_lines();
    EXPECT_EQ(run("SLFOCUS Calibrate"), 1);
    EXPECT_EQ(slio_lines(), Strings{"SLIO_SET,0,0.200"});
}

// These calls return 0 on success and 1 on failure, unlike run(), which gives 1 and -1. A first
// argument of 0 moves by the table, 1 maintains.
TEST_F(FocusHold, PointCorrectionMovesByTheTableOrMaintains) {
    link_test::PointListScript& c = start_unit();
    c.set_position(1, 2, 7.25);
    float z = 0;
    EXPECT_EQ(iSLIOFocusAtPoint(0, 1, 0, &z, 0.1f, 0.1f, 0.0f), 0);
    EXPECT_EQ(slio_lines(), Strings{"SLIO_LUT_MOVE,1,0"});
    // The height comes from the controller's position, set to 7.25 above, and not from the reply
    // to the move.
    EXPECT_FLOAT_EQ(z, 7.25f);

    c.clear_lines();
    // The height pointer may be null. The offset 12.5 is sent as an absolute Z move, followed by
    // WFS, before the unit maintains; the 5 arrives as the iteration count.
    EXPECT_EQ(iSLIOFocusAtPoint(1, 5, 1, nullptr, 0.1f, 0.1f, 12.5f), 0);
    const Strings lines = c.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "AZ,12.500,1");
    EXPECT_EQ(lines[1], "WFS");
    EXPECT_EQ(slio_lines(), Strings{"SLIO_MAINTAIN,0,0.1000,5,0.1000"});

    c.fail("SLIO_LUT_MOVE");
    clear_records();
    EXPECT_EQ(iSLIOFocusAtPoint(0, 1, 0, &z, 0.1f, 0.1f, 0.0f), 1);
    EXPECT_EQ(messages("error"), Strings{"Unable to perform Steadyline LUT measurement"});
}

TEST_F(FocusHold, EmulatorAnswersForTheUnit) {
    start_emulator();
    work().unsetenv("K3D_TEST_NO_SLIO");
    EXPECT_EQ(iIsSLIOPresent(), 1);
    for (const char* off : {"true", "T"}) {
        // Goes back to undecided, so that the next iIsSLIOPresent reads the variable again instead
        // of using a presence already set.
        vSetSLIOPresenceForTests(-1);
        work().setenv("K3D_TEST_NO_SLIO", off);
        EXPECT_EQ(iIsSLIOPresent(), 0) << off;
    }
    vSetSLIOPresenceForTests(-1);
    // Only a true value switches the unit off; "no" leaves it present although the variable is
    // set.
    work().setenv("K3D_TEST_NO_SLIO", "no");
    EXPECT_EQ(iIsSLIOPresent(), 1);

    // The emulator's answers alternate 0, 1, 0, so an extra call before or between these would
    // shift the results.
    EXPECT_EQ(iSLIOFindLUT(), 0);
    EXPECT_EQ(iSLIOFindLUT(), 1);
    EXPECT_EQ(iSLIOFindLUT(), 0);

    EXPECT_EQ(run("SLFOCUS Maintain"), 1);
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status")[0], "Steadyline correction 0.333 \xb5m (i=2)");
}

TEST_F(FocusHold, MaintenanceFlagFollowsEnableAndDisable) {
    start_unit();
    EXPECT_EQ(iGetSLIOMaintenanceEnabled(), 0);
    EXPECT_EQ(run("SLFOCUS Enable"), 1);
    EXPECT_EQ(iGetSLIOMaintenanceEnabled(), 1);
    // Mode words match in any case. The flag is read through the getter above and as the global
    // here.
    EXPECT_EQ(run("SLFOCUS DISABLE"), 1);
    EXPECT_EQ(giIsSLIOMaintenanceEnabled, 0);
}

TEST_F(FocusHold, ReplacingAPointWithRecalibrationCalibratesIt) {
    link_test::PointListScript& c = start_unit({{3, 0, 0, 5, 0, "a"}});
    fill_table({{3, 0, 0, 5, 0, "a"}});
    set_lens(31, "oil", 1.4);
    // In the first round calibration fails, and the point must stay uncalibrated even though the
    // update itself ran.
    c.fail("SLIO_SET");
    iUpdatePointListItem(0, 1);
    EXPECT_EQ(gsStagePoint[0].calibrated, 0);
    c.reply_for("", "");
    // Drops the failed round's lines, so the single CP and SLIO_SET expected below belong to the
    // second call.
    c.clear_lines();
    iUpdatePointListItem(0, 1);
    // The call takes the table index 0, but the controller is addressed by the point's ID 3.
    EXPECT_EQ(c.lines_of("CP"), Strings{"CP,3"});
    ASSERT_EQ(slio_lines().size(), 1u);
    EXPECT_EQ(slio_lines()[0].rfind("SLIO_SET,1,", 0), 0u) << slio_lines()[0];
    EXPECT_EQ(gsStagePoint[0].calibrated, 1);
}

}  // namespace
}  // namespace focus_test
