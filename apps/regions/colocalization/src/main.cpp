// Colocalization: two channels of an image window inside its regions,
// plotted against each other with the Pearson coefficient and the
// regression line; picked plot points mark their pixels in the window.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "coloc_core.hpp"
#include "coloc_input.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_pixels.h"
#include "plot/jwcplot.h"
#include "regions/polygon.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

// The one stream number the tool reads through; it is open exactly while State's open flag is set,
// apart from the checks inside input_check.
constexpr int kStream = 6;
constexpr const char* kTool = "Colocalization";

// One channel's line in the dialog. The form fields are given the addresses of these members, so a
// Row must not move while the dialog lives.
struct Row {
    int channel = 0;
    char label[64] = "---/---";
    Widget combo = nullptr;
    float threshold = 0;
    int get = 0;
    Widget toggle = nullptr;
    int box = 9;
    float plotMin = 0, plotMax = 0;
};

struct State {
    char window[5] = "";
    bool open = false;
    int lock = 0;
    bool warned = false;
    // Set while a window is open and null otherwise; callbacks test it before they use it.
    PolygonContext* context = nullptr;
    char regionsText[8] = "0";
    Row rows[2];
    char correlation[16] = "";
    int selectMode = 1, createMode = 0, freehandMode = 0;
    Widget selectToggle = nullptr, createToggle = nullptr, freehandToggle = nullptr;
    Widget shell = nullptr;
    int plot = -1;
    coloc::PlotLabels plotted;  // the plotted points' labels, by point id
    // The row whose threshold is being picked, or -1.
    int picking = -1;
    std::vector<int> highlights;
    char labels[5][64];
    // Points into labels, which therefore has to be filled before the combo boxes are reset.
    char* items[5];
    int count = 0;
};

// Built at the first call and kept to the end of the program, so the member addresses held by the
// form and by a running pick stay valid.
State& st() {
    static State s;
    return s;
}

int window_number() {
    return IMRtWID(kStream);
}

void count_regions() {
    State& s = st();
    std::snprintf(s.regionsText, sizeof s.regionsText, "%d",
                  s.context ? polygon_count_all(s.context) : 0);
    WMUpdateGroup(8);
}

void release_lock() {
    State& s = st();
    if (s.lock > 0) WMReleaseMonitorLock(s.lock);
    s.lock = 0;
}

bool request_lock(int window) {
    State& s = st();
    // A lock already held is enough, which makes repeated calls from enter_cb harmless.
    if (s.lock > 0) return true;
    char holder[64] = "";
    s.lock = WMRequestMonitorLock(kTool, window, 12, holder);
    if (s.lock > 0) {
        s.warned = false;
        return true;
    }
    s.lock = 0;
    // The pointer may enter the window many times while another tool holds it. The user is told
    // once, and again after a lock has been obtained and lost.
    if (!s.warned) {
        s.warned = true;
        WMShowWarning(
            "Warning from the \"Colocalization\" tool:\n\nThe \"%s\" tool has control of input "
            "from this window.\nTo use this window for Colocalization analysis, you will need to "
            "close\nthe \"%s\" tool.",
            holder, holder);
    }
    return false;
}

// ---- threshold picking ----

void stop_picking() {
    State& s = st();
    // Undoes what get_cb did: disarms the pick, then gives back polygon editing and the toolbar.
    // Without an active pick this is skipped, but the toggles below are still cleared.
    if (s.picking >= 0 && s.open) {
        ColocStopBackground(kStream);
        if (s.context) polygon_editing_on(s.context);
        WMEnableGroup(4);
    }
    s.picking = -1;
    for (Row& r : s.rows) {
        r.get = 0;
        if (r.toggle) WMUpdateField(r.toggle);
    }
    WMUpdateGroup(32);
}

