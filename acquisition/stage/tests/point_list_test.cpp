// The point list: the short-path order, the focus-hold calibration check
// of visit lists, and the window on a real X server in a child process
// against the scripted point-list controller.
#include <gtest/gtest.h>

#include <Xm/List.h>
#include <Xm/PushB.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "ct_test/child.hpp"
#include "ct_test/xvfb.hpp"
#include "focus/focus_testing.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "stage/point_list.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"

namespace {

using link_test::PeerPoint;
using stage_test::StageFixture;

// The controller's point numbers in table order. They differ from the table indices, so a
// reordering or renumbering shows up here directly.
std::vector<int> numbers() {
    std::vector<int> out;
    for (int i = 0; i < giNumberStagePoints; ++i) out.push_back(gsStagePoint[i].number);
    return out;
}

using PointOrder = StageFixture;

TEST_F(PointOrder, StartsAtTheSelectionAndGoesToTheNearestUnvisited) {
    // A, B, C with C chosen: B is nearer to C than A.
    fill_table({{1, 0, 0, 5, 0, "A"}, {2, 1000, 0, 6, 0, "B"}, {3, 900, 0, 7, 0, "C"}});
    double length = -1;
    // The start is a table index, so 2 means C. From C at 900 the nearest is B at 1000, and then A
    // at 0, which gives the length 100 + 1000.
    ASSERT_EQ(iOrderPointsByShortPath(2, &length), 1);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 2, 1}));
    // Label and height are checked with the number because whole entries must move together.
    EXPECT_STREQ(gsStagePoint[0].label, "C");
    EXPECT_FLOAT_EQ(gsStagePoint[0].z, 7);
    EXPECT_STREQ(gsStagePoint[2].label, "A");
    EXPECT_DOUBLE_EQ(length, 100 + 1000);
}

TEST_F(PointOrder, EqualDistancesGoToTheLowestTablePosition) {
    double length = -1;
    fill_table({{1, -10, 0, 0, 0, "L"}, {2, 0, 0, 0, 0, "M"}, {3, 10, 0, 0, 0, "R"}});
    // From M both neighbours are 10 away. L stands earlier in the table and wins, and the way on
    // to R is then 20.
    ASSERT_EQ(iOrderPointsByShortPath(1, &length), 1);
    EXPECT_EQ(numbers(), (std::vector<int>{2, 1, 3}));
    EXPECT_DOUBLE_EQ(length, 10 + 20);
}

TEST_F(PointOrder, TwoPointsStayAndAnInvalidStartDoesNothing) {
    fill_table({{4, 0, 0, 0, 0, "a"}, {9, 50, 50, 0, 0, "b"}});
    double length = -1;
    // Starting at index 1 would put point 9 first, but with two points the table is left as it is.
    // The call still succeeds and reports a length of 0.
    ASSERT_EQ(iOrderPointsByShortPath(1, &length), 1);
    EXPECT_EQ(numbers(), (std::vector<int>{4, 9}));
    EXPECT_DOUBLE_EQ(length, 0);
    // Index 2 is one past the last entry. It is refused with 0, as is a negative index.
    EXPECT_EQ(iOrderPointsByShortPath(2, &length), 0);
    EXPECT_EQ(iOrderPointsByShortPath(-1, &length), 0);
}

