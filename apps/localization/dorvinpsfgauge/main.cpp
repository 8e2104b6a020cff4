// DorvinPsfGauge: fits the PSF width of the beads of an image and shows
// their distribution and, on the image window, each bead's width.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "loccommon/loc_table.hpp"
#include "lvlens/lvlens.h"
#include "psf_tool.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"
#include "views/region_details.hpp"

using namespace loccommon;

namespace {

// kRegionFields is the group number shared by the fields that show the region:
// addRegionDetailsTable registers them under it, and WMUpdateGroup(kRegionFields) rereads them
// after code changes g.region.
constexpr int kStream = 1, kName = 256, kRegionFields = 8;
// Codes that displayChanged looks for in an X client message; either one ends the program.
constexpr int kWindowClosing = 681, kWindowGone = 691;

// The state behind the dialog, shared by all its callbacks. inputChanged opens the image and sets
// region, aperture and sigma; doIt runs the engine on them and writes a table to output; histogram
// loads that table into events and draws the graph, and drawLabels puts the widths on the image
// window. The callbacks run on one thread, but doIt pumps window events during a run, so others
// can be entered before it returns.
struct State {
    // Holds a name of up to kName characters plus the terminator; it can also name an image
    // window, in which case inputChanged replaces it with that window's file name.
    char input[kName + 1] = "";
    std::string output;
    // Above 0 only when the input is an image window. Labels and display callbacks depend on it,
    // while a plain file leaves it at -1.
    int inputWindow = -1;
    bool imageOpen = false, selecting = false;
    loccommon::Region region;
    float numericalAperture = 1.0f, psfSigma = 1.2f;
    int units = 1;
    bool verbose = true;
    // Owned here and released with std::free through freeEvents. While it is set, histogram works
    // from it and does not read a table again.
    LocalizationEvent* events = nullptr;
    int eventCount = 0;
    float eventsPixelSize = 0;  // PIXEL_SIZE_X of the table the events came from
    std::vector<int> labels;
    // The time index the labels were last drawn for, so that displayChanged redraws them only when
    // the frame changes.
    int lastFrame = -1;
    bool busy = false;
    int progress = 0;
    // The x value under the pointer at the last accepted graph event, in the units shown at that
    // moment. The -1 lies below any histogram range, so no status text appears before the first
    // click.
    double picked = -1;
    bool histogramShown = false;
    std::string base, dir;
    EngineRun run;
    Widget inputField = nullptr, selectButton = nullptr, resetButton = nullptr,
           detailsButton = nullptr, doIt = nullptr, statusLabel = nullptr, statusBar = nullptr,
           graph = nullptr;
} g;

void status(const std::string& text) {
    if (g.statusLabel) WMChangeText(g.statusLabel, "%s", text.c_str());
}

// Resets the pointer and the count together, so a second call is harmless and the next histogram
// call has to load a table.
void freeEvents() {
    std::free(g.events);
    g.events = nullptr;
    g.eventCount = 0;
}

// Needs the stream still open, since the graphics belong to kStream; closeImage therefore calls it
// before IMClose.
void removeLabels() {
    for (int id : g.labels) IWGrRmGrID(kStream, id);
    g.labels.clear();
}

// The widths of the beads of the displayed frame, next to each bead.
void drawLabels() {
    // Old labels go before new ones are made, so each call replaces the set. The closing IWDisplay
    // is also reached when no label was added, which clears the removed ones from view.
    if (!g.imageOpen) return;
    removeLabels();
    if (g.events && g.inputWindow > 0) {
        int z = 0, w = 0, t = 0;
        IWRtDisSec_ZWT(kStream, &z, &w, &t);
        g.lastFrame = t;
        float spacing[3] = {0, 0, 0};
        IMRtDel(kStream, spacing);
        // The spacing is in micrometres and the event positions are in nanometres, so p is the
        // pixel size in nanometres. With a spacing of 0.1, p is 100 and an event at x = 1250 gets
        // its label at 12.5 + 2 = 14.5 pixels, beside the bead rather than on it.
        const float p = spacing[0] * 1000.0f;
        // The test of p in the loop condition skips all labels when the image has no positive
        // pixel size, which avoids dividing by 0.
        for (int i = 0; p > 0 && i < g.eventCount; ++i) {
            if (g.events[i].frame != t) continue;
            char text[32];
            const int n = std::snprintf(text, sizeof text, "%.3f", g.events[i].psfWidth);
            const float x = static_cast<float>(g.events[i].x / p + 2);
            const float y = static_cast<float>(g.events[i].y / p + 2);
            const int id = IWGrAddStr2D(kStream, text, n, 3, x, y);
            // Only ids above 0 are kept, since removeLabels later hands every stored id back to
            // the window.
            if (id > 0) g.labels.push_back(id);
        }
        if (!g.labels.empty())
            IWGrDisGrList(kStream, g.labels.data(), static_cast<int>(g.labels.size()));
    }
    IWDisplay(kStream);
}

// Does nothing when no image is open, so inputChanged and quit can call it unconditionally. The
// selection, labels and display callback all use the stream and are taken down before IMClose.
void closeImage() {
    if (!g.imageOpen) return;
    CancelSelectRegion(kStream);
    g.selecting = false;
    if (!g.labels.empty()) removeLabels();
    if (g.inputWindow > 0) {
        WMCancelDisplayChange(kStream);
        IWDisplay(kStream);
    }
    IMClose(kStream);
    g.imageOpen = false;
}

// Serves both the Done button and the handler registered with CTRunRegisterPgm; the argument is
// not used.
void quit(int) {
    closeImage();
    freeEvents();
    std::exit(0);
}

void displayChanged(void*, XEvent* event) {
    // Events that are not client messages, and a null event, give code 0 and count as an ordinary
    // display change.
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == kWindowClosing || code == kWindowGone) {
        // Leaves without closeImage, so no label removal or redraw is sent to a window that is
        // going away.
        freeEvents();
        std::exit(0);
    }
    // Without events there is nothing to label, so the frame is not even queried.
    if (!g.events) return;
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(kStream, &z, &w, &t);
    if (t != g.lastFrame) drawLabels();
}

