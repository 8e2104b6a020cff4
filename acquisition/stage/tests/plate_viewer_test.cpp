// The plate viewer's selection, point generation, well visits, undo and
// refusals on a 96-well plate from a temporary install base, against the
// scripted point-list controller.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/Xm.h>

#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "focus/focus_testing.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/plate_viewer.h"
#include "stage/scan_overlays.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"

namespace {

// Plate geometry in micrometres, repeated as text in the database written by SetUp; the two must
// agree. The origin is the centre of A1, and wells 6400 wide at a spacing of 9000 leave gaps of
// 2600 between them.
constexpr float kOriginX = 14380, kOriginY = 11240, kSpacing = 9000, kSize = 6400;

// Fixture that gives each test its own install base with one plate type, an empty selection and
// the viewer in select mode. The viewer and the overlays keep their state in the program, outside
// the fixture object, so both SetUp and TearDown reset them.
class PlateViewer : public stage_test::StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        const std::string config = work().file("base") + "/config";
        std::filesystem::create_directories(config);
        work().setenv("CT_BASE", work().file("base"));
        IWSetConfig("CT_BASE", work().file("base").c_str());  // over a base read before
        ct_test::write_file(config + "/scan_overlays.txt", "Format = 2\nType Number = 96\n");
        ct_test::write_file(config + "/scan_overlays_standard_db.txt",
                            "Type Number = 96\nName = 96 Well Plate\nOrigin X = 14380\n"
                            "Origin Y = 11240\nSize X = 6400\nSize Y = 6400\nSpacing X = 9000\n"
                            "Spacing Y = 9000\nColumns = 12\nRows = 8\nLabel = 1\n");
        // The reset comes before the load so that plates read by an earlier test are dropped and
        // the files just written are the ones used.
        vResetScanOverlays();
        vResetPlateViewer();
        ASSERT_EQ(iLoadScanOverlays(), 1);
        vClearWellStates(96);
        vSetPlateViewerMode(PLATE_VIEWER_SELECT);
    }
    void TearDown() override {
        // Plate type, focus-hold presence and run state are global to the process and would leak
        // into the next test. They are put back before the base fixture takes its own parts down.
        vSetCurrentPlateTypeForTests(0);
        vSetSLIOPresenceForTests(-1);
        vResetPlateViewer();
        vResetScanOverlays();
        psMacroRunState()->running = 0;
        StageFixture::TearDown();
    }
    // Plate coordinates of the centre of a well ("C4": row C, column 4).
    static float cx(int column) { return kOriginX + (column - 1) * kSpacing; }
    static float cy(char row) { return kOriginY + (row - 'A') * kSpacing; }
    // A click is a rubber band whose two corners coincide, so clicks and drags go through the same
    // release function.
    void click(float x, float y, int add = 0, int remove = 0) {
        vPlateViewerRelease(x, y, x, y, add, remove);
    }
    void click_well(const char* well, int add = 0) {
        // The row letter is skipped and the rest read as a decimal number, so "A01" and "A1" mean
        // the same well.
        click(cx(std::atoi(well + 1)), cy(well[0]), add);
    }
    // The selected wells as names, in table order.
    std::vector<std::string> selected() {
        int n = 0;
        const WellState* wells = psGetWellStates(&n);
        std::vector<std::string> out;
        // The states lie row by row with 12 columns to a row. Index 28, for example, is row 28 /
        // 12 = 2 and column 28 % 12 = 4, both from zero, which is well C05.
        for (int i = 0; i < n; ++i)
            if (wells[i].selected) out.push_back(pcWellName(96, i / 12, i % 12));
        return out;
    }
    // Builds the names with two digits, as pcWellName does, so that the vectors can be compared
    // directly.
    static std::vector<std::string> row(char r) {
        std::vector<std::string> out;
        for (int k = 1; k <= 12; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "%c%02d", r, k);
            out.push_back(name);
        }
        return out;
    }
};

