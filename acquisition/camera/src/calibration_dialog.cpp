// The dialogs of the Calibration menu: "K3DCalibration" (measuring a
// table: the series settings, four histograms with threshold bars, the
// statistics and the excluded pixels), "K3DSelectCalibrationFiles" (loading
// tables) and "K3DCalibrationTables" (managing the loaded ones).

#include "camera/calibration_dialog.h"

#include <Xm/DrawingA.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "calibration_internal.hpp"
#include "camera/calibration.h"
#include "camera_internal.hpp"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "formkit/formkit.h"
#include "imwin/imwin.h"

namespace {

using calibration::Histogram;
using calibration::State;

// ---- K3DCalibration ----

struct PanelView {
    // The pixmap holds the histogram alone, while the threshold bars are drawn straight onto the
    // window. Copying the pixmap back therefore erases old bars without redrawing the polygon. The
    // excluded_text buffer backs the text field and has to live as long as the widget.
    Widget area = nullptr;
    Widget excluded = nullptr;
    Widget stats[4] = {};  // Min, Max, Mean, SD
    char excluded_text[16] = "     0";
    Pixmap pixmap = 0;
    GC gc = nullptr;
    unsigned long fill = 0, black = 0, white = 0, blue = 0;
    int width = 0, height = 0;
    XFontStruct* font = nullptr;
};

struct CalibrationView {
    // The shell stays -1 until the dialog is first built and is kept for later openings. The
    // fields are, in order, dark image count, dark exposure, shortest exposure, longest exposure
    // and number of exposures.
    int shell = -1;
    PanelView panels[4];
    Widget total = nullptr;
    char total_text[16] = "0";
    Widget fields[5] = {};
} g_view;

// These tables share one index with g_view.panels and the panels of the calibration state, so a
// change of order has to be made in all of them. kColours fills the histogram, while kColourIndex
// colours the same panel's points on the image.
const char* const kPanelNames[] = {"Dark", "Slope", "Offset", "Corr"};
const char* const kPanelTitles[] = {"Dark Current", "Slope", "Offset", "Correlation"};
const char* const kBarFormats[] = {"%3.0f", "%5.3f", "%8.4f", "%6.5f"};
const char* const kColours[] = {"yellow", "green", "magenta", "cyan"};
const int kColourIndex[] = {3, 2, 5, 6};
// The first index is the panel, the second the statistic in the order of PanelView::stats.
const char* const kStatFormats[4][4] = {{"%5.1f", "%5.1f", "%5.1f", "%5.3f"},
                                        {"%5.4f", "%5.4f", "%6.5f", "%6.5e"},
                                        {"%8.4f", "%8.4f", "%9.5f", "%8.4e"},
                                        {"%6.5f", "%6.5f", "%7.6f", "%5.4e"}};

// The window exists only after the widget is realized. Calls made before the dialog first appears
// therefore skip the drawing, and so does a panel without a pixmap.
bool drawable(const PanelView& p) {
    return p.area && p.pixmap && XtIsRealized(p.area) && XtWindow(p.area);
}

// Uses the colour the screen can really show, not the exact one from the colour database. The
// fallback covers an unknown name or a full colormap.
unsigned long colour_named(Widget w, const char* name, unsigned long fallback) {
    XColor exact, screen;
    Colormap map = DefaultColormapOfScreen(XtScreen(w));
    if (XAllocNamedColor(XtDisplay(w), map, name, &screen, &exact)) return screen.pixel;
    return fallback;
}

void copy_pixmap(PanelView& p) {
    if (!drawable(p)) return;
    XCopyArea(XtDisplay(p.area), p.pixmap, XtWindow(p.area), p.gc, 0, 0, unsigned(p.width),
              unsigned(p.height), 0, 0);
}

// Maps a bin to a pixel with a margin of 10 on both sides, rounding to the nearest: with width 260
// and 240 bins, bin 120 lands at 130. A bin count of zero is replaced by 1 to avoid dividing by
// zero.
int bar_x(const PanelView& p, const Histogram& h, int bin) {
    return int(double(p.width - 20) * bin / (h.bins > 0 ? h.bins : 1) + 0.5) + 10;
}

// Draws on the window and not on the pixmap, so callers copy the pixmap first to remove the
// previous bars.
void draw_bars(int index) {
    PanelView& p = g_view.panels[index];
    Histogram& h = calibration::state().panels[index];
    if (!drawable(p) || h.counts.empty()) return;
    Display* d = XtDisplay(p.area);
    const Window w = XtWindow(p.area);
    const struct {
        int bin;
        float value;
        // The two labels sit at different heights, 33 and 20 in a panel 100 high, so they stay
        // readable when the bars are close together.
        int y;
    } bars[] = {{h.low, h.low_bar, p.height / 3}, {h.high, h.high_bar, p.height / 5}};
    for (const auto& bar : bars) {
        const int x = bar_x(p, h, bar.bin);
        XSetForeground(d, p.gc, p.blue);
        XDrawLine(d, w, p.gc, x, 0, x, p.height - 1);
        char text[48];
        std::snprintf(text, sizeof text, h.format, double(bar.value));
        const int length = int(std::strlen(text));
        // Without a loaded font the label is taken to be 6 pixels per character.
        const int text_width = p.font ? XTextWidth(p.font, text, length) : 6 * length;
        int left = x - text_width / 2;
        // Centres the label on its bar but keeps it 10 pixels inside the panel. In a panel 260
        // wide, a 30 pixel label for a bar at 10 would start at -5 and is moved to 10.
        left = std::max(10, std::min(left, p.width - 10 - text_width));
        XSetBackground(d, p.gc, p.white);
        XDrawImageString(d, w, p.gc, left, bar.y, text, length);
    }
    calibration::state().calibrated = true;
}

// Renders into the pixmap, then copies it to the window and puts the bars on top. Without counts
// only the black background is drawn.
void draw_histogram(int index) {
    PanelView& p = g_view.panels[index];
    const Histogram& h = calibration::state().panels[index];
    if (!drawable(p)) return;
    Display* d = XtDisplay(p.area);
    XSetForeground(d, p.gc, p.black);
    XFillRectangle(d, p.pixmap, p.gc, 0, 0, unsigned(p.width), unsigned(p.height));
    if (!h.counts.empty()) {
        const auto [low, high] = std::minmax_element(h.counts.begin(), h.counts.end());
        // A flat histogram would give a span of zero, so 1 is used and every bin lies on the
        // baseline.
        const double span = *high > *low ? double(*high - *low) : 1.0;
        std::vector<XPoint> points;
        points.push_back({short(10), short(p.height)});
        for (int j = 0; j < h.bins; j++) {
            const int x = int(j * (p.width - 20) / h.bins) + 10;
            // The smallest count sits on the bottom edge and the largest reaches 90 percent of the
            // height. With height 100 and counts from 0 to 50, a count of 25 gives y = 55 and 50
            // gives y = 10.
            const int y = p.height - int((h.counts[size_t(j)] - *low) / span * 0.9 * p.height);
            points.push_back({short(x), short(y)});
        }
        // Drops back to the bottom edge below the last bin, so that the polygon closes along the
        // baseline.
        points.push_back({points.back().x, short(p.height)});
        XSetForeground(d, p.gc, p.fill);
        XFillPolygon(d, p.pixmap, p.gc, points.data(), int(points.size()), Complex,
                     CoordModeOrigin);
    }
    copy_pixmap(p);
    draw_bars(index);
}

// Writes the statistics as they stand in the calibration state, without computing anything. A
// label that was not created is skipped.
void show_stats() {
    const State& s = calibration::state();
    for (int i = 0; i < 4; i++) {
        const calibration::PlaneStats& st = s.stats[i];
        const float values[4] = {st.minimum, st.maximum, st.mean, st.deviation};
        for (int k = 0; k < 4; k++)
            if (g_view.panels[i].stats[k])
                WMChangeText(g_view.panels[i].stats[k], kStatFormats[i][k], double(values[k]));
    }
}

// The buffer is rewritten first and the field then told to show it again, since the widget was
// built on that buffer.
void show_excluded(int index) {
    PanelView& p = g_view.panels[index];
    std::snprintf(p.excluded_text, sizeof p.excluded_text, "%6d",
                  calibration::state().panels[index].excluded);
    if (p.excluded) WMUpdateField(p.excluded);
}

int stream() {
    return disstream ? *disstream : 0;
}

// The excluded pixels of a panel as a point set on the image window.
void show_excluded_graphics(int index) {
    Histogram& h = calibration::state().panels[index];
    const int s = stream();
    if (s <= 0) return;
    // The old point set is removed before a new one is made, and the id goes back to -1 at once.
    // An early return for an empty set then cannot leave an id that was already removed.
    if (h.graphics >= 0) IWGrRmGrID(s, h.graphics);
    h.graphics = -1;
    const auto pixels = h.excluded_pixels();
    // A disagreement with the panel's own count is only logged; the points drawn are those of the
    // list.
    if (int(pixels.size()) != h.excluded)
        std::fprintf(stderr, "Error determining number of bad elements from hist.\n");
    if (pixels.empty()) return;
    std::vector<float> points;
    for (const auto& [x, y] : pixels) {
        // Each point takes three floats, the last one zero, while the count passed on is that of
        // pixels and not of floats.
        points.push_back(float(x));
        points.push_back(float(y));
        points.push_back(0.0f);
    }
    h.graphics = IWGrAddPts2D(s, points.data(), int(pixels.size()), 1, h.colour_index);
    if (h.graphics >= 0) IWGrDisGrID(s, h.graphics);
}

// The callbacks are shared by all four panels, so the widget is what tells them apart. -1 means
// that it belongs to none.
int panel_of(Widget w) {
    for (int i = 0; i < 4; i++)
        if (g_view.panels[i].area == w) return i;
    return -1;
}

// The action behind the button 1 translations of a panel. One parameter must be present, but its
// text is not read: the event type decides where x comes from. Nothing moves unless the
// calibration is active and the panel has counts and at least two bins.
void move_thresh_bar(Widget w, XEvent* event, String* params, Cardinal* count) {
    State& s = calibration::state();
    if (!s.active || !event || !params || !count || *count < 1) return;
    const int index = panel_of(w);
    if (index < 0) return;
    Histogram& h = s.panels[index];
    if (h.bins < 2 || h.counts.empty()) return;
    // The image window is opened with the size held in the calibration state before the excluded
    // pixels are drawn on it.
    if (diswid && *diswid > 0 && stream() > 0) iOpenDisWindow(*diswid, stream(), s.nx, s.ny);
    int x = 0;
    if (event->type == ButtonPress || event->type == ButtonRelease)
        x = event->xbutton.x;
    else if (event->type == MotionNotify)
        x = event->xmotion.x;
    else
        return;
    // The move comes first because the count and the points shown next come from the panel's
    // updated state. The pixmap is then copied to wipe the old bars before the new ones are drawn.
    h.move_bar(x, g_view.panels[index].width);
    show_excluded(index);
    show_excluded_graphics(index);
    vDisplayWindow(stream(), "vMoveThreshBar");
    copy_pixmap(g_view.panels[index]);
    draw_bars(index);
}

// Repairs the window from the pixmap, without computing the histogram again. The bars are not in
// the pixmap and have to be added each time.
void expose_cb(Widget w, XtPointer, XtPointer) {
    const int index = panel_of(w);
    if (index < 0) return;
    copy_pixmap(g_view.panels[index]);
    if (calibration::state().calibrated || calibration::state().active) draw_bars(index);
}

void list_changed(void*) {
    calibration::rebuild_list(false);
}
// Rebuilds the series, then refreshes the field so that it shows the count as rebuild_list left
// it.
void count_changed(void*) {
    calibration::rebuild_list(true);
    if (g_view.fields[4]) WMUpdateField(g_view.fields[4]);
}
void float_changed(void*, float*) {
    calibration::rebuild_list(false);
}

// Collects the data and then fills the panels. The running check matters because the dialog
// installs an event handler in the state, so a button can be pressed again during the collection.
// If collect_data returns nonzero, the panels keep their earlier contents.
void calibrate_cb(void*) {
    State& s = calibration::state();
    if (s.running) return;
    WMInstallWaitCursor(nullptr);
    const int result = calibration::collect_data();
    WMResetCursor(nullptr);
    if (result != 0) return;
    show_stats();
    for (int i = 0; i < 4; i++) {
        draw_histogram(i);
        show_excluded(i);
    }
}

// Leaves the calibration before hiding the dialog. The shell is only undisplayed, so its widgets
// are there for the next opening.
void close_dialog() {
    calibration::leave();
    if (g_view.shell >= 0) WMUndisplaySubMenu(g_view.shell);
}

// Goes on only for a calibration that is finished and not yet saved; otherwise it says which of
// the two is the case. The total is read after find_bad_pixels has run.
void save_cb(void*) {
    State& s = calibration::state();
    if (!s.calibrated || s.saved) {
        WMPostInfo(s.saved ? "The last calibration was already saved."
                           : "Calibrate the CCD camera first.\n",
                   3);
        return;
    }
    calibration::find_bad_pixels();
    std::snprintf(g_view.total_text, sizeof g_view.total_text, "%d", s.total_excluded);
    if (g_view.total) WMUpdateField(g_view.total);
}

void done_cb(void*) {
    State& s = calibration::state();
    // During a collection the button only asks for cancellation and the dialog stays open. It has
    // to be pressed again to close.
    if (s.running) {
        s.cancel = true;
        return;
    }
    if (s.inv_slope && !s.saved) {
        const int answer = WMQuestion("Save the last calibration table?", "Yes", "No");
        // Answer 1 runs the save step and closes, 2 closes without it. Any other answer leaves the
        // dialog and the table as they are.
        if (answer == 1) {
            calibration::find_bad_pixels();
            close_dialog();
        } else if (answer == 2) {
            close_dialog();
        }
        return;
    }
    close_dialog();
}

// Builds one panel and gives the matching histogram its name, bar format and colours, so it has to
// run before that panel is drawn.
void build_panel(int index) {
    PanelView& p = g_view.panels[index];
    Histogram& h = calibration::state().panels[index];
    h.name = kPanelNames[index];
    h.format = kBarFormats[index];
    h.colour = kColours[index];
    h.colour_index = kColourIndex[index];
    // One bin per pixel at the default size: 260 wide less two margins of 10.
    h.bins = 240;
    WMStartForm(1, kPanelTitles[index]);
    WMAddBoldLabel(kPanelTitles[index]);
    WMNewRow();
    WMAddBoldLabel("Excluded Pixels");
    p.excluded = WMAddCharField(p.excluded_text, sizeof p.excluded_text, 6, nullptr, nullptr, 0, 0);
    WMNewRow();
    p.area = WMAddDrawingArea(260, 100);
    WMNewRow();
    const char* names[] = {"Min", "Max", "Mean", "SD"};
    for (int k = 0; k < 4; k++) {
        WMAddBoldLabel(names[k]);
        p.stats[k] = WMAddBoldLabel("          ");
        if (k == 1) WMNewRow();
    }
    WMEndForm();
    if (!p.area) return;
    Dimension w = 0, ht = 0;
    XtVaGetValues(p.area, XmNwidth, &w, XmNheight, &ht, nullptr);
    // A width of 20 or less would leave nothing between the margins, so the requested size is used
    // instead.
    p.width = w > 20 ? w : 260;
    p.height = ht > 0 ? ht : 100;
    Display* d = XtDisplay(p.area);
    // Copies come from a pixmap, so they need no exposure events back.
    XGCValues values{};
    values.graphics_exposures = False;
    // The root window stands in for the panel's own, which need not exist before the dialog is
    // realized. The pixmap takes the screen's default depth, since XCopyArea needs the same depth
    // on both sides.
    p.gc = XCreateGC(d, RootWindowOfScreen(XtScreen(p.area)), GCGraphicsExposures, &values);
    p.pixmap = XCreatePixmap(d, RootWindowOfScreen(XtScreen(p.area)), unsigned(p.width),
                             unsigned(p.height), unsigned(DefaultDepthOfScreen(XtScreen(p.area))));
    p.black = BlackPixelOfScreen(XtScreen(p.area));
    p.white = WhitePixelOfScreen(XtScreen(p.area));
    p.blue = colour_named(p.area, "blue", p.white);
    p.fill = colour_named(p.area, kColours[index], p.white);
    const char* font = IWGetConfig("CT_GRAPHICS_FONT");
    // Tries the configured font, then "fixed". If neither loads, the GC keeps its default font and
    // draw_bars estimates the label width.
    p.font = XLoadQueryFont(d, font && *font ? font : "fixed");
    if (!p.font && font) p.font = XLoadQueryFont(d, "fixed");
    if (p.font) XSetFont(d, p.gc, p.font->fid);
    XSetForeground(d, p.gc, p.black);
    XFillRectangle(d, p.pixmap, p.gc, 0, 0, unsigned(p.width), unsigned(p.height));
    // The name registered here has to match the one in the translations below. These also call
    // Motif's own gadget actions, which the override would otherwise replace for button 1.
    static XtActionsRec actions[] = {{const_cast<char*>("vMoveThreshBar"), move_thresh_bar}};
    XtAppAddActions(XtWidgetToApplicationContext(p.area), actions, 1);
    XtOverrideTranslations(
        p.area, XtParseTranslationTable("<Btn1Down>: vMoveThreshBar(down) ManagerGadgetArm()\n"
                                        "<Btn1Up>: vMoveThreshBar(up) ManagerGadgetActivate()\n"
                                        "<Btn1Motion>: vMoveThreshBar(motion) "
                                        "ManagerGadgetButtonMotion()"));
    XtAddCallback(p.area, XmNexposeCallback, expose_cb, nullptr);
}

void build_calibration_dialog() {
    State& s = calibration::state();
    g_view.shell = WMInitSubMenu("K3DCalibration");
    if (g_view.shell < 0) return;
    // The limits are static because their addresses are handed to the fields and must stay valid
    // after this function returns.
    static int dark_min = 1, dark_max = 20, count_min = 5, count_max = 19, step = 1;
    static float exp_min = 0.0f, exp_max = 3600.0f;
    static int decimals = 3;
    // The camera's own limits replace the defaults. A maximum that is not above the minimum is
    // ignored, so the range cannot turn out empty.
    if (const CamInfo* cam = k3dcam::camera_record()) {
        exp_min = cam->min_exposure;
        if (cam->max_exposure > exp_min) exp_max = cam->max_exposure;
    }
    WMStartTable(5, 2, 1);
    WMAddBoldLabel("Number of dark images");
    g_view.fields[0] =
        WMAddIntField(&s.dark_images, 1, 4, 4, &dark_min, &dark_max, &step, nullptr, nullptr, 0, 0);
    WMAddBoldLabel("Dark exposure");
    g_view.fields[1] = WMAddFloatField(&s.dark_exposure, 1, 8, 10, &exp_min, &exp_max, &decimals,
                                       nullptr, nullptr, 0, 0);
    WMAddBoldLabel("Shortest exposure");
    g_view.fields[2] = WMAddFloatField(&s.shortest, 1, 8, 10, &exp_min, &exp_max, &decimals,
                                       float_changed, nullptr, 0, 0);
    WMAddBoldLabel("Longest exposure");
    g_view.fields[3] = WMAddFloatField(&s.longest, 1, 8, 10, &exp_min, &exp_max, &decimals,
                                       float_changed, nullptr, 0, 0);
    WMAddBoldLabel("Number of exposures");
    g_view.fields[4] = WMAddIntField(&s.exposures, 1, 4, 4, &count_min, &count_max, &step,
                                     count_changed, nullptr, 0, 0);
    WMEndTable();
    WMNewRow();
    for (int i = 0; i < 4; i++) {
        build_panel(i);
        if (i == 1) WMNewRow();
    }
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddBoldLabel("Total Excluded Pixels");
    g_view.total =
        WMAddCharField(g_view.total_text, sizeof g_view.total_text, 8, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Done", done_cb, nullptr, 0, 0);
    WMAddFuncButton("Calibrate", calibrate_cb, nullptr, 0, 0);
    WMAddFuncButton("Save", save_cb, nullptr, 0, 0);
    WMAddHelpButton("K3DCalibrate");
    // Closing the window from its frame goes through done_cb, so a running collection is cancelled
    // and an unsaved table still prompts the question.
    WMSetMwmCloseCb(
        WMRtSubMenuShell(g_view.shell), [](void*) { done_cb(nullptr); }, nullptr);
    (void)list_changed;
}

// ---- K3DSelectCalibrationFiles ----

struct LoadView {
    int shell = -1;
    Widget panel = nullptr;
} g_load;

bool ends_in_cal(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".cal") == 0;
}

// Compares by bare name: the folder and every trailing ".cal" are removed, so "/data/a.cal.cal" is
// looked up as "a". A path without a slash works too, because rfind gives npos and adding 1 wraps
// to 0.
bool name_loaded(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    while (ends_in_cal(name)) name.resize(name.size() - 4);
    for (int i = 0; corf && ncorf && i < *ncorf; i++)
        if (corf[i].name && name == corf[i].name) return true;
    return false;
}

// The selections are cleared so that the next opening does not start with the old files marked.
void close_load() {
    if (g_load.panel) WMMultiFileSelectionBoxClearSelections(g_load.panel);
    if (g_load.shell >= 0) WMUndisplaySubMenu(g_load.shell);
}

void load_selected(void*) {
    char** paths = nullptr;
    int count = 0;
    // The selection box hands over both the array and its strings, and they are freed below once
    // the files have been tried.
    if (!g_load.panel || !WMMultiFileSelectionBoxGetSelections(g_load.panel, &paths, &count) ||
        count < 1) {
        WMShowWarning("No files are selected");
        return;
    }
    bool any = false;
    for (int i = 0; i < count; i++) {
        // A table of that name was loaded since the list was made.
        if (!name_loaded(paths[i]) && iLoadCalibrationFile(paths[i]))
            any = true;
        else
            WMShowWarning("Could not load file %s", paths[i]);
    }
    for (int i = 0; i < count; i++) std::free(paths[i]);
    std::free(paths);
    // One loaded file is enough to switch correction on and announce the change. Files that failed
    // have had their own warning by then.
    if (any) {
        if (usecorf) *usecorf = 1;
        k3dcam::dispatch("UPDATECAL");
    }
    close_load();
}

// ---- K3DCalibrationTables ----

struct TablesView {
    int shell = -1;
    Widget list = nullptr;
    Widget description = nullptr;
    // An index into corf, or -1 for none. It has to be reset or checked again whenever tables are
    // unloaded.
    int selected = -1;
} g_tables;

std::vector<std::string> table_entries() {
    std::vector<std::string> out;
    for (int i = 0; corf && ncorf && i < *ncorf; i++)
        out.push_back(std::string(corf[i].name ? corf[i].name : "") + " (" +
                      (corf[i].active ? "active" : "inactive") + ")");
    return out;
}

void refresh_tables() {
    if (!g_tables.list) return;
    std::vector<std::string> entries = table_entries();
    std::vector<char*> items;
    // The list items point into the strings of entries, so entries must not change or go out of
    // scope before the list has been replaced.
    for (auto& e : entries) items.push_back(e.data());
    WMReplaceScrolledListItems(g_tables.list, items.data(), int(items.size()));
    // The new items are given the selection again, provided that the index still exists.
    if (g_tables.selected >= 0 && g_tables.selected < int(items.size()))
        WMSetScrolledListItemState(g_tables.list, g_tables.selected, 1);
}

void describe(int index) {
    char text[512];
    vFormatCalibrationDescription(index, text, sizeof text);
    if (g_tables.description) WMUpdateMultiLineText(g_tables.description, text);
}

void toggle_selected() {
    // The index is checked against the current count, since the number of tables may have changed
    // since the row was chosen.
    if (!corf || !ncorf || g_tables.selected < 0 || g_tables.selected >= *ncorf) return;
    corf[g_tables.selected].active = !corf[g_tables.selected].active;
    refresh_tables();
    k3dcam::dispatch("UPDATELENSCAMGUI");
}

void table_chosen(int* positions, int count, void*) {
    if (!positions || count < 1) return;
    // A negative position is taken by its magnitude, so -3 selects table 3.
    g_tables.selected = positions[0] < 0 ? -positions[0] : positions[0];
    describe(g_tables.selected);
}

// Selects the row first, so that the toggle acts on the table that was clicked and not on the
// earlier selection.
void table_double_clicked(int* positions, int count, void* client) {
    table_chosen(positions, count, client);
    toggle_selected();
}

void unload_selected(void*) {
    if (g_tables.selected < 0) return;
    vUnloadCalibrationTable(g_tables.selected);
    // The index is cleared before the refresh, because after the unloading it could point to a
    // different table. Describing -1 then replaces the text of the table that is gone.
    g_tables.selected = -1;
    refresh_tables();
    describe(-1);
}

void build_tables_dialog() {
    g_tables.shell = WMInitSubMenu("K3DCalibrationTables");
    if (g_tables.shell < 0) return;
    WMAddBoldLabel("Calibration Tables");
    WMNewRow();
    g_tables.list =
        WMAddScrolledList(nullptr, 0, 10, 400, 1, table_chosen, nullptr, table_double_clicked, 0);
    WMNewRow();
    WMAddBoldLabel("Description");
    WMNewRow();
    g_tables.description = WMAddMultiLineText("", 0, 400, 90, 0);
    WMNewRow();
    WMAddFuncButton(
        "Activate / Inactivate", [](void*) { toggle_selected(); }, nullptr, 0, 0);
    WMAddFuncButton("Unload Selected Table", unload_selected, nullptr, 0, 0);
    WMAddFuncButton(
        "Done", [](void*) { WMUndisplaySubMenu(g_tables.shell); }, nullptr, 0, 0);
    WMAddHelpButton("K3DCalibrateManage");
}

}  // namespace

