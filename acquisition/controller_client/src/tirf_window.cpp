// The window "TIRF Illumination Settings": laser choice, depth fields and
// sliders with their Block, marker and Epifluorescence marks, the depth
// buttons, back-aperture focus, laser path splitter, beam concentrator,
// continuous illumination and the acquire buttons.

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/ScrollBar.h>

#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"
#include "tirf_internal.hpp"
#include "toolutils/talvanutils.h"

namespace {

// Saves the form library's layout position (form, row start, left and top neighbour) when
// constructed and puts it back when destroyed. build() holds one for its whole run, so a dialog
// that was being laid out when this window was requested goes on from where it stood.
struct LayoutScope {
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// The widgets of one line in the depth table. Any of them may be null: the All row keeps its
// toggle in all_toggle, and with a single laser the last row has no widgets at all, so users of a
// row test each pointer first.
struct Row {
    Widget toggle = nullptr;
    Widget field = nullptr;
    Widget slider = nullptr;
    Pixel colour = 0;
};

// Widgets of the one window, together with the values they are bound to. build() hands addresses
// of members such as ba_value, lbc_on and depth_min to the form library, so the object has to
// outlive the widgets and must not move; that is why it is a file-level variable. A null `form`
// means that the window is not built, and the functions below test for it.
struct TirfWindow {
    Widget form = nullptr;
    std::vector<Row> rows;  // laser count + 1; the last is the All row
    Widget all_toggle = nullptr;
    std::vector<Widget> buttons;  // Block, Epifluorescence, Restore
    Widget ba_field = nullptr, ba_slider = nullptr, ba_lock = nullptr;
    int ba_slider_value = 0;
    float ba_value = 0, ba_min = 0, ba_max = 0;
    int ba_decimals = 1;
    Widget split_pk = nullptr, split_tirf = nullptr, split_slider = nullptr;
    Widget lbc_toggle = nullptr;
    int lbc_on = 0;
    Widget illumination_toggle = nullptr;
    Widget acquire = nullptr, continuous = nullptr, done = nullptr;
    // Limits shared by all the depth fields, copied from the Block and Epifluorescence depths when
    // the window is built.
    float depth_min = 0, depth_max = 0;
    int depth_decimals = 1;
    GC gc = nullptr;
    // Row numbers whose addresses serve as client data for the depth fields, sliders and laser
    // toggles. The vector gets its full size before the first widget is made, because growing it
    // afterwards could move the elements away from those pointers.
    std::vector<int> row_ids;
};
TirfWindow win;

// Counts by `choice`, which has one entry per laser. The depth and slider vectors have one more,
// for the All row, so the value returned here is also the index of that row.
int lasers() {
    return int(tirf::state().choice.size());
}

// The colour of a wavelength as a pixel of the window's colour map.
Pixel wavelength_pixel(Widget w, float nm) {
    float r = 0, g = 0, b = 0;
    vWavelengthToRGB(0, &r, &g, &b, nm);
    XColor c{};
    // X takes 16-bit colour components, so a fraction from 0 to 1 is scaled up: 0.5 becomes 32767.
    c.red = static_cast<unsigned short>(r * 65535);
    c.green = static_cast<unsigned short>(g * 65535);
    c.blue = static_cast<unsigned short>(b * 65535);
    c.flags = DoRed | DoGreen | DoBlue;
    Display* d = XtDisplay(w);
    Colormap map = DefaultColormap(d, DefaultScreen(d));
    // With a full colour map the allocation fails and the laser is shown in black.
    return XAllocColor(d, map, &c) ? c.pixel : BlackPixel(d, DefaultScreen(d));
}

// Looks the name up in the default colour map and returns the colour the screen can really show,
// not the exact definition. An unknown name or a full map gives black.
Pixel named_pixel(Widget w, const char* name) {
    Display* d = XtDisplay(w);
    XColor exact{}, screen{};
    Colormap map = DefaultColormap(d, DefaultScreen(d));
    return XAllocNamedColor(d, map, name, &screen, &exact) ? screen.pixel
                                                           : BlackPixel(d, DefaultScreen(d));
}

// The three marks over a slider: Block (red), marker (blue), Epi (green).
void vDrawTIRFSliderMarks(Widget slider) {
    // A slider without an X window cannot be drawn on. The null test also lets callers pass the
    // slider of a row that has none.
    if (!slider || !XtIsRealized(slider)) return;
    const tirf::State& s = tirf::state();
    Display* d = XtDisplay(slider);
    ::Window w = XtWindow(slider);
    // One graphics context is made at the first drawing and shared by all sliders; only its
    // foreground changes from mark to mark.
    if (!win.gc) win.gc = XCreateGC(d, w, 0, nullptr);
    Dimension width = 0, height = 0;
    XtVaGetValues(slider, XmNwidth, &width, XmNheight, &height, nullptr);
    // The arrows are as wide as the bar is high.
    const int arrow = int(height);
    const int inner = int(width) - 2 * arrow;
    const double span = s.epi - s.block;
    // Places the marker in proportion between the two arrows. With a bar 250 wide and 15 high,
    // inner is 220; a marker a quarter of the way from Block to Epi lands at 15 + 55 = 70, while
    // red is at 19 and green at 231. An empty or reversed range puts the marker at the left arrow,
    // which also avoids dividing by zero.
    const int marker = span > 0 ? arrow + int(inner * (s.marker - s.block) / span) : arrow;
    const struct {
        int x;
        const char* colour;
    } marks[] = {{arrow + 4, "red"}, {marker, "blue"}, {int(width) - arrow - 4, "green"}};
    for (const auto& m : marks) {
        XSetForeground(d, win.gc, named_pixel(slider, m.colour));
        XDrawLine(d, w, win.gc, m.x, 0, m.x, int(height));
    }
}

void expose_handler(Widget w, XtPointer, XEvent* event, Boolean*) {
    // An exposure can arrive as several rectangles; `count` is 0 on the last one, so the marks are
    // drawn once per series.
    if (event->type == Expose && event->xexpose.count == 0) vDrawTIRFSliderMarks(w);
}

void depth_field_changed(void* client, float* value) {
    vTIRFDepthField_cb(*static_cast<int*>(client), *value);
}

// Serves both scroll bar callbacks. The last argument passed on is 0 while the thumb is being
// dragged and 1 for a finished change, which lets the depth code tell the two apart.
void slider_moved(Widget w, XtPointer client, XtPointer call) {
    const int row = *static_cast<int*>(client);
    const auto* cb = static_cast<XmScrollBarCallbackStruct*>(call);
    (void)w;
    vTIRFSlider_cb(row, cb->value, cb->reason != XmCR_DRAG);
}

void laser_toggled(void* client) {
    vTIRFLaserToggle_cb(*static_cast<int*>(client));
}

void all_toggled(void*) {
    vTIRFAllToggle_cb();
}

void block_pressed(void*) {
    vTIRFBlock_cb();
}
void epi_pressed(void*) {
    vTIRFEpifluorescence_cb();
}
void restore_pressed(void*) {
    vTIRFRestore_cb();
}
void acquire_pressed(void*) {
    vTIRFAcquire_cb();
}
void continuous_pressed(void*) {
    vTIRFContinuousAcquire_cb();
}
void done_pressed(void*) {
    vTIRFSettingsDone_cb();
}
void illumination_toggled(void*) {
    vContinuousIllumination_cb();
}
void lock_toggled(void*) {
    // The toggle is bound to the flag; the callback only follows it.
    tirf::window_back_aperture_sensitivity();
}
void back_aperture_entered(void*, float* value) {
    vTIRFBackApertureEntered(*value);
}
// The slider holds whole numbers, so its value is copied to the float behind the field before it
// is passed on. The field is then redrawn from that float.
void back_aperture_slid(void*) {
    win.ba_value = float(win.ba_slider_value);
    vTIRFBackApertureEntered(win.ba_value);
    if (win.ba_field) WMUpdateField(win.ba_field);
}
// Dragging stores and moves as a release does.
void back_aperture_dragged(void*, void*) {
    back_aperture_slid(nullptr);
}
void lbc_toggled(void*) {
    // After the request the fields are refreshed, which reads the position back; the toggle
    // therefore shows the reported position and not merely the one asked for.
    iSetLBCPosition(win.lbc_on ? 1 : 0);
    vUpdateTIRFSettingsFields();
}
// Passes 0 during the drag, where split_released() passes 1 for the final position. By then the
// slider has its value in state().split, to which it is bound.
void split_dragged(void*, void*) {
    vUpdateLaserPathSplitLabels(0);
}
void split_released(void*) {
    vUpdateLaserPathSplitLabels(1);
}

// Makes the depth slider of `row`, counted in whole depth steps. `row_ids` must be filled and
// `steps` set before the call. Drag and release share one handler, and the exposure handler paints
// the marks back after the bar has been uncovered.
Widget add_slider(int row, const char* tip) {
    const tirf::State& s = tirf::state();
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL), n++;
    XtSetArg(args[n], XmNminimum, 0), n++;
    // A scroll bar's highest value is its maximum less the thumb size. With 500 steps the maximum
    // is 501 and the thumb 1, so the values run from 0 to 500.
    XtSetArg(args[n], XmNmaximum, s.steps + 1), n++;
    XtSetArg(args[n], XmNsliderSize, 1), n++;
    XtSetArg(args[n], XmNwidth, 250), n++;
    XtSetArg(args[n], XmNvalue, s.slider.empty() ? 0 : s.slider[size_t(row)]), n++;
    Widget w = WMAddCustom("TIRFSlider", xmScrollBarWidgetClass, args, Cardinal(n));
    WMAddToolTip("%s", tip);
    XtAddCallback(w, XmNvalueChangedCallback, slider_moved, &win.row_ids[size_t(row)]);
    XtAddCallback(w, XmNdragCallback, slider_moved, &win.row_ids[size_t(row)]);
    XtAddEventHandler(w, ExposureMask, False, expose_handler, nullptr);
    return w;
}

void build() {
    tirf::State& s = tirf::state();
    const int n = lasers();
    LayoutScope keep;
    win.rows.assign(size_t(n) + 1, Row{});
    win.row_ids.resize(size_t(n) + 1);
    for (int r = 0; r <= n; r++) win.row_ids[size_t(r)] = r;
    win.depth_min = s.block;
    win.depth_max = s.epi;
    // A single laser gets no All toggle. Left at 1, the flag would keep that laser's field and
    // slider insensitive in vUpdateTIRFSettingsFields(), with nothing in the window to clear it.
    if (n == 1) s.all = 0;
    win.form = WMInitDialogBox("TIRF Illumination Settings", 0);
    WMStartForm(1, "TIRF Beam Depth");
    WMStartTable(n > 1 ? n + 1 : n, 3, 0);
    if (n > 1) {
        // The All row has no laser of its own to take a depth from, so it starts at the current
        // depth.
        s.depth[size_t(n)] = s.current;
        win.all_toggle = WMAddToggleButton("All", &s.all, all_toggled, nullptr, 1, 0);
        WMAddToolTip("Apply depth setting to all TIRF channels");
        win.rows[size_t(n)].field = WMAddFloatField(
            &s.depth[size_t(n)], 1, 5, 10, &win.depth_min, &win.depth_max, &win.depth_decimals,
            depth_field_changed, &win.row_ids[size_t(n)], 1, 0);
        win.rows[size_t(n)].slider =
            add_slider(n, "Adjust the evanescent wave depth for all channels");
    }
    for (int j = 0; j < n; j++) {
        Row& row = win.rows[size_t(j)];
        // Just the active laser starts out chosen. The flag is set before the toggle is made
        // because the toggle is bound to it.
        s.choice[size_t(j)] = j == iPKControlGetActiveLaser() ? 1 : 0;
        row.toggle = WMAddToggleButton(PKLaserShortName(j), &s.choice[size_t(j)], laser_toggled,
                                       &win.row_ids[size_t(j)], 1, 0);
        WMAddToolTip("Choose laser for imaging");
        row.field = WMAddFloatField(&s.depth[size_t(j)], 1, 5, 10, &win.depth_min, &win.depth_max,
                                    &win.depth_decimals, depth_field_changed,
                                    &win.row_ids[size_t(j)], 1, 0);
        row.slider = add_slider(j, "Adjust the evanescent wave depth");
        const Pixel colour = wavelength_pixel(row.toggle, fPKControlGetLaserWavelength(j));
        XtVaSetValues(row.toggle, XmNselectColor, colour, nullptr);
        XtVaSetValues(row.slider, XmNtroughColor, colour, nullptr);
    }
    WMEndTable();
    WMNewRow();
    // The three depth buttons are collected so that they can be enabled and disabled together.
    win.buttons.push_back(WMAddFuncButton("Block", block_pressed, nullptr, 0, 0));
    WMAddToolTip("Set TIRF depth adjuster to\nits \"Block\" position");
    win.buttons.push_back(WMAddFuncButton("Epifluorescence", epi_pressed, nullptr, 0, 0));
    WMAddToolTip("Set TIRF depth adjuster for\nepifluorescence");
    win.buttons.push_back(WMAddFuncButton("Restore TIRF Depth", restore_pressed, nullptr, 0, 0));
    WMAddToolTip("Restore TIRF depth adjuster to\nlast-used TIRF values");
    WMEndForm();
    WMNewRow();

    if (iLightPathHasBackApertureFocus()) {
        WMStartForm(1, "Back Aperture Focus For Current Lens");
        float position = -99999.0f;
        vGetTIRFZMotorInfo(&position, &win.ba_min, &win.ba_max);
        const CCDStruct* r = ccdstruct;
        // The active lens index counts only if the record has a lens table and the index lies
        // inside it. Otherwise the ID is -1 and no focus is stored for a lens.
        const int lens =
            r && r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                ? r->giLensIDs[r->giActiveLens]
                : -1;
        if (lens >= 0) vSetBackApertureFocus(lens, 0, position);
        win.ba_value = position;
        // The slider takes the whole part: a position of 12.7 shows as 12 on the slider and 12.7
        // in the field.
        win.ba_slider_value = int(position);
        win.ba_field = WMAddFloatField(&win.ba_value, 1, 9, 15, &win.ba_min, &win.ba_max,
                                       &win.ba_decimals, back_aperture_entered, nullptr, 1, 0);
        WMNewRow();
        win.ba_slider =
            WMAddHorSlider("", 250, int(win.ba_min), int(win.ba_max), &win.ba_slider_value,
                           back_aperture_slid, nullptr, back_aperture_dragged, nullptr, 1, 0);
        WMAddToolTip(
            "Specify the focus adjustment for the back\naperture of the current TIRF "
            "objective.");
        WMNewRow();
        win.ba_lock = WMAddToggleButton("Locked", &s.ba_locked, lock_toggled, nullptr, 1, 0);
        WMAddToolTip("Unlock to allow Back Aperture Focus adjustment");
        WMEndForm();
        WMNewRow();
    }

    if (iPKControlHasLightPath()) {
        WMStartForm(1, "Laser Path Splitter");
        s.split = PKControlGetBlenderPosition();
        char text[32];
        // The slider holds the TIRF share and PK gets the rest, so a blender position of 30 reads
        // "70% PK" and "30% TIRF".
        std::snprintf(text, sizeof text, "%d%% PK", 100 - s.split);
        win.split_pk = WMAddBoldLabel(text);
        win.split_slider = WMAddHorSlider("", 250, 0, 100, &s.split, split_released, nullptr,
                                          split_dragged, nullptr, 1, 0);
        WMAddToolTip(
            "Specify the percent of laser light\nthat goes to the TIRF illumination path.");
        std::snprintf(text, sizeof text, "%d%% TIRF", s.split);
        win.split_tirf = WMAddBoldLabel(text);
        WMEndForm();
        WMNewRow();
    }

    if (iHaveLBC()) {
        // Position 1 counts as in use; any other answer shows the toggle as off.
        win.lbc_on = iGetLBCPosition() == 1 ? 1 : 0;
        win.lbc_toggle =
            WMAddToggleButton("Use Beam Concentrator", &win.lbc_on, lbc_toggled, nullptr, 1, 0);
        WMAddToolTip("Enable the Laser Beam Concentrator\n(Useful for Localization experiments)");
        WMNewRow();
    }
    win.illumination_toggle = WMAddToggleButton("Continuous Illumination", &s.illumination_wanted,
                                                illumination_toggled, nullptr, 1, 0);
    WMAddToolTip(
        "Continuously Illuminate during Continuous Acquire\n(Can be used to bleach "
        "sample for Localization experiments)");
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    win.done = WMAddDoneButton("Done", done_pressed, nullptr, 0, 0);
    win.acquire = WMAddFuncButton("Acquire", acquire_pressed, nullptr, 0, 0);
    WMAddToolTip("Acquire a single image frame\nwith current settings");
    win.continuous = WMAddFuncButton("Continuous Acquire", continuous_pressed, nullptr, 0, 0);
    WMAddToolTip("Start continuously acquiring");
    WMAddHelpButton("TIRFDepthAdjuster");
    WMEndForm();
}

// Skips widgets that were not built, so callers can name optional parts such as the splitter or
// the beam concentrator without asking whether they exist.
void sensitive(Widget w, bool on) {
    if (w) WMSetSensitiveField(w, on ? 1 : 0);
}

}  // namespace

