// PixelProbe: start-up, the main window, attaching to an image window under
// its input lock, the box moved by the pointer and the arrow keys, the
// measurement shown in the table and the statistics field, and records.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Shell.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "ct_platform/surface3d_widget.h"
#include "ct_platform/table_model.h"
#include "ct_platform/table_view.h"
#include "ct_platform/table_widget.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "plot/jwcplot.h"
#include "probe_core.hpp"
#include "probe_files.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace {

using pixelprobe::PixelProbeBox;

constexpr int kStream = 1;
constexpr int kLockKinds = 12;
constexpr int kWindowDeleted = 681;

struct App {
    pixelprobe::AppKind kind = pixelprobe::AppKind::kCelestor;
    char field[8] = "";
    int window = 0;
    bool attached = false;
    int lock = 0;
    bool warned = false;
    int nx = 0, ny = 0, sections = 0;
    int z = -1, w = -1, t = -1, p = -1;
    int wave = -1;
    int toggles[5] = {};
    Widget toggle_w[5] = {};
    PixelProbeBox box;
    std::vector<pixelprobe::CircleSpan> spans;
    int circle = 0, ratio = 0;
    bool select_mode = false;
    int anchor_x = 0, anchor_y = 0;
    int graphics[2] = {};
    int graphics_count = 0;
    int columns = 19, rows = 19;
    int column_min = 2, column_max = 2048, row_min = 2, row_max = 2048, step = 1;
    Widget columns_field = nullptr, rows_field = nullptr, circle_toggle = nullptr,
           ratio_toggle = nullptr, ratio_button = nullptr, field_w = nullptr, stats_w = nullptr;
    char statistics[256] = "";
    std::string record;
    pixelprobe::Measurement last;
    bool have_ratio_point = false;
    float stage_x = 0, stage_y = 0;
    int numerator = 1, denominator = 0;
    pixelprobe::RatioOptions options;
    std::vector<float> values;
    table::DataModel model{19, 19};
    Widget table = nullptr, shell = nullptr;
    pixelprobe::StatisticsRecordFile records;
    int file_choice = 0, view_choice = 0, option_choice = 0, help_choice = 0;
    // The surface window.
    Widget surface_shell = nullptr, surface = nullptr;
    bool surface_mapped = false;
    int keep_scale = 1;
    std::string surface_title;
    // The histogram window.
    Widget histogram_shell = nullptr, histogram = nullptr;
    pixelprobe::HistogramSettings histogram_settings;
    pixelprobe::Histogram bins;
    int histogram_bins_made = 0;
    // Table saving options and the two file dialogs.
    int vertical_table = 0, include_histogram = 1;
    Widget table_dialog = nullptr, record_dialog = nullptr;
    // Option dialogs (-1 until built) and their fields.
    int table_options = -1, background_options = -1, channel_options = -1, histogram_options = -1;
    Widget local_toggle = nullptr, constants_toggle = nullptr, confidence_label = nullptr,
           confidence_field = nullptr, numerator_label = nullptr, numerator_field = nullptr,
           denominator_label = nullptr, denominator_field = nullptr;
    int local_on = 0, constants_on = 1;
    float confidence = 99.0f, numerator_constant = 0, denominator_constant = 0;
    float confidence_min = 0, confidence_max = 100, constant_min = -1e10f, constant_max = 1e10f;
    int decimals2 = 2, decimals4 = 4;
    int numerator_on[5] = {}, denominator_on[5] = {};
    Widget numerator_w[5] = {}, denominator_w[5] = {}, slash_w[5] = {};
    Widget bins_field = nullptr, width_field = nullptr, minimum_field = nullptr;
    int bins_min = 2, bins_max = 4096, bins_step = 1;
    float width_min = 1e-6f, width_max = 1e10f, minimum_min = -1e10f, minimum_max = 1e10f;
    int auto_width = 1, auto_minimum = 1;
    // The ratio graph.
    int ratio_graph = -1;
    int ratio_points = 0;
};

App& app() {
    static App a;
    return a;
}

char* S(const char* s) {
    return const_cast<char*>(s);
}

bool section_pending() {
    App& a = app();
    if (IWRtScratchSize(kStream) <= 0) return false;
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    return z >= IWRtTopImgLoc(kStream, w) && a.attached;
}

void rebuild_spans() {
    App& a = app();
    a.spans = pixelprobe::ComputeCircleSpans(a.box.columns, a.box.rows, a.circle);
}

void draw_box_graphics() {
    App& a = app();
    if (!a.attached || section_pending()) return;
    if (a.graphics_count) IWGrRmGrList(kStream, a.graphics, a.graphics_count);
    a.graphics_count = 0;
    if (a.box.x0 < 0 || a.box.x0 > a.nx || a.box.y0 < 0 || a.box.y0 > a.ny) return;
    if (a.circle)
        a.graphics[a.graphics_count++] =
            IWGrAddCir2D(kStream, 1, 6, a.box.x0 + a.box.columns / 2.0f,
                         a.box.y0 + a.box.rows / 2.0f, std::min(a.box.columns, a.box.rows) / 2.0f);
    a.graphics[a.graphics_count++] =
        IWGrAddBox2D(kStream, 1, 0, 6, float(a.box.x0), float(a.box.y0), float(a.box.columns),
                     float(a.box.rows));
    IWGrDisGrList(kStream, a.graphics, a.graphics_count);
}

[[noreturn]] void read_failed() {
    App& a = app();
    WMConfirmError("%s",
                   "Unable to read image data from the window.\nThe Pixel Probe must close now.");
    IWGrRmProc(kStream);
    if (a.lock) WMReleaseMonitorLock(a.lock);
    WMDisableIMWINEvent();
    IMClose(kStream);
    std::exit(-1);
}

bool read_box(int wave, std::vector<float>& out) {
    App& a = app();
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    out.assign(size_t(a.box.columns) * a.box.rows, 0.0f);
    return IMPosnZWTP(kStream, z, wave, t, p) == 0 &&
           IMRdPas(kStream, out.data(), a.box.columns, a.box.rows, a.box.x0,
                   a.box.x0 + a.box.columns - 1, a.box.y0, a.box.y0 + a.box.rows - 1) == 0;
}

void apply_surface_scale();
void update_histogram();

void refresh_table(int precision) {
    App& a = app();
    a.model.SetRepaint(false);
    a.model.BeginBatch();
    a.model.Resize(a.box.rows, a.box.columns);
    for (int i = 0; i < a.box.rows; ++i)
        for (int j = 0; j < a.box.columns; ++j)
            a.model.SetValue(i, j, a.values[size_t(i) * a.box.columns + j]);
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", precision);
    a.model.SetFormat(format);
    if (a.surface) {
        Xrt3dSetRepaint(a.surface, 0);
        const char* header[] = {a.surface_title.c_str()};
        Xrt3dSetLines(a.surface, "xrt3dHeaderStrings", header, a.surface_title.empty() ? 0 : 1);
        const char* footer[] = {a.statistics};
        Xrt3dSetLines(a.surface, "xrt3dFooterStrings", footer, 1);
        Xrt3dSetFloat(a.surface, "xrt3dYScale", double(a.box.rows) / a.box.columns);
    }
    a.model.EndBatch();
    a.model.SetRepaint(true);
    if (a.surface) {
        Xrt3dSetRepaint(a.surface, 1);
        if (a.surface_mapped) Xrt3dRedraw(a.surface);
    }
}

