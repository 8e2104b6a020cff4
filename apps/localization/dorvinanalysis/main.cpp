// DorvinAnalysis: runs the localization engines on one time series of the
// session, watching each child while the window stays usable.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Xm/Xm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "fiducial_graph.hpp"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "loccommon/chain_steps.hpp"
#include "loccommon/drift_windows.hpp"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/loc_table.hpp"
#include "loccommon/psf_sigma.hpp"
#include "loccommon/queue_script.hpp"
#include "loccommon/region.hpp"
#include "views/region_details.hpp"
#include "lvlens/lvlens.h"
#include "options.hpp"
#include "plot/jwcplot.h"
#include "postprocess/queue_client.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"
#include "views/histogram_window.hpp"
#include "views/results_viewer.hpp"

using namespace loccommon;

namespace {

constexpr int kStream = 1;
constexpr int kName = 256;

struct State {
    dorvin::Settings settings;
    bool verbose = false;
    char input[kName + 1] = "";
    bool inputOpen = false;
    int inputWindow = -1;
    int nt = 0;
    float numericalAperture = 1.0f;
    double photonFactor = 1.0;
    loccommon::Region region;
    char locOutput[kName + 1] = "", corrInput[kName + 1] = "", driftOutput[kName + 1] = "";
    char trackInput[kName + 1] = "", trackedOutput[kName + 1] = "";
    char fiducialOutput[kName + 1] = "", reconInput[kName + 1] = "", reconImage[kName + 1] = "";
    char fiducialInput[kName + 1] = "";
    ChainNames names;
    int reconMethod = 0;
    float precisionMin = 5, precisionMax = 100;
    int longestTrack = 50;
    bool fiducialChosen = false;
    std::vector<Widget> driftFields, trackFields;
    Widget trackTool = nullptr, fiducialTool = nullptr, fiducialField = nullptr;
    Widget plotTracks = nullptr, plotFiducials = nullptr, precisionCaption = nullptr;
    Widget precisionMinField = nullptr;
    std::vector<Widget> persistence;
    int startAtCurrent = 0;
    bool busy = false;
    char statusText[101] = " ";
    int progress = 0;
    EngineRun run;
    std::string base;
    Widget statusLabel = nullptr, statusBar = nullptr, runTool = nullptr, queueTool = nullptr;
    Widget driftTool = nullptr, windowLabel = nullptr, locField = nullptr;
    Widget selectButton = nullptr, currentToggle = nullptr;
} g;

void deleteTestFiles();

void showStatus(const std::string& text) {
    std::snprintf(g.statusText, sizeof g.statusText, "%s", text.c_str());
    if (g.statusLabel) WMChangeText(g.statusLabel, "%s", g.statusText);
}
void setProgress(int p) {
    g.progress = p;
    if (g.statusBar) WMUpdateField(g.statusBar);
}

std::string statusFileName() {
    char dir[512] = "";
    if (IWGetPrivateDirectory(dir, sizeof dir) != 1) return {};
    return std::string(dir) + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) + ".txt";
}

bool exists(const char* path) {
    struct stat st;
    return path[0] && ::stat(path, &st) == 0;
}

// The time stamps of the correction input; false after a warning.
bool correctionTimes(std::vector<float>& times) {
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

void refreshWindowLabel() {
    int count = 0;
    double length = g.settings.driftInterval;
    std::vector<float> times;
    if (!exists(g.corrInput) || !correctionTimes(times)) return;
    const int answer = estimateWindows(times, 1, count, length, g.verbose);
    if (answer < 0) {
        WMShowWarning(
            "No timestamp information found in\nthe Localization File. It can not be\nDrift "
            "Corrected");
        if (g.driftTool) WMSetSensitiveField(g.driftTool, 0);
        return;
    }
    if (g.driftTool) WMSetSensitiveField(g.driftTool, 1);
    if (g.windowLabel) WMChangeText(g.windowLabel, "%s", windowLabel(count, answer == 1).c_str());
}

// Proposes the window length that gives the configured number of windows.
void defaultWindow(void*) {
    if (!exists(g.corrInput)) {
        WMShowWarning("Localization file does not exist yet");
        return;
    }
    WMInstallWaitCursor(nullptr);
    std::vector<float> times;
    if (correctionTimes(times)) {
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
        g.settings.driftInterval = static_cast<float>(length);
        WMUpdateGroup(2);
        refreshWindowLabel();
    }
    WMResetCursor(nullptr);
}

void copyName(char* field, const std::string& name) {
    std::snprintf(field, kName + 1, "%s", name.c_str());
}

// The Reconstruction page follows the tracks of its input table.
void refreshReconstructionPage() {
    LocalizationHeader h;
    readHeaderFacts(g.reconInput, h, false);
    const bool tracks = h.tracks > 0;
    if (tracks) {
        g.longestTrack = tableLongestTrack(g.reconInput);
        if (g.longestTrack < 1) g.longestTrack = 1;
    }
    WMSetSensitiveField(g.plotTracks, tracks);
    WMSetSensitiveField(g.plotFiducials, tracks && tableHasFiducialTracks(g.reconInput));
    for (Widget w : g.persistence) WMSetSensitiveField(w, tracks);
}

void propagate(ChangedName which, const char* changed) {
    const std::string name = changed;
    g.names.drift = g.settings.doDrift;
    g.names.tracking = g.settings.doTracking;
    g.names.fiducials = g.settings.findFiducials;
    g.names.localizationOutput = g.locOutput;
    g.names.correctionInput = g.corrInput;
    g.names.driftOutput = g.driftOutput;
    g.names.trackingInput = g.trackInput;
    g.names.trackedOutput = g.trackedOutput;
    g.names.fiducialOutput = g.fiducialOutput;
    g.names.reconstructionInput = g.reconInput;
    g.names.reconstructedImage = g.reconImage;
    propagateNames(g.names, which, name, g.verbose);
    copyName(g.driftOutput, g.names.driftOutput);
    copyName(g.trackInput, g.names.trackingInput);
    copyName(g.trackedOutput, g.names.trackedOutput);
    copyName(g.fiducialOutput, g.names.fiducialOutput);
    copyName(g.reconInput, g.names.reconstructionInput);
    copyName(g.reconImage, g.names.reconstructedImage);
    WMUpdateGroup(2);
    if (which == ChangedName::LocalizationOutput) refreshWindowLabel();
    if (g.plotTracks) refreshReconstructionPage();
}

void closeInput() {
    if (g.inputOpen) {
        if (g.inputWindow > 0) {
            CancelSelectRegion(kStream);
            WMCancelDisplayChange(kStream);
        }
        IMClose(kStream);
    }
    g.inputOpen = false;
    g.inputWindow = -1;
}

void enableInputControls(bool on) {
    WMSetSensitiveField(g.locField, on);
    WMSetSensitiveField(g.runTool, on);
    WMSetSensitiveField(g.queueTool, on);
    const bool window = on && g.inputWindow > 0;
    WMSetSensitiveField(g.selectButton, window);
    WMSetSensitiveField(g.currentToggle, window);
}

void refuseInput() {
    WMConfirmError("Could not use this image as an input.");
    g.input[0] = '\0';
    WMUpdateGroup(1);
    enableInputControls(false);
}

// The input window is closing (display change 681): the input goes.
void inputWindowEvent(void*, XEvent* event) {
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code != 681) return;
    closeInput();
    deleteTestFiles();
    g.input[0] = '\0';
    enableInputControls(false);
    WMUpdateGroup(1);
}