TEST_F(PlateViewer, RowsAndColumnsAreChosenBesideThePlate) {
    // Halfway between the plate's edge and the first column of wells: (14380 - 3200) / 2 = 5590.
    // The line above the plate is found the same way, at 4020.
    const float left_of_plate = (kOriginX - kSize / 2) / 2;
    const float above_plate = (kOriginY - kSize / 2) / 2;
    click_well("A01");
    click(left_of_plate, cy('C'));
    EXPECT_EQ(selected(), row('C'));
    // Shift adds row B; Shift+Control removes row C and keeps B.
    click(left_of_plate, cy('B'), 1);
    click(left_of_plate, cy('C'), 1, 1);
    EXPECT_EQ(selected(), row('B'));
    // Between two rows' bands nothing is chosen, and the selection is gone.
    click(left_of_plate, cy('B') + kSpacing / 2);
    EXPECT_TRUE(selected().empty());
    click(cx(3), above_plate);
    EXPECT_EQ(selected(),
              (std::vector<std::string>{"A03", "B03", "C03", "D03", "E03", "F03", "G03", "H03"}));
    EXPECT_EQ(iGetWellsModified(), 1);
}

TEST_F(PlateViewer, ClicksAndRubberBandsPickWholeWells) {
    click_well("B02");
    EXPECT_EQ(selected(), std::vector<std::string>{"B02"});
    click_well("D05", 1);
    EXPECT_EQ(selected(), (std::vector<std::string>{"B02", "D05"}));
    // Shift-click on a selected well unselects it.
    click_well("B02", 1);
    EXPECT_EQ(selected(), std::vector<std::string>{"D05"});
    // A drag that wholly covers B2 to C4.
    const float m = 100;
    vPlateViewerRelease(cx(2) - kSize / 2 - m, cy('B') - kSize / 2 - m, cx(4) + kSize / 2 + m,
                        cy('C') + kSize / 2 + m, 0, 0);
    EXPECT_EQ(selected(), (std::vector<std::string>{"B02", "B03", "B04", "C02", "C03", "C04"}));
    // Drawn the other way round and cutting columns 2 and 4: column 3 lies inside.
    vPlateViewerRelease(cx(4), cy('C') + kSize / 2 + m, cx(2), cy('B') - kSize / 2 - m, 0, 0);
    EXPECT_EQ(selected(), (std::vector<std::string>{"B03", "C03"}));
    // From centre to centre no well lies wholly inside.
    vPlateViewerRelease(cx(2), cy('B'), cx(3), cy('C'), 0, 0);
    EXPECT_TRUE(selected().empty());
}

TEST_F(PlateViewer, UndoRestoresThePreviousSelectionOnce) {
    EXPECT_EQ(iPlateUndoAvailable(), 0);
    click_well("A01");
    click_well("H12", 1);
    // A click without Shift replaces the two selected wells, and this is the step that the undo
    // takes back.
    click_well("C03");
    EXPECT_EQ(iPlateUndoAvailable(), 1);
    vUndoPlateSelection();
    EXPECT_EQ(selected(), (std::vector<std::string>{"A01", "H12"}));
    EXPECT_EQ(iPlateUndoAvailable(), 0);
    // There is a single level of undo: once used, a further call leaves the selection alone and
    // does not step back to A01 by itself.
    vUndoPlateSelection();
    EXPECT_EQ(selected(), (std::vector<std::string>{"A01", "H12"}));
}