TEST_F(PointOrder, FourThousandPointsFollowAPlainReferenceTour) {
    // The fixed seed makes the points the same from run to run, so a failure can be repeated.
    std::mt19937 random(73);
    std::uniform_real_distribution<float> coordinate(-40000, 40000);
    std::vector<PeerPoint> points;
    // Fills the table to its limit, which also covers the largest input the ordering can meet.
    for (int i = 0; i < STAGE_POINT_MAX; ++i)
        points.push_back({i + 1, coordinate(random), coordinate(random), 0, 0, ""});
    fill_table(points);
    const int start = 1234;
    // The reference: a full distance matrix, nearest unvisited first.
    const int n = static_cast<int>(points.size());
    std::vector<int> tour{start};
    std::vector<bool> used(n);
    used[start] = true;
    double expected_length = 0;
    for (int step = 1; step < n; ++step) {
        const PeerPoint& from = points[tour.back()];
        int best = -1;
        double best_d = 0;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            // The coordinates are rounded to float before the distance is taken in double, so that
            // near ties are decided on single precision positions here too.
            const double d = std::hypot(double(float(points[j].x)) - float(from.x),
                                        double(float(points[j].y)) - float(from.y));
            // The strict comparison keeps the first of equally distant points, which is the rule
            // of the lowest table position tested above.
            if (best < 0 || d < best_d) best = j, best_d = d;
        }
        used[best] = true;
        tour.push_back(best);
        expected_length += best_d;
    }
    double length = 0;
    ASSERT_EQ(iOrderPointsByShortPath(start, &length), 1);
    std::vector<int> expected;
    for (int i : tour) expected.push_back(points[i].number);
    EXPECT_EQ(numbers(), expected);
    // The tolerance is relative because rounding errors add up over thousands of legs. The order
    // itself has to match exactly.
    EXPECT_NEAR(length, expected_length, 1e-6 * expected_length);
}

using CalibrationCheck = StageFixture;

TEST_F(CalibrationCheck, ListsUncalibratedPointsTenALine) {
    std::vector<PeerPoint> points;
    for (int i = 1; i <= 14; ++i) points.push_back({i, 0, 0, 0, 0, ""});
    fill_table(points);
    // Indices 0 to 11, which are points 1 to 12, are uncalibrated; points 13 and 14 are
    // calibrated. That gives one full line of ten and a second line of two, which keeps its
    // trailing blank.
    for (int i = 0; i < giNumberStagePoints; ++i) gsStagePoint[i].calibrated = i < 12 ? 0 : 1;
    EXPECT_EQ(iCheckPointsSLIOCalibrated("all"), 1);
    ASSERT_EQ(dialog_texts("WARNING").size(), 1u);
    EXPECT_EQ(dialog_texts("WARNING")[0],
              "The following points are not calibrated for Steadyline:\n"
              "1 2 3 4 5 6 7 8 9 10\n11 12 ");
    clear_records();
    // Calibrated points only, and numbers that name no point.
    EXPECT_EQ(iCheckPointsSLIOCalibrated("13-14"), 0);
    // A number that names no point is passed over in silence and does not count as uncalibrated.
    EXPECT_EQ(iCheckPointsSLIOCalibrated("20"), 0);
    EXPECT_TRUE(dialogs().empty());
    // Point 13 is calibrated, so the warning lists point 3 alone.
    EXPECT_EQ(iCheckPointsSLIOCalibrated("3,13"), 1);
    EXPECT_EQ(dialog_texts("WARNING").at(0),
              "The following points are not calibrated for Steadyline:\n3 ");
}

TEST_F(CalibrationCheck, MalformedSpecificationSaysSo) {
    fill_table({{1, 0, 0, 0, 0, ""}});
    // The one point is calibrated, so the result 1 below can come from the bad specification and
    // from nothing else.
    gsStagePoint[0].calibrated = 1;
    EXPECT_EQ(iCheckPointsSLIOCalibrated("every"), 1);
    EXPECT_EQ(
        dialog_texts("ERROR"),
        std::vector<std::string>{"Point Visit specification string \"every\"\nis malformed."});
}

// The experiment design's changed flag (the experiment module).
extern "C" void vSetDesignModified(int modified);

// Adds an X server to the stage fixture. The tests open the window in a child process, and the
// parent afterwards reads the dialogs that were recorded there.
class PointListWindow : public StageFixture {
  protected:
    ct_test::Xvfb xvfb_;
};

// The entries of the list, in order.
std::vector<std::string> entries() {
    std::vector<std::string> out;
    // The list is found by its widget name anywhere below the shell. If there is none the result
    // is empty, so a check on the size fails instead of the helper crashing.
    Widget list = XtNameToWidget(static_cast<Widget>(pPointListShell()), "*point_list");
    if (!list) return out;
    XmStringTable items = nullptr;
    int count = 0;
    // The item array belongs to the widget and must not be freed, whereas each text converted from
    // it below is a copy released with XtFree.
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (XmStringGetLtoR(items[i], XmFONTLIST_DEFAULT_TAG, &text) && text) {
            out.push_back(text);
            XtFree(text);
        }
    }
    return out;
}

