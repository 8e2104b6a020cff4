// The option dialogs of the task rows. Each kind's dialog is built once and
// edits a working copy of the link's option record; "Done" copies it back.
// Controls that supply a default also store it in the user settings.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "task_internal.hpp"
#include "toolutils/talvanutils.h"
#include "vaultex/vaultex_access.h"
#include "vaultex/vaultex_utils.h"

namespace postprocess {

namespace {

// One built dialog: its form and its controls by label.
struct Dialog {
    // Stays null until show_task_dialog first opens the kind. The Save to WDS entry never sets it,
    // because that dialog keeps its form in wds_form.
    Widget form = nullptr;
    // The keys are plain strings repeated across this code. An input whose row has a text label
    // uses the prefix "field:", so label and input can both be stored. A misspelled key is not
    // reported: control() returns null and sensitive() then does nothing.
    std::map<std::string, Widget> controls;
};

// A std::map keeps its elements at fixed addresses when others are inserted. The pointers building
// and shown depend on that, so a container that moves its elements would leave them dangling.
std::map<int, Dialog> dialogs;
// Set just while show_task_dialog runs a build function, so that keep() knows which dialog
// receives the controls.
Dialog* building = nullptr;
// Points into dialogs, or is null when no dialog from that map is open. The Save to WDS form is
// not tracked here.
Dialog* shown = nullptr;
// The link that receives the edited record. It is borrowed, not owned, so it has to outlive the
// open dialog; closing the dialog resets it to null.
TaskLink* editing = nullptr;

// Registers a control under its label in the dialog being built and passes the widget through, so
// it can wrap a creation call. Outside a build, or for a null widget, nothing is stored. Reusing a
// label replaces the earlier entry.
Widget keep(const std::string& label, Widget w) {
    if (building && w) building->controls[label] = w;
    return w;
}

// Takes a double so one helper serves both fractions and integer flags: "%.2f" with 12.5 stores
// "12.50", and "%.0f" with a flag of 1 stores "1". The format must therefore expect exactly one
// double. The user configuration is saved at once, without waiting for "Done".
void store_setting(const char* key, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    IWSetConfig(key, text);
    IWSaveUserConfig();
}

// Uses find() at both levels rather than operator[], so asking about a dialog that was never built
// returns null and adds no empty entry.
Widget control(int kind, const char* label) {
    auto d = dialogs.find(kind);
    if (d == dialogs.end()) return nullptr;
    auto c = d->second.controls.find(label);
    return c == d->second.controls.end() ? nullptr : c->second;
}

// Makes the widgets show the current contents of the working copy. It is needed whenever code,
// rather than the user, has changed the bound variables.
void refresh(int kind) {
    auto d = dialogs.find(kind);
    if (d == dialogs.end()) return;
    for (auto& [label, w] : d->second.controls) WMUpdateField(w);
}

// A kind that is not built, or an unknown label, is ignored. show_task_dialog relies on this when
// it runs the sensitivity functions of several kinds in a row.
void sensitive(int kind, const char* label, bool on) {
    if (Widget w = control(kind, label)) WMSetSensitiveField(w, on ? 1 : 0);
}

// Drops the connection to the link without copying anything back, so edits that were not confirmed
// with "Done" do not reach the link. Calling it with nothing open is harmless.
void close_dialog() {
    if (shown) WMUndisplayDialogBox(shown->form);
    shown = nullptr;
    editing = nullptr;
}

// Working copies, one per kind; "Done" writes them back to the link.
CropTaskOptions crop;
// These records have static storage because the controls are bound to the addresses of their
// members when a form is built. Later openings load another link's record into the same memory, so
// the records must not be moved or reallocated.
ProjectionTaskOptions projection;
VolumeTaskOptions volume;
StitchTaskOptions stitch;
ExportTaskOptions exporting;
CustomTaskOptions custom;
// Separate from the custom record because the program path lives in the link's program1 member,
// not in its options. It is loaded and written back by its own copy steps.
char custom_program[256];
ChromaticTaskOptions chromatic;
// Nonzero while the chromatic table has edits that chromatic_save has not stored; chromatic_done
// asks about them.
int chromatic_changed = 0;

// Copies the record byte for byte, so T must be the plain record type that the link's options
// point to, and must be trivially copyable. The copy has to come before close_dialog, which clears
// editing.
template <typename T>
void done_copy(T& working) {
    if (editing && editing->options) std::memcpy(editing->options, &working, sizeof working);
    close_dialog();
}

// Fields take their limits by pointer, so the values are kept in static slots that outlast the
// build functions. Each slot belongs to one field, or to several fields with equal limits. Reusing
// a slot with another value would change the limit behind the earlier field's pointer. Integer
// slots 0 to 7 are all taken, so another integer range needs a larger array.
int field_min_i[8], field_max_i[8];
float field_min_f[16], field_max_f[16];
// The decimal counts that dec() can hand out by address. A count must be listed here before a
// field can use it.
int decimals[6] = {0, 1, 2, 4, 5, 6};

// Stores the limit and returns its address for the field call. The slot is not range checked, and
// the same holds for the three helpers that follow.
int* imin(int slot, int v) {
    field_min_i[slot] = v;
    return &field_min_i[slot];
}
int* imax(int slot, int v) {
    field_max_i[slot] = v;
    return &field_max_i[slot];
}
float* fmin(int slot, float v) {
    field_min_f[slot] = v;
    return &field_min_f[slot];
}
float* fmax(int slot, float v) {
    field_max_f[slot] = v;
    return &field_max_f[slot];
}
// Looks the count up in the shared table, so dec(2) returns the address of the element holding 2.
// A count that is not listed, such as 3, falls back to the first element and gives 0 decimals.
int* dec(int n) {
    for (int& d : decimals)
        if (d == n) return &d;
    return &decimals[0];
}

}  // namespace

// Opens a nested form so that the controls added next share one line. Every call needs a matching
// end_row, or later controls would land inside this row.
void start_row() {
    WMStartForm(0, "row");
}

// Closes the nested form first and then moves on, so the line break applies to the enclosing
// dialog and not to the row.
void end_row() {
    WMEndForm();
    WMNewRow();
}

namespace {

// ---- crop ----

void crop_sensitivity() {
    // The typed border has a use only when the rolloff is not taken from deconvolution, so the
    // label and its input are greyed together.
    sensitive(TASK_CROP, "Specified border (pixels)", !crop.rolloff_from_decon);
    sensitive(TASK_CROP, "field:Specified border (pixels)", !crop.rolloff_from_decon);
}

void build_crop() {
    keep("Keep uncropped image",
         WMAddToggleButton("Keep uncropped image", &crop.keep_input, nullptr, nullptr, 0, 0));
    WMAddToolTip("Keep both the cropped and uncropped version");
    WMNewRow();
    keep("Crop Border Rolloff from Deconvolution",
         WMAddToggleButton(
             "Crop Border Rolloff from Deconvolution", &crop.rolloff_from_decon,
             [](void*) { crop_sensitivity(); }, nullptr, 0, 0));
    WMAddToolTip(
        "Use the Border Rolloff from a\nDeconvolution task in this chain\nor calculate the "
        "default rolloff.");
    WMNewRow();
    start_row();
    keep("Specified border (pixels)", WMAddBoldLabel("Specified border (pixels)"));
    WMAddToolTip("Specify the number of border pixels to crop");
    // Integer slot 0 limits the border to 0 through 1000 pixels.
    keep("field:Specified border (pixels)",
         WMAddIntField(&crop.num_pixels, 1, 6, 6, imin(0, 0), imax(0, 1000), nullptr, nullptr,
                       nullptr, 0, 0));
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(crop); }, nullptr, 0, 0));
}