void inputChanged(void*) {
    closeInput();
    if (!g.input[0]) {
        enableInputControls(false);
        return;
    }
    const int kind = IWFileExist(g.input);
    if (kind < 0 || (kind == 0 && IMCheckFile(g.input) != 0)) {
        WMConfirmError("\"%s\" is not a valid input.", g.input);
        if (kind == 0) g.input[0] = '\0';
        WMUpdateGroup(1);
        enableInputControls(false);
        return;
    }
    const int check = IMCheckFile(g.input);
    if (check != 0) {
        WMConfirmError("Invalid Input File:\n\n%s\n\n%s", g.input, IMRtErrText(check));
        return refuseInput();
    }
    if (IMOpen(kStream, g.input, "ro") != 0) {
        WMConfirmError("Could not open input file:\n%s\n", g.input);
        return refuseInput();
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT(kStream, &nz, &nw, &nt, &order);
    if (nz > 1 || nw > 1 || nt < 2) {
        IMClose(kStream);
        WMConfirmError(
            "Inappropriate Input File:\n\n%s\n\nLocalization Analysis requires a single-Z, "
            "single-Panel,\nsingle-Channel, multi-Time image.",
            g.input);
        return refuseInput();
    }
    g.inputOpen = true;
    g.nt = nt;
    g.inputWindow = kind > 0 ? kind : -1;
    g.region.nx = nx;
    g.region.ny = ny;
    g.region.nz = nz;
    resetRegion(g.region, true, nx, ny, nz, nt);

    int lens = 0;
    LVL_LensStruct record{};
    if (IMRtLensID(kStream, &lens) == 0 && LVL_iGetLensStruct(lens, &record) == 0)
        g.numericalAperture = record.numerical_aperture;
    double factor = 0;
    const bool read = IMRtExHdrValueZWT(kStream, 0, 0, 0, 13, &factor) == 0;
    g.photonFactor = usablePhotonFactor(read, factor);

    std::string source = g.input;
    if (g.inputWindow > 0) {
        char shown[kName + 1] = "";
        const std::string own = "WIN" + std::to_string(g.inputWindow);
        if (IWRtFilenameFromWin(g.inputWindow, 0, shown) == 1 && shown[0] &&
            !std::strstr(shown, own.c_str())) {
            if (TalvanIsADatabaseURI(shown)) {
                WMShowWarning(
                    "An image being viewed from the database\ncannot be reconstructed "
                    "directly. You must\ndownload the image from the database to\nthe local "
                    "computer for SI Reconstruction to work.");
                closeInput();
                return refuseInput();
            }
            std::snprintf(g.input, sizeof g.input, "%s", shown);
            source = shown;
        } else {
            source.clear();
        }
    }
    if (!source.empty()) {
        std::string out = buildName(nameStem(source), "LOC", "txt");
        if (g.settings.autoVersion) out = nextVersion(out, ".txt");
        std::snprintf(g.locOutput, sizeof g.locOutput, "%s", out.c_str());
    } else {
        const int w = g.inputWindow;
        std::snprintf(g.locOutput, sizeof g.locOutput, "win%d_LOC.txt", w);
    }
    std::snprintf(g.corrInput, sizeof g.corrInput, "%s", g.locOutput);
    propagate(ChangedName::LocalizationOutput, g.locOutput);
    if (source.empty()) {
        const int w = g.inputWindow;
        g.names.logFile = "win" + std::to_string(w) + "_SRR_log.txt";
        g.names.commandScript = "win" + std::to_string(w) + "_SRR_cmd.sh";
        g.names.trackedOutput = "win" + std::to_string(w) + "_LRF.txt";
    }
    if (g.inputWindow > 0) {
        WMEnableIMWINEvent();
        WMProcDisplayChange(kStream, inputWindowEvent, nullptr);
    }
    enableInputControls(true);
    WMUpdateGroup(1);
}

// ---- region ----
constexpr int kRegionGroup = 8;
int g_detailsMenu = -1;

void showRegionBox() {
    if (!g.inputOpen) return;
    int rect[4];
    regionRectangle(g.region, rect);
    UpdateSelectRegion(kStream, rect);
}

void regionDragged(int* rect) {
    widenDraggedRectangle(rect, g.region.nx, g.region.ny);
    regionFromRectangle(g.region, rect);
    WMUpdateGroup(kRegionGroup);
    // The box shows the region as widened.
    UpdateSelectRegion(kStream, rect);
}

void selectRegion(void*) {
    if (!g.inputOpen) return;
    WMEnableIMWINEvent();
    SelectRegion(kStream, regionDragged);
}

void resetRegionButton(void*) {
    if (g.inputOpen) {
        CancelSelectRegion(kStream);
        int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
        IMRtXY(kStream, &nx, &ny);
        IMRtZWT(kStream, &nz, &nw, &nt, &order);
        resetRegion(g.region, true, nx, ny, nz, nt);
    } else {
        resetRegion(g.region, false, 0, 0, 0, 0);
    }
    WMUpdateGroup(kRegionGroup);
}

}  // namespace