// Runs after the toggle has stored its new state in r.get, so zero here means the user has just
// switched the pick off.
void get_cb(void* client) {
    State& s = st();
    // The client pointer carries the row number itself, not an address.
    int i = int(intptr_t(client));
    Row& r = s.rows[i];
    if (!r.get) {
        stop_picking();
        return;
    }
    if (!s.open) {
        r.get = 0;
        WMUpdateField(r.toggle);
        WMShowWarning("%s", "Input must be a window to get background interactively");
        return;
    }
    // One pick exists at a time, so the other row's toggle goes off. ColocPickBackground disarms
    // an earlier pick by itself.
    Row& other = s.rows[1 - i];
    other.get = 0;
    WMUpdateField(other.toggle);
    int window = window_number(), z = 0, w = 0, t = 0;
    IKRtDisSec_ZWT(window, &z, &w, &t);
    // Shows the channel that will be averaged, at the Z and time already on display.
    if (w != r.channel) IKAlDisSec_ZWT(window, z, r.channel, t);
    // Presses in the window now choose a threshold, so they must not edit polygons as well;
    // stop_picking turns editing back on.
    if (s.context) polygon_editing_off(s.context);
    WMDisableGroup(4);
    s.picking = i;
    ColocPickBackground(kStream, r.channel, r.box, &r.threshold, 32);
}

void box_cb(void* client) {
    const int i = int(intptr_t(client));
    Row& r = st().rows[i];
    // Makes the box odd so that it has a centre pixel: 8 and 9 both become 9, and 1 stays 1. A
    // size outside 1 to 50 becomes 9.
    r.box = r.box >= 1 && r.box <= 50 ? (r.box / 2) * 2 + 1 : 9;
    // The pick holds its own copy of the box size, so an active one is armed again with the new
    // size.
    if (st().picking == i) ColocPickBackground(kStream, r.channel, r.box, &r.threshold, 32);
    WMUpdateGroup(32);
}

void channel_cb(int index, const char*, void* client) {
    State& s = st();
    Row& r = s.rows[int(intptr_t(client))];
    if (index >= 0) r.channel = index;
    if (s.open) ColocChannelChanged(kStream, r.channel, &r.plotMin, &r.plotMax, 32);
    // An active pick still holds the previous channel number, so it is ended and not left to read
    // the wrong channel.
    stop_picking();
}

void range_cb(void*, float*) {
    State& s = st();
    if (s.plot >= 0)
        JWCSetAxisBounds(s.plot, s.rows[0].plotMin, s.rows[0].plotMax, s.rows[1].plotMin,
                         s.rows[1].plotMax);
    stop_picking();
}

// ---- input ----

void close_input(bool clear_graphics) {
    State& s = st();
    if (!s.open) return;
    stop_picking();
    int window = window_number();
    if (s.context) {
        polygon_delete_all(s.context);
        polygon_context_close(s.context);
        s.context = nullptr;
    }
    if (clear_graphics && window > 0) IKGrRmAllGrID(window);
    // 16 is the number enter_cb was added with.
    WMCancelEventHandler(kStream, 16);
    release_lock();
    if (clear_graphics && window > 0) IKDisplay(window);
    IMClose(kStream);
    s.open = false;
    // These ids name graphics in the window just left and would mean nothing in the next one.
    s.highlights.clear();
}

void enter_cb(void*, XEvent*) {
    State& s = st();
    // Tries again for a lock that was lost or refused.
    if (s.open) request_lock(window_number());
}

void change_cb(int reason, void*) {
    // Reason 1 ends the use of the window: the input is closed without touching its graphics, and
    // the group that needs a window is disabled. For other reasons the regions are recounted.
    if (reason == 1) {
        close_input(false);
        WMDisableGroup(8);
        WMUpdateGroup(2);
        return;
    }
    count_regions();
}

void pick_cb(Polygon*, void*) {
    if (st().context) polygon_context_select(st().context);
}