// The push button showing `label` below `w`.
Widget find_button(Widget w, const std::string& label) {
    if (XmIsPushButton(w)) {
        XmString text = nullptr;
        XtVaGetValues(w, XmNlabelString, &text, nullptr);
        char* shown = nullptr;
        bool match = false;
        if (text && XmStringGetLtoR(text, XmFONTLIST_DEFAULT_TAG, &shown) && shown) {
            match = label == shown;
            XtFree(shown);
        }
        // Motif returns a copy of a label's string, so it is freed on both paths, before the match
        // is acted on.
        if (text) XmStringFree(text);
        if (match) return w;
    }
    // Widgets that cannot have children end the recursion; asking them for a child list would
    // leave nothing to walk.
    if (!XtIsComposite(w)) return nullptr;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        if (Widget found = find_button(children[i], label)) return found;
    return nullptr;
}

Widget button(const char* label) {
    return find_button(static_cast<Widget>(pPointListShell()), label);
}

// Calls the button's callbacks directly, without an X event. The action has finished when this
// returns, so tests can check its effect on the next line. Sensitivity is not looked at: a greyed
// button would be pushed all the same.
void push(const char* label) {
    Widget w = button(label);
    CT_CHECK(w != nullptr);
    XmPushButtonCallbackStruct cbs{};
    cbs.reason = XmCR_ACTIVATE;
    XtCallCallbacks(w, XmNactivateCallback, &cbs);
}

bool is_sensitive(const char* label) {
    Widget w = button(label);
    CT_CHECK(w != nullptr);
    // XtIsSensitive also takes the parents into account, so a button inside a disabled container
    // counts as disabled.
    return XtIsSensitive(w) == True;
}

// Processes events until none is pending, so that the widgets have caught up before they are read.
void drain() {
    while (WMProcEvent(0) > 0) {
    }
}