// Clamps the region after a field of the Region Details dialog changed and
// redraws its box.
extern "C" __attribute__((visibility("default"))) void vUpdateSelectRegionParams_cb(void*) {
    clampRegion(g.region);
    WMUpdateGroup(kRegionGroup);
    showRegionBox();
}

namespace {

// ---- photon conversion factor ----
constexpr int kPhotonGroup = 32;
constexpr int kEditStream = 2;
int g_photonMenu = -1;
char g_currentFactor[16] = "0";
float g_newFactor = 1.0f;

void quit(int);

// Stores the new factor as value 13 of every section and ends the program:
// the windows showing the file must open it anew.
void changePhotonFactor(void*) {
    const std::string file = g.input;
    if (file.empty() || ::access(file.c_str(), R_OK | W_OK) != 0) {
        Widget w = WMShowWarning("Could not open image file\n%s\nto change it.", file.c_str());
        WMAddWarningDetailsMessage(
            w,
            "You do not have \"write\" permissions on\nthis file. The access permissions will "
            "need\nto be modified to change the e-/ADU value in the file.");
        return;
    }
    if (g.inputOpen) {
        const int window = g.inputWindow;
        closeInput();
        if (window > 0) IKDeleteWin(window, 1);  // the stream is closed: by its number
    }
    if (IMOpen(kEditStream, file.c_str(), "old") != 0) {
        WMShowWarning("Could not open image file\n%s\nto change it.", file.c_str());
        return;
    }
    int nz = 0, nw = 0, nt = 0, np = 0;
    IMRtZWTP2(kEditStream, &nz, &nw, &nt, &np);
    if (np > 1) {
        WMShowWarning("This tool is not compatible with\nimages containing panels.");
        g.input[0] = '\0';
        WMUpdateGroup(1);
        IMClose(kEditStream);
        return;
    }
    for (int z = 0; z < nz; ++z)
        for (int t = 0; t < nt; ++t) IMAlExHdrValueZWT(kEditStream, z, 0, t, 13, g_newFactor);
    IMWrHdr2(kEditStream, 1);
    IMClose(kEditStream);
    WMConfirm("You will need to re-open the image file to see the changes");
    quit(0);
}

void photonFactorDialog(void*) {
    if (g_photonMenu < 0) {
        static float least = 0.0001f, most = 100000.0f;
        static int four = 4;
        g_photonMenu = WMInitSubMenu("Change Photon Conversion Factor");
        WMAddBoldLabel("Photon Conversion Factor is:");
        WMNewRow();
        WMAddBoldLabel("(e-/ADU) / Camera QE (at EM wavelength)");
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMStartTable(2, 2, 0);
        WMAddInfoButton("Current Value", nullptr);
        WMAddText(g_currentFactor, 15, kPhotonGroup);
        WMAddInfoButton("New Value", nullptr);
        WMAddFloatField(&g_newFactor, 1, 10, 12, &least, &most, &four, nullptr, nullptr, 1,
                        kPhotonGroup);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton(
            nullptr, [](void*) { WMUndisplaySubMenu(g_photonMenu); }, nullptr, 0, 0);
        WMAddFuncButton("Do It", changePhotonFactor, nullptr, 0, 0);
    }
    double factor = 0;
    if (!g.inputOpen) {
        WMShowWarning("An Input Image must be selected");
    } else if (IMRtExHdrValueZWT(kStream, 0, 0, 0, 13, &factor) != 0) {
        factor = 0;
    }
    std::snprintf(g_currentFactor, sizeof g_currentFactor, "%.4f", factor);
    WMUpdateGroup(kPhotonGroup);
    WMDisplaySubMenu(g_photonMenu);
}

void regionDetails(void*) {
    if (g_detailsMenu < 0) {
        g_detailsMenu = WMInitSubMenu("Region Details");
        loccommon::addRegionDetailsTable(g.region, vUpdateSelectRegionParams_cb, kRegionGroup);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton(
            "Close", [](void*) { WMUndisplaySubMenu(g_detailsMenu); }, nullptr, 0, 0);
        WMAddFuncButton("Change e-/ADU...", photonFactorDialog, nullptr, 0, 0);
        WMAddToolTip("Change the image's photon conversion factor");
    }
    WMUpdateGroup(kRegionGroup);
    WMDisplaySubMenu(g_detailsMenu);
}

void outputChanged(void*) {
    std::snprintf(g.corrInput, sizeof g.corrInput, "%s", g.locOutput);
    propagate(ChangedName::LocalizationOutput, g.locOutput);
}
void corrInputChanged(void*) {
    propagate(ChangedName::LocalizationOutput, g.corrInput);
}
void driftOutputChanged(void*) {
    propagate(ChangedName::DriftOutput, g.driftOutput);
}

// True when a step runs: a busy step is asked to stop, a step without the
// busy flag (fiducial correction, reconstruction) is waited for.
bool askInterrupt() {
    if (!g.busy && g.run.running()) {
        WMShowWarning("Another processing step is running.\nWait for it to finish.");
        return true;
    }
    if (!g.busy) return false;
    if (WMConfirm("Are you sure you want to Interrupt?")) g.run.requestCancel();
    return true;
}

EngineHooks hooks(const char* cancelText) {
    EngineHooks h;
    h.pump = [] { WMProcEvent(0); };
    h.progress = [](int p, const std::string& m) {
        setProgress(p);
        showStatus(m);
    };
    h.cancelSent = [cancelText] { showStatus(cancelText); };
    h.logTick = [] { TalvanCheckCaptureLogFile(g.names.logFile.c_str()); };
    return h;
}

void endStep(const StepEnding& e) {
    if (!e.status.empty()) showStatus(e.status);
    if (!e.warning.empty()) WMShowWarning("%s", e.warning.c_str());
}

void showResults(int window, const char* table);

// Runs the localization engine on the region over `frames`; the step's
// ending has been shown.
StepEnding localize(const char* input, const char* output, const FrameRange& frames, bool test) {
    LocalizationArguments a;
    a.engine = enginePath(g.base, "DorvinLocalization");
    a.input = input;
    a.output = output;
    a.statusFile = statusFileName();
    a.test = test;
    a.alphaLocalMax = g.settings.alphaLocalMax;
    a.psfSigma = g.settings.sigma;
    a.numericalAperture = g.numericalAperture;
    a.photonFactor = g.photonFactor;
    a.x0 = g.region.x0;
    a.y0 = g.region.y0;
    a.width = g.region.width;
    a.height = g.region.height;
    a.frames = frames;
    a.threads = engineThreads(g.settings.maxPriority != 0);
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

    int shown = -1;
    if (g.startAtCurrent && g.inputWindow > 0) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(kStream, &z, &w, &t);
        shown = t;
    }
    const FrameRange frames = localizationFrames(g.region.t0, g.region.t1, g.region.tIncrement,
                                                 g.nt, g.startAtCurrent != 0, shown);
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

bool timeCheck(const char* table) {
    LocalizationHeader h;
    if (!readHeaderFacts(table, h, true) && !h.sizeKnown) {
        WMShowWarning(
            "Could not find time information\nrequired for Drift Correction in file:\n\n%s", table);
        return false;
    }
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
        JWCSetSecondaryGraphAxisBounds(h, 0, d.maxCount + (d.maxCount - d.minCount) * 0.5f);
    }
    const float m = symmetricBound(d.minValue, d.maxValue);
    JWCSetAxisBounds(h, 0, d.maxTime + g.settings.driftInterval, -m, m);
    JWCDisplayGraph(h);
    TalvanPositionNextToMenu(WMGetShellWidget(nullptr), JWCGetShellWidget(h), 1);
}

