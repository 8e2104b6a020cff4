// The range dialogs of the Edit menu and the guide settings dialog.

#include <algorithm>
#include <cstdio>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/window_pixels.h"

namespace roisketch {

namespace {

// Builds the dialogs for deleting a range, propagating polygons and guide settings, and keeps
// their fields in step with the toggles. The two range dialogs edit the same Range from range(),
// so values set in one are seen by the other. Widgets write straight into that state through
// pointers; the callbacks then adjust sensitivity and refresh fields by group number, 8 for the
// toggles and source menu, 32 for ranges and wave boxes. The "Do It" buttons take a SetLock before
// they change polygons. Small integers such as menu ids travel to the callbacks packed in the
// client pointer.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// ---- Delete Range ----

struct DeleteRange {
    // Widgets of the dialog built last, and the limits its integer fields point to. The fields get
    // addresses, so these must outlive the dialog, which is why the one instance is global.
    Widget zRange = nullptr, tRange = nullptr;
    int zMax = 0, tMax = 0, step = 1, zero = 0;
};
DeleteRange g_delete;

// Makes the Z, Time and Wave toggles exclusive; client is the index 0, 1 or 2 of the one clicked.
// The time range stays editable for Z as well as for Time, the Z range for Z alone, and Wave greys
// out both.
void delete_toggle_cb(void* client) {
    Range& r = range();
    int k = int(intptr_t(client));
    int* toggles[3] = {&r.zOn, &r.tOn, &r.wOn};
    // Switching a toggle off leaves the others and the sensitivities alone.
    if (!*toggles[k]) return;
    for (int i = 0; i < 3; ++i)
        if (i != k) *toggles[i] = 0;
    WMUpdateGroup(32);
    WMUpdateGroup(8);
    if (g_delete.zRange) WMSetSensitiveField(g_delete.zRange, k == 0);
    if (g_delete.tRange) WMSetSensitiveField(g_delete.tRange, k <= 1);
}

void delete_do_it_cb(void*) {
    // The lock object lives to the end of the callback, so it covers the whole deletion; if it
    // tests false, nothing is deleted.
    SetLock lock;
    if (lock) delete_range();
}

void close_dialog_cb(void* client) {
    WMUndisplaySubMenu(int(intptr_t(client)));
}

// ---- Propogate Polygons ----

struct Propagate {
    // An id of -1 means not built yet. Later calls of propagate_dialog reuse the widgets kept here
    // and only renew the limits and the source.
    int id = -1;
    Widget zSource = nullptr, tSource = nullptr, wSource = nullptr;
    Widget zRange = nullptr, tRange = nullptr, zToggle = nullptr, waves[5] = {};
    Widget doIt = nullptr;
    int zMax = 0, tMax = 0, wMax = 0, step = 1, zero = 0;
};
Propagate g_prop;

// Client 0 to 2 comes from the toggles, 3 or -3 from propagate_dialog when it opens. The sign of
// the 3 makes no difference: r.source decides.
void range_toggle_cb(void* client) {
    Range& r = range();
    int which = int(intptr_t(client));
    if (which == 3 || which == -3) {
        bool from_template = r.source == 2;
        for (Widget w : {g_prop.zSource, g_prop.tSource, g_prop.wSource})
            if (w) WMSetSensitiveField(w, !from_template);
        // With the template as source the destination fields keep their present sensitivity;
        // otherwise they are brought in line with the toggles below.
        if (from_template) return;
    }
    if (g_prop.zRange) WMSetSensitiveField(g_prop.zRange, r.zOn);
    if (g_prop.tRange) WMSetSensitiveField(g_prop.tRange, r.tOn);
    for (Widget w : g_prop.waves)
        if (w) WMSetSensitiveField(w, r.wOn);
}

// Only "Current Section" (0) leaves the Z source, Z range and Z toggle usable. Choosing the stack
// (1) also switches zOn off, and the group update shows that on the toggle.
void source_cb(void*) {
    Range& r = range();
    bool section = r.source == 0;
    if (r.source == 1) r.zOn = 0;
    for (Widget w : {g_prop.zSource, g_prop.zRange, g_prop.zToggle})
        if (w) WMSetSensitiveField(w, section);
    WMUpdateGroup(8);
}

void set_all_cb(void*) {
    Editor& e = ed();
    Range& r = range();
    r.zRange[0] = 0;
    r.zRange[1] = e.nz - 1;
    r.tRange[0] = 0;
    r.tRange[1] = e.nt - 1;
    // Waves the image lacks are cleared: with nw = 3 the boxes become 1, 1, 1, 0, 0.
    for (int i = 0; i < 5; ++i) r.waves[i] = i < e.nw;
    r.zOn = r.tOn = r.wOn = 1;
    WMUpdateGroup(32);
    WMUpdateGroup(8);
    // Assigning the toggles in code does not run their callback, so it is called by hand; 0 skips
    // the source part and only updates the destination fields.
    range_toggle_cb(reinterpret_cast<void*>(intptr_t(0)));
}

// Shows the chosen source section in the image window as soon as one of the source fields changes.
// The call takes the wave before the time.
void source_section_cb(void*) {
    Range& r = range();
    IWAlDisSec_ZWT(1, r.z, r.w, r.t);
    IWDisplay(1);
}

// ---- guide settings ----

int g_guide = -1;
// One row per wave: [i][0] is the label, [i][1] the threshold field. Null until the dialog is
// built, hence the tests before use.
Widget g_thresholdRows[5][2] = {};
int g_boxMin = 3, g_boxMax = 25, g_boxStep = 1, g_decimals = 3;
float g_zero = 0;

void update_guide_style(void*) {
    Editor& e = ed();
    for (int i = 0; i < 5; ++i) {
        // A row is live only for the second menu entry, "Threshold", and for a wave the image has.
        // With nw = 2, rows 0 and 1 can be edited and rows 2 to 4 are grey.
        bool on = e.guide.method == 1 && i < e.nw;
        if (on && g_thresholdRows[i][0]) {
            float value = 0;
            IMRtWav2(1, i, &value);
            // A wavelength with a special tag is labelled by the tag, another by its value without
            // decimals, so 528 reads "Wave 528". Rows that are off keep the label they had.
            if (const char* tag = IWRtSpecialWavelengthTag(int(value)))
                WMChangeText(g_thresholdRows[i][0], "Wave %s", tag);
            else
                WMChangeText(g_thresholdRows[i][0], "Wave %.0f", double(value));
        }
        for (Widget w : g_thresholdRows[i])
            if (w) WMSetSensitiveField(w, on);
    }
}

}  // namespace

void delete_range_dialog() {
    Editor& e = ed();
    Range& r = range();
    DeleteRange& d = g_delete;
    // Section indices start at 0, so 30 sections give a highest index of 29; the lower bound keeps
    // a count of 0 from giving -1. The ranges then start out covering the full Z and time extent.
    d.zMax = std::max(0, e.nz - 1);
    d.tMax = std::max(0, e.nt - 1);
    r.zRange[0] = 0;
    r.zRange[1] = d.zMax;
    r.tRange[0] = 0;
    r.tRange[1] = d.tMax;
    int id = WMInitSubMenu("Delete Range");
    WMStartTable(3, 3, 0);
    WMAddToggleButton("", &r.zOn, delete_toggle_cb, reinterpret_cast<void*>(intptr_t(0)), 0, 8);
    WMAddInfoButton("Z:", S("RoiSketch clear_part"));
    WMSetIntFieldOffset(1);
    d.zRange =
        WMAddIntField(r.zRange, 2, 16, 18, &d.zero, &d.zMax, &d.step, nullptr, nullptr, 0, 32);
    WMAddToggleButton("", &r.tOn, delete_toggle_cb, reinterpret_cast<void*>(intptr_t(1)), 0, 8);
    WMAddInfoButton("Time:", S("RoiSketch clear_part"));
    d.tRange =
        WMAddIntField(r.tRange, 2, 16, 18, &d.zero, &d.tMax, &d.step, nullptr, nullptr, 0, 32);
    WMSetIntFieldOffset(0);
    WMAddToggleButton("", &r.wOn, delete_toggle_cb, reinterpret_cast<void*>(intptr_t(2)), 0, 8);
    WMAddInfoButton("Wave:", S("RoiSketch clear_part"));
    WMStartForm(0, "waves");
    for (int i = 0; i < 5; ++i) WMAddToggleButton("", &r.waves[i], nullptr, nullptr, 0, 32);
    WMEndForm();
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddFuncButton("Close", close_dialog_cb, reinterpret_cast<void*>(intptr_t(id)), 0, 0);
    WMAddFuncButton("Do It", delete_do_it_cb, nullptr, 0, 0);
    WMAddHelpButton("ClearPolygons");
    WMDisplaySubMenu(id);
    // The dialog opens in Z mode. The callback needs zOn set before the call, or it would return
    // at once; it then clears the other two toggles and sets the field sensitivities.
    r.zOn = 1;
    delete_toggle_cb(reinterpret_cast<void*>(intptr_t(0)));
}

// Builds the dialog on the first call only. Later calls keep the ranges and toggles the user left,
// while the limits, the source menu and the sensitivities are set each time.
void propagate_dialog() {
    Editor& e = ed();
    Range& r = range();
    Propagate& p = g_prop;
    // The field limits follow the image bound now.
    p.zMax = std::max(0, e.nz - 1);
    p.tMax = std::max(0, e.nt - 1);
    p.wMax = std::max(0, e.nw - 1);
    if (p.id < 0) {
        read_display();
        r.z = e.dz;
        // When all waves are shown together there is no single current one, so wave 0 is taken as
        // the source.
        r.w = e.allMode ? 0 : e.dw;
        r.t = e.dt;
        for (int i = 0; i < 5; ++i) r.waves[i] = i == r.w;
        r.zRange[0] = 0;
        r.zRange[1] = p.zMax;
        r.tRange[0] = 0;
        r.tRange[1] = p.tMax;
        // At most one destination toggle starts on, the first dimension with more than one section
        // in the order Z, time, wave. An image with nz = 1, nt = 10 and nw = 3 starts with time
        // alone.
        r.zOn = e.nz >= 2;
        r.tOn = !r.zOn && e.nt >= 2;
        r.wOn = !r.zOn && !r.tOn && e.nw >= 2;
        p.id = WMInitSubMenu("Propogate Polygons");
        WMAddToolTipToWidget(WMAddBoldLabel("Polygon Source:"), "%s",
                             "Copy polygons \"From\" this source");
        // Static because the menu is handed the array itself; the entry order fixes the meaning of
        // r.source: 0 section, 1 stack, 2 template.
        static char* sources[] = {S("Current Section"), S("Current Stack"), S("Template")};
        WMAddOptionMenu(sources, 3, &r.source, source_cb, nullptr, 0, 8);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMStartTable(4, 5, 0);
        WMAddBoldLabel("From");
        WMAddInfoButton("-->", nullptr);
        WMAddBoldLabel(" ");
        WMAddBoldLabel("To");
        WMAddToolTipToWidget(WMAddFuncButton("Set All", set_all_cb, nullptr, 0, 0), "%s",
                             "Set destination to be\nall sections");
        WMSetIntFieldOffset(1);
        WMAddToolTipToWidget(WMAddInfoButton("Z:", nullptr), "%s",
                             "Set destination Z section range");
        p.zSource = WMAddIntField(&r.z, 1, 5, 5, &p.zero, &p.zMax, &p.step, source_section_cb,
                                  nullptr, 0, 1);
        p.zToggle = WMAddToggleButton("", &r.zOn, range_toggle_cb,
                                      reinterpret_cast<void*>(intptr_t(0)), 0, 8);
        WMAddToolTipToWidget(p.zToggle, "%s", "Toggle On to copy to a\nrange of Z sections");
        WMAddInfoButton("Z:", nullptr);
        p.zRange =
            WMAddIntField(r.zRange, 2, 13, 12, &p.zero, &p.zMax, &p.step, nullptr, nullptr, 0, 32);
        WMAddToolTipToWidget(WMAddInfoButton("Time:", nullptr), "%s",
                             "Set destination Time Point range");
        p.tSource = WMAddIntField(&r.t, 1, 5, 5, &p.zero, &p.tMax, &p.step, source_section_cb,
                                  nullptr, 0, 1);
        WMAddToolTipToWidget(WMAddToggleButton("", &r.tOn, range_toggle_cb,
                                               reinterpret_cast<void*>(intptr_t(1)), 0, 8),
                             "%s", "Toggle On to copy to a\nrange of Time Points");
        WMAddInfoButton("Time:", nullptr);
        p.tRange =
            WMAddIntField(r.tRange, 2, 13, 12, &p.zero, &p.tMax, &p.step, nullptr, nullptr, 0, 32);
        WMAddToolTipToWidget(WMAddInfoButton("Wave:", nullptr), "%s",
                             "Set destination Wavelengths (channels)");
        p.wSource = WMAddIntField(&r.w, 1, 5, 5, &p.zero, &p.wMax, &p.step, source_section_cb,
                                  nullptr, 0, 1);
        WMSetIntFieldOffset(0);
        WMAddToolTipToWidget(WMAddToggleButton("", &r.wOn, range_toggle_cb,
                                               reinterpret_cast<void*>(intptr_t(2)), 0, 8),
                             "%s", "Toggle On to copy to\nselected Wavelengths (channels)");
        WMAddInfoButton("Wave:", nullptr);
        WMStartForm(0, "waves");
        for (int i = 0; i < 5; ++i)
            p.waves[i] = WMAddToggleButton("", &r.waves[i], nullptr, nullptr, 0, 32);
        WMEndForm();
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddToolTipToWidget(WMAddFuncButton("Close", close_dialog_cb,
                                             reinterpret_cast<void*>(intptr_t(p.id)), 0, 0),
                             "%s", "Close the Propogate Polygons tool");
        p.doIt = WMAddFuncButton("Do It", propagate_do_it_cb, nullptr, 0, 0);
        WMAddToolTipToWidget(p.doIt, "%s", "Propogate Polygons");
        WMAddHelpButton("CopyPolygons");
    }
    WMDisplaySubMenu(p.id);
    WMUpdateGroup(1);
    WMUpdateGroup(32);
    // Reset on each opening: the template when the editor is in template mode, else the current
    // section. It is assigned in code, so range_toggle_cb is called afterwards to set the source
    // fields.
    r.source = e.templ ? 2 : 0;
    WMUpdateGroup(8);
    range_toggle_cb(reinterpret_cast<void*>(intptr_t(e.templ ? 3 : -3)));
}

void propagate_do_it_cb(void*) {
    Range& r = range();
    if (g_prop.doIt) WMChangeText(g_prop.doIt, "%s", "Working.");
    WMInstallWaitCursor(nullptr);
    {
        // The inner block ends the lock object's life before the cursor and the button text are
        // restored. If the lock tests false nothing is copied, yet the button still returns to "Do
        // It".
        SetLock lock;
        if (lock) {
            // The argument separates only the template (0) from the image sources (1); section and
            // stack both pass 1.
            propagate(r.source == 2 ? 0 : 1);
            display_change_update(1);
        }
    }
    WMResetCursor(nullptr);
    if (g_prop.doIt) WMChangeText(g_prop.doIt, "%s", "Do It");
}

void guide_dialog() {
    Editor& e = ed();
    // Built once and then shown again by its id. The fields are bound to e.guide and e.thresholds,
    // so edits land there directly, with no "Do It" step.
    if (g_guide < 0) {
        g_guide = WMInitSubMenu("Guided Polygon Select Parameters");
        WMStartTable(3, 2, 0);
        WMAddInfoButton("Guide Method", nullptr);
        static char* methods[] = {S("Maximum Gradient"), S("Threshold")};
        WMAddOptionMenu(methods, 2, &e.guide.method, update_guide_style, nullptr, 0, 0);
        WMAddInfoButton("Guide Box", nullptr);
        WMAddIntField(&e.guide.box, 1, 4, 6, &g_boxMin, &g_boxMax, &g_boxStep, nullptr, nullptr, 0,
                      0);
        WMAddInfoButton("Weight Center of Box More", nullptr);
        WMAddToggleButton("", &e.guide.weight, nullptr, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddBoldLabel("Guide Thresholds:");
        WMNewRow();
        WMStartTable(5, 2, 0);
        for (int i = 0; i < 5; ++i) {
            g_thresholdRows[i][0] = WMAddInfoButton("Wave -----", nullptr);
            g_thresholdRows[i][1] = WMAddFloatField(&e.thresholds[i], 1, 10, 12, &g_zero, &g_zero,
                                                    &g_decimals, nullptr, nullptr, 0, 256);
        }
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddFuncButton("Close", close_dialog_cb, reinterpret_cast<void*>(intptr_t(g_guide)), 0, 0);
        WMAddHelpButton("GuideMethod");
    }
    // Run on each opening, since the number of waves and their wavelengths may differ from those
    // of the window bound last time.
    update_guide_style(nullptr);
    WMDisplaySubMenu(g_guide);
}

}  // namespace roisketch
