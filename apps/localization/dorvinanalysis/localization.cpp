// The Localization page: the localization run on the region, the parameter
// test on a few frames with its options, and the results viewer that shows
// either on the input window.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/psf_sigma.hpp"
#include "toolutils/talvanutils.h"
#include "views/results_viewer.hpp"

using namespace loccommon;

namespace dorvin {

void setLocalizationParameters(LocalizationArguments& a) {
    a.alphaLocalMax = g.settings.alphaLocalMax;
    a.psfSigma = g.settings.sigma;
    a.numericalAperture = g.numericalAperture;
    a.photonFactor = g.photonFactor;
    a.x0 = g.region.x0;
    a.y0 = g.region.y0;
    a.width = g.region.width;
    a.height = g.region.height;
    a.threads = engineThreads(g.settings.maxPriority != 0);
}

FrameRange requestedFrames() {
    int shown = -1;
    if (g.startAtCurrent && g.inputWindow > 0) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(kStream, &z, &w, &t);
        shown = t;
    }
    return localizationFrames(g.region.t0, g.region.t1, g.region.tIncrement, g.nt,
                              g.startAtCurrent != 0, shown);
}

namespace {

locviews::ResultsViewer g_viewer;
int g_viewerMenu = -1;

void closeViewer(void*) {
    g_viewer.close();
    if (g.inputOpen && g.inputWindow > 0) showRegionBox();
    if (g_viewerMenu >= 0) WMUndisplaySubMenu(g_viewerMenu);
}

// Shows the viewer on the input window with the table.
void showResults(int window, const char* table) {
    if (window < 1) return;
    if (g.inputWindow != window || !IWIsWinExist(window)) {
        if (g.inputWindow == window) g.inputWindow = -1;
        return;
    }
    if (g_viewerMenu < 0) {
        g_viewerMenu = WMInitSubMenu("Localization Results Viewer");
        g_viewer.build(nullptr, nullptr, -1, [] {
            g.inputWindow = -1;
            closeViewer(nullptr);
        });
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", closeViewer, nullptr, 0, 0);
        WMAddHelpButton("Using_the_Localization_Results_Viewer");
    } else {
        g_viewer.close();
    }
    WMDisplaySubMenu(g_viewerMenu);
    g_viewer.set(std::to_string(window).c_str(), table);
    TalvanPositionNextToImage(window, WMRtSubMenuShell(g_viewerMenu));
}

// Runs the localization engine on the region over `frames`; the step's
// ending has been shown.
StepEnding localize(const char* input, const char* output, const FrameRange& frames, bool test) {
    if (!inputStillUsable()) return StepEnding{};
    LocalizationArguments a;
    a.engine = enginePath(g.base, "DorvinLocalization");
    a.input = input;
    a.output = output;
    a.statusFile = statusFileName();
    a.test = test;
    setLocalizationParameters(a);
    a.frames = frames;
    setProgress(0);
    showStatus("Starting Localization...");
    buildLocalizationVector(g.run, a);
    if (g.verbose)
        g.run.printCommand("\nLocalization Command and Args: ", a.output, g.names.logFile);
    ::unlink(output);
    const EngineOutcome o =
        g.run.run(g.names.logFile, a.statusFile, hooks("Localization cancel requested"));
    const StepEnding e = localizationEnding(o, test);
    endStep(e);
    setProgress(0);
    return e;
}

void runLocalization(void*) {
    if (askInterrupt() || !g.input[0] || !g.inputOpen) return;
    if (exists(g.locOutput) &&
        !WMConfirm("The output Localization data file exists. \nDo you want to overwrite it?"))
        return;
    ::unlink(g.names.logFile.c_str());
    g.busy = true;
    WMInstallWaitCursor(nullptr);
    WMResetToolbarTool(g.runTool, "proc_cancel_icon.xpm", "Interrupt the Localization", 1);
    WMChangeText(g.runTool, "Interrupt the Localization ");
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);

    const FrameRange frames = requestedFrames();
    const std::time_t start = std::time(nullptr);
    const StepEnding e = localize(g.input, g.locOutput, frames, false);
    if (g.verbose)
        std::printf("Localization took %.2f seconds\n", difftime(std::time(nullptr), start));
    if (e.success) {
        if (g.inputWindow > 0 && g.settings.showViewer) showResults(g.inputWindow, g.locOutput);
        std::snprintf(g.corrInput, sizeof g.corrInput, "%s", g.locOutput);
        propagate(ChangedName::LocalizationOutput, g.locOutput);
        if (g.settings.autoVersion) {
            const std::string next = nextVersion(g.locOutput, ".txt");
            std::snprintf(g.locOutput, sizeof g.locOutput, "%s", next.c_str());
        }
        WMUpdateGroup(1);
    }
    g.busy = false;
    WMResetToolbarTool(g.runTool, "proc_run_icon.xpm", "Run the Localization ", 1);
    WMChangeText(g.runTool, "Run the Localization ");
    WMResetCursor(nullptr);
}

