// The plate calibration sweep and the focus assist against a scripted
// controller, driven through their buttons without the dialogs.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ccd_record.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_fixture.hpp"
#include "imwin/session.h"

namespace focus_test {
namespace {

// Drives the plate calibration sweep, the focus assist and the stage homing through their button
// functions and compares the lines a scripted controller receives. For the sweep, the script
// answers the start command with progress lines, and a hook called between lines records the
// progress and can press Done at a chosen value. The hook works through file-level variables, so a
// test has to set these before it starts the sweep.
class FocusDialogs : public FocusFixture {};

// Lines received after `word` began, without the frame's ";".
Strings lines_from(const Strings& all, const std::string& word) {
    Strings out;
    bool on = false;
    for (const std::string& l : all) {
        on = on || l.rfind(word, 0) == 0;
        if (on) out.push_back(l);
    }
    return out;
}

std::vector<int> g_progress;
link_test::ScriptedPeer* g_peer = nullptr;
// Progress value at which the hook presses Done; -1 means no press is due.
int g_press_at = -1;

void note_progress() {
    g_progress.push_back(iGetPlateSweepProgress());
    if (g_press_at >= 0 && iGetPlateSweepProgress() == g_press_at) {
        // Cleared before the press, so that a later call at the same progress does not press
        // again.
        g_press_at = -1;
        vPressPlateDone();
        EXPECT_EQ(iPlateSweepRunning(), 1) << "Done only asks for the cancel";
        // What the controller sends after it has seen the "X".
        g_peer->push("PC,30;E\\");
    }
}

TEST_F(FocusDialogs, SweepFollowsTheProgressLinesToTheEndMark) {
    link_test::PointListScript& c = start_unit_with([](const std::string& frame) -> std::string {
        // The "status,x" line leaves the progress at 10 and "pc,55" counts in lower case, so the
        // hook sees 10, 10, 55 and 100.
        if (frame.rfind("SLIO_ZSWEEP", 0) == 0) return "\\SPC,10;status,x;pc,55;EzPC,100;E";
        return "";
    });
    g_progress.clear();
    vSetFocusBetweenLinesHook(note_progress);
    vSetPlateSweepForTests(-20, 30, 0.5f);
    vPressPlateCalibrateFocus();
    EXPECT_EQ(c.lines_of("SLIO_ZSWEEP"),
              Strings{"SLIO_ZSWEEP,-20.000,30.000,0.500,L0_P_all_M_slide"});
    // An "E" without the backslash is no end mark.
    EXPECT_EQ(g_progress, (std::vector<int>{10, 10, 55, 100}));
    EXPECT_EQ(iPlateSweepRunning(), 0);
    EXPECT_EQ(iGetPlateSweepProgress(), 0);
    const Strings after = lines_from(c.lines(), "SLIO_ZSWEEP");
    ASSERT_GE(after.size(), 2u);
    // The sweep ends by moving Z back to 0.
    EXPECT_EQ(after[1], "AZ,0.0,1");
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status").back().rfind("Finished Focus Calibration ", 0), 0u);
}

TEST_F(FocusDialogs, DoneDuringASweepCancelsIt) {
    link_test::PointListScript& c = start_unit_with([](const std::string& frame) -> std::string {
        // This answer holds no end mark, so the sweep is still running when the hook presses Done
        // at 20.
        if (frame.rfind("SLIO_ZSWEEP", 0) == 0) return "\\SPC,10;PC,20;";
        return "";
    });
    g_progress.clear();
    // Set before the sweep starts, because the hook pushes the closing lines through this pointer.
    g_peer = &link_peer();
    g_press_at = 20;
    vSetFocusBetweenLinesHook(note_progress);
    vPressPlateCalibrateFocus();
    EXPECT_EQ(iPlateSweepRunning(), 0);
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status").back().rfind("Focus Calibration canceled after ", 0), 0u);
    // The single "X" went out raw, ahead of the next frame.
    const Strings after = lines_from(c.lines(), "SLIO_ZSWEEP");
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1], "XAZ,0.0,1");
}

TEST_F(FocusDialogs, RefusedSweepCleansUp) {
    link_test::PointListScript& c = start_unit();
    c.fail("SLIO_ZSWEEP");
    vPressPlateCalibrateFocus();
    EXPECT_EQ(iPlateSweepRunning(), 0);
    // Without test values the sweep runs from -500 to 500 in steps of 0.5. The move to Z 0 follows
    // even though the sweep was refused.
    EXPECT_EQ(lines_from(c.lines(), "SLIO_ZSWEEP"),
              (Strings{"SLIO_ZSWEEP,-500.000,500.000,0.500,L0_P_all_M_slide", "AZ,0.0,1"}));
}

