// The main window: its menus, the region details and quitting.
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdlib>

#include "formkit/menus.h"
#include "imwin/window_interface.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

// Detaches from the window system that main attached to, then ends the process; it does not
// return.
[[noreturn]] void quit_now() {
    IWDetach();
    std::exit(0);
}

// Serves both the Quit menu entry and the window manager's close button, so both ask first.
void ask_quit(void* = nullptr) {
    if (WMConfirm("%s", "Quit Volume Builder?")) shape_quit();
}

// The choice is an index into file_labels, where the separator takes place 2; Quit is therefore 3.
void file_menu_cb(void*) {
    switch (app().file_choice) {
        case 0:
            load_object_list();
            break;
        case 1:
            save_object_list();
            break;
        case 3:
            ask_quit();
            break;
    }
}

void help_menu_cb(void*) {
    WMPresentHelp("SolidComposer");
}

void hide_cb(void* client) {
    WMUndisplayDialogBox(static_cast<Widget>(client));
}

// Stores the 1-based region fields back as 0-based indices.
void region_changed(void*) {
    App& a = app();
    // Values out of range are pulled to the nearest end: with 10 sections, an entry of 15 gives 14
    // and is stored as 9. The fields keep what was typed until show_region fills them again.
    a.region.z0 = std::clamp(a.display_region[0] - 1, 0, a.nz - 1);
    a.region.z1 = std::clamp(a.display_region[1] - 1, 0, a.nz - 1);
    a.region.t0 = std::clamp(a.display_region[3] - 1, 0, a.nt - 1);
    a.region.t1 = std::clamp(a.display_region[4] - 1, 0, a.nt - 1);
    // A step is at least 1, since a loop over the region with step 0 would never advance.
    a.region.zinc = std::max(a.display_region[2], 1);
    a.region.tinc = std::max(a.display_region[5], 1);
}

// Copies the region into the fields' variables first, so that both a new and a reused dialog show
// the present values.
void show_details(void*) {
    App& a = app();
    show_region();
    if (!a.details) {
        a.details = WMInitDialogBox("Region Details", 0);
        // Static because the fields are given the addresses of these two, which must stay valid
        // after the function returns.
        static int lo = -1, step = 1;
        WMStartTable(2, 4, 0);
        WMAddInfoButton("Z (Start/End/Inc):   ", S("Region Z"));
        // Fields 0 to 2 are start, end and step for z, and 3 to 5 the same for time.
        // region_changed and show_region rely on this order.
        for (int k = 0; k < 3; ++k)
            WMAddIntField(&a.display_region[k], 1, 6, 12, &lo, &a.region_limits[0], &step,
                          region_changed, nullptr, 0, kGroup);
        WMAddInfoButton("Time (Start/End/Inc):", S("Region Time"));
        for (int k = 3; k < 6; ++k)
            WMAddIntField(&a.display_region[k], 1, 6, 12, &lo, &a.region_limits[1], &step,
                          region_changed, nullptr, 0, kGroup);
        WMEndTable();
        WMAddSeparator();
        WMAddDoneButton("Close", hide_cb, a.details, 0, 0);
    }
    WMUpdateGroup(kGroup);
    WMDisplayDialogBox(a.details, 0);
}

}  // namespace

// Gives back the polygon set and the display before leaving. If the set's lock can't be had, it
// reports that and returns with the program still running, so callers must not count on it to end
// the process. Without a set it quits at once.
void shape_quit(void*) {
    App& a = app();
    if (a.set.heads) {
        const int window = a.set.window;
        if (!polygon_lock_acquire(window)) {
            WMConfirmError("%s", "Could not get a lock on the polygon set");
            return;
        }
        detach_set();
        remove_labels();
        // The window may have been closed in the meantime, so the display is touched only if it
        // was in use and still exists.
        if (a.shown_window > 0 && IWIsWinExist(window) == 1) {
            WMCancelDisplayChange(kIn);
            IWDisplay(kIn);
        }
        polygon_lock_release(window);
    }
    quit_now();
}

// Called when the input window's display changes. The code is read only from a ClientMessage, as
// other X events hold different data in that place; a null event or another type counts as 0.
void display_changed(void*, XEvent* event) {
    App& a = app();
    const int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code == 681) {
        // The window is gone: nothing of it is left to redraw.
        a.shown_window = -1;
        shape_quit();
        // Needed because shape_quit comes back when it gets no lock; the code below would then
        // query a window that no longer exists.
        return;
    }
    // Once the correction dialog has been created, its polygon field follows the section on
    // display.
    if (a.correct) show_current_association();
    const int mode = IWRtColorMode(kIn);
    // Polygons and labels are redrawn here only when the colour mode differs from the remembered
    // one, not on each display change.
    if (mode != a.colour_mode && a.set.heads) {
        a.colour_mode = mode;
        polygon_display_all(a.set.heads, a.set.sections);
        draw_section_labels();
    }
}

// Makes hide_cb, which is local to this file, available as a callback to the other dialogs.
void hide_form(void* client) {
    hide_cb(client);
}

// The region as the Details fields show it: start and end 1-based, and
// the fields' upper limits for the current image.
void show_region() {
    // Reverses the shift made in region_changed: a region of z 0 to 9 is shown as 1 to 10. The
    // steps are shown unchanged.
    App& a = app();
    a.display_region[0] = a.region.z0 + 1;
    a.display_region[1] = a.region.z1 + 1;
    a.display_region[2] = a.region.zinc;
    a.display_region[3] = a.region.t0 + 1;
    a.display_region[4] = a.region.t1 + 1;
    a.display_region[5] = a.region.tinc;
    // Before an image is open the sizes may be 0; the limits are kept at 1 or more, the lowest
    // value for a 1-based field.
    a.region_limits[0] = std::max(a.nz, 1);
    a.region_limits[1] = std::max(a.nt, 1);
}