void outputChanged(void*) {
    std::snprintf(g.corrInput, sizeof g.corrInput, "%s", g.locOutput);
    propagate(ChangedName::LocalizationOutput, g.locOutput);
}

Widget g_testButton = nullptr, g_testStartField = nullptr;
int g_testStart = 0;
std::vector<std::string> g_testFiles;

}  // namespace

void deleteTestFiles() {
    for (const std::string& f : g_testFiles) ::unlink(f.c_str());
    g_testFiles.clear();
}

void closeResultsViewer() {
    g_viewer.close();
}

namespace {

void testParameters(void*) {
    if (!g.busy && g.run.running()) {
        askInterrupt();
        return;
    }
    if (g.busy) {
        if (WMConfirm("Are you sure you want to Interrupt?")) {
            g.run.requestCancel();
            WMChangeText(g_testButton, "Test Localization Parameters");
        }
        return;
    }
    if (g.inputWindow > 0 && !IWIsWinExist(g.inputWindow)) g.inputWindow = -1;
    if (!g.inputOpen || g.inputWindow < 1) {
        WMShowWarning(
            "Parameters can only be tested\nwhen a Window Number identifier\nis dragged or typed "
            "in as Input.");
        g.busy = false;
        return;
    }
    WMInstallWaitCursor(nullptr);
    WMChangeText(g_testButton, "           -Interrupt Test-          ");
    if (!g.settings.testStartCurrent) {
        IWAlDisSec_ZWT(kStream, 0, 0, g_testStart);
        IWDisplay(kStream);
    }
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(kStream, &z, &w, &t);
    g.busy = true;
    deleteTestFiles();
    char dir[512] = "";
    IWGetPrivateDirectory(dir, sizeof dir);
    const std::string stem = std::string(dir) + "/loc_test_" + std::to_string(::getpid());
    const std::string table = stem + ".txt", log = stem + "_LOG.txt";
    g_testFiles = {table, log};
    const std::string savedLog = g.names.logFile;
    g.names.logFile = log;
    FrameRange frames;
    frames.first = t;
    frames.count = std::max(1, std::min(g.settings.testFrames, g.nt - t));
    frames.increment = 1;
    if (localize(g.input, table.c_str(), frames, true).success) {
        showStatus("Localization test finished");
        if (g.inputWindow > 0 && IWIsWinExist(g.inputWindow))
            showResults(g.inputWindow, table.c_str());
    }
    WMChangeText(g_testButton, "Test Localization Parameters");
    g.names.logFile = savedLog;
    setProgress(0);
    WMResetCursor(nullptr);
    g.busy = false;
}

void testOptions(void*) {
    static int menu = -1;
    if (menu < 0) {
        static int startMin = 0, startMax = 4999, framesMin = 1, framesMax = 5000, step = 1;
        menu = WMInitSubMenu("Localization Test Options");
        WMAddToggleButton(
            "Start test at current frame", &g.settings.testStartCurrent,
            [](void*) {
                boolKey("DORVIN_TEST_START_CURRENT", &g.settings.testStartCurrent);
                WMSetSensitiveField(g_testStartField, !g.settings.testStartCurrent);
            },
            nullptr, 1, 64);
        WMAddToolTip(
            "Determines whether to start the test\nat the very first time point or at\nthe Start "
            "Frame below");
        WMNewRow();
        WMAddInfoButton("Test Start Frame", nullptr);
        WMSetIntFieldOffset(1);
        g_testStartField = WMAddIntField(&g_testStart, 1, 6, 8, &startMin, &startMax, &step,
                                         nullptr, nullptr, 1, 64);
        WMSetIntFieldOffset(0);
        WMAddToolTip("Start the localization test at this time point");
        WMNewRow();
        WMAddInfoButton("Number of Test Frames", nullptr);
        WMAddIntField(
            &g.settings.testFrames, 1, 6, 8, &framesMin, &framesMax, &step,
            [](void*) { intKey("DORVIN_TEST_NUM_FRAMES", g.settings.testFrames); }, nullptr, 1, 64);
        WMAddToolTip("Number of frames to use in the localization parameter test");
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(
            nullptr, [](void*) { WMUndisplaySubMenu(menu); }, nullptr, 0, 0);
    }
    WMUpdateGroup(64);
    WMSetSensitiveField(g_testStartField, !g.settings.testStartCurrent);
    WMDisplaySubMenu(menu);
}

}  // namespace

