// DorvinReconstructionUI: renders a region of a localization table at a
// finer pixel size, with an input image as the coordinate reference.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/loc_table.hpp"
#include "loccommon/region.hpp"
#include "views/region_details.hpp"
#include "loccommon/roi_reconstruction.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"
#include "views/histogram_window.hpp"

using namespace loccommon;

namespace {

// The three image streams are kept apart because the input stays open on kStream while the
// output's header is rewritten and while a window's colour mode is set.
constexpr int kStream = 1, kOutputStream = 2, kColourStream = 9;
// kName is the longest text a name field holds. kFields and kRegionFields are the group numbers
// given to WMUpdateGroup, so the parameters and the region numbers can be refreshed separately.
constexpr int kName = 256, kFields = 2, kRegionFields = 8;

// One global instance holds the dialog's whole state. The fields are handed the addresses of these
// members, so a handler changes a member and then updates its group to show the new value.
struct State {
    char input[kName + 1] = "", output[kName + 1] = "", table[kName + 1] = "";
    std::string log;
    // The window number when the input was given as a window, otherwise -1. The region box and
    // region selection depend on it.
    int inputWindow = -1;
    // True exactly while kStream is open; closeImage relies on it.
    bool imageOpen = false;
    loccommon::Region region;
    // -1 until a table has been read. doIt compares the image with the table's pixels only when
    // pixelSizeX is positive.
    float pixelSizeX = -1, pixelSizeY = -1;
    // Upper limit of both persistence fields, passed by address so that a newly chosen table moves
    // the limit.
    int longestTrack = 50;
    int tracks = 0;
    bool fiducials = false;
    float precisionMin = 5, precisionMax = 100;
    float reconPixelSize = 5;
    int plotTracks = 1, plotFiducials = 1, minTracksOn = 1, maxTracksOn = 0;
    int method = 0, autoVersion = 1;
    // Set while doIt works. Events are served during that time, so a second press of the button
    // gets into doIt again and must be recognised.
    bool verbose = false, busy = false;
    int progress = 0;
    std::string base;
    EngineRun run;
    Widget inputField = nullptr, outputField = nullptr, selectButton = nullptr,
           resetButton = nullptr, detailsButton = nullptr, doIt = nullptr;
    Widget statusLabel = nullptr, statusBar = nullptr, plotTracksToggle = nullptr,
           plotFiducialsToggle = nullptr, precisionLabel = nullptr, precisionMinField = nullptr;
    // The label, the two fields, the unit and the "Max" button of the persistence row, enabled and
    // greyed together.
    std::vector<Widget> persistence;
} g;

locviews::HistogramWindow g_precision{locviews::HistogramWindow::Precision};
locviews::HistogramWindow g_persistence{locviews::HistogramWindow::Persistence};

// An empty name counts as missing, so callers can pass a field that was never filled. A directory
// counts as existing.
bool exists(const char* path) {
    struct stat st;
    return path[0] && ::stat(path, &st) == 0;
}

// The target must have kName + 1 bytes. Longer text is cut at 256 characters and is still
// terminated.
void copy(char* field, const std::string& text) {
    std::snprintf(field, kName + 1, "%s", text.c_str());
}

// The text goes through "%s", so a percent sign in an engine message is not taken as a format.
// Before the dialog is built there is no label and nothing happens.
void status(const std::string& text) {
    if (g.statusLabel) WMChangeText(g.statusLabel, "%s", text.c_str());
}

// Each change is written to the user's configuration at once, so it is kept even if the program
// ends without the Done button.
void boolKey(const char* key, int v) {
    IWSetConfigBoolean(key, v);
    IWSaveUserConfig();
}
void intKey(const char* key, int v) {
    IWSetConfigInt(key, v);
    IWSaveUserConfig();
}

// Does nothing without an open image, so callers need not check first. The selection is cancelled
// while its stream is still open.
void closeImage() {
    if (!g.imageOpen) return;
    CancelSelectRegion(kStream);
    IMClose(kStream);
    g.imageOpen = false;
}

// The unused int gives it the signature that main registers, and the Done button calls it with 0.
void quit(int) {
    closeImage();
    g_precision.discard();
    g_persistence.discard();
    std::exit(0);
}

// An input given as a file has no window to draw on, so the box is shown only for a window number.
void showRegionBox() {
    if (!g.imageOpen || g.inputWindow < 1) return;
    int rect[4];
    regionRectangle(g.region, rect);
    UpdateSelectRegion(kStream, rect);
}

// Called by SelectRegion with the dragged rectangle. It is widened within the image size first, so
// that the region and the fields receive the final corners and not the raw drag.
void regionDragged(int* rect) {
    widenDraggedRectangle(rect, g.region.nx, g.region.ny, 10);
    regionFromRectangle(g.region, rect);
    WMUpdateGroup(kRegionFields);
}

void selectRegion(void*) {
    if (!g.imageOpen) return;
    WMEnableIMWINEvent();
    SelectRegion(kStream, regionDragged);
}

// Goes back to the whole image, and then to the table's frame range when its header gives one.
// inputChanged also uses it, to put the frames of a table chosen earlier onto a new image.
void resetPressed(void*) {
    if (!g.imageOpen) return;
    CancelSelectRegion(kStream);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT(kStream, &nz, &nw, &nt, &order);
    g.region.nx = nx, g.region.ny = ny, g.region.nz = nz;
    resetRegion(g.region, true, nx, ny, nz, nt);
    LocalizationHeader h;
    // Without a table h keeps its default values. The table's frames must be applied after
    // resetRegion, which sets the range from the image's nt.
    if (exists(g.table)) readHeaderFacts(g.table, h, false);
    if (h.framesKnown) {
        g.region.t0 = h.frameStart, g.region.t1 = h.frameEnd,
        g.region.tIncrement = h.frameIncrement;
    }
    WMUpdateGroup(kRegionFields);
}

// Greys what has no effect at present: track settings need a tracked table, fiducials need tracks
// and fiducial tracks, and the minimum precision counts only for the Gaussian method (index 0).
// Call it after g.tracks, g.fiducials or g.method changes.
void refreshParameters() {
    const bool tracked = g.tracks > 0;
    WMSetSensitiveField(g.plotTracksToggle, tracked);
    WMSetSensitiveField(g.plotFiducialsToggle, tracked && g.fiducials);
    for (Widget w : g.persistence) WMSetSensitiveField(w, tracked);
    WMSetSensitiveField(g.precisionLabel, g.method == 0);
    WMSetSensitiveField(g.precisionMinField, g.method == 0);
    WMUpdateGroup(kFields);
}

// Takes pixel size, frames and track facts from the new table. A missing file leaves the earlier
// values and the histograms as they were.
void tableChanged(void*) {
    if (!exists(g.table)) {
        WMShowWarning("Localization Data file not found");
        return;
    }
    LocalizationHeader h;
    const bool region = readHeaderFacts(g.table, h, false);
    g.pixelSizeX = h.pixelSizeX, g.pixelSizeY = h.pixelSizeY;
    // An open image is the coordinate reference and keeps its own limits. Without one the header's
    // region sets them: a start of 100 and a width of 50 give nx = 150, the far edge in table
    // coordinates.
    if (!g.imageOpen && region) {
        g.region.x0 = h.regionX, g.region.y0 = h.regionY;
        g.region.width = h.width, g.region.height = h.height;
        g.region.nx = h.regionX + h.width, g.region.ny = h.regionY + h.height;
        g.region.z0 = 0, g.region.zExtent = 0;
    }
    if (h.framesKnown) {
        g.region.t0 = h.frameStart, g.region.t1 = h.frameEnd,
        g.region.tIncrement = h.frameIncrement;
    }
    // The region may now come from the image and the frames from the table, so they are clamped
    // together before they are shown.
    clampRegion(g.region);
    WMUpdateGroup(kRegionFields);
    if (g.imageOpen) showRegionBox();
    // At least 1, because the persistence fields have 1 as their lower limit and this as their
    // upper one. It has to be set before refreshParameters updates those fields.
    g.longestTrack = std::max(1, tableLongestTrack(g.table));
    g.tracks = h.tracks;
    g.fiducials = tableHasFiducialTracks(g.table) != 0;
    refreshParameters();
    // The histograms belong to the previous table, so both are dropped before the precision one is
    // drawn for the new file.
    g_precision.discard();
    g_persistence.discard();
    g_precision.redraw(g.table, g.precisionMin, g.precisionMax);
    // The one place that enables "Do It": a run is possible without an image but not without a
    // table.
    WMSetSensitiveField(g.doIt, 1);
}

// Accepts a file name or a window number, opens it on kStream, and derives the region, the output
// name and the log name from it.
void inputChanged(void*) {
    // The old image is let go first, since the new one is opened on the same stream. A refused
    // input therefore leaves no image open.
    g.inputWindow = -1;
    closeImage();
    // Negative is no valid input, 0 is a file that IMCheckFile must still accept, and a positive
    // value is the number of the window.
    const int kind = IWFileExist(g.input);
    if (kind < 0 || (kind == 0 && IMCheckFile(g.input) != 0)) {
        WMConfirmError("\"%s\" is not a valid input.", g.input);
        return;
    }
    if (IMOpen(kStream, g.input, "ro") != 0) {
        WMConfirmError("Could not open \"%s\".", g.input);
        return;
    }
    g.imageOpen = true;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT(kStream, &nz, &nw, &nt, &order);
    g.region.nx = nx, g.region.ny = ny, g.region.nz = nz;
    resetRegion(g.region, true, nx, ny, nz, nt);
    WMSetSensitiveField(g.resetButton, 1);
    if (kind > 0) {
        char shown[kName + 1] = "";
        // For window 5 this is "WIN5". A shown name that contains it is not tested for being a
        // database address.
        const std::string own = "WIN" + std::to_string(kind);
        if (IWRtFilenameFromWin(kind, 0, shown) == 1) {
            // The field now shows the window's file, so the output name below is built from the
            // file name and not from the window number. The number itself is kept in
            // g.inputWindow.
            copy(g.input, shown);
            WMUpdateField(g.inputField);
            if (shown[0] && !std::strstr(shown, own.c_str()) && TalvanIsADatabaseURI(shown)) {
                WMShowWarning(
                    "An image being viewed from the database\ncannot be reconstructed directly. "
                    "You must\ndownload the image from the database to\nthe local computer for SI "
                    "Reconstruction to work.");
                g.input[0] = '\0';
                WMUpdateField(g.inputField);
                return;
            }
        }
        g.inputWindow = kind;
    }
    std::string out = roiOutputName(g.input);
    // The version is added before the log name is derived, so output and log carry the same stem.
    if (g.autoVersion) out = nextVersion(out, ".lv");
    copy(g.output, out);
    WMUpdateField(g.outputField);
    g.log = buildName(nameStem(out), "SRR_log", "txt");
    // A region can be dragged only on a window, so a plain file leaves this button grey.
    if (g.inputWindow > 0) WMSetSensitiveField(g.selectButton, 1);
    if (exists(g.table)) resetPressed(nullptr);
    WMSetSensitiveField(g.detailsButton, 1);
    refreshParameters();
}

// The menu is built on the first call and afterwards only refreshed and shown. It is static so
// that the captureless Close handler can reach it.
void details(void*) {
    static int menu = -1;
    if (menu < 0) {
        menu = WMInitSubMenu("Region Details");
        // Runs after an edit in the table: the numbers are brought into range before the fields
        // and the box on the image show them.
        auto clamp = [](void*) {
            clampRegion(g.region);
            WMUpdateGroup(kRegionFields);
            showRegionBox();
        };
        loccommon::addRegionDetailsTable(g.region, clamp, kRegionFields);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton(
            "Close", [](void*) { WMUndisplaySubMenu(menu); }, nullptr, 0, 0);
    }
    WMUpdateGroup(kRegionFields);
    WMDisplaySubMenu(menu);
}

// The first displayed window showing the file, or -1.
int windowShowing(const std::string& file) {
    // At least one element, so that data() points to real storage even if the window limit is
    // reported as 0.
    std::vector<int> list(std::max(IWRtMaxWin(), 1));
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return -1;
    for (int i = 0; i < count; ++i) {
        char name[1024] = "";
        // The names must be equal character for character; the same file shown under another path
        // is not found.
        if (IWRtFilenameFromWin(list[i], 0, name) == 1 && file == name) return list[i];
    }
    return -1;
}

// In megabytes. A positive configured value wins, then the session's byte count (134217728 bytes
// give 128), then 100. doIt passes it to roiTooLarge as the size limit.
double workingUnit() {
    int unit = 0;
    if (IWGetConfigInt("CT_WORKING_UNIT", &unit) == 1 && unit > 0) return unit;
    if (IW_imwin_ptr && IW_imwin_ptr->workingUnitBytes > 0)
        return static_cast<double>(IW_imwin_ptr->workingUnitBytes) / (1024.0 * 1024.0);
    return 100;
}

// The pointers refer to the strings in words, which must outlive the result and stay unchanged.
// execv needs the null pointer at the end.
std::vector<char*> vectorOf(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts the viewer detached from this program.
void startViewer(const std::string& image) {
    loccommon::startDetached({g.base + "/bin/x86_64/LVview", image}, "DorvinReconstructionUI");
}

// Colour mode 1 and the "Thermal 1" table on the window, waited for while
// events are served.
void colourWindow(int window) {
    // The user may have closed the window in the meantime. Colouring is an extra step, so this and
    // the failures below return silently.
    if (window < 1 || !IWIsWinExist(window)) return;
    if (IMOpen(kColourStream, std::to_string(window).c_str(), "ro") != 0) return;
    IWAlColorMode(kColourStream, 1);
    IMClose(kColourStream);
    const std::vector<std::string> words{g.base + "/bin/x86_64/ModImgLUT", std::to_string(window),
                                         "Thermal 1", "-nomenu"};
    auto argv = vectorOf(words);
    // Flushed before the fork, so that the child does not start with a copy of unwritten output.
    // The child leaves with _exit for the same reason.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // WNOHANG returns 0 while the child runs, so the loop sleeps 2 ms and serves events in
    // between. It ends when the child is reaped or waitpid fails for a reason other than an
    // interruption.
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        ::usleep(2000);
        WMProcEvent(0);
    }
}

// Checks the names, builds the engine's arguments, runs it while serving events, and then shows
// the result. During a run the same button asks whether to interrupt.
void doIt(void*) {
    if (g.busy) {
        if (WMConfirm("Are you sure you want to Interrupt?")) g.run.requestCancel();
        return;
    }
    // The output is deleted before the engine starts, so an equal name would destroy the input.
    if (g.input[0] && std::strcmp(g.input, g.output) == 0) {
        WMShowWarning("The output file name can not be\nthe same as the input file.");
        return;
    }
    if (!g.output[0]) {
        WMShowWarning("You must specify an Output file name");
        return;
    }
    if (exists(g.output) && !WMConfirm("The output file exists. \nDo you want to overwrite it?"))
        return;
    if (!g.table[0]) {
        WMShowWarning("You must provide a valid Localization Data file name");
        return;
    }
    if (::access(g.table, R_OK) != 0) {
        WMShowWarning("Can not access the Localization Data file.");
        return;
    }
    // Scale and size are checked before anything is deleted.
    double scale = 1;
    // Becomes false when the open image has no positive pixel size. No scale can then be formed,
    // and the engine is run without a pixel region.
    bool region = true;
    float spacing[3] = {0, 0, 0};
    if (g.imageOpen && g.pixelSizeX > 0) {
        IMRtDel(kStream, spacing);
        // Image pixel size over table pixel size: an image binned twice against the table's pixels
        // gives 2, so one region pixel spans two table pixels.
        scale = spacing[0] / g.pixelSizeX;
        region = scale > 0;
    }
    RoiArguments a;
    if (g.imageOpen && region) {
        if (roiTooLarge(g.region.width, g.region.height, scale, g.pixelSizeX, g.pixelSizeY,
                        g.reconPixelSize, workingUnit())) {
            WMShowWarning(
                "The reconstructed image will be too large\n(rows * columns) to be viewed with "
                "Celestor.\nUse a larger Reconstruction pixel size or\nchoose a smaller region of "
                "interest for higher\nresolution reconstructions.");
            status("Reconstruction failed.");
            return;
        }
        float ox = 0, oy = 0, oz = 0;
        const std::string image = tableImageName(g.table);
        auto base = [](const std::string& p) {
            const std::size_t s = p.rfind('/');
            return s == std::string::npos ? p : p.substr(s + 1);
        };
        // When the table was made from this same image, its positions already start at the image's
        // corner and the origin stays 0. Only the last path component is compared, so an image
        // moved to another folder still matches.
        if (image.empty() || base(image) != base(g.input))
            IMRtOrig(kStream, &ox, &oy, &oz);
        else
            ox = oy = 0;
        a.pixels = tableRegion(g.region.x0, g.region.y0, g.region.width, g.region.height, scale, ox,
                               oy, g.pixelSizeX, g.pixelSizeY);
    } else if (!g.imageOpen) {
        // Without an image the region is already in table pixels, hence scale 1 and no origin.
        a.pixels = tableRegion(g.region.x0, g.region.y0, g.region.width, g.region.height, 1, 0, 0,
                               g.pixelSizeX, g.pixelSizeY);
    }
    a.region = region;
    // Set only after the checks, whose early returns would otherwise leave the button stuck in its
    // interrupt role.
    g.busy = true;
    // A window still showing the old output has to go before the file is deleted. The search after
    // the run would also find it in place of the new viewer's window.
    const int shown = windowShowing(g.output);
    if (shown > 0) IKDeleteWin(shown, 1);  // a window number, not a stream
    ::unlink(g.output);
    // If SIGCHLD were ignored, the system would discard the child's exit status and waitpid could
    // not report it.
    signal(SIGCHLD, SIG_DFL);
    char dir[512] = "";
    IWGetPrivateDirectory(dir, sizeof dir);
    a.engine = enginePath(g.base, "DorvinReconstruction");
    a.table = g.table;
    a.output = g.output;
    a.statusFile =
        std::string(dir) + "/DorvinReconstruction_stat_" + std::to_string(::getpid()) + ".txt";
    a.tStart = g.region.t0, a.tEnd = g.region.t1;
    a.pixelSize = g.reconPixelSize;
    a.precisionMin = g.precisionMin, a.precisionMax = g.precisionMax;
    a.tracked = g.tracks > 0;
    a.minTimeOn = g.minTracksOn, a.maxTimeOn = g.maxTracksOn;
    a.histogram = g.method == 1;
    a.combineTracks = g.plotTracks != 0;
    // The toggle keeps its value while greyed, so the table's own fiducial flag is applied here
    // too.
    a.plotFiducials = g.plotFiducials && g.fiducials;
    buildRoiVector(g.run, a);
    if (g.verbose) g.run.printCommand("\nReconstruction Command and Args: \n", g.output, g.log);
    ::unlink(g.log.c_str());
    g.progress = 0;
    WMUpdateField(g.statusBar);
    status("Reconstruction calculation starting...");
    TalvanOpenLogCaptureWindow("Localization Reconstruction Log");
    EngineHooks hooks;
    // Serving events keeps the dialog alive during the run and lets the press through that
    // requests a cancel.
    hooks.pump = [] { WMProcEvent(0); };
    hooks.progress = [](int p, const std::string& m) {
        g.progress = p;
        WMUpdateField(g.statusBar);
        status(m);
    };
    hooks.logTick = [] { TalvanCheckCaptureLogFile(g.log.c_str()); };
    // Returns only when the engine has ended. The hooks are called in the meantime.
    const EngineOutcome o = g.run.run(g.log, a.statusFile, hooks);
    const StepEnding e = roiEnding(o);
    if (!e.status.empty()) status(e.status);
    if (!e.warning.empty()) WMShowWarning("%s", e.warning.c_str());
    g.progress = 0;
    WMUpdateField(g.statusBar);
    if (e.success) {
        // Gives the output the position of its region, so that it lines up with the input image. A
        // first pixel of 10 at a pixel size of 0.1 gives 1.0; a region starting at 0 keeps origin
        // 0.
        if (g.imageOpen && exists(g.table) && IMOpen(kOutputStream, g.output, "old") == 0) {
            const float x = g.region.x0 > 0 ? a.pixels.firstX * g.pixelSizeX : 0;
            const float y = g.region.y0 > 0 ? a.pixels.firstY * g.pixelSizeY : 0;
            IMAlOrig(kOutputStream, x, y, 0);
            IMWrHdr2(kOutputStream, 1);
            IMClose(kOutputStream);
        }
        const std::string image = g.output;
        startViewer(image);
        // Waits for the viewer's window in 100 rounds of 20 pauses of 5 ms, about 10 seconds, with
        // events served throughout. If no window appears, the colour table is simply not set.
        for (int i = 0; i < 100; ++i) {
            const int w = windowShowing(image);
            if (w > 0 && IWIsWinExist(w)) {
                colourWindow(w);
                break;
            }
            for (int k = 0; k < 20; ++k) {
                WMProcEvent(0);
                ::usleep(5000);
            }
        }
        // Moves on to the next free name, so that another press does not ask to overwrite this
        // result. The log name has to follow.
        if (g.autoVersion) {
            copy(g.output, nextVersion(g.output, ".lv"));
            WMUpdateField(g.outputField);
            g.log = buildName(nameStem(g.output), "SRR_log", "txt");
        }
    }
    g.busy = false;
}

// Builds the widgets from top to bottom, so a WMNewRow or WMAddToolTip belongs to what was added
// just before it. The configuration must be loaded first, because the fields start from the values
// in g.
void buildDialog() {
    WMInit("Localization Image Reconstruction");
    // Static, because the fields are given the addresses of these buffers and use them after this
    // function has returned.
    static char inDir[kName] = "", inPattern[kName] = "*.lv", outDir[kName] = "",
                outPattern[kName] = "*.lv", tDir[kName] = "",
                tPattern[kName] = "*_LOC.txt;*_LDC.txt;*_LDF.txt;*Tracked.txt";
    WMStartForm(1, "files");
    g.inputField =
        WMAddGetFile(" Input", inDir, inPattern, kName, 30, g.input, inputChanged, nullptr, 1, 1);
    WMAddToolTip("Original image file (or window number)\nto be used as coordinate reference");
    WMNewRow();
    g.outputField =
        WMAddGetFile("Output", outDir, outPattern, kName, 30, g.output, nullptr, nullptr, 1, 1);
    WMAddToolTip("Name of image file to be reconstructed from localized molecule data");
    WMNewRow();
    g.selectButton = WMAddFuncButton("Select Region", selectRegion, nullptr, 0, 0);
    g.resetButton = WMAddFuncButton("Reset", resetPressed, nullptr, 0, 0);
    g.detailsButton = WMAddFuncButton("Details...", details, nullptr, 0, 0);
    WMNewRow();
    WMAddToggleButton(
        "Auto-increment file names", &g.autoVersion,
        [](void*) { boolKey("DORVIN_AUTOVERSION_FILES", g.autoVersion); }, nullptr, 1, 1);
    WMAddToolTip("Maintain output file names by including\na version number in the name");
    WMEndForm();
    WMNewRow();
    WMAddGetFile("Localization Data", tDir, tPattern, kName, 30, g.table, tableChanged, nullptr, 1,
                 1);
    WMAddToolTip("File for raw or corrected localization data");
    WMNewRow();
    WMAddFuncButton(
        "Localization Precision Histogram...",
        [](void*) {
            if (!exists(g.table)) return;
            // A pick in the histogram is stored straight into the run's parameters, which the next
            // press of "Do It" reads.
            g_precision.onMinimum = [](float v) { g.precisionMin = v; };
            g_precision.onMaximum = [](float v) {
                g.precisionMax = v;
                WMUpdateGroup(kFields);
            };
            g_precision.open(g.table, g.precisionMin, g.precisionMax);
        },
        nullptr, 0, 0);
    WMAddToolTip(
        "Use a histogram of the precision values of\nthe localized data to help choose "
        "Maximum\nlocalization precision values for Reconstruction");
    WMAddFuncButton(
        "Persistence Histogram...",
        [](void*) {
            if (!exists(g.table)) return;
            // The graph delivers a float while persistence counts whole frames, so a pick at 12.7
            // becomes 12.
            g_persistence.onMinimum = [](float v) {
                g.minTracksOn = static_cast<int>(v);
                intKey("DORVIN_DETAIL_MIN_TRACKS_ON", g.minTracksOn);
            };
            g_persistence.onMaximum = [](float v) {
                g.maxTracksOn = static_cast<int>(v);
                intKey("DORVIN_DETAIL_MAX_TRACKS_ON", g.maxTracksOn);
                WMUpdateGroup(kFields);
            };
            g_persistence.open(g.table, static_cast<float>(g.minTracksOn),
                               static_cast<float>(g.maxTracksOn));
        },
        nullptr, 0, 0);
    WMAddToolTip(
        "See a log/log histogram plot of track lengths to\naid in choosing maximum fluorophore "
        "persistence.");
    WMNewRow();
    WMStartForm(1, "Reconstruction Parameters");
    g.plotTracksToggle = WMAddToggleButton(
        "Plot tracks", &g.plotTracks,
        [](void*) { boolKey("DORVIN_DETAIL_RECON_PLOT_TRACKS", g.plotTracks); }, nullptr, 1,
        kFields);
    WMAddToolTip("Derive point intensities by combining\npoints that are tracked");
    g.plotFiducialsToggle = WMAddToggleButton(
        "Plot fiducials", &g.plotFiducials,
        [](void*) { boolKey("DORVIN_DETAIL_RECON_PLOT_FIDUCIALS", g.plotFiducials); }, nullptr, 1,
        kFields);
    WMAddToolTip(
        "Plot points determined to be fiducial\nmarkers regardless of Max fluorophore\npersistence "
        "setting below");
    WMNewRow();
    // The index goes into g.method: 0 enables the minimum precision in refreshParameters, and 1
    // makes doIt ask for the histogram rendering.
    static char* methods[] = {const_cast<char*>("Gaussian"), const_cast<char*>("Histogram")};
    WMAddInfoButton("Reconstruction Method", nullptr);
    WMAddToolTip(
        "Use a realistic Gaussian rendering method\nor a quantitative 2D Histogram "
        "accumulation\nto generate the image data");
    WMAddOptionMenu(
        methods, 2, &g.method, [](void*) { refreshParameters(); }, nullptr, 1, kFields);
    WMNewRow();
    // Limits by address: 0.1 to 1000 nm for the pixel size, 1 to 100 nm for the minimum precision
    // and 1 to 1000 nm for the maximum.
    static float rMin = 0.1f, rMax = 1000, lMin = 1, lMax = 100, hMin = 1, hMax = 1000;
    static int two = 2, one = 1, step = 1;
    WMAddInfoButton("Reconstruction pixel size", nullptr);
    WMAddToolTip("Reconstruction output pixel size in nanometers");
    WMAddFloatField(
        &g.reconPixelSize, 1, 8, 10, &rMin, &rMax, &two,
        [](void*, float* v) {
            IWSetConfigFloat("DORVIN_DETAIL_RECON_PIX_SIZE", 2, *v);
            IWSaveUserConfig();
        },
        nullptr, 1, kFields);
    WMAddBoldLabel("(nm)");
    WMNewRow();
    auto precisionChanged = [](void*, float*) {
        g_precision.redraw(g.table, g.precisionMin, g.precisionMax);
    };
    g.precisionLabel = WMAddInfoButton("Localization precision (Min/Max)", nullptr);
    WMAddToolTip(
        "Fluorophores with precision less than Min\nare plotted with this precision. "
        "Fluorophores\nwith precision greater than Max are not plotted.");
    g.precisionMinField = WMAddFloatField(&g.precisionMin, 1, 8, 10, &lMin, &lMax, &two,
                                          precisionChanged, nullptr, 1, kFields);
    WMAddFloatField(&g.precisionMax, 1, 8, 10, &hMin, &hMax, &two, precisionChanged, nullptr, 1,
                    kFields);
    WMAddBoldLabel("(nm)");
    WMNewRow();
    auto persistenceChanged = [](void*) {
        intKey("DORVIN_DETAIL_MIN_TRACKS_ON", g.minTracksOn);
        intKey("DORVIN_DETAIL_MAX_TRACKS_ON", g.maxTracksOn);
        g_persistence.redraw(g.table, static_cast<float>(g.minTracksOn),
                             static_cast<float>(g.maxTracksOn));
        WMUpdateGroup(kFields);
    };
    g.persistence.push_back(WMAddInfoButton("Fluorophore persistence (Min/Max)", nullptr));
    WMAddToolTip(
        "Tracked fluorophore persistence bounds.\nMinimum or Maximum number of times a "
        "fluorophore\nmust appear to be plotted (tracked data only)");
    g.persistence.push_back(WMAddIntField(&g.minTracksOn, 1, 6, 8, &one, &g.longestTrack, &step,
                                          persistenceChanged, nullptr, 1, kFields));
    // The maximum must lie above the minimum. With the defaults of 1 and 0 from the configuration
    // it becomes 2.
    if (g.maxTracksOn < g.minTracksOn + 1) g.maxTracksOn = g.minTracksOn + 1;
    g.persistence.push_back(WMAddIntField(&g.maxTracksOn, 1, 6, 8, &one, &g.longestTrack, &step,
                                          persistenceChanged, nullptr, 1, kFields));
    g.persistence.push_back(WMAddBoldLabel("(frames)"));
    g.persistence.push_back(WMAddFuncButton(
        "Max",
        [](void*) {
            g.maxTracksOn = tableLongestTrack(g.table);
            g_persistence.redraw(g.table, static_cast<float>(g.minTracksOn),
                                 static_cast<float>(g.maxTracksOn));
            WMUpdateGroup(kFields);
        },
        nullptr, 0, 0));
    WMAddToolTip(
        "Set maximum persistence to the longest track\nlength in the localization data set.");
    WMEndForm();
    WMNewRow();
    g.statusLabel = WMAddBoldLabel(" ");
    WMNewRow();
    g.statusBar = WMAddStatusBar("", 0, 100, &g.progress, 1, 4);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(
        nullptr, [](void*) { quit(0); }, nullptr, 0, 0);
    g.doIt = WMAddFuncButton("  Do It  ", doIt, nullptr, 0, 0);
    WMAddHelpButton("DorvinReconstruction");
    // Grey until there is something to act on: Select Region needs a window, Reset and Details an
    // open image, and Do It a table.
    for (Widget w : {g.selectButton, g.resetButton, g.detailsButton, g.doIt})
        WMSetSensitiveField(w, 0);
    refreshParameters();
}

}  // namespace