void runDrift(void*) {
    if (askInterrupt()) return;
    if (!g.settings.doDrift) {
        WMShowWarning("No correction processing has been specified");
        return;
    }
    if (exists(g.driftOutput) &&
        !WMConfirm("The Drift Correction output file exists. \nDo you want to overwrite it?"))
        return;
    const std::string input = g.corrInput;
    if (!timeCheck(input.c_str())) return;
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
        const StepEnding e = driftEnding(o, exists(g.driftOutput));
        endStep(e);
        if (e.success && g.settings.showDrift) showDriftGraph(a.driftTable);
    }
    g.busy = false;
    WMResetToolbarTool(g.driftTool, "proc_run_icon.xpm", "Run the Drift Correction ", 1);
    WMChangeText(g.driftTool, "Run the Drift Correction ");
    WMResetCursor(nullptr);
    setProgress(0);
}

void addToQueue(void*) {
    if (!g.input[0] || askInterrupt()) return;
    if (!g.locOutput[0]) {
        WMShowWarning("You must provide an output file name\nfor the Localization Data");
        return;
    }
    const std::string& script = g.names.commandScript;
    if (exists(script.c_str()) &&
        !WMConfirm(
            "The output Localization command script file exists. \nDo you want to overwrite "
            "it?\n\n(Note, this may cause problems if the command\nscript is currently being "
            "processed)"))
        return;
    if (exists(g.locOutput) &&
        !WMConfirm("The output Localization data file exists. \nDo you want to overwrite it?"))
        return;
    std::string bad;
    const std::string kind = firstBadQueueName(g.input, g.locOutput, script, g.names.logFile, &bad);
    if (!kind.empty()) {
        WMConfirmError(
            "There are illegal characters in the %s\n%s\n\nNo spaces or punctuation "
            "characters are allowed\nin the file or directory name for processing in the "
            "queue.\nPlease rename the file or directory and try again.",
            kind.c_str(), bad.c_str());
        return;
    }
    char dir[512] = "";
    if (IWGetPrivateDirectory(dir, sizeof dir) != 1) return;
    std::random_device random;
    QueueJob job;
    job.base = g.base;
    job.log = g.names.logFile;
    LocalizationArguments& a = job.arguments;
    a.input = g.input;
    a.output = g.locOutput;
    a.statusFile = std::string(dir) + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) +
                   "_" + std::to_string(random() % 100000) + ".txt";
    a.alphaLocalMax = g.settings.alphaLocalMax;
    a.psfSigma = g.settings.sigma;
    a.numericalAperture = g.numericalAperture;
    a.photonFactor = g.photonFactor;
    a.x0 = g.region.x0;
    a.y0 = g.region.y0;
    a.width = g.region.width;
    a.height = g.region.height;
    int shown = -1;
    if (g.startAtCurrent && g.inputWindow > 0) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(kStream, &z, &w, &t);
        shown = t;
    }
    a.frames = localizationFrames(g.region.t0, g.region.t1, g.region.tIncrement, g.nt,
                                  g.startAtCurrent != 0, shown);
    a.threads = engineThreads(g.settings.maxPriority != 0);
    if (!writeQueueScript(script, queueScriptText(job))) {
        WMShowWarning("Could not create command file\n%s", script.c_str());
        return;
    }
    if (::getuid() < 100) {
        WMShowWarning("You can not add jobs to the queue\nif you are logged in as the root user.");
        return;
    }
    if (g.verbose) std::printf("Adding file %s\n to the queue\n", script.c_str());
    iSendJobToLVQman(script.c_str());
}

void quit(int) {
    closeInput();
    deleteTestFiles();
    std::exit(0);
}
void done(void*) {
    quit(0);
}

void boolKey(const char* key, int* v) {
    IWSetConfigBoolean(key, *v);
    IWSaveUserConfig();
}
void floatKey(const char* key, int decimals, float v) {
    IWSetConfigFloat(key, decimals, v);
    IWSaveUserConfig();
}

