// The Reconstruction page: the rendering of a table as an image, shown in the
// viewer with its colour table and the reconstruction front end, and the
// precision and persistence histograms that choose its bounds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "loccommon/chain_steps.hpp"
#include "loccommon/engine_run.hpp"
#include "loccommon/loc_names.hpp"
#include "loccommon/loc_table.hpp"
#include "toolutils/talvanutils.h"
#include "views/histogram_window.hpp"

using namespace loccommon;

namespace dorvin {

// Builds the Reconstruction page, runs the rendering engine on a localization table and displays
// the result. The chosen table decides which controls are usable: its track facts enable or grey
// the track and persistence fields, and the two histogram windows write picked bounds back into
// the shared state g. A run checks the input and the image size, removes the old image, fills the
// engine's arguments from the table header, the region and the settings, and waits while events
// are served. On success the image gets its origin, is opened in the viewer and coloured, and the
// front end is started on its window if that setting is on.
void refreshReconstructionPage() {
    LocalizationHeader h;
    readHeaderFacts(g.reconInput, h, false);
    const bool tracks = h.tracks > 0;
    if (tracks) {
        g.longestTrack = tableLongestTrack(g.reconInput);
        // This value is the upper limit of both persistence fields, whose lower limit is 1; the
        // floor keeps that range from being empty.
        if (g.longestTrack < 1) g.longestTrack = 1;
    }
    WMSetSensitiveField(g.plotTracks, tracks);
    // The table is searched for fiducials just when the header reports tracks, since && stops at
    // the first false operand.
    WMSetSensitiveField(g.plotFiducials, tracks && tableHasFiducialTracks(g.reconInput));
    for (Widget w : g.persistence) WMSetSensitiveField(w, tracks);
}

namespace {

// These live as long as the program, so a histogram window can be redrawn from the field callbacks
// after the function that opened it has returned.
locviews::HistogramWindow g_precisionHistogram{locviews::HistogramWindow::Precision};
locviews::HistogramWindow g_persistenceHistogram{locviews::HistogramWindow::Persistence};

void precisionHistogram(void*) {
    if (!exists(g.reconInput) || ::access(g.reconInput, R_OK) != 0) return;
    // Stores the value without touching the form; the update of the fields is left to the maximum
    // callback below.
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
    // A longest track of one frame means no point was linked to another, so there is no
    // persistence to plot.
    if (tableLongestTrack(g.reconInput) < 2) {
        const char* slash = std::strrchr(g.reconInput, '/');
        WMShowWarning("No track information found in\n%s", slash ? slash + 1 : g.reconInput);
        return;
    }
    // Drops what the window held before the callbacks are set and the table is opened again.
    g_persistenceHistogram.discard();
    g_persistenceHistogram.onMinimum = [](float v) {
        // The histogram reports a float and the cast cuts it to whole frames: 3.9 becomes 3.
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

// Serves both precision fields. It ignores its arguments and reads the bounds from g, so the
// values there must be current when it is called.
void redrawPrecision(void*, float*) {
    g_precisionHistogram.redraw(g.reconInput, g.precisionMin, g.precisionMax);
}

// Called after a persistence bound has been stored in g.settings, as the histogram is redrawn from
// there.
void redrawPersistence() {
    g_persistenceHistogram.redraw(g.reconInput, static_cast<float>(g.settings.minTracksOn),
                                  static_cast<float>(g.settings.maxTracksOn));
    refreshReconstructionPage();
}

void methodChanged(void*) {
    // Method 0 is "Gaussian" in the option menu. Under "Histogram" the caption and the minimum are
    // greyed, while the maximum stays usable.
    WMSetSensitiveField(g.precisionCaption, g.reconMethod == 0);
    WMSetSensitiveField(g.precisionMinField, g.reconMethod == 0);
}

int g_reconFirst = -1, g_reconLast = -1;  // the last table frame range

// The working unit in MB: the key when set, else the session's.
double workingUnit() {
    int unit = 0;
    if (IWGetConfigInt("CT_WORKING_UNIT", &unit) == 1 && unit > 0) return unit;
    // Converts bytes to MB, so 104857600 bytes give 100, which is also the fallback when neither
    // source has a positive value.
    if (IW_imwin_ptr && IW_imwin_ptr->workingUnitBytes > 0)
        return static_cast<double>(IW_imwin_ptr->workingUnitBytes) / (1024.0 * 1024.0);
    return 100;
}

// The first displayed window showing the file, or -1.
int windowShowing(const std::string& file) {
    // Sized for the largest possible number of windows, and at least one element, so that data()
    // points at real storage even if the limit is reported as 0.
    std::vector<int> list(std::max(IWRtMaxWin(), 1));
    int count = 0;
    if (IWRtDisWinList(&count, list.data()) != 1) return -1;
    for (int i = 0; i < count; ++i) {
        char name[1024] = "";
        // Compares the whole string, so the same file under another spelling of its path does not
        // match.
        if (IWRtFilenameFromWin(list[i], 0, name) == 1 && file == name) return list[i];
    }
    return -1;
}

// Runs a program and waits for it while serving events; its exit status,
// or -1.
int runServed(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the child has
    // been started. The cast is needed because execv takes non-const pointers; the null added
    // below ends the list as execv requires.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // Empties the stdio buffers before the fork, so that the child inherits no pending text and
    // earlier output comes before that of the new program.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        // Reached when execv fails, as it does not return on success. The child leaves through
        // _exit, which skips the parent's exit handlers, and the caller sees status 127.
        std::fprintf(stderr, "DorvinAnalysis: could not start %s: %s\n", argv[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status and gives -1.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // EINTR means the wait was merely interrupted and is tried again. Other errors, such as no
        // child left to wait for, end the loop that would otherwise never finish.
        if (r < 0 && errno != EINTR) return -1;
        ::usleep(2000);
        // Keeps the form alive between polls. Callbacks can therefore run before this function
        // returns, and shared state may have changed when it does.
        WMProcEvent(0);
    }
}

// Colour mode 1 and the "Thermal 1" table on a result window; 1 when the
// table program was run, 0 when the window is missing.
int colourResultWindow(int window) {
    if (window < 1 || !IWIsWinExist(window)) return 0;
    const int stream = 9;
    // The window number, written as text, takes the place of a file name here, so the stream
    // refers to the displayed window and not to the image on disk.
    if (IMOpen(stream, std::to_string(window).c_str(), "ro") != 0) return 0;
    IWAlColorMode(stream, 1);
    IMClose(stream);
    // The stream is closed by now, and the exit status of the table program is ignored: 1 tells
    // that it was run, not that it succeeded.
    runServed({g.base + "/bin/x86_64/ModImgLUT", std::to_string(window), "Thermal 1", "-nomenu"});
    return 1;
}

// Shows the rendered image in the viewer, colours its window and starts
// the reconstruction front end on it.
void showReconstruction(const std::string& image, const std::string& table) {
    // The viewer is started detached, so its window appears at some later time and has to be
    // looked for below.
    loccommon::startDetached({g.base + "/bin/x86_64/LVview", image}, "DorvinAnalysis");
    int window = -1;
    // Looks up to 100 times with 20 pauses of 5 ms between looks, about 10 seconds in all, serving
    // events meanwhile.
    for (int i = 0; i < 100 && window < 0; ++i) {
        window = windowShowing(image);
        if (window > 0) break;
        for (int k = 0; k < 20; ++k) {
            WMProcEvent(0);
            ::usleep(5000);
        }
    }
    // No window in time: the image stays on disk, but it is neither coloured nor given a front
    // end.
    if (window < 1) return;
    colourResultWindow(window);
    // The setting governs the front end alone; the window has been coloured either way.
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
    // While a step is busy, pressing the button again becomes the offer to interrupt it, and no
    // second run starts.
    if (askInterrupt()) return;
    if (!exists(g.reconInput) || ::access(g.reconInput, R_OK) != 0) {
        WMShowWarning("Please provide a valid input file for Reconstruction");
        return;
    }
    // Copies, because events are served during the run and the user can edit the fields meanwhile.
    // The checks, the engine and the viewer must all use the same two names.
    const std::string input = g.reconInput, image = g.reconImage;
    if (exists(image.c_str()) &&
        !WMConfirm("The output Reconstruction image file exists. \nDo you want to overwrite it?"))
        return;
    TalvanOpenLogCaptureWindowPositioned("Localization Analysis Log", WMGetShellWidget(nullptr), 1);
    // With SIGCHLD ignored, the system would discard a child's exit status and waitpid would fail,
    // so the default is restored before any child is started.
    signal(SIGCHLD, SIG_DFL);
    showStatus("Reconstruction calculation starting...");
    LocalizationHeader h;
    // The region on the form is the fallback; a readable table header replaces all four values,
    // because the table's own region is what gets rendered.
    int x0 = g.region.x0, y0 = g.region.y0, width = g.region.width, height = g.region.height;
    if (readHeaderFacts(input.c_str(), h, false)) {
        x0 = h.regionX, y0 = h.regionY, width = h.width, height = h.height;
    }
    if (h.framesKnown && h.frameStart >= 0 && h.frameEnd >= 0 && h.frameIncrement >= 0) {
        g_reconFirst = h.frameStart;
        g_reconLast = h.frameEnd;
    }
    // The size check needs the pixel spacing of the input image, so it is made just when that
    // image is open.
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
    // The table's frame range wins when it spans at least two frames. The initial -1 values fail
    // this test, and the region's time range is tried next; if that is no real range either, the
    // arguments keep their own defaults.
    if (g_reconFirst >= 0 && g_reconLast > g_reconFirst) {
        a.first = g_reconFirst, a.last = g_reconLast;
    } else if (g.region.t0 >= 0 && g.region.t0 < g.region.t1) {
        int first = g.region.t0;
        if (g.startAtCurrent) {
            first = 0;
            if (g.inputWindow > 0) {
                int z = 0, w = 0, t = 0;
                IWRtDisSec_ZWT(kStream, &z, &w, &t);
                // Starts at the time point now displayed in the input window; without a window the
                // start stays 0.
                first = t;
            }
        }
        a.first = first;
        // Limits the end to the last frame but never below the start. With 50 frames, start 10 and
        // region end 80 the result is 49; with start 60 and region end 55 it is 60, a single
        // frame.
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
    // The setting can still be on from an earlier table while its button is greyed, so the table
    // itself is asked again.
    a.plotFiducials = g.settings.plotFiducials && tableHasFiducialTracks(input.c_str());
    buildReconstructionVector(g.run, a);
    if (g.verbose)
        g.run.printCommand("\nReconstruction Command and Args: ", image, g.names.logFile);
    const EngineOutcome o =
        g.run.run(g.names.logFile, "", hooks("Reconstruction calculation cancel requested"));
    const StepEnding e = reconstructionEnding(o);
    // Reports the outcome before the early return, so that a failed or cancelled run also updates
    // the status line.
    endStep(e);
    if (!e.success) return;
    // The image's origin is the table's region start in micrometres.
    if (IMOpen(kEditStream, image.c_str(), "old") == 0) {
        // A region starting at pixel 64 with pixels of 0.1 micrometres gets the origin 6.4. The
        // header is written and the stream closed before the viewer opens the file.
        IMAlOrig(kEditStream, h.regionX * h.pixelSizeX, h.regionY * h.pixelSizeY, 0);
        IMWrHdr2(kEditStream, 1);
        IMClose(kEditStream);
    }
    showReconstruction(image, input);
    // Renames the log and the command script after the image just made.
    g.names.logFile = buildName(nameStem(image), "SRR_log", "txt");
    g.names.commandScript = buildName(nameStem(image), "SRR_cmd", "sh");
    refreshReconstructionPage();
}

}  // namespace

void buildReconstructionPage() {
    WMStartTabPage("Reconstruction");
    // These buffers and the limits further down are static so that the addresses given to the
    // widgets outlive this call.
    static char eDir[kName] = "", ePattern[kName] = "*_LOC.txt;*_LDC.txt;*_LDF.txt;*Tracked.txt",
                iDir[kName] = "", iPattern[kName] = "*.lv";
    WMAddGetFile(
        "Localization Data", eDir, ePattern, kName, 40, g.reconInput,
        [](void*) {
            // The derived names are settled first, then the controls are matched to the new table.
            // The old histogram is discarded before the redraw, as it belongs to the previous
            // table.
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
    // The widget is kept for greying, and propagate also tests it to learn whether this page has
    // been built.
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
    // The menu stores the index into methods in g.reconMethod: 0 for Gaussian, 1 for Histogram.
    // Reordering the names would change what methodChanged and runReconstruction select.
    WMAddOptionMenu(methods, 2, &g.reconMethod, methodChanged, nullptr, 1, 2);
    WMNewRow();
    static float rMin = 0.1f, rMax = 1000, lMin = 1, lMax = 100, hMin = 1, hMax = 1000;
    static int two = 2, threeDecimals = 3;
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
    // Collects the caption, both fields, the unit label and the button, so that
    // refreshReconstructionPage can grey them together.
    auto& persistence = g.persistence;
    persistence.push_back(WMAddInfoButton("Fluorophore persistence (Min/Max)", nullptr));
    // The upper limit is given as the address of g.longestTrack, which refreshReconstructionPage
    // sets for each tracked table.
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
            // Takes the longest track straight from the table. The key is saved and the fields are
            // updated before the histogram is redrawn with the new bound.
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
}

}  // namespace dorvin