namespace tirf {

void window_row_changed(int row) {
    // Calls before the window is built, or for a row it does not have, are dropped.
    if (!win.form || row < 0 || row >= int(win.rows.size())) return;
    Row& r = win.rows[size_t(row)];
    if (r.slider) {
        XtVaSetValues(r.slider, XmNvalue, state().slider[size_t(row)], nullptr);
        // Moving the thumb repaints part of the bar, so the marks are drawn again on top.
        vDrawTIRFSliderMarks(r.slider);
    }
    if (r.field) WMUpdateField(r.field);
}

void window_back_aperture_changed() {
    if (!win.form) return;
    // The field and slider are bound to the window's own copies, which have to be set before the
    // two widgets are updated.
    win.ba_value = state().ba_position;
    win.ba_slider_value = int(win.ba_value);
    if (win.ba_field) WMUpdateField(win.ba_field);
    if (win.ba_slider) WMUpdateField(win.ba_slider);
}

// The continuous button doubles as the stop button, so its label follows the loop, while the
// single-frame button is disabled for as long as the loop runs.
void window_loop_changed(bool running) {
    if (!win.form) return;
    if (win.continuous)
        WMChangeText(win.continuous, "%s", running ? "-- Stop Acquiring --" : "Continuous Acquire");
    sensitive(win.acquire, !running);
}

void window_reset() {
    // The widgets stay with the form library; the window is built anew.
    win = TirfWindow{};
}

void window_close() {
    // Only hides the dialog. `form` stays set, so the next iShowTIRFSettingsWindow() updates and
    // shows the same widgets again.
    if (win.form) WMUndisplayDialogBox(win.form);
}

// The lock governs the field and the slider but not its own toggle, which has to stay usable for
// unlocking.
void window_back_aperture_sensitivity() {
    const bool unlocked = state().ba_locked == 0;
    sensitive(win.ba_slider, unlocked);
    sensitive(win.ba_field, unlocked);
}

void window_split_labels() {
    const int split = state().split;
    if (win.split_pk) WMChangeText(win.split_pk, "%d%% PK", 100 - split);
    if (win.split_tirf) WMChangeText(win.split_tirf, "%d%% TIRF", split);
}

void busy(bool on) {
    // Without a top-level shell there is nothing to put a cursor on, so the depth code may call
    // this before the display is up.
    if (!topshell) return;
    if (on)
        WMInstallWaitCursor(nullptr);
    else
        WMResetCursor(nullptr);
}

}  // namespace tirf