// ---- histogram ----

void histogram(const char* table) {
    if (!g.graph) return;
    // The table is read only when no events are held. A change of units or a click on the graph
    // therefore bins the cached events again, and doIt must free the old ones before it asks for a
    // new table.
    if (!g.events) {
        if (!table) {
            WMShowWarning("Range is too large for histogram calculation");
            return;
        }
        LocalizationEvent* events = nullptr;
        int count = 0;
        if (loadEvents(table, &events, &count) != 0) {
            std::free(events);
            WMShowWarning("Could not read localization file:\n%s", table);
            WMShowWarning("Range is too large for histogram calculation");
            return;
        }
        LocalizationHeader h;
        // The pixel size is kept from the table's own header, because it is what turns the fitted
        // widths into nanometres.
        readHeaderFacts(table, h, false);
        g.events = events;
        g.eventCount = count;
        g.eventsPixelSize = h.pixelSizeX;
    }
    psfgauge::Histogram hist;
    // On refusal the function returns before touching the graph, so the previous bars stay.
    if (!psfgauge::buildHistogram(g.events, g.eventCount, g.units, g.eventsPixelSize, hist)) {
        WMShowWarning("Range is too large for histogram calculation");
        return;
    }
    // Repainting is off until all 64 bars, the titles and the axis are set, so the graph is drawn
    // once and not after each step. Every path from here must reach the line that turns it on
    // again.
    XrtSetInt(g.graph, "xrtRepaint", 0);
    if (!XrtDataExists(g.graph, XRT_DATA)) XrtDataCreate(g.graph, XRT_DATA, 1);
    XrtDataStyle style{2, 2, "blue", 0, 1, "blue", 0};
    XrtSetDataStyle(g.graph, XRT_DATA, 0, &style);
    while (XrtDataPointCount(g.graph, XRT_DATA, 0) > 0) XrtDataRemove(g.graph, 0, 0);
    for (int j = 0; j < psfgauge::kBins; ++j)
        XrtDataAppend(g.graph, 0, hist.positions[j], hist.counts[j]);
    const char* lines[] = {hist.header[0].c_str(), hist.header[1].c_str()};
    XrtSetLines(g.graph, "xrtHeaderStrings", lines, 2);
    XrtSetText(g.graph, "xrtXTitle", hist.xTitle.c_str());
    XrtSetText(g.graph, "xrtYTitle", "# Of Detected Points");
    XrtSetFloat(g.graph, "xrtXAxisMin", hist.axisMin);
    XrtSetFloat(g.graph, "xrtXAxisMax", hist.axisMax);
    XrtSetInt(g.graph, "xrtRepaint", 1);
    g.histogramShown = true;
    // picked is not converted when the units change. A click at 1.3 in pixels falls outside a
    // range of 100 to 200 nanometres, so the status line is then left alone.
    if (g.picked >= hist.min && g.picked <= hist.max) {
        char text[64];
        std::snprintf(text, sizeof text, "Graph PSF Size Factor %.3f", g.picked);
        status(text);
    }
    drawLabels();
}