// The fiducials of the last tracking run; picking one makes the fiducial
// correction possible.
dorvin::FiducialGraph g_fiducialGraph;

void intKey(const char* key, int v) {
    IWSetConfigInt(key, v);
    IWSaveUserConfig();
}

// The groups that follow their toggles, and the fiducial step that waits
// for a chosen fiducial.
void setGroupSensitivity() {
    for (Widget w : g.driftFields) WMSetSensitiveField(w, g.settings.doDrift);
    for (Widget w : g.trackFields) WMSetSensitiveField(w, g.settings.doTracking);
    WMSetSensitiveField(g.fiducialField, g.fiducialChosen);
    WMSetSensitiveField(g.fiducialTool, g.fiducialChosen);
}

void driftToggled(void*) {
    boolKey("DORVIN_DO_DRIFT_CORRECTION", &g.settings.doDrift);
    propagate(ChangedName::LocalizationOutput, g.corrInput);
    setGroupSensitivity();
}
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

void methodChanged(void*) {
    WMSetSensitiveField(g.precisionCaption, g.reconMethod == 0);
    WMSetSensitiveField(g.precisionMinField, g.reconMethod == 0);
}

void moreTrackingOptions(void*) {
    static int menu = -1;
    if (menu < 0) {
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
    WMUpdateGroup(16);
    WMDisplaySubMenu(menu);
}

// ---- results viewer ----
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

// ---- parameter test ----
Widget g_testButton = nullptr, g_testStartField = nullptr;
int g_testStart = 0;
std::vector<std::string> g_testFiles;

void deleteTestFiles() {
    for (const std::string& f : g_testFiles) ::unlink(f.c_str());
    g_testFiles.clear();
}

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

// ---- histograms ----
locviews::HistogramWindow g_precisionHistogram{locviews::HistogramWindow::Precision};
locviews::HistogramWindow g_persistenceHistogram{locviews::HistogramWindow::Persistence};

void precisionHistogram(void*) {
    if (!exists(g.reconInput) || ::access(g.reconInput, R_OK) != 0) return;
    g_precisionHistogram.onMinimum = [](float v) { g.precisionMin = v; };
    g_precisionHistogram.onMaximum = [](float v) {
        g.precisionMax = v;
        WMUpdateGroup(2);
        refreshReconstructionPage();
    };
    g_precisionHistogram.open(g.reconInput, g.precisionMin, g.precisionMax);
}

void persistenceHistogram(void*) {
    if (!exists(g.reconInput) || ::access(g.reconInput, R_OK) != 0) {
        WMShowWarning("Select a valid tracked Localization Data file");
        return;
    }
    if (tableLongestTrack(g.reconInput) < 2) {
        const char* slash = std::strrchr(g.reconInput, '/');
        WMShowWarning("No track information found in\n%s", slash ? slash + 1 : g.reconInput);
        return;
    }
    g_persistenceHistogram.discard();
    g_persistenceHistogram.onMinimum = [](float v) {
        g.settings.minTracksOn = static_cast<int>(v);
        intKey("DORVIN_RECON_MIN_TRACKS_ON", g.settings.minTracksOn);
    };
    g_persistenceHistogram.onMaximum = [](float v) {
        g.settings.maxTracksOn = static_cast<int>(v);
        intKey("DORVIN_RECON_MAX_TRACKS_ON", g.settings.maxTracksOn);
        WMUpdateGroup(2);
        refreshReconstructionPage();
    };
    g_persistenceHistogram.open(g.reconInput, static_cast<float>(g.settings.minTracksOn),
                                static_cast<float>(g.settings.maxTracksOn));
}

void redrawPrecision(void*, float*) {
    g_precisionHistogram.redraw(g.reconInput, g.precisionMin, g.precisionMax);
}

void redrawPersistence() {
    g_persistenceHistogram.redraw(g.reconInput, static_cast<float>(g.settings.minTracksOn),
                                  static_cast<float>(g.settings.maxTracksOn));
    refreshReconstructionPage();
}

// ---- tracking, fiducial correction and reconstruction ----
int g_reconFirst = -1, g_reconLast = -1;  // the last table frame range
std::vector<int> g_fiducialTracks;
std::vector<int> g_fiducialLabels;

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
    if (!g_fiducialLabels.empty())
        IWGrRmGrList(kStream, g_fiducialLabels.data(), static_cast<int>(g_fiducialLabels.size()));
    g_fiducialLabels.clear();
    LocalizationEvent* events = nullptr;
    int count = 0;
    if (loadEvents(tracked.c_str(), &events, &count) != 0) {
        WMShowWarning("Could not read localization file:\n%s", tracked.c_str());
        return;
    }
    float spacing[3] = {0.1f, 0.1f, 0.1f};
    IMRtDel(kStream, spacing);
    static const int colours[] = {1, 2, 4, 6, 3, 5, 8, 9, 11, 0};
    for (int i = 0; i < count; ++i)
        for (std::size_t k = 0; k < g_fiducialTracks.size(); ++k) {
            if (events[i].track != g_fiducialTracks[k]) continue;
            const std::string text = std::to_string(k + 1);
            const float x = static_cast<float>(events[i].x * 0.001 / spacing[0]);
            const float y = static_cast<float>(events[i].y * 0.001 / spacing[1]);
            const int id = IWGrAddStr5D(kStream, 0, events[i].frame, text.c_str(),
                                        static_cast<int>(text.size()), colours[k % 10], x, y, 0);
            if (id > 0) g_fiducialLabels.push_back(id);
        }
    std::free(events);
    if (!g_fiducialLabels.empty())
        IWGrDisGrList(kStream, g_fiducialLabels.data(), static_cast<int>(g_fiducialLabels.size()));
    IWDisplay(kStream);
}

