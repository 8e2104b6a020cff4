// The point list window and the focus-hold calibration check of visit
// lists.

#include "stage/point_list.h"

#include <Xm/List.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/camera_hooks.h"
#include "core/ccd_record.h"
#include "core/experiment_hooks.h"
#include "core/keywords.h"
#include "controller_client/shutters.h"
#include "core/status_area.h"
#include "core/focus_hooks.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "stage/number_lists.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace {

// Shows the stage point table as a Motif list and turns button presses into edits, visits and
// calibration runs on it. Callbacks first ask whether a running experiment permits the request,
// then turn the selected row into a table index, act on gsStagePoint, and refresh rows and button
// states through vRebuildPointList and vUpdatePointListButtons. Row order mirrors table order, so
// list position p + 1 always stands for index p, and code that reorders the table has to rebuild
// the list afterwards. Window state lives in one static record that is filled on first show and
// kept after Done. The exported functions also work without a window, as widget access is guarded.
constexpr const char* kNoPoints = "There are no points in the point list.";
constexpr const char* kNoNumber = "Unable to determine point number.";

// Widgets of the single window, null until build() creates them. The notice and calibrate widgets
// stay null when no SLIO hardware is present, so code using them has to accept null.
struct PointListWindow {
    int id = -1;
    Widget shell = nullptr;
    Widget list = nullptr;
    Widget notice = nullptr;
    Widget mark = nullptr, visit = nullptr, remove = nullptr, replace = nullptr;
    Widget clear = nullptr, compact = nullptr, save = nullptr, open = nullptr;
    Widget calibrate = nullptr, optimize = nullptr;
    // Set once the first realized size has been stored in min_width and min_height, so that later
    // shows reuse that size as the lower limit even if the user has enlarged the window.
    bool sized = false;
    Dimension min_width = 0, min_height = 0;
};

PointListWindow g_window;
// True after a single point has been deleted, when the numbers may have gaps. It drives the
// Compact List button and iPointListNeedsCompact, and is cleared by compacting or clearing the
// list.
bool g_compact = false;

// Tests the list widget rather than the id, because the id can be valid while creation of the
// scroller, and so of the list, has failed.
bool has_window() {
    return g_window.list != nullptr;
}

void sensitive(Widget w, bool on) {
    if (w) XtSetSensitive(w, on ? True : False);
}

// Selected rows as zero-based table indices, empty when there is no window or no selection. Motif
// counts positions from 1, so rows 1 and 4 come back as 0 and 3. The indices are not checked
// against giNumberStagePoints here; callers do that before indexing.
std::vector<int> selection() {
    std::vector<int> out;
    if (!has_window()) return out;
    int* positions = nullptr;
    int count = 0;
    if (XmListGetSelectedPos(g_window.list, &positions, &count) && positions) {
        for (int i = 0; i < count; ++i) out.push_back(positions[i] - 1);
        // XmListGetSelectedPos allocates the array and leaves it to the caller to free.
        XtFree(reinterpret_cast<char*>(positions));
    }
    return out;
}

bool any_uncalibrated() {
    for (int i = 0; i < giNumberStagePoints; ++i)
        if (gsStagePoint[i].calibrated == 0) return true;
    return false;
}

// Managing and unmanaging shows and hides the label without destroying it, so the notice can
// follow the table each time the list is rebuilt.
void show_notice() {
    if (!g_window.notice) return;
    if (any_uncalibrated())
        XtManageChild(g_window.notice);
    else
        XtUnmanageChild(g_window.notice);
}

// "Yes" saves the design first; false when the caller must stop.
bool design_saved_or_kept() {
    // With no pending changes there is nothing to ask, and the caller goes straight on.
    if (!iExpIsDesignModified()) return true;
    const int answer = WMQuestion(
        "You currently have unsaved\nexperiment design changes.\nDo you want to save them?", "Yes",
        "No");
    if (answer == 1) {
        // The name is matched anywhere in the path, so a leading directory does not matter. The
        // result picks the argument of the write call, and a write that does not return 1 stops
        // the caller, so points are not deleted after a failed save.
        const bool is_default =
            gcDefaultMacroFile && std::strstr(gcDefaultMacroFile, "Scanora3D.exp") != nullptr;
        return iExpWriteExperimentMacro(is_default ? 1 : 0) == 1;
    }
    // Answer 2 is "No": go on without saving. Any other result, such as a dialog closed without an
    // answer, counts as a refusal.
    return answer == 2;
}