extern "C" {

// Brings the widgets' sensitivity in line with the state: everything off while the experiment
// refuses the request, otherwise a general enabling pass followed by the exceptions. That order
// matters, since the later steps narrow what the general pass has opened.
void vUpdateTIRFSettingsFields(void) {
    if (!win.form) return;
    tirf::State& s = tirf::state();
    // Done ahead of the refusal below, so the toggle shows the real position even when it is
    // greyed out.
    if (win.lbc_toggle) {
        win.lbc_on = iGetLBCPosition() == 1 ? 1 : 0;
        WMUpdateField(win.lbc_toggle);
    }
    const int n = lasers();
    if (!iExperimentAllowsRequest(3, 0)) {
        for (const Row& r : win.rows) {
            sensitive(r.toggle, false);
            sensitive(r.field, false);
            sensitive(r.slider, false);
        }
        // Done is left out of this list, so the window can still be closed.
        for (Widget w : {win.all_toggle, win.ba_field, win.ba_slider, win.ba_lock, win.split_slider,
                         win.lbc_toggle, win.illumination_toggle, win.acquire, win.continuous})
            sensitive(w, false);
        for (Widget w : win.buttons) sensitive(w, false);
        return;
    }
    for (Widget w : {win.all_toggle, win.ba_lock, win.split_slider, win.lbc_toggle,
                     win.illumination_toggle, win.acquire, win.continuous})
        sensitive(w, true);
    for (Widget w : win.buttons) sensitive(w, true);
    for (int j = 0; j < n; j++) {
        Row& r = win.rows[size_t(j)];
        // A laser that is not ready loses its choice, but its toggle stays enabled.
        if (!iPKControlIsLaserReady(j)) s.choice[size_t(j)] = 0;
        sensitive(r.toggle, true);
        if (r.toggle) WMUpdateField(r.toggle);
        // Either the chosen lasers' rows or the All row can be edited. With three lasers and the
        // second chosen, clearing All enables row 1 and setting All enables row 3 instead.
        const bool on = s.choice[size_t(j)] && !s.all;
        sensitive(r.field, on);
        sensitive(r.slider, on);
    }
    if (n > 1) {
        sensitive(win.rows[size_t(n)].field, s.all != 0);
        sensitive(win.rows[size_t(n)].slider, s.all != 0);
    }
    // Comes last because the back-aperture field and slider are missing from the general pass;
    // after a refusal this is what enables them again, provided the lock is off.
    tirf::window_back_aperture_sensitivity();
}

void vRefreshTIRFSettings(void) {
    vUpdateTIRFSettingsFields();
}

// Shows the window, building it on first use. Returns 0 when it is shown, or 1 if the depths
// cannot be set up or there is no laser.
int iShowTIRFSettingsWindow(void) {
    if (iInitTIRFDepths() != 0 || lasers() < 1) return 1;
    tirf::State& s = tirf::state();
    if (!win.form) {
        // The depths and the step count must be known before build(), which takes the field limits
        // and slider ranges from them.
        iGetTIRFZInfo(&s.current, &s.block, &s.marker, &s.fourth, &s.epi);
        s.steps = tirf::step_count();
        build();
        const int active = iPKControlGetActiveLaser();
        // Follows build() because window_row_changed() ignores calls made while there is no form.
        if (active >= 0 && iPKControlIsLaserReady(active))
            iSetTIRFDepth(active, 1, 1, fGetTIRFDepth(active));
    } else {
        // The active laser may have changed while the window was hidden, so the choice is set
        // afresh before the toggles are redrawn.
        for (int j = 0; j < lasers(); j++)
            s.choice[size_t(j)] = j == iPKControlGetActiveLaser() ? 1 : 0;
        for (const Row& r : win.rows) {
            if (r.toggle) WMUpdateField(r.toggle);
            if (r.field) WMUpdateField(r.field);
        }
    }
    vUpdateTIRFSettingsFields();
    TalvanPositionNextToImage(ccdstruct ? ccdstruct->diswid : 21, win.form);
    WMDisplayDialogBox(win.form, 0);
    // The marks need realized sliders, hence the drawing after the dialog is displayed. Rows
    // without a slider are skipped in the call.
    for (const Row& r : win.rows) vDrawTIRFSliderMarks(r.slider);
    return 0;
}

}  // extern "C"
