// "ROI Statistics": minimum, maximum, mean and SD of the processing region
// per Z section, time point and wavelength into a delimited text file, with
// the mean graphed against time.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "graph.hpp"
#include "imwin/imwin.h"
#include "procdlg/procdlg.h"
#include "run.hpp"
#include "tally.hpp"

namespace {

// The input slot and the image stream share this number: it indexes slotNames and is handed to
// run() as the stream.
constexpr int kIn = 1;
constexpr int kGroup = 1;

char g_results[501] = "";
char g_folder[256] = "";
char g_pattern[32] = "*.txt";
int g_delimiter = 0;
int g_currentZOnly = 0, g_addTitle = 1, g_graphMean = 1;
// Changed from two sides: the form field sets it, and draw_curves counts it up by one per curve,
// so a later run adds to the plot unless the user enters 0 first.
int g_graphNumber = 0;
areatally::Graph g_graph;

// Same order as the labels in options_panel, since g_delimiter indexes both: 0 is tab, 1 comma, 2
// space.
const char kDelimiters[] = {'\t', ',', ' '};

// The setting LV_DATA, else HOME.
std::string data_folder() {
    const char* data = IWGetConfig("LV_DATA");
    if (data && *data) return data;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// The input's file name: the window's file, or the slot's name for a file.
std::string input_name(int* window_out) {
    const int window = IWRtWID(kIn);
    if (window_out) *window_out = window;
    if (window <= 0) return region->slotNames[kIn];
    char name[512] = "";
    if (IWRtFilenameFromWin(window, 0, name) == 1 && name[0]) return name;
    // A window whose file name cannot be had still yields a usable name: window 4 becomes Window4
    // in the data folder, to which results_name_for adds ".txt".
    return data_folder() + "/Window" + std::to_string(window);
}

// The chosen name replaces whatever the field held. It is empty when neither the derived name nor
// the fallback can be written, and open_results then opens nothing.
void vNewInFile(int) {
    const std::string name = areatally::choose_results_name(input_name(nullptr));
    std::snprintf(g_results, sizeof g_results, "%s", name.c_str());
    WMUpdateGroup(kGroup);
}

void vNewRegion(int) {
    WMUpdateGroup(kGroup);
}

void vNewCurrentZOnly_cb(void*) {
    WMUpdateGroup(kGroup);
}

void vNewTextFileName_cb(void*) {}

// The order of the calls is the layout, with WMNewRow between rows. The widgets are given the
// addresses of the globals above, which is where vDoConversion picks the settings up.
void options_panel(int) {
    std::snprintf(g_folder, sizeof g_folder, "%s", data_folder().c_str());
    // Each next row goes below the tallest widget of the row above.
    xstart = WMAddGetFile(" Results ", g_folder, g_pattern, sizeof g_results, 40, g_results,
                          vNewTextFileName_cb, nullptr, 0, kGroup);
    WMNewRow();
    WMAddInfoButton("Delimiter: ", const_cast<char*>("AreaTally Delimiter"));
    static char tab[] = "Tab", comma[] = "Comma", space[] = "Space";
    static char* labels[] = {tab, comma, space};
    xstart = WMAddOptionMenu(labels, 3, &g_delimiter, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddToggleButton("Current Z Level Only", &g_currentZOnly, vNewCurrentZOnly_cb, nullptr, 0, 0);
    WMAddToggleButton("Add Title", &g_addTitle, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddToggleButton("Graph Mean Intensity", &g_graphMean, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddInfoButton("Graph Number", const_cast<char*>("AreaTally GraphNumber"));
    xstart = WMAddIntField(&g_graphNumber, 1, 6, 8, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                           kGroup);
}

void vDoConversion(int) {
    int info[12], waves[IP_MAX_WAVES];
    IPGetRegionInfo(info, waves);
    areatally::RunSetup setup;
    setup.stream = kIn;
    // info holds three ints per axis in the order X, Y, Z, T. The first two are the axis's first
    // and last index, counted from 0; the third is not used here.
    setup.x0 = info[0];
    setup.x1 = info[1];
    setup.y0 = info[3];
    setup.y1 = info[4];
    setup.z0 = info[6];
    setup.z1 = info[7];
    setup.t0 = info[9];
    setup.t1 = info[10];
    int window = 0;
    setup.dataFile = input_name(&window);
    if (g_currentZOnly) {
        int z = 0, w = 0, t = 0;
        if (window > 0)
            IWRtDisSec_ZWT(kIn, &z, &w, &t);
        else
            z = (setup.z1 - setup.z0 + 1) / 2;
        // With both ends on the same section, run() writes one row per time point.
        setup.z0 = setup.z1 = z;
    }
    for (int k = 0; k < IP_MAX_WAVES; ++k) setup.waves[k] = waves[k] != 0;
    // An index outside 0 to 2 falls back to tab.
    setup.delimiter = kDelimiters[g_delimiter >= 0 && g_delimiter < 3 ? g_delimiter : 0];
    setup.addTitle = g_addTitle != 0;
    std::string name = g_results;
    // open_results completes its own copy in the same way, but the warning and jpeg_name_for work
    // from this one: cells gives cells.txt and then cells.jpg.
    if (!name.empty() && name.find(".txt") == std::string::npos) name += ".txt";
    setup.resultsName = name;

    WMInstallWaitCursor(nullptr);
    IPUpdateStatusBar(0);
    areatally::RunHooks hooks;
    // Returning true ends the run, so an interrupt takes effect after the section being measured.
    hooks.progress = [](int percent) {
        WMUpdateGroup(kGroup);
        IPUpdateStatusBar(percent);
        return IPCheckInterrupt() != 0;
    };
    hooks.unwritable = [](const std::string& file) {
        WMShowWarning("Unable to open ROI statistics file:\n%s", file.c_str());
    };
    areatally::RunResult result = areatally::run(setup, hooks);
    // A results file that could not be opened does not prevent the graph. An interrupted or failed
    // run does, as its curves have been cleared.
    if (!result.interrupted && !result.failed && g_graphMean) {
        const std::string jpeg = name.empty() ? std::string() : areatally::jpeg_name_for(name);
        areatally::draw_curves(g_graph, &g_graphNumber, result.curves, window, jpeg);
        // draw_curves has moved g_graphNumber on; this refresh covers the group its field belongs
        // to.
        WMUpdateGroup(kGroup);
    }
    IPUpdateStatusBar(0);
    WMResetCursor(nullptr);
}

// The cast hides a handler's parameter list from the compiler, so one with another signature would
// still build. The handlers registered below take one int.
template <typename F>
IPFunction fn(F f) {
    return reinterpret_cast<IPFunction>(f);
}

}  // namespace

extern "C" void IPAppSpecifics(void) {
    IPSetMenuTitle("ROI Statistics");
    IPSetHelpTag("AreaTally");
    IPAddInput(kIn, "Input ", 1, 1, nullptr, 0);
    IPSetNoAppend();
    IPSetNoAutoIO();
    IPSetCustRoutine(IP_CB_OPTIONS, fn(options_panel), 0);
    IPSetCustRoutine(IP_CB_INPUT_READ, fn(vNewInFile), 0);
    IPSetCustRoutine(IP_CB_REGION_CHANGED, fn(vNewRegion), 0);
    IPSetCustRoutine(IP_CB_REGION_DRAWN, fn(vNewRegion), 0);
    IPSetCustRoutine(IP_CB_WHOLE_RUN, fn(vDoConversion), 0);
}