// Creates the main window in layout order, each WMNewRow starting the next line. The controls
// depend on one another: input comes first, then polygons, then building, then results, and those
// not yet usable start greyed out.
void build_window() {
    App& a = app();
    a.form = WMInit("ShapeAssembler");
    a.shell = WMshellparent(a.form);
    XtVaSetValues(a.shell, XmNtitle, "3D Object Builder", nullptr);
    WMSetMwmCloseCb(a.shell, ask_quit, nullptr);
    WMAdjustToFixedFont(0);

    // The label, mnemonic and accelerator arrays are matched by index, so the separator needs an
    // entry in each. Adding an item means changing all four, the count passed below and the cases
    // in file_menu_cb.
    static char* file_labels[] = {S("Load Object List"), S("Save Object List"), S("separator"),
                                  S("Quit")};
    static char* file_mn[] = {S("L"), S("S"), nullptr, S("Q")};
    static char* file_acc[] = {nullptr, nullptr, nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {nullptr, nullptr, nullptr, S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    4, &a.file_choice, file_menu_cb, nullptr, 0, kGroup);
    // The first menu creates the menu bar. Its parent is passed to the other menus so that they
    // join the same bar.
    Widget bar = XtParent(file);
    static char* measure_labels[] = {S("Table of 2D Measurements"), S("Table of 3D Measurements")};
    static char* measure_mn[] = {S("2"), S("3")};
    a.measure_menu =
        WMAddPulldownMenu(bar, "Measurements", "M", measure_labels, measure_mn, nullptr, nullptr, 2,
                          &a.measure_choice, measure_menu_cb, nullptr, 0, kGroup);
    static char* model_labels[] = {S("Save Solid Model"), S("Save String Of Points"),
                                   S("View Model")};
    static char* model_mn[] = {S("S"), S("P"), S("V")};
    a.model_menu = WMAddPulldownMenu(bar, "Model", "o", model_labels, model_mn, nullptr, nullptr, 3,
                                     &a.model_choice, model_menu_cb, nullptr, 0, kGroup);
    static char* help_labels[] = {S("On Window...")};
    static char* help_mn[] = {S("W")};
    Widget help = WMAddPulldownMenu(bar, "Help", "h", help_labels, help_mn, nullptr, nullptr, 1,
                                    &a.help_choice, help_menu_cb, nullptr, 0, 0);
    WMSetMenuHelpWidget(help);
    WMNewRow();

    WMStartTable(2, 2, 0);
    WMSetGetFileSrc("QEN_DEF_DIR:", "QEN_DEF_FILE_EXT:");
    WMAddGetFile("Input Image", a.directory, a.pattern, 256, 25, a.input, input_image_opened,
                 nullptr, 0, kInputGroup);
    WMSetGetFileSrc(nullptr, nullptr);
    a.polygon_button = WMAddFuncButton("Polygon Data", choose_polygon_data, nullptr, 0, 0);
    a.polygon_field =
        WMAddCharField(a.polygon_file, 256, 25, read_polygon_data, nullptr, 0, kInputGroup);
    WMEndTable();
    WMNewRow();
    WMAddFuncButton("Details...", show_details, nullptr, 0, 0);
    WMNewRow();
    // Captions and their fields in tables, so that the next row starts
    // below the taller fields.
    WMStartTable(1, 1 + kWaves, 0);
    WMAddInfoButton("Wavelengths:", S("SolidComposer Wavelengths"));
    // The wave index travels inside the callback's pointer argument. The toggles stay grey and
    // show "---" until input_image_opened knows which waves exist.
    for (int w = 0; w < kWaves; ++w) {
        a.wave_toggles[w] = WMAddToggleButton("---", &a.wave_selected[w], check_wave_exists,
                                              reinterpret_cast<void*>(intptr_t(w)), 0, kGroup);
        XtSetSensitive(a.wave_toggles[w], False);
    }
    WMEndTable();
    WMNewRow();
    WMAddToggleButton("Color Objects By Wave", &a.color_by_wave, nullptr, nullptr, 0, kGroup);
    WMNewRow();
    WMAddSeparator();
    WMAddInfoButton("Status:", nullptr);
    WMNewRow();
    a.status_list = WMAddScrolledList(nullptr, 0, 5, 40, 1, nullptr, nullptr, nullptr, 0);
    WMNewRow();
    WMStartTable(1, 2, 0);
    WMAddInfoButton("Maximum Z Gap:", S("SolidComposer MaximumZGap"));
    WMAddIntField(&a.max_z_gap, 1, 5, 9, nullptr, nullptr, nullptr, nullptr, nullptr, 0, kGroup);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    a.build_button = WMAddFuncButton("Build 3D Objects", build_button_cb, nullptr, 0, 0);
    a.correct_button = WMAddFuncButton("Correct...", correct_objects, nullptr, 0, 0);

    // Opening an input enables the polygon controls, a joined set or a polygon file that was read
    // enables building, and enable_results governs the rest.
    XtSetSensitive(a.polygon_button, False);
    XtSetSensitive(a.polygon_field, False);
    XtSetSensitive(a.build_button, False);
    enable_results(false);
}

}  // namespace shapeassembler::ui
