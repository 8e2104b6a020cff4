/*
 * Shows polygon statistics in a table window and lets the user sort, plot and export them.
 * `PolyStatsShowTable` builds the window on first use, remembers the stream and fills the cells;
 * the other commands then work on the table's current contents instead of measuring again. Menu
 * callbacks read the chosen item from one static state, which also holds the window, dialog and
 * plot handles for reuse. The graph dialog edits a separate settings record that is read when a
 * plot is made, so the table has to be filled before sorting, plotting or exporting has anything
 * to work on.
 */
#include "polystats/polystats_window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/table_export.h"
#include "ct_platform/table_widget.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "plot/jwcplot.h"
#include "polystats/polystats_table.h"
#include "toolutils/talvanutils.h"

using namespace polystats;

namespace {

constexpr const char* kCellFont =
    "-schumacher-clean-medium-r-normal-*-*-140-*-*-c-*-iso646.1991-irv";
constexpr const char* kLabelFont =
    "-schumacher-clean-bold-r-normal-*-*-140-*-*-c-*-iso646.1991-irv";

// Handles are -1 until created. The menus and combo boxes are given the addresses of the choice
// and text members, so the one instance is static and never moves.
struct State {
    int window = -1, graphDialog = -1, plot = -1;
    Widget table = nullptr;
    // The stream of the latest fill; export takes its file name from it and the plot its
    // wavelengths.
    int stream = 1;
    int fileChoice = 0, viewChoice = 0, helpChoice = 0;
    char xText[32] = "Z", yText[32] = "Mean";
};

State& st() {
    static State s;
    return s;
}

// Column 1 is Z and column 7 is Mean, the same pair as the initial axis texts in `State`.
PolyStatsGraphSettings g_graph = {"Polygon Statistics", "", 1, 7, 1};

// For toolkit parameters declared `char*`. The texts are literals, so nothing may write through
// the result.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// Suggests a file name built from the name of the stream's image, asks for a path and hands it to
// `PolyStatsExportTo`, which does the overwrite check and the writing.
void export_cb(bool sylk) {
    State& s = st();
    const char* e = sylk ? "slk" : "csv";
    char first[1024] = "", name[TALVAN_NAME_SIZE] = "", out[256] = "";
    // With no image name the suggestion stays empty and the dialog opens without one.
    if (IWRtFilename(s.stream, 0, first) < 0) first[0] = '\0';
    if (first[0]) TalvanGenerateFileName(first, "PLY_STATS", e, name);
    const char* dir = IWGetConfig("LV_DATA");
    std::snprintf(out, sizeof out, "%s", name);
    WMSetGetFileSrc("QEN_DEF_DIR:", "LV_POLY_STATS:");
    WMSetGetFileTitle(sylk ? "Polygon Statistics SYLK" : "Polygon Statistics CSV");
    if (WMGetFile(out, dir ? dir : "", sylk ? "*slk" : "*csv") != 1 || !out[0]) return;
    PolyStatsExportTo(out, sylk);
}

// The choice is the position in `file_labels`, so reordering that menu means changing these tests
// too.
void file_cb(void*) {
    State& s = st();
    if (s.fileChoice == 0)
        export_cb(true);
    else if (s.fileChoice == 1)
        export_cb(false);
    else if (s.fileChoice == 2)
        WMUndisplaySubMenu(s.window);
}

void show_graph_dialog();

void view_cb(void*) {
    State& s = st();
    // The item number doubles as the `descending` argument: 0 sorts ascending, 1 descending. The
    // two sort items must stay first, in this order.
    if (s.viewChoice == 0 || s.viewChoice == 1)
        PolyStatsSort(s.viewChoice);
    else if (s.viewChoice == 2)
        show_graph_dialog();
}

void help_cb(void*) {
    WMPresentHelp("PolygonStatistics");
}

void close_cb(void*) {
    WMUndisplaySubMenu(st().window);
}

// Runs once; later calls return at the handle check. The toolkit adds items to the form being
// built, so the order of the calls is the layout: menus, a new row, then the table.
void build_window() {
    State& s = st();
    if (s.window >= 0) return;
    WMSetShellResize(1);
    s.window = WMInitSubMenu("Polygon Statistics");
    Widget shell = WMRtSubMenuShell(s.window);
    // Closing from the window manager's frame does the same as the Close item: the window is
    // hidden and keeps its table for the next showing.
    if (shell) WMSetMwmCloseCb(shell, close_cb, nullptr);
    // The label, mnemonic and accelerator arrays run in parallel, one entry per item, with null
    // where an item has no accelerator.
    static char* file_labels[] = {S("Save As SYLK..."), S("Save As CSV..."), S("Close")};
    static char* file_mn[] = {S("S"), S("C"), S("l")};
    static char* file_acc[] = {nullptr, nullptr, S("Ctrl<Key>w")};
    static char* file_acct[] = {nullptr, nullptr, S("Ctrl+W")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    3, &s.fileChoice, file_cb, nullptr, 0, 0);
    // The first menu is added without a parent; the parent of the returned widget is the menu bar
    // that View and Help join.
    Widget bar = XtParent(file);
    static char* view_labels[] = {S("Sort Ascending..."), S("Sort Descending..."),
                                  S("Make Graph...")};
    static char* view_mn[] = {S("A"), S("D"), S("G")};
    WMAddPulldownMenu(bar, "View", "V", view_labels, view_mn, nullptr, nullptr, 3, &s.viewChoice,
                      view_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window...")};
    static char* help_mn[] = {S("W")};
    WMAddPulldownMenu(bar, "Help", "H", help_labels, help_mn, nullptr, nullptr, 1, &s.helpChoice,
                      help_cb, nullptr, 0, 0);
    WMNewRow();
    static table::Column columns[kColumns];
    for (int c = 0; c < kColumns; ++c) columns[c] = {kColumnLabels[c], 70};
    s.table = table::CreateTable(current_form, "poly_stats_table", columns, kColumns, 11, nullptr,
                                 nullptr);
    if (s.table) {
        table::TableSetFonts(s.table, table::TableFontList(s.table, kCellFont),
                             table::TableFontList(s.table, kLabelFont));
        table::TableSetRowCount(s.table, 11);
        table::TableSetVisibleColumns(s.table, 9);
        table::TableSetColumnSelection(s.table, true);
        // Attached to the right and bottom of the form, so the table follows the window when it is
        // resized.
        XtVaSetValues(s.table, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                      XmATTACH_FORM, nullptr);
        XtManageChild(s.table);
    }
}

void graph_done(void*) {
    if (st().graphDialog >= 0) WMUndisplaySubMenu(st().graphDialog);
}

void graph_do_it(void*) {
    PolyStatsPlot();
}

// An unknown text gives column 0, Id.
int column_index(const char* text) {
    for (int c = 0; c < kColumns; ++c)
        if (std::strcmp(kColumnLabels[c], text) == 0) return c;
    return 0;
}

// A negative index means no list entry was given, so the text is looked up among the labels
// instead.
void x_cb(int index, const char* text, void*) {
    g_graph.xColumn = index >= 0 ? index : column_index(text);
}
void y_cb(int index, const char* text, void*) {
    g_graph.yColumn = index >= 0 ? index : column_index(text);
}

// Builds the dialog on the first call and only displays it after that, so the fields keep what was
// entered.
void show_graph_dialog() {
    State& s = st();
    if (s.graphDialog < 0) {
        s.graphDialog = WMInitSubMenu("Plot Polygon Graph");
        static char* labels[kColumns];
        for (int c = 0; c < kColumns; ++c) labels[c] = S(kColumnLabels[c]);
        // The axis texts are set from the settings, which may have been changed through
        // `PolyStatsGraph` before the dialog first opens.
        std::snprintf(s.xText, sizeof s.xText, "%s", kColumnLabels[g_graph.xColumn]);
        std::snprintf(s.yText, sizeof s.yText, "%s", kColumnLabels[g_graph.yColumn]);
        int longest = 0;
        // The longest label, "Center Of Mass X", makes this 16.
        for (const char* l : kColumnLabels) longest = std::max(longest, int(std::strlen(l)));
        WMStartTable(5, 2, 0);
        WMAddBoldLabel("Main Label");
        // 81 is the size of the label arrays in the settings, terminator included; change them
        // together.
        WMAddCharField(g_graph.mainLabel, 81, 15, nullptr, nullptr, 1, 0);
        WMAddBoldLabel("Optional Label");
        WMAddCharField(g_graph.optionalLabel, 81, 15, nullptr, nullptr, 1, 0);
        WMAddBoldLabel("X axis");
        WMAddComboBox(s.xText, labels, kColumns, sizeof s.xText, longest, 0, x_cb, nullptr, 1, 0);
        WMAddBoldLabel("Y axis");
        WMAddComboBox(s.yText, labels, kColumns, sizeof s.yText, longest, 0, y_cb, nullptr, 1, 0);
        WMAddBoldLabel("Show Legend");
        WMAddToggleButton("", &g_graph.showLegend, nullptr, nullptr, 1, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Done", graph_done, nullptr, 0, 0);
        WMAddFuncButton("Do It", graph_do_it, nullptr, 0, 0);
    }
    WMDisplaySubMenu(s.graphDialog);
}

// One value per wavelength in the stream's order, and never an empty list: without wavelengths a
// single 0 remains, which gets a colour by set number.
std::vector<float> wavelengths(int stream) {
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(stream, &nz, &nw, &nt);
    std::vector<float> waves(size_t(std::max(nw, 1)), 0.0f);
    int count = nw;
    IMRtWav(stream, &count, waves.data());
    waves.resize(size_t(std::max(nw, 1)));
    return waves;
}

}  // namespace

extern "C" {

void PolyStatsShowTable(int stream, int display, Polygon** lists) {
    State& s = st();
    s.stream = stream;
    polygon_set_stream(stream);
    build_window();
    // Leaves before repainting is turned off and the wait cursor is shown, so neither is left that
    // way.
    if (!s.table) return;
    table::TableSetRepaint(s.table, false);
    // Clears the old cells first, since a new set with fewer polygons would not overwrite all of
    // them.
    for (int r = 0; r < table::TableRowCount(s.table); ++r)
        for (int c = 0; c < kColumns; ++c) table::TableSetCell(s.table, r, c, "");
    table::TableReleaseColumnWidths(s.table);
    WMInstallWaitCursor(nullptr);
    Cells rows = table_rows(stream, lists);
    // At least ten rows: 3 polygons leave 7 rows blank, 25 get 25 rows. Blank rows compare as last
    // and give no points.
    table::TableSetRowCount(s.table, std::max(10, int(rows.size())));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kColumns; ++c)
            table::TableSetCell(s.table, int(r), c, rows[r][size_t(c)].c_str());
    table::TableFitColumnWidths(s.table);
    table::TableSetRepaint(s.table, true);
    WMResetCursor(nullptr);
    // A zero `display` does not hide a window that is already up.
    if (display) WMDisplaySubMenu(s.window);
}

void PolyStatsShowTableAndGraph(int stream, Polygon** lists) {
    PolyStatsShowTable(stream, 0, lists);
    show_graph_dialog();
}

Widget PolyStatsTable(void) {
    return st().table;
}

PolyStatsGraphSettings* PolyStatsGraph(void) {
    return &g_graph;
}

int PolyStatsPlotHandle(void) {
    return st().plot;
}

void PolyStatsSort(int descending) {
    State& s = st();
    int column = table::TableSelectedColumn(s.table);
    if (!s.table || column < 0) {
        WMShowWarning("%s", "A column must be selected to sort table");
        return;
    }
    // Id, Z, Wavelength and Time Pt compare as whole numbers, the other columns as floats.
    bool integer = integer_column(column);
    table::TableSortRows(s.table, column, [&](const std::string& a, const std::string& b) {
        int c = compare_cells(a, b, integer);
        return descending ? -c : c;
    });
}

void PolyStatsPlot(void) {
    State& s = st();
    if (!s.table) return;
    // Taken from the cells, so the points carry the table's rounding, for example two decimals for
    // the mean.
    Cells cells = table::TableCells(s.table, kColumns);
    if (s.plot < 0) {
        s.plot = JWCCreateGraph(650, 500, 1);
        // The handle is still negative here, so the next plot tries to create the graph again.
        if (s.plot < 0) return;
        JWCSetWindowTitle(s.plot, "Polygons");
        JWCSetGraphColors(s.plot, "black", "gray", "gray", "black");
    } else {
        JWCClearGraph(s.plot);
    }
    // The settings can be written from outside through `PolyStatsGraph`, so the columns are
    // brought into range before they index the labels: 20 becomes 14.
    int x = std::clamp(g_graph.xColumn, 0, kColumns - 1),
        y = std::clamp(g_graph.yColumn, 0, kColumns - 1);
    JWCSetTitles(s.plot, g_graph.mainLabel, g_graph.optionalLabel, kColumnLabels[x],
                 kColumnLabels[y], 0);
    std::vector<float> waves = wavelengths(s.stream);
    // Data set i is wavelength i, the numbering `graph_points` uses for its points; both must be
    // given the same list.
    for (size_t i = 0; i < waves.size(); ++i) {
        std::string colour = wavelength_colour(int(i), waves[i]);
        JWCSetDataStyle(s.plot, int(i), 0, 0, colour.c_str(), 3, 5, colour.c_str());
        JWCSetDataSetLabel(s.plot, int(i), wavelength_label(waves[i]).c_str());
    }
    JWCShowLegend(s.plot, g_graph.showLegend);
    JWCSetAxisBounds(s.plot, 0, 0, 0, 0);
    GraphPoints points = graph_points(cells, x, y, waves);
    // The count is in points, while `xy` holds two floats for each.
    if (!points.ids.empty())
        JWCAddPointsToGraph(s.plot, points.xy.data(), points.ids.data(), points.sets.data(),
                            int(points.ids.size()));
    JWCDisplayGraph(s.plot);
}

void PolyStatsExportTo(const char* path, int sylk) {
    State& s = st();
    if (!s.table || !path || !path[0]) return;
    struct stat info;
    // Asks only when the path already exists; any answer but 1 leaves the file alone.
    if (::stat(path, &info) == 0 &&
        WMConfirm("File: %s\nExists. Do you want to overwrite it?", path) != 1)
        return;
    // The labels go in as a temporary first row so that they are read back with the data, and the
    // row is deleted before repainting resumes, so it does not show. Deleting it before the write
    // also means a failed export leaves the table as it was.
    table::TableSetRepaint(s.table, false);
    table::TableInsertRows(s.table, 0, 1);
    for (int c = 0; c < kColumns; ++c) table::TableSetCell(s.table, 0, c, kColumnLabels[c]);
    Cells cells = table::TableCells(s.table, kColumns);
    table::TableDeleteRows(s.table, 0, 1);
    table::TableSetRepaint(s.table, true);
    if (!export_cells(path, cells, sylk != 0)) WMShowWarning("Could not write %s", path);
}

}  // extern "C"
