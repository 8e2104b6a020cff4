// The measurement of the box: its values read from the shown section, the
// intensity or ratio statistics, the table that shows them, and Ratio mode.
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_platform/surface3d_widget.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "probe_app.hpp"

namespace pixelprobe {

namespace {

// std::exit does not unwind the stack, so the image window is let go by hand first: its graphics
// procedure, its lock if one is held, its events and then the stream.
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

// Reads the box from one channel at the z, t and p now shown; the shown channel w is ignored in
// favour of `wave`. The end coordinates are inclusive, so 19 columns from x0 = 10 read 10 to 28.
// False means that positioning or reading failed.
bool read_box(int wave, std::vector<float>& out) {
    App& a = app();
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    out.assign(size_t(a.box.columns) * a.box.rows, 0.0f);
    return IMPosnZWTP(kStream, z, wave, t, p) == 0 &&
           IMRdPas(kStream, out.data(), a.box.columns, a.box.rows, a.box.x0,
                   a.box.x0 + a.box.columns - 1, a.box.y0, a.box.y0 + a.box.rows - 1) == 0;
}

// Repainting is held off for both table and surface until values, format and titles are all in
// place, so neither shows a half-changed state. a.values must already hold rows * columns values,
// row by row.
void refresh_table(int precision) {
    App& a = app();
    a.model.SetRepaint(false);
    a.model.BeginBatch();
    a.model.Resize(a.box.rows, a.box.columns);
    for (int i = 0; i < a.box.rows; ++i)
        for (int j = 0; j < a.box.columns; ++j)
            a.model.SetValue(i, j, a.values[size_t(i) * a.box.columns + j]);
    char format[16];
    // The doubled percent sign survives as one, so a precision of 4 gives "%.4f".
    std::snprintf(format, sizeof format, "%%.%df", precision);
    a.model.SetFormat(format);
    if (a.surface) {
        Xrt3dSetRepaint(a.surface, 0);
        const char* header[] = {a.surface_title.c_str()};
        Xrt3dSetLines(a.surface, "xrt3dHeaderStrings", header, a.surface_title.empty() ? 0 : 1);
        const char* footer[] = {a.statistics};
        Xrt3dSetLines(a.surface, "xrt3dFooterStrings", footer, 1);
        // Keeps the surface in the box's proportions: 10 rows by 20 columns give 0.5. The cast
        // prevents an integer division.
        Xrt3dSetFloat(a.surface, "xrt3dYScale", double(a.box.rows) / a.box.columns);
    }
    a.model.EndBatch();
    a.model.SetRepaint(true);
    if (a.surface) {
        Xrt3dSetRepaint(a.surface, 1);
        if (a.surface_mapped) Xrt3dRedraw(a.surface);
    }
}

}  // namespace

// Reads the box, computes its statistics and passes the results to the statistics field, table,
// surface and histogram. Returns 1 even when nothing is attached.
int MeasureBox() {
    App& a = app();
    if (!a.attached) return 1;
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(kStream, &count, waves);
    int mode = 0;
    IMRtMode(kStream, &mode);
    int precision = 0;
    if (a.ratio) {
        std::vector<float> num, den;
        if (!read_box(a.numerator, num) || !read_box(a.denominator, den)) read_failed();
        // MeasureRatio writes through a span and cannot enlarge the vector, so it gets its full
        // size here.
        a.values.assign(num.size(), 0.0f);
        a.options.circle = a.circle;
        a.last = pixelprobe::MeasureRatio(num, den, a.values, a.box.columns, a.box.rows, a.spans,
                                          a.options, waves[a.numerator], waves[a.denominator],
                                          a.stage_x, a.stage_y);
        // Stored as the constants so that local_cb can copy them into the dialog's fields after
        // the measurement.
        if (a.last.background_measured) {
            a.options.numerator_constant = a.last.background_numerator;
            a.options.denominator_constant = a.last.background_denominator;
        }
        a.have_ratio_point = true;
        precision = 4;
    } else {
        // A wave of -1 means none is chosen yet and reads channel 0.
        const int wave = std::max(a.wave, 0);
        if (!read_box(wave, a.values)) read_failed();
        float mn = 0, mx = 0;
        IMRtWavMM(kStream, wave, &mn, &mx);
        precision = pixelprobe::TablePrecision(false, mode, mn, mx);
        pixelprobe::Measurement m = pixelprobe::MeasureIntensity(
            a.values, a.box.columns, a.box.rows, a.spans, mode, waves[wave], a.stage_x, a.stage_y);
        // An intensity measurement yields no ratio point, so the previous one is carried over the
        // assignment to a.last.
        const bool keep_point = a.have_ratio_point;
        const float px = a.last.point_x, py = a.last.point_y;
        a.last = m;
        a.last.point_x = px, a.last.point_y = py, a.last.has_point = keep_point;
    }
    std::snprintf(a.statistics, sizeof a.statistics, "%s", a.last.statistics.c_str());
    a.record = a.last.record;
    WMUpdateField(a.stats_w);
    refresh_table(precision);
    // Needs the new a.values, whose excluded pixels the measurement has already set to 0.
    update_histogram();
    return 1;
}

// Adds the wavelengths only when both chosen channels exist in the attached window, for example
// "Ratio 340 / 380"; otherwise the label is plain "Ratio".
void update_ratio_label() {
    App& a = app();
    std::string label = "Ratio";
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    if (a.attached) IMRtWav(kStream, &count, waves);
    if (a.attached && a.ratio && count >= 2 && a.numerator < count && a.denominator < count) {
        char b[32];
        std::snprintf(b, sizeof b, " %3.0f / %3.0f", waves[a.numerator], waves[a.denominator]);
        label += b;
    }
    XmString s = XmStringCreateLocalized(S(label.c_str()));
    XtVaSetValues(a.ratio_toggle, XmNlabelString, s, nullptr);
    // The toggle keeps its own copy of the label, so this one is freed.
    XmStringFree(s);
}

// The channel toggles apply to intensity only and are disabled in Ratio mode. The surface scale is
// set before MeasureBox, which redraws the surface.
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

}  // namespace pixelprobe
