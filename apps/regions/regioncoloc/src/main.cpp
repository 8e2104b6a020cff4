// RegionColoc: two channels of an image window inside a box region,
// plotted against each other with the Pearson coefficient and the
// regression line, and a result image of the two channels and their
// product; picked plot points mark their pixels on the result window.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "coloc_core.hpp"
#include "coloc_input.hpp"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "plot/jwcplot.h"
#include "region_coloc.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

// Stream numbers of the image library: one for the input window, one for the result.
constexpr int kInput = 1, kOutput = 2;
constexpr const char* kTool = "Colocalization";
// Form groups: files, channel rows, region buttons, coefficient, status,
// region details.
constexpr int kFiles = 1, kRows = 2, kRegion = 4, kText = 8, kStatus = 16, kDetails = 64;

// One channel of the comparison and its line in the form. The form's fields are given the
// addresses of these members, so a Row must not move while the dialog exists. Row 0 supplies the
// plot's x axis and row 1 its y axis.
struct Row {
    int channel = 0;
    char label[64] = "---";
    Widget combo = nullptr;
    float threshold = 0;
    int get = 0;
    Widget toggle = nullptr;
    int box = 1;
    float plotMin = 0, plotMax = 0;
};

// The box to analyse, counted from 0. w, h and nz are sizes, while t0 and t1 are time points that
// are stepped through by tinc.
struct Region {
    int x = 0, y = 0, w = 1, h = 1;
    int z = 0, nz = 1;
    int t0 = 0, t1 = 0, tinc = 1;
};

// All state of the tool. The form writes straight into these members through their addresses, so
// callbacks find new values already in place.
struct State {
    char input[8] = "";
    char output[512] = "", outDir[512] = "", outPattern[64] = "*";
    bool open = false;
    // Above 0 while the input lock is held; 0 otherwise.
    int lock = 0;
    bool warned = false;
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1;
    Row rows[2];
    Region region;
    int current = 0;
    char headerLabel[81] = "";
    int shown[7] = {1, 1, 1, 1, 1, 1, 1};  // details as shown (counted from 1)
    char correlation[16] = "";
    int status = 0;
    Widget shell = nullptr, doIt = nullptr, details = nullptr, detailsButton = nullptr;
    Widget selectButton = nullptr;
    int plot = -1;
    coloc::PlotLabels plotted;  // the plotted points' labels, by point id
    bool running = false, interrupt = false;
    bool resultOpen = false;
    // Size of the result as it was when the run began. plot_pick needs it to turn labels back into
    // pixels, even after the region has been changed in the form.
    int rx = 0, ry = 0, rz = 1;
    std::vector<int> marks;
    char labels[16][64];
    // The entries point into labels, so both arrays must live as long as the combo boxes use them.
    char* items[16];
    int count = 0;
};

State& st() {
    static State s;
    return s;
}

// Gives 0 while no input is open, so callers test for a value below 1.
int input_window() {
    return st().open ? IMRtWID(kInput) : 0;
}

// Does nothing until the dialog has made its button. The Motif string is freed here because the
// widget keeps its own copy.
void set_button(const char* text) {
    if (!st().doIt) return;
    XmString label = XmStringCreateLocalized(const_cast<char*>(text));
    XtVaSetValues(st().doIt, XmNlabelString, label, nullptr);
    XmStringFree(label);
}

// Handles the events already waiting and returns without blocking. run() calls it between
// sections, which is how a click on Interrupt reaches do_it() during a calculation.
void process_pending() {
    XtAppContext ctx = XtWidgetToApplicationContext(st().shell);
    while (XtAppPending(ctx)) XtAppProcessEvent(ctx, XtIMAll);
}

// ---- input lock ----

void release_lock() {
    State& s = st();
    if (s.lock > 0) WMReleaseMonitorLock(s.lock);
    s.lock = 0;
}

// Returns at once if the lock is already held. After a refusal the warning appears once and stays
// silent until a lock has been obtained, because enter_cb repeats the request and would otherwise
// bring up the message again and again.
bool request_lock(int window) {
    State& s = st();
    if (s.lock > 0) return true;
    char holder[64] = "";
    s.lock = WMRequestMonitorLock(kTool, window, 12, holder);
    if (s.lock > 0) {
        s.warned = false;
        return true;
    }
    s.lock = 0;
    if (!s.warned) {
        s.warned = true;
        // The holder's name may come back empty, and the message then says "another".
        const char* name = holder[0] ? holder : "another";
        WMShowWarning(
            "Warning from the \"Colocalization\" tool:\n\nThe \"%s\" tool has control of input "
            "from this window.\nTo use this window for Colocalization analysis, you will need to "
            "close\nthe \"%s\" tool.",
            name, name);
    }
    return false;
}

// ---- channels ----

void stop_pick() {
    // Ends interactive threshold picking for both rows and puts their toggles back, so that the
    // form does not show a pick that has ended.
    State& s = st();
    ColocStopBackground(kInput);
    for (Row& r : s.rows) {
        r.get = 0;
        if (r.toggle) WMUpdateField(r.toggle);
    }
}