void buildLocalizationPage() {
    WMStartTabPage("Localization");
    static char dir[kName] = "", pattern[kName] = "*";
    WMAddGetFile("Input Image", dir, pattern, kName, 40, g.input, inputChanged, nullptr, 1, 1);
    WMAddToolTip("Specify an image (file or window) for analysis");
    WMNewRow();
    g.selectButton = WMAddFuncButton("Select Region", selectRegion, nullptr, 0, 0);
    WMAddToolTip("Choose a rectangular ROI from the image window");
    WMAddFuncButton("Reset", resetRegionButton, nullptr, 0, 0);
    WMAddToolTip("Reset the ROI and Z/T subset to process");
    WMAddFuncButton("Details...", regionDetails, nullptr, 0, 0);
    WMAddToolTip("Manually enter X/Y/Z/T subset of image to process");
    g.currentToggle =
        WMAddToggleButton("Start at current frame", &g.startAtCurrent, nullptr, nullptr, 1, 1);
    WMAddToolTip("Start Localization processing from\nthe current frame of the input window");
    WMNewRow();
    WMAddToggleButton(
        "Auto-increment file names", &g.settings.autoVersion,
        [](void*) { boolKey("DORVIN_AUTOVERSION_FILES", &g.settings.autoVersion); }, nullptr, 1, 1);
    WMAddToggleButton(
        "Run at highest priority", &g.settings.maxPriority,
        [](void*) { boolKey("DORVIN_MAX_PRIORITY", &g.settings.maxPriority); }, nullptr, 1, 1);
    WMNewRow();
    WMStartForm(1, "Localization Parameters");
    static char locDir[kName] = "", locPattern[kName] = "*_LOC.txt";
    g.locField = WMAddGetFile("Localization Data", locDir, locPattern, kName, 40, g.locOutput,
                              outputChanged, nullptr, 1, 1);
    WMNewRow();
    static float sigmaMin = 1.0f, sigmaMax = 100.0f, alphaMin = 0.0001f, alphaMax = 0.5f;
    static int three = 3, four = 4;
    WMAddInfoButton("PSF size factor", nullptr);
    WMAddFloatField(
        &g.settings.sigma, 1, 8, 10, &sigmaMin, &sigmaMax, &three,
        [](void*, float* v) { floatKey("DORVIN_LAST_SIGMA", 3, *v); }, nullptr, 1, 1);
    WMAddFuncButton(
        "Set to default",
        [](void*) {
            if (!g.inputOpen) {
                WMShowWarning(
                    "An input file or window must have\nbeen specified to calculate default "
                    "value.");
                return;
            }
            float spacing[3] = {0, 0, 0}, waves[5] = {0};
            int count = 0;
            IMRtDel(kStream, spacing);
            IMRtWav(kStream, &count, waves);
            const double s = defaultPsfSigmaAt(g.base, spacing[0], waves[0]);
            if (!(s > 0)) {
                WMShowWarning(
                    "DefaultPSFSigma: This Pixel Size and Wavelength\nnot found in the table of "
                    "supported values.");
                return;
            }
            g.settings.sigma = static_cast<float>(s);
            WMUpdateGroup(1);
            floatKey("DORVIN_LAST_SIGMA", 3, g.settings.sigma);
        },
        nullptr, 0, 0);
    WMAddToolTip("Estimate the initial PSF size factor\nto use based on objective lens properties");
    WMNewRow();
    WMAddInfoButton("Local maximum factor", nullptr);
    WMAddFloatField(
        &g.settings.alphaLocalMax, 1, 8, 10, &alphaMin, &alphaMax, &four,
        [](void*, float* v) { floatKey("DORVIN_ALPHA_LOCAL_MAX", 4, *v); }, nullptr, 1, 1);
    WMNewRow();
    g_testButton = WMAddFuncButton("Test localization parameters", testParameters, nullptr, 0, 0);
    WMAddToolTip(
        "Use the current settings to run Localization\non a subset of time points. See More "
        "Options...");
    WMAddFuncButton("Test Options...", testOptions, nullptr, 0, 0);
    WMAddToolTip("Localization test options");
    WMEndForm();
    WMNewRow();
    WMStartToolbar(1);
    g.runTool = WMAddToolbarTool("Run the Localization ", 1, "proc_run_icon.xpm",
                                 "Run the Localization now", 0, runLocalization, nullptr);
    g.queueTool = WMAddToolbarTool("Add Localization to the Queue ", 1, "proc_add_icon.xpm",
                                   "Add the Localization task to the processing queue", 0,
                                   addToQueue, nullptr);
    WMEndToolbar();
    WMAddToggleButton(
        "Show Localization viewer", &g.settings.showViewer,
        [](void*) { boolKey("DORVIN_SHOW_LOCALIZATION_VIEWER", &g.settings.showViewer); }, nullptr,
        1, 1);
    WMEndTabPage();
}

}  // namespace dorvin