// ---- quick projection ----

char* projection_methods[] = {const_cast<char*>("Sum"), const_cast<char*>("Average"),
                              const_cast<char*>("MaxIntensity")};

// The menu writes the index of the chosen entry into projection.method: 0 for Sum, 1 for Average,
// 2 for MaxIntensity. Reordering the names would change the meaning of records that already hold
// an index.
void build_projection() {
    start_row();
    WMAddBoldLabel("Projection Method");
    keep("Projection Method",
         WMAddOptionMenu(projection_methods, 3, &projection.method, nullptr, nullptr, 0, 0));
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(projection); }, nullptr, 0, 0));
}

// ---- volume rendering ----

char* volume_methods[] = {const_cast<char*>("Additive"), const_cast<char*>("MaxIntensity"),
                          const_cast<char*>("Progressive"), const_cast<char*>("VolPack")};
// The order is tied to the case numbers in compute_rotation_steps and to kCustomRotation. Insert
// or move an entry only together with those.
char* rotation_styles[] = {const_cast<char*>("360 Around X"), const_cast<char*>("180 Around X"),
                           const_cast<char*>("360 Around Y"), const_cast<char*>("180 Around Y"),
                           const_cast<char*>("Around /"),     const_cast<char*>("Around \\"),
                           const_cast<char*>("Custom")};
// Index of "Custom" in rotation_styles. With this style the angle steps belong to the user and are
// not recalculated.
constexpr int kCustomRotation = 6;

}  // namespace

// Derives the angle steps per frame, in degrees, from the rotation style and the frame count. Full
// turns divide 360 by n, because a frame at 360 would repeat the first one. Half turns divide 180
// by n - 1, so that the last frame lands on 180. With 36 frames a full turn steps by 10 degrees;
// with 19 frames a half turn also steps by 10.
void compute_rotation_steps(VolumeTaskOptions& v) {
    const int n = v.num_frames;
    // Fewer than two frames describe no rotation, and n = 1 would divide by zero in the half-turn
    // cases. The existing steps are left as they are, as they are for the custom style.
    if (n < 2 || v.rotation_style == kCustomRotation) return;
    const float d = 360.0f / float(n);
    // Component for the diagonal styles: two equal parts whose combined length is d. For d = 10 it
    // is the square root of 50, about 7.07.
    const float root = std::sqrt(d * d / 2.0f);
    // Clears all three axes first, so a step left over from the previous style cannot combine with
    // the new one.
    v.dx = v.dy = v.dz = 0;
    switch (v.rotation_style) {
        case 0:
            v.dx = d;
            break;
        case 1:
            v.dx = 180.0f / float(n - 1);
            break;
        case 2:
            // Rotations around Y use a negative step, here and in the half-turn case below.
            v.dy = -d;
            break;
        case 3:
            v.dy = -180.0f / float(n - 1);
            break;
        case 4:
            // The two diagonals differ only in the sign of the Y step: equal signs for "Around /",
            // opposite signs for "Around \".
            v.dx = v.dy = root;
            break;
        case 5:
            v.dx = root;
            v.dy = -root;
            break;
        default:
            break;
    }
}