void take_image_after_visit() {
    // The flag is reached through a pointer that may be null, which means no image. The shutters
    // are applied before the command is sent, so the exposure is requested with them already set.
    if (giTakeImageAfterVisitFlag && *giTakeImageAfterVisitFlag) {
        vApplyActiveShutters();
        CCDSendCommand("CCD", 1);
    }
}

void mark_cb(void*) {
    if (iExperimentAllowsRequest(2, 1)) iMarkPoint();
}

void visit_cb(void*) {
    if (!iExperimentAllowsRequest(4, 1)) return;
    const std::vector<int> chosen = selection();
    if (chosen.empty()) {
        WMPostInfo("Select a point in the list, then press Visit Point", 5);
        return;
    }
    // Selection is extended, so several rows can be highlighted, but the stage can go to only one
    // place; the user is asked to narrow it rather than having the first row picked.
    if (chosen.size() > 1) {
        WMShowWarning("There are multiple points selected in the list");
        return;
    }
    if (chosen[0] < 0 || chosen[0] >= giNumberStagePoints) {
        WMShowWarning("%s", kNoNumber);
        return;
    }
    if (iVisitStagePoint(&gsStagePoint[chosen[0]])) take_image_after_visit();
}

void double_click_cb(Widget, XtPointer, XtPointer call) {
    const auto* cb = static_cast<XmListCallbackStruct*>(call);
    if (!cb || !iExperimentAllowsRequest(4, 1)) return;
    // The callback reports the row from 1, so the first row gives index 0. The range check then
    // rejects rows that have no table entry.
    const int position = cb->item_position - 1;
    if (position < 0 || position >= giNumberStagePoints) return;
    vSetLastMatchedStagePoint(position);
    if (iVisitStagePoint(&gsStagePoint[position])) take_image_after_visit();
}

// The first selected point's place in the table, or -1 once the user has
// been told why there is none: no points, nothing selected (`unselected`),
// or a selection outside the table.
int selected_position(const char* unselected) {
    if (giNumberStagePoints <= 0) {
        WMShowInfo("%s", kNoPoints);
        return -1;
    }
    const std::vector<int> chosen = selection();
    if (chosen.empty()) {
        WMShowInfo("%s", unselected);
        return -1;
    }
    if (chosen[0] < 0 || chosen[0] >= giNumberStagePoints) {
        stage::error("%s", kNoNumber);
        return -1;
    }
    return chosen[0];
}

void delete_cb(void*) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    const int position = selected_position("Select a point from the list, then press Delete Point");
    if (position < 0) return;
    // The question shows the number stored in the record, not the row. If the rows hold points 1,
    // 3 and 4, selecting the second row asks about point 3.
    if (!WMConfirm("Delete point %d?", gsStagePoint[position].number)) return;
    if (!design_saved_or_kept()) return;
    // Removing the only point goes through the same call as Clear List. Otherwise a successful
    // delete marks the list as needing compaction, which the button update below picks up.
    if (giNumberStagePoints == 1) {
        vDeleteAllStagePoints(1);
    } else if (iDeleteStagePoint(position)) {
        g_compact = true;
    }
    vUpdatePointListButtons();
}

void replace_cb(void*) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    const int position = selected_position("Select a point from the list, then press Replace");
    if (position < 0) return;
    // The request is raised around the question and withdrawn whichever answer is given. Keep the
    // two calls paired, with no return between them.
    vCenterRequestTimeLapse(1);
    const int yes = WMConfirm("Replace point %d with the current stage position?",
                              gsStagePoint[position].number);
    vCenterRequestTimeLapse(0);
    if (yes) iUpdatePointListItem(position, 1);
}

void clear_cb(void*) {
    if (!iExperimentAllowsRequest(2, 1) || giNumberStagePoints <= 0) return;
    if (!WMConfirm("Are you sure that you want to delete the point list?")) return;
    if (!design_saved_or_kept()) return;
    vDeleteAllStagePoints(1);
    g_compact = false;
    vUpdatePointListButtons();
}

void compact_cb(void*) {
    // Renumber first, then rebuild, since the row texts are formatted from the records. The flag
    // has to drop before the button update, which reads it to grey out Compact List.
    iCompactStagePoints();
    vRebuildPointList(-1);
    g_compact = false;
    vUpdatePointListButtons();
}