void input_check(void*) {
    State& s = st();
    // The previous window is given up before the new text is checked, so a rejected entry leaves
    // the tool with no input.
    close_input(false);
    if (!s.window[0]) return;
    for (const char* p = s.window; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            WMConfirmError("%s", "Colocalization analysis requires a Window as input");
            s.window[0] = 0;
            WMUpdateGroup(2);
            return;
        }
    int number = std::atoi(s.window);
    if (number < 1 || number > IWRtMaxWin() - 1) {
        WMShowWarning("Window \"%s\" is not valid", s.window);
        return;
    }
    if (IMOpen(kStream, s.window, "ro") != 0) {
        WMShowWarning("Could not open window %s", s.window);
        return;
    }
    // Undoes the steps taken since IMOpen. close_input cannot do this, because it returns at once
    // while s.open is false. A null text closes without a message, as after request_lock, which
    // gives its own warning.
    auto refuse = [&](const char* text, bool error) {
        release_lock();
        IMClose(kStream);
        s.window[0] = 0;
        WMUpdateGroup(2);
        if (!text) return;
        if (error)
            WMConfirmError("%s", text);
        else
            WMShowWarning("%s", text);
    };
    if (!request_lock(number)) return refuse(nullptr, false);
    int nz = 1, nw = 1, nt = 1, np = 1, seq = 0;
    IMRtZWTP(kStream, &nz, &nw, &nt, &np, &seq);
    if (nw < 2)
        return refuse("Colocalization requires an image with\nat least two channels.", true);
    if (np > 1) return refuse("This tool is not compatible with\nimages containing panels.", false);
    WMAddEventHandler(kStream, 16, enter_cb, nullptr);
    // labels and items have room for five channels; further ones are not offered.
    s.count = nw > 5 ? 5 : nw;
    for (int w = 0; w < s.count; ++w) {
        std::snprintf(s.labels[w], 64, "%s", coloc::channel_label(kStream, w).c_str());
        s.items[w] = s.labels[w];
    }
    for (Row& r : s.rows) {
        // A row keeps its channel from the last window when it can: channel 3 on an image with two
        // channels becomes 1.
        if (r.channel >= s.count) r.channel = s.count - 1;
        std::snprintf(r.label, sizeof r.label, "%s", s.labels[r.channel]);
        WMResetComboBox(r.combo, s.items, s.count, r.label, sizeof r.label);
        ColocChannelChanged(kStream, r.channel, &r.plotMin, &r.plotMax, 32);
    }
    // 1 means success. enter_cb is already added by now and refuse does not cancel it, so that is
    // done here.
    if (polygon_context_open(kStream, 0, 1, 0, change_cb, nullptr, pick_cb, nullptr, &s.context) !=
        1) {
        s.context = nullptr;
        WMCancelEventHandler(kStream, 16);
        return refuse(nullptr, false);
    }
    polygon_context_select(s.context);
    // Set last, after every step has succeeded, so callbacks that run earlier still find no open
    // input.
    s.open = true;
    count_regions();
    WMEnableGroup(8);
    WMEnableGroup(4);
    WMUpdateGroup(8);
    WMUpdateGroup(32);
}

// ---- plot ----

void remove_highlights() {
    State& s = st();
    int window = window_number();
    if (!s.highlights.empty() && window > 0)
        IKGrRmGrList(window, s.highlights.data(), int(s.highlights.size()));
    s.highlights.clear();
}

void plot_pick(int, void*, JWCSelection* selection) {
    State& s = st();
    if (!selection) return;
    // The labels are copied out before the ids are freed. The ids belong to this callback and are
    // freed even when no window is open.
    const std::vector<long> labels = s.plotted.picked(selection->ids, selection->count);
    std::free(selection->ids);
    selection->ids = nullptr;
    int window = window_number();
    if (!s.open || window < 1) return;
    WMInstallWaitCursor(s.shell);
    IKDisplay(window);
    remove_highlights();
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWT2(kStream, &nz, &nw, &nt);
    auto groups = coloc::markers(labels, nx, ny, nz);
    // One graphic per section: the key's first part is the time point it is added for, while Z
    // travels with each point.
    for (auto& [tz, points] : groups) {
        std::vector<float> xyz;
        for (const coloc::Marker& m : points) {
            xyz.push_back(m.x);
            xyz.push_back(m.y);
            xyz.push_back(m.z);
        }
        int id = IKGrAddPts(window, xyz.data(), int(points.size()), -1, tz.first, 7, 7, 4);
        if (id > 0) s.highlights.push_back(id);
    }
    if (!s.highlights.empty()) IKGrDisGrList(window, s.highlights.data(), int(s.highlights.size()));
    // A single picked point moves every channel of the window to its section. The key is (t, z),
    // whereas the call takes Z before the wavelength and time.
    if (labels.size() == 1 && !groups.empty()) {
        auto [t, z] = groups.begin()->first;
        for (int w = 0; w < nw; ++w) IKAlDisSec_ZWT(window, z, w, t);
    }
    IKDisplay(window);
    WMResetCursor(s.shell);
}