// Follows button 1 through press, drag and release. A press shows the marker, the other two only
// move it, and each ends in histogram(nullptr), which redraws from the cached events and reports
// the picked value.
void graphEvent(Widget w, XtPointer, XEvent* e, Boolean*) {
    const bool press = e->type == ButtonPress && e->xbutton.button == Button1;
    const bool release = e->type == ButtonRelease && e->xbutton.button == Button1;
    const bool motion = e->type == MotionNotify && (e->xmotion.state & Button1Mask);
    if (!press && !release && !motion) return;
    // Button and motion events keep their coordinates in different members of the XEvent union, so
    // the event type decides which is read.
    const int px = press || release ? e->xbutton.x : e->xmotion.x;
    const int py = press || release ? e->xbutton.y : e->xmotion.y;
    double x = 0, y = 0;
    // A pointer position that does not map to graph data leaves the marker and picked as they
    // were.
    if (!XrtPixelToData(w, px, py, &x, &y)) return;
    XrtDataStyle marker{2, 1, "red", 2, 1, "red", 0};
    XrtSetXMarkerStyle(w, &marker);
    // The marker stands on the bar nearest the pointer.
    int nearest = 0;
    // The negative start makes the first bar the initial candidate. The strict comparison keeps
    // the lower bar on a tie.
    double best = -1;
    for (int j = 0; j < XrtDataPointCount(w, XRT_DATA, 0); ++j) {
        double bx = 0, by = 0;
        XrtDataGet(w, XRT_DATA, 0, j, &bx, &by);
        if (best < 0 || std::abs(bx - x) < best) best = std::abs(bx - x), nearest = j;
    }
    XrtSetInt(w, "xrtXMarkerMethod", 1);
    XrtSetInt(w, "xrtXMarkerDataStyle", 0);
    XrtSetInt(w, "xrtXMarkerPoint", nearest);
    // The pointer's own value is stored, not that of the bar: with bars at 1.0 and 1.015625, a
    // pointer at 1.006 marks the first bar but reports 1.006.
    g.picked = x;
    if (press) XrtSetInt(w, "xrtXMarkerShow", 1);
    histogram(nullptr);
}

// ---- the run ----

std::string privateName(const char* format) {
    char name[64];
    std::snprintf(name, sizeof name, format, static_cast<int>(::getpid()));
    return g.dir + "/" + name;
}

