// The Correction page: the image correlation drift correction, its time
// window and the graph of the drift it found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "loccommon/drift_windows.hpp"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/loc_table.hpp"
#include "plot/jwcplot.h"
#include "toolutils/talvanutils.h"

using namespace loccommon;

namespace dorvin {

namespace {

// The time stamps of the correction input; false after a warning.
bool correctionTimes(std::vector<float>& times) {
    // loadEvents() allocates this array and the caller owns it; it is freed below once the times
    // are copied.
    LocalizationEvent* events = nullptr;
    int n = 0;
    if (loadEvents(g.corrInput, &events, &n) != 0) {
        WMShowWarning("Could not read localization file:\n%s", g.corrInput);
        return false;
    }
    times.resize(n);
    for (int i = 0; i < n; ++i) times[i] = events[i].time;
    std::free(events);
    return true;
}

}  // namespace

// A missing input returns without a warning, leaving the label and the run button as they were,
// because this also runs on edits made before a localization table exists.
void refreshWindowLabel() {
    int count = 0;
    double length = g.settings.driftInterval;
    std::vector<float> times;
    if (!exists(g.corrInput) || !correctionTimes(times)) return;
    // With 1 as the second argument the length is given and the count comes back through the
    // reference. defaultWindow() passes 0 for the opposite direction. A negative answer means the
    // table has no usable times, so the correction is disabled.
    const int answer = estimateWindows(times, 1, count, length, g.verbose);
    if (answer < 0) {
        WMShowWarning(
            "No timestamp information found in\nthe Localization File. It can not be\nDrift "
            "Corrected");
        if (g.driftTool) WMSetSensitiveField(g.driftTool, 0);
        return;
    }
    // Enabled again here, since an earlier table without times may have disabled it. The null
    // checks allow a call before the page is built.
    if (g.driftTool) WMSetSensitiveField(g.driftTool, 1);
    if (g.windowLabel) WMChangeText(g.windowLabel, "%s", windowLabel(count, answer == 1).c_str());
}

namespace {

// Proposes the window length that gives the configured number of windows.
void defaultWindow(void*) {
    // Unlike refreshWindowLabel(), this was asked for by a button press, so a missing file gets a
    // warning.
    if (!exists(g.corrInput)) {
        WMShowWarning("Localization file does not exist yet");
        return;
    }
    WMInstallWaitCursor(nullptr);
    std::vector<float> times;
    if (correctionTimes(times)) {
        // The count is the input and the length the result here. A configured count of zero or
        // less is replaced by 13.
        int count = g.settings.driftWindows > 0 ? g.settings.driftWindows : 13;
        double length = 0;
        if (estimateWindows(times, 0, count, length, g.verbose) < 0) {
            WMShowWarning(
                "No timestamp information found in\nthe Localization File. It can not be\nDrift "
                "Corrected");
            WMSetSensitiveField(g.driftTool, 0);
            length = 0;
        } else {
            WMSetSensitiveField(g.driftTool, 1);
        }
        // The length goes into the setting first, then the group update shows it in the time
        // window field, and the label is worked out last because it reads the setting.
        g.settings.driftInterval = static_cast<float>(length);
        WMUpdateGroup(2);
        refreshWindowLabel();
    }
    WMResetCursor(nullptr);
}

// The correction's input is the localization step's output, so a name typed here is passed on as a
// change of that output.
void corrInputChanged(void*) {
    propagate(ChangedName::LocalizationOutput, g.corrInput);
}
void driftOutputChanged(void*) {
    propagate(ChangedName::DriftOutput, g.driftOutput);
}

// Warns and returns false unless the table has a real span of time. runDrift() calls it twice,
// before changing anything and again just before the start.
bool timeCheck(const char* table) {
    LocalizationHeader h;
    // A failed header read is refused here if the size is unknown too; with a known size the time
    // range below decides.
    if (!readHeaderFacts(table, h, true) && !h.sizeKnown) {
        WMShowWarning(
            "Could not find time information\nrequired for Drift Correction in file:\n\n%s", table);
        return false;
    }
    // Written as a negated comparison so that equal times fail, and NaN as well: a table whose
    // stamps are all 0 gives 0 < 0, which is false, and is refused.
    if (!(h.minTime < h.maxTime)) {
        WMShowWarning(
            "Drift Correction requires frame-by-frame time\ninformation. No time information "
            "is found in file:\n\n%s",
            table);
        return false;
    }
    return true;
}

// The drift the engine found, from its drift table.
void showDriftGraph(const std::string& table) {
    // A missing or unreadable drift table just means no graph, since the correction itself has
    // already ended.
    DriftGraphData d;
    if (!exists(table.c_str()) || !readDriftTable(table, g.settings.driftInterval, d)) return;
    if (d.indexOnly) std::printf("Couldn't determine drift graph time stamps\n");
    const int h = JWCCreateGraph(800, 400, 0);
    if (h < 0) return;
    JWCSetWindowTitle(h, "Drift Correction Results");
    JWCSetGraphColors(h, "gray98", "black", "gray95", "black");
    JWCSetDataStyle(h, 1, 1, 2, "#009900", 1, 4, "#009900");
    JWCSetDataSetLabel(h, 1, "X Drift(nm)");
    JWCSetDataStyle(h, 2, 1, 2, "blue", 1, 4, "blue");
    JWCSetDataSetLabel(h, 2, "Y Drift(nm)");
    const char* slash = std::strrchr(g.corrInput, '/');
    char header[600], second[128];
    std::snprintf(header, sizeof header, "Drift Results: %s", slash ? slash + 1 : g.corrInput);
    std::snprintf(second, sizeof second, "Time Window %.2f, Pixel Size %.2f",
                  g.settings.driftInterval, g.settings.driftPixelSize);
    JWCSetTitles(h, header, second, "Time (seconds)", "X and Y Drift (nm)", 0);
    JWCShowLegend(h, 1);
    // Points go in as interleaved x, y pairs with one set number per point, 1 for X drift and 2
    // for Y drift. Two X points and one Y point give six floats and the sets 1, 1, 2, so the count
    // passed is that of sets, not of floats.
    std::vector<float> xy;
    std::vector<int> sets;
    for (std::size_t i = 0; i < d.x.size(); ++i) {
        xy.insert(xy.end(), {d.x[i].x, d.x[i].y});
        sets.push_back(1);
    }
    for (std::size_t i = 0; i < d.y.size(); ++i) {
        xy.insert(xy.end(), {d.y[i].x, d.y[i].y});
        sets.push_back(2);
    }
    JWCAddPointsToGraph(h, xy.data(), nullptr, sets.data(), static_cast<int>(sets.size()));
    if (!d.counts.empty()) {
        std::vector<float> cx, cy;
        for (const auto& p : d.counts) {
            cx.push_back(p.x);
            cy.push_back(p.y);
        }
        JWCSetSecondaryGraphOptions(h, "#ddeeff", "# Localizations Per Time Window",
                                    "Localizations Included", 100);
        JWCAddPointsToSecondaryGraph(h, cx.data(), cy.data(), static_cast<int>(cx.size()));
        // The count axis ends half the data's range above the highest count, leaving room at the
        // top: counts from 100 to 300 give an upper bound of 400.
        JWCSetSecondaryGraphAxisBounds(h, 0, d.maxCount + (d.maxCount - d.minCount) * 0.5f);
    }
    // One bound is used for both signs, which puts zero drift in the middle of the axis. The time
    // axis runs one window past the last point.
    const float m = symmetricBound(d.minValue, d.maxValue);
    JWCSetAxisBounds(h, 0, d.maxTime + g.settings.driftInterval, -m, m);
    JWCDisplayGraph(h);
    TalvanPositionNextToMenu(WMGetShellWidget(nullptr), JWCGetShellWidget(h), 1);
}

// The same button starts and interrupts the step. Events are served while the engine runs, so a
// second press enters here again; askInterrupt() then asks the running step to stop and this call
// returns.
void runDrift(void*) {
    if (askInterrupt()) return;
    if (!g.settings.doDrift) {
        WMShowWarning("No correction processing has been specified");
        return;
    }
    if (exists(g.driftOutput) &&
        !WMConfirm("The Drift Correction output file exists. \nDo you want to overwrite it?"))
        return;
    // A copy, so that both checks and the engine's argument use the same table even if the field
    // changes in between.
    const std::string input = g.corrInput;
    if (!timeCheck(input.c_str())) return;
    // The early returns all lie above this line. From here every path has to reach the end, where
    // the busy flag, the button, the cursor and the progress bar are put back.
    g.busy = true;
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);
    WMInstallWaitCursor(nullptr);
    WMResetToolbarTool(g.driftTool, "proc_cancel_icon.xpm", "Interrupt the Correction", 1);
    WMChangeText(g.driftTool, "Interrupt the Correction ");
    // Old output goes only after the repeated check, just before the start.
    if (timeCheck(input.c_str())) {
        ::unlink(g.driftOutput);
        setProgress(0);
        showStatus("Localization Drift Correction starting...");
        // Collects the settings as they are at the start; buildDriftVector() turns them into the
        // engine's command line in g.run.
        DriftArguments a;
        a.engine = enginePath(g.base, "DorvinDriftCorrection");
        a.input = input;
        a.output = g.driftOutput;
        a.statusFile = statusFileName();
        a.driftTable = g.names.driftTable;
        a.centerOfMass = g.settings.driftCentroid;
        a.showResults = g.settings.showDrift;
        a.pixelSize = g.settings.driftPixelSize;
        a.timeInterval = g.settings.driftInterval;
        buildDriftVector(g.run, a);
        if (g.verbose)
            g.run.printCommand("\nDrift Correction Command and Args: ", a.output, g.names.logFile);
        const EngineOutcome o =
            g.run.run(g.names.logFile, a.statusFile, hooks("Drift Correction cancel requested"));
        // The old output was removed before the start, so a file found now is taken as this run's
        // result when judging how the step ended.
        const StepEnding e = driftEnding(o, exists(g.driftOutput));
        endStep(e);
        // The graph reads the table the engine was told to write, so it has to wait until the run
        // has succeeded.
        if (e.success && g.settings.showDrift) showDriftGraph(a.driftTable);
    }
    g.busy = false;
    WMResetToolbarTool(g.driftTool, "proc_run_icon.xpm", "Run the Drift Correction ", 1);
    WMChangeText(g.driftTool, "Run the Drift Correction ");
    WMResetCursor(nullptr);
    setProgress(0);
}

// The names are passed on again from the unchanged input, so that the later steps' files follow
// the new setting, and then the fields that depend on the toggle are enabled or disabled.
void driftToggled(void*) {
    boolKey("DORVIN_DO_DRIFT_CORRECTION", &g.settings.doDrift);
    propagate(ChangedName::LocalizationOutput, g.corrInput);
    setGroupSensitivity();
}

}  // namespace

