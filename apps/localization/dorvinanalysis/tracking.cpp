// The Tracking page: fluorophore tracking with its further options, the
// fiducials it finds shown on a graph and labelled on the input window, and
// the drift correction by the fiducials picked there.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "fiducial_graph.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "loccommon/chain_steps.hpp"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/loc_table.hpp"
#include "toolutils/talvanutils.h"

using namespace loccommon;

namespace dorvin {

namespace {

// The fiducials of the last tracking run; picking one makes the fiducial
// correction possible.
dorvin::FiducialGraph g_fiducialGraph;

// Track ids in the order of their numbers: index k is the fiducial shown as k + 1, both in the
// labels and in the list given to the correction engine.
std::vector<int> g_fiducialTracks;
// Ids of the label graphics now on the input window, kept so that they can be removed later.
std::vector<int> g_fiducialLabels;

// Undoes the cancel look that runTracking gives the button. The text and tip repeat those in
// buildTrackingPage, so a change to one belongs in both.
void restoreTrackTool() {
    WMResetToolbarTool(g.trackTool, "proc_run_icon.xpm",
                       "Run the Tracking Analysis.\nIf fiducials are identified, choose which to "
                       "use\nby clicking on tracks displayed on the Drift Results graph",
                       1);
    WMChangeText(g.trackTool, "Run the Tracking ");
}

// Replaces the fiducial number labels on the input window by those of the
// tracked table's fiducial events.
void labelFiducials(const std::string& tracked) {
    // Comes before loading, so a table that cannot be read leaves no labels from an earlier run.
    removeFiducialLabels(true);
    LocalizationEvent* events = nullptr;
    int count = 0;
    if (loadEvents(tracked.c_str(), &events, &count) != 0) {
        WMShowWarning("Could not read localization file:\n%s", tracked.c_str());
        return;
    }
    // Starting values for the spacing, which is used as a divisor below.
    float spacing[3] = {0.1f, 0.1f, 0.1f};
    IMRtDel(kStream, spacing);
    static const int colours[] = {1, 2, 4, 6, 3, 5, 8, 9, 11, 0};
    // Puts a label on every event of a listed track, at that event's own frame, so the number
    // follows the fiducial through the movie. Events of other tracks get none.
    for (int i = 0; i < count; ++i)
        for (std::size_t k = 0; k < g_fiducialTracks.size(); ++k) {
            if (events[i].track != g_fiducialTracks[k]) continue;
            const std::string text = std::to_string(k + 1);
            // Scales the table's coordinate by 0.001 and divides by the window's spacing: 5000
            // becomes 5, and with a spacing of 0.1 that is position 50.
            const float x = static_cast<float>(events[i].x * 0.001 / spacing[0]);
            const float y = static_cast<float>(events[i].y * 0.001 / spacing[1]);
            // Colours repeat after ten, so index 10 would take the colour of index 0 again.
            const int id = IWGrAddStr5D(kStream, 0, events[i].frame, text.c_str(),
                                        static_cast<int>(text.size()), colours[k % 10], x, y, 0);
            // Only positive ids are kept, so the list handed to the window for display and removal
            // holds no failed additions.
            if (id > 0) g_fiducialLabels.push_back(id);
        }
    std::free(events);
    if (!g_fiducialLabels.empty())
        IWGrDisGrList(kStream, g_fiducialLabels.data(), static_cast<int>(g_fiducialLabels.size()));
    IWDisplay(kStream);
}

// Forgets the previous run's graph, choice and tracks before anything can fail, so each early
// return leaves no old fiducial to pick.
void showFiducials(const std::string& list) {
    g_fiducialGraph.destroy();
    g.fiducialChosen = false;
    g_fiducialTracks.clear();
    LocalizationEvent* events = nullptr;
    int count = 0;
    // A missing list is treated as a run that found no fiducials, hence information and not a
    // warning.
    if (!exists(list.c_str())) {
        WMShowInfo("No fiducial tracks detected with current settings");
        return;
    }
    if (loadEvents(list.c_str(), &events, &count) != 0) {
        WMShowWarning("Could not read localization file:\n%s", list.c_str());
        return;
    }
    // Takes a new track wherever the id differs from the event before, so it relies on the events
    // of a track standing together: 4 4 7 7 9 gives 4, 7, 9. Tracks beyond kMaxFiducials are left
    // out.
    for (int i = 0; i < count; ++i)
        if ((i == 0 || events[i].track != events[i - 1].track) &&
            g_fiducialTracks.size() < dorvin::FiducialGraph::kMaxFiducials)
            g_fiducialTracks.push_back(events[i].track);
    if (g.verbose)
        std::printf("Found %d tracks in event list of %d points\n",
                    static_cast<int>(g_fiducialTracks.size()), count);
    if (g_fiducialTracks.empty()) {
        std::free(events);
        WMShowInfo("No fiducial tracks detected with current settings");
        return;
    }
    g_fiducialGraph.show(events, count, g.trackedOutput, WMGetShellWidget(nullptr), g.verbose);
    // The labels do not need this array, because labelFiducials loads the tracked table itself.
    std::free(events);
    // Applies the cleared fiducialChosen to the widgets; watchFiducialSelection does the same
    // after each pick.
    setGroupSensitivity();
    if (g.inputOpen && g.inputWindow > 0) labelFiducials(g.trackedOutput);
}

// Serves the button both as run and as interrupt, so askInterrupt must come first: when it returns
// true, the press is dealt with and no second run starts.
void runTracking(void*) {
    if (askInterrupt()) return;
    if (!g.settings.doTracking) {
        WMShowWarning("No Tracking Analysis has been specified");
        return;
    }
    if (exists(g.trackedOutput) &&
        !WMConfirm("The Tracked (Refined) Localization output file exists. \nDo you want to "
                   "overwrite it?"))
        return;
    // Set only after the last early return. Every path from here runs to the end, where busy, the
    // button, the cursor and the progress are reset.
    g.busy = true;
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);
    // Copies, so that the whole run uses one set of names even if the page's fields change
    // meanwhile.
    const std::string input = g.trackInput, output = g.trackedOutput;
    const std::string list = output + "_fiducials";
    WMInstallWaitCursor(nullptr);
    WMResetToolbarTool(g.trackTool, "proc_cancel_icon.xpm", "Interrupt the Tracking", 1);
    WMChangeText(g.trackTool, "Interrupt the Tracking ");
    LocalizationHeader h;
    const bool region = readHeaderFacts(input.c_str(), h, false);
    bool success = false;
    // Tracking needs a known time range. The test also keeps a zero increment out of the division
    // below, and it turns away data whose first and last frame are the same.
    if (!region || !h.framesKnown || h.frameIncrement == 0 || h.frameStart >= h.frameEnd) {
        WMShowWarning("Could not find time information\nrequired for Tracking in file:\n\n%s",
                      input.c_str());
        success = true;  // the names still move on
    } else {
        // Old output goes only after the time check.
        ::unlink(output.c_str());
        showStatus("Tracking Analysis starting...");
        TrackingArguments a;
        a.engine = enginePath(g.base, "DorvinLocalizationRefinement");
        a.input = input;
        a.output = output;
        a.fiducialList = list;
        a.fiducials = g.settings.findFiducials != 0;
        a.maxStd = g.settings.trackMaxStd;
        a.searchRadius = g.settings.searchRadius;
        a.gapWindow = g.settings.gapWindow;
        a.fiducialPercent = g.settings.fiducialPercent;
        // Both end frames count, hence the + 1: frames 0 to 99 with increment 2 give 100 / 2 = 50.
        // The cast makes the subtraction run in long.
        a.frames = (static_cast<long>(h.frameEnd) - h.frameStart + 1) / h.frameIncrement;
        buildTrackingVector(g.run, a);
        if (g.verbose)
            g.run.printCommand("\nLocalizationRefinement Command and Args: ", output,
                               g.names.logFile);
        const EngineOutcome o =
            g.run.run(g.names.logFile, "", hooks("Tracking Analysis cancel requested"));
        // The old output was unlinked before the run, so a file found here comes from this one.
        const StepEnding e = trackingEnding(o, exists(output.c_str()));
        endStep(e);
        success = e.success;
        // Tests the value the engine was given, not the current setting. The list is only an
        // intermediate file, kept in verbose mode for inspection.
        if (a.fiducials) {
            showFiducials(list);
            if (!g.verbose) ::unlink(list.c_str());
        }
    }
    // Hands the tracked file on as input of the reconstruction and, with fiducials wanted, of the
    // drift correction, then refreshes the fields that show those names.
    if (success) {
        copyName(g.reconInput, output);
        if (g.settings.findFiducials) copyName(g.fiducialInput, output);
        propagate(ChangedName::ReconstructionInput, g.reconInput);
        WMUpdateGroup(2);
        refreshReconstructionPage();
    }
    g.busy = false;
    restoreTrackTool();
    WMResetCursor(nullptr);
    setProgress(0);
}

void runFiducialCorrection(void*) {
    if (askInterrupt()) return;
    // Collects the picked curves as numbers from 1, as the labels show them: picks at indices 0
    // and 2 become 1 and 3.
    std::vector<int> chosen;
    for (int k = 0; k < g_fiducialGraph.fiducials(); ++k)
        if (g_fiducialGraph.selected(k)) chosen.push_back(k + 1);
    if (chosen.empty()) {
        WMShowWarning("You must select Fiducials to use by\nclicking on the track on the graph");
        return;
    }
    // With SIGCHLD ignored, the system would discard the child's exit status and a wait for it
    // would fail; the default action keeps it available.
    signal(SIGCHLD, SIG_DFL);
    showStatus("Fiducial Drift Correction starting...");
    // An empty input name falls back to the output of the tracking step.
    const std::string input = g.fiducialInput[0] ? g.fiducialInput : g.trackedOutput;
    buildFiducialVector(g.run, enginePath(g.base, "DorvinFiducialDriftCorrection"), input,
                        g.fiducialOutput, fiducialNumbers(chosen));
    if (g.verbose)
        g.run.printCommand("\nFiducial Correction Command and Args: ", g.fiducialOutput,
                           g.names.logFile);
    const EngineOutcome o =
        g.run.run(g.names.logFile, "", hooks("Fiducial Correction calculation cancel requested"));
    endStep(fiducialEnding(o));
    // The corrected file replaces the tracked one as the reconstruction input.
    copyName(g.reconInput, g.fiducialOutput);
    propagate(ChangedName::ReconstructionInput, g.reconInput);
    WMUpdateGroup(2);
    refreshReconstructionPage();
}

// The name itself has not changed; propagating it again lets the names that follow from it be
// worked out under the new setting, so the key is handled first.
void trackingToggled(void*) {
    boolKey("DORVIN_DO_TRACKING", &g.settings.doTracking);
    propagate(ChangedName::TrackingInput, g.trackInput);
    setGroupSensitivity();
}
void fiducialsToggled(void*) {
    boolKey("DORVIN_FIND_FIDUCIALS", &g.settings.findFiducials);
    propagate(ChangedName::TrackingInput, g.trackInput);
    setGroupSensitivity();
}

// Builds the menu on the first call and reuses it afterwards. The id is static so that it outlasts
// the call and the Done callback, which captures nothing, can reach it.
void moreTrackingOptions(void*) {
    static int menu = -1;
    if (menu < 0) {
        // Static because the fields are given pointers to these limits and outlive this call.
        static float radiusMin = 0, radiusMax = 1000;
        static int gapMin = 0, gapMax = 100, step = 1, two = 2;
        menu = WMInitSubMenu("More Tracking Options");
        WMAddInfoButton("Tracking search radius (nm)", nullptr);
        WMAddFloatField(
            &g.settings.searchRadius, 1, 8, 10, &radiusMin, &radiusMax, &two,
            [](void*, float* v) { floatKey("DORVIN_TRACKING_SEARCH_RADIUS", 2, *v); }, nullptr, 1,
            16);
        WMAddToolTip("Maximum distance to search for a repeated fluorophore");
        WMNewRow();
        WMAddInfoButton("Fluorophore off time (frames)", nullptr);
        // This callback receives no value, so it reads the number from the settings field that the
        // widget edits.
        WMAddIntField(
            &g.settings.gapWindow, 1, 6, 8, &gapMin, &gapMax, &step,
            [](void*) { intKey("DORVIN_GAP_CLOSING_WINDOW", g.settings.gapWindow); }, nullptr, 1,
            16);
        WMAddToolTip("Maximum number of frames between fluorophore appearances");
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(
            nullptr, [](void*) { WMUndisplaySubMenu(menu); }, nullptr, 0, 0);
    }
    // Brings the fields made with group 16 up to the current settings each time the menu opens,
    // not just when it is built.
    WMUpdateGroup(16);
    WMDisplaySubMenu(menu);
}

}  // namespace