TEST_F(PlateViewer, GeneratedPointsRunSerpentineAtTheWellCentres) {
    start_peer({{1, 5, 5, 5, 0, "old"}});
    iLoadPointsFromController();
    for (const char* well : {"A01", "A03", "B02", "D01", "D05"}) click_well(well, 1);
    // Closing is allowed because the confirmation is answered with yes when the test has queued no
    // other answer.
    EXPECT_EQ(iClosePlateViewer(), 1);  // asked: modified
    ASSERT_EQ(dialog_texts("CONFIRM").size(), 1u);
    EXPECT_EQ(dialog_texts("CONFIRM")[0],
              "You have modified the selected wells but\nnot generated a new plate point "
              "list.\n\nAre you sure you want to close the Plate Viewer?");
    peer().clear_lines();
    vGeneratePlatePoints();
    std::vector<std::string> sent;
    // Keeps the commands that change the controller's list. The prefix with its comma matches MP
    // lines that carry coordinates, and DP has to come first so that the old point is gone before
    // the new ones are added.
    for (const std::string& line : peer().lines())
        if (line == "DP" || line.rfind("MP,", 0) == 0) sent.push_back(line);
    std::vector<std::string> expected{"DP"};
    // Row A left to right, B right to left, D (after the empty row C) left to right.
    const struct {
        const char* name;
        int column;
        // The direction turns at each row that holds selected wells, not at each row of the plate.
        // Counted by plate rows, D would be the fourth and run right to left; since C is empty, D
        // is the third row visited and runs left to right.
        char row;
    } order[] = {
        {"A01", 1, 'A'}, {"A03", 3, 'A'}, {"B02", 2, 'B'}, {"D01", 1, 'D'}, {"D05", 5, 'D'}};
    for (const auto& w : order) {
        char line[96];
        // The plate's centre (63880, 42740) is the stage's zero, and x runs opposite on the two.
        // A01 at (14380, 11240) therefore becomes 63880 - 14380 = 49500 and 11240 - 42740 =
        // -31500.
        std::snprintf(line, sizeof line, "MP,%.4f,%.4f,%.4f,%s", 63880 - cx(w.column),
                      cy(w.row) - 42740, 0.0, w.name);
        expected.push_back(line);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(giNumberStagePoints, 5);
    // Generating the list clears the modified flag, which is why the second close asks nothing.
    EXPECT_EQ(iGetWellsModified(), 0);
    clear_records();
    EXPECT_EQ(iClosePlateViewer(), 1);
    EXPECT_TRUE(dialog_texts("CONFIRM").empty());
    EXPECT_TRUE(dialog_texts("WARNING").empty());
}

TEST_F(PlateViewer, GeneratingWithoutSelectionWarns) {
    start_peer({});
    vGeneratePlatePoints();
    EXPECT_EQ(dialog_texts("WARNING"), std::vector<std::string>{"No wells are selected."});
}

TEST_F(PlateViewer, VisitMovesToTheWellOrVisitsItsPoint) {
    // The point labelled B01 is stored at the origin, away from the well's real place. Visiting
    // B01 by VP shows that the well is matched by label and not by position.
    start_peer({{4, 0, 0, 0, 0, "B01"}});
    iLoadPointsFromController();
    record_keywords({"CCD"});
    vSetPlateViewerMode(PLATE_VIEWER_VISIT);
    click_well("A01");
    EXPECT_EQ(peer().lines_of("AXY"), std::vector<std::string>{"AXY,49500.000,-31500.000,1"});
    click_well("B01");
    EXPECT_EQ(peer().lines_of("VP"), std::vector<std::string>{"VP,4,1"});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"CCD", "CCD"}));
    // Outside every well nothing happens.
    click(cx(1) + kSpacing / 2, cy('A'));
    EXPECT_EQ(peer().lines_of("AXY").size(), 1u);
}

// With the focus toggle on, the first visit enables the plate's look-up
// table and calibrates; each visit then waits for the stage, moves Z by the
// table and takes an image; a table no longer found turns the toggle off.
TEST_F(PlateViewer, FocusHoldVisitsEnableTheTableOnceAndMoveByIt) {
    // The reference stays valid for the whole test, so replies can be changed and lines cleared
    // between visits.
    link_test::PointListScript& c = start_peer();
    c.reply_for("SLIO_LUT_FIND", "1");
    vSetSLIOPresenceForTests(1);
    vSetCurrentPlateTypeForTests(96);
    record_keywords({"CCD"});
    vSetPlateViewerMode(PLATE_VIEWER_VISIT);
    vSetPlateSteadyline(1);
    // Reduces the traffic to the stage and focus commands in the order sent. Moves are kept whole
    // to check the target; for the focus commands the bare word is enough, because their order is
    // what is being tested.
    auto focus_lines = [&] {
        std::vector<std::string> out;
        for (const std::string& line : c.lines()) {
            const std::string word = line.substr(0, line.find(','));
            if (word == "AXY" || word == "WFS" || word.rfind("SLIO_", 0) == 0)
                out.push_back(word == "AXY" ? line : word);
        }
        return out;
    };
    // Drops what switching the toggle on may have sent, so the next comparison starts with the
    // visit's own move.
    c.clear_lines();
    click_well("A01");
    EXPECT_EQ(focus_lines(),
              (std::vector<std::string>{"AXY,49500.000,-31500.000,1", "SLIO_LUT_FIND",
                                        "SLIO_READSWEEP", "SLIO_SET", "WFS", "SLIO_LUT_MOVE"}));
    c.clear_lines();
    // The table is looked up again, but the sweep and the setting are not repeated. The target is
    // 63880 - 23380 = 40500.
    click_well("A02");
    EXPECT_EQ(focus_lines(), (std::vector<std::string>{"AXY,40500.000,-31500.000,1",
                                                       "SLIO_LUT_FIND", "WFS", "SLIO_LUT_MOVE"}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"CCD", "CCD"}));
    EXPECT_TRUE(dialog_texts("WARNING").empty());

    // A lens change forgets the table's state: the next visit enables and
    // calibrates again.
    char lens[] = "60x Oil";
    // The lens list is swapped for a local one holding the single name that lens_com is given. The
    // old pointer and count go back straight after the call, since the local array ends with the
    // test.
    char* lenses[] = {lens, nullptr};
    char** kept_lenses = ccdstruct->gcLensNames;
    const int kept_count = ccdstruct->giNumLenses;
    ccdstruct->gcLensNames = lenses;
    ccdstruct->giNumLenses = 1;
    lens_com(lens);
    ccdstruct->gcLensNames = kept_lenses;
    ccdstruct->giNumLenses = kept_count;
    c.clear_lines();
    click_well("A02");
    EXPECT_EQ(focus_lines(),
              (std::vector<std::string>{"AXY,40500.000,-31500.000,1", "SLIO_LUT_FIND",
                                        "SLIO_READSWEEP", "SLIO_SET", "WFS", "SLIO_LUT_MOVE"}));
    EXPECT_EQ(recorded().size(), 3u);

    // From here the controller reports no table. The stage has already moved when this is found
    // out, so the visit stops after the look-up: no wait, no Z move and no image.
    c.reply_for("SLIO_LUT_FIND", "0");
    c.clear_lines();
    click_well("A03");
    EXPECT_EQ(focus_lines(),
              (std::vector<std::string>{"AXY,31500.000,-31500.000,1", "SLIO_LUT_FIND"}));
    EXPECT_EQ(recorded().size(), 3u) << "no image without the table";
    ASSERT_EQ(dialog_texts("WARNING").size(), 1u);
    EXPECT_EQ(dialog_texts("WARNING")[0].rfind("Steadyline calibration information (LUT)", 0), 0u);
}

