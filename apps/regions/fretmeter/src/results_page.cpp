// FretMeter's "Analyze Results" page: regions measured on a result window,
// the results table, its plot and its export.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.hpp"
#include "ct_platform/table_export.h"
#include "ct_platform/table_widget.h"
#include "formkit/formkit.h"
#include "fret_core.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "plot/jwcplot.h"
#include "toolutils/talvanutils.h"

namespace fretmeter {

namespace {

// One result window at a time is handled, and this holds all its state. A lock of 0 means none is
// held, and -1 in plot or plotDialog means not created yet. The text buffers are bound directly to
// form fields, so their sizes must agree with the lengths given when the fields are built.
struct Results {
    char window[8] = "";
    bool open = false;
    int lock = 0;
    bool warned = false;
    PolygonContext* context = nullptr;
    char regionsText[8] = "0";
    // Set while refresh runs, so that a callback raised by its own calls returns at once instead
    // of rebuilding the table again.
    bool refreshing = false;
    Widget table = nullptr;
    int rows = 0;  // measured rows in the table
    int plot = -1;
    int plotDialog = -1;
    char mainLabel[81] = "FRET Results", optionalLabel[81] = "";
    char xLabel[32] = "Time Pt", yLabel[32] = "FRET Mean";
    std::vector<fret::RowPair> plotted;
};

Results& res() {
    static Results r;
    return r;
}

// Brings the table back to ten blank rows, the same minimum refresh uses. Repainting is held off
// while the 190 cells are written. Does nothing if the table couldn't be created.
void clear_table() {
    Results& r = res();
    if (!r.table) return;
    table::TableSelectRow(r.table, -1);
    table::TableSetRepaint(r.table, false);
    table::TableSetRowCount(r.table, 10);
    for (int row = 0; row < 10; ++row)
        for (int c = 0; c < 19; ++c) table::TableSetCell(r.table, row, c, "");
    table::TableReleaseColumnWidths(r.table);
    table::TableSetRepaint(r.table, true);
    r.rows = 0;
}

// Undoes a completed window_check: regions and context go first, while the stream they belong to
// is still open, then the event handler, the lock and the stream. r.window is left alone because
// window_check calls this first and then reads the name just entered.
void close_open() {
    Results& r = res();
    if (!r.open) return;
    if (r.context) {
        polygon_delete_all(r.context);
        polygon_context_close(r.context);
        r.context = nullptr;
    }
    WMCancelEventHandler(kResults, 16);
    if (r.lock > 0) WMReleaseMonitorLock(r.lock);
    r.lock = 0;
    IMClose(kResults);
    r.open = false;
}

void refresh(int reason, void*);

// Selects the row of the context's current region.
void select_row() {
    Results& r = res();
    if (!r.table) return;
    table::TableSelectRow(r.table, -1);
    Polygon* current = r.context ? polygon_context_current(r.context) : nullptr;
    if (!current) return;
    for (int row = 0; row < r.rows; ++row) {
        const std::string id = table::TableCell(r.table, row, 0);
        if (id != " " && !id.empty() && std::atoi(id.c_str()) == current->number) {
            table::TableSelectRow(r.table, row);
            return;
        }
    }
}

// Reason 1 closes the whole results window; any other reason measures all regions again and
// rewrites the table. It is both the callback given to the polygon context and the direct way to
// fill the table after opening.
void refresh(int reason, void*) {
    Results& r = res();
    if (r.refreshing) return;
    if (reason == 1) {
        results_close();
        return;
    }
    if (!r.context) return;
    r.refreshing = true;
    polygon_context_select(r.context);
    std::snprintf(r.regionsText, sizeof r.regionsText, "%d", polygon_count_all(r.context));
    WMUpdateGroup(256);
    Polygon** heads = nullptr;
    int count = 0;
    polygon_context_lists(r.context, &heads, &count);
    std::vector<fret::RowPair> rows = fret::measure_regions(kResults, heads, count);
    table::TableSelectRow(r.table, -1);
    table::TableSetRepaint(r.table, false);
    table::TableReleaseColumnWidths(r.table);
    // At least ten rows are shown: 3 measured rows give 10 with 7 blank, and 14 give 14. Every
    // cell is written, so text from an earlier, longer table can't remain.
    int n = int(rows.size()) > 10 ? int(rows.size()) : 10;
    table::TableSetRowCount(r.table, n);
    for (int row = 0; row < n; ++row) {
        std::vector<std::string> cells;
        if (row < int(rows.size())) cells = fret::row_cells(kResults, rows[size_t(row)]);
        for (int c = 0; c < 19; ++c)
            table::TableSetCell(r.table, row, c,
                                c < int(cells.size()) ? cells[size_t(c)].c_str() : "");
    }
    // Must be set before select_row, which searches only this many rows.
    r.rows = int(rows.size());
    table::TableFitColumnWidths(r.table);
    table::TableSetRepaint(r.table, true);
    select_row();
    r.refreshing = false;
}

void pick_cb(Polygon*, void*) {
    Results& r = res();
    if (r.context) polygon_context_select(r.context);
    select_row();
}

// Tries again for the lock if it isn't held. With the lock in hand request_lock returns
// immediately, and r.warned limits a refusal to one dialog.
void enter_cb(void*, XEvent*) {
    Results& r = res();
    if (r.open) request_lock(IMRtWID(kResults), r.lock, r.warned);
}

// Runs when a window number is entered, and from results_open_window. The previous window is
// closed before the new name is checked, so an empty or invalid name still leaves it closed. Each
// later failure releases what has been acquired so far and blanks the field.
void window_check(void*) {
    App& a = app();
    Results& r = res();
    close_open();
    if (!r.window[0]) return;
    int number = is_window_name(r.window) ? std::atoi(r.window) : 0;
    // Valid numbers run from 1 to IWRtMaxWin() - 1. Text that isn't all digits becomes 0 and is
    // refused by the same test.
    if (number < 1 || number > IWRtMaxWin() - 1) {
        WMShowWarning("Window \"%s\" is not valid", r.window);
        return;
    }
    auto clear_field = [&] {
        r.window[0] = 0;
        WMUpdateGroup(512);
    };
    if (IMOpen(kResults, r.window, "ro") != 0) {
        WMShowWarning("Could not open window %s", r.window);
        clear_field();
        return;
    }
    PolyStatsForgetSection();
    if (!request_lock(number, r.lock, r.warned)) {
        IMClose(kResults);
        clear_field();
        return;
    }
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(kResults, &nz, &nw, &nt);
    // Two channels are the minimum because Net FRET and FRET Efficiency are both measured. By now
    // the stream and the lock are held, so both must be given back.
    if (nw < 2) {
        WMReleaseMonitorLock(r.lock);
        r.lock = 0;
        IMClose(kResults);
        clear_field();
        WMConfirmError("%s",
                       "FRET Measurement requires an image with\nat least Net FRET and FRET "
                       "Efficiency channels.");
        return;
    }
    if (polygon_context_open(kResults, 0, 1, 0, refresh, nullptr, pick_cb, nullptr, &r.context) !=
        1) {
        r.context = nullptr;
        WMReleaseMonitorLock(r.lock);
        r.lock = 0;
        IMClose(kResults);
        clear_field();
        return;
    }
    // Set only once stream, lock and context all exist. close_open returns early while this is
    // false, which is why the failure paths above do their own releasing.
    r.open = true;
    refresh(0, nullptr);
    WMEnableGroup(256);
    WMUpdateGroup(256);
    // The window can be opened while another page is showing; the toolbar then keeps that page's
    // state, and results_activate enables it when the user arrives here.
    if (a.page == 2) toolbar_enable(true);
    WMAddEventHandler(kResults, 16, enter_cb, nullptr);
}

void copy_time_cb(void*) {
    if (res().context) polygon_copy_to_all_times(res().context);
}
void copy_z_cb(void*) {
    if (res().context) polygon_copy_to_all_z(res().context);
}

// Turns an axis label into its column index by exact match. Text that matches no label selects
// column 0.
int column_of(const char* label) {
    for (int c = 0; c < 19; ++c)
        if (std::strcmp(fret::kColumnLabels[c], label) == 0) return c;
    return 0;
}

// Supplies the text for a plotted point: id 7 becomes the single line "7". The array has two
// entries so that calloc leaves a null after the string. Negative ids are refused.
void label_cb(int, void*, JWCLabelRequest* request) {
    if (!request || request->id < 0) {
        if (request) request->accept = 0;
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d", request->id);
    request->lines = static_cast<char**>(std::calloc(2, sizeof(char*)));
    if (!request->lines) return;
    request->lines[0] = strdup(text);
    request->accept = 1;
}

// Shows the section holding the region behind a picked point. Only the first picked id is used,
// matched against region numbers in all the context's lists. The id array is freed here and its
// pointer cleared, so it can't be used again.
void plot_pick_cb(int, void*, JWCSelection* selection) {
    Results& r = res();
    if (!selection) return;
    if (selection->count > 0 && r.context) {
        int id = selection->ids[0];
        Polygon** heads = nullptr;
        int count = 0;
        polygon_context_lists(r.context, &heads, &count);
        for (int j = 0; j < count && heads; ++j)
            for (Polygon* g = heads[j]; g; g = g->next)
                if (g->number == id) {
                    polygon_show_section(r.context, g);
                    // The break leaves only the inner list, so j is moved to the end to stop the
                    // outer loop too.
                    j = count;
                    break;
                }
    }
    std::free(selection->ids);
    selection->ids = nullptr;
}

// Measures the regions afresh instead of reading the table, so the plot shows their present state.
// The graph is created and its callbacks are attached once; later calls clear and refill it. If
// creation fails, r.plot stays negative and the next call tries again.
void do_plot(void*) {
    Results& r = res();
    if (!r.context) return;
    Polygon** heads = nullptr;
    int count = 0;
    polygon_context_lists(r.context, &heads, &count);
    std::snprintf(r.regionsText, sizeof r.regionsText, "%d", polygon_count_all(r.context));
    WMUpdateGroup(256);
    r.plotted = fret::measure_regions(kResults, heads, count);
    if (r.plot < 0) {
        r.plot = JWCCreateGraph(650, 500, 1);
        if (r.plot < 0) return;
        JWCSetWindowTitle(r.plot, "FRET Results");
        JWCAddLabelCallback(r.plot, label_cb, nullptr);
        JWCAddPickCallback(r.plot, plot_pick_cb, nullptr);
    } else {
        JWCClearGraph(r.plot);
    }
    JWCSetTitles(r.plot, r.mainLabel, r.optionalLabel, r.xLabel, r.yLabel, 0);
    int nz = 1, nw = 1, nt = 1;
    IMRtZWT2(kResults, &nz, &nw, &nt);
    std::vector<fret::PlotSet> sets =
        fret::plot_sets(kResults, r.plotted, column_of(r.xLabel), column_of(r.yLabel), nt);
    for (const fret::PlotSet& s : sets) {
        JWCSetDataStyle(r.plot, s.set, s.linePattern, s.lineWidth, s.colour.c_str(), s.pointStyle,
                        s.pointSize, s.colour.c_str());
        JWCSetAxisBounds(r.plot, s.xmin, s.xmax, s.ymin, s.ymax);
        // Each point needs its set number alongside it, so three points of set 2 get {2, 2, 2}. A
        // set without points still has its style and bounds applied, but adds nothing.
        std::vector<int> setIds(s.ids.size(), s.set);
        if (!s.ids.empty())
            JWCAddPointsToGraph(r.plot, s.xy.data(), s.ids.data(), setIds.data(),
                                int(s.ids.size()));
    }
    JWCDisplayGraph(r.plot);
}

void plot_done(void*) {
    if (res().plotDialog >= 0) WMUndisplaySubMenu(res().plotDialog);
}

// Built on first use and only displayed again after that. The fields write straight into the label
// buffers in Results, which do_plot reads, so entries survive closing the dialog.
void plot_dialog(void*) {
    Results& r = res();
    if (r.plotDialog < 0) {
        r.plotDialog = WMInitSubMenu("Plot FRET Results");
        static char* labels[19];
        for (int c = 0; c < 19; ++c) labels[c] = const_cast<char*>(fret::kColumnLabels[c]);
        WMStartTable(4, 2, 0);
        WMAddInfoButton("Main Label", nullptr);
        WMAddCharField(r.mainLabel, 81, 15, nullptr, nullptr, 1, 0);
        WMAddInfoButton("Optional Label", nullptr);
        WMAddCharField(r.optionalLabel, 81, 15, nullptr, nullptr, 1, 0);
        WMAddInfoButton("X axis", nullptr);
        WMAddComboBox(r.xLabel, labels, 19, sizeof r.xLabel, 15, 0, nullptr, nullptr, 1, 0);
        WMAddInfoButton("Y axis", nullptr);
        WMAddComboBox(r.yLabel, labels, 19, sizeof r.yLabel, 15, 0, nullptr, nullptr, 1, 0);
        WMEndTable();
        WMNewRow();
        WMAddFuncButton("Done", plot_done, nullptr, 0, 0);
        WMAddFuncButton("Do It", do_plot, nullptr, 0, 0);
    }
    WMDisplaySubMenu(r.plotDialog);
}

// The table's cells; the export puts the label row in front of them.
table::Cells table_body() {
    return table::TableCells(res().table, 19);
}

}  // namespace

PolygonContext* results_context() {
    return res().context;
}

// results_close blanks r.window, so the number has to be written after it and before window_check
// reads it. The final update shows the number, or the blank left by a failure.
void results_open_window(int window) {
    Results& r = res();
    results_close();
    std::snprintf(r.window, sizeof r.window, "%d", window);
    window_check(nullptr);
    WMUpdateGroup(512);
}

// The full reset: besides what close_open releases, it blanks the window name, empties the table
// and disables group 256. It can be called with nothing open, as happens on quitting. The toolbar
// is switched off only when this page is showing, since page 0 shares it.
void results_close() {
    Results& r = res();
    close_open();
    set_select_mode();
    WMDisableGroup(256);
    r.window[0] = 0;
    WMUpdateGroup(512);
    clear_table();
    if (app().page == 2) toolbar_enable(false);
}

// Called by page_cb when this page is shown. Without an open window there are no regions to edit,
// so the toolbar stays disabled and the message asks for a window.
void results_activate() {
    Results& r = res();
    if (!r.open) {
        toolbar_enable(false);
        set_message("Specify a FRET Results Image Window");
    } else {
        polygon_end_drawing(r.context);
        toolbar_enable(true);
    }
}

void export_results(bool sylk) {
    Results& r = res();
    if (sylk) {
        if (!r.open) {
            WMShowWarning("%s", "No FRET Results file has been analyzed");
            return;
        }
        if (r.rows == 0) {
            WMShowWarning("%s", "No FRET Results data has been generated");
            return;
        }
    }
    char first[kNameLength] = "", name[kNameLength] = "", out[kNameLength] = "";
    if (r.open) window_name_of(kResults, first);
    if (first[0]) TalvanGenerateFileName(first, "STATS", sylk ? "slk" : "csv", name);
    const char* dir = IWGetConfig("LV_DATA");
    std::string start = dir ? dir : "";
    // Keeps only the file name of the suggestion and places it under the configured data
    // directory: with "/data" configured, "/img/a.slk" becomes "/data/a.slk". With no open image
    // there is no suggestion and the dialog starts from the directory alone.
    if (name[0]) {
        const char* slash = std::strrchr(name, '/');
        start += "/";
        start += slash ? slash + 1 : name;
    }
    WMSetGetFileSrc("QEN_DEF_DIR:", "LV_FRET_STATS:");
    WMSetGetFileTitle(sylk ? "FRET Statistics SYLK" : "FRET Statistics CSV");
    std::snprintf(out, sizeof out, "%s", start.c_str());
    // out goes in as the suggested path and comes back as the chosen one. Cancelling or an empty
    // choice ends the export without a message.
    if (WMGetFile(out, dir ? dir : "", sylk ? "*slk" : "*csv") != 1 || !out[0]) return;
    struct stat st;
    if (::stat(out, &st) == 0 && !WMConfirm("File: %s\nExists. Do you want to overwrite it?", out))
        return;
    if (!fret::export_table(out, table_body(), sylk)) WMShowWarning("Could not write %s", out);
}

// Group 512 holds the window field, which stays usable so that a window can be named. Group 256
// holds the controls that need an open window: it is disabled at the end here, enabled by
// window_check and disabled again by results_close.
void build_results_page() {
    Results& r = res();
    WMStartForm(1, "FRET Results Statistics");
    WMAddInfoButton("FRET Results Window", nullptr);
    Widget field = WMAddCharField(r.window, 5, 5, window_check, nullptr, 1, 512);
    WMDropSiteRegister(field);
    WMAddToolTip("Net FRET / FRET Efficiency image window");
    WMAddFuncButton("Plot Results...", plot_dialog, nullptr, 0, 256);
    WMAddToolTip("Generate an X/Y graph of the results");
    WMNewRow();
    WMAddInfoButton("Number of ROIs", nullptr);
    WMAddText(r.regionsText, 7, 256);
    WMAddToolTip("Number of Regions of Interest");
    WMAddFuncButton("Copy Through Time", copy_time_cb, nullptr, 0, 256);
    WMAddToolTip("Copy a selected ROI polygon to all other Time Points");
    WMAddFuncButton("Copy Through Z", copy_z_cb, nullptr, 0, 256);
    WMAddToolTip("Copy a selected ROI polygon to all other Z sections\nof the current Time Point");
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // The 19 here must agree with fret::kColumnLabels and with the cell loops in clear_table,
    // refresh and table_body.
    static table::Column columns[19];
    for (int c = 0; c < 19; ++c) columns[c] = {fret::kColumnLabels[c], 90};
    r.table =
        table::CreateTable(current_form, "poly_stats_table", columns, 19, 8, nullptr, nullptr);
    if (r.table) {
        table::TableSetFonts(
            r.table,
            table::TableFontList(
                r.table, "-schumacher-clean-medium-r-normal-*-*-140-*-*-c-*-iso646.1991-irv"),
            table::TableFontList(
                r.table, "-schumacher-clean-bold-r-normal-*-*-140-*-*-c-*-iso646.1991-irv"));
        // Five of the 19 columns are visible at a time, which keeps the page narrow.
        table::TableSetVisibleColumns(r.table, 5);
        XtVaSetValues(r.table, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, left,
                      XmNleftAttachment, XmATTACH_FORM, nullptr);
        XtManageChild(r.table);
    }
    // Gives the new table its ten blank rows; if creation failed, clear_table returns without
    // touching anything.
    clear_table();
    WMEndForm();
    WMDisableGroup(256);
}

}  // namespace fretmeter