int MeasureBox() {
    App& a = app();
    if (!a.attached) return 1;
    int count = 0;
    float waves[5] = {};
    IMRtWav(kStream, &count, waves);
    int mode = 0;
    IMRtMode(kStream, &mode);
    int precision = 0;
    if (a.ratio) {
        std::vector<float> num, den;
        if (!read_box(a.numerator, num) || !read_box(a.denominator, den)) read_failed();
        a.values.assign(num.size(), 0.0f);
        a.options.circle = a.circle;
        a.last = pixelprobe::MeasureRatio(num, den, a.values, a.box.columns, a.box.rows, a.spans,
                                          a.options, waves[a.numerator], waves[a.denominator],
                                          a.stage_x, a.stage_y);
        if (a.last.background_measured) {
            a.options.numerator_constant = a.last.background_numerator;
            a.options.denominator_constant = a.last.background_denominator;
        }
        a.have_ratio_point = true;
        precision = 4;
    } else {
        const int wave = std::max(a.wave, 0);
        if (!read_box(wave, a.values)) read_failed();
        float mn = 0, mx = 0;
        IMRtWavMM(kStream, wave, &mn, &mx);
        precision = pixelprobe::TablePrecision(false, mode, mn, mx);
        pixelprobe::Measurement m = pixelprobe::MeasureIntensity(
            a.values, a.box.columns, a.box.rows, a.spans, mode, waves[wave], a.stage_x, a.stage_y);
        const bool keep_point = a.have_ratio_point;
        const float px = a.last.point_x, py = a.last.point_y;
        a.last = m;
        a.last.point_x = px, a.last.point_y = py, a.last.has_point = keep_point;
    }
    std::snprintf(a.statistics, sizeof a.statistics, "%s", a.last.statistics.c_str());
    a.record = a.last.record;
    WMUpdateField(a.stats_w);
    refresh_table(precision);
    update_histogram();
    return 1;
}