std::string wave_title(int channel) {
    int count = 0;
    float waves[16] = {};
    IMRtWav(kStream, &count, waves);
    // A channel beyond the reported wavelengths is titled with 0.
    float v = channel < count ? waves[channel] : 0;
    char out[64];
    const char* tag = IWRtSpecialWavelengthTag(int(v));
    if (tag && *tag)
        std::snprintf(out, sizeof out, "Wavelength %s", tag);
    else
        std::snprintf(out, sizeof out, "Wavelength %.0f", v);
    return out;
}

// Collects the pixel pairs, fills the plot and updates the coefficient in the dialog. It returns
// early without an open window or a region. The plot is made on the first run and reused later.
void do_it(void*) {
    State& s = st();
    stop_picking();
    if (!s.open || !s.context || polygon_count_all(s.context) < 1) return;
    int window = window_number();
    remove_highlights();
    IKDisplay(window);
    if (s.plot < 0) {
        s.plot = JWCCreateGraph(450, 450, 1);
        if (s.plot < 0) return;
        JWCAddPickCallback(s.plot, plot_pick, nullptr);
        JWCSetGraphColors(s.plot, "black", "#cccccc", "white", "black");
        JWCSetDataStyle(s.plot, 7, 0, 0, "yellow", 1, 2, "yellow");
    } else {
        // Graph and labels are cleared together: point ids start again at 0, and old labels would
        // be matched to new points.
        JWCClearGraph(s.plot);
        s.plotted.clear();
    }
    char name[256] = "";
    IKRtFilename(window, 0, name);
    if (!name[0]) std::snprintf(name, sizeof name, "%s", s.window);
    if (TalvanIsADatabaseURI(name) == 1) {
        const char* dir = TalvanGetVerifyDataDirectory();
        const char* base = TalvanRtDatabaseURIBasename(name);
        std::string joined = std::string(dir ? dir : "") + "/" + (base ? base : "");
        // Cuts a joined path to the 255 characters that fit name beside its terminator.
        std::snprintf(name, sizeof name, "%.255s", joined.c_str());
    }
    const char* slash = std::strrchr(name, '/');
    char header[300];
    std::snprintf(header, sizeof header, "Image: %s", slash ? slash + 1 : name);
    std::string xt = wave_title(s.rows[0].channel), yt = wave_title(s.rows[1].channel);
    // Collecting blocks the event loop, so this title is displayed and flushed beforehand; it is
    // what the user sees meanwhile.
    JWCSetTitles(s.plot, header, "... Generating Scatter Plot ... Please Wait ...", xt.c_str(),
                 yt.c_str(), 0);
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    IMRtWavMM(kStream, s.rows[0].channel, &x0, &x1);
    IMRtWavMM(kStream, s.rows[1].channel, &y0, &y1);
    JWCSetAxisBounds(s.plot, x0, x1, y0, y1);
    JWCSetWindowTitle(s.plot, "Colocalization Analysis");
    JWCDisplayGraph(s.plot);
    JWCFlushDisplay(s.plot);
    // Redrawing stays off while points and line are added and is turned on again at the end.
    JWCSetGraphRedraw(s.plot, 0);
    WMInstallWaitCursor(s.shell);
    count_regions();
    Polygon** heads = nullptr;
    int lists = 0;
    polygon_context_lists(s.context, &heads, &lists);
    std::vector<coloc::Point> points;
    coloc::Sums sums = coloc::collect(kStream, heads, lists, s.rows[0].channel, s.rows[1].channel,
                                      s.rows[0].threshold, s.rows[1].threshold, &points);
    if (!points.empty()) {
        std::vector<float> xy;
        // 7 is the data style set when the graph was made; the fit line uses 15 to stay apart from
        // the points.
        std::vector<int> ids, sets(points.size(), 7);
        xy.reserve(points.size() * 2);
        for (const coloc::Point& p : points) {
            xy.push_back(p.x);
            xy.push_back(p.y);
            // add returns the label's index, which becomes the point's id, so plot_pick can find
            // the pixel again.
            ids.push_back(s.plotted.add(p.label));
        }
        JWCAddPointsToGraph(s.plot, xy.data(), ids.data(), sets.data(), int(points.size()));
    }
    double r = coloc::pearson(sums);
    float b = 0, a = 0;
    coloc::regression(sums, &b, &a);
    // The line runs between the plot's x bounds: with 0 to 100, slope 0.5 and intercept 10 it
    // joins (0, 10) and (100, 60).
    float line[4] = {x0, b * x0 + a, x1, b * x1 + a};
    // Ids of -1 make PlotLabels::picked skip the line when it is among the picked points.
    int lineIds[2] = {-1, -1}, lineSets[2] = {15, 15};
    JWCAddPointsToGraph(s.plot, line, lineIds, lineSets, 2);
    std::snprintf(s.correlation, sizeof s.correlation, "%.4f", r);
    WMUpdateGroup(16);
    char second[64];
    std::snprintf(second, sizeof second, "Pearson Coefficient of Correlation: %.4f", r);
    JWCSetTitles(s.plot, header, second, xt.c_str(), yt.c_str(), 0);
    JWCSetGraphRedraw(s.plot, 1);
    WMResetCursor(s.shell);
}

