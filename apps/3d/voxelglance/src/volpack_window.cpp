// The "VolPack Rendering Options" dialog: built once, shown again on later
// calls; every change goes to the VolPack options and the change callback.
#include <Xm/Xm.h>

#include <cstdint>

#include "formkit/formkit.h"
#include "interactive.hpp"
#include "main_window.hpp"
#include "viewer.hpp"
#include "volpack_dialog.hpp"

namespace voxelglance {

namespace {

// Connects the VolPack options dialog's widgets to one static set of values. Each widget is given
// the address of its number in those values, and the callbacks read the numbers from there rather
// than from their arguments. A change runs through the matching volpack...Changed function, which
// stores the values and returns a flag; changed() passes that flag on for rendering. WMUpdateGroup
// then redraws the widgets registered under this group number, so clamped or linked values show.
// The values must be loaded before the form is built or shown.
constexpr int kDialogGroup = 1 << 10;

struct OptionsWindow {
    Widget form = nullptr;
    VolPackDialog values;
};

// The function-local static is built on the first call and keeps its address until exit, which the
// widgets rely on because they hold pointers into values.
OptionsWindow& dlg() {
    static OptionsWindow w;
    return w;
}

void changed(int flag) {
    volpack_props_changed_cb(flag);
}

void ramps_cb(void*) {
    changed(volpackRampsChanged(dlg().values));
    WMUpdateGroup(kDialogGroup);
}
// Adapts the float field's callback signature to ramps_cb. Both arguments can be dropped because
// all ramp nodes and values are stored together, whichever was edited.
void ramp_values_cb(void*, float*) {
    ramps_cb(nullptr);
}

void field_cb(void* client, float*) {
    // The client pointer is never dereferenced: it carries the row number itself, so the shininess
    // row arrives as the pointer value 3 and is cast back.
    changed(volpackFieldChanged(dlg().values, int(reinterpret_cast<intptr_t>(client))));
    WMUpdateGroup(kDialogGroup);
}

void slider_cb(void* client) {
    changed(volpackSliderChanged(dlg().values, int(reinterpret_cast<intptr_t>(client))));
    WMUpdateGroup(kDialogGroup);
}

// Skips the group refresh the other change callbacks do, since a toggle has no second widget
// showing its value.
void toggles_cb(void*) {
    changed(volpackTogglesChanged(dlg().values));
}

void defaults_cb(void*) {
    changed(volpackDefaults(dlg().values));
    WMUpdateGroup(kDialogGroup);
}

// Only hides the form. The pointer stays set, so the next show reuses the same widgets instead of
// building them again.
void close_cb(void*) {
    if (dlg().form) WMUndisplayDialogBox(dlg().form);
}

void credits_cb(void*) {
    WMShowInfo("%s",
               "VolPack Rendering\n\n"
               "Shaded renders use the VolPack volume rendering library,\n"
               "an implementation of the published shear-warp factorization\n"
               "of the viewing transformation.\n"
               "VolPack is used under the terms of its licence, a BSD-style\n"
               "licence that permits use with its copyright notice kept.");
}

Widget label(const char* text, const char* tip) {
    Widget w = WMAddInfoButton(text, nullptr);
    if (tip) WM_addtooltip(w, tip);
    return w;
}

void floatRow(int row, const char* text, const char* tip) {
    VolPackDialog& v = dlg().values;
    // The field receives the addresses of its limits, so they must outlive this call. One slot per
    // row keeps a later row from overwriting the limits of an earlier one.
    static VolPackRowRange ranges[kVolPackRows];
    ranges[row] = volpackRowRange(row);
    static int decimals = 2;
    void* client = reinterpret_cast<void*>(intptr_t(row));
    label(text, tip);
    WMAddFloatField(&v.value[row], 1, 6, 8, &ranges[row].low, &ranges[row].high, &decimals,
                    field_cb, client, 0, kDialogGroup);
    // The slider edits its own integer, not the float beside it; passing the same row as client
    // data lets either callback bring the other into step.
    WMAddHorSlider("", 200, 0, ranges[row].slider_max, &v.slider[row], slider_cb, client, nullptr,
                   nullptr, 0, kDialogGroup);
    WMNewRow();
}

void build() {
    OptionsWindow& w = dlg();
    VolPackDialog& v = w.values;
    w.form = WMInitDialogBox("VolPack Rendering Options", 0);
    // On failure the form stays null, which the caller checks; a later show then tries to build
    // again.
    if (!w.form) return;
    static int byte_low = 0, byte_high = 255;
    static float unit_low = 0, unit_high = 1;
    static int decimals = 2;
    label("Density Ramp Nodes",
          "Material density table nodes\n(range of 0-255). Used in calculating\nvoxel opacity.");
    // The count must match the array's length: 3 nodes for density here, 4 for gradient below.
    WMAddIntField(v.density_x, 3, 4, 3, &byte_low, &byte_high, nullptr, ramps_cb, nullptr, 0,
                  kDialogGroup);
    WMNewRow();
    label("Density Ramp Values",
          "Material density table values\n(range of 0.0 - 1.0). Used in "
          "calculating\nvoxel opacity.");
    WMAddFloatField(v.density_y, 3, 5, 8, &unit_low, &unit_high, &decimals, ramp_values_cb, nullptr,
                    0, kDialogGroup);
    WMNewRow();
    label("Gradient Ramp Nodes",
          "Material gradient table nodes\n(range of 0-255). Used in calculating\nvoxel opacity.");
    WMAddIntField(v.gradient_x, 4, 4, 3, &byte_low, &byte_high, nullptr, ramps_cb, nullptr, 0,
                  kDialogGroup);
    WMNewRow();
    label("Gradient Ramp Values",
          "Material gradient table values\n(range of 0.0 - 1.0). Used in "
          "calculating\nvoxel opacity.");
    WMAddFloatField(v.gradient_y, 4, 5, 8, &unit_low, &unit_high, &decimals, ramp_values_cb,
                    nullptr, 0, kDialogGroup);
    WMNewRow();
    floatRow(kAmbientRow, "Ambient Lighting", "Background light level of material");
    floatRow(kDiffuseRow, "Diffuse Lighting",
             "Light contribution of the\nlight source on a surface");
    floatRow(kSpecularRow, "Specular Highlights", "Surface hightlights from light source");
    floatRow(kShininessRow, "Object Shinyness", "Shinyness of surface material");
    floatRow(kLightXRow, "Light Source X Direction", "Direction of virtual light source");
    floatRow(kLightYRow, "Light Source Y Direction", "Direction of virtual light source");
    floatRow(kLightZRow, "Light Source Z Direction", "Direction of virtual light source");
    floatRow(kCueStartRow, "Depth Cueing Start Factor",
             "Density of simulated fog\nat the nearest point");
    floatRow(kCueDensityRow, "Depth Cueing Density", "Density of simulated fog");
    Widget t = WMAddToggleButton("Enable Depth Cueing", &v.depth_cueing, toggles_cb, nullptr, 0,
                                 kDialogGroup);
    WM_addtooltip(t,
                  "Simulate fog to make parts of\nthe scene darker as they get\nfurther from "
                  "the eye");
    t = WMAddToggleButton("Enable Lighting", &v.lighting, toggles_cb, nullptr, 0, kDialogGroup);
    WM_addtooltip(t, "Toggle the light source on/off");
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // The buttons hold no value to redraw, so they are given group 0 instead of the dialog's.
    WMAddDoneButton("Close", close_cb, nullptr, 0, 0);
    Widget d = WMAddFuncButton("Defaults", defaults_cb, nullptr, 0, 0);
    WM_addtooltip(d, "Reset to default values");
    WMAddFuncButton("VolPack Credits...", credits_cb, nullptr, 0, 0);
}

}  // namespace

}  // namespace voxelglance

using namespace voxelglance;

extern "C" void volpack_props_changed_cb(int flag) {
    volpackPropertiesChanged(flag);
    // The new properties are handed over first, so the redraw uses them. Only the first method
    // entry decides whether to redraw.
    if (render().method[0] == volspinner::kVolPack) reRenderInteractive();
}

extern "C" void show_volpack_options_cb(void*) {
    OptionsWindow& w = dlg();
    // Loading comes before building so that new widgets start from the current options; for an
    // existing form, the group update below brings the reloaded values to the screen.
    loadVolPackDialog(w.values);
    if (!w.form) build();
    if (!w.form) return;
    WMUpdateGroup(kDialogGroup);
    WMDisplayDialogBox(w.form, 0);
}