void doIt(void*) {
    // The run below pumps window events, so a press of the same button, then labelled Cancel,
    // re-enters this function while the first call is still active. This branch only requests the
    // cancel; the outer call does the cleanup.
    if (g.busy) {
        if (WMConfirm("Are you sure you want to Interrupt?")) g.run.requestCancel();
        return;
    }
    g.output = privateName("psfgaugeout_%d.txt");
    g.busy = true;
    WMChangeText(g.doIt, "Cancel");
    // Every return after busy is set has to go through done, or the button would keep reading
    // Cancel and later presses would never start a run.
    auto done = [] {
        WMChangeText(g.doIt, "  Do It  ");
        g.busy = false;
    };
    if (!g.input[0]) {
        WMShowWarning("You must provide a valid Image Data file name");
        return done();
    }
    if (::access(g.input, R_OK) != 0) {
        WMShowWarning("Can not access the Image Data file.");
        return done();
    }
    // privateName puts its files under g.dir; an empty one would turn them into paths at the root,
    // such as /psfgaugeout_7.txt.
    if (g.dir.empty()) {
        WMShowWarning("Could not open the private directory for the temporary files.");
        return done();
    }
    // If SIGCHLD were ignored, the system would reap the child by itself and its exit status could
    // not be collected.
    signal(SIGCHLD, SIG_DFL);
    psfgauge::RunArguments a;
    a.engine = enginePath(g.base, "PsfGauge");
    a.input = g.input;
    a.output = g.output;
    a.statusFile = privateName("PsfGauge_stat_%d.txt");
    a.numericalAperture = g.numericalAperture;
    a.psfSigma = g.psfSigma;
    a.region = g.region;
    psfgauge::buildRunVector(g.run, a);
    if (g.verbose) {
        std::printf("\nPsfGauge Command and Args: \n");
        for (const auto& w : g.run.words()) std::printf("%s ", w.c_str());
        std::printf("\n\nOutput File will be %s\n", g.output.c_str());
        std::fflush(stdout);
    }
    const std::string log = privateName("psf_gauge_%d_LOG.txt");
    ::unlink(log.c_str());
    g.progress = 0;
    WMUpdateField(g.statusBar);
    status("PSF analysis starting...");
    TalvanOpenLogCaptureWindow("Localization PSF Analysis Log");
    // The previous table goes only now that the run starts.
    ::unlink(g.output.c_str());
    EngineHooks hooks;
    // Keeps the dialog alive during the run; without it the Cancel press could not arrive.
    hooks.pump = [] { WMProcEvent(0); };
    hooks.progress = [](int p, const std::string& m) {
        g.progress = p;
        WMUpdateField(g.statusBar);
        status(m);
    };
    hooks.cancelSent = [] { status("Reconstruction calculation cancel requested"); };
    // The log path is captured by value, so the hook has its own copy.
    hooks.logTick = [log] { TalvanCheckCaptureLogFile(log.c_str()); };
    const EngineOutcome o = g.run.run(log, a.statusFile, hooks);
    const StepEnding e = psfgauge::runEnding(o);
    // Either text may be empty. When a run dies from a signal other than SIGQUIT, runEnding leaves
    // the status empty, and the line keeps the last progress message.
    if (!e.status.empty()) status(e.status);
    if (!e.warning.empty()) WMShowWarning("%s", e.warning.c_str());
    ::unlink(log.c_str());
    g.progress = 0;
    WMUpdateField(g.statusBar);
    // Freeing first forces histogram to read the new table. After a failed or canceled run the
    // earlier events, and the graph made from them, are kept.
    if (e.success) {
        freeEvents();
        XrtSetInt(g.graph, "xrtXMarkerShow", 0);
        histogram(g.output.c_str());
    }
    done();
}

// ---- input and region ----

void regionDragged(int* rect) {
    // Turns the rectangle drawn on the image into g.region and refreshes the fields; showRegionBox
    // goes the other way after a field was edited.
    widenDraggedRectangle(rect, g.region.nx, g.region.ny);
    regionFromRectangle(g.region, rect);
    WMUpdateGroup(kRegionFields);
}

void showRegionBox() {
    // The box is moved only while a selection is active on the open image; otherwise there is none
    // to update.
    if (!g.imageOpen || !g.selecting) return;
    int rect[4];
    regionRectangle(g.region, rect);
    UpdateSelectRegion(kStream, rect);
}

void selectRegion(void*) {
    if (!g.imageOpen) return;
    WMEnableIMWINEvent();
    SelectRegion(kStream, regionDragged);
    g.selecting = true;
}

void resetPressed(void*) {
    if (!g.imageOpen) return;
    CancelSelectRegion(kStream);
    g.selecting = false;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, order = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT(kStream, &nz, &nw, &nt, &order);
    resetRegion(g.region, true, nx, ny, nz, nt);
    WMUpdateGroup(kRegionFields);
}