void showFiducials(const std::string& list) {
    g_fiducialGraph.destroy();
    g.fiducialChosen = false;
    g_fiducialTracks.clear();
    LocalizationEvent* events = nullptr;
    int count = 0;
    if (!exists(list.c_str())) {
        WMShowInfo("No fiducial tracks detected with current settings");
        return;
    }
    if (loadEvents(list.c_str(), &events, &count) != 0) {
        WMShowWarning("Could not read localization file:\n%s", list.c_str());
        return;
    }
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
    std::free(events);
    setGroupSensitivity();
    if (g.inputOpen && g.inputWindow > 0) labelFiducials(g.trackedOutput);
}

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
    g.busy = true;
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);
    const std::string input = g.trackInput, output = g.trackedOutput;
    const std::string list = output + "_fiducials";
    WMInstallWaitCursor(nullptr);
    WMResetToolbarTool(g.trackTool, "proc_cancel_icon.xpm", "Interrupt the Tracking", 1);
    WMChangeText(g.trackTool, "Interrupt the Tracking ");
    LocalizationHeader h;
    const bool region = readHeaderFacts(input.c_str(), h, false);
    bool success = false;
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
        a.frames = (static_cast<long>(h.frameEnd) - h.frameStart + 1) / h.frameIncrement;
        buildTrackingVector(g.run, a);
        if (g.verbose)
            g.run.printCommand("\nLocalizationRefinement Command and Args: ", output,
                               g.names.logFile);
        const EngineOutcome o =
            g.run.run(g.names.logFile, "", hooks("Tracking Analysis cancel requested"));
        const StepEnding e = trackingEnding(o, exists(output.c_str()));
        endStep(e);
        success = e.success;
        if (a.fiducials) {
            showFiducials(list);
            if (!g.verbose) ::unlink(list.c_str());
        }
    }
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
    std::vector<int> chosen;
    for (int k = 0; k < g_fiducialGraph.fiducials(); ++k)
        if (g_fiducialGraph.selected(k)) chosen.push_back(k + 1);
    if (chosen.empty()) {
        WMShowWarning("You must select Fiducials to use by\nclicking on the track on the graph");
        return;
    }
    signal(SIGCHLD, SIG_DFL);
    showStatus("Fiducial Drift Correction starting...");
    const std::string input = g.fiducialInput[0] ? g.fiducialInput : g.trackedOutput;
    buildFiducialVector(g.run, enginePath(g.base, "DorvinFiducialDriftCorrection"), input,
                        g.fiducialOutput, fiducialNumbers(chosen));
    if (g.verbose)
        g.run.printCommand("\nFiducial Correction Command and Args: ", g.fiducialOutput,
                           g.names.logFile);
    const EngineOutcome o =
        g.run.run(g.names.logFile, "", hooks("Fiducial Correction calculation cancel requested"));
    endStep(fiducialEnding(o));
    copyName(g.reconInput, g.fiducialOutput);
    propagate(ChangedName::ReconstructionInput, g.reconInput);
    WMUpdateGroup(2);
    refreshReconstructionPage();
}

// The working unit in MB: the key when set, else the session's.
double workingUnit() {
    int unit = 0;
    if (IWGetConfigInt("CT_WORKING_UNIT", &unit) == 1 && unit > 0) return unit;
    if (IW_imwin_ptr && IW_imwin_ptr->workingUnitBytes > 0)
        return static_cast<double>(IW_imwin_ptr->workingUnitBytes) / (1024.0 * 1024.0);
    return 100;
}

// The first displayed window showing the file, or -1.
int windowShowing(const std::string& file) {
    std::vector<int> list(std::max(IWRtMaxWin(), 1));
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return -1;
    for (int i = 0; i < count; ++i) {
        char name[1024] = "";
        if (IWRtFilenameFromWin(list[i], 0, name) == 1 && file == name) return list[i];
    }
    return -1;
}

// Runs a program and waits for it while serving events; its exit status,
// or -1.
int runServed(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "DorvinAnalysis: could not start %s: %s\n", argv[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        ::usleep(2000);
        WMProcEvent(0);
    }
}

// Colour mode 1 and the "Thermal 1" table on a result window; 1 when the
// table program was run, 0 when the window is missing.
int colourResultWindow(int window) {
    if (window < 1 || !IWIsWinExist(window)) return 0;
    const int stream = 9;
    if (IMOpen(stream, std::to_string(window).c_str(), "ro") != 0) return 0;
    IWAlColorMode(stream, 1);
    IMClose(stream);
    runServed({g.base + "/bin/x86_64/ModImgLUT", std::to_string(window), "Thermal 1", "-nomenu"});
    return 1;
}

// Shows the rendered image in the viewer, colours its window and starts
// the reconstruction front end on it.
void showReconstruction(const std::string& image, const std::string& table) {
    loccommon::startDetached({g.base + "/bin/x86_64/LVview", image}, "DorvinAnalysis");
    int window = -1;
    for (int i = 0; i < 100 && window < 0; ++i) {
        window = windowShowing(image);
        if (window > 0) break;
        for (int k = 0; k < 20; ++k) {
            WMProcEvent(0);
            ::usleep(5000);
        }
    }
    if (window < 1) return;
    colourResultWindow(window);
    if (!g.settings.showRecon) return;
    const std::vector<std::string> words{g.base + "/bin/x86_64/DorvinReconstructionUI", "-Input",
                                         std::to_string(window), "-Localization", table};
    if (g.verbose) {
        std::string line;
        for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
        std::printf("Running command %s\n", line.c_str());
    }
    loccommon::startDetached(words, "DorvinAnalysis");
}