// The toggle has already changed r.get when this is called, so a zero here means it was switched
// off. The row index arrives inside the client pointer.
void get_cb(void* client) {
    State& s = st();
    int i = int(intptr_t(client));
    Row& r = s.rows[i];
    if (!r.get) {
        ColocStopBackground(kInput);
        return;
    }
    int window = input_window();
    if (window < 1) {
        // Nothing can be picked without a window, so the toggle is set back before the warning.
        r.get = 0;
        WMUpdateField(r.toggle);
        WMShowWarning("%s", "Input must be a window to get background interactively");
        return;
    }
    // Both rows share the one input window, so starting a pick in one row switches off the other.
    Row& other = s.rows[1 - i];
    other.get = 0;
    WMUpdateField(other.toggle);
    int z = 0, w = 0, t = 0;
    IKRtDisSec_ZWT(window, &z, &w, &t);
    // The window is switched to the row's channel, keeping its z and time, so that the user points
    // at the image the threshold is meant for.
    if (w != r.channel) IKAlDisSec_ZWT(window, z, r.channel, t);
    ColocPickBackground(kInput, r.channel, r.box, &r.threshold, kRows);
}

void box_cb(void* client) {
    Row& r = st().rows[int(intptr_t(client))];
    // The typed box size is replaced by the value odd_box gives, and the form is refreshed to show
    // the size that is really used.
    r.box = regioncoloc::odd_box(r.box);
    WMUpdateGroup(kRows);
}

void channel_cb(int index, const char*, void* client) {
    State& s = st();
    Row& r = s.rows[int(intptr_t(client))];
    // A negative index means no list entry was chosen, and the channel stays as it was.
    if (index >= 0) r.channel = index;
    if (s.open) ColocChannelChanged(kInput, r.channel, &r.plotMin, &r.plotMax, kRows);
}

void range_cb(void*, float*) {
    State& s = st();
    // The graph exists only after the first run; before that the typed limits just wait in the
    // rows.
    if (s.plot >= 0)
        JWCSetAxisBounds(s.plot, s.rows[0].plotMin, s.rows[0].plotMax, s.rows[1].plotMin,
                         s.rows[1].plotMax);
    stop_pick();
}

// ---- region ----

void show_region() {
    // Converts the region to the numbers shown, counted from 1 with inclusive ends. With z = 2 and
    // nz = 3 the fields show 3 and 5. Width and height need no copy because their fields are bound
    // to the region itself.
    State& s = st();
    Region& g = s.region;
    s.shown[0] = g.x + 1;
    s.shown[1] = g.y + 1;
    s.shown[2] = g.z + 1;
    s.shown[3] = g.z + g.nz;
    s.shown[4] = g.t0 + 1;
    s.shown[5] = g.t1 + 1;
    s.shown[6] = g.tinc;
    WMUpdateGroup(kDetails);
}

void reset_region() {
    State& s = st();
    // The end time is inclusive, hence nt - 1, while nz is a count.
    s.region = Region{0, 0, s.nx, s.ny, 0, s.nz, 0, s.nt - 1, 1};
    show_region();
}

// Takes the typed numbers back into the region, forces them into the image and shows the corrected
// values through show_region().
void details_cb(void*) {
    State& s = st();
    Region& g = s.region;
    g.x = std::clamp(s.shown[0] - 1, 0, std::max(s.nx - 1, 0));
    g.y = std::clamp(s.shown[1] - 1, 0, std::max(s.ny - 1, 0));
    // Runs after x and y are settled, since the room left depends on them: in an image 100 wide, a
    // start of 91 gives x = 90 and a width of at most 10.
    g.w = std::clamp(g.w, 1, s.nx - g.x);
    g.h = std::clamp(g.h, 1, s.ny - g.y);
    int z0 = std::clamp(s.shown[2] - 1, 0, s.nz - 1), z1 = std::clamp(s.shown[3] - 1, 0, s.nz - 1);
    // Start and end may be typed in either order. 5 and 2 become z = 1 with nz = 4, the sections
    // shown as 2 to 5.
    g.z = std::min(z0, z1);
    g.nz = std::max(z0, z1) - g.z + 1;
    g.t0 = std::clamp(s.shown[4] - 1, 0, s.nt - 1);
    g.t1 = std::clamp(s.shown[5] - 1, 0, s.nt - 1);
    // A step below 1 would never reach the end time.
    g.tinc = std::max(s.shown[6], 1);
    show_region();
}

// Width and height are written straight into the region by their fields, so an edit only needs the
// same limits applied.
void size_cb(void*) {
    details_cb(nullptr);
}

void hide_cb(void* form) {
    XtUnmanageChild(static_cast<Widget>(form));
}