void buildCorrectionPage() {
    WMStartTabPage("Correction");
    // Static because the file fields hold on to these buffers after this function returns. The
    // same goes for the number limits further down.
    static char cDir[kName] = "", cPattern[kName] = "*_LOC.txt", dDir[kName] = "",
                dPattern[kName] = "*_LDC.txt";
    WMAddGetFile("Localization Data", cDir, cPattern, kName, 40, g.corrInput, corrInputChanged,
                 nullptr, 1, 2);
    WMNewRow();
    WMStartForm(1, "Image Correlation Drift Correction Parameters");
    WMAddToggleButton("Do image correlation drift correction", &g.settings.doDrift, driftToggled,
                      nullptr, 1, 2);
    WMNewRow();
    // Collects the widgets that follow the drift toggle. The input file and the toggle itself are
    // left out, so they stay usable while the correction is off.
    auto& drift = g.driftFields;
    drift.push_back(WMAddGetFile("Drift Corrected Data", dDir, dPattern, kName, 40, g.driftOutput,
                                 driftOutputChanged, nullptr, 1, 2));
    WMNewRow();
    drift.push_back(WMAddToggleButton(
        "Use weighted center-of-mass calculation", &g.settings.driftCentroid,
        [](void*) { boolKey("DORVIN_DO_DRIFT_CENTROID", &g.settings.driftCentroid); }, nullptr, 1,
        2));
    WMAddToolTip("Use faster, less-precise measurement");
    WMNewRow();
    static float tMin = 0, tMax = 1000, pMin = 5, pMax = 100;
    static int four = 4;
    drift.push_back(WMAddInfoButton("Time window", nullptr));
    // An edit is saved under its key and the label beside the field is then recomputed, since the
    // number of windows depends on this length.
    drift.push_back(WMAddFloatField(
        &g.settings.driftInterval, 1, 8, 10, &tMin, &tMax, &four,
        [](void*, float* v) {
            floatKey("DORVIN_DRIFT_TIME_INTERVAL", 4, *v);
            refreshWindowLabel();
        },
        nullptr, 1, 2));
    // The dashes are a placeholder until refreshWindowLabel() writes the window count.
    g.windowLabel = WMAddBoldLabel("-------------------");
    drift.push_back(g.windowLabel);
    drift.push_back(WMAddFuncButton("Default", defaultWindow, nullptr, 0, 0));
    WMAddToolTip("Calculate the optimum time window for drift correction");
    WMNewRow();
    drift.push_back(WMAddInfoButton("Pixel size", nullptr));
    drift.push_back(WMAddFloatField(
        &g.settings.driftPixelSize, 1, 8, 10, &pMin, &pMax, &four,
        [](void*, float* v) { floatKey("DORVIN_DRIFT_PIX_SIZE", 4, *v); }, nullptr, 1, 2));
    WMNewRow();
    drift.push_back(WMAddToggleButton(
        "Show drift correction results", &g.settings.showDrift,
        [](void*) { boolKey("DORVIN_SHOW_DRIFT_RESULTS", &g.settings.showDrift); }, nullptr, 1, 2));
    WMEndForm();
    WMNewRow();
    WMStartToolbar(1);
    // Kept in the shared state because runDrift() turns it into the interrupt button and the time
    // checks enable or disable it.
    g.driftTool = WMAddToolbarTool("Run the Drift Correction ", 1, "proc_run_icon.xpm",
                                   "Run the Drift Correction Step", 0, runDrift, nullptr);
    WMEndToolbar();
    WMEndTabPage();
}

}  // namespace dorvin