void update_ratio_label() {
    App& a = app();
    std::string label = "Ratio";
    int count = 0;
    float waves[5] = {};
    if (a.attached) IMRtWav(kStream, &count, waves);
    if (a.attached && a.ratio && count >= 2 && a.numerator < count && a.denominator < count) {
        char b[32];
        std::snprintf(b, sizeof b, " %3.0f / %3.0f", waves[a.numerator], waves[a.denominator]);
        label += b;
    }
    XmString s = XmStringCreateLocalized(S(label.c_str()));
    XtVaSetValues(a.ratio_toggle, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void label_toggles() {
    App& a = app();
    int count = 0;
    float waves[5] = {};
    IMRtWav(kStream, &count, waves);
    for (int i = 0; i < 5; ++i) {
        std::string text = "---";
        if (i < count) {
            const char* tag = IWRtSpecialWavelengthTag(int(waves[i]));
            char b[32];
            std::snprintf(b, sizeof b, "%.0f", waves[i]);
            text = tag && *tag ? tag : (waves[i] > 0 ? b : "---");
        }
        XmString s = XmStringCreateLocalized(S(text.c_str()));
        XtVaSetValues(a.toggle_w[i], XmNlabelString, s, nullptr);
        XmStringFree(s);
        a.toggles[i] = i == a.wave;
        WMUpdateField(a.toggle_w[i]);
        XtManageChild(a.toggle_w[i]);
    }
}

void centre_box() {
    App& a = app();
    a.box.x0 = a.nx / 2 - a.box.columns / 2;
    a.box.y0 = a.ny / 2 - a.box.rows / 2;
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
}

void refresh_size_fields() {
    App& a = app();
    a.columns = a.box.columns;
    a.rows = a.box.rows;
    WMUpdateField(a.columns_field);
    WMUpdateField(a.rows_field);
}

void DisChange(void*, XEvent*);
void ButPress(void*, XEvent*);
void KeyEvent(void*, XEvent*);
void EnterWindow(void*, XEvent*);

bool request_lock() {
    App& a = app();
    if (a.lock > 0) return true;
    char holder[64] = "";
    a.lock = WMRequestMonitorLock("Pixel Probe", a.window, kLockKinds, holder);
    if (a.lock > 0) {
        a.warned = false;
        return true;
    }
    a.lock = 0;
    if (!a.warned) {
        const char* who = holder[0] ? holder : "another";
        WMShowWarning(
            "Warning from the \"Pixel Probe\" tool:\n\nThe \"%s\" tool has control of input from "
            "this window.\nTo inspect data values in this window, you will need to close\nthe "
            "\"%s\" tool.",
            who, who);
        a.warned = true;
    }
    return false;
}

void DetachWindow() {
    App& a = app();
    if (!a.attached) return;
    WMCancelDisplayChange(kStream);
    WMCancelEventHandler(kStream, EnterWindowMask);
    WMCancelEventHandler(kStream, KeyPressMask);
    WMCancelEventHandler(kStream, ButtonPressMask);
    IWGrRmProc(kStream);
    a.graphics_count = 0;
    if (a.lock) WMReleaseMonitorLock(a.lock);
    a.lock = 0;
    WMDisableIMWINEvent();
    IWDisplay(kStream);
    IMClose(kStream);
    a.attached = false;
    for (Widget t : a.toggle_w) XtUnmanageChild(t);
}

int AttachWindow(const char* text) {
    App& a = app();
    if (!text || !*text) return 0;
    if (a.attached) DetachWindow();
    if (IMOpen(kStream, text, "ro") != 0) {
        WMConfirmError("Window \"%s\" doesn't exist.", text);
        return 0;
    }
    a.window = IWRtWID(kStream);
    if (!request_lock()) {
        IMClose(kStream);
        return 0;
    }
    a.attached = true;
    WMEnableIMWINEvent();
    WMProcDisplayChange(kStream, DisChange, nullptr);
    WMAddEventHandler(kStream, ButtonPressMask, ButPress, nullptr);
    WMAddEventHandler(kStream, KeyPressMask, KeyEvent, nullptr);
    WMAddEventHandler(kStream, EnterWindowMask, EnterWindow, nullptr);
    IMAlPrt(0);
    IMAlCon(kStream, 1);
    int size[3], sampling[3], start[3];
    IMRtSiz(kStream, size, sampling, start);
    a.nx = size[0], a.ny = size[1], a.sections = size[2];
    int count = 0;
    float waves[5] = {};
    IMRtWav(kStream, &count, waves);
    IWRtDisSec_ZWTP(kStream, &a.z, &a.w, &a.t, &a.p);
    a.wave = a.w;
    label_toggles();
    if (count < 2) {
        a.ratio = 0;
        WMUpdateField(a.ratio_toggle);
        WMDisableField(a.ratio_toggle);
    } else {
        WMEnableField(a.ratio_toggle);
    }
    if (a.ratio)
        WMEnableField(a.ratio_button);
    else
        WMDisableField(a.ratio_button);
    a.box.columns = std::min(a.box.columns, a.nx);
    a.box.rows = std::min(a.box.rows, a.ny);
    a.column_max = a.nx;
    a.row_max = a.ny;
    refresh_size_fields();
    rebuild_spans();
    centre_box();
    if (MeasureBox()) {
        draw_box_graphics();
        IWDisplay(kStream);
    }
    update_ratio_label();
    return a.window;
}

void attach_win_cb(void*) {
    App& a = app();
    int w = AttachWindow(a.field);
    if (w <= 0) {
        a.field[0] = 0;
        WMUpdateField(a.field_w);
    }
}

// After a release, an arrow key or a new size.
void box_changed() {
    rebuild_spans();
    draw_box_graphics();
    IWDisplay(kStream);
    MeasureBox();
}

void pointer(XEvent* event, float& x, float& y, int* wave, int* time) {
    App& a = app();
    int window = 0;
    float data[3] = {};
    IWGetButPressInfo(event, &window, data, wave, time);
    x = std::clamp(data[0], 0.0f, float(a.nx - 1));
    y = std::clamp(data[1], 0.0f, float(a.ny - 1));
}

void MotionEvent(void*, XEvent* event) {
    App& a = app();
    if (section_pending()) return;
    float x, y;
    pointer(event, x, y, nullptr, nullptr);
    if (a.select_mode) {
        a.box.x0 = std::min(a.anchor_x, int(x));
        a.box.y0 = std::min(a.anchor_y, int(y));
        int cw = std::max(std::abs(int(x) - a.anchor_x) + 1, 4);
        int ch = std::max(std::abs(int(y) - a.anchor_y) + 1, 4);
        if (a.circle) {
            cw = std::max(cw % 2 ? cw : cw - 1, 3);
            ch = std::max(ch % 2 ? ch : ch - 1, 3);
        }
        a.box.columns = std::min(cw, a.nx);
        a.box.rows = std::min(ch, a.ny);
        pixelprobe::ClampBox(a.box, a.nx, a.ny);
        rebuild_spans();
        refresh_size_fields();
    } else {
        pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    }
    IWClearOverlay(kStream);
    draw_box_graphics();
}

void ButRelease(void*, XEvent* event) {
    App& a = app();
    WMCancelEventHandler(kStream, ButtonMotionMask);
    WMCancelEventHandler(kStream, ButtonReleaseMask);
    float x, y;
    int wave = -1, time = -1;
    pointer(event, x, y, &wave, &time);
    if (a.select_mode) {
        a.box.x0 = std::min(a.anchor_x, int(x));
        a.box.y0 = std::min(a.anchor_y, int(y));
        a.box.columns = std::min(std::max(std::abs(int(x) - a.anchor_x) + 1, 4), a.nx);
        a.box.rows = std::min(std::max(std::abs(int(y) - a.anchor_y) + 1, 4), a.ny);
        pixelprobe::ClampBox(a.box, a.nx, a.ny);
        a.select_mode = false;
        refresh_size_fields();
    } else {
        pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    }
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    float spacing[3] = {1, 1, 1};
    IMRtDel(kStream, spacing);
    double sx = 0, sy = 0;
    if (IMRtExHdrValueZWTP(kStream, z, wave < 0 ? w : wave, time < 0 ? t : time, p, 2, &sx) != 0)
        sx = sy = 0;
    else if (IMRtExHdrValueZWTP(kStream, z, wave < 0 ? w : wave, time < 0 ? t : time, p, 3, &sy) !=
             0)
        sy = 0;
    a.stage_x = float(sx + a.box.x0 * spacing[0]);
    a.stage_y = float(sy + a.box.y0 * spacing[1]);
    IWClearOverlay(kStream);
    IWEndOverlay(kStream);
    box_changed();
}

void ButPress(void*, XEvent* event) {
    App& a = app();
    if (!event || event->xbutton.button != Button1 || section_pending()) return;
    float x, y;
    pointer(event, x, y, nullptr, nullptr);
    pixelprobe::CentreBox(a.box, int(x), int(y), a.nx, a.ny);
    if (a.select_mode) a.anchor_x = int(x), a.anchor_y = int(y);
    WMAddEventHandler(kStream, ButtonReleaseMask, ButRelease, nullptr);
    WMAddEventHandler(kStream, ButtonMotionMask, MotionEvent, nullptr);
    IWStartOverlay(kStream, 2);
}

void RecordMeasurement() {
    App& a = app();
    pixelprobe::RecordAction r = pixelprobe::DecideRecord(a.record, a.ratio);
    if (!r.info.empty()) {
        WMPostInfo(r.info.c_str(), 3);
        return;
    }
    if (r.write && a.records.IsOpen()) a.records.Append(a.record, a.ratio);
    if (r.add_point && a.ratio_graph >= 0) {
        int count = 0;
        float waves[5] = {};
        IMRtWav(kStream, &count, waves);
        char name[256] = "", header[300], ytitle[64];
        IWRtFilename(kStream, 0, name);
        std::snprintf(header, sizeof header, "Ratio Plot of %s", name);
        std::snprintf(ytitle, sizeof ytitle, "Log[Ratio (%.0fnm / %.0fnm)]", waves[a.numerator],
                      waves[a.denominator]);
        JWCSetTitles(a.ratio_graph, header, "", "Log[Average Intensity]", ytitle, 0);
        const float xy[2] = {a.last.point_x, a.last.point_y};
        const int ids[1] = {++a.ratio_points}, sets[1] = {0};
        JWCAddPointsToGraph(a.ratio_graph, xy, ids, sets, 1);
    }
    if (r.mark) {
        int z = 0, w = 0, t = 0, p = 0;
        IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
        IWGrAddBox5D(kStream, w, t, 1, 0, 10, float(a.box.x0), float(a.box.y0), float(z),
                     float(a.box.columns), float(a.box.rows));
        IWDisplay(kStream);
    }
}

void KeyEvent(void*, XEvent* event) {
    App& a = app();
    const unsigned long key = IWXEvtToKeySym(event);
    int dx = 0, dy = 0;
    switch (key) {
        case XK_Left:
            dx = -1;
            break;
        case XK_Right:
            dx = 1;
            break;
        case XK_Up:
            dy = 1;
            break;
        case XK_Down:
            dy = -1;
            break;
        case XK_space:
        case XK_s:
            if (!(event->xkey.state & (ShiftMask | LockMask | ControlMask | Mod1Mask)))
                RecordMeasurement();
            return;
        default:
            return;
    }
    a.box.x0 += dx;
    a.box.y0 += dy;
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
    box_changed();
}

void EnterWindow(void*, XEvent*) {
    if (app().attached) request_lock();
}

void DisChange(void*, XEvent* event) {
    App& a = app();
    if (event && event->type == ClientMessage && event->xclient.data.s[5] == kWindowDeleted &&
        a.attached) {
        DetachWindow();
        a.field[0] = 0;
        WMUpdateField(a.field_w);
        std::exit(0);
    }
    if (section_pending()) return;
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    if (IWRtScratchSize(kStream) > 0 || z != a.z || w != a.w || t != a.t || p != a.p) {
        a.z = z, a.w = w, a.t = t, a.p = p;
        a.wave = w;
        label_toggles();
        apply_surface_scale();
        MeasureBox();
    }
    int size[3], sampling[3], start[3];
    IMRtSiz(kStream, size, sampling, start);
    if (size[0] != a.nx || size[1] != a.ny) {
        a.nx = size[0], a.ny = size[1];
        a.box.columns = std::min(a.box.columns, a.nx);
        a.box.rows = std::min(a.box.rows, a.ny);
        rebuild_spans();
        centre_box();
        MeasureBox();
        draw_box_graphics();
    }
}

void size_cb(void*) {
    App& a = app();
    if (!a.attached) return;
    a.box.columns = std::clamp(a.columns, 2, std::max(a.nx, 2));
    a.box.rows = std::clamp(a.rows, 2, std::max(a.ny, 2));
    pixelprobe::ClampBox(a.box, a.nx, a.ny);
    box_changed();
}

void circle_cb(void*) {
    App& a = app();
    if (!a.attached) {
        a.circle = !a.circle;
        WMUpdateField(a.circle_toggle);
        return;
    }
    if (!a.circle && a.options.local_background) {
        WMConfirmError("%s", "Local background subtraction requires a circular constraint.");
        a.circle = 1;
        WMUpdateField(a.circle_toggle);
        return;
    }
    box_changed();
}

void ratio_cb(void*) {
    App& a = app();
    if (!a.attached) return;
    for (Widget t : a.toggle_w) XtSetSensitive(t, !a.ratio);
    if (a.ratio)
        WMEnableField(a.ratio_button);
    else
        WMDisableField(a.ratio_button);
    update_ratio_label();
    apply_surface_scale();
    MeasureBox();
}

void select_cb(void*) {
    app().select_mode = !app().select_mode;
}

void wave_cb(void* client) {
    App& a = app();
    const int i = int(reinterpret_cast<intptr_t>(client));
    if (!a.attached) return;
    if (!a.toggles[i]) {
        a.toggles[i] = 1;
        WMUpdateField(a.toggle_w[i]);
        return;
    }
    int count = 0;
    float waves[5];
    IMRtWav(kStream, &count, waves);
    if (i >= count) {
        a.toggles[i] = 0;
        WMUpdateField(a.toggle_w[i]);
        return;
    }
    for (int k = 0; k < 5; ++k)
        if (k != i) a.toggles[k] = 0, WMUpdateField(a.toggle_w[k]);
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    w = i;
    IWAlDisSec_ZWTP(kStream, z, w, t, p);
    a.wave = i;
    IWDisplay(kStream);
    MeasureBox();
}

void open_record_file(const char* path) {
    App& a = app();
    std::string error;
    if (!a.records.Open(path, a.kind, a.ratio, std::time(nullptr), &error))
        WMConfirmError("Error: Couldn't create the file!\nError: %s", error.c_str());
}

void help_cb(Widget, XtPointer topic, XtPointer);

// The overwrite question; true to go on.
bool may_write(const char* path) {
    struct stat st;
    return stat(path, &st) != 0 ||
           WMConfirm("%s", "Output File Exists.\nDo You Want To Overwrite It?");
}

void SaveTableFile(const char* path) {
    App& a = app();
    if (!path || !*path || !may_write(path)) return;
    pixelprobe::TableFile t;
    char name[256] = "";
    if (IWRtFilename(kStream, 0, name) == 1) t.image_name = name;
    t.box = a.box;
    t.spans = &a.spans;
    t.values = a.values.data();
    t.displayed = a.model.Texts();
    t.vertical = a.vertical_table;
    t.include_histogram = a.include_histogram;
    pixelprobe::HistogramSettings settings = a.histogram_settings;
    pixelprobe::Histogram histogram;
    int mode = 0;
    IMRtMode(kStream, &mode);
    if (t.include_histogram) {
        t.histogram_ok =
            a.values.size() == size_t(a.box.columns) * a.box.rows &&
            pixelprobe::BinHistogram(a.values, a.box.columns, a.spans, settings,
                                     pixelprobe::HistogramMinWidth(a.ratio, mode), histogram) == 0;
        t.bins = settings.bins;
        t.bin_width = settings.width;
        t.histogram = &histogram;
    }
    // Written beside the target and renamed over it when complete.
    std::string tmp = std::string(path) + ".XXXXXX";
    std::vector<char> temp(tmp.begin(), tmp.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        const int err = errno;
        if (fd >= 0) close(fd), unlink(temp.data());
        WMConfirmError("Error: Couldn't create the file!\nError: %s", std::strerror(err));
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = pixelprobe::WriteTableFile(f, t);
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.data(), path) != 0) {
        const int err = errno;
        unlink(temp.data());
        WMConfirmError("Error: Couldn't create the file!\nError: %s", std::strerror(err));
        return;
    }
    if (t.include_histogram && !t.histogram_ok)
        WMShowWarning("%s", "Range is too large for histogram calculation");
    WMPostInfo("Table File Saved.", 3);
}

void OpenStatisticsFile(const char* path) {
    App& a = app();
    if (!path || !*path || !may_write(path)) return;
    a.records.Close();
    open_record_file(path);
}

void file_ok_cb(Widget w, XtPointer which, XtPointer call) {
    auto* cb = static_cast<XmFileSelectionBoxCallbackStruct*>(call);
    char* path = nullptr;
    if (cb && cb->value)
        path = static_cast<char*>(XmStringUnparse(cb->value, nullptr, XmCHARSET_TEXT,
                                                  XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    XtUnmanageChild(w);
    if (path && *path) {
        if (which)
            OpenStatisticsFile(path);
        else
            SaveTableFile(path);
    }
    XtFree(path);
}

void file_cancel_cb(Widget w, XtPointer, XtPointer) {
    XtUnmanageChild(w);
}

void show_file_dialog(bool record) {
    App& a = app();
    Widget& dialog = record ? a.record_dialog : a.table_dialog;
    if (!dialog) {
        dialog = XmCreateFileSelectionDialog(a.shell, S("FileSelect"), nullptr, 0);
        XtVaSetValues(XtParent(dialog), XmNtitle,
                      record ? "Statistics Record File" : "Table Data Output File", nullptr);
        const char* dir = IWGetConfig(pixelprobe::DataFolderKey(a.kind));
        if (dir && *dir) {
            XmString d = XmStringCreateLocalized(S(dir));
            XtVaSetValues(dialog, XmNdirectory, d, nullptr);
            XmStringFree(d);
        }
        XtAddCallback(dialog, XmNokCallback, file_ok_cb, record ? XtPointer(1) : nullptr);
        XtAddCallback(dialog, XmNcancelCallback, file_cancel_cb, nullptr);
        XtAddCallback(dialog, XmNhelpCallback, help_cb,
                      XtPointer(record ? "SaveStatistics" : "SaveTableData"));
    }
    XtManageChild(dialog);
}

void same_channels_check() {
    App& a = app();
    if (a.numerator == a.denominator)
        WMShowWarning("%s", "The numerator and denominator channels are the same.");
}

void close_options_cb(void* client) {
    same_channels_check();
    WMUndisplaySubMenu(int(intptr_t(client)));
}

void remeasure_cb(void*) {
    app().options.confidence = app().confidence;
    app().options.numerator_constant = app().numerator_constant;
    app().options.denominator_constant = app().denominator_constant;
    MeasureBox();
}

void remeasure_float_cb(void* client, float*) {
    remeasure_cb(client);
}

void background_sensitivity() {
    App& a = app();
    for (Widget w : {a.confidence_label, a.confidence_field}) WMSetSensitiveField(w, a.local_on);
    for (Widget w :
         {a.numerator_label, a.numerator_field, a.denominator_label, a.denominator_field})
        WMSetSensitiveField(w, a.constants_on);
}

void local_cb(void*) {
    App& a = app();
    a.options.local_background = a.local_on;
    if (a.local_on) {
        a.circle = 1;
        WMUpdateField(a.circle_toggle);
        a.constants_on = 0;
        a.options.subtract_constants = false;
        WMUpdateField(a.constants_toggle);
        draw_box_graphics();
        rebuild_spans();
    }
    background_sensitivity();
    MeasureBox();
    if (a.local_on) {
        a.numerator_constant = a.options.numerator_constant;
        a.denominator_constant = a.options.denominator_constant;
        WMUpdateField(a.numerator_field);
        WMUpdateField(a.denominator_field);
    }
}

void constants_cb(void*) {
    App& a = app();
    a.options.subtract_constants = a.constants_on;
    if (a.constants_on) {
        a.local_on = 0;
        a.options.local_background = false;
        WMUpdateField(a.local_toggle);
    }
    background_sensitivity();
    rebuild_spans();
    remeasure_cb(nullptr);
}

void show_background_options() {
    App& a = app();
    if (a.background_options < 0) {
        a.background_options = WMInitSubMenu("Background Subtraction Options (Ratio Mode Only)");
        a.local_toggle =
            WMAddToggleButton("Subtract Local Background  ", &a.local_on, local_cb, nullptr, 0, 0);
        a.confidence_label = WMAddInfoButton(" Confidence (%):", S("PixelProbe Confidence"));
        a.confidence_field =
            WMAddFloatField(&a.confidence, 1, 8, 10, &a.confidence_min, &a.confidence_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        WMNewRow();
        a.constants_toggle =
            WMAddToggleButton("Subtract Constants ", &a.constants_on, constants_cb, nullptr, 0, 0);
        a.numerator_label = WMAddInfoButton(" Numerator:", S("PixelProbe NumeratorDenominator"));
        a.numerator_field =
            WMAddFloatField(&a.numerator_constant, 1, 8, 12, &a.constant_min, &a.constant_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        a.denominator_label =
            WMAddInfoButton(" Denominator:", S("PixelProbe NumeratorDenominator"));
        a.denominator_field =
            WMAddFloatField(&a.denominator_constant, 1, 8, 12, &a.constant_min, &a.constant_max,
                            &a.decimals2, remeasure_float_cb, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.background_options)), 0, 0);
        WMAddHelpButton("BackgroundOptions");
    }
    background_sensitivity();
    WMDisplaySubMenu(a.background_options);
}

void channel_cb(void* client) {
    App& a = app();
    const int code = int(reinterpret_cast<intptr_t>(client));
    const bool denominator = code >= 5;
    const int i = code % 5;
    int* on = denominator ? a.denominator_on : a.numerator_on;
    Widget* w = denominator ? a.denominator_w : a.numerator_w;
    if (!on[i]) {
        on[i] = 1;
        WMUpdateField(w[i]);
        return;
    }
    for (int k = 0; k < 5; ++k)
        if (k != i) on[k] = 0, WMUpdateField(w[k]);
    (denominator ? a.denominator : a.numerator) = i;
    update_ratio_label();
    MeasureBox();
}

void show_channel_options() {
    App& a = app();
    if (a.channel_options < 0) {
        a.channel_options = WMInitSubMenu("Ratio Channels");
        for (int i = 0; i < 5; ++i) {
            a.numerator_w[i] = WMAddToggleButton("----", &a.numerator_on[i], channel_cb,
                                                 reinterpret_cast<void*>(intptr_t(i)), 0, 0);
            XtVaSetValues(a.numerator_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
            a.slash_w[i] = WMAddInfoButton("  /  ", nullptr);
            a.denominator_w[i] = WMAddToggleButton("----", &a.denominator_on[i], channel_cb,
                                                   reinterpret_cast<void*>(intptr_t(5 + i)), 0, 0);
            XtVaSetValues(a.denominator_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
            WMNewRow();
        }
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.channel_options)), 0, 0);
    }
    int count = 0;
    float waves[5] = {};
    if (a.attached) IMRtWav(kStream, &count, waves);
    for (int i = 0; i < 5; ++i) {
        std::string name = "----";
        if (i < count) {
            const char* tag = IWRtSpecialWavelengthTag(int(waves[i]));
            char b[32];
            std::snprintf(b, sizeof b, "%.0f", waves[i]);
            name = tag && *tag ? tag : (waves[i] > 0 ? b : "---");
        }
        for (Widget w : {a.numerator_w[i], a.denominator_w[i]}) {
            XmString s = XmStringCreateLocalized(S(name.c_str()));
            XtVaSetValues(w, XmNlabelString, s, nullptr);
            XmStringFree(s);
            WMSetSensitiveField(w, i < count);
        }
        a.numerator_on[i] = i == a.numerator;
        a.denominator_on[i] = i == a.denominator;
        WMUpdateField(a.numerator_w[i]);
        WMUpdateField(a.denominator_w[i]);
    }
    WMDisplaySubMenu(a.channel_options);
}

void show_table_options() {
    App& a = app();
    if (a.table_options < 0) {
        a.table_options = WMInitSubMenu("Table Saving Options");
        WMAddToggleButton("Save As Vertical Table", &a.vertical_table, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddToggleButton("Include Histogram", &a.include_histogram, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.table_options)), 0, 0);
        WMAddHelpButton("TableSavingOptions");
    }
    WMDisplaySubMenu(a.table_options);
}

void histogram_fields() {
    App& a = app();
    a.histogram_settings.auto_width = a.auto_width;
    a.histogram_settings.auto_minimum = a.auto_minimum;
    WMSetSensitiveField(a.width_field, !a.auto_width);
    WMSetSensitiveField(a.minimum_field, !a.auto_minimum);
}

void histogram_option_cb(void*) {
    histogram_fields();
    update_histogram();
    WMUpdateField(app().width_field);
    WMUpdateField(app().minimum_field);
}

void histogram_option_float_cb(void* client, float*) {
    histogram_option_cb(client);
}

void show_histogram_options() {
    App& a = app();
    if (a.histogram_options < 0) {
        a.histogram_options = WMInitSubMenu("Histogram Calculation Options");
        a.bins_max = std::max(a.nx, 2);
        WMStartTable(3, 3, 0);
        WMAddInfoButton("Number of bins", S("PixelProbe NumberBins"));
        a.bins_field = WMAddIntField(&a.histogram_settings.bins, 1, 8, 8, &a.bins_min, &a.bins_max,
                                     &a.bins_step, histogram_option_cb, nullptr, 0, 0);
        WMAddInfoButton("", nullptr);
        WMAddInfoButton("Bin width", S("PixelProbe BinWidth"));
        a.width_field =
            WMAddFloatField(&a.histogram_settings.width, 1, 8, 14, &a.width_min, &a.width_max,
                            &a.decimals4, histogram_option_float_cb, nullptr, 0, 0);
        WMAddToggleButton("Auto bin width", &a.auto_width, histogram_option_cb, nullptr, 0, 0);
        WMAddInfoButton("Minimum bin value", S("PixelProbe MinimumBinValue"));
        a.minimum_field =
            WMAddFloatField(&a.histogram_settings.minimum, 1, 8, 14, &a.minimum_min, &a.minimum_max,
                            &a.decimals4, histogram_option_float_cb, nullptr, 0, 0);
        WMAddToggleButton("Auto minimum bin", &a.auto_minimum, histogram_option_cb, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_options_cb,
                        reinterpret_cast<void*>(intptr_t(a.histogram_options)), 0, 0);
        WMAddHelpButton("HistogramOptions");
    }
    histogram_fields();
    WMDisplaySubMenu(a.histogram_options);
}

void show_ratio_graph() {
    App& a = app();
    // Its points come from records in Ratio mode only.
    if (!a.ratio) {
        WMPostInfo("The ratio graph plots records made in Ratio mode:\nswitch Ratio on first.", 4);
        return;
    }
    if (a.ratio_graph >= 0) JWCDisplayGraph(a.ratio_graph);
}

[[noreturn]] void do_quit_now() {
    App& a = app();
    DetachWindow();
    a.records.Close();
    std::exit(1);
}

void do_quit(void*) {
    do_quit_now();
}

void file_menu_cb(void*) {
    App& a = app();
    if (a.file_choice == 2) do_quit_now();
    show_file_dialog(a.file_choice == 1);
}

Widget button(Widget parent, const char* label, XtCallbackProc fn, XtPointer client) {
    Widget b = XtVaCreateManagedWidget(label, xmPushButtonWidgetClass, parent, nullptr);
    if (fn) XtAddCallback(b, XmNactivateCallback, fn, client);
    return b;
}

Widget toggle(Widget parent, const char* label, bool on, XtCallbackProc fn, XtPointer client) {
    Widget t = XtVaCreateManagedWidget(label, xmToggleButtonWidgetClass, parent, XmNset,
                                       on ? XmSET : XmUNSET, nullptr);
    XtAddCallback(t, XmNvalueChangedCallback, fn, client);
    return t;
}

std::string titled(const char* title) {
    App& a = app();
    return a.field[0] ? std::string(a.field) + ": " + title : std::string(title);
}

void popdown_cb(Widget, XtPointer shell, XtPointer) {
    XtPopdown(Widget(shell));
}

void help_cb(Widget, XtPointer topic, XtPointer) {
    WMPresentHelp(static_cast<const char*>(topic));
}

void apply_surface_scale() {
    App& a = app();
    if (!a.surface) return;
    float mn = 0, mx = 0;
    if (a.attached) IMRtWavMM(kStream, std::max(a.wave, 0), &mn, &mx);
    pixelprobe::SurfaceScale sc = pixelprobe::ComputeSurfaceScale(a.keep_scale, a.ratio, mn, mx);
    if (sc.automatic) {
        Xrt3dSetInt(a.surface, "xrt3dDistnMethod", XRT3D_DISTN_EVEN);
        Xrt3dSetInt(a.surface, "xrt3dZMinUseDefault", 1);
        Xrt3dSetInt(a.surface, "xrt3dZMaxUseDefault", 1);
        return;
    }
    Xrt3dSetDistnTable(a.surface, sc.levels.data(), int(sc.levels.size()));
    Xrt3dSetInt(a.surface, "xrt3dDistnMethod", XRT3D_DISTN_TABLE);
    Xrt3dSetInt(a.surface, "xrt3dNumDistnLevels", int(sc.levels.size()));
    Xrt3dSetFloat(a.surface, "xrt3dZMin", sc.z_min);
    Xrt3dSetFloat(a.surface, "xrt3dZMax", sc.z_max);
    Xrt3dSetInt(a.surface, "xrt3dZMinUseDefault", 0);
    Xrt3dSetInt(a.surface, "xrt3dZMaxUseDefault", 0);
}

void GraphMapNotify_eh(Widget, XtPointer, XEvent* event, Boolean*) {
    App& a = app();
    if (event->type == MapNotify) a.surface_mapped = true;
    if (event->type == UnmapNotify) a.surface_mapped = false;
}

void surface_flag_cb(Widget w, XtPointer resource, XtPointer) {
    App& a = app();
    Xrt3dSetInt(a.surface, static_cast<const char*>(resource), XmToggleButtonGetState(w));
}

void smooth_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    Xrt3dSetInt(a.surface, "xrt3dZoneMethod", !Xrt3dGetInt(a.surface, "xrt3dZoneMethod"));
}