void show_details(void*) {
    State& s = st();
    // The dialog is built once. Closing merely unmanages it, and later calls refresh and show the
    // same widgets.
    if (!s.details) {
        s.details = WMInitDialogBox("Region Details", 0);
        static int one = 1, step = 1;
        WMStartTable(3, 5, 0);
        WMAddInfoButton("X/Y/Width/Height", const_cast<char*>("Region Dimensions"));
        WMAddIntField(&s.shown[0], 1, 6, 12, &one, nullptr, &step, details_cb, nullptr, 1,
                      kDetails);
        WMAddIntField(&s.shown[1], 1, 6, 12, &one, nullptr, &step, details_cb, nullptr, 1,
                      kDetails);
        WMAddIntField(&s.region.w, 1, 6, 12, &one, nullptr, &step, size_cb, nullptr, 1, kDetails);
        WMAddIntField(&s.region.h, 1, 6, 12, &one, nullptr, &step, size_cb, nullptr, 1, kDetails);
        WMAddInfoButton("Z (Start/End)", nullptr);
        WMAddIntField(&s.shown[2], 1, 6, 12, &one, nullptr, &step, details_cb, nullptr, 1,
                      kDetails);
        WMAddIntField(&s.shown[3], 1, 6, 12, &one, nullptr, &step, details_cb, nullptr, 1,
                      kDetails);
        // The empty buttons fill the row up to the table's five columns; without them the next
        // label would move up into this row.
        WMAddInfoButton(" ", nullptr);
        WMAddInfoButton(" ", nullptr);
        WMAddInfoButton("Time (Start/End/Inc)", nullptr);
        for (int k = 4; k < 7; ++k)
            WMAddIntField(&s.shown[k], 1, 6, 12, &one, nullptr, &step, details_cb, nullptr, 1,
                          kDetails);
        WMAddInfoButton(" ", nullptr);
        WMEndTable();
        WMNewRow();
        WMAddInfoButton("Header Label", const_cast<char*>("Region HeaderLabel"));
        WMAddCharField(s.headerLabel, sizeof s.headerLabel, 40, nullptr, nullptr, 1, kDetails);
        WMNewRow();
        WMAddDoneButton("Close", hide_cb, s.details, 0, 0);
    }
    show_region();
    WMDisplayDialogBox(s.details, 0);
}

// The two corners may come in either order and both belong to the box, so columns 10 to 19 give a
// width of 10. The z and time ranges are left as they are.
void region_selected(int* rect) {
    Region& g = st().region;
    g.x = std::min(rect[0], rect[2]);
    g.y = std::min(rect[1], rect[3]);
    g.w = std::abs(rect[2] - rect[0]) + 1;
    g.h = std::abs(rect[3] - rect[1]) + 1;
    show_region();
}

// Only starts the selection; the result arrives later in region_selected(). A threshold pick is
// ended first so that the two do not both wait for input on the window.
void select_cb(void*) {
    if (input_window() < 1) return;
    stop_pick();
    SelectRegion(kInput, region_selected);
}

void reset_cb(void*) {
    if (input_window() > 0) CancelSelectRegion(kInput);
    reset_region();
}

void current_cb(void*) {
    State& s = st();
    // With only the current section analysed, run() takes z and time from the display, so the
    // details button is made inactive.
    if (s.detailsButton) WMSetSensitiveField(s.detailsButton, s.current ? 0 : 1);
}

// ---- input ----

void close_input() {
    State& s = st();
    if (!s.open) return;
    // The pick, the selection, the event handlers and the lock are all given up while the stream
    // is still open, and only then is it closed. Calling this without an open input does nothing.
    stop_pick();
    CancelSelectRegion(kInput);
    WMCancelEventHandler(kInput, 16);
    WMCancelDisplayChange(kInput);
    release_lock();
    IMClose(kInput);
    s.open = false;
    WMDisableGroup(kRegion | kRows);
}

void close_result() {
    State& s = st();
    if (!s.resultOpen) return;
    // The window can be asked for only while the stream is open, so the marks are removed and the
    // window redrawn before IMClose.
    int window = IMRtWID(kOutput);
    if (window > 0) {
        IKGrRmAllGrID(window);
        IKDisplay(window);
    }
    s.marks.clear();
    IMClose(kOutput);
    s.resultOpen = false;
}

// Leaves in a fixed order: result, input with its lock, then the connection. Detaching earlier
// would take away what the two closing steps still use.
[[noreturn]] void quit_now() {
    close_result();
    close_input();
    IWDetach();
    std::exit(0);
}

void enter_cb(void*, XEvent*) {
    // Asks for the lock again if an earlier request was refused, for example once the other tool
    // has been closed.
    if (st().open) request_lock(input_window());
}

void display_change(void*, XEvent* event) {
    // A null event or one of another type counts as code 0 and is ignored.
    int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) quit_now();
}