void runReconstruction(void*) {
    if (askInterrupt()) return;
    if (!exists(g.reconInput) || ::access(g.reconInput, R_OK) != 0) {
        WMShowWarning("Please provide a valid input file for Reconstruction");
        return;
    }
    const std::string input = g.reconInput, image = g.reconImage;
    if (exists(image.c_str()) &&
        !WMConfirm("The output Reconstruction image file exists. \nDo you want to overwrite it?"))
        return;
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);
    signal(SIGCHLD, SIG_DFL);
    showStatus("Reconstruction calculation starting...");
    LocalizationHeader h;
    int x0 = g.region.x0, y0 = g.region.y0, width = g.region.width, height = g.region.height;
    if (readHeaderFacts(input.c_str(), h, false)) {
        x0 = h.regionX, y0 = h.regionY, width = h.width, height = h.height;
    }
    if (h.framesKnown && h.frameStart >= 0 && h.frameEnd >= 0 && h.frameIncrement >= 0) {
        g_reconFirst = h.frameStart;
        g_reconLast = h.frameEnd;
    }
    if (g.inputOpen) {
        float spacing[3] = {0, 0, 0};
        IMRtDel(kStream, spacing);
        if (reconstructionTooLarge(width, height, spacing[0], spacing[1], g.settings.reconPixelSize,
                                   workingUnit())) {
            WMShowWarning(
                "The reconstructed image will be too large\n(rows * columns) to be viewed with "
                "Celestor.\nUse a larger Reconstruction pixel size.\nYou can then use the "
                "Localization Image Reconstruction\ntool to specify regions of interest for "
                "higher\nresolution reconstructions.");
            showStatus("Reconstruction failed.");
            return;
        }
    }
    // Old output, and a window showing it, go only after the checks.
    if (exists(image.c_str())) {
        const int shown = windowShowing(image);
        if (shown > 0) IKDeleteWin(shown, 1);  // a window number, not a stream
        ::unlink(image.c_str());
    }
    ReconstructionArguments a;
    a.engine = enginePath(g.base, "DorvinReconstruction");
    a.input = input;
    a.output = image;
    a.x0 = x0, a.width = width, a.y0 = y0, a.height = height;
    if (g_reconFirst >= 0 && g_reconLast > g_reconFirst) {
        a.first = g_reconFirst, a.last = g_reconLast;
    } else if (g.region.t0 >= 0 && g.region.t0 < g.region.t1) {
        int first = g.region.t0;
        if (g.startAtCurrent) {
            first = 0;
            if (g.inputWindow > 0) {
                int z = 0, w = 0, t = 0;
                IWRtDisSec_ZWT(kStream, &z, &w, &t);
                first = t;
            }
        }
        a.first = first;
        a.last = std::min(std::max(g.region.t1, first), std::max(g.nt - 1, first));
    }
    a.pixelSize = g.settings.reconPixelSize;
    a.precisionMin = g.precisionMin;
    a.precisionMax = g.precisionMax;
    a.tracked = h.tracks >= 1;
    a.minTimeOn = g.settings.minTracksOn;
    a.maxTimeOn = g.settings.maxTracksOn;
    a.histogram = g.reconMethod == 1;
    a.combineTracks = g.settings.plotTracks != 0;
    a.plotFiducials = g.settings.plotFiducials && tableHasFiducialTracks(input.c_str());
    buildReconstructionVector(g.run, a);
    if (g.verbose)
        g.run.printCommand("\nReconstruction Command and Args: ", image, g.names.logFile);
    const EngineOutcome o =
        g.run.run(g.names.logFile, "", hooks("Reconstruction calculation cancel requested"));
    const StepEnding e = reconstructionEnding(o);
    endStep(e);
    if (!e.success) return;
    // The image's origin is the table's region start in micrometres.
    if (IMOpen(kEditStream, image.c_str(), "old") == 0) {
        IMAlOrig(kEditStream, h.regionX * h.pixelSizeX, h.regionY * h.pixelSizeY, 0);
        IMWrHdr2(kEditStream, 1);
        IMClose(kEditStream);
    }
    showReconstruction(image, input);
    g.names.logFile = buildName(nameStem(image), "SRR_log", "txt");
    g.names.commandScript = buildName(nameStem(image), "SRR_cmd", "sh");
    refreshReconstructionPage();
}