void bar_cb(Widget w, XtPointer, XtPointer) {
    Xrt3dSetInt(app().surface, "xrt3dType", XmToggleButtonGetState(w) ? 1 : 0);
}

void keep_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    a.keep_scale = !a.keep_scale;
    apply_surface_scale();
}

void print_cb(Widget, XtPointer graph, XtPointer) {
    JWCPrintGraph(*static_cast<Widget*>(graph));
}

void title_cb(Widget, XtPointer, XtPointer) {
    App& a = app();
    char answer[256] = "";
    if (WMPromptString("Enter Optional Title String:                                     ", answer,
                       a.surface_title.c_str()) == 1)
        a.surface_title = answer;
    else
        a.surface_title.clear();
    const char* header[] = {a.surface_title.c_str()};
    Xrt3dSetLines(a.surface, "xrt3dHeaderStrings", header, a.surface_title.empty() ? 0 : 1);
}

void ShowSurfaceWindow() {
    App& a = app();
    if (a.surface_shell) {
        apply_surface_scale();
        XtPopup(a.surface_shell, XtGrabNone);
        Xrt3dRedraw(a.surface);
        return;
    }
    a.surface_shell =
        XtVaCreatePopupShell("3D Graph", topLevelShellWidgetClass, a.shell, XmNtitle,
                             titled("3D Graph").c_str(), XmNdeleteResponse, XmUNMAP, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, a.surface_shell, nullptr);
    Widget buttons = XtVaCreateManagedWidget(
        "buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL, XmNbottomAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    button(buttons, "Close", popdown_cb, a.surface_shell);
    button(buttons, "Help", help_cb, XtPointer("3DDataGraph"));
    button(buttons, "Print...", print_cb, &a.surface);
    Widget sep =
        XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, form, XmNbottomAttachment,
                                XmATTACH_WIDGET, XmNbottomWidget, buttons, XmNleftAttachment,
                                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget rc = XtVaCreateManagedWidget("command_rc", xmRowColumnWidgetClass, form,
                                        XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET,
                                        XmNbottomWidget, sep, nullptr);
    toggle(rc, "Mesh", true, surface_flag_cb, XtPointer("xrt3dDrawMesh"));
    toggle(rc, "Shaded", true, surface_flag_cb, XtPointer("xrt3dDrawShaded"));
    toggle(rc, "Contours", true, surface_flag_cb, XtPointer("xrt3dDrawContours"));
    toggle(rc, "Zones", true, surface_flag_cb, XtPointer("xrt3dDrawZones"));
    toggle(rc, "Smooth Zones", true, smooth_cb, nullptr);
    toggle(rc, "Bar Chart", false, bar_cb, nullptr);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    toggle(rc, "Legend", true, surface_flag_cb, XtPointer("xrt3dLegendShow"));
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    toggle(rc, "Keep Scale Constant", a.keep_scale, keep_cb, nullptr);
    XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, rc, nullptr);
    button(rc, "Add Optional Title...", title_cb, nullptr);
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNwidth, 500), ++n;
    XtSetArg(args[n], XmNheight, 400), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNrightWidget, rc), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNbottomWidget, sep), ++n;
    a.surface = Xrt3dCreateSurface(form, "3d", args, n);
    for (const char* r : {"xrt3dDrawMesh", "xrt3dDrawShaded", "xrt3dDrawContours", "xrt3dDrawZones",
                          "xrt3dLegendShow"})
        Xrt3dSetInt(a.surface, r, 1);
    Xrt3dSetText(a.surface, "xrt3dHeaderFont",
                 "-schumacher-clean-bold-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetText(a.surface, "xrt3dLegendFont",
                 "-schumacher-clean-bold-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetText(a.surface, "xrt3dFooterFont",
                 "-schumacher-clean-medium-r-normal-*-12-*-*-*-c-*-iso646.1991-irv");
    Xrt3dSetInt(a.surface, "xrt3dXAxisShow", 0);
    Xrt3dSetInt(a.surface, "xrt3dYAxisShow", 0);
    Xrt3dSetInt(a.surface, "xrt3dZoneMethod", XRT3D_ZONE_CONTOURED);
    Xrt3dSetFloat(a.surface, "xrt3dYScale", double(a.box.rows) / a.box.columns);
    const char* footer[] = {a.statistics};
    Xrt3dSetLines(a.surface, "xrt3dFooterStrings", footer, 1);
    XtManageChild(a.surface);
    Xrt3dSetModel(a.surface, &a.model);
    XtAddEventHandler(a.surface_shell, StructureNotifyMask, False, GraphMapNotify_eh, nullptr);
    apply_surface_scale();
    XtPopup(a.surface_shell, XtGrabNone);
}

