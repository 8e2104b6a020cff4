// Solid and point models of the objects, and the start of the model viewer.
#include <algorithm>

#include "formkit/menus.h"
#include "imwin/window_interface.h"
#include "shape_app.hpp"
#include "shapeassembler/model_export.h"
#include "toolutils/talvanutils.h"

namespace shapeassembler::ui {

namespace {

// Converts pixel and section indices to world coordinates. The origin is added before the matrix
// is applied, so it goes through the matrix too.
Point3 world(float x, float y, float z) {
    const App& a = app();
    const float v[3] = {x * a.spacing[0] + a.origin[0], y * a.spacing[1] + a.origin[1],
                        z * a.spacing[2] + a.origin[2]};
    Point3 out{};
    IWVectorMatrixMult(a.inverse, v, out.data());
    return out;
}

// The world contour of polygon k (1-based) of section s; empty when the
// section no longer has it.
Contour member_contour(int s, int z, int k) {
    const std::vector<Polygon*> list = section_polygons(s, z);
    Contour out;
    // An empty contour still takes its place in the caller's list, and solid_member_text() then
    // leaves out the bands on either side of it.
    if (k < 1 || k > int(list.size())) return out;
    const Polygon* p = list[size_t(k - 1)];
    for (int i = 0; i < p->pointCount; ++i)
        out.push_back(world(p->points[i].x, p->points[i].y, float(z)));
    return out;
}

// For an image window the codes come from the window, and waves it leaves at 0 get spare codes;
// for a file they are derived from the wavelengths.
void wave_color_codes(int codes[5]) {
    App& a = app();
    std::fill(codes, codes + 5, 0);
    if (is_window_name(a.input)) {
        IWRtImgColor(kIn, codes);
        fill_free_colour_codes(a.nw, codes);
    } else {
        wave_color_codes_from_waves(a.waves, a.nw, codes);
    }
}

// Only raises the flag. save_model() notices it after its next process_pending().
void cancel_vol_save(void* client) {
    *static_cast<int*>(client) = 1;
}

void show_saving_window() {
    App& a = app();
    // The dialog is built once and reused. Its button keeps the address of cancel_save, so the
    // flag is cleared on each showing or an earlier cancel would stop the new save.
    if (!a.saving) {
        a.saving = WMInitDialogBox("Saving Model", 0);
        WMAddInfoButton("Saving Model File... Choose Cancel to abort.", nullptr);
        WMNewRow();
        WMAddSeparator();
        WMAddFuncButton("Cancel", cancel_vol_save, &a.cancel_save, 0, 0);
    }
    a.cancel_save = 0;
    WMDisplayDialogBox(a.saving, 0);
    WMInstallWaitCursor(nullptr);
}

void hide_saving_window() {
    App& a = app();
    WMResetCursor(nullptr);
    if (a.saving) WMUndisplayDialogBox(a.saving);
}

void save_model(bool solid) {
    App& a = app();
    // Cleared before the first early return, so view_model() refuses until this save has
    // completed.
    a.model_saved = false;
    if (!any_objects()) {
        WMShowWarning("%s", "No Objects Yet!");
        return;
    }
    if (!choose_output(solid ? "Save Solid Model File" : "Save Points Model File",
                       solid ? "SOL" : "PTS"))
        return;
    int codes[5] = {};
    if (a.color_by_wave) wave_color_codes(codes);
    // Copied from the shared buffer, so a callback run by process_pending() cannot change the
    // target midway.
    const std::string path = a.output;
    if (!a.set.heads) return;
    // The window is remembered so that the release matches the acquire. Between the two the loops
    // leave by break, never by return, or the lock would stay held.
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    if (solid) show_saving_window();
    // The whole model is gathered in memory and reaches the disk only at the end, so a cancelled
    // save leaves an existing file as it was.
    std::string text = model_header(world(float(a.nx / 2), float(a.ny / 2), float(a.nz / 2)));
    bool cancelled = false;
    for (const PairKey& pair : region_pairs()) {
        const std::vector<BuiltObject>& list = a.objects[pair];
        if (list.empty()) continue;
        text += format("wave %d time %d\n", pair.first, pair.second);
        // Objects are written in number order whatever their order in the list, and gaps are
        // passed over: numbers 3 and 1 come out as 1, then 3.
        int highest = 0;
        for (const BuiltObject& o : list) highest = std::max(highest, o.number);
        for (int n = 1; n <= highest && !cancelled; ++n) {
            auto it = std::find_if(list.begin(), list.end(),
                                   [n](const BuiltObject& o) { return o.number == n; });
            if (it == list.end()) continue;
            text += model_object_line(n, object_colour(a.color_by_wave, codes, pair.first, n));
            // Collected before any text is made, because the solid text of member k also needs
            // contour k + 1.
            std::vector<Contour> contours;
            for (const ObjectMember& m : it->members)
                contours.push_back(member_contour(m.section, m.z, m.polygon));
            if (solid) text += "poltype 4\n";
            for (size_t k = 0; k < contours.size(); ++k) {
                text += solid ? solid_member_text(contours, k) : points_member_text(contours[k]);
                if (!solid) continue;
                hold_save_for_test();
                // Lets a click on Cancel be handled between members. The flag then ends the member
                // loop, the object loop through its condition, and the pair loop.
                process_pending();
                if (a.cancel_save) {
                    cancelled = true;
                    break;
                }
            }
        }
        if (cancelled) break;
    }
    polygon_lock_release(window);
    if (solid) hide_saving_window();
    if (cancelled) {
        WMPostInfo("File Save Canceled. Output File Removed.", 2);
        return;
    }
    text += "end\n";
    if (!write_file_atomically(path, text)) {
        WMShowWarning("Unable To Save To File %s", path.c_str());
        return;
    }
    add_status("Saved To File " + path);
    WMPostInfo(("Saved To File " + path).c_str(), 2);
    a.model_saved = true;
}

// Relies on a.output still naming the file that save_model() wrote.
void view_model() {
    App& a = app();
    if (!a.model_saved) {
        WMShowWarning("%s", "You must save the model file first.");
        return;
    }
    QENExeAppl("ModelTrace3D", a.output, nullptr);
}

}  // namespace

void model_menu_cb(void*) {
    switch (app().model_choice) {
        case 0:
            save_model(true);
            break;
        case 1:
            save_model(false);
            break;
        case 2:
            view_model();
            break;
    }
}

}  // namespace shapeassembler::ui
