// The "Volume Viewer" main window: input and output, region panels,
// wavelengths and their scaling, viewing and movie options, status and the
// projection series.
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "interactive.hpp"
#include "main_window.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"
#include "viewer.hpp"

namespace voxelglance {

using namespace volspinner;

// Builds the main window and turns its events into rendering state. Widgets edit the copies in one
// static Window object; callbacks carry these into render() and viewer(), and group updates redraw
// the fields after changes in the other direction. Edits that affect the loaded data set
// need_reload instead of reading it at once. The form must be complete before an input is opened,
// because opening relabels and enables widgets. A series runs inside its button's callback, with
// the run controls disabled and events still handled through the Ui object.
void startRow() {
    WMStartForm(0, "row");
}

// Closes the form opened by startRow and moves the enclosing form to its next row. The two calls
// must be paired, or later widgets would land inside the unfinished row.
void endRow() {
    WMEndForm();
    WMNewRow();
}

namespace {

// Groups are bits, so one widget can belong to several: kMainGroup | kRunGroup is 5. The panels
// further down use 8, 16, 64 and 128, so a new group needs another bit.
constexpr int kMainGroup = 1;     // fields refreshed after state changes
constexpr int kInputButtons = 2;  // enabled once an input is open
constexpr int kRunGroup = 4;      // disabled while a series runs

// The values behind the widgets. Field calls receive the addresses of these members, so the object
// has to stay in one place while the form exists, and each text array must cover the length given
// to its field.
struct Window {
    Widget shell = nullptr;
    char input[256] = "";
    char output[256] = "";
    char status[41] = "";
    char scale_text[kSlots][41] = {};
    int waves[kSlots] = {};
    int progress = 0;
    int interrupt = 0;
    int quality = 0, original_size = 0, zres = 0, threshold = 20;
    int frames = 15, rotation = 3, method = 1;
    float angles[3] = {0, 0, 0};
    bool built = false;
    Widget volpack_options = nullptr, interactive_button = nullptr;
    Widget viewing_controls[5] = {};  // Quality, Original Size and Z Resolution, with captions
    Widget select_region = nullptr, interrupt_button = nullptr, input_buttons[3] = {};
    Widget wave_toggles[kSlots] = {};
    Widget scale_rows[kSlots][2] = {};
    // A negative number means that the submenu has not been created. The details and custom panels
    // are built once and shown again, while the subset panel is rebuilt for each showing.
    int details_menu = -1, subset_menu = -1, custom_menu = -1;
    int region[3][4] = {};  // x/y/width/height; z start/end; time start/end/inc (1-based)
    int subset[kSlots][2] = {};
};

Window& win() {
    static Window w;
    return w;
}

void quit(int);

// Lets openInput, checkMethod and runSeries report to the window. Texts are passed through "%s",
// so a percent sign inside a message is not read as a format.
struct WindowUi : Ui {
    void quit() override { voxelglance::quit(0); }
    void message(const std::string& text) override { WMShowWarning("%s", text.c_str()); }
    void status(const std::string& text) override { vSetStatusText("%s", text.c_str()); }
    void progress(int percent) override {
        win().progress = percent;
        WMUpdateGroup(kMainGroup);
    }
    void processEvents() override {
        while (WMProcEvent(0)) {
        }
    }
    // Handles the waiting events first, since a click on Interrupt can set the flag only when its
    // callback runs. Reading the flag clears it, so one confirmed request is reported once.
    bool interrupted() override {
        processEvents();
        if (!win().interrupt) return false;
        win().interrupt = 0;
        return true;
    }
};

WindowUi& ui() {
    static WindowUi u;
    return u;
}

// VolPack has its own options: Quality, Original Size, Z Resolution and the
// interactive window do not apply to it.
void methodSensitivity() {
    Window& w = win();
    // Slot 0 is enough for this test: set_draw_method gives VolPack to all slots together, and the
    // mixed panel does not offer it.
    const bool volpack = render().method[0] == kVolPack;
    for (Widget c : w.viewing_controls)
        if (c) XtSetSensitive(c, volpack ? False : True);
    if (w.interactive_button) XtSetSensitive(w.interactive_button, volpack ? False : True);
    if (w.volpack_options) XtSetSensitive(w.volpack_options, volpack ? True : False);
}

// Writes minimum, maximum and exponent in the order in which scale_cb reads them back. A scale of
// 100, 4000.26 and 1 becomes "100.0 4000.3 1.00".
void showScale(int slot) {
    const WaveScale& sc = render().scale[slot];
    std::snprintf(win().scale_text[slot], sizeof win().scale_text[slot], "%.1f %.1f %.2f",
                  double(sc.min), double(sc.max), double(sc.exp));
}

// The state's fields into the window's copies.
void refresh() {
    Settings& s = render();
    Window& w = win();
    for (int k = 0; k < kSlots; ++k) w.waves[k] = s.selected[k] ? 1 : 0;
    for (int a = 0; a < 3; ++a) w.angles[a] = s.start_angles[a];
    w.frames = s.frames;
    WMUpdateGroup(kMainGroup);
}

// Proposes the lowest window number from 1 to 19 that is not in use: with windows 1 and 2 present,
// the field gets 3. If all are taken it gets 1, and do_it_cb asks before an existing output is
// overwritten.
void defaultOutput() {
    Window& w = win();
    int n = 1;
    for (int k = 1; k <= 19; ++k)
        if (IWIsWinExist(k) != 1) {
            n = k;
            break;
        }
    std::snprintf(w.output, sizeof w.output, "%d", n);
}

constexpr short kWindowDeleted = 681, kWindowClosed = 691;
// True while a display watch on the input window is registered. It keeps stopWatching from
// cancelling a watch that was refused, already cancelled or lost with its window.
bool g_watching = false;

void stopWatching() {
    if (g_watching) WMCancelDisplayChange(kInput);
    g_watching = false;
}

void quit(int);
void openInputNow();

// Display changes of the input window: its deletion ends the program; a
// change of only the display scale updates the scaling, a changed header
// opens the input again.
void input_changed(void*, XEvent* event) {
    Settings& s = render();
    Viewer& v = viewer();
    // An event can still arrive when no input is open or when the input is a file; neither case
    // has a window to compare with.
    if (!v.input_open || !v.window_input) return;
    if (event && event->type == ClientMessage &&
        (event->xclient.data.s[5] == kWindowDeleted || event->xclient.data.s[5] == kWindowClosed)) {
        if (v.busy) WMShowWarning("%s", "Input Window has been closed. Exiting...");
        g_watching = false;  // went with the window
        quit(0);
    }
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, seq = 0;
    IMRtXY(kInput, &nx, &ny);
    IMRtZWTP(kInput, &nz, &nw, &nt, &np, &seq);
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(kInput, size, sampling, start);
    const int now[6] = {nx, ny, size[2], nz, nw, nt};
    // The six numbers must stand in the same order as in v.header; one difference is enough to
    // open the input again. During a series the handler can be entered from the run's own event
    // processing, so the open input is not replaced beneath it.
    if (!std::equal(now, now + 6, v.header)) {
        if (!v.busy) openInputNow();
        return;
    }
    bool changed = false;
    for (int k = 0; k < std::max(nw, 1) && k < kSlots; ++k) {
        float shown[4] = {};
        if (IWRtScl(kInput, k, shown) < 0) continue;
        // Exponents 0 and 1 both scale linearly.
        const float exp = shown[2] == 0.0f ? 1.0f : shown[2];
        WaveScale& sc = s.scale[k];
        // The comparison uses the adjusted exponent. A display scale of 100, 4000, 0 therefore
        // equals a stored 100, 4000, 1 and causes no reload.
        if (sc.min == shown[0] && sc.max == shown[1] && sc.exp == exp) continue;
        sc = {shown[0], shown[1], exp};
        showScale(k);
        changed = true;
    }
    if (changed) {
        v.need_reload = true;
        WMUpdateGroup(kMainGroup);
    }
}

// Opens the input named in the window's field. The display watch and the interactive window belong
// to the previous input, so both are released before openInput changes the state. On failure the
// name is cleared and the region buttons become insensitive, which leaves the form ready for
// another name.
void openInputNow() {
    Settings& s = render();
    Window& w = win();
    stopWatching();
    releaseInteractive();
    s.input = w.input;
    if (!openInput(ui())) {
        w.input[0] = '\0';
        s.input.clear();
        for (Widget b : w.input_buttons) XtSetSensitive(b, False);
        XtSetSensitive(w.select_region, False);
        refresh();
        return;
    }
    for (int k = 0; k < kSlots; ++k) {
        const bool present = k < s.nw;
        if (present) {
            // Each successful opening selects all wavelengths the input has, whatever was switched
            // off before. The refresh at the end brings the toggles into line.
            s.selected[k] = true;
            showScale(k);
            char label[32];
            const char* tag = IWRtSpecialWavelengthTag(int(s.waves[k]));
            if (tag)
                std::snprintf(label, sizeof label, "%s", tag);
            else
                std::snprintf(label, sizeof label, "%.0f", double(s.waves[k]));
            WMChangeText(w.wave_toggles[k], "%s", label);
        }
        // Rows of slots the input lacks stay in place, insensitive, so that
        // the rows below keep their attachments.
        for (Widget row : w.scale_rows[k])
            if (row) XtSetSensitive(row, present);
        if (w.wave_toggles[k]) XtSetSensitive(w.wave_toggles[k], present);
    }
    for (Widget b : w.input_buttons) XtSetSensitive(b, True);
    // A region is drawn with the mouse in the input's image window, so a file input leaves this
    // button insensitive while the other region buttons work.
    XtSetSensitive(w.select_region, viewer().window_input);
    if (viewer().window_input)
        g_watching = WMProcDisplayChange(kInput, input_changed, nullptr) == 1;
    refresh();
}

void input_cb(void*) {
    openInputNow();
}

// Completes a typed file name; window numbers and an empty field stay as they are. The result goes
// to a separate buffer first, so the typed name survives when TalvanGenerateFileName does not
// return 1.
void output_cb(void*) {
    Window& w = win();
    if (w.output[0] && !TalvanIsAWindow(w.output)) {
        char name[TALVAN_NAME_SIZE];
        if (TalvanGenerateFileName(w.output, "VOL", "lv", name) == 1)
            std::snprintf(w.output, sizeof w.output, "%s", name);
        WMUpdateGroup(kMainGroup);
    }
}

// Compares each toggle with the stored selection. Switching a wavelength off releases its volume,
// spans and VolPack data at once; switching it on again finds the volume empty and requests a
// reload. A slot that stays on with a loaded volume requests nothing.
void waves_cb(void*) {
    Settings& s = render();
    for (int k = 0; k < kSlots; ++k) {
        const bool on = win().waves[k] != 0;
        if (!on && s.selected[k]) {
            s.volume[k].clear();
            s.spans[k].clear();
            volpackDestroy(k);
        }
        if (on && s.volume[k].empty()) viewer().need_reload = true;
        s.selected[k] = on;
    }
}

// The client pointer carries the slot number itself, not an address. "100 4000 1" sets the scale
// and a zero_flag of 0, while a fourth number becomes the zero_flag. With fewer than three numbers
// the stored scale stays, though a reload is still requested.
void scale_cb(void* client) {
    const int slot = int(reinterpret_cast<intptr_t>(client));
    float v[4] = {kUnset, kUnset, kUnset, 0};
    const int n = std::sscanf(win().scale_text[slot], "%g %g %g %g", &v[0], &v[1], &v[2], &v[3]);
    if (n >= 3) {
        render().scale[slot] = {v[0], v[1], v[2]};
        viewer().zero_flag[slot] = v[3];
    }
    viewer().need_reload = true;
}

}  // namespace

namespace {

constexpr int kMixedGroup = 128;

void close_menu_cb(void* client);

// The choices are positions in the panel's three entries, so 1 stands for Max Intensity. The
// option menus receive their addresses, which is why mixed() keeps the object static.
struct Mixed {
    int menu = -1;
    int choice[kSlots] = {1, 1, 1, 1, 1};
};

Mixed& mixed() {
    static Mixed m;
    return m;
}

// Turns a menu position into a method code for one slot, so the codes must keep the order of the
// entries in mixedMethods. Slot 2 with choice 0 makes the third wavelength Additive.
void mixed_cb(void* client) {
    const int slot = int(reinterpret_cast<intptr_t>(client));
    const int codes[3] = {kAdditive, kMaxIntensity, kProgressive};
    const int c = mixed().choice[slot];
    if (slot < 0 || slot >= kSlots || c < 0 || c > 2) return;
    render().method[slot] = codes[c];
    reRenderInteractive();
}

// "Mixed Methods": a method per wavelength of the input, each starting at
// Max Intensity.
void mixedMethods() {
    Settings& s = render();
    Mixed& m = mixed();
    // The old panel is dropped instead of shown again, because the number of rows, their labels
    // and their sensitivity follow the current input and selection.
    if (m.menu >= 0) WMAbandonSubMenu(m.menu);
    m.menu = WMInitSubMenu("Mixed Methods");
    static char* entries[] = {(char*)"Additive", (char*)"Max Intensity", (char*)"Progressive"};
    const int waves = viewer().input_open ? std::min(std::max(s.nw, 1), kSlots) : kSlots;
    for (int k = 0; k < waves; ++k) {
        char label[32];
        const char* tag = viewer().input_open ? IWRtSpecialWavelengthTag(int(s.waves[k])) : nullptr;
        if (tag)
            std::snprintf(label, sizeof label, "Wave %s:", tag);
        else
            std::snprintf(label, sizeof label, "Wave %4.0f:", double(s.waves[k]));
        m.choice[k] = 1;
        s.method[k] = kMaxIntensity;
        startRow();
        Widget name = WMAddInfoButton(label, nullptr);
        Widget menu = WMAddOptionMenu(entries, 3, &m.choice[k], mixed_cb,
                                      reinterpret_cast<void*>(intptr_t(k)), 0, kMixedGroup);
        if (!s.selected[k]) {
            if (name) XtSetSensitive(name, False);
            if (menu) XtSetSensitive(menu, False);
        }
        endRow();
    }
    WMAddDoneButton("Close", close_menu_cb, reinterpret_cast<void*>(intptr_t(m.menu)), 0, 0);
    WMDisplaySubMenu(m.menu);
}

}  // namespace

// Tries the chosen method and takes it back if it is refused. The settings are changed before
// checkMethod is asked, since it receives no method as an argument, and the saved codes are
// restored on failure. method_menu changes only after acceptance, so it names the entry to which
// the menu returns.
extern "C" void set_draw_method(void*) {
    Settings& s = render();
    Viewer& v = viewer();
    const int previous = v.method_menu;
    // Menu entries: Additive, Max Intensity, Progressive, RGB/Opacity, VolPack,
    // Mixed...
    const int codes[5] = {kAdditive, kMaxIntensity, kProgressive, kRGBOpacity, kVolPack};
    if (win().method == 5) {
        const int kept[kSlots] = {s.method[0], s.method[1], s.method[2], s.method[3], s.method[4]};
        mixedMethods();
        if (!checkMethod(ui())) {
            for (int k = 0; k < kSlots; ++k) s.method[k] = kept[k];
            WMUndisplaySubMenu(mixed().menu);
            win().method = previous;
            WMUpdateGroup(kMainGroup);
            return;
        }
        // The mixed panel starts at Max Intensity and has no VolPack entry, so a change of data
        // handling can occur here only when VolPack was in use before.
        if (kept[0] == kVolPack) v.need_reload = true;
        v.method_menu = 5;
        methodSensitivity();
        reRenderInteractive();
        return;
    }
    if (win().method < 0 || win().method > 4) return;
    const int code = codes[win().method];
    const int kept[kSlots] = {s.method[0], s.method[1], s.method[2], s.method[3], s.method[4]};
    for (int& m : s.method) m = code;
    if (!checkMethod(ui())) {
        for (int k = 0; k < kSlots; ++k) s.method[k] = kept[k];
        win().method = previous;
        WMUpdateGroup(kMainGroup);
        return;
    }
    // A reload is needed only when VolPack is entered or left: Additive to Progressive keeps the
    // loaded volumes in use, Additive to VolPack requests new ones.
    if ((kept[0] == kVolPack) != (code == kVolPack)) v.need_reload = true;
    v.method_menu = win().method;
    methodSensitivity();
    reRenderInteractive();
}

namespace {

constexpr int kCustomGroup = 64;

// "Custom Rotation": the step of each projection, three angles.
void customRotation() {
    Window& w = win();
    if (w.custom_menu < 0) {
        w.custom_menu = WMInitSubMenu("Custom Rotation");
        WMAddInfoButton("Change Angles (XYZ):  ", nullptr);
        // These fields edit render().step directly and need no callback or copy in Window. The
        // group update below redraws them, as the steps may have changed since the panel was last
        // shown.
        WMAddFloatField(render().step, 3, 7, 10, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        kCustomGroup);
        WMAddHelpButton("VoxelGlance Rotation");
        WMAddDoneButton("Close", close_menu_cb, reinterpret_cast<void*>(intptr_t(w.custom_menu)), 0,
                        0);
        WMAddHelpButton("VoxelGlance ChangeAngles");
    }
    WMDisplaySubMenu(w.custom_menu);
    WMUpdateGroup(kCustomGroup);
}

}  // namespace

// Serves the projection count and the rotation menu, and is also called while the form is built
// and before a series. The count and preset are stored first, because assignRotation takes no
// arguments.
extern "C" void assign_rot(void*) {
    Settings& s = render();
    s.frames = win().frames;
    s.preset = win().rotation;
    assignRotation();
    // Not while the main form is being built: the panel would take its rows.
    if (s.preset == 6 && win().built) customRotation();
}

// Without an open input there are no sizes to return to, so the call does nothing. Starts count
// from 0 and the time end is inclusive: 5 time points give 0 to 4.
extern "C" void reset_region(void*) {
    Settings& s = render();
    if (!viewer().input_open) return;
    s.x_start = s.y_start = s.z_start = 0;
    s.width = s.nx;
    s.height = s.ny;
    s.z_count = s.nz;
    s.t_start = 0;
    s.t_end = s.nt - 1;
    s.t_inc = 1;
    if (viewer().window_input) CancelSelectRegion(kInput);
    viewer().need_reload = true;
}

namespace {

// Converts the 0-based settings to the 1-based numbers shown to the user. A z_start of 4 with 16
// sections appears as 5 to 20; the end needs no extra 1, since start plus count already gives the
// 1-based last section.
void regionFromState() {
    const Settings& s = render();
    int(&r)[3][4] = win().region;
    r[0][0] = s.x_start + 1;
    r[0][1] = s.y_start + 1;
    r[0][2] = s.width;
    r[0][3] = s.height;
    r[1][0] = s.z_start + 1;
    r[1][1] = s.z_start + s.z_count;
    r[2][0] = s.t_start + 1;
    r[2][1] = s.t_end + 1;
    r[2][2] = s.t_inc;
}

// Takes the 1-based fields into the settings and clips them to the input. With 64 columns, an X of
// 11 and a width of 100 give x_start 10 and width 54. At the end the fields are filled again from
// the settings, so the user sees the values in effect.
void region_cb(void*) {
    Settings& s = render();
    int(&r)[3][4] = win().region;
    s.x_start = std::max(r[0][0], 1) - 1;
    s.y_start = std::max(r[0][1], 1) - 1;
    s.width = std::max(1, std::min(r[0][2], s.nx - s.x_start));
    s.height = std::max(1, std::min(r[0][3], s.ny - s.y_start));
    int z0 = r[1][0], z1 = std::min(r[1][1], s.nz);
    if (z0 < 1) {
        z0 = 1;
        WMShowWarning("%s", "The first Z section must be at least 1.");
    }
    // Sections 5 to 7 are only 3 and are refused, as is an end before the start. The stored range
    // then stays, and the fields go back to it below.
    if (z1 - z0 + 1 < 4) {
        WMShowWarning("%s", "At least 4 sections are required for volume rendering.");
    } else {
        s.z_start = z0 - 1;
        s.z_count = z1 - z0 + 1;
    }
    s.t_start = std::max(r[2][0], 1) - 1;
    s.t_end = std::max(std::min(r[2][1], s.nt), 1) - 1;
    s.t_inc = std::max(r[2][2], 1);
    if (viewer().window_input) {
        // The rectangle holds inclusive corners, hence the - 1: x_start 10 with width 10 ends at
        // 19.
        const int rect[4] = {s.x_start, s.y_start, s.x_start + s.width - 1,
                             s.y_start + s.height - 1};
        UpdateSelectRegion(kInput, rect);
    }
    viewer().need_reload = true;
    regionFromState();
    WMUpdateGroup(8);
}

// Receives inclusive 0-based corners from the mouse selection, so 10 to 19 becomes a width of 10.
// The details panel picks up the new values when it is next opened.
void region_selected(int* rect) {
    Settings& s = render();
    s.x_start = rect[0];
    s.y_start = rect[1];
    s.width = rect[2] - rect[0] + 1;
    s.height = rect[3] - rect[1] + 1;
    viewer().need_reload = true;
}

void select_region_cb(void*) {
    if (viewer().window_input) SelectRegion(kInput, region_selected);
}

void close_menu_cb(void* client) {
    WMUndisplaySubMenu(int(reinterpret_cast<intptr_t>(client)));
}

}  // namespace

// The fields are filled from the settings at each opening, but the widgets are created only the
// first time. The group update is what makes a reused panel show the new numbers.
extern "C" void region_details_menu(void*) {
    Window& w = win();
    regionFromState();
    if (w.details_menu < 0) {
        w.details_menu = WMInitSubMenu("Region Details");
        WMStartTable(3, 3, 0);  // caption, fields, help
        WMAddInfoButton("X/Y/Width/Height", nullptr);
        WMAddIntField(w.region[0], 4, 5, 5, nullptr, nullptr, nullptr, region_cb, nullptr, 8, 0);
        WMAddHelpButton("Region X/Y/Width/Height");
        WMAddInfoButton("Z Start/End", nullptr);
        WMAddIntField(w.region[1], 2, 5, 5, nullptr, nullptr, nullptr, region_cb, nullptr, 8, 0);
        WMAddHelpButton("Region Z");
        WMAddInfoButton("Time Start/End/Inc", nullptr);
        WMAddIntField(w.region[2], 3, 5, 5, nullptr, nullptr, nullptr, region_cb, nullptr, 8, 0);
        WMAddHelpButton("Region Time");
        WMEndTable();
        WMNewRow();
        WMAddDoneButton("Close", close_menu_cb, reinterpret_cast<void*>(intptr_t(w.details_menu)),
                        0, 0);
    }
    WMUpdateGroup(8);
    WMDisplaySubMenu(w.details_menu);
}

// The fields count sections from 1 and the viewer from 0, so 5 is stored as 4. Entries below 1 are
// treated as 1.
extern "C" void vNewZSecSubregion_cb(void*) {
    Viewer& v = viewer();
    for (int k = 0; k < kSlots; ++k) {
        v.zsub_start[k] = std::max(win().subset[k][0], 1) - 1;
        v.zsub_end[k] = std::max(win().subset[k][1], 1) - 1;
    }
    v.need_reload = true;
}

// Builds the panel anew each time, since it has rows only for the wavelengths selected at that
// moment. All slots are still copied, because the callback writes all of them back.
extern "C" void present_sec_skip(void*) {
    Window& w = win();
    const Settings& s = render();
    for (int k = 0; k < kSlots; ++k) {
        w.subset[k][0] = viewer().zsub_start[k] + 1;
        w.subset[k][1] = viewer().zsub_end[k] + 1;
    }
    if (w.subset_menu >= 0) WMAbandonSubMenu(w.subset_menu);
    w.subset_menu = WMInitSubMenu("Section Subregion");
    for (int k = 0; k < kSlots; ++k) {
        if (!s.selected[k]) continue;
        char label[32];
        std::snprintf(label, sizeof label, "Wave %d Start/End", k + 1);
        startRow();
        WMAddInfoButton(label, nullptr);
        WMAddIntField(w.subset[k], 2, 5, 5, nullptr, nullptr, nullptr, vNewZSecSubregion_cb,
                      nullptr, 16, 0);
        WMAddHelpButton("VoxelGlance SubsetZ");
        endRow();
    }
    WMAddDoneButton("Close", close_menu_cb, reinterpret_cast<void*>(intptr_t(w.subset_menu)), 0, 0);
    WMAddHelpButton("Volume_Viewer_Options");
    WMDisplaySubMenu(w.subset_menu);
}

namespace {

void viewing_cb(void*) {
    Settings& s = render();
    const Window& w = win();
    // Has to be worked out before the assignments below, which would hide the difference. These
    // two options need the interactive window built again; for the others a new rendering is
    // enough.
    const bool resized =
        s.original_size != (w.original_size != 0) || s.progressive_threshold != w.threshold;
    s.quality = w.quality;
    s.original_size = w.original_size != 0;
    // The menu position counts from 0 and the step from 1: Best gives 1 and Low gives 4.
    s.z_step = w.zres + 1;
    s.progressive_threshold = std::max(0, std::min(255, w.threshold));
    if (interactiveWindow() > 0) resized ? createInteractiveWindow() : reRenderInteractive();
}

void interactive_cb(void*) {
    render().output = win().output;
    viewing_cb(nullptr);
    openInteractive(ui());
}

void angles_cb(void*, float*) {
    for (int a = 0; a < 3; ++a) render().start_angles[a] = win().angles[a];
}

// Starts a series with the values the form shows now. The viewing, rotation and angle callbacks
// are called directly, so the settings agree with the fields even if no callback has run for them.
// Each refusal or declined question returns before anything is disabled.
void do_it_cb(void*) {
    Settings& s = render();
    Viewer& v = viewer();
    Window& w = win();
    if (v.busy) return;
    s.output = w.output;
    viewing_cb(nullptr);
    assign_rot(nullptr);
    angles_cb(nullptr, nullptr);
    if (s.frames < 1) {
        WMShowWarning("%s", "Number of Projections must be at least 1");
        return;
    }
    if (s.input == s.output) {
        WMShowWarning("%s", "You can't use the same file/window for Input and Output");
        return;
    }
    const int exists = IWFileExist(s.output.c_str());
    if (exists >= 0) {
        const bool window = TalvanIsAWindow(s.output.c_str()) != 0;
        if (WMConfirm(window ? "Window %s exists. \nDo you want to overwrite it?"
                             : "Image File %s exists. \nDo you want to overwrite it?",
                      s.output.c_str()) != 1)
            return;
    }
    // Set after the last question, so an early return leaves no busy state behind. It turns away a
    // second start that arrives through events handled during the run. Interrupt is outside
    // kRunGroup and must be switched separately.
    v.busy = true;
    mainControlsBusy(true);
    XtSetSensitive(w.interrupt_button, True);
    runSeries(ui());
    XtSetSensitive(w.interrupt_button, False);
    mainControlsBusy(false);
    w.progress = 0;
    vSetStatusText("%s", "");
    v.busy = false;
}

// Only leaves a request: the series learns of it when it next calls WindowUi::interrupted, so the
// run does not stop inside this callback.
void interrupt_cb(void*) {
    if (WMConfirm("%s", "Are You Sure?") == 1) {
        vSetStatusText("%s", "Interrupting... Please Wait...");
        win().interrupt = 1;
    }
}

// Ends the region selection, the display watch and the interactive window while the session can
// still be used. std::exit does not return, so nothing after a call to this function runs.
void quit(int) {
    if (viewer().window_input) CancelSelectRegion(kInput);
    stopWatching();
    deleteInteractive();
    std::exit(0);
}

// The registry's quit request comes in a signal handler, which must not talk
// to the session: the event loop quits on its behalf.
int g_quit_signal = -1;

void quit_from_loop(void*) {
    quit(0);
}

// Hands the request to the event loop, which later calls quit_from_loop. Before the signal number
// exists there is no such route, and _Exit ends the process without running exit handlers or
// static destructors.
void quit_request(int) {
    if (g_quit_signal >= 0)
        WMNoticeSignal(g_quit_signal);
    else
        std::_Exit(0);
}

void done_cb(void*) {
    quit(0);
}

}  // namespace

// Formats as printf does. The buffer holds 40 characters and the terminator, so longer text is
// cut. Text that may contain percent signs has to be passed as an argument to "%s".
extern "C" void vSetStatusText(const char* format, ...) {
    Window& w = win();
    va_list args;
    va_start(args, format);
    std::vsnprintf(w.status, sizeof w.status, format, args);
    va_end(args);
    WMUpdateGroup(kMainGroup);
}

int runMainWindow(int, char**) {
    Window& w = win();
    Settings& s = render();
    std::snprintf(w.input, sizeof w.input, "%s", s.input.c_str());
    if (!s.output.empty())
        std::snprintf(w.output, sizeof w.output, "%s", s.output.c_str());
    else
        defaultOutput();
    w.quality = s.quality;
    w.threshold = s.progressive_threshold;
    w.rotation = s.preset;
    const int codes_to_menu[5] = {0, 1, 2, 3, 4};
    // A method code outside 0 to 4 falls back to menu entry 1, Max Intensity, so the array is not
    // read out of bounds.
    w.method = codes_to_menu[s.method[0] >= 0 && s.method[0] <= 4 ? s.method[0] : 1];
    for (int k = 0; k < kSlots; ++k) std::snprintf(w.scale_text[k], 41, "0.0 0.0 1.00");

    Widget form = WMInit("Volume Viewer");
    w.shell = WMshellparent(form);
    IMAlPrt(0);
    WMSetLoc(825, 100);
    startRow();
    WMAddInfoButton("Input ", nullptr);
    WMAddCharField(w.input, 256, 40, input_cb, nullptr, 1, kMainGroup | kRunGroup);
    endRow();
    startRow();
    WMAddInfoButton("Output", nullptr);
    WMAddCharField(w.output, 256, 40, output_cb, nullptr, 1, kMainGroup | kRunGroup);
    endRow();
    w.select_region =
        WMAddFuncButton("Select Region", select_region_cb, nullptr, 0, kInputButtons | kRunGroup);
    w.input_buttons[0] =
        WMAddFuncButton("Reset", reset_region, nullptr, 0, kInputButtons | kRunGroup);
    w.input_buttons[1] =
        WMAddFuncButton("Details...", region_details_menu, nullptr, 0, kInputButtons | kRunGroup);
    w.input_buttons[2] =
        WMAddFuncButton("Subset Z", present_sec_skip, nullptr, 0, kInputButtons | kRunGroup);
    WMNewRow();
    startRow();
    WMAddInfoButton("Wavelengths", nullptr);
    // The toggles start with blank labels; openInputNow fills in the tag or number once the
    // wavelengths are known.
    for (int k = 0; k < kSlots; ++k)
        w.wave_toggles[k] =
            WMAddToggleButton("     ", &w.waves[k], waves_cb, nullptr, 1, kMainGroup | kRunGroup);
    WMAddHelpButton("VoxelGlance Wavelengths");
    endRow();
    WMStartForm(1, "Wavelength Scaling");
    for (int k = 0; k < kSlots; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "Wave %d Scale", k + 1);
        startRow();
        w.scale_rows[k][0] = WMAddInfoButton(label, nullptr);
        w.scale_rows[k][1] =
            WMAddCharField(w.scale_text[k], 40, 24, scale_cb, reinterpret_cast<void*>(intptr_t(k)),
                           1, kMainGroup | kRunGroup);
        WMAddHelpButton("VoxelGlance Scale");
        endRow();
    }
    WMEndForm();
    WMNewRow();
    WMStartForm(1, "Viewing Parameters");
    // The order is fixed by set_draw_method, which uses positions 0 to 4 to look up a code and
    // takes 5 as the mixed panel.
    static char* methods[] = {(char*)"Additive",    (char*)"Max Intensity", (char*)"Progressive",
                              (char*)"RGB/Opacity", (char*)"VolPack",       (char*)"Mixed..."};
    startRow();
    WMAddInfoButton("Method", nullptr);
    WMAddOptionMenu(methods, 6, &w.method, set_draw_method, nullptr, 1, kMainGroup | kRunGroup);
    w.volpack_options =
        WMAddFuncButton("VolPack Options...", show_volpack_options_cb, nullptr, 0, 0);
    WMAddHelpButton("VoxelGlance Method");
    endRow();
    static char* qualities[] = {(char*)"Best", (char*)"Better", (char*)"Good"};
    startRow();
    w.viewing_controls[0] = WMAddInfoButton("Quality", nullptr);
    w.viewing_controls[1] =
        WMAddOptionMenu(qualities, 3, &w.quality, viewing_cb, nullptr, 1, kMainGroup | kRunGroup);
    w.viewing_controls[2] = WMAddToggleButton("Original Size", &w.original_size, viewing_cb,
                                              nullptr, 1, kMainGroup | kRunGroup);
    endRow();
    static char* zres[] = {(char*)"Best", (char*)"High", (char*)"Medium", (char*)"Low"};
    startRow();
    w.viewing_controls[3] = WMAddInfoButton("Z Resolution", nullptr);
    w.viewing_controls[4] =
        WMAddOptionMenu(zres, 4, &w.zres, viewing_cb, nullptr, 1, kMainGroup | kRunGroup);
    WMAddHelpButton("VoxelGlance ZSampling");
    endRow();
    int lo = 0, hi = 255;
    startRow();
    WMAddInfoButton("Progressive Threshold", nullptr);
    WMAddIntField(&w.threshold, 1, 3, 3, &lo, &hi, nullptr, viewing_cb, nullptr, 1,
                  kMainGroup | kRunGroup);
    endRow();
    WMEndForm();
    WMNewRow();
    WMStartForm(1, "Movie Options");
    startRow();
    WMAddInfoButton("Start Angles (XYZ)", nullptr);
    WMAddFloatField(w.angles, 3, 7, 10, nullptr, nullptr, nullptr, angles_cb, nullptr, 1,
                    kMainGroup | kRunGroup);
    WMAddHelpButton("VoxelGlance StartAngles");
    endRow();
    startRow();
    WMAddInfoButton("Number of Projections", nullptr);
    WMAddIntField(&w.frames, 1, 5, 5, nullptr, nullptr, nullptr, assign_rot, nullptr, 1,
                  kMainGroup | kRunGroup);
    WMAddHelpButton("VoxelGlance NumberOfProjections");
    endRow();
    // The position is stored as the preset, and assign_rot opens the custom panel for 6, so
    // Custom... must stay at that place.
    static char* rotations[] = {(char*)"360 Around X", (char*)"180 Around X", (char*)"360 Around Y",
                                (char*)"180 Around Y", (char*)"Around /",     (char*)"Around \\",
                                (char*)"Custom..."};
    startRow();
    WMAddInfoButton("Rotation", nullptr);
    WMAddOptionMenu(rotations, 7, &w.rotation, assign_rot, nullptr, 1, kMainGroup | kRunGroup);
    WMAddHelpButton("VoxelGlance Rotation");
    endRow();
    WMEndForm();
    assign_rot(nullptr);
    WMNewRow();
    startRow();
    WMAddInfoButton("Status:", nullptr);
    WMAddText(w.status, 40, kMainGroup);
    WMAddHelpButton("VoxelGlance Status");
    endRow();
    WMAddStatusBar("", 200, 100, &w.progress, 0, kMainGroup);
    WMNewRow();
    WMAddDoneButton(nullptr, done_cb, nullptr, 0, 0);
    WMAddFuncButton("Do It", do_it_cb, nullptr, 0, kRunGroup);
    w.interrupt_button = WMAddFuncButton("Interrupt", interrupt_cb, nullptr, 0, 0);
    w.interactive_button =
        WMAddFuncButton("Interactive...", interactive_cb, nullptr, 0, kInputButtons | kRunGroup);
    WMAddHelpButton("VoxelGlance");
    WMDisplay();
    w.built = true;
    if (render().preset == 6) customRotation();
    // Image-window events (mouse input, display changes) reach the handlers.
    WMEnableIMWINEvent();
    // These calls must come before openInputNow, which enables the buttons for an input given at
    // the start; afterwards they would switch them off again.
    for (Widget b : w.input_buttons) XtSetSensitive(b, False);
    XtSetSensitive(w.select_region, False);
    XtSetSensitive(w.interrupt_button, False);
    methodSensitivity();
    if (w.input[0]) openInputNow();
    // The signal number is obtained before the program registers quit_request, so a request that
    // arrives right after registration already goes through the event loop.
    g_quit_signal = WMAddSignal(quit_from_loop, nullptr);
    CTRunRegisterPgm("VoxelGlance", w.shell, quit_request);
    WMAppMainLoop();
    return 0;
}

// Enabling the group also wakes controls that do not apply to VolPack, so methodSensitivity has to
// run after it.
void mainControlsBusy(bool busy) {
    Window& w = win();
    if (busy) {
        WMDisableGroup(kRunGroup);
        if (w.shell) WMInstallWaitCursor(w.shell);
        return;
    }
    if (w.shell) WMResetCursor(w.shell);
    WMEnableGroup(kRunGroup);
    methodSensitivity();
}

}  // namespace voxelglance