// Reached from the input field and from main. The old image is closed before the new name is
// checked, so a bad name leaves no image open.
void inputChanged(void*) {
    g.inputWindow = -1;
    closeImage();
    const int kind = IWFileExist(g.input);
    // A negative kind is no valid input, 0 is a file, which must also pass IMCheckFile, and a
    // positive kind is the number of an image window.
    if (kind < 0 || (kind == 0 && IMCheckFile(g.input) != 0)) {
        WMConfirmError("\"%s\" is not a valid input.", g.input);
        return;
    }
    if (IMOpen(kStream, g.input, "ro") != 0) {
        WMConfirmError("Could not open \"%s\".", g.input);
        return;
    }
    g.imageOpen = true;
    int nz = 0, nw = 0, nt = 0, np = 0;
    IMRtZWTP2(kStream, &nz, &nw, &nt, &np);
    if (np > 1) {
        WMShowWarning("This tool is not compatible with\nimages containing panels.");
        g.input[0] = '\0';
        WMUpdateField(g.inputField);
        IMClose(kStream);
        g.imageOpen = false;
        return;
    }
    int nx = 0, ny = 0;
    IMRtXY(kStream, &nx, &ny);
    g.region.nx = nx, g.region.ny = ny, g.region.nz = nz;
    resetRegion(g.region, true, nx, ny, nz, nt);
    g.region.z0 = 0, g.region.zExtent = nz;
    WMSetSensitiveField(g.resetButton, 1);

    // The aperture comes from the lens recorded in the image. If either lookup fails, the previous
    // value stays, 1.0 at the start.
    int lens = 0;
    LVL_LensStruct record{};
    if (IMRtLensID(kStream, &lens) == 0 && LVL_iGetLensStruct(lens, &record) == 0)
        g.numericalAperture = record.numerical_aperture;
    float spacing[3] = {0, 0, 0};
    IMRtDel(kStream, spacing);
    float wave = 0;
    IMRtWav2(kStream, 0, &wave);
    // Must follow the lens lookup, since the starting sigma depends on the aperture. Only the
    // first wavelength is used.
    const psfgauge::SigmaChoice s =
        psfgauge::defaultSigma(wave, g.numericalAperture, spacing[0], g.psfSigma);
    g.psfSigma = s.sigma;
    if (s.warned) WMShowWarning("%s", psfgauge::sigmaWarning(g.psfSigma).c_str());

    if (kind > 0) {
        char shown[kName + 1] = "";
        // A window 3 whose file name contains WIN3 skips the database test; other names that are
        // database URIs are refused.
        const std::string own = "WIN" + std::to_string(kind);
        if (IWRtFilenameFromWin(kind, 0, shown) == 1) {
            std::snprintf(g.input, sizeof g.input, "%s", shown);
            WMUpdateField(g.inputField);
            if (shown[0] && !std::strstr(shown, own.c_str()) && TalvanIsADatabaseURI(shown)) {
                WMShowWarning(
                    "An image being viewed from the database\ncannot be analyzed directly. You "
                    "must\ndownload the image from the database to\nthe local computer for SI "
                    "Reconstruction to work.");
                g.input[0] = '\0';
                WMUpdateField(g.inputField);
                WMUpdateGroup(kRegionFields);
                return;
            }
        }
        // Only a window input gets this far with a positive number, which turns on the labels, the
        // display callback and the Select Region button.
        g.inputWindow = kind;
        WMEnableIMWINEvent();
        WMProcDisplayChange(kStream, displayChanged, nullptr);
        WMSetSensitiveField(g.selectButton, 1);
    }
    WMSetSensitiveField(g.detailsButton, 1);
    WMSetSensitiveField(g.doIt, 1);
    WMUpdateGroup(kRegionFields);
}

}  // namespace

// Clamps the region after a field of the Region Details window changed.
extern "C" __attribute__((visibility("default"))) void vUpdateSelectRegionParams_cb(void*) {
    // Clamping comes first, so the fields and the box both show the limits that were applied and
    // not the typed value.
    clampRegion(g.region);
    WMUpdateGroup(kRegionFields);
    showRegionBox();
}