void update_histogram() {
    App& a = app();
    if (!a.histogram) return;
    int mode = 0;
    IMRtMode(kStream, &mode);
    const float min_width = pixelprobe::HistogramMinWidth(a.ratio, mode);
    if (a.histogram_bins_made != a.histogram_settings.bins) {
        XrtDataDestroy(a.histogram, XRT_DATA);
        a.histogram_bins_made = 0;
    }
    if (pixelprobe::BinHistogram(a.values, a.box.columns, a.spans, a.histogram_settings, min_width,
                                 a.bins) != 0) {
        WMShowWarning("%s", "Range is too large for histogram calculation");
        return;
    }
    if (!a.histogram_bins_made) {
        XrtDataCreate(a.histogram, XRT_DATA, 1);
        XrtDataStyle style{2, 2, IW_color_names[1], 1, 1, IW_color_names[1], 0};
        std::string colour(IW_color_names[1], strnlen(IW_color_names[1], 13));
        while (!colour.empty() && colour.back() == ' ') colour.pop_back();
        style.line_color = style.point_color = colour.c_str();
        XrtSetDataStyle(a.histogram, XRT_DATA, 0, &style);
        for (int i = 0; i < a.histogram_settings.bins; ++i)
            XrtDataAppend(a.histogram, 0, a.bins.values[size_t(i)], a.bins.counts[size_t(i)]);
        a.histogram_bins_made = a.histogram_settings.bins;
    } else {
        for (int i = 0; i < a.histogram_settings.bins; ++i)
            XrtDataMove(a.histogram, 0, i, a.bins.values[size_t(i)], a.bins.counts[size_t(i)]);
    }
    XrtRedraw(a.histogram);
}