TEST_F(PlateViewer, ControlsRefuseWhileAnExperimentRuns) {
    psMacroRunState()->running = 1;
    struct Case {
        // Plain function pointers suffice because none of the lambdas in the table captures
        // anything.
        void (*action)();
        const char* warning;
    };
    const Case cases[] = {
        {vGeneratePlatePoints, "You can't generate a point list\nwhile an experiment is running."},
        {vSyncPlateViewer, "You can't synchronize the point list\nwhile an experiment is running."},
        {vUndoPlateSelection, "You can't Undo a selection while\nan experiment is running."},
        {vCenterPlateStage, "You can't center the stage while\nan experiment is running."},
        {[] { vSetPlateSteadyline(1); },
         "You can't change Steadyline Settings\nwhile an experiment is running."},
        {vSetPlateZ, "You can't change Steadyline Settings\nwhile an experiment is running."},
        {[] {
             // The fixture starts in select mode, so the mode is changed first to reach the
             // refusal that belongs to a visit.
             vSetPlateViewerMode(PLATE_VIEWER_VISIT);
             iVisitPlateWell(14380, 11240, 14380, 11240);
         },
         "You can't visit a well while\nan experiment is running."},
    };
    for (const Case& c : cases) {
        clear_records();
        c.action();
        // Comparing the whole vector also shows that an action raises its warning once and no
        // other warning with it.
        EXPECT_EQ(dialog_texts("WARNING"), std::vector<std::string>{c.warning});
    }
    // Nor while the run waits for its next time point; a paused run lets
    // the user visit.
    vSetPlateViewerMode(PLATE_VIEWER_VISIT);
    psMacroRunState()->waiting = 1;
    // Even with a minute left before the next time point the run counts as busy, and the visit
    // returns 0.
    psMacroRunState()->wait_remaining = 60;
    clear_records();
    EXPECT_EQ(iVisitPlateWell(14380, 11240, 14380, 11240), 0);
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"You can't visit a well while\nan experiment is running."});
    psMacroRunState()->waiting = 0;
    psMacroRunState()->paused = 1;
    clear_records();
    EXPECT_EQ(iFindPlateWell(14380, 11240, 14380, 11240), 0);
    EXPECT_TRUE(dialog_texts("WARNING").empty());
}