void buildWindow() {
    WMInit("Localization Image Analysis");
    WMAddTabManager(0, nullptr, nullptr);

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

    WMStartTabPage("Correction");
    static char cDir[kName] = "", cPattern[kName] = "*_LOC.txt", dDir[kName] = "",
                dPattern[kName] = "*_LDC.txt";
    WMAddGetFile("Localization Data", cDir, cPattern, kName, 40, g.corrInput, corrInputChanged,
                 nullptr, 1, 2);
    WMNewRow();
    WMStartForm(1, "Image Correlation Drift Correction Parameters");
    WMAddToggleButton("Do image correlation drift correction", &g.settings.doDrift, driftToggled,
                      nullptr, 1, 2);
    WMNewRow();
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
    drift.push_back(WMAddInfoButton("Time window", nullptr));
    drift.push_back(WMAddFloatField(
        &g.settings.driftInterval, 1, 8, 10, &tMin, &tMax, &four,
        [](void*, float* v) {
            floatKey("DORVIN_DRIFT_TIME_INTERVAL", 4, *v);
            refreshWindowLabel();
        },
        nullptr, 1, 2));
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
    g.driftTool = WMAddToolbarTool("Run the Drift Correction ", 1, "proc_run_icon.xpm",
                                   "Run the Drift Correction Step", 0, runDrift, nullptr);
    WMEndToolbar();
    WMEndTabPage();

    WMStartTabPage("Tracking");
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
    g.trackTool = WMAddToolbarTool(
        "Run the Tracking ", 1, "proc_run_icon.xpm",
        "Run the Tracking Analysis.\nIf fiducials are identified, choose which to use\nby "
        "clicking on tracks displayed on the Drift Results graph",
        0, runTracking, nullptr);
    WMEndToolbar();
    track.push_back(g.trackTool);
    WMNewRow();
    WMStartForm(1, "Fiducial Drift Correction Parameters");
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

    WMStartTabPage("Reconstruction");
    static char eDir[kName] = "", ePattern[kName] = "*_LOC.txt;*_LDC.txt;*_LDF.txt;*Tracked.txt",
                iDir[kName] = "", iPattern[kName] = "*.lv";
    WMAddGetFile(
        "Localization Data", eDir, ePattern, kName, 40, g.reconInput,
        [](void*) {
            propagate(ChangedName::ReconstructionInput, g.reconInput);
            refreshReconstructionPage();
            g_precisionHistogram.discard();
            g_precisionHistogram.redraw(g.reconInput, g.precisionMin, g.precisionMax);
        },
        nullptr, 1, 2);
    WMNewRow();
    WMAddFuncButton("Localization Precision Histogram...", precisionHistogram, nullptr, 0, 0);
    WMAddToolTip(
        "Use a histogram of the precision values of\nthe localized data to help choose "
        "Maximum\nlocalization precision values for Reconstruction");
    WMAddFuncButton("Persistence Histogram...", persistenceHistogram, nullptr, 0, 0);
    WMNewRow();
    WMAddGetFile("Reconstructed File", iDir, iPattern, kName, 40, g.reconImage, nullptr, nullptr, 1,
                 2);
    WMNewRow();
    WMStartForm(1, "Reconstruction Parameters");
    g.plotTracks = WMAddToggleButton(
        "Plot tracks", &g.settings.plotTracks,
        [](void*) { boolKey("DORVIN_RECON_PLOT_TRACKS", &g.settings.plotTracks); }, nullptr, 1, 2);
    WMAddToolTip("Derive point intensities by combining\npoints that are tracked");
    g.plotFiducials = WMAddToggleButton(
        "Plot fiducials", &g.settings.plotFiducials,
        [](void*) { boolKey("DORVIN_RECON_PLOT_FIDUCIALS", &g.settings.plotFiducials); }, nullptr,
        1, 2);
    WMAddToolTip(
        "Plot points determined to be fiducial\nmarkers regardless of Max fluorophore\npersistence "
        "setting below");
    WMNewRow();
    static char* methods[] = {const_cast<char*>("Gaussian"), const_cast<char*>("Histogram")};
    WMAddInfoButton("Reconstruction Method", nullptr);
    WMAddOptionMenu(methods, 2, &g.reconMethod, methodChanged, nullptr, 1, 2);
    WMNewRow();
    static float rMin = 0.1f, rMax = 1000, lMin = 1, lMax = 100, hMin = 1, hMax = 1000;
    static int threeDecimals = 3;
    WMAddInfoButton("Reconstruction pixel size", nullptr);
    WMAddFloatField(
        &g.settings.reconPixelSize, 1, 8, 10, &rMin, &rMax, &threeDecimals,
        [](void*, float* v) { floatKey("DORVIN_OVERVIEW_RECON_PIX_SIZE", 3, *v); }, nullptr, 1, 2);
    WMAddBoldLabel("(nm)");
    WMNewRow();
    g.precisionCaption = WMAddInfoButton("Localization precision (Min/Max)", nullptr);
    g.precisionMinField = WMAddFloatField(&g.precisionMin, 1, 8, 10, &lMin, &lMax, &two,
                                          redrawPrecision, nullptr, 1, 2);
    WMAddFloatField(&g.precisionMax, 1, 8, 10, &hMin, &hMax, &two, redrawPrecision, nullptr, 1, 2);
    WMAddBoldLabel("(nm)");
    WMNewRow();
    static int oneTrack = 1, step = 1;
    auto& persistence = g.persistence;
    persistence.push_back(WMAddInfoButton("Fluorophore persistence (Min/Max)", nullptr));
    persistence.push_back(WMAddIntField(
        &g.settings.minTracksOn, 1, 6, 8, &oneTrack, &g.longestTrack, &step,
        [](void*) {
            intKey("DORVIN_RECON_MIN_TRACKS_ON", g.settings.minTracksOn);
            redrawPersistence();
        },
        nullptr, 1, 2));
    persistence.push_back(WMAddIntField(
        &g.settings.maxTracksOn, 1, 6, 8, &oneTrack, &g.longestTrack, &step,
        [](void*) {
            intKey("DORVIN_RECON_MAX_TRACKS_ON", g.settings.maxTracksOn);
            redrawPersistence();
        },
        nullptr, 1, 2));
    persistence.push_back(WMAddBoldLabel("(frames)"));
    persistence.push_back(WMAddFuncButton(
        "Max",
        [](void*) {
            g.settings.maxTracksOn = tableLongestTrack(g.reconInput);
            intKey("DORVIN_RECON_MAX_TRACKS_ON", g.settings.maxTracksOn);
            WMUpdateGroup(2);
            redrawPersistence();
        },
        nullptr, 0, 0));
    WMEndForm();
    WMNewRow();
    WMStartToolbar(1);
    WMAddToolbarTool("Run the Reconstruction ", 1, "proc_run_icon.xpm", "Run the Reconstruction", 0,
                     runReconstruction, nullptr);
    WMEndToolbar();
    WMAddToggleButton(
        "Show Reconstruction tool", &g.settings.showRecon,
        [](void*) { boolKey("DORVIN_SHOW_RECONSTRUCTION_TOOL", &g.settings.showRecon); }, nullptr,
        1, 2);
    WMEndTabPage();
    WMEndTabManager();

    WMNewRow();
    g.statusLabel = WMAddBoldLabel(" ");
    WMNewRow();
    g.statusBar = WMAddStatusBar("", 0, 100, &g.progress, 1, 4);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, done, nullptr, 0, 0);
    WMAddHelpButton("DorvinAnalysis");
    enableInputControls(false);
    WMSetSensitiveField(g.driftTool, 0);
    setGroupSensitivity();
    refreshReconstructionPage();
    g_fiducialGraph.onSelection = [](bool any) {
        g.fiducialChosen = any;
        setGroupSensitivity();
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (IWAttach() < 0) {
        std::fprintf(stderr, "Error: Celestor must be active to run Localization Analysis.\n");
        return 1;
    }
    g.verbose = dorvin::verboseRequested(argc, argv);
    // Diagnostics reach a log file line by line, in order with the engines'.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dorvin::readSettings(g.settings);
    if (!g.verbose) {
        int v = 0;
        if (IWGetConfigBoolean("^LV_MAIN_VERBOSE", &v) == 1 && v) g.verbose = true;
    }
    char base[1024] = "";
    IWRetBaseDirectory(base);
    g.base = base;
    buildWindow();
    WMDisplay();
    CTRunRegisterPgm("DorvinAnalysis", WMGetShellWidget(nullptr), quit);
    signal(SIGCHLD, SIG_DFL);
    WMAppMainLoop();
    return 0;
}