namespace {

void details(void*) {
    // The window is built on the first press and then only shown again. Being static, menu can be
    // used by the Close lambda without a capture.
    static int menu = -1;
    if (menu < 0) {
        menu = WMInitSubMenu("Region Details");
        loccommon::addRegionDetailsTable(g.region, vUpdateSelectRegionParams_cb, kRegionFields);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton(
            "Close", [](void*) { WMUndisplaySubMenu(menu); }, nullptr, 0, 0);
    }
    WMUpdateGroup(kRegionFields);
    WMDisplaySubMenu(menu);
}

void setFont(Widget graph, const char* resource, const char* font) {
    // A font that cannot be set is only reported; the graph is still built.
    if (!XrtSetText(graph, resource, font))
        std::fprintf(stderr, "Conversion of %s to XmFontList failed!\n", font);
}

void buildDialog() {
    WMInit("PSF Width");
    static char inDir[kName] = "", inPattern[kName] = "*.lv";
    WMStartForm(1, "input");
    g.inputField =
        WMAddGetFile(" Input", inDir, inPattern, kName, 30, g.input, inputChanged, nullptr, 1, 1);
    WMAddToolTip("Original image file (or window number)\nof bead data to be used as input");
    WMNewRow();
    g.selectButton = WMAddFuncButton("Select Region", selectRegion, nullptr, 0, 0);
    g.resetButton = WMAddFuncButton("Reset", resetPressed, nullptr, 0, 0);
    g.detailsButton = WMAddFuncButton("Details...", details, nullptr, 0, 0);
    WMNewRow();
    WMAddBoldLabel("PSF width units:");
    static char* units[] = {const_cast<char*>("Pixels"), const_cast<char*>("Nanometers")};
    WMAddOptionMenu(
        units, 2, &g.units,
        [](void*) {
            // Bins the events already held in the newly chosen units; the engine is not run again.
            // Entry 0 of the menu is pixels and entry 1 nanometers, the numbering buildHistogram
            // expects.
            if (g.imageOpen) histogram(g.output.c_str());
        },
        nullptr, 1, 2);
    WMEndForm();
    WMNewRow();
    Widget group = WMStartForm(1, "histogram");
    Arg args[4];
    Cardinal n = 0;
    XtSetArg(args[n], XmNwidth, 600), ++n;
    XtSetArg(args[n], XmNheight, 400), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    g.graph = XrtCreateGraph(group, "histogram_graph", args, n);
    XrtSetInt(g.graph, "xrtYTitleRotation", 2);
    XrtSetInt(g.graph, "xrtXOriginPlacement", 2);
    XrtSetInt(g.graph, "xrtYOriginPlacement", 2);
    XrtSetInt(g.graph, "xrtGraphBorder", 1);
    XrtSetInt(g.graph, "xrtType", 2);
    XrtSetInt(g.graph, "xrtBarClusterWidth", 100);
    XrtSetText(g.graph, "xrtGraphBackgroundColor", "white");
    setFont(g.graph, "xrtHeaderFont", "-adobe-helvetica-bold-r-normal--12-*-*-*-*-*-*-*");
    setFont(g.graph, "xrtAxisFont", "-adobe-helvetica-medium-r-normal--12-*-*-*-*-*-*-*");
    // Motion is asked for only with button 1 held, in line with the test in graphEvent.
    XtAddEventHandler(g.graph, ButtonPressMask | ButtonReleaseMask | Button1MotionMask, False,
                      graphEvent, nullptr);
    XtManageChild(g.graph);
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
    WMAddHelpButton("DorvinPsfGauge");
    // These wait for an input: inputChanged enables them, Select Region only for an image window.
    for (Widget w : {g.selectButton, g.resetButton, g.detailsButton, g.doIt})
        WMSetSensitiveField(w, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Attaching comes before any other session call, and the program ends here if it fails.
    if (IWAttach() < 0) {
        std::fprintf(stderr, "Error: Celestor must be active to run the Localization PSF Tool.\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const psfgauge::CommandLine c = psfgauge::parseCommandLine(argc, argv);
    g.verbose = true;
    std::snprintf(g.input, sizeof g.input, "%s", c.input.c_str());
    char base[1024] = "", dir[512] = "";
    IWRetBaseDirectory(base);
    g.base = base;
    // On failure dir stays empty; the dialog still opens, and doIt refuses to start a run.
    if (IWGetPrivateDirectory(dir, sizeof dir) == 1) g.dir = dir;
    g.run.setProgram("DorvinPsfGauge");
    buildDialog();
    WMDisplay();
    // A name from the command line takes the same path as one typed in the field, after the
    // widgets that inputChanged updates exist.
    if (g.input[0]) {
        inputChanged(nullptr);
        if (g.inputWindow > 0) TalvanPositionNextToImage(g.inputWindow, WMGetShellWidget(nullptr));
    }
    CTRunRegisterPgm("DorvinPsfGauge", WMGetShellWidget(nullptr), quit);
    signal(SIGCHLD, SIG_DFL);
    WMAppMainLoop();
    return 0;
}