void open_file(void*) {
    State& s = st();
    // The former input is closed first, so clearing the field and confirming it simply releases
    // the window.
    close_input();
    if (!s.input[0]) return;
    // Undoes a half-finished opening. close_input() would return at once because s.open is still
    // false, so the lock and the stream are released here. A null text means that the user has
    // already been told.
    auto clear = [&](const char* text, bool error) {
        release_lock();
        IMClose(kInput);
        s.input[0] = 0;
        WMUpdateGroup(kFiles);
        if (!text) return;
        if (error)
            WMConfirmError("%s", text);
        else
            WMShowWarning("%s", text);
    };
    if (TalvanIsAWindow(s.input) != 1) {
        WMConfirmError("%s", "Colocalization analysis requires a Window as input");
        return;
    }
    if (IMOpen(kInput, s.input, "ro") != 0) {
        WMConfirmError("Unable to open %s", s.input);
        return;
    }
    IMAlCon(kInput, 1);
    if (!request_lock(IMRtWID(kInput))) return clear(nullptr, false);
    int np = 1, seq = 0;
    IMRtXY(kInput, &s.nx, &s.ny);
    IMRtZWTP(kInput, &s.nz, &s.nw, &s.nt, &np, &seq);
    if (np > 1) return clear("This tool is not compatible with\nimages containing panels.", false);
    if (s.nw < 2)
        return clear(
            "You must have an image with at least\ntwo wavelengths for Colocalization analysis",
            false);
    // Set only after all checks have passed, because the callbacks take it as proof that the
    // stream is usable.
    s.open = true;
    WMAddEventHandler(kInput, 16, enter_cb, nullptr);
    WMProcDisplayChange(kInput, display_change, nullptr);
    reset_region();
    // The lists hold at most 16 channels, the size of labels and items.
    s.count = std::min(s.nw, 16);
    for (int w = 0; w < s.count; ++w) {
        std::snprintf(s.labels[w], 64, "%s", coloc::channel_label(kInput, w).c_str());
        s.items[w] = s.labels[w];
    }
    for (Row& r : s.rows) {
        // A channel kept from an earlier input may not exist in this one: channel 3 becomes 1 when
        // the new image has two.
        if (r.channel >= s.count) r.channel = s.count - 1;
        std::snprintf(r.label, sizeof r.label, "%s", s.labels[r.channel]);
        WMResetComboBox(r.combo, s.items, s.count, r.label, sizeof r.label);
        ColocChannelChanged(kInput, r.channel, &r.plotMin, &r.plotMax, kRows);
    }
    WMEnableGroup(kRegion | kRows);
    current_cb(nullptr);
    WMUpdateGroup(kRows | kRegion);
}

// ---- plot ----

void plot_pick(int, void*, JWCSelection* selection) {
    State& s = st();
    if (!selection) return;
    // The labels are fetched before the id array is freed. This callback owns that array and
    // clears the pointer so that it is not used again.
    const std::vector<long> labels = s.plotted.picked(selection->ids, selection->count);
    std::free(selection->ids);
    selection->ids = nullptr;
    int window = s.resultOpen ? IMRtWID(kOutput) : 0;
    if (window < 1) return;
    // A new pick replaces the earlier marks instead of adding to them.
    IKGrRmAllGrID(window);
    s.marks.clear();
    auto groups = coloc::markers(labels, s.rx, s.ry, s.rz);
    for (auto& [tz, points] : groups) {
        std::vector<float> xyz;
        for (const coloc::Marker& m : points) {
            xyz.push_back(m.x);
            xyz.push_back(m.y);
            xyz.push_back(m.z);
        }
        int id = IKGrAddPts(window, xyz.data(), int(points.size()), -1, tz.first, 7, 7, 4);
        // Only positive ids stand for marks that were made; they are kept for the redraw below.
        if (id > 0) s.marks.push_back(id);
    }
    if (!s.marks.empty()) IKGrDisGrList(window, s.marks.data(), int(s.marks.size()));
    // A single picked point also brings its section and time into view, in all three channels of
    // the result.
    if (labels.size() == 1 && !groups.empty()) {
        auto [t, z] = groups.begin()->first;
        for (int w = 0; w < 3; ++w) IKAlDisSec_ZWT(window, z, w, t);
    }
    IKDisplay(window);
}

std::string wave_title(int channel) {
    float v = 0;
    IMRtWav2(kInput, channel, &v);
    char out[64];
    // Special wavelengths are shown by their tag, others as a number without decimals.
    const char* tag = IWRtSpecialWavelengthTag(int(v));
    if (tag && *tag)
        std::snprintf(out, sizeof out, "Wavelength %s", tag);
    else
        std::snprintf(out, sizeof out, "Wavelength %.0f", v);
    return out;
}

std::string input_file_name() {
    State& s = st();
    char name[512] = "";
    int window = input_window();
    if (window > 0) IKRtFilename(window, 0, name);
    // Falls back to the text typed in the input field when the window has no file name.
    if (!name[0]) std::snprintf(name, sizeof name, "%s", s.input);
    return name;
}

void jpeg_hook(char* name, const char*, int) {
    char out[1024] = "";
    // The name passed in stays unchanged when none can be generated.
    if (TalvanGenerateFileName(input_file_name().c_str(), "CLC_plot", "jpg", out) == 1)
        std::snprintf(name, TALVAN_NAME_SIZE, "%s", out);
}