TEST_F(PlateViewer, OpeningSetsTheModeResyncsAndRegistersTheRedraw) {
    // The table holds one point labelled C07 while the user has A01 selected. Opening takes the
    // selection from the table's labels, so A01 gives way to C07.
    fill_table({{3, 0, 0, 0, 0, "C07"}});
    click_well("A01");
    ASSERT_EQ(K3DShowPlateViewer(0), 1);
    EXPECT_EQ(iGetPlateViewerMode(), PLATE_VIEWER_VISIT);
    EXPECT_EQ(selected(), std::vector<std::string>{"C07"});
    EXPECT_EQ(iGetWellsSynced(), 1);
    // The keyword is run after the opening and must succeed, because the opening is what registers
    // the redraw behind it.
    EXPECT_EQ(run("UPDATEUTITERVIEW"), 1);
    ASSERT_EQ(K3DShowPlateViewer(1), 1);
    EXPECT_EQ(iGetPlateViewerMode(), PLATE_VIEWER_SELECT);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(PlateViewer, NoPlateListStopsTheOpening) {
    std::filesystem::remove(work().file("base") + "/config/scan_overlays.txt");
    // SetUp has already loaded the plates. Without this reset the removed file would go unnoticed.
    vResetScanOverlays();
    EXPECT_EQ(K3DShowPlateViewer(1), 0);
    EXPECT_EQ(dialog_texts("ERROR"), std::vector<std::string>{"Failed to read plate overlays\n"});
}

// The X server is a member, so it is constructed before SetUp runs and stopped after TearDown.
class PlateViewerWindow : public PlateViewer {
  protected:
    ct_test::Xvfb xvfb_;
};

// The colour found within two pixels of (x, y) that `match` accepts.
bool colour_near(XImage* image, int x, int y, bool (*match)(unsigned long)) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= image->width || py >= image->height) continue;
            if (match(XGetPixel(image, px, py))) return true;
        }
    return false;
}

// These three tests read a pixel as 8 bits each of red, green and blue from the top down, and use
// ranges instead of exact values. The ranges do not overlap: yellow needs blue below 80, the well
// colour needs it above 200, and green needs red below 60.
bool yellow(unsigned long p) {
    return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) < 80;
}
bool well_blue(unsigned long p) {
    const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return b > 200 && r > 100 && r < 170 && g > 110 && g < 180;
}
bool green(unsigned long p) {
    return ((p >> 16) & 0xff) < 60 && ((p >> 8) & 0xff) > 200 && (p & 0xff) < 60;
}

TEST_F(PlateViewerWindow, DrawsWellsSelectionAndTheStageCross) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    start_emulator();
    // The body runs in a child process, so it checks with CT_CHECK and the parent turns the
    // child's outcome into the test's result.
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("plate") != nullptr);
        *xcoord = 0;  // the footprint's centre: between wells D6, D7, E6 and E7
        *ycoord = 0;
        CT_CHECK_EQ(K3DShowPlateViewer(PLATE_VIEWER_SELECT), 1);
        click_well("A01");
        Widget shell = static_cast<Widget>(pPlateViewerShell());
        CT_CHECK(shell != nullptr);
        Widget area = XtNameToWidget(shell, "*glwidget");
        CT_CHECK(area != nullptr);
        Display* display = XtDisplay(area);
        // Pixel positions at 702 / 127760 pixels per micrometre.
        const double scale = 702.0 / 127760.0;
        auto px = [&](float um) { return int(um * scale + 0.5); };
        XImage* image = nullptr;
        // The window may not be mapped or drawn at the first try, so events are processed, the
        // view redrawn and the picture fetched until the green cross shows up.
        CT_CHECK(ct_test::wait_until([&] {
            while (WMProcEvent(0) > 0) {
            }
            if (!XtIsRealized(area)) return false;
            vDrawPlateViewer(1);
            // Waits until the server has handled the requests sent so far before the picture is
            // taken.
            XSync(display, False);
            // The picture of the previous attempt is released before the pointer is overwritten;
            // the last one is kept for the checks and destroyed after them.
            if (image) XDestroyImage(image);
            image = XGetImage(display, XtWindow(area), 0, 0, 702, 470, AllPlanes, ZPixmap);
            // Looks six pixels to the right of the centre, on the cross's horizontal arm. The
            // vertical arm is checked after the loop.
            return image && colour_near(image, px(63880) + 6, px(42740), green);
        }));
        // A1's outline yellow, A2's in the well colour, no fill inside.
        CT_CHECK(colour_near(image, px(cx(1) + kSize / 2), px(cy('A')), yellow));
        CT_CHECK(colour_near(image, px(cx(2) + kSize / 2), px(cy('A')), well_blue));
        CT_CHECK(!colour_near(image, px(cx(2)), px(cy('A')), well_blue));
        CT_CHECK(colour_near(image, px(63880), px(42740) + 6, green));
        XDestroyImage(image);
    });
}

}  // namespace