// ---- toolbar ----

void update_modes() {
    State& s = st();
    WMUpdateField(s.selectToggle);
    WMUpdateField(s.createToggle);
    WMUpdateField(s.freehandToggle);
}
// The three mode flags exclude each other but belong to separate toggles, so each change sets all
// of them and then refreshes the widgets.
void select_mode() {
    State& s = st();
    s.selectMode = 1;
    s.createMode = s.freehandMode = 0;
    update_modes();
}
void select_cb(void*) {
    select_mode();
    polygon_end_drawing(st().context);
}
void create_cb(void*) {
    State& s = st();
    s.freehandMode = 0;
    // The toggle has already changed createMode. Switching it off falls back to select mode, so
    // one mode remains on.
    s.selectMode = !s.createMode;
    update_modes();
    if (!s.context) return;
    if (s.createMode)
        polygon_set_draw_mode(s.context, 1, 0, 0, 0);
    else
        polygon_end_drawing(s.context);
}
void freehand_cb(void*) {
    State& s = st();
    s.createMode = 0;
    s.selectMode = !s.freehandMode;
    update_modes();
    if (!s.context) return;
    // Differs from create_cb in the third argument, 1 here and 0 there.
    if (s.freehandMode)
        polygon_set_draw_mode(s.context, 1, 1, 0, 0);
    else
        polygon_end_drawing(s.context);
}
void close_cb(void*) {
    if (st().context) polygon_finish_current(st().context);
}
void copy_cb(void*) {
    if (!st().context || !polygon_copy_selected(st().context))
        WMShowWarning("%s", "You must have a closed ROI polygon selected...");
}
void paste_cb(void*) {
    State& s = st();
    if (!s.context || !polygon_paste(s.context)) {
        WMShowWarning("%s", "No ROI polygon has been copied...");
        return;
    }
    // The paste leaves any drawing mode, and the toolbar is set to match.
    polygon_end_drawing(s.context);
    select_mode();
}
void delete_cb(void*) {
    State& s = st();
    if (s.context && polygon_context_current(s.context)) polygon_delete_current(s.context);
}
void undo_cb(void*) {
    if (st().context) polygon_undo(st().context);
}
void copy_time_cb(void*) {
    if (st().context) polygon_copy_to_all_times(st().context);
}
void copy_z_cb(void*) {
    if (st().context) polygon_copy_to_all_z(st().context);
}

[[noreturn]] void quit_now() {
    // Closing still talks to the window, so it has to come before IWDetach.
    close_input(true);
    IWDetach();
    std::exit(0);
}
void done_cb(void*) {
    quit_now();
}
void wm_close(void*) {
    quit_now();
}
// The session's quit request arrives as a signal; the quit runs from the
// event loop.
int quit_signal = -1;
void on_quit_signal(int) {
    // quit_now frees memory and calls into X, neither of which is allowed inside a signal handler,
    // so the signal is merely noted here.
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    quit_now();
}