void properties_cb(Widget, XtPointer, XtPointer) {
    XrtShowPropertyEditor(app().histogram);
}

void ShowHistogramWindow() {
    App& a = app();
    if (!a.attached) {
        WMShowWarning("%s", "Can not display histogram data until a valid window is attached.\n");
        return;
    }
    if (a.histogram_shell) {
        XtPopup(a.histogram_shell, XtGrabNone);
        update_histogram();
        return;
    }
    a.histogram_shell =
        XtVaCreatePopupShell("Histogram", topLevelShellWidgetClass, a.shell, XmNtitle,
                             titled("Histogram").c_str(), XmNdeleteResponse, XmUNMAP, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, a.histogram_shell, nullptr);
    Widget buttons = XtVaCreateManagedWidget(
        "buttons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL, XmNbottomAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    button(buttons, "Close", popdown_cb, a.histogram_shell);
    button(buttons, "Help", help_cb, XtPointer("PixelProbeHistogram"));
    button(buttons, "Print...", print_cb, &a.histogram);
    button(buttons, "Graph Properties...", properties_cb, nullptr);
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNwidth, 700), ++n;
    XtSetArg(args[n], XmNheight, 500), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNbottomWidget, buttons), ++n;
    a.histogram = XrtCreateGraph(form, "histogram_graph", args, n);
    XrtSetInt(a.histogram, "xrtType", 2);
    XrtSetInt(a.histogram, "xrtGraphBorder", 1);
    XrtSetInt(a.histogram, "xrtBarClusterWidth", 100);
    XrtSetText(a.histogram, "xrtBackgroundColor", "white");
    XrtSetText(a.histogram, "xrtGraphBackgroundColor", "white");
    XrtSetText(a.histogram, "xrtAxisFont",
               "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1");
    XrtSetText(a.histogram, "xrtHeaderFont",
               "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1");
    XrtEnablePropertyEditor(a.histogram, "Graph Properties");
    XtManageChild(a.histogram);
    XtPopup(a.histogram_shell, XtGrabNone);
    update_histogram();
}