TEST_F(PointListWindow, ReloadsDeletesAndCompactsThroughTheController) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    // The scripted controller's thread starts in the child: a thread running
    // while the test forks could hold a lock that the child then waits for.
    ct_test::expect_child_passes([&] {
        start_peer({{1, 10, 20, 3, 0, "first"}, {2, -5.5, 6, 7, 0, "second"}, {3, 1, 2, 3, 0, ""}});
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        CT_CHECK(pPointListShell() != nullptr);
        // The empty table was reloaded from the controller.
        const std::vector<std::string> shown = entries();
        CT_CHECK_EQ(shown.size(), 3u);
        CT_CHECK_EQ(shown[0], std::string("     1:     +10.00     +20.00     +3.00  first"));
        CT_CHECK_EQ(shown[1], std::string("     2:      -5.50      +6.00     +7.00  second"));
        CT_CHECK(!is_sensitive("Compact List"));

        // Delete needs a selection.
        push("Delete Point");
        CT_CHECK_EQ(giNumberStagePoints, 3);
        // Entries are chosen by index from 0, so this is point 2. Deleting it leaves the numbers 1
        // and 3, and the gap is what enables Compact List.
        vSelectPointListEntry(1);
        push("Delete Point");
        drain();
        CT_CHECK_EQ(entries().size(), 2u);
        CT_CHECK(is_sensitive("Compact List"));
        CT_CHECK_EQ(iPointListNeedsCompact(), 1);

        // Compact renumbers 1, 3 as 1, 2 keeping the labels.
        push("Compact List");
        drain();
        CT_CHECK(numbers() == (std::vector<int>{1, 2}));
        CT_CHECK_EQ(std::string(gsStagePoint[0].label), std::string("first"));
        CT_CHECK_EQ(entries().size(), 2u);
        CT_CHECK(!is_sensitive("Compact List"));

        // While a run is paused only Visit and Replace are offered; while
        // it runs none of the editing buttons.
        MacroRunState& run = *psMacroRunState();
        run.running = 1;
        run.paused = 1;
        // The test writes the run state directly, so it has to ask for the button update itself
        // after each change.
        vUpdatePointListButtons();
        const char* const all[] = {"Mark Point",    "Visit Point", "Delete Point",
                                   "Replace Point", "Clear List",  "Compact List",
                                   "Save List",     "Open List",   "Optimize List"};
        for (const char* label : all)
            CT_CHECK_EQ(is_sensitive(label), std::string(label) == "Visit Point" ||
                                                 std::string(label) == "Replace Point");
        run.paused = 0;
        vUpdatePointListButtons();
        for (const char* label : all) CT_CHECK(!is_sensitive(label));
        run.running = 0;
        vUpdatePointListButtons();
        CT_CHECK(is_sensitive("Mark Point"));

        // The second point goes by XP; the only one left by deleting all.
        vSelectPointListEntry(1);
        push("Delete Point");
        CT_CHECK_EQ(giNumberStagePoints, 1);
        vSelectPointListEntry(0);
        push("Delete Point");
        CT_CHECK_EQ(giNumberStagePoints, 0);
        // Single deletions go by XP while other points remain. The last remaining point is removed
        // with DP, which empties the whole list.
        CT_CHECK(peer().lines_of("XP") == (std::vector<std::string>{"XP,2", "XP,2"}));
        CT_CHECK_EQ(peer().lines_of("DP").size(), 2u);  // Compact, then the last point
        CT_CHECK_EQ(peer().lines_of("MP").size(), 2u);  // Compact re-adds two points
        // Ends the scripted controller inside the child that started it, before the child leaves.
        peer_.reset();
    });
    const auto confirms = dialog_texts("CONFIRM");
    EXPECT_EQ(confirms,
              (std::vector<std::string>{"Delete point 2?", "Delete point 2?", "Delete point 1?"}));
    EXPECT_EQ(dialog_texts("INFO"),
              std::vector<std::string>{"Select a point from the list, then press Delete Point"});
}

TEST_F(PointListWindow, OptimizeStartsAtTheSelectedEntry) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    ct_test::expect_child_passes([&] {
        start_peer({{1, 0, 0, 0, 0, "A"}, {2, 1000, 0, 0, 0, "B"}, {3, 900, 0, 0, 0, "C"}});
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        // Without a selection there is no starting point: the order stays as it was and a hint is
        // shown.
        push("Optimize List");
        CT_CHECK(numbers() == (std::vector<int>{1, 2, 3}));
        vSelectPointListEntry(2);
        push("Optimize List");
        drain();
        CT_CHECK(numbers() == (std::vector<int>{3, 2, 1}));
        // Optimizing changes the order and not the numbers, so the first entry still carries
        // number 3.
        CT_CHECK_EQ(entries().at(0).substr(0, 8), std::string("     3: "));
        // Reordering sends nothing to the controller: only the reload's lines.
        for (const std::string& line : peer().lines())
            CT_CHECK(line == "NP" || line.rfind("GP2,", 0) == 0);
        peer_.reset();
    });
    EXPECT_EQ(dialog_texts("INFO"),
              std::vector<std::string>{"Select a point from the list as the starting point"});
}