// ---- run ----

// Appends a title line; when the titles are full the oldest one goes.
void add_title(int stream, const char* text) {
    int most = 0, count = 0;
    IMRtMaxNumLab(stream, &most);
    if (most < 1) return;
    std::vector<char> titles(size_t(most + 1) * IM_TITLE_BYTES, '\0');
    IMRtLab(stream, titles.data(), &count);
    count = std::clamp(count, 0, most);
    if (count == most) {
        std::memmove(titles.data(), titles.data() + IM_TITLE_BYTES,
                     size_t(most - 1) * IM_TITLE_BYTES);
        --count;
    }
    char* line = titles.data() + size_t(count) * IM_TITLE_BYTES;
    // Titles have a fixed width and are padded with blanks, not ended by a zero; longer text is
    // cut.
    std::memset(line, ' ', IM_TITLE_BYTES);
    std::memcpy(line, text, std::min(std::strlen(text), size_t(IM_TITLE_BYTES)));
    IMAlLab(stream, titles.data(), count + 1);
}

// Shared by the normal end, an interrupt and a failed transfer, so that the button, the status bar
// and the cursor return to their idle state in all three cases.
void end_run() {
    State& s = st();
    s.running = s.interrupt = false;
    s.status = 0;
    WMUpdateGroup(kStatus);
    set_button("  Do It  ");
    WMResetCursor(s.shell);
}