void surface_button(void*) {
    ShowSurfaceWindow();
}

void histogram_button(void*) {
    ShowHistogramWindow();
}

void view_menu_cb(void*) {
    App& a = app();
    if (a.view_choice == 0) ShowSurfaceWindow();
    if (a.view_choice == 1) show_ratio_graph();
    if (a.view_choice == 2) ShowHistogramWindow();
}

void option_menu_cb(void*) {
    switch (app().option_choice) {
        case 0:
            show_table_options();
            break;
        case 1:
            show_background_options();
            break;
        case 2:
            show_channel_options();
            break;
        default:
            show_histogram_options();
            break;
    }
}

void ratio_graph_button(void*) {
    show_ratio_graph();
}

void help_menu_cb(void*) {
    WMPresentHelp("PixelProbe");
}

int quit_signal = -1;
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    do_quit_now();
}

void AutoAttachSingleWindow() {
    App& a = app();
    int found = 0, count = 0;
    for (int w = IWRtTopDLWin(); w > 0; w = IWRtNextDLWin(w))
        if (IWIsWinExist(w) == 1) found = w, ++count;
    if (count != 1) return;
    std::snprintf(a.field, sizeof a.field, "%d", std::clamp(found, 0, 9999));
    WMUpdateField(a.field_w);
    attach_win_cb(nullptr);
}