extern "C" {

// Builds the dialog on the first call and afterwards only refreshes it. The fields and panels are
// brought up to date before it is displayed, and the excluded total starts again at 0.
void K3DShowCalibrationDialog(void) {
    if (!calibration::prepare_dialog()) return;
    State& s = calibration::state();
    // Gives the calibration code a way to handle window events, which is what lets Done set the
    // cancel flag during a collection.
    s.process_events = [] { WMProcEvent(0); };
    if (g_view.shell < 0) build_calibration_dialog();
    if (g_view.shell < 0) return;
    for (Widget w : g_view.fields)
        if (w) WMUpdateField(w);
    for (int i = 0; i < 4; i++) {
        show_excluded(i);
        draw_histogram(i);
    }
    std::snprintf(g_view.total_text, sizeof g_view.total_text, "0");
    if (g_view.total) WMUpdateField(g_view.total);
    WMDisplaySubMenu(g_view.shell);
}

void vCollectData(void) {
    calibrate_cb(nullptr);
}

void vSaveCalibration_cb(void) {
    save_cb(nullptr);
}

void vCalibrationDone_cb(void) {
    done_cb(nullptr);
}

void K3DReadCalibrationTable(void) {
    vShowCalibrationLoadDialog();
}

int iCalibrationFileFilter(const char* path) {
    if (!path) return 0;
    const std::string whole = path;
    const std::string name = whole.substr(whole.rfind('/') + 1);
    struct stat st {};
    // Directories stay listed so that the user can move between them, except "." and "..". If stat
    // fails, the path is judged by its name like a file.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return name != "." && name != "..";
    // A table that is already loaded is hidden, so the same name is not offered twice.
    return ends_in_cal(name) && !name_loaded(whole) ? 1 : 0;
}

void vShowCalibrationLoadDialog(void) {
    // Checked before anything is built, so a full table list gives a warning and no dialog.
    if (ncorf && maxncorf && *ncorf >= *maxncorf) {
        WMShowWarning("The maximum number of calibration\ntables is already loaded.");
        return;
    }
    if (g_load.shell < 0) {
        g_load.shell = WMInitSubMenu("K3DSelectCalibrationFiles");
        if (g_load.shell < 0) return;
        // The folder is asked for only when the box is first built; later openings keep the same
        // box.
        const char* folder = cGetValidDataDirectory();
        g_load.panel = WMAddMultiFileSelectionBox(folder ? folder : ".", "*.cal", 10, 300, nullptr,
                                                  nullptr, 0);
        WMMultiFileSelectionBoxSetFileFilter(g_load.panel, iCalibrationFileFilter);
        WMNewRow();
        WMAddFuncButton("OK", load_selected, nullptr, 0, 0);
        WMAddFuncButton(
            "Cancel", [](void*) { close_load(); }, nullptr, 0, 0);
        WMAddHelpButton("K3DCalibrateRead");
    }
    // The filter runs again at every opening, so tables loaded or unloaded since then disappear
    // from or return to the list.
    if (g_load.panel) WMMultiFileSelectionBoxDoFilter(g_load.panel, 1);
    WMDisplaySubMenu(g_load.shell);
}

void K3DShowCalibrationManager(void) {
    vShowCalibrationTablesDialog();
}

void vShowCalibrationTablesDialog(void) {
    if (!ncorf || *ncorf < 1) {
        WMShowWarning("No calibration tables are available.");
        return;
    }
    if (g_tables.shell < 0) build_tables_dialog();
    if (g_tables.shell < 0) return;
    // Starts on the active table when its index is valid. Otherwise nothing is selected and the
    // description is requested for -1.
    g_tables.selected = actcorf && *actcorf >= 0 && *actcorf < *ncorf ? *actcorf : -1;
    refresh_tables();
    describe(g_tables.selected);
    WMDisplaySubMenu(g_tables.shell);
}

// Handles the selection dialog's callback. Only OK writes a table, but the dialog is destroyed for
// any other reason as well.
void wrtcorf(Widget dialog, XtPointer, XtPointer selection) {
    const auto* chosen = static_cast<const XmSelectionBoxCallbackStruct*>(selection);
    if (chosen && chosen->reason == XmCR_OK) {
        std::string name;
        char* text = nullptr;
        if (chosen->value &&
            XmStringGetLtoR(chosen->value, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) &&
            text)
            std::istringstream(text) >> name;
        XtFree(text);
        int index = -1;
        // The loop does not stop at a match, so if two tables share a name the later one is
        // written. The name is only the first word of the text, because the stream stops at white
        // space.
        for (int i = 0; !name.empty() && corf && ncorf && i < *ncorf; i++)
            if (corf[i].name && name == corf[i].name) index = i;
        if (name.empty()) {
            k3dcam::warning("No calibration table selected.");
        } else if (index < 0) {
            k3dcam::warning((name + " is an invalid calibration name").c_str());
        } else {
            // Named as every table file, so that Read... lists it.
            const char* folder = cGetValidDataDirectory();
            const std::string path = std::string(folder ? folder : ".") + "/" + name + ".cal";
            iWriteCalibrationFile(path.c_str(), index);
        }
    }
    if (dialog) XtDestroyWidget(dialog);
}

}  // extern "C"