void calibrate_cb(void*) {
    if (giNumberStagePoints <= 0) {
        WMShowInfo("%s", kNoPoints);
        return;
    }
    const int answer = WMQuestion("Do software AF on each point also?", "Yes", "No");
    // Only an explicit Yes or No starts the run; closing the question cancels it before the wait
    // cursor is installed.
    if (answer != 1 && answer != 2) return;
    if (g_window.shell) WMInstallWaitCursor(g_window.shell);
    for (int i = 0; i < giNumberStagePoints; ++i) {
        // A point the stage cannot reach is skipped and its record left alone, while the run
        // continues. For the others the order matters: move, highlight the row, focus or take an
        // image, and only then update the record, so that it takes the state after focusing.
        if (!iVisitStagePoint(&gsStagePoint[i])) continue;
        vSelectPointListEntry(i);
        if (answer == 1)
            iFocusDoHardwareAutofocus();
        else
            iCamAcquireImageFast(nullptr);
        iUpdatePointListItem(i, 1);
    }
    if (g_window.shell) WMResetCursor(g_window.shell);
    WMPostInfo("Finished Calibrating Points", 2);
}

void done_cb(void*) {
    // Only hides the window. The widgets survive, so build() returns at once on the next show.
    if (g_window.id >= 0) WMUndisplaySubMenu(g_window.id);
}

Widget button(const char* label, const char* tip, WMCallback fn) {
    Widget w = WMAddFuncButton(label, fn, nullptr, 0, 0);
    if (w) WMAddToolTipToWidget(w, "%s", tip);
    return w;
}

// Creates the window once and returns true at once on later calls. False means there is no
// application context or the submenu could not be made.
bool build() {
    if (g_window.id >= 0) return true;
    if (!WMRetAppContext()) return false;
    // The form kit places widgets through these shared globals. They are saved here and put back
    // at the end, so a caller halfway through laying out another form keeps its place.
    Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
    g_window.id = WMInitSubMenu("K3DPointList");
    if (g_window.id < 0) return false;
    g_window.shell = WMRtSubMenuShell(g_window.id);
    WMSetMwmCloseCb(g_window.shell, done_cb, nullptr);
    const bool slio = iFocusSLIOPresent() != 0;
    WMStartTable(2, 5, 0);
    g_window.mark = button("Mark Point", "Mark current stage coordinate to visit later", mark_cb);
    g_window.visit = button("Visit Point", "Visit selected point in list", visit_cb);
    g_window.remove = button("Delete Point", "Remove selected point from the list", delete_cb);
    g_window.replace = button("Replace Point",
                              slio ? "Replace selected point with\ncurrent stage coordinate.\n"
                                     "(also does Steadyline Calibration)"
                                   : "Replace selected point with\ncurrent stage coordinate",
                              replace_cb);
    g_window.clear = button("Clear List", "Remove all the points in the point list", clear_cb);
    g_window.compact =
        button("Compact List", "Renumber the list after deleting points", compact_cb);
    g_window.save = button("Save List", "Save the current point list\nas a file for later use",
                           [](void*) { vSavePointList(); });
    g_window.open =
        button("Open List", "Open a previously-save point list", [](void*) { vOpenPointList(); });
    // The empty label fills the cell of the missing calibrate button, so the table still receives
    // its ten entries and Optimize List stays in the same spot.
    if (slio)
        g_window.calibrate = button(
            "Calibrate All", "Visit all points and perform Steadyline Calibration", calibrate_cb);
    else
        WMAddBoldLabel("");
    g_window.optimize = button("Optimize List", "Optimize list order to minimize travel",
                               [](void*) { vOptimizePointList(); });
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    if (slio) {
        g_window.notice = WMAddBoldLabel("* Point Not Calibrated");
        if (g_window.notice)
            WMAddToolTipToWidget(
                g_window.notice, "%s",
                "Steadyline: \nChoose Calibrate All to visit and calibrate\nall points, or Visit + "
                "Replace for a single point.\n\nThis only applies to points to be used in Point "
                "Visit\nexperiments (not Plate Scans). ");
        WMNewRow();
    }
    WMAddDoneButton("Done", done_cb, nullptr, 0, 0);
    WMAddHelpButton("K3DPointList");
    WMNewRow();
    WMAttachRightSide();
    Arg args[3];
    // The list scrolls itself, so the scrolled window must leave scrolling to it. The scrolling
    // policy can only be given at creation, which is why it is passed in args.
    XtSetArg(args[0], XmNscrollingPolicy, XmAPPLICATION_DEFINED);
    XtSetArg(args[1], XmNvisualPolicy, XmVARIABLE);
    XtSetArg(args[2], XmNscrollBarDisplayPolicy, XmSTATIC);
    Widget scroller = WMAddCustom("point_scroller", xmScrolledWindowWidgetClass, args, 3);
    if (scroller) {
        WMAttachBottom(scroller);
        // The constant size policy keeps the list from widening to fit long rows; extended
        // selection allows several rows to be highlighted.
        g_window.list = XtVaCreateManagedWidget(
            "point_list", xmListWidgetClass, scroller, XmNvisibleItemCount, 13, XmNwidth, 355,
            XmNselectionPolicy, XmEXTENDED_SELECT, XmNlistSizePolicy, XmCONSTANT, nullptr);
        XtAddCallback(g_window.list, XmNdefaultActionCallback, double_click_cb, nullptr);
        XtManageChild(scroller);
    }
    current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    return true;
}

}  // namespace

