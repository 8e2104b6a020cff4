// The input: opening the image or window, its polygon set and the wave
// choices.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "formkit/menus.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

// Switches the controls that need built objects. They are turned off when the window is created
// and again whenever an opening input has dropped the old objects.
void enable_results(bool on) {
    App& a = app();
    XtSetSensitive(a.correct_button, on);
    XtSetSensitive(a.measure_menu, on);
    XtSetSensitive(a.model_menu, on);
}

// Replaces the current input. The new name is checked before the old polygon set, display and
// image are given up, so a mistyped name leaves the present input in place. A failure after that
// point leaves input_open false.
void input_image_opened(void*) {
    App& a = app();
    if (!is_window_name(a.input) && access(a.input, F_OK) != 0) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    if (is_window_name(a.input) && IWIsWinExist(std::atoi(a.input)) != 1) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    // The old set is detached under its window's lock. If the lock can't be had, the old input
    // stays open as it was.
    if (a.set.heads) {
        const int window = a.set.window;
        if (!polygon_lock_acquire(window)) {
            WMConfirmError("%s", "Could not get a lock on the polygon set");
            return;
        }
        detach_set();
        polygon_lock_release(window);
        remove_labels();
        if (a.shown_window > 0) {
            WMCancelDisplayChange(kIn);
            IWDisplay(kIn);
        }
        a.shown_window = -1;
    }
    if (a.input_open) IMClose(kIn);
    a.input_open = false;
    // Objects and statistics belong to the sections of the old image, so they go before the new
    // one is opened.
    a.objects.clear();
    a.stats.clear();
    enable_results(false);
    if (IMOpen(kIn, a.input, "ro") != 0) {
        WMShowWarning("Can Not Open File %s", a.input);
        return;
    }
    int np = 0, seq = 0;
    IMRtZWTP(kIn, &a.nz, &a.nw, &a.nt, &np, &seq);
    if (np > 1) {
        WMShowWarning("%s", "This tool is not compatible with\nimages containing panels.");
        // Emptying the name and updating the group clears the rejected image from the input field.
        a.input[0] = 0;
        IMClose(kIn);
        WMUpdateGroup(kInputGroup);
        return;
    }
    // At least one of each, because region_changed clamps to the range 0 to n - 1, and std::clamp
    // needs a lower bound no greater than the upper.
    a.nz = std::max(a.nz, 1);
    a.nw = std::max(a.nw, 1);
    a.nt = std::max(a.nt, 1);
    IMRtXY(kIn, &a.nx, &a.ny);
    IMRtDel(kIn, a.spacing);
    int size[3], sampling[3], start[3] = {0, 0, 0};
    IMRtSiz(kIn, size, sampling, start);
    a.z_start = start[2];
    int count = 0;
    float waves[32] = {};
    IMRtWav(kIn, &count, waves);
    for (int w = 0; w < kWaves; ++w) a.waves[w] = waves[w];
    // A spacing of 0 would turn the areas, volumes and positions in the measurement tables into 0;
    // with 1 they come out in pixels.
    for (float& d : a.spacing)
        if (d == 0) d = 1;
    IMRtOrig(kIn, &a.origin[0], &a.origin[1], &a.origin[2]);
    float tilt[3] = {0, 0, 0}, m[9];
    IMRtTlt(kIn, tilt);
    IWMatrixFromAngles(tilt, m);
    IWInvertMatrix(m, a.inverse);
    a.max_z_gap = 1;
    IMAlCon(kIn, 1);
    // Starts with the whole image: first, last and step for z, then the same for time.
    a.region = Region{0, a.nz - 1, 1, 0, a.nt - 1, 1};
    show_region();
    for (int w = 0; w < kWaves; ++w) {
        Widget t = a.wave_toggles[w];
        if (w < a.nw) {
            // A wavelength with a special tag shows the tag; others show the number without
            // decimals, so 528.0 becomes "528".
            const char* tag = IWRtSpecialWavelengthTag(int(waves[w]));
            if (tag)
                WMChangeText(t, "%s", tag);
            else
                WMChangeText(t, "%3.0f", double(waves[w]));
            a.wave_selected[w] = 1;
            XtSetSensitive(t, True);
        } else {
            WMChangeText(t, "%s", "---");
            a.wave_selected[w] = 0;
            XtSetSensitive(t, False);
        }
    }
    a.input_open = true;
    const int window = IMRtWID(kIn);
    const int sections = a.nz * a.nw * a.nt;
    const bool locked = polygon_lock_acquire(window) != 0;
    // The set has one polygon list per section, a section being one z at one wave and time: 10 z,
    // 2 waves and 3 times make 60.
    const int rc = point_list_attach(window, sections, &a.set);
    if (locked) polygon_lock_release(window);
    if (rc != POINT_LIST_JOINED && rc != POINT_LIST_CREATED) {
        WMConfirmError("%s", "Couldn't allocate memory for Polygon List");
        std::exit(-1);
    }
    // A set that was joined already existed, so building is allowed at once. With a newly created
    // one, the button waits until read_polygon_data has read a file.
    XtSetSensitive(a.build_button, rc == POINT_LIST_JOINED);
    if (rc == POINT_LIST_JOINED)
        std::snprintf(a.polygon_file, sizeof a.polygon_file, "Loaded In Window %d", window);
    a.stats.assign(size_t(sections), {});
    a.polygon_window = window;
    XtSetSensitive(a.polygon_button, True);
    XtSetSensitive(a.polygon_field, True);
    WMUpdateGroup(kGroup);
    WMUpdateGroup(kInputGroup);
    a.labels.assign(size_t(sections), {});
    // Only an input that is a window has a display to draw in and to follow. The colour mode is
    // remembered so that display_changed can tell when it changes.
    if (is_window_name(a.input)) {
        polygon_set_stream(kIn);  // polygon graphics go to the input window
        a.shown_window = window;
        a.colour_mode = IWRtColorMode(kIn);
        WMEnableIMWINEvent();
        WMProcDisplayChange(kIn, display_changed, nullptr);
    }
}

// Does nothing without an attached set or a file name. Building is enabled only if the read
// reports 1.
void read_polygon_data(void*) {
    App& a = app();
    if (!a.set.heads || !a.polygon_file[0]) return;
    if (polygon_read_file(a.set.heads, a.polygon_file, a.set.sections) == 1)
        XtSetSensitive(a.build_button, True);
}

// A cancelled choice or an empty path leaves the present polygon file name untouched.
void choose_polygon_data(void*) {
    App& a = app();
    char path[256] = "";
    if (polygon_choose_file(path) != 1 || !path[0]) return;
    std::snprintf(a.polygon_file, sizeof a.polygon_file, "%s", path);
    WMUpdateGroup(kInputGroup);
    read_polygon_data();
}

// The client pointer carries the 0-based wave index itself, not an address. Selecting a wave the
// image doesn't have is reported and undone.
void check_wave_exists(void* client) {
    App& a = app();
    const int w = int(reinterpret_cast<intptr_t>(client));
    if (a.wave_selected[w] && w >= a.nw) {
        WMConfirmError("No Wave %d", w + 1);
        a.wave_selected[w] = 0;
        WMUpdateGroup(kGroup);
    }
}

}  // namespace shapeassembler::ui