// Checks the settings, creates the result, then works through the sections, reading two channels,
// writing three and collecting the sums. The coefficient and the line come from those sums at the
// end.
void run() {
    State& s = st();
    stop_pick();
    if (!s.open) {
        WMConfirmError("%s", "Provide a valid file name\nor window number for Image 1.");
        return;
    }
    std::string out = s.output;
    // Compares the two texts, which catches the same window number given for input and output.
    if (out.empty() || out == s.input) {
        WMConfirmError("%s", "The output image must be different from the input");
        return;
    }
    Row &r1 = s.rows[0], &r2 = s.rows[1];
    if (r1.channel >= s.nw || r1.channel < 0) {
        WMConfirmError("Image 1 Wave number is invalid.\nOnly %d waves present.", s.nw);
        close_input();
        return;
    }
    if (r2.channel >= s.nw || r2.channel < 0) {
        WMConfirmError("Image 1 Wave number is invalid.\nOnly %d waves present.", s.nw);
        close_input();
        return;
    }
    const int window = input_window();
    // A copy, because process_pending() lets the user edit the region in the form while the loop
    // runs, and the buffers are sized for the values at the start.
    const Region g = s.region;
    std::vector<int> zs, ts;
    // Only z and time come from the display here; the box in x and y still applies.
    if (s.current) {
        int z = 0, w = 0, t = 0;
        IKRtDisSec_ZWT(window, &z, &w, &t);
        zs = {z};
        ts = {t};
    } else {
        for (int z = g.z; z < g.z + g.nz; ++z) zs.push_back(z);
        ts = regioncoloc::time_points(g.t0, g.t1, g.tinc);
    }
    const int nx = g.w, ny = g.h, nz = int(zs.size()), nt = int(ts.size());
    if (nx < 1 || ny < 1 || nz < 1 || nt < 1) return;
    // Allows 16 bytes for each pixel of the three result channels. A 1024 x 1024 box with 50
    // sections and 10 times comes to about 25 GB, and the question appears if the machine has less
    // memory than that. No question is asked if the memory size cannot be read.
    struct sysinfo info {};
    if (sysinfo(&info) == 0 &&
        double(info.totalram) * info.mem_unit < double(nx) * ny * 3 * nz * nt * 16 &&
        !WMConfirm("WARNING: You have selected a very large\namount of data to analyze.\n"
                   "This calculation may take a long time and use most of the\nsystem's memory.\n"
                   "Are you sure you want to continue with this calculation?"))
        return;
    if (IWFileExist(out.c_str()) == 1 &&
        !WMConfirm("Result Image %s Exists. Do you want to Overwrite it?", out.c_str()))
        return;
    // Comes after the questions, so answering no leaves the previous result and its marks on the
    // screen.
    close_result();
    if (IMOpen(kOutput, out.c_str(), "new") != 0) {
        WMConfirmError("Unable to open %s", out.c_str());
        return;
    }
    s.resultOpen = true;
    s.rx = nx;
    s.ry = ny;
    s.rz = nz;
    // Copies the input's header first; the calls below then replace what differs, such as size,
    // channels and wavelengths.
    IMTrHdr(kOutput, kInput);
    // The result holds three channels for each section and time, and its start records where the
    // box lay in the input.
    int size[3] = {nx, ny, nz * 3 * nt}, start[3] = {g.x, g.y, s.current ? zs[0] : g.z};
    IMAlSiz(kOutput, size, start);
    IMAlZWT(kOutput, nz, 3, nt, 0);
    float w1 = 0, w2 = 0;
    IMRtWav2(kInput, r1.channel, &w1);
    IMRtWav2(kInput, r2.channel, &w2);
    const float waves[3] = {w1, w2, float(IWRtSpecialWavelengthValue("product"))};
    IMAlWav(kOutput, 3, waves);
    IMAlCon(kOutput, 1);
    if (int code = IMWrHdr2(kOutput, 0)) {
        WMConfirmError("Unable to write %s:\n%s", out.c_str(), IMRtErrText(code));
        return;
    }
    const int result = IMRtWID(kOutput);
    // Colours, scaling and a file name are set only if the output is a window.
    if (result > 0) {
        int in[5] = {}, colours[5] = {};
        IKRtImgColor(window, in);
        colours[0] = in[r1.channel];
        colours[1] = in[r2.channel];
        colours[2] = regioncoloc::third_colour(colours[0], colours[1]);
        IKAlImgColor(result, colours);
        IKAlColorMode(result, IKRtColorMode(window));
        float sc[4] = {};
        IKRtScl(window, r1.channel, sc);
        // The remaining scaling values are taken over from the input window, but the display
        // begins at the row's threshold.
        sc[0] = r1.threshold;
        IKAlScl(result, 0, sc);
        IKRtScl(window, r2.channel, sc);
        sc[0] = r2.threshold;
        IKAlScl(result, 1, sc);
        IWAlWinSavedFlag(kOutput, 0);
        char name[1024] = "";
        TalvanGenerateFileName(input_file_name().c_str(), "CLC", "lv", name);
        if (name[0]) IKAlFilename(result, 0, name);
    }
    // Widened before multiplying, so that a large box does not overflow an int.
    const long plane = long(nx) * ny;
    std::vector<float> a, b, p;
    try {
        // One section per buffer is enough, as the loop reuses them; memory for images does not
        // grow with the number of sections.
        a.resize(size_t(plane));
        b.resize(size_t(plane));
        p.resize(size_t(plane));
    } catch (const std::bad_alloc&) {
        WMConfirmError("%s", "Insufficient memory for Colocalization Calculation.");
        return;
    }
    int mode = 0;
    IMRtMode(kInput, &mode);
    const float scale = regioncoloc::product_scale(r1.plotMax, r2.plotMax, mode);
    if (s.plot < 0) {
        s.plot = JWCCreateGraph(450, 450, 1);
        if (s.plot >= 0) {
            JWCAddPickCallback(s.plot, plot_pick, nullptr);
            JWCSetSaveJPEGHook(s.plot, jpeg_hook);
            JWCSetGraphColors(s.plot, "black", "#cccccc", "white", "black");
            JWCSetDataStyle(s.plot, 7, 0, 0, "yellow", 1, 2, "yellow");
        }
    } else {
        // Later runs use the same graph window. Its points and the labels behind their ids must be
        // cleared together, or a pick would lead to pixels of the earlier run.
        JWCClearGraph(s.plot);
        s.plotted.clear();
    }
    std::string file = input_file_name();
    if (TalvanIsADatabaseURI(file.c_str()) == 1) {
        const char* dir = TalvanGetVerifyDataDirectory();
        const char* base = TalvanRtDatabaseURIBasename(file.c_str());
        file = std::string(dir ? dir : "") + "/" + (base ? base : "");
    }
    const size_t slash = file.rfind('/');
    const std::string header =
        "Image: " + (slash == std::string::npos ? file : file.substr(slash + 1));
    const std::string xt = wave_title(r1.channel), yt = wave_title(r2.channel);
    if (s.plot >= 0) {
        JWCSetTitles(s.plot, header.c_str(), "Generating Scatter Plot...", xt.c_str(), yt.c_str(),
                     0);
        JWCSetAxisBounds(s.plot, r1.plotMin, r1.plotMax, r2.plotMin, r2.plotMax);
        JWCSetWindowTitle(s.plot, "Colocalization Analysis");
        JWCDisplayGraph(s.plot);
        // Redrawing is off while points are added section by section. The returns below turn it on
        // again before they leave.
        JWCSetGraphRedraw(s.plot, 0);
    }
    // From here on the same button means Interrupt, because do_it() looks at this flag.
    s.running = true;
    s.interrupt = false;
    set_button("Interrupt");
    WMInstallWaitCursor(s.shell);
    coloc::Sums sums;
    regioncoloc::ProductRange range;
    std::vector<coloc::Point> points;
    const int total = nz * nt;
    int done = 0;
    // A transfer that fails ends the run like an interrupt, with its error.
    auto failed = [&](const char* verb, const char* name, int code) {
        WMConfirmError("Unable to %s %s:\n%s", verb, name, IMRtErrText(code));
        if (s.plot >= 0) JWCSetGraphRedraw(s.plot, 1);
        end_run();
    };
    for (int ti = 0; ti < nt; ++ti)
        for (int zi = 0; zi < nz; ++zi) {
            int code = 0;
            for (auto [channel, buffer] :
                 {std::pair{r1.channel, a.data()}, std::pair{r2.channel, b.data()}}) {
                // The box ends are inclusive: x = 10 with nx = 5 reads columns 10 to 14.
                code = IMPosnZWT(kInput, zs[size_t(zi)], channel, ts[size_t(ti)]);
                if (code == 0)
                    code = IMRdPas(kInput, buffer, nx, ny, g.x, g.x + nx - 1, g.y, g.y + ny - 1);
                if (code != 0) return failed("read", s.input, code);
            }
            points.clear();
            // Adds this section to the running sums, fills the product plane and collects the
            // points to plot. The labels are based on the result's own zi and ti, not on the
            // input's section numbers, since plot_pick() decodes them with the result's size.
            regioncoloc::section(a.data(), b.data(), plane, r1.threshold, r2.threshold, scale,
                                 regioncoloc::label_base(nx, ny, nz, zi, ti), sums, &points,
                                 p.data());
            if (s.plot >= 0 && !points.empty()) {
                std::vector<float> xy;
                // Set 7 is the one given its point style when the graph was created.
                std::vector<int> ids, sets(points.size(), 7);
                xy.reserve(points.size() * 2);
                for (const coloc::Point& q : points) {
                    xy.push_back(q.x);
                    xy.push_back(q.y);
                    // The graph takes int ids while the labels are long, so the label is stored
                    // and the id for it goes to the graph.
                    ids.push_back(s.plotted.add(q.label));
                }
                JWCAddPointsToGraph(s.plot, xy.data(), ids.data(), sets.data(), int(points.size()));
            }
            // The order fixes the result's channels: first input, second input, product. It
            // matches the wavelengths and colours set above.
            const float* planes[3] = {a.data(), b.data(), p.data()};
            for (int w = 0; w < 3; ++w) {
                code = IMPosnZWT(kOutput, zi, w, ti);
                if (code == 0) code = IMWrSec(kOutput, planes[w]);
                if (code != 0) return failed("write", out.c_str(), code);
            }
            range.add(p.data(), plane);
            if (result > 0) {
                // The product's range is known only from the sections done so far, so its display
                // scaling is widened as the run goes on.
                float sc[4] = {};
                IKRtScl(result, 2, sc);
                range.scaling(&sc[0], &sc[1]);
                IKAlScl(result, 2, sc);
            }
            ++done;
            s.status = int(double(done) / total * 100);
            WMUpdateGroup(kStatus);
            process_pending();
            // The flag can only have been set inside process_pending() just above, so a run stops
            // between whole sections. Those already written remain, but the coefficient, title and
            // final header are left out.
            if (s.interrupt) {
                if (s.plot >= 0) JWCSetGraphRedraw(s.plot, 1);
                end_run();
                return;
            }
        }
    // Multiplied in double, since the pixels of all sections together can exceed an int.
    const double count = double(plane) * nz * nt;
    IMAlWavMMM(kOutput, 2, range.min, range.max, float(range.sum / count));
    if (s.headerLabel[0]) add_title(kOutput, s.headerLabel);
    // The header is written a second time because the product's minimum, maximum and mean and the
    // added title are known only now.
    if (int code = IMWrHdr2(kOutput, 1)) return failed("write", out.c_str(), code);
    if (result > 0) IKDisplay(result);
    const double r = coloc::pearson(sums);
    if (s.plot >= 0) {
        regioncoloc::Line line = regioncoloc::regression(sums);
        // The line is drawn between the limits of the x axis. With slope 0.5, intercept 10 and
        // limits 0 and 200 it runs from (0, 10) to (200, 110). Sums that define no line leave the
        // plot with its points alone.
        if (line.valid) {
            float xy[4] = {r1.plotMin, float(line.slope * r1.plotMin + line.intercept), r1.plotMax,
                           float(line.slope * r1.plotMax + line.intercept)};
            int ids[2] = {-1, -1}, sets[2] = {15, 15};
            JWCAddPointsToGraph(s.plot, xy, ids, sets, 2);
        }
        char second[64];
        std::snprintf(second, sizeof second, "Pearson Coefficient of Correlation: %.4f", r);
        JWCSetTitles(s.plot, header.c_str(), second, xt.c_str(), yt.c_str(), 0);
        JWCSetGraphRedraw(s.plot, 1);
    }
    std::snprintf(s.correlation, sizeof s.correlation, "%.4f", r);
    WMUpdateGroup(kText);
    end_run();
}