extern "C" {

void vShowPointListWindow(void) {
    if (!build()) return;
    if (giNumberStagePoints <= 0)
        vClearPointListWidget();
    else
        vRebuildPointList(-1);
    vUpdatePointListButtons();
    WMDisplaySubMenu(g_window.id);
    // A shell has a real size only after it is realized, so the size is read after display. It is
    // read once and then reapplied as the minimum on each show.
    if (g_window.shell && XtIsRealized(g_window.shell)) {
        if (!g_window.sized) {
            XtVaGetValues(g_window.shell, XmNwidth, &g_window.min_width, XmNheight,
                          &g_window.min_height, nullptr);
            g_window.sized = true;
        }
        XtVaSetValues(g_window.shell, XmNminWidth, g_window.min_width, XmNminHeight,
                      g_window.min_height, XmNmaxWidth, 1000, XmNmaxHeight, 1000, nullptr);
    }
}

// Refills the list from the table and highlights index `selected`, or nothing when it is -1 or out
// of range. An empty table just empties the list. The stage view is refreshed in every case, even
// without a window.
void vRebuildPointList(int selected) {
    if (has_window() && giNumberStagePoints > 0) {
        if (stage::verbose_on())
            std::printf("Adding %d points to scrolled point list...", giNumberStagePoints);
        XmListDeleteAllItems(g_window.list);
        std::vector<XmString> items;
        items.reserve(giNumberStagePoints);
        char text[256];
        for (int i = 0; i < giNumberStagePoints; ++i) {
            vFormatStagePointEntry(&gsStagePoint[i], text, sizeof text);
            items.push_back(XmStringCreateLocalized(text));
        }
        // Position 0 appends at the end, so row order equals table order. The list keeps its own
        // copies of the strings, so the ones made here have to be freed.
        XmListAddItemsUnselected(g_window.list, items.data(), static_cast<int>(items.size()), 0);
        for (XmString s : items) XmStringFree(s);
        if (selected >= 0 && selected < giNumberStagePoints) vSelectPointListEntry(selected);
        if (stage::verbose_on()) std::printf("Done\n");
        show_notice();
    } else if (has_window()) {
        XmListDeleteAllItems(g_window.list);
        show_notice();
    }
    vRefreshStageGUI();
}

// Sets button sensitivity from the macro state. During a run the table must not change, so editing
// is off, and only Visit and Replace are offered while the run is paused or waiting in a time
// lapse.
void vUpdatePointListButtons(void) {
    if (!has_window()) return;
    Widget editing[] = {g_window.open,    g_window.save,     g_window.clear,
                        g_window.compact, g_window.optimize, g_window.calibrate};
    if (iGetMacroRunning()) {
        const bool paused = iGetMacroPauseState() || iGetTimeLapseWait(nullptr);
        sensitive(g_window.visit, paused);
        sensitive(g_window.replace, paused);
        sensitive(g_window.mark, false);
        sensitive(g_window.remove, false);
        for (Widget w : editing) sensitive(w, false);
        return;
    }
    for (Widget w : {g_window.mark, g_window.visit, g_window.remove, g_window.replace})
        sensitive(w, true);
    for (Widget w : editing) sensitive(w, true);
    // Has to follow the loop above, which has just enabled Compact List along with the rest; this
    // narrows it to when a deletion is pending.
    sensitive(g_window.compact, g_compact);
}

// Returns 0 when no uncalibrated point was found among the requested visits, and 1 after telling
// the user about a malformed specification or listing the uncalibrated points. A null
// specification is treated as an empty string.
int iCheckPointsSLIOCalibrated(const char* visitSpecification) {
    const char* spec = visitSpecification ? visitSpecification : "";
    if (stage::debug_on())
        std::printf("Checking Point List:  %s  for SL Uncalibrated Points\n", spec);
    // Both arrays are sized to the table's maximum, which is the room the expansion has to write
    // into.
    std::vector<int> files(STAGE_POINT_MAX), visits(STAGE_POINT_MAX);
    int nfiles = 0, npoints = 0;
    if (iExpandPointVisitSpec(spec, files.data(), visits.data(), &nfiles, &npoints) != 0) {
        stage::error("Point Visit specification string \"%s\"\nis malformed.", spec);
        return 1;
    }
    std::string message = "The following points are not calibrated for Steadyline:\n";
    int listed = 0;
    for (int k = 0; k < npoints; ++k) {
        for (int p = 0; p < giNumberStagePoints; ++p) {
            const StagePointRecord& r = gsStagePoint[p];
            if (r.number != visits[k]) continue;
            if (stage::debug_on())
                std::printf("Point %d %s Calibrated for SL\n", r.number,
                            r.calibrated ? "is" : "is not");
            if (r.calibrated == 0) {
                ++listed;
                // A line break replaces the space after every tenth number, so twelve uncalibrated
                // points give one line of ten and one of two.
                message += std::to_string(visits[k]) + (listed % 10 == 0 ? "\n" : " ");
                break;
            }
        }
    }
    if (listed == 0) return 0;
    WMShowWarning("%s", message.c_str());
    return 1;
}

// Reorders the table by nearest neighbour: starting from `start`, it goes each time to the closest
// point not yet used. This greedy tour need not be the shortest. With points at x = 0, 2, -3 and 6
// on one line, starting at 0, it goes to 2, 6 and -3 for a length of 2 + 4 + 9 = 15, while
// visiting -3 first would give 12. Returns 0 for a start outside the table, which includes an
// empty one.
int iOrderPointsByShortPath(int start, double* length) {
    if (length) *length = 0;
    const int n = giNumberStagePoints;
    if (start < 0 || start >= n) return 0;
    if (n <= 2) return 1;
    // Distances are computed as the tour needs them: no n x n matrix.
    std::vector<char> used(n, 0);
    std::vector<int> path;
    path.reserve(n);
    path.push_back(start);
    used[start] = 1;
    double total = 0;
    for (int step = 1; step < n; ++step) {
        const StagePointRecord& from = gsStagePoint[path.back()];
        int best = -1;
        double best_distance = 0;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            const double dx = double(gsStagePoint[j].x) - from.x;
            const double dy = double(gsStagePoint[j].y) - from.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Strictly less, so of two equally near points the one earlier in the table wins. An
            // unused point remains at every step, so best is set when the loop ends.
            if (best < 0 || d < best_distance) best = j, best_distance = d;
        }
        used[best] = 1;
        path.push_back(best);
        total += best_distance;
    }
    // The records are gathered in a second array because writing them in place would overwrite
    // ones still to be read. Whole records move, so each point keeps its number and only its row
    // changes.
    std::vector<StagePointRecord> ordered(n);
    for (int i = 0; i < n; ++i) ordered[i] = gsStagePoint[path[i]];
    for (int i = 0; i < n; ++i) gsStagePoint[i] = ordered[i];
    if (stage::debug_on()) {
        std::printf("Optimum Point path:\n");
        for (int p : path) std::printf("%d\n", p);
    }
    if (length) *length = total;
    return 1;
}