namespace {

// Runs when the style or the frame count changes. The steps are computed into the working copy, so
// the fields have to be refreshed to show them.
void volume_recompute(void*) {
    compute_rotation_steps(volume);
    refresh(TASK_VOLUME_RENDERING);
}

// A typed step no longer matches a preset, so the style switches to Custom. Without this, the next
// change of the frame count would overwrite the typed value through volume_recompute.
void volume_step_typed(void*, float*) {
    volume.rotation_style = kCustomRotation;
    WMUpdateField(control(TASK_VOLUME_RENDERING, "Rotation Style"));
}

void build_volume() {
    start_row();
    WMAddBoldLabel("Volume Rendering Method");
    keep("Volume Rendering Method",
         WMAddOptionMenu(volume_methods, 4, &volume.method, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Rotation Style");
    keep("Rotation Style", WMAddOptionMenu(rotation_styles, 7, &volume.rotation_style,
                                           volume_recompute, nullptr, 0, 0));
    end_row();
    // The two arrays run in parallel: steps[i] is the variable edited by the field labelled
    // labels[i].
    float* steps[] = {&volume.dx, &volume.dy, &volume.dz};
    const char* labels[] = {"X Rotation Angle Step", "Y Rotation Angle Step",
                            "Z Rotation Angle Step"};
    for (int i = 0; i < 3; ++i) {
        start_row();
        WMAddBoldLabel(labels[i]);
        // All three fields share float slot 0, which works because their limits are the same, -360
        // to 360.
        keep(std::string("field:") + labels[i],
             WMAddFloatField(steps[i], 1, 8, 10, fmin(0, -360), fmax(0, 360), dec(2),
                             volume_step_typed, nullptr, 0, 0));
        end_row();
    }
    start_row();
    WMAddBoldLabel("Number of Frames");
    // The minimum of 1 is allowed although compute_rotation_steps ignores it; the steps then keep
    // their previous values.
    keep("field:Number of Frames",
         WMAddIntField(&volume.num_frames, 1, 6, 6, imin(1, 1), imax(1, 2000), nullptr,
                       volume_recompute, nullptr, 0, 0));
    end_row();
    keep("AutoScale Intensities",
         WMAddToggleButton("AutoScale Intensities", &volume.autoscale, nullptr, nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddBoldLabel("Progressive Threshold");
    keep("field:Progressive Threshold",
         WMAddIntField(&volume.progressive_threshold, 1, 6, 6, imin(2, 1), imax(2, 255), nullptr,
                       nullptr, nullptr, 0, 0));
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(volume); }, nullptr, 0, 0));
}

// ---- stitch ----

char* interp_methods[] = {const_cast<char*>("Nearest Neighbor"), const_cast<char*>("Bilinear")};
char* stitch_styles[] = {const_cast<char*>("Automatic"), const_cast<char*>("By Time"),
                         const_cast<char*>("By Z")};
// Index 0 is plus and index 1 is minus; polarity_cb turns the index into a signed factor.
char* polarities[] = {const_cast<char*>("+"), const_cast<char*>("-")};

void stitch_sensitivity() {
    // Columns and rows matter only for a montage, so both inputs follow the "Create Montage" flag.
    sensitive(TASK_STITCH, "field:Montage Cols", stitch.do_montage);
    sensitive(TASK_STITCH, "field:Montage Rows", stitch.do_montage);
}

// Montage and panel connection exclude each other, and the option switched on last wins. This
// callback clears the connection flag, and connect_cb does the reverse. The other toggle needs an
// explicit update because its variable was changed by code.
void montage_cb(void*) {
    if (stitch.do_montage && stitch.do_connect) {
        stitch.do_connect = 0;
        WMUpdateField(control(TASK_STITCH, "Connect Panels"));
        WMPostInfo("Panel connection is disabled with montage creation.", 5);
    }
    stitch_sensitivity();
}

void connect_cb(void*) {
    if (stitch.do_connect && stitch.do_montage) {
        stitch.do_montage = 0;
        WMUpdateField(control(TASK_STITCH, "Create Montage"));
        WMPostInfo("Montage creation is disabled with panel connection.", 5);
    }
    // Needed here too, because clearing do_montage above must also grey out the column and row
    // inputs.
    stitch_sensitivity();
}

// The record holds each polarity twice, as a menu index and as a factor. Both factors are
// recomputed on a change of either menu, so index 1 becomes -1.0 and index 0 becomes 1.0. Code
// that sets an index elsewhere has to set the factor as well.
void polarity_cb(void*) {
    stitch.x_factor = stitch.x_polarity ? -1.0f : 1.0f;
    stitch.y_factor = stitch.y_polarity ? -1.0f : 1.0f;
}

void build_stitch() {
    start_row();
    WMAddInfoButton("Reduction Factor", nullptr);
    keep("field:Reduction Factor", WMAddFloatField(&stitch.reduction, 1, 8, 10, fmin(1, 0.1f),
                                                   fmax(1, 64), dec(2), nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("Panel Rotation", nullptr);
    // The angle is stored in the user settings as soon as it changes, so it persists there even if
    // the dialog is never confirmed with "Done". The two bright pixel fields below behave the same
    // way.
    keep("field:Panel Rotation",
         WMAddFloatField(
             &stitch.rotation, 1, 8, 10, fmin(2, 0), fmax(2, 360), dec(2),
             [](void*, float* v) { store_setting("STITCH_ROTATION_DEGREES", "%.2f", *v); }, nullptr,
             0, 0));
    end_row();
    keep("Create Montage",
         WMAddToggleButton("Create Montage", &stitch.do_montage, montage_cb, nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddInfoButton("Montage Cols / Rows", const_cast<char*>("Stitch CreateMontage"));
    // Unlike most numeric fields here, these two pass null for both limits, so no range is given
    // for columns and rows.
    keep("field:Montage Cols", WMAddIntField(&stitch.montage_cols, 1, 4, 6, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, 0, 0));
    keep("field:Montage Rows", WMAddIntField(&stitch.montage_rows, 1, 4, 6, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("Pixel Size Adjustment", const_cast<char*>("Stitch PixelSizeAdjustment"));
    keep("field:Pixel Size Adjustment", WMAddFloatField(&stitch.pix_size_adj, 1, 8, 12, nullptr,
                                                        nullptr, dec(5), nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("Interpolation Method", const_cast<char*>("Stitch InterpolationMethod"));
    keep("Interpolation Method",
         WMAddOptionMenu(interp_methods, 2, &stitch.interp, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("Stitch Style", const_cast<char*>("Stitch Style"));
    keep("Stitch Style", WMAddOptionMenu(stitch_styles, 3, &stitch.style, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("X Stage Polarity  ", const_cast<char*>("Stitch Polarity"));
    keep("X Stage Polarity",
         WMAddOptionMenu(polarities, 2, &stitch.x_polarity, polarity_cb, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddInfoButton("Y Stage Polarity  ", const_cast<char*>("Stitch Polarity"));
    keep("Y Stage Polarity",
         WMAddOptionMenu(polarities, 2, &stitch.y_polarity, polarity_cb, nullptr, 0, 0));
    end_row();
    keep("Connect Panels",
         WMAddToggleButton("Connect Panels", &stitch.do_connect, connect_cb, nullptr, 0, 0));
    WMNewRow();
    keep("Apply Panel Flattening",
         WMAddToggleButton("Apply Panel Flattening", &stitch.do_flatten, nullptr, nullptr, 0, 0));
    WMNewRow();
    keep("Remove Bright Pixels",
         WMAddToggleButton("Remove Bright Pixels", &stitch.do_bright_removal, nullptr, nullptr, 0,
                           0));
    WMNewRow();
    start_row();
    WMAddInfoButton("Bright Pixel Intensity Threshold",
                    const_cast<char*>("Stitch HotPixIntensity"));
    keep("field:Bright Pixel Intensity Threshold",
         WMAddFloatField(
             &stitch.bright_intensity, 1, 8, 10, fmin(3, 1), fmax(3, 100000), dec(1),
             [](void*, float* v) { store_setting("STITCH_HOT_INTENSITY", "%.1f", *v); }, nullptr, 0,
             0));
    end_row();
    start_row();
    WMAddInfoButton("Bright Pixel Detection Slope", const_cast<char*>("Stitch HotPixSlope"));
    keep(
        "field:Bright Pixel Detection Slope",
        WMAddFloatField(
            &stitch.bright_slope, 1, 8, 10, fmin(4, 1), fmax(4, 100000), dec(1),
            [](void*, float* v) { store_setting("STITCH_HOT_SLOPE", "%.1f", *v); }, nullptr, 0, 0));
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(stitch); }, nullptr, 0, 0));
}

// ---- export ----

char* export_formats[] = {const_cast<char*>("TIFF Images"), const_cast<char*>("Quicktime Movie"),
                          const_cast<char*>("AVI Movie")};
char* tiff_types[] = {const_cast<char*>("8-Bit Grey"), const_cast<char*>("16-bit Grey"),
                      const_cast<char*>("32-bit Grey"), const_cast<char*>("24-bit RGB")};
char* anim_styles[] = {const_cast<char*>("Forward"), const_cast<char*>("Backward"),
                       const_cast<char*>("Forward and Back")};
// Set once the folder chooser has been opened; it affects only where the chooser starts.
bool export_chooser_used = false;

void export_sensitivity() {
    // Type 0 is TIFF and the other two entries are movies, so the TIFF controls and the movie
    // controls are enabled in opposition. The folder controls depend on the custom folder toggle
    // instead, whatever the format.
    const bool tiff = exporting.export_type == 0;
    sensitive(TASK_EXPORT, "TIFF output type", tiff);
    sensitive(TASK_EXPORT, "Use Dazu TIFF Naming", tiff);
    sensitive(TASK_EXPORT, "Animation Style", !tiff);
    sensitive(TASK_EXPORT, "field:Movie Frames Per Second", !tiff);
    sensitive(TASK_EXPORT, "field:Movie Quality", !tiff);
    sensitive(TASK_EXPORT, "Include Section Label in Movie", !tiff);
    sensitive(TASK_EXPORT, "Include Scale Bar in Movie", !tiff);
    sensitive(TASK_EXPORT, "  ...  ", exporting.custom_dir_on);
    sensitive(TASK_EXPORT, "field:Custom Output Folder", exporting.custom_dir_on);
}

}  // namespace

// Checks a folder name, offers to create a missing folder, and on success rewrites the buffer with
// a trailing slash. On failure it returns false and leaves the buffer as it was, so the caller
// decides what to do with the rejected text. The size is that of the whole buffer, including the
// terminating null.
bool accept_export_folder(char* folder, size_t size) {
    std::string f = folder;
    if (f.empty()) {
        warn("Please provide a folder name");
        return false;
    }
    struct stat st;
    if (stat(f.c_str(), &st) == 0) {
        if (access(f.c_str(), W_OK) != 0) {
            warn("You do not have permission to write to\nthe folder %s.", f.c_str());
            return false;
        }
    } else {
        // Reached whenever stat fails. Any answer other than 1 counts as a refusal, and nothing is
        // created.
        if (WMConfirm("Folder %s doesn't exist.\nCreate it?", f.c_str()) != 1) return false;
        // mkdir creates only the last path component, so a missing parent folder also ends in this
        // warning.
        if (mkdir(f.c_str(), 0755) != 0) {
            warn(
                "Could not create folder %s\n\nIt is likely that you don't have permission\nin "
                "this folder's parent folder.",
                f.c_str());
            return false;
        }
    }
    // The empty name was rejected above, so back() is valid here.
    if (f.back() != '/') f += '/';
    // Leaves room for the terminating null after the slash is added. With a 256-byte buffer the
    // longest accepted result is 255 characters, slash included. Refusing is better than letting
    // snprintf cut the path and name a different folder.
    if (f.size() >= size) return false;
    std::snprintf(folder, size, "%s", f.c_str());
    return true;
}

namespace {

// Runs on a folder typed by hand. A rejected name is cleared, and the field is updated in both
// cases, since an accepted name may have gained a slash.
void export_folder_typed(void*) {
    if (!accept_export_folder(exporting.custom_dir, sizeof exporting.custom_dir))
        exporting.custom_dir[0] = '\0';
    WMUpdateField(control(TASK_EXPORT, "field:Custom Output Folder"));
}

void export_folder_chooser(void*) {
    char start[256];
    // "[Auto]" is a marker and not a real path, so the first use of the chooser starts from the
    // data directory instead.
    if (!export_chooser_used && std::strcmp(exporting.custom_dir, "[Auto]") == 0)
        std::snprintf(start, sizeof start, "%s", TalvanGetVerifyDataDirectory());
    else
        std::snprintf(start, sizeof start, "%s", exporting.custom_dir);
    export_chooser_used = true;
    char chosen[256] = "";
    // Any result other than 1 leaves the current folder untouched.
    if (WMGetFolder(chosen, start) != 1) return;
    // The check works on the local buffer, so a refused choice does not disturb the folder already
    // in the record.
    if (accept_export_folder(chosen, sizeof chosen)) {
        std::snprintf(exporting.custom_dir, sizeof exporting.custom_dir, "%s", chosen);
        WMUpdateField(control(TASK_EXPORT, "field:Custom Output Folder"));
    }
}

void build_export() {
    start_row();
    WMAddBoldLabel("Export Format");
    keep("Export Format", WMAddOptionMenu(
                              export_formats, 3, &exporting.export_type,
                              [](void*) { export_sensitivity(); }, nullptr, 0, 0));
    end_row();
    start_row();
    keep("Custom Output Folder",
         WMAddToggleButton(
             "Custom Output Folder", &exporting.custom_dir_on,
             [](void*) {
                 // Either direction of the toggle resets the folder to the "[Auto]" marker, so a
                 // folder chosen earlier is discarded and must be entered again.
                 std::snprintf(exporting.custom_dir, sizeof exporting.custom_dir, "[Auto]");
                 WMUpdateField(control(TASK_EXPORT, "field:Custom Output Folder"));
                 export_sensitivity();
             },
             nullptr, 0, 0));
    WMAddToolTip("If \"Off\", will export data to\nthe same folder as the original data file.");
    keep("  ...  ", WMAddFuncButton("  ...  ", export_folder_chooser, nullptr, 0, 0));
    WMAddToolTip("Use Folder Chooser to select\nCustom Output Folder");
    // The field edits the record's buffer directly and is given its full size; export_folder_typed
    // then validates the text in place.
    keep("field:Custom Output Folder",
         WMAddCharField(exporting.custom_dir, sizeof exporting.custom_dir, 30, export_folder_typed,
                        nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("TIFF output type");
    keep("TIFF output type",
         WMAddOptionMenu(tiff_types, 4, &exporting.tiff_type, nullptr, nullptr, 0, 0));
    end_row();
    keep("Use Dazu TIFF Naming",
         WMAddToggleButton("Use Dazu TIFF Naming", &exporting.dazu_naming, nullptr, nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddBoldLabel("Animation Style");
    keep("Animation Style",
         WMAddOptionMenu(anim_styles, 3, &exporting.anim_style, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Movie Frames Per Second");
    keep("field:Movie Frames Per Second",
         WMAddFloatField(&exporting.movie_fps, 1, 8, 10, fmin(5, 0.001f), fmax(5, 50), dec(2),
                         nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Movie Quality");
    keep("field:Movie Quality", WMAddIntField(&exporting.movie_quality, 1, 4, 4, imin(3, 20),
                                              imax(3, 100), nullptr, nullptr, nullptr, 0, 0));
    WMAddToolTip("Compression quality (range 0.2 - 1.0)");
    end_row();
    keep("Include Section Label in Movie",
         WMAddToggleButton("Include Section Label in Movie", &exporting.movie_annotations, nullptr,
                           nullptr, 0, 0));
    WMAddToolTip("Include a Z, W and/or Timestamp label");
    WMNewRow();
    keep("Include Scale Bar in Movie",
         WMAddToggleButton("Include Scale Bar in Movie", &exporting.movie_scalebar, nullptr,
                           nullptr, 0, 0));
    WMAddToolTip("Include a labeled scale bar");
    WMNewRow();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(exporting); }, nullptr, 0, 0));
}

// ---- custom executable ----

char custom_dir[256] = "/usr/local/bin";
// Writable arrays rather than literals, because the file chooser takes the directory and the
// pattern as non-const buffers.
char custom_pattern[256] = "*";

void build_custom() {
    start_row();
    // The chooser writes into custom_program, so the chosen path reaches the link only through the
    // "Done" callback below.
    keep("Choose Executable",
         WMAddGetFile("Choose Executable", custom_dir, custom_pattern, sizeof custom_program, 40,
                      custom_program, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Optional Arguments");
    keep("field:Optional Arguments",
         WMAddCharField(custom.arguments, sizeof custom.arguments, 40, nullptr, nullptr, 0, 0));
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr,
                     [](void*) {
                         // The program path must be copied before done_copy, which closes the
                         // dialog and sets editing to null.
                         if (editing)
                             std::snprintf(editing->program1, sizeof editing->program1, "%s",
                                           custom_program);
                         done_copy(custom);
                     },
                     nullptr, 0, 0));
}

// ---- chromatic correction ----

void chromatic_save() {
    // Writes one setting per filled row, keyed by wavelength: a row with 525 and 0.25 stores
    // "0.2500" under CHROM_CORRECT_525. If two rows have the same wavelength they share a key, and
    // the later row is written last.
    char key[32];
    for (int i = 0; i < 10; ++i) {
        // Wavelength 0 marks an unused row, which has no key to store under.
        if (chromatic.wavelength[i] == 0) continue;
        std::snprintf(key, sizeof key, "CHROM_CORRECT_%d", chromatic.wavelength[i]);
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", double(chromatic.zoffset[i]));
        IWSetConfig(key, text);
    }
    // Saved once after the loop. This also covers settings that chromatic_invalidate has
    // overwritten but not saved itself.
    IWSaveUserConfig();
    chromatic_changed = 0;
}

// Empties one row of the table. Its stored setting has to be overwritten here, because
// chromatic_save skips rows whose wavelength is 0 and would leave the old offset in place.
void chromatic_invalidate(void* client) {
    // The client pointer is not an address; it carries the row index, 0 to 9, that build_chromatic
    // packed into it.
    const int row = int(reinterpret_cast<intptr_t>(client));
    if (chromatic.wavelength[row] != 0) {
        // The key is built from the wavelength, so this has to happen before the row is cleared.
        char key[32];
        std::snprintf(key, sizeof key, "CHROM_CORRECT_%d", chromatic.wavelength[row]);
        IWSetConfig(key, "-999");
    }
    chromatic.wavelength[row] = 0;
    chromatic.zoffset[row] = 0;
    chromatic_changed = 1;
    refresh(TASK_CHROMATIC_CORRECTION);
}

// Saving to the user settings and applying to the link are separate. Answer 0 leaves the dialog
// open with its edits, and answer 1 stores the settings first. Any other answer skips the
// settings, but the link still receives the table.
void chromatic_done(void*) {
    if (chromatic_changed) {
        const int answer =
            WMQuestion("There are unsaved changes.\nDo you want to save them?", "Yes", "No");
        if (answer == 0) return;
        if (answer == 1) chromatic_save();
    }
    chromatic_changed = 0;
    done_copy(chromatic);
}

void build_chromatic() {
    // One heading row plus ten data rows, with three columns. Cells are filled in the order they
    // are added, so each pass of the loop must add exactly three controls.
    WMStartTable(11, 3, 0);
    WMAddBoldLabel(" ");
    WMAddBoldLabel("EM Wavelength");
    WMAddToolTip("Emission Wavelength of channel");
    WMAddBoldLabel("Z Offset");
    WMAddToolTip("Z Offset to apply (microns)");
    for (int i = 0; i < 10; ++i) {
        void* client = reinterpret_cast<void*>(static_cast<intptr_t>(i));
        // Control names count from 1 while the arrays count from 0, so "wavelength1" edits
        // wavelength[0].
        const std::string n = std::to_string(i + 1);
        keep("x" + n, WMAddFuncButton("x", chromatic_invalidate, client, 0, 0));
        WMAddToolTip("Invalidate this row");
        // Typing in either column only marks the table as changed; nothing is stored until "Save"
        // or the question in chromatic_done. All ten rows share integer slot 4 with the same
        // limits.
        keep("wavelength" + n, WMAddIntField(
                                   &chromatic.wavelength[i], 1, 5, 5, imin(4, 0), imax(4, 800),
                                   nullptr, [](void*) { chromatic_changed = 1; }, nullptr, 0, 0));
        keep("offset" + n, WMAddFloatField(
                               &chromatic.zoffset[i], 1, 10, 12, nullptr, nullptr, dec(6),
                               [](void*, float*) { chromatic_changed = 1; }, nullptr, 0, 0));
    }
    WMEndTable();
    WMNewRow();
    keep("Save", WMAddFuncButton(
                     "Save", [](void*) { chromatic_save(); }, nullptr, 0, 0));
    keep("Done", WMAddDoneButton(nullptr, chromatic_done, nullptr, 0, 0));
}

// ---- deconvolution and correction ----

DeconTaskOptions decon;
CorrectionTaskOptions correction;
char* decon_methods[] = {const_cast<char*>("Ratio (conservative)"),
                         const_cast<char*>("Enhanced Ratio (aggressive)"),
                         const_cast<char*>("Additive"), const_cast<char*>("Enhanced Additive")};
char otf_dir[256] = "/usr/local/otf";
char otf_pattern[256] = "*tf";
const char* const kOffsetTip =
    "Camera Intensity bias (dark current) value.\nTypically around 50 for conventional "
    "cameras;\n800 or more for EMCCD cameras.";

// The value 50 is used when the setting is absent. The variable also starts at 50, so the result
// is defined in any case.
int camera_offset_setting() {
    int v = 50;
    IWGetConfigInt2("CAMERA_INTENSITY_OFFSET", &v, 50);
    return v;
}

// The OTF chooser is available only when automatic selection is off. The options form a chain:
// normalization needs correction, and the photosensor needs both. With correction off, the
// photosensor stays greyed even if normalization is still ticked.
void decon_sensitivity() {
    sensitive(TASK_DECONVOLUTION, "OTF File...", !decon.auto_otf);
    sensitive(TASK_DECONVOLUTION, "Normalize Intensity", decon.do_corr);
    sensitive(TASK_DECONVOLUTION, "Use Photosensor", decon.do_corr && decon.do_norm);
}

void otf_chosen(void*) {
    struct stat st;
    // An empty name, a missing file and a file of zero length are all reported as not found. The
    // callback only warns; the name stays in the record.
    if (!decon.otf_file[0] || stat(decon.otf_file, &st) != 0 || st.st_size == 0) {
        warn("OTF file:\n   %s\n\nnot found.", decon.otf_file);
        return;
    }
    if (access(decon.otf_file, R_OK) != 0)
        warn("OTF file:\n   %s\n\ncould not be read.", decon.otf_file);
}

void build_decon() {
    keep("Auto-Select OTF", WMAddToggleButton(
                                "Auto-Select OTF", &decon.auto_otf,
                                [](void*) { decon_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    std::snprintf(otf_dir, sizeof otf_dir, "/usr/local/otf");
    WMSetGetFileSrc("QEN_DEF_DIR:", "OTF_FILE_EXT:");
    start_row();
    keep("OTF File...", WMAddGetFile("OTF File...", otf_dir, otf_pattern, sizeof decon.otf_file, 30,
                                     decon.otf_file, otf_chosen, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Deconvolution Method");
    keep("Deconvolution Method",
         WMAddOptionMenu(decon_methods, 4, &decon.method, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Number of Cycles");
    keep("field:Number of Cycles", WMAddIntField(&decon.num_cycles, 1, 4, 4, imin(5, 1),
                                                 imax(5, 50), nullptr, nullptr, nullptr, 0, 0));
    end_row();
    keep("Deconvolve Projections",
         WMAddToggleButton("Deconvolve Projections", &decon.decon_projections, nullptr, nullptr, 0,
                           0));
    WMNewRow();
    // This toggle, the photosensor toggle and the camera offset are stored in the user settings as
    // soon as they change, independently of "Done".
    keep("Save 4 byte floating point",
         WMAddToggleButton(
             "Save 4 byte floating point", &decon.save_float,
             [](void*) { store_setting("LV_DECON_SAVE_FLOAT", "%.0f", decon.save_float); }, nullptr,
             0, 0));
    WMNewRow();
    keep("Apply Correction", WMAddToggleButton(
                                 "Apply Correction", &decon.do_corr,
                                 [](void*) { decon_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Normalize Intensity", WMAddToggleButton(
                                    "Normalize Intensity", &decon.do_norm,
                                    [](void*) { decon_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Use Photosensor",
         WMAddToggleButton(
             "Use Photosensor", &decon.use_photosensor,
             [](void*) { store_setting("CORRECT_USE_PHOTOSENSOR", "%.0f", decon.use_photosensor); },
             nullptr, 0, 0));
    WMAddToolTip("Use Photosensor data when\ndoing Correction");
    WMNewRow();
    start_row();
    WMAddBoldLabel("Camera Intensity Offset");
    // Shares the CAMERA_INTENSITY_OFFSET setting with the correction dialog, so a value entered in
    // one appears in the other the next time that one is opened.
    keep("field:Camera Intensity Offset",
         WMAddIntField(
             &decon.cam_offset, 1, 6, 6, imin(6, 0), imax(6, 32767), nullptr,
             [](void*) { store_setting("CAMERA_INTENSITY_OFFSET", "%.0f", decon.cam_offset); },
             nullptr, 0, 0));
    WMAddToolTip("%s\nUsed for Image Correction.", kOffsetTip);
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(decon); }, nullptr, 0, 0));
}

// Here the photosensor depends on normalization alone, since this record has no separate switch
// for correction.
void correction_sensitivity() {
    sensitive(TASK_CORRECTION, "Use Photosensor", correction.do_norm);
}

void build_correction() {
    keep("Normalize Intensity", WMAddToggleButton(
                                    "Normalize Intensity", &correction.do_norm,
                                    [](void*) { correction_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Use Photosensor", WMAddToggleButton(
                                "Use Photosensor", &correction.use_photosensor,
                                [](void*) {
                                    store_setting("CORRECT_USE_PHOTOSENSOR", "%.0f",
                                                  correction.use_photosensor);
                                },
                                nullptr, 0, 0));
    WMNewRow();
    keep("Correct Bleaching",
         WMAddToggleButton("Correct Bleaching", &correction.do_bleach, nullptr, nullptr, 0, 0));
    WMNewRow();
    keep("Replace Z-Lines",
         WMAddToggleButton("Replace Z-Lines", &correction.do_zline, nullptr, nullptr, 0, 0));
    WMNewRow();
    keep("Smooth Z-Lines",
         WMAddToggleButton("Smooth Z-Lines", &correction.do_zsmooth, nullptr, nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddBoldLabel("Camera Intensity Offset");
    keep("field:Camera Intensity Offset",
         WMAddIntField(
             &correction.cam_offset, 1, 6, 6, imin(7, 0), imax(7, 32767), nullptr,
             [](void*) { store_setting("CAMERA_INTENSITY_OFFSET", "%.0f", correction.cam_offset); },
             nullptr, 0, 0));
    WMAddToolTip("%s", kOffsetTip);
    end_row();
    keep("Done", WMAddDoneButton(
                     nullptr, [](void*) { done_copy(correction); }, nullptr, 0, 0));
}

// ---- Save to WDS ----

VAULTEXUtilsContext* wds_context = nullptr;
// Built on the first call of show_wds and kept for reuse, as is wds_context. It is managed apart
// from the other dialogs because the database library supplies its panels.
Widget wds_form = nullptr;
const char* const kBusy = "The Database is busy. Please wait\nfor the current activity to finish.";

// Placeholder text recognised by the library counts as empty, so it neither satisfies a required
// entry nor gets copied as a value.
bool empty_or_dummy(const char* text) {
    return !text || !*text || VAULTEXIsDummyString(text);
}

// Reads the entries from the library's panel and copies them to the link only if they are
// complete. An incomplete set leaves the link's options unchanged. While the database lock is
// held, it warns and returns with the dialog still open.
void wds_ok(void*) {
    if (VAULTEX_AccessTestLock() != 0) {
        warn("%s", kBusy);
        return;
    }
    // All start as null so that the checks and the free calls below also work for entries the
    // library does not fill in.
    char *host = nullptr, *user = nullptr, *credential = nullptr, *project = nullptr,
         *dataset = nullptr, *group = nullptr, *category = nullptr, *annotation = nullptr;
    VAULTEXUtilsGetFileSpec(wds_context, 0, &host, &user, &credential, nullptr, &project, &dataset,
                            &group, &category, &annotation);
    // Host, user, credential, project and dataset are required. A category group is optional, but
    // once given it requires a category as well.
    const bool complete = !empty_or_dummy(host) && !empty_or_dummy(user) &&
                          !empty_or_dummy(credential) && !empty_or_dummy(project) &&
                          !empty_or_dummy(dataset) &&
                          (empty_or_dummy(group) || !empty_or_dummy(category));
    if (editing && editing->options) {
        auto* o = static_cast<WDSTaskOptions*>(editing->options);
        if (complete) {
            // The literal 256 is the assumed size of each destination, so every field passed here
            // must hold at least 256 bytes. Optional entries that are missing or placeholders
            // become empty strings, which replaces any older value.
            auto copy = [](char* field, const char* text) {
                std::snprintf(field, 256, "%s", text && !VAULTEXIsDummyString(text) ? text : "");
            };
            copy(o->host, host);
            copy(o->user, user);
            copy(o->credential, credential);
            copy(o->project, project);
            copy(o->dataset, dataset);
            copy(o->category_group, group);
            copy(o->category, category);
            copy(o->annotation, annotation);
        }
    }
    // The credential is overwritten before its memory is released. explicit_bzero is used because
    // the compiler may drop an ordinary memset on memory that is about to be freed.
    if (credential) explicit_bzero(credential, std::strlen(credential));
    for (char* t : {host, user, credential, project, dataset, group, category, annotation})
        std::free(t);
    if (!complete)
        warn(
            "To Save To WDS, you must provide:\n    Database Host Name,\n    User, Password,\n    "
            "Project, and Dataset.\n\nIf a Category Group is specified,\na valid Category must "
            "also be chosen.");
    WMUndisplayDialogBox(wds_form);
    editing = nullptr;
}

// Opens the Save to WDS form, building it on first use. It returns false without showing anything
// if the database is busy or if the context or form cannot be created.
bool show_wds(TaskLink* link) {
    if (VAULTEX_AccessTestLock() != 0) {
        warn("%s", kBusy);
        return false;
    }
    if (!wds_form) {
        if (!VAULTEXUtilsCreateContext(&wds_context) || !wds_context) return false;
        VAULTEXUtilsAddFileSpec(wds_context, "");
        wds_form = WMInitDialogBox("Save to WDS Options", 1);
        if (!wds_form) return false;
        WMInstallWaitCursor(wds_form);
        VAULTEXUtilsAddConnectionPanel(wds_context, -1, -1, -1, -1);
        WMNewRow();
        VAULTEXUtilsAddFileSpecPanel(wds_context, 0, -1, -1, -1, -1);
        WMNewRow();
        // Entered in the map by hand, because building is null here and keep() would store
        // nothing. This lets task_dialog_control find the button.
        dialogs[TASK_SAVE_TO_WDS].controls[" OK "] = WMAddFuncButton(" OK ", wds_ok, nullptr, 0, 0);
        WMAddToolTip("Use the specified options and close this dialog box");
        WMAddDoneButton(
            "Cancel",
            [](void*) {
                WMUndisplayDialogBox(wds_form);
                editing = nullptr;
            },
            nullptr, 0, 0);
        WMAddToolTip("Close this dialog box");
        WMAddHelpButton("TaskBuilderSaveWDS");
        WMResetCursor(wds_form);
    }
    // Set only after the form exists, so a failed build leaves no link marked as being edited.
    editing = link;
    // The connection can change between openings, so the file panel is enabled or disabled on
    // every call and not just when the form is built.
    if (VAULTEXUtilsCheckConnected(wds_context, 1))
        VAULTEXEnableFileSpecPanel(wds_context);
    else
        VAULTEXDisableFileSpecPanel(wds_context);
    WMDisplayDialogBox(wds_form, 1);
    return true;
}

// Describes a dialog that follows the common pattern: its title, its build function, and the
// address and size of its working copy.
struct Kind {
    const char* title;
    void (*build)();
    // Untyped so that one table covers all record types; size must be that of the same record,
    // since both go straight into memcpy.
    void* working;
    size_t size;
};

// Returns null for kinds that have no entry, including those show_task_dialog sends elsewhere. The
// table is static, so the returned pointer stays valid. A new dialog of the common pattern needs
// an entry here.
const Kind* kind_of(int kind) {
    static const std::map<int, Kind> kinds = {
        {TASK_DECONVOLUTION, {"Deconvolution Task Options", build_decon, &decon, sizeof decon}},
        {TASK_CORRECTION,
         {"Correction Task Options", build_correction, &correction, sizeof correction}},
        {TASK_CHROMATIC_CORRECTION,
         {"Chromatic Correction Task Options", build_chromatic, &chromatic, sizeof chromatic}},
        {TASK_CROP, {"Crop Image Task Options", build_crop, &crop, sizeof crop}},
        {TASK_QUICK_PROJECTION,
         {"Quick Projection Task Options", build_projection, &projection, sizeof projection}},
        {TASK_VOLUME_RENDERING,
         {"Volume Rendering Task Options", build_volume, &volume, sizeof volume}},
        {TASK_STITCH, {"Stitch Task Options", build_stitch, &stitch, sizeof stitch}},
        {TASK_EXPORT, {"Image Export Options", build_export, &exporting, sizeof exporting}},
        {TASK_CUSTOM_EXECUTABLE,
         {"Custom Executable Options", build_custom, &custom, sizeof custom}},
    };
    auto k = kinds.find(kind);
    return k == kinds.end() ? nullptr : &k->second;
}

}  // namespace

// Loads the link's options into the working copy, builds the form if needed, and shows it. It
// returns false if the link has no options, the kind has no dialog, or the form cannot be created.
// The link's options must be the record type that belongs to its kind.
bool show_task_dialog(TaskLink* link) {
    if (!link || !link->options) return false;
    if (link->kind == TASK_SI_RECONSTRUCTION || link->kind == TASK_ALIGN_IMAGE)
        return show_si_task_dialog(link);
    if (link->kind == TASK_SAVE_TO_WDS) {
        close_dialog();
        return show_wds(link);
    }
    const Kind* k = kind_of(link->kind);
    if (!k) return false;
    // Must come before the copy and before editing is set again, since it clears both shown and
    // editing. An open dialog is closed without applying its edits, even if it belongs to the same
    // kind.
    close_dialog();
    // Done before the form is built, so new controls are created over the right values. It also
    // replaces edits left in the working copy from an earlier opening.
    std::memcpy(k->working, link->options, k->size);
    if (link->kind == TASK_CUSTOM_EXECUTABLE)
        std::snprintf(custom_program, sizeof custom_program, "%s", link->program1);
    // Brings the steps into line with the style and frame count in the record; custom steps pass
    // through unchanged.
    if (link->kind == TASK_VOLUME_RENDERING) compute_rotation_steps(volume);
    // The shared user setting takes precedence over the offset in the link's record, which is
    // replaced when "Done" is pressed.
    if (link->kind == TASK_DECONVOLUTION) decon.cam_offset = camera_offset_setting();
    if (link->kind == TASK_CORRECTION) correction.cam_offset = camera_offset_setting();
    chromatic_changed = 0;
    // Creates an empty entry on first use. If the form cannot be created, the entry keeps a null
    // form and the next call tries again.
    Dialog& d = dialogs[link->kind];
    if (!d.form) {
        d.form = WMInitDialogBox(k->title, 1);
        if (!d.form) return false;
        building = &d;
        k->build();
        // Reset right after the build, so that later calls to keep() cannot add controls to this
        // dialog.
        building = nullptr;
    }
    editing = link;
    shown = &d;
    // Required when the form already existed, because its controls still show the record of the
    // previous link.
    refresh(link->kind);
    // All five run whatever the kind. Dialogs that are not built yet have no controls to change,
    // and for the others the state is simply derived again from their working copies.
    crop_sensitivity();
    decon_sensitivity();
    correction_sensitivity();
    stitch_sensitivity();
    export_sensitivity();
    WMDisplayDialogBox(d.form, 1);
    return true;
}

// Lets code outside the unnamed namespace reach a control by its label. The result is null until
// the dialog of that kind has been built.
Widget task_dialog_control(int kind, const char* label) {
    return control(kind, label);
}

// Null until the Save to WDS dialog has been opened for the first time.
VAULTEXUtilsContext* wds_dialog_context() {
    return wds_context;
}

bool task_dialog_shown(int kind) {
    // shown does not cover this form, so the toolkit is asked whether the widget is currently
    // managed.
    if (kind == TASK_SAVE_TO_WDS) return wds_form && XtIsManaged(wds_form);
    auto d = dialogs.find(kind);
    // Compares addresses, which works because shown points at the map element itself.
    return d != dialogs.end() && shown == &d->second;
}

}  // namespace postprocess