int main(int argc, char** argv) {
    g.run.setProgram("DorvinReconstructionUI");
    // Nothing below works without the session, so this comes before any configuration or window
    // call.
    if (IWAttach() < 0) {
        std::fprintf(stderr,
                     "Error: Celestor must be active to run Localization Reconstruction.\n");
        return 1;
    }
    int v = 0;
    if (IWGetConfigBoolean("^LV_MAIN_VERBOSE", &v) == 1 && v) g.verbose = true;
    // Each call names the fallback for a key that is not set. This has to precede buildDialog,
    // which adjusts the persistence maximum from these values.
    IWGetConfigBoolean2("DORVIN_AUTOVERSION_FILES", &g.autoVersion, 1);
    IWGetConfigFloat2("DORVIN_DETAIL_RECON_PIX_SIZE", &g.reconPixelSize, 5);
    IWGetConfigBoolean2("DORVIN_DETAIL_RECON_PLOT_TRACKS", &g.plotTracks, 1);
    IWGetConfigBoolean2("DORVIN_DETAIL_RECON_PLOT_FIDUCIALS", &g.plotFiducials, 1);
    IWGetConfigInt2("DORVIN_DETAIL_MIN_TRACKS_ON", &g.minTracksOn, 1);
    IWGetConfigInt2("DORVIN_DETAIL_MAX_TRACKS_ON", &g.maxTracksOn, 0);
    const RoiCommandLine c = parseRoiCommandLine(argc, argv);
    // Either source turns the messages on; the command line cannot turn off what the configuration
    // asks for.
    g.verbose = g.verbose || c.verbose;
    copy(g.input, c.input);
    copy(g.output, c.output);
    copy(g.table, c.table);
    // Line buffering makes each line appear at once even when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char base[1024] = "";
    IWRetBaseDirectory(base);
    g.base = base;
    buildDialog();
    WMDisplay();
    // inputChanged puts a derived name into g.output, so it is not called when the command line
    // named an output.
    if (g.input[0] && !g.output[0]) {
        inputChanged(nullptr);
        if (g.inputWindow > 0) TalvanPositionNextToImage(g.inputWindow, WMGetShellWidget(nullptr));
    }
    // Comes after the input, so that with an open image the table adds its frames but does not
    // replace the image's limits.
    if (g.table[0]) tableChanged(nullptr);
    CTRunRegisterPgm("DorvinReconstructionUI", WMGetShellWidget(nullptr), quit);
    signal(SIGCHLD, SIG_DFL);
    WMAppMainLoop();
    return 0;
}