void vOptimizePointList(void) {
    if (!iExperimentAllowsRequest(2, 1)) return;
    const int start = selected_position("Select a point from the list as the starting point");
    if (start < 0) return;
    double length = 0;
    iOrderPointsByShortPath(start, &length);
    // The table order has changed, so the rows are rebuilt before the view with the path is drawn.
    vRebuildPointList(0);
    vSetMainStatusf("Optimum path length is %.1f\n", length);
    stage::draw_view_with_path();
}

// Writes at most `max` indices but returns the full number selected, so a result above `max` tells
// the caller that the rest were left out. A null array just counts.
int iGetPointListSelection(int* positions, int max) {
    const std::vector<int> chosen = selection();
    for (int i = 0; positions && i < max && i < static_cast<int>(chosen.size()); ++i)
        positions[i] = chosen[i];
    return static_cast<int>(chosen.size());
}

void vSelectPointListEntry(int position) {
    if (!has_window() || position < 0 || position >= giNumberStagePoints) return;
    // Clearing first leaves exactly one row highlighted. Selecting with False does not fire the
    // list's selection callback, and the row is scrolled to the bottom of the visible part.
    XmListDeselectAllItems(g_window.list);
    XmListSelectPos(g_window.list, position + 1, False);
    XmListSetBottomPos(g_window.list, position + 1);
}

int iPointListNeedsCompact(void) {
    return g_compact ? 1 : 0;
}

// Null until the window has first been built; afterwards the shell stays valid while hidden.
void* pPointListShell(void) {
    return g_window.shell;
}

}  // extern "C"