// With fromWindow false the ids are only forgotten, which suits a window that no longer holds the
// labels. Both ways the list ends empty, so no id is removed twice.
void removeFiducialLabels(bool fromWindow) {
    if (fromWindow && g.inputOpen && g.inputWindow > 0 && !g_fiducialLabels.empty()) {
        IWGrRmGrList(kStream, g_fiducialLabels.data(), static_cast<int>(g_fiducialLabels.size()));
        IWDisplay(kStream);
    }
    g_fiducialLabels.clear();
}

// The calls add to the form being built, so their order is the layout of the page.
void buildTrackingPage() {
    WMStartTabPage("Tracking");
    // The file fields keep working on these buffers after the function returns, so they must be
    // static; each holds kName characters.
    static char kDir[kName] = "", kPattern[kName] = "*_LOC.txt;*_LDC.txt", rDir[kName] = "",
                rPattern[kName] = "*Tracked.txt", fDir[kName] = "", fPattern[kName] = "*_LDF.txt";
    WMAddGetFile(
        "Localization Data", kDir, kPattern, kName, 40, g.trackInput,
        [](void*) { propagate(ChangedName::TrackingInput, g.trackInput); }, nullptr, 1, 2);
    WMNewRow();
    WMStartForm(1, "Fluorophore Tracking Parameters");
    WMAddToggleButton("Do fluorophore tracking (refinement)", &g.settings.doTracking,
                      trackingToggled, nullptr, 1, 2);
    WMNewRow();
    // Gathers the widgets that belong to tracking so they can be switched together. The toggle
    // above stays out, since it must remain usable to turn tracking back on.
    auto& track = g.trackFields;
    track.push_back(WMAddGetFile(
        "Tracked File", rDir, rPattern, kName, 40, g.trackedOutput,
        [](void*) { propagate(ChangedName::TrackedOutput, g.trackedOutput); }, nullptr, 1, 2));
    WMNewRow();
    static float stdMin = 1, stdMax = 1000, percentMin = 1, percentMax = 100;
    static int none = 0, two = 2;
    track.push_back(WMAddInfoButton("Maximum localization precision", nullptr));
    track.push_back(WMAddFloatField(
        &g.settings.trackMaxStd, 1, 8, 10, &stdMin, &stdMax, &none,
        [](void*, float* v) {
            dorvin::writeTrackMaxStd(*v);
            // Keeps whole numbers only, cutting off the fraction: an entry of 25.7 becomes 25.
            g.settings.trackMaxStd = static_cast<float>(static_cast<int>(*v));
        },
        nullptr, 1, 2));
    track.push_back(WMAddBoldLabel("(nm)"));
    WMNewRow();
    track.push_back(WMAddToggleButton("Find fiducials as tracks spanning",
                                      &g.settings.findFiducials, fiducialsToggled, nullptr, 1, 2));
    track.push_back(WMAddFloatField(
        &g.settings.fiducialPercent, 1, 6, 8, &percentMin, &percentMax, &two,
        [](void*, float* v) { floatKey("DORVIN_TRACK_FIDUCIAL_PERCENT", 2, *v); }, nullptr, 1, 2));
    track.push_back(WMAddBoldLabel("%   "));
    track.push_back(WMAddFuncButton("More Options...", moreTrackingOptions, nullptr, 0, 0));
    WMEndForm();
    WMNewRow();
    WMStartToolbar(1);
    // Kept in g because runTracking changes the icon and text during a run and restoreTrackTool
    // puts them back.
    g.trackTool = WMAddToolbarTool(
        "Run the Tracking ", 1, "proc_run_icon.xpm",
        "Run the Tracking Analysis.\nIf fiducials are identified, choose which to use\nby "
        "clicking on tracks displayed on the Drift Results graph",
        0, runTracking, nullptr);
    WMEndToolbar();
    track.push_back(g.trackTool);
    WMNewRow();
    WMStartForm(1, "Fiducial Drift Correction Parameters");
    // Has no callback: an edited name is simply read from g.fiducialOutput when the correction
    // runs.
    g.fiducialField = WMAddGetFile("Fiducial Corrected File", fDir, fPattern, kName, 40,
                                   g.fiducialOutput, nullptr, nullptr, 1, 2);
    WMNewRow();
    WMStartToolbar(1);
    g.fiducialTool = WMAddToolbarTool("Run the Fiducial Drift Correction ", 1, "proc_run_icon.xpm",
                                      "Run the Fiducial Drift Correction on Tracked data", 0,
                                      runFiducialCorrection, nullptr);
    WMEndToolbar();
    WMEndForm();
    WMEndTabPage();
}

// Connects picks on the graph to the page: any tells whether a fiducial is selected, and the
// widgets are then updated to match. The callback sits on the one graph object that all tracking
// runs share.
void watchFiducialSelection() {
    g_fiducialGraph.onSelection = [](bool any) {
        g.fiducialChosen = any;
        setGroupSensitivity();
    };
}

}  // namespace dorvin