TEST_F(PointListWindow, VisitReplaceAndClearAskAndSendTheirCommands) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    record_keywords({"CCD"});
    ct_test::expect_child_passes([&] {
        start_peer({{5, 1, 2, 3, 0, "a"}, {6, 4, 5, 6, 0, "b"}});
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        Widget list = XtNameToWidget(static_cast<Widget>(pPointListShell()), "*point_list");
        CT_CHECK(list != nullptr);
        // This push and the one with two entries selected send no visit, so a single VP line is
        // expected at the end.
        push("Visit Point");  // nothing selected
        // Two entries, as a Control-click in the list adds the second.
        XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);
        vSelectPointListEntry(0);
        XmListSelectPos(list, 2, False);
        XtVaSetValues(list, XmNselectionPolicy, XmEXTENDED_SELECT, nullptr);
        int chosen[4] = {};
        CT_CHECK_EQ(iGetPointListSelection(chosen, 4), 2);
        push("Visit Point");  // two selected
        // Leaves entry 1 alone selected, which is point 6, and both the visit and the replacement
        // below act on it.
        vSelectPointListEntry(1);
        *giTakeImageAfterVisitFlag = 1;
        push("Visit Point");
        // One image was taken, by the visit made with the flag on; the two refused visits took
        // none.
        CT_CHECK(recorded() == std::vector<std::string>{"CCD"});
        push("Replace Point");
        push("Clear List");
        CT_CHECK_EQ(giNumberStagePoints, 0);
        CT_CHECK(peer().lines_of("VP") == std::vector<std::string>{"VP,6,1"});
        CT_CHECK(peer().lines_of("CP") == std::vector<std::string>{"CP,6"});
        CT_CHECK_EQ(peer().lines_of("DP").size(), 1u);
        peer_.reset();
    });
    EXPECT_EQ(dialog_texts("POSTINFO"),
              std::vector<std::string>{"Select a point in the list, then press Visit Point"});
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"There are multiple points selected in the list"});
    EXPECT_EQ(dialog_texts("CONFIRM"),
              (std::vector<std::string>{"Replace point 6 with the current stage position?",
                                        "Are you sure that you want to delete the point list?"}));
}

// REPLACEPOINT with a number no point has takes the list's selected entry
// before the point at the stage's place.
TEST_F(PointListWindow, ReplacePointOfAMissingNumberTakesTheSelectedEntry) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    ct_test::expect_child_passes([&] {
        start_peer({{5, 1, 2, 3, 0, "a"}, {6, 4, 5, 6, 0, "b"}});
        // Away from both points.
        peer().set_position(300, 400, 9);
        link_test::x() = 300;
        link_test::y() = 400;
        link_test::z() = 9;
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        vSelectPointListEntry(1);
        // The argument is a writable array because the keyword takes a non-const string. No point
        // is numbered 7, so the selected point 6 is replaced.
        char args[] = "7";
        vReplacePoint_com(args);
        CT_CHECK(peer().lines_of("CP") == std::vector<std::string>{"CP,6"});
        peer_.reset();
    });
    EXPECT_TRUE(dialog_texts("WARNING").empty());
}

TEST_F(PointListWindow, MarkAddsASelectedEntryAndAMarkedPlaceAsksToReplace) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    ct_test::expect_child_passes([&] {
        start_peer({{1, 0, 0, 0, 0, "start"}});
        peer().set_position(120.5, -40.25, 7);
        link_test::x() = 120.5f;  // the program stands where the controller does
        link_test::y() = -40.25f;
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        // The first push finds no point at this place, so it adds one and selects its entry. The
        // new point takes its coordinates from the stage and has no label.
        push("Mark Point");
        CT_CHECK_EQ(giNumberStagePoints, 2);
        const std::vector<std::string> shown = entries();
        CT_CHECK_EQ(shown.size(), 2u);
        CT_CHECK_EQ(shown[1], std::string("     2:    +120.50     -40.25     +7.00  "));
        int chosen[2] = {};
        CT_CHECK_EQ(iGetPointListSelection(chosen, 2), 1);
        CT_CHECK_EQ(chosen[0], 1);
        // The stage still stands on point 2.
        push("Mark Point");
        CT_CHECK_EQ(giNumberStagePoints, 2);
        CT_CHECK(peer().lines_of("MP") == std::vector<std::string>{"MP"});
        CT_CHECK(peer().lines_of("CP") == std::vector<std::string>{"CP,2"});
        peer_.reset();
    });
    EXPECT_EQ(dialog_texts("QUESTION"),
              std::vector<std::string>{
                  "A point is already marked at this X,Y location.\nDo you want to replace it?"});
}