// During a run this is entered from within run() itself, through process_pending(). It therefore
// only sets a flag and must not start a second calculation.
void do_it(void*) {
    State& s = st();
    if (s.running) {
        if (WMConfirm("%s", "Are you sure?")) s.interrupt = true;
        return;
    }
    run();
}

void output_cb(void*) {
    State& s = st();
    // An empty field or a window number is left as typed; other text is taken as the basis of a
    // file name.
    if (!s.output[0] || TalvanIsAWindow(s.output) == 1) return;
    char name[1024] = "";
    TalvanGenerateFileName(s.output, "CLC", "lv", name);
    // The name is built in a separate buffer and cut to the 511 characters the field can hold.
    if (name[0]) std::snprintf(s.output, sizeof s.output, "%.511s", name);
    WMUpdateGroup(kFiles);
}

void done_cb(void*) {
    quit_now();
}

int quit_signal = -1;
// Runs in signal context, where X and Motif calls are not allowed. It only notes the signal, and
// the main loop later calls quit_signal_proc() to do the closing.
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    quit_now();
}

void build_dialog() {
    State& s = st();
    Widget form = WMInit("Colocalization");
    WMAdjustToFixedFont(1);
    s.shell = WMshellparent(form);
    XtVaSetValues(s.shell, XmNtitle, "Colocalization", nullptr);
    WMSetMwmCloseCb(
        s.shell, [](void*) { quit_now(); }, nullptr);

    WMAddInfoButton(" Input ", nullptr);
    Widget field = WMAddCharField(s.input, sizeof s.input, 6, open_file, nullptr, 1, kFiles);
    WMDropSiteRegister(field);
    WMNewRow();
    // The output folder is LV_DATA if set, otherwise the working directory, or empty if that
    // cannot be read.
    const char* data = std::getenv("LV_DATA");
    if (data && *data)
        std::snprintf(s.outDir, sizeof s.outDir, "%s", data);
    else if (!getcwd(s.outDir, sizeof s.outDir))
        s.outDir[0] = 0;
    int free = TalvanNextFreeWindow();
    // Offers the next free window as output, or window 1 if the number found is outside 1 to 21.
    std::snprintf(s.output, sizeof s.output, "%d", free >= 1 && free <= 21 ? free : 1);
    WMAddGetFile("Output", s.outDir, s.outPattern, sizeof s.output, 30, s.output, output_cb,
                 nullptr, 1, kFiles);
    WMNewRow();
    s.selectButton = WMAddFuncButton("Select Region", select_cb, nullptr, 0, kRegion);
    WMAddFuncButton("Reset", reset_cb, nullptr, 0, kRegion);
    s.detailsButton = WMAddFuncButton("Details...", show_details, nullptr, 0, kRegion);
    WMAddToggleButton("Current Section Only", &s.current, current_cb, nullptr, 0, kRegion);
    WMNewRow();

    static int two = 2, step = 1;
    // A placeholder list, used until open_file() fills in the channels of a real image.
    static char* initial[] = {const_cast<char*>("---")};
    WMStartTable(3, 6, 0);
    for (const char* h : {"Input Channels", "Threshold", " ", "Box", "Plot Min", "Plot Max"})
        WMAddInfoButton(h, nullptr);
    s.rows[0].channel = 0;
    s.rows[1].channel = 1;
    for (int i = 0; i < 2; ++i) {
        Row& r = s.rows[i];
        // The row number itself is stored in the pointer, and the callbacks cast it back; nothing
        // is allocated.
        void* client = reinterpret_cast<void*>(intptr_t(i));
        r.combo =
            WMAddComboBox(r.label, initial, 1, sizeof r.label, 10, 0, channel_cb, client, 1, kRows);
        WMAddFloatField(&r.threshold, 1, 8, 12, nullptr, nullptr, &two, nullptr, nullptr, 1, kRows);
        r.toggle = WMAddToggleButton(" Get ", &r.get, get_cb, client, 1, kRows);
        WMAddIntField(&r.box, 1, 4, 4, nullptr, nullptr, &step, box_cb, client, 1, kRows);
        WMAddFloatField(&r.plotMin, 1, 8, 12, nullptr, nullptr, &two, range_cb, nullptr, 1, kRows);
        WMAddFloatField(&r.plotMax, 1, 8, 12, nullptr, nullptr, &two, range_cb, nullptr, 1, kRows);
    }
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("Pearson Coefficient of Correlation", nullptr);
    WMAddText(s.correlation, 11, kText);
    WMNewRow();
    WMAddStatusBar(nullptr, 0, 100, &s.status, 1, kStatus);
    WMNewRow();
    WMAddFuncButton("Done", done_cb, nullptr, 0, 0);
    s.doIt = WMAddFuncButton("  Do It  ", do_it, nullptr, 0, 0);
    WMAddHelpButton("Colocalization");
    WMDisplay();
}

}  // namespace

int main() {
    try {
        // The session is needed by the calls that follow, so the program ends here if it cannot
        // attach.
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start Colocalization.\n");
            return -1;
        }
        build_dialog();
        WMEnableIMWINEvent();
        // Region and channel controls stay inactive until open_file() has accepted an image.
        WMDisableGroup(kRegion | kRows);
        // The signal id must exist before on_quit_signal is registered, since the handler passes
        // it on.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm(kTool, st().shell, on_quit_signal);
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "Colocalization: unexpected failure\n");
        return 1;
    }
    return 0;
}