void build_window(const std::string& title) {
    App& a = app();
    if (a.kind != pixelprobe::AppKind::kCelestor)
        WMSetResourceClassName(pixelprobe::AppKindName(a.kind));
    WMSetShellResize(1);
    Widget form = WMInitMainWindow("PixelProbe");
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    a.shell = shell;
    XtVaSetValues(shell, XmNtitle, title.c_str(), nullptr);
    WMSetMwmCloseCb(shell, do_quit, nullptr);

    static char* file_labels[] = {S("Save Table Data..."), S("Save Statistics Record..."),
                                  S("Quit")};
    static char* file_mn[] = {S("S"), S("R"), S("Q")};
    static char* file_acc[] = {S("Ctrl<Key>s"), nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {S("Ctrl+S"), nullptr, S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    3, &a.file_choice, file_menu_cb, nullptr, 0, 0);
    static char* view_labels[] = {S("3D Graph..."), S("Ratio Graph..."), S("Histogram...")};
    static char* view_mn[] = {S("G"), S("R"), S("H")};
    WMAddPulldownMenu(XtParent(file), "View", "V", view_labels, view_mn, nullptr, nullptr, 3,
                      &a.view_choice, view_menu_cb, nullptr, 0, 0);
    static char* option_labels[] = {S("Table Saving..."), S("Background Subtraction..."),
                                    S("Ratio Channels..."), S("Histogram...")};
    static char* option_mn[] = {S("T"), S("B"), S("R"), S("H")};
    WMAddPulldownMenu(XtParent(file), "Options", "O", option_labels, option_mn, nullptr, nullptr, 4,
                      &a.option_choice, option_menu_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window")};
    static char* help_mn[] = {S("W")};
    static char* help_acc[] = {S("<Key>F1")};
    static char* help_acct[] = {S("F1")};
    Widget help = WMAddPulldownMenu(XtParent(file), "Help", "H", help_labels, help_mn, help_acc,
                                    help_acct, 1, &a.help_choice, help_menu_cb, nullptr, 0, 0);
    XtVaSetValues(XtParent(file), XmNmenuHelpWidget, help, nullptr);
    WMNewRow();

    WMAddInfoButton("Current Window:", S("PixelProbe CurrentWindow"));
    a.field_w = WMAddCharField(a.field, 8, 3, attach_win_cb, nullptr, 0, 0);
    WMDropSiteRegister(a.field_w);
    for (int i = 0; i < 5; ++i) {
        a.toggle_w[i] = WMAddToggleButton("----", &a.toggles[i], wave_cb,
                                          reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        XtVaSetValues(a.toggle_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
        XtUnmanageChild(a.toggle_w[i]);
    }
    // Each next row goes below the row's tallest widget.
    xstart = a.field_w;
    WMNewRow();
    WMAddFuncButton("Select Box", select_cb, nullptr, 0, 0);
    WMAddInfoButton("Columns/Rows:", S("PixelProbe Columns_Rows"));
    a.columns_field = WMAddIntField(&a.columns, 1, 4, 6, &a.column_min, &a.column_max, &a.step,
                                    size_cb, nullptr, 0, 0);
    a.rows_field =
        WMAddIntField(&a.rows, 1, 4, 6, &a.row_min, &a.row_max, &a.step, size_cb, nullptr, 0, 0);
    a.circle_toggle = WMAddToggleButton("Constrain To Circle", &a.circle, circle_cb, nullptr, 0, 0);
    a.ratio_toggle = WMAddToggleButton("Ratio", &a.ratio, ratio_cb, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddInfoButton("Show:", nullptr);
    Widget show = WMAddFuncButton("3D Graph", surface_button, nullptr, 0, 0);
    WMAddFuncButton("Histogram", histogram_button, nullptr, 0, 0);
    a.ratio_button = WMAddFuncButton("Ratio Graph", ratio_graph_button, nullptr, 0, 0);
    WMDisableField(a.ratio_button);
    xstart = show;
    WMNewRow();
    WMAddInfoButton("Statistics:", S("PixelProbe Statistics"));
    a.stats_w = WMAddText(a.statistics, 65, 0);
    xstart = a.stats_w;
    WMNewRow();
    table::Column columns[1] = {{"1", 60}};
    a.table = table::CreateTable(current_form, "grid_form", columns, 1, 10, nullptr, nullptr);
    XtVaSetValues(a.table, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, a.stats_w,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(a.table);
    table::TableViewModel(
        a.table, &a.model, [](int c) { return std::to_string(app().box.x0 + c + 1); }, 60);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        App& a = app();
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start PixelProbe.\n");
            return -1;
        }
        a.kind = pixelprobe::AppKindFromSetting(IWGetConfig("CT_APPLICATION"));
        const bool numbered = argc > 1 && !std::strchr(argv[1], '-');
        const int number = numbered ? std::atoi(argv[1]) : 0;
        a.options.subtract_constants = true;
        a.keep_scale = a.kind == pixelprobe::AppKind::kCelestor;
        rebuild_spans();
        std::string title = "Inspector";
        if (numbered) title = std::to_string(number) + ": " + title;
        build_window(title);
        if (numbered) {
            std::snprintf(a.field, sizeof a.field, "%d", std::clamp(number, -999, 9999));
            WMUpdateField(a.field_w);
            attach_win_cb(nullptr);
            if (a.attached) TalvanPositionNextToImage(a.window, a.shell);
        } else {
            AutoAttachSingleWindow();
        }
        WMDisplay();
        if (a.attached) WMAttachToImageWindow(a.shell, a.window);
        a.ratio_graph = JWCCreateGraph(700, 500, 0);
        // Realising the graph maps it: it stays hidden until asked for.
        if (a.ratio_graph >= 0) JWCHideGraph(a.ratio_graph);
        if (a.ratio_graph >= 0)
            JWCSetWindowTitle(
                a.ratio_graph,
                numbered ? (std::to_string(number) + ": Ratio Graph").c_str() : "Ratio Graph");
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("ShowValues", nullptr, on_quit_signal);
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "PixelProbe: unexpected failure\n");
        return 1;
    }
    return 0;
}