TEST_F(FocusDialogs, FocusAssistOnAnAirLensMovesForTheCoverslip) {
    link_test::PointListScript& c = start_unit();
    set_lens(777, "Air", 0.5);
    // A positive window is added to the start command as "12.5"; the -1 set further down leaves
    // the field out.
    ccdstruct->gfFocusWindows[0] = 12.5f;
    c.reply_for("SLIO_FF_VAL", "57.8");
    vPressFocusAssistStart();
    vPollFocusAssistOnce();
    // The reply "57.8" is cut to 57, not rounded to 58.
    EXPECT_EQ(iGetFocusAssistValue(), 57);
    // A second press of Start ends the run, and the stage takes back its first move with the
    // opposite sign. The move is about 0.66 of the thickness: 112.21 for the default 170, and
    // 66.01 for the 100 set below.
    vPressFocusAssistStart();
    EXPECT_EQ(c.lines(), (Strings{"RZ,112.21,1", "SLIO_FINDFOCUS,1,12.5", "SLIO_FF_VAL",
                                  "SLIO_FINDFOCUS,0", "RZ,-112.21,1"}));

    // Done while running ends the run the same way.
    c.clear_lines();
    vSetFocusAssistThickness(100);
    ccdstruct->gfFocusWindows[0] = -1;
    vPressFocusAssistStart();
    vPressFocusAssistDone();
    EXPECT_EQ(c.lines(),
              (Strings{"RZ,66.01,1", "SLIO_FINDFOCUS,1", "SLIO_FINDFOCUS,0", "RZ,-66.01,1"}));
}

// The bar stays within 0..100 and the stored thickness within the field's
// 0..500, since it becomes a stage move.
TEST_F(FocusDialogs, FocusAssistKeepsTheBarAndTheThicknessInTheirRanges) {
    link_test::PointListScript& c = start_unit();
    set_lens(778, "oil", 1.4);
    vPressFocusAssistStart();
    for (const auto& [reply, value] : std::vector<std::pair<std::string, int>>{
             {"250", 100}, {"-4", 0}, {"99999999999999999999999", 100}, {"42", 42}}) {
        // Replies outside the bar are clamped, so 250 gives 100 and -4 gives 0. The 23-digit reply
        // is too large for an integer and must still end at 100.
        c.reply_for("SLIO_FF_VAL", reply);
        vPollFocusAssistOnce();
        EXPECT_EQ(iGetFocusAssistValue(), value) << reply;
    }
    vPressFocusAssistStart();
    for (const auto& [stored, thickness] :
         std::vector<std::pair<std::string, float>>{{"", 170.0f},
                                                    {"120.5", 120.5f},
                                                    {"nan", 170.0f},
                                                    {"inf", 170.0f},
                                                    {"600", 170.0f},
                                                    {"-1", 170.0f}}) {
        // An unusable thickness is replaced and not clamped: 600 gives the default 170, not the
        // upper limit of 500.
        IWSetConfig("K3D_FOCUS_ASSIST_COVERSLIP", stored.c_str());
        EXPECT_FLOAT_EQ(fGetFocusAssistStoredThickness(), thickness) << stored;
    }
    IWSetConfig("K3D_FOCUS_ASSIST_COVERSLIP", "");
}

TEST_F(FocusDialogs, FocusAssistOnAnOilLensSendsNoMoves) {
    link_test::PointListScript& c = start_unit();
    set_lens(778, "oil", 1.4);
    vPressFocusAssistStart();
    vPressFocusAssistStart();
    // The oil lens needs no correction for the coverslip, so neither the start nor the stop sends
    // an RZ line.
    EXPECT_EQ(c.lines(), (Strings{"SLIO_FINDFOCUS,1", "SLIO_FINDFOCUS,0"}));
}

TEST_F(FocusDialogs, HomeStageZMovesToZeroAndReadsZ) {
    link_test::PointListScript& c = start_unit();
    vHomeStageZ_cb(nullptr);
    const Strings lines = c.lines();
    // The move and its "WFS" must be followed by at least one more line, for reading Z back.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AZ,0.0,1");
    EXPECT_EQ(lines[1], "WFS");
}

}  // namespace
}  // namespace focus_test