// With a focus-hold unit, Calibrate All asks whether to autofocus too;
// closing the question does nothing, "No" visits every point in table
// order, takes an image there and replaces the point with calibration.
TEST_F(PointListWindow, CalibrateAllVisitsAndReplacesEveryPoint) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    record_keywords({"CCD", "EXP"});
    ct_test::expect_child_passes([&] {
        start_peer({{3, 1, 2, 3, 0, "a"}, {7, 4, 5, 6, 0, "b"}});
        // Set before the window is built, so that the unit already counts as present when the
        // buttons are made.
        vSetSLIOPresenceForTests(1);
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        CT_CHECK_EQ(giNumberStagePoints, 2);
        // Clears the flags after loading, so that the values of 1 checked at the end must come
        // from this calibration.
        for (int i = 0; i < giNumberStagePoints; ++i) gsStagePoint[i].calibrated = 0;
        // Queued answers are used up by the next questions. Here 0 stands for closing the question
        // and 2, further down, for "No".
        WMPushDialogAnswer(0);
        push("Calibrate All");
        CT_CHECK(peer().lines_of("VP").empty());
        WMPushDialogAnswer(2);
        push("Calibrate All");
        // Visits, exposures and replacements are gathered in one sequence, because the order
        // matters: the image has to come after the visit and before the replacement. An exposure
        // is shortened to one word since its arguments are not under test.
        std::vector<std::string> order;
        for (const std::string& line : peer().lines())
            if (line.rfind("VP,", 0) == 0 || line.rfind("CP,", 0) == 0)
                order.push_back(line);
            else if (line.rfind("CAM_EXP", 0) == 0)
                order.push_back("expose");
        CT_CHECK(order == (std::vector<std::string>{"VP,3,1", "expose", "CP,3", "VP,7,1", "expose",
                                                    "CP,7"}));
        CT_CHECK_EQ(gsStagePoint[0].calibrated, 1);
        CT_CHECK_EQ(gsStagePoint[1].calibrated, 1);
        // Replacing a point for calibration keeps its label.
        CT_CHECK_EQ(std::string(gsStagePoint[1].label), std::string("b"));
        peer_.reset();
    });
    // The question came up on both pushes, but the closing message appears once, because the
    // cancelled push ended without it.
    EXPECT_EQ(dialog_texts("QUESTION"),
              std::vector<std::string>(2, "Do software AF on each point also?"));
    EXPECT_EQ(dialog_texts("POSTINFO"), std::vector<std::string>{"Finished Calibrating Points"});
}

// With unsaved design changes a delete asks to save them after its own
// question: closing that question keeps the point, "No" deletes it.
TEST_F(PointListWindow, DeleteAsksToSaveUnsavedDesignChangesFirst) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    ct_test::expect_child_passes([&] {
        start_peer({{1, 10, 20, 3, 0, "first"}, {2, -5.5, 6, 7, 0, "second"}});
        CT_CHECK(WMInit("points") != nullptr);
        vShowPointListWindow();
        drain();
        vSetDesignModified(1);
        vSelectPointListEntry(1);
        // The answers are used in the order pushed: the first goes to the delete question and the
        // second to the question about saving that follows it.
        WMPushDialogAnswer(1);  // delete point 2
        WMPushDialogAnswer(0);  // closes the save question
        push("Delete Point");
        CT_CHECK_EQ(giNumberStagePoints, 2);
        CT_CHECK(peer().lines_of("XP").empty());
        WMPushDialogAnswer(1);
        WMPushDialogAnswer(2);  // No: delete without saving
        // The flag is still set after the cancelled attempt, so both questions come again. This
        // time "No" lets the deletion go through without a save.
        push("Delete Point");
        CT_CHECK_EQ(giNumberStagePoints, 1);
        CT_CHECK(peer().lines_of("XP") == std::vector<std::string>{"XP,2"});
        // The changed flag is global and is cleared before the child finishes, so nothing later in
        // the child asks about saving.
        vSetDesignModified(0);
        peer_.reset();
    });
    EXPECT_EQ(dialog_texts("CONFIRM"), std::vector<std::string>(2, "Delete point 2?"));
    EXPECT_EQ(dialog_texts("QUESTION"),
              std::vector<std::string>(
                  2,
                  "You currently have unsaved\nexperiment design changes.\nDo you want to save "
                  "them?"));
}

}  // namespace