// The last argument of the field and button calls is the group that callbacks refresh or enable: 2
// for the input window and channels, 4 for the toolbar, 8 for the region count and copy buttons,
// 16 for the coefficient, 32 for thresholds, boxes and plot bounds.
void build_dialog() {
    State& s = st();
    WMSetShellResize(1);
    Widget form = WMInit("Colocalization");
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    s.shell = shell;
    XtVaSetValues(shell, XmNtitle, "Colocalization Analysis", nullptr);
    WMSetMwmCloseCb(shell, wm_close, nullptr);

    WMAddInfoButton("Input Window", nullptr);
    Widget field = WMAddCharField(s.window, sizeof s.window, 4, input_check, nullptr, 1, 2);
    WMDropSiteRegister(field);
    WMNewRow();
    auto toggle = [](const char* label, int* v, WMCallback fn, const char* tip) {
        Widget w = WMAddToggleButton(label, v, fn, nullptr, 0, 4);
        WMAddToolTipToWidget(w, "%s", tip);
        return w;
    };
    auto push = [](const char* label, WMCallback fn, const char* tip) {
        Widget w = WMAddFuncButton(label, fn, nullptr, 0, 4);
        // Equal fixed sizes for buttons with one-letter labels; with XmNrecomputeSize on, Motif
        // could resize them to fit the label.
        XtVaSetValues(w, XmNrecomputeSize, False, XmNwidth, 32, XmNheight, 32, nullptr);
        WMAddToolTipToWidget(w, "%s", tip);
    };
    s.selectToggle = toggle("S", &s.selectMode, select_cb, "Select ROI Polygon");
    s.createToggle = toggle("+", &s.createMode, create_cb, "Create ROI Polygon");
    s.freehandToggle = toggle("f", &s.freehandMode, freehand_cb, "Create Freehand ROI Polygon");
    push("c", close_cb, "Close Polygon");
    push("C", copy_cb, "Copy Selected Polygon");
    push("P", paste_cb, "Paste Polygon");
    push("-", delete_cb, "Delete Selected Polygon");
    push("u", undo_cb, "Undo Last");
    WMNewRow();
    WMAddInfoButton("Number of ROIs", nullptr);
    WMAddText(s.regionsText, 7, 8);
    WMAddFuncButton("Copy -> Time", copy_time_cb, nullptr, 0, 8);
    WMAddFuncButton("Copy -> Z", copy_z_cb, nullptr, 0, 8);
    WMNewRow();

    // Static because the fields are given these addresses, which must stay valid after this
    // function returns.
    static int box_min = 1, box_max = 50, step = 1, two = 2;
    static char* initial[] = {const_cast<char*>("---/---")};
    // A heading row and two channel rows of eight cells. The blank info buttons fill cells, so
    // adding or dropping a widget shifts everything after it.
    WMStartTable(3, 8, 0);
    for (const char* h :
         {"Input Channels", " ", "Threshold", " ", "Box", " ", "Plot Min", "Plot Max"})
        WMAddInfoButton(h, nullptr);
    s.rows[0].channel = 0;
    s.rows[1].channel = 1;
    for (int i = 0; i < 2; ++i) {
        Row& r = s.rows[i];
        void* client = reinterpret_cast<void*>(intptr_t(i));
        r.combo =
            WMAddComboBox(r.label, initial, 1, sizeof r.label, 10, 0, channel_cb, client, 1, 2);
        WMAddInfoButton(" ", nullptr);
        WMAddFloatField(&r.threshold, 1, 8, 12, nullptr, nullptr, &two, nullptr, nullptr, 1, 32);
        r.toggle = WMAddToggleButton(" Get ", &r.get, get_cb, client, 1, 32);
        WMAddIntField(&r.box, 1, 4, 4, &box_min, &box_max, &step, box_cb, client, 1, 32);
        WMAddInfoButton(" ", nullptr);
        WMAddFloatField(&r.plotMin, 1, 8, 12, nullptr, nullptr, &two, range_cb, nullptr, 1, 32);
        WMAddFloatField(&r.plotMax, 1, 8, 12, nullptr, nullptr, &two, range_cb, nullptr, 1, 32);
    }
    WMEndTable();
    WMNewRow();
    WMAddInfoButton("Pearson Coefficient of Correlation", nullptr);
    WMAddText(s.correlation, 11, 16);
    WMNewRow();
    WMAddFuncButton("Done", done_cb, nullptr, 0, 0);
    WMAddFuncButton("Do It", do_it, nullptr, 0, 0);
    WMAddHelpButton("ColocalizationROI");
    WMDisplay();
}

}  // namespace

int main() {
    try {
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start Colocalization.\n");
            return -1;
        }
        build_dialog();
        WMEnableIMWINEvent();
        // With no input at the start, the region tools are disabled until input_check opens a
        // window.
        WMDisableGroup(8);
        WMDisableGroup(4);
        // The id has to exist before on_quit_signal is registered, since the handler passes it on.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("Colocalization", st().shell, on_quit_signal);
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "Colocalization: unexpected failure\n");
        return 1;
    }
    return 0;
}
