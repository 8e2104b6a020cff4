// The option dialogs of the SI reconstruction and alignment tasks: the
// task's OTFs, k0 angles, Wiener constant and bias, its further options, the
// per-channel tables (OTF groups, k0 angles, Wiener constants, bias offsets)
// and the alignment's method, drawer and parameters file. The per-channel
// tables edit the user settings the block writers read.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/vorta_utils.h"
#include "task_internal.hpp"

// Builds and runs the option dialogs around two static working copies, one for SI reconstruction
// and one for alignment. show_si_task_dialog copies the task's options in, builds the form on
// first use, refreshes the fields and shows it; the Done callbacks copy the result back to the
// task. Forms are built once and kept, with their fields bound to static variables, so a later
// opening changes those variables and then updates the widgets. Widgets are found by dialog title
// and label. The per-channel tables bypass the task options and read and write user settings under
// keys made from channel name and wavelength.
extern "C" void vSIShowMoreOptions_cb(void);

// Per-channel rows of the tables.
struct VortaChannelOTFRow {
    // w[0] and w[1] are the name and wavelength labels, w[2] is the file chooser.
    Widget w[3];
    char name[20];
    char wavelength[20];
    // Path of the channel's OTF file, edited in place by the chooser; empty or "----" means that
    // no file is assigned, and save_group leaves the row out.
    char otf[256];
};
// A row shared by the Wiener and the bias tables, which differ in their limits, decimals and
// setting keys.
struct VortaChannelValueRow {
    Widget w[3];
    char name[20];
    char wavelength[20];
    // 0 stands for "not set": show_value_table resets to 0 before reading the setting, and OK does
    // not write rows that are 0.
    float value;
};

// The array lengths are the limits for the row counts: 20 for OTFs and 30 for the others must
// agree with the capacities given to channels() and shown_rows(). The fields and labels are
// created on these rows, so the arrays need static storage.
VortaChannelOTFRow gsVortaChannelOTFStruct[20];
VortaChannelk0Row gsVortaChannelk0Struct[30];
VortaChannelValueRow gsVortaChannelWFilterStruct[30];
VortaChannelValueRow gsVortaChannelBkgStruct[30];
Widget gwVortaOTFSetupDialog = nullptr;
Widget gwVortak0AnglesSetupDialog = nullptr;
Widget gwVortaChannelWFilterSetupDialog = nullptr;
Widget gwVortaChannelBkgSetupDialog = nullptr;
// Null until show_otf_groups has built its form; load_group and refresh_combo test it for that
// reason.
Widget gwOTFGroupCombo = nullptr;

namespace postprocess {

namespace {

// Widgets by "dialog title/label". The labels are plain strings repeated at the places that look
// them up, so changing one at its keep() call alone makes get() return null and the matching
// set_sensitive() or update() silently do nothing.
std::map<std::string, Widget> controls;
// Forms by title. An entry here is what marks a dialog as built.
std::map<std::string, Widget> forms;
std::string shown_main;  // the task dialog shown, if any
// The task whose options the open dialog edits. It is borrowed, so the link has to outlive the
// dialog; Done sets it back to null.
TaskLink* editing = nullptr;
// Working copies of the task's options. The fields hold the addresses of their members, so these
// objects must stay where they are; loading another task overwrites their contents in place.
SIReconTaskOptions si;
AlignTaskOptions align;
// Title of the dialog under construction, set by begin() and used by keep() as the first half of
// the key.
std::string building;

// Registers a widget under the dialog being built and hands it back, so that it can wrap the
// creating call. A null widget is not recorded. A label used twice in one dialog would replace the
// earlier entry, which is why the numbered fields carry a suffix.
Widget keep(const std::string& label, Widget w) {
    if (w) controls[building + "/" + label] = w;
    return w;
}

Widget get(const std::string& dialog, const std::string& label) {
    auto c = controls.find(dialog + "/" + label);
    return c == controls.end() ? nullptr : c->second;
}

void set_sensitive(const std::string& dialog, const std::string& label, bool on) {
    if (Widget w = get(dialog, label)) WMSetSensitiveField(w, on ? 1 : 0);
}

void update(const std::string& dialog, const std::string& label) {
    if (Widget w = get(dialog, label)) WMUpdateField(w);
}

// Updates the fields of one dialog after the code has changed the variables behind them. A dialog
// not built yet has no entries, so the call does nothing.
void refresh_all(const std::string& dialog) {
    // The slash belongs to the prefix so that a title which merely starts with this one does not
    // match.
    const std::string prefix = dialog + "/";
    for (auto& [key, w] : controls)
        if (key.compare(0, prefix.size(), prefix) == 0) WMUpdateField(w);
}

// Returns a form only when the caller has to fill it: null means that the dialog is already built
// or that creating it failed. A failed form is not recorded, so the next opening tries again. On
// success the title becomes the target of the following keep() calls.
Widget begin(const std::string& title) {
    auto f = forms.find(title);
    if (f != forms.end()) return nullptr;
    Widget form = WMInitDialogBox(title.c_str(), 1);
    if (form) forms[title] = form;
    building = title;
    return form;
}

void show(const std::string& title) {
    auto f = forms.find(title);
    if (f != forms.end()) WMDisplayDialogBox(f->second, 1);
}

void hide(const std::string& title) {
    auto f = forms.find(title);
    if (f != forms.end()) WMUndisplayDialogBox(f->second);
}

// Sets the value and saves the user settings at once, so edits made through this function persist
// without Done.
void save_text(const char* key, const char* text) {
    IWSetConfig(key, text);
    IWSaveUserConfig();
}

// The value reaches snprintf as a double, so the format has to be a floating one even for toggles:
// "%.0f" turns a flag of 1 into "1".
void save_number(const char* key, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    save_text(key, text);
}

// Leaves out untouched when the setting is missing or empty, so callers put their default there
// first. Text that strtof cannot read gives 0 and still counts as found.
bool config_float(const std::string& key, float& out) {
    const char* v = IWGetConfig(key.c_str());
    if (!v || !*v) return false;
    out = std::strtof(v, nullptr);
    return true;
}

// Builds a setting key from a printf format with three %s places; the result is cut at 255
// characters.
std::string fmt(const char* format, const char* a, const char* b, const char* c = "") {
    char key[256];
    std::snprintf(key, sizeof key, format, a, b, c);
    return key;
}

// The channels whose wavelength is above 0, at most `capacity`.
struct Channel {
    std::string name, wavelength;
};
// Copies the channel list into strings and releases the C arrays it came in. The order of the list
// is kept.
std::vector<Channel> channels(size_t capacity) {
    int* waves = nullptr;
    char** names = nullptr;
    const int n = iGetVortaChannelList(&waves, &names);
    std::vector<Channel> out;
    // The loop runs on after the capacity is reached because the remaining names still have to be
    // freed.
    for (int i = 0; i < n; ++i) {
        if (waves[i] > 0 && out.size() < capacity)
            out.push_back({names[i] ? names[i] : "", std::to_string(waves[i])});
        std::free(names[i]);
    }
    std::free(waves);
    std::free(names);
    return out;
}

template <typename Row>
void fill_names(Row* rows, size_t count, const std::vector<Channel>& list) {
    // Rows past the end of the list get "----", the mark that the load and store loops test to
    // skip them. Names are cut to the field, 19 characters for a name[20], and the setting keys
    // are then made from the cut name.
    for (size_t i = 0; i < count; ++i) {
        const bool used = i < list.size();
        std::snprintf(rows[i].name, sizeof rows[i].name, "%s",
                      used ? list[i].name.c_str() : "----");
        std::snprintf(rows[i].wavelength, sizeof rows[i].wavelength, "%s",
                      used ? list[i].wavelength.c_str() : "----");
    }
}

// Rows shown: the channels, at least one.
size_t shown_rows(const std::vector<Channel>& list, size_t capacity) {
    // With capacity 30, an empty list gives 1 row, 12 channels give 12 and 45 give 30. The single
    // row for an empty list is the one fill_names marks with "----".
    return std::max<size_t>(1, std::min(list.size(), capacity));
}

// Limits and decimals are handed to the fields by address, hence variables at namespace scope and
// not literals. The decimals six, four and two match the "%.6f", "%.4f" and "%.2f" used to store
// k0 angles, Wiener constants and bias offsets.
float k0_min = -3.1415927f, k0_max = 3.1415927f;
float wiener_min = 0.001f, wiener_max = 1.0f;
float bias_min = -32767.0f, bias_max = 32767.0f;
int six = 6, four = 4, two = 2;
int drift_min = 1, drift_max = 5, recalc_min = 1, recalc_max = 100, apod_min = -1, apod_max = 100;

// ---- main SI dialog ----

char* beam_kinds[] = {const_cast<char*>("3 Beam"), const_cast<char*>("2 Beam"),
                      const_cast<char*>("TIRF")};
const char* const kBaseOtfKeys[] = {"VORTA_BASE_OTF", "VORTA_BASE_2BEAM_OTF",
                                    "VORTA_BASE_2BEAM_TIRF_OTF"};
const char* const kSI = "SI Reconstruction Task Options";
const char* const kMore = "SI Reconstruction Options";

// Returns the buffer in si that holds the file for this kind, so callers can read it or write
// through it. Numbers other than 1 and 2 fall to the 3 beam file.
char* kind_otf(int kind) {
    return kind == 1 ? si.otf_2beam : kind == 2 ? si.otf_tirf : si.otf_3beam;
}

// Derives which controls are usable from the flags in si. It is called after loading a task and
// from the toggles that change those flags.
void si_sensitivity() {
    const bool manual = !si.use_k0_defaults;
    for (const char* l : {"k0 Angles", "field:k0 Dir 1", "field:k0 Dir 2", "field:k0 Dir 3"})
        set_sensitive(kSI, l, manual);
    set_sensitive(kSI, "Set Up OTFs...", si.per_channel_otfs);
    // The k0 table needs both conditions: with per_channel_k0 at 1 and use_k0_defaults at 1 the
    // button is off, because the program defaults replace the manual angles.
    set_sensitive(kSI, "Set Up k0 Angles...", si.per_channel_k0 && manual);
    set_sensitive(kSI, "Set Up Wiener Filters...", si.per_channel_wfilters);
    set_sensitive(kSI, "Set Up Bias Offsets...", si.per_channel_bkg);
}

// Discarding negative values and shifting them away exclude each other, so switching one on
// disables the other. The drift channel needs drift correction on and data that is not 2D; is_2d
// arrives with the task's options and has no control here.
void more_sensitivity() {
    set_sensitive(kMore, "Refine k0 for each time point", !si.skip_k0_search);
    set_sensitive(kMore, "Discard negative intensities", !si.negative_shift);
    set_sensitive(kMore, "Shift to eliminate negative intensities", !si.discard_negatives);
    set_sensitive(kMore, "field:Channel to use for drift correction", si.drift_fix && !si.is_2d);
}

// One callback serves the three angle fields, so a change in one of them stores all three.
void store_k0(void*, float*) {
    save_number("VORTA_BASE_k0_DIR_1", "%.6f", si.k0[0]);
    save_number("VORTA_BASE_k0_DIR_2", "%.6f", si.k0[1]);
    save_number("VORTA_BASE_k0_DIR_3", "%.6f", si.k0[2]);
}

// Writable buffers because the file chooser takes them as char pointers; they give its starting
// folder and file pattern.
char otf_dir[256] = "/usr/local";
char otf_pattern[256] = "*.otf";

void build_more();
void show_otf_groups();
void show_k0_table();
void show_value_table(bool wiener);

// Builds the main form once. The callbacks are lambdas without captures, as a plain callback
// pointer requires, and therefore work on the static si and not on a task.
void build_si() {
    if (!begin(kSI)) return;
    keep("Base OTF Kind", WMAddOptionMenu(
                              beam_kinds, 3, &si.base_otf_kind,
                              [](void*) {
                                  // si.base_otf mirrors the file of the selected kind. Changing
                                  // the kind loads that kind's path into it, and the field must
                                  // then be updated to show it.
                                  std::snprintf(si.base_otf, sizeof si.base_otf, "%s",
                                                kind_otf(si.base_otf_kind));
                                  update(kSI, "Base OTF File");
                              },
                              nullptr, 0, 0));
    WMNewRow();
    WMSetGetFileSrc("VORTA_OTF_DIR", "VORTA_OTF_FILE_EXT:");
    start_row();
    keep("Base OTF File",
         WMAddGetFile(
             "Base OTF File", otf_dir, otf_pattern, sizeof si.base_otf, 30, si.base_otf,
             [](void*) {
                 // The reverse direction: a newly chosen file goes to the buffer of the current
                 // kind and to that kind's setting, leaving the other two kinds alone. With kind 2
                 // it lands in si.otf_tirf and VORTA_BASE_2BEAM_TIRF_OTF.
                 const int k = si.base_otf_kind;
                 // kind_otf returns a bare pointer, so the size is written out; 256 must not
                 // exceed the length of the OTF arrays in the options.
                 std::snprintf(kind_otf(k), 256, "%s", si.base_otf);
                 save_text(kBaseOtfKeys[k], si.base_otf);
             },
             nullptr, 0, 0));
    end_row();
    keep("Use program defaults for k0", WMAddToggleButton(
                                            "Use program defaults for k0", &si.use_k0_defaults,
                                            [](void*) {
                                                save_number("VORTA_USE_k0_DEFAULTS", "%.0f",
                                                            si.use_k0_defaults);
                                                // The angle fields and the k0 table button depend on
                                                // this flag, so they are set again after it changes.
                                                si_sensitivity();
                                            },
                                            nullptr, 0, 0));
    WMNewRow();
    start_row();
    keep("k0 Angles", WMAddBoldLabel("k0 Angles"));
    for (int i = 0; i < 3; ++i)
        keep(
            "field:k0 Dir " + std::to_string(i + 1),
            WMAddFloatField(&si.k0[i], 1, 10, 12, &k0_min, &k0_max, &six, store_k0, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Wiener Filter Constant");
    keep("field:Wiener Filter Constant",
         WMAddFloatField(
             &si.wiener, 1, 8, 10, &wiener_min, &wiener_max, &four,
             [](void*, float* v) { save_number("VORTA_WIENER_FILTER", "%.4f", *v); }, nullptr, 0,
             0));
    end_row();
    start_row();
    WMAddBoldLabel("Bias Offset");
    keep("field:Bias Offset",
         WMAddFloatField(
             &si.background, 1, 8, 10, &bias_min, &bias_max, &two,
             [](void*, float* v) { save_number("VORTA_BACKGROUND_INTENSITY", "%.2f", *v); },
             nullptr, 0, 0));
    end_row();
    // Ties a channel-specific toggle to the button that opens its table. The button texts are also
    // the lookup labels in si_sensitivity, so both places need the same spelling.
    struct Pair {
        const char* toggle;
        int* flag;
        const char* button;
        WMCallback open;
    };
    const Pair pairs[] = {
        {"Use Channel-Specific OTFs", &si.per_channel_otfs, "Set Up OTFs...",
         [](void*) { show_otf_groups(); }},
        {"Use Channel-Specific k0 Angles", &si.per_channel_k0, "Set Up k0 Angles...",
         [](void*) { show_k0_table(); }},
        {"Use Channel-Specific Wiener Filters", &si.per_channel_wfilters,
         "Set Up Wiener Filters...", [](void*) { show_value_table(true); }},
        {"Use Channel-Specific Bias Offset", &si.per_channel_bkg, "Set Up Bias Offsets...",
         [](void*) { show_value_table(false); }},
    };
    // The pairs array ends with this function, but flag points into the static si, so the toggles
    // stay valid.
    for (const Pair& p : pairs) {
        keep(p.toggle, WMAddToggleButton(
                           p.toggle, p.flag, [](void*) { si_sensitivity(); }, nullptr, 0, 0));
        keep(p.button, WMAddFuncButton(p.button, p.open, nullptr, 0, 0));
        WMNewRow();
    }
    keep("Done", WMAddDoneButton(
                     nullptr,
                     [](void*) {
                         // This copy is what makes the edits part of the task, including those
                         // from the More Options dialog, which works on the same si.
                         if (editing && editing->options)
                             std::memcpy(editing->options, &si, sizeof si);
                         // The second dialog is closed too, since its edits have no task to go to
                         // once editing is cleared. Hiding it is harmless when it was never built.
                         hide(kMore);
                         hide(kSI);
                         shown_main.clear();
                         editing = nullptr;
                     },
                     nullptr, 0, 0));
    keep("More Options...",
         WMAddFuncButton(
             "More Options...", [](void*) { vSIShowMoreOptions_cb(); }, nullptr, 0, 0));
}

char* equalize_methods[] = {const_cast<char*>("None"), const_cast<char*>("Each Z"),
                            const_cast<char*>("All Z")};
char* output_apodize[] = {const_cast<char*>("None"), const_cast<char*>("Standard"),
                          const_cast<char*>("Triangle")};

// Fields without a callback here change si alone and reach the task through Done in the main
// dialog. Those that call save_number also become user settings at once.
void build_more() {
    if (!begin(kMore)) return;
    WMStartForm(1, kMore);
    keep("Skip k0 angle refinement search",
         WMAddToggleButton(
             "Skip k0 angle refinement search", &si.skip_k0_search,
             [](void*) { more_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Refine k0 for each time point",
         WMAddToggleButton(
             "Refine k0 for each time point", &si.refine_k0,
             [](void*) { save_number("VORTA_REFINE_k0_TIME_LAPSE", "%.0f", si.refine_k0); },
             nullptr, 0, 0));
    WMNewRow();
    keep("Discard negative intensities", WMAddToggleButton(
                                             "Discard negative intensities", &si.discard_negatives,
                                             [](void*) {
                                                 save_number("VORTA_DO_NEGATIVE_DISCARD", "%.0f",
                                                             si.discard_negatives);
                                                 more_sensitivity();
                                             },
                                             nullptr, 0, 0));
    WMNewRow();
    keep("Shift to eliminate negative intensities",
         WMAddToggleButton(
             "Shift to eliminate negative intensities", &si.negative_shift,
             [](void*) { more_sensitivity(); }, nullptr, 0, 0));
    WMNewRow();
    keep("Do drift correction", WMAddToggleButton(
                                    "Do drift correction", &si.drift_fix,
                                    [](void*) {
                                        // Stored first, then the drift channel field is enabled or
                                        // disabled to match.
                                        save_number("LV_SI_DO_DRIFT_FIX", "%.0f", si.drift_fix);
                                        more_sensitivity();
                                    },
                                    nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddBoldLabel("Channel to use for drift correction");
    keep("field:Channel to use for drift correction",
         WMAddIntField(
             &si.drift_channel, 1, 4, 4, &drift_min, &drift_max, nullptr,
             [](void*) { save_number("LV_SI_DRIFT_CHANNEL", "%.0f", si.drift_channel); }, nullptr,
             0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Section equalization method");
    keep("Section equalization method",
         WMAddOptionMenu(equalize_methods, 3, &si.equalize, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Recalculate overlapping arrays (# of times)");
    keep("field:Recalculate overlapping arrays (# of times)",
         WMAddIntField(&si.recalc_repeats, 1, 4, 4, &recalc_min, &recalc_max, nullptr, nullptr,
                       nullptr, 0, 0));
    end_row();
    keep(
        "Force modulation amplitude",
        WMAddToggleButton("Force modulation amplitude", &si.force_mod_amp, nullptr, nullptr, 0, 0));
    WMNewRow();
    start_row();
    WMAddBoldLabel("Modulation amplitude factors");
    keep(
        "field:Modulation amplitude factors 1",
        WMAddFloatField(&si.mod_amp[0], 1, 8, 10, nullptr, nullptr, &four, nullptr, nullptr, 0, 0));
    keep(
        "field:Modulation amplitude factors 2",
        WMAddFloatField(&si.mod_amp[1], 1, 8, 10, nullptr, nullptr, &four, nullptr, nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Input apodize (# of pixels, -1=cosine)");
    keep("field:Input apodize (# of pixels, -1=cosine)",
         WMAddIntField(&si.input_apodize_pixels, 1, 4, 4, &apod_min, &apod_max, nullptr, nullptr,
                       nullptr, 0, 0));
    end_row();
    start_row();
    WMAddBoldLabel("Output apodize method");
    keep("Output apodize method",
         WMAddOptionMenu(output_apodize, 3, &si.output_apodize, nullptr, nullptr, 0, 0));
    end_row();
    WMEndForm();
    WMNewRow();
    // Close just hides the form. There is nothing to copy, because the fields have already written
    // to si.
    keep("Close", WMAddDoneButton(
                      "Close", [](void*) { hide(kMore); }, nullptr, 0, 0));
    WMAddHelpButton("MoreSIReconstructionOptions");
}

// ---- k0 table ----

const char* const kK0 = "Vorta Channel k0 Options";
// Indexed by k0_category: 0 for 3D/2D SI, 1 for TIRF SI.
const char* const kK0Prefixes[] = {"VORTA_2D3DSI", "VORTA_TIRFSI"};
// The category whose angles the rows currently hold. k0_read and k0_store build their keys from
// it, so it may change only between a store and a read.
int k0_category = 0;
int k0_toggles[2] = {1, 0};
// Number of rows in use. It is fixed when the table is built, since the widgets exist for that
// many rows.
size_t k0_rows = 0;

// d counts from 0 but the key from 1: category 1, name "A", wavelength "528" and d = 0 give
// "VORTA_TIRFSI_A_528_DIR1_k0".
std::string k0_key(int category, const VortaChannelk0Row& r, int d) {
    char key[256];
    std::snprintf(key, sizeof key, "%s_%s_%s_DIR%d_k0", kK0Prefixes[category], r.name, r.wavelength,
                  d + 1);
    return key;
}

void k0_read() {
    for (size_t i = 0; i < k0_rows; ++i) {
        VortaChannelk0Row& r = gsVortaChannelk0Struct[i];
        for (int d = 0; d < 3; ++d) {
            // Cleared first because config_float leaves the value alone when there is no setting;
            // otherwise the angle of the previous category would remain in the row.
            r.k0[d] = 0;
            if (std::strcmp(r.name, "----") != 0) config_float(k0_key(k0_category, r, d), r.k0[d]);
        }
    }
    refresh_all(kK0);
}

// Stores the rows of the category: every row when leaving it, only the
// complete ones for "OK".
void k0_store(bool complete_only) {
    for (size_t i = 0; i < k0_rows; ++i) {
        VortaChannelk0Row& r = gsVortaChannelk0Struct[i];
        if (std::strcmp(r.name, "----") == 0) continue;
        // An angle of 0 counts as missing. A row of 0.5, 0, 1.2 is skipped on OK, while a change
        // of category stores it as 0.500000, 0.000000 and 1.200000, so a half-filled row is there
        // again on switching back.
        if (complete_only && (r.k0[0] == 0 || r.k0[1] == 0 || r.k0[2] == 0)) continue;
        for (int d = 0; d < 3; ++d) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", double(r.k0[d]));
            IWSetConfig(k0_key(k0_category, r, d).c_str(), text);
        }
    }
}

// The rows of the channel list with the "3D/2D SI" angles of their settings;
// a built table keeps the rows it was built with.
void k0_load_rows() {
    // Without a form the rows are taken from the current channel list, so the angles can be loaded
    // with no dialog on screen. With a form the names have to stay, because the labels were made
    // from them.
    if (forms.find(kK0) == forms.end()) {
        const std::vector<Channel> list = channels(30);
        k0_rows = shown_rows(list, 30);
        fill_names(gsVortaChannelk0Struct, k0_rows, list);
    }
    // Back to the first category, with the toggles to match, before reading the angles that belong
    // to it.
    k0_category = 0;
    k0_toggles[0] = 1;
    k0_toggles[1] = 0;
    k0_read();
}

void k0_choose(int category) {
    if (category != k0_category) {
        // The order matters: store under the old category, switch, then read the new one.
        // Switching first would write the old angles under the new category's keys.
        k0_store(false);
        k0_category = category;
        k0_read();
    }
    // The two toggles act as a radio pair. They are set even when the category is unchanged,
    // because clicking the active toggle would otherwise leave it off.
    k0_toggles[0] = category == 0;
    k0_toggles[1] = category == 1;
    update(kK0, "3D/2D SI");
    update(kK0, "TIRF SI");
}

// Builds the table on the first call; on later ones it reloads the angles into the existing rows
// and shows the form.
void show_k0_table() {
    const std::vector<Channel> list = channels(30);
    if (begin(kK0)) {
        gwVortak0AnglesSetupDialog = forms[kK0];
        keep("3D/2D SI",
             WMAddToggleButton(
                 "3D/2D SI", &k0_toggles[0], [](void*) { k0_choose(0); }, nullptr, 0, 0));
        WMAddToolTip("Configure k0 angles for images acquired with %s methods", "3D/2D SI");
        keep("TIRF SI", WMAddToggleButton(
                            "TIRF SI", &k0_toggles[1], [](void*) { k0_choose(1); }, nullptr, 0, 0));
        WMAddToolTip("Configure k0 angles for images acquired with %s methods", "TIRF SI");
        WMNewRow();
        k0_rows = shown_rows(list, 30);
        // The names must be filled in before the labels below are created from them.
        fill_names(gsVortaChannelk0Struct, k0_rows, list);
        // One row more than the channels, for the headings.
        WMStartTable(int(k0_rows) + 1, 5, 0);
        for (const char* h : {"Channel", "Wavelength", "k0 Dir 1", "k0 Dir 2", "k0 Dir 3"})
            WMAddBoldLabel(h);
        for (size_t i = 0; i < k0_rows; ++i) {
            VortaChannelk0Row& r = gsVortaChannelk0Struct[i];
            r.w[0] = WMAddBoldLabel(r.name);
            r.w[1] = WMAddBoldLabel(r.wavelength);
            for (int d = 0; d < 3; ++d)
                r.w[2 + d] =
                    keep("row" + std::to_string(i + 1) + " k0 Dir " + std::to_string(d + 1),
                         WMAddFloatField(&r.k0[d], 1, 10, 12, &k0_min, &k0_max, &six, nullptr,
                                         nullptr, 0, 0));
        }
        WMEndTable();
        WMNewRow();
        keep("OK", WMAddFuncButton(
                       "OK",
                       [](void*) {
                           // Rows with all three angles are written to the settings, then saved in
                           // one go.
                           k0_store(true);
                           IWSaveUserConfig();
                           hide(kK0);
                       },
                       nullptr, 0, 0));
        keep("Cancel", WMAddDoneButton(
                           "Cancel", [](void*) { hide(kK0); }, nullptr, 0, 0));
    }
    // The form is registered by now, so this call keeps the rows and just resets the category and
    // reads the angles.
    k0_load_rows();
    show(kK0);
}

// ---- Wiener constants and bias offsets ----

const char* const kWiener = "Vorta Channel Wiener Filter Options";
const char* const kBias = "Vorta Channel Bias Options";
// Row counts of the two tables: index 0 is bias, index 1 is Wiener. The OK callbacks use these
// indices as literals.
size_t value_rows[2] = {0, 0};

VortaChannelValueRow* value_table(bool wiener) {
    return wiener ? gsVortaChannelWFilterStruct : gsVortaChannelBkgStruct;
}

// The key holds name and wavelength, so two channels with the same name but different wavelengths
// have separate values. The last %s takes the default argument of fmt.
std::string value_key(bool wiener, const VortaChannelValueRow& r) {
    return fmt(wiener ? "VORTA_%s_%s_WFilter%s" : "VORTA_%s_%s_BKG%s", r.name, r.wavelength);
}

// One function serves both tables, with the flag choosing title, rows, limits, decimals and key.
// The widgets are made on the first call for each kind; the values are read again on every call.
void show_value_table(bool wiener) {
    const char* title = wiener ? kWiener : kBias;
    VortaChannelValueRow* rows = value_table(wiener);
    const std::vector<Channel> list = channels(30);
    if (begin(title)) {
        (wiener ? gwVortaChannelWFilterSetupDialog : gwVortaChannelBkgSetupDialog) = forms[title];
        // A reference, so that the count is kept for the callbacks and for later openings.
        size_t& n = value_rows[wiener ? 1 : 0];
        n = shown_rows(list, 30);
        fill_names(rows, n, list);
        WMStartTable(int(n) + 1, 3, 0);
        WMAddBoldLabel("Channel");
        WMAddBoldLabel("Wavelength");
        WMAddBoldLabel(wiener ? "Wiener Constant" : "Bias Offset");
        for (size_t i = 0; i < n; ++i) {
            rows[i].w[0] = WMAddBoldLabel(rows[i].name);
            rows[i].w[1] = WMAddBoldLabel(rows[i].wavelength);
            rows[i].w[2] =
                keep("row" + std::to_string(i + 1),
                     WMAddFloatField(&rows[i].value, 1, 10, 12, wiener ? &wiener_min : &bias_min,
                                     wiener ? &wiener_max : &bias_max, wiener ? &four : &two,
                                     nullptr, nullptr, 0, 0));
        }
        WMEndTable();
        WMNewRow();
        // Two separate callbacks, because a lambda without captures cannot carry the wiener flag;
        // each names its own table and row count.
        WMCallback ok = wiener ? WMCallback([](void*) {
            for (size_t i = 0; i < value_rows[1]; ++i) {
                const VortaChannelValueRow& r = gsVortaChannelWFilterStruct[i];
                // Unset and unused rows are passed over, so a row left at 0 does not change the
                // setting already stored for its channel.
                if (r.value == 0 || std::strcmp(r.name, "----") == 0) continue;
                char text[32];
                std::snprintf(text, sizeof text, "%.4f", double(r.value));
                IWSetConfig(value_key(true, r).c_str(), text);
            }
            IWSaveUserConfig();
            hide(kWiener);
        })
                               : WMCallback([](void*) {
                                     for (size_t i = 0; i < value_rows[0]; ++i) {
                                         const VortaChannelValueRow& r = gsVortaChannelBkgStruct[i];
                                         if (r.value == 0 || std::strcmp(r.name, "----") == 0)
                                             continue;
                                         char text[32];
                                         std::snprintf(text, sizeof text, "%.2f", double(r.value));
                                         IWSetConfig(value_key(false, r).c_str(), text);
                                     }
                                     IWSaveUserConfig();
                                     hide(kBias);
                                 });
        keep("OK", WMAddFuncButton("OK", ok, nullptr, 0, 0));
        keep("Cancel", WMAddDoneButton("Cancel",
                                       wiener ? WMCallback([](void*) { hide(kWiener); })
                                              : WMCallback([](void*) { hide(kBias); }),
                                       nullptr, 0, 0));
    }
    // The count from the build, not the size of the current channel list, because the fields exist
    // for that many rows.
    const size_t n = value_rows[wiener ? 1 : 0];
    for (size_t i = 0; i < n; ++i) {
        // Edits abandoned with Cancel are still in the rows, so they are dropped here and replaced
        // by the stored settings.
        rows[i].value = 0;
        if (std::strcmp(rows[i].name, "----") != 0)
            config_float(value_key(wiener, rows[i]), rows[i].value);
    }
    refresh_all(title);
    show(title);
}

// ---- OTF groups ----

const char* const kOTF = "Vorta Channel OTF Groups";
// Maps otf_category to the mode constant from which cGetSIOTFGroupKey gets the setting key.
const int kGroupModes[] = {SI_MODE_3D_3BEAM, SI_MODE_3D_2BEAM, SI_MODE_2D_TIRF};
int otf_category = 0;
int otf_toggles[3] = {1, 0, 0};
size_t otf_rows = 0;
// Name of the current group and also the buffer bound to the combo box. Empty means that no group
// is selected.
char group_name[64] = "";
std::vector<std::string> group_names;
// Pointers into the strings of group_names, valid only until that vector changes.
std::vector<char*> group_items;
char row_dir[256] = "/usr/local/otf";
char row_pattern[256] = "*.otf";

// Reads the groups again and appends "New..." as the last item.
void list_groups() {
    char** names = nullptr;
    const int n = iListOTFGroups(&names);
    group_names.clear();
    for (int i = 0; i < n; ++i) {
        group_names.push_back(names[i]);
        std::free(names[i]);
    }
    std::free(names);
    group_items.clear();
    // Done in a second pass on purpose: while group_names is still growing its strings may move,
    // and pointers taken earlier would dangle.
    for (std::string& g : group_names) group_items.push_back(g.data());
    group_items.push_back(const_cast<char*>("New..."));
}

// Fills the rows from the group; clears the name when it holds no usable
// entry.
void load_group() {
    // Rows for which the group has no entry must end up empty and not keep the file of the group
    // shown before.
    for (size_t i = 0; i < otf_rows; ++i) gsVortaChannelOTFStruct[i].otf[0] = '\0';
    bool usable = false;
    if (group_name[0]) {
        char** paths = nullptr;
        int* waves = nullptr;
        const int n = iReadOTFGroup(group_name, &paths, &waves);
        for (int k = 0; k < n; ++k) {
            const std::string w = std::to_string(waves[k]);
            for (size_t i = 0; i < otf_rows; ++i)
                if (w == gsVortaChannelOTFStruct[i].wavelength && paths[k]) {
                    std::snprintf(gsVortaChannelOTFStruct[i].otf, 256, "%s", paths[k]);
                    usable = true;
                }
            std::free(paths[k]);
        }
        std::free(paths);
        std::free(waves);
    }
    // Clearing the name here also affects the callers: show_otf_groups falls back to the first
    // group, and group_chosen stores the cleared name.
    if (!usable) group_name[0] = '\0';
    refresh_all(kOTF);
    if (gwOTFGroupCombo) WMUpdateField(gwOTFGroupCombo);
}

// The setting can be missing, in which case the name becomes empty and load_group simply empties
// the rows.
void show_category_group() {
    const char* v = IWGetConfig(cGetSIOTFGroupKey(kGroupModes[otf_category]));
    std::snprintf(group_name, sizeof group_name, "%s", v ? v : "");
    load_group();
}

// Records the group for the current category in the settings without saving them; the callers that
// need it saved call IWSaveUserConfig themselves.
void store_group_name() {
    IWSetConfig(cGetSIOTFGroupKey(kGroupModes[otf_category]), group_name);
}

bool rows_have_files() {
    for (size_t i = 0; i < otf_rows; ++i) {
        const char* f = gsVortaChannelOTFStruct[i].otf;
        if (f[0] && std::strcmp(f, "----") != 0) return true;
    }
    return false;
}

// Writes the rows that have a file as a group under this name and reports success. Failures have
// already been shown to the user on return, so callers add no message.
bool save_group(const char* name) {
    std::vector<char*> paths;
    std::vector<int> waves;
    for (size_t i = 0; i < otf_rows; ++i) {
        VortaChannelOTFRow& r = gsVortaChannelOTFStruct[i];
        if (!r.otf[0] || std::strcmp(r.otf, "----") == 0) continue;
        // The files are checked before anything is written, so one missing path leaves the group
        // as it was.
        if (access(r.otf, F_OK) != 0) {
            warn("File:\n\t%s\ndoes not exist. Unable to save the OTF Group.", r.otf);
            return false;
        }
        // These point straight into the row buffers, which is enough because they are used before
        // the function returns.
        paths.push_back(r.otf);
        waves.push_back(std::atoi(r.wavelength));
    }
    if (iWriteOTFGroup(name, int(paths.size()), paths.data(), waves.data()) != 0) {
        warn("Unable to save the OTF Group");
        return false;
    }
    return true;
}

// Reads the list again and hands it to the combo box, since list_groups has replaced the strings
// that the old item pointers referred to.
void refresh_combo() {
    list_groups();
    if (gwOTFGroupCombo)
        WMResetComboBox(gwOTFGroupCombo, group_items.data(), int(group_items.size()), group_name,
                        sizeof group_name);
}

// Saves the files now in the rows under a new name. A name already taken asks again; an empty or
// cancelled prompt, or a failed save, ends the loop.
void new_group() {
    char name[64];
    for (;;) {
        name[0] = '\0';
        if (WMPromptString("Name for new OTF group:", name, "") != 1 || !name[0]) break;
        bool exists = false;
        for (const std::string& g : group_names) exists = exists || g == name;
        if (exists) {
            warn("This group name already exists.\nPlease provide a unique group name.");
            continue;
        }
        if (save_group(name)) {
            // The new name becomes current only after the group has been written, and it is then
            // recorded for the category and saved.
            std::snprintf(group_name, sizeof group_name, "%s", name);
            store_group_name();
            IWSaveUserConfig();
        }
        break;
    }
    // Reached on every way out of the loop, so the combo box leaves its "New..." item even when no
    // group was made.
    refresh_combo();
}

void group_chosen(int index, const char*, void*) {
    // "New..." sits right after the groups: with 3 groups they have indices 0 to 2 and index 3
    // means a new one.
    if (index >= 0 && size_t(index) == group_names.size()) {
        new_group();
        return;
    }
    // Loading comes first because it may clear group_name, and the name stored next should be the
    // one that remains.
    load_group();
    store_group_name();
}

void otf_choose(int category) {
    if (category != otf_category) {
        // Keeps the edits of the category being left. It has to run before otf_category changes,
        // because store_group_name picks its key from it. With no group name or no files there is
        // nothing to save.
        if (group_name[0] && rows_have_files() && save_group(group_name)) store_group_name();
        otf_category = category;
        show_category_group();
    }
    // Makes the three toggles a radio group and restores the active one if it was clicked again.
    for (int i = 0; i < 3; ++i) otf_toggles[i] = i == category;
    for (const char* l : {"3 Beam", "2 Beam", "TIRF"}) update(kOTF, l);
}

// Opens on the 3 beam category. The first call builds the form; each call reads the group list and
// the category's group again.
void show_otf_groups() {
    const std::vector<Channel> list = channels(20);
    if (begin(kOTF)) {
        gwVortaOTFSetupDialog = forms[kOTF];
        const WMCallback picks[] = {[](void*) { otf_choose(0); }, [](void*) { otf_choose(1); },
                                    [](void*) { otf_choose(2); }};
        for (int i = 0; i < 3; ++i) {
            keep(beam_kinds[i],
                 WMAddToggleButton(beam_kinds[i], &otf_toggles[i], picks[i], nullptr, 0, 0));
            WMAddToolTip("Configure OTF sets for images acquired with %s methods", beam_kinds[i]);
        }
        WMNewRow();
        start_row();
        WMAddBoldLabel("OTF Groups:");
        // The combo box below takes the item pointers, so the list must be filled before it is
        // created.
        list_groups();
        gwOTFGroupCombo = keep(
            "OTF Groups:", WMAddComboBox(group_name, group_items.data(), int(group_items.size()),
                                         sizeof group_name, 20, 0, group_chosen, nullptr, 0, 0));
        WMAddToolTip("Choose from a list of available OTF Groups");
        keep("New...", WMAddFuncButton(
                           "New...", [](void*) { new_group(); }, nullptr, 0, 0));
        WMAddToolTip("Create a new group of per-channel OTF assignments");
        end_row();
        otf_rows = shown_rows(list, 20);
        fill_names(gsVortaChannelOTFStruct, otf_rows, list);
        // The chooser button and its field take a cell each.
        WMStartTable(int(otf_rows) + 1, 4, 0);
        for (const char* h : {"Channel", "Wavelength", " ", "OTF File"}) WMAddBoldLabel(h);
        for (size_t i = 0; i < otf_rows; ++i) {
            VortaChannelOTFRow& r = gsVortaChannelOTFStruct[i];
            r.w[0] = WMAddBoldLabel(r.name);
            r.w[1] = WMAddBoldLabel(r.wavelength);
            WMSetGetFileSrc("VORTA_OTF_DIR", "VORTA_OTF_FILE_EXT:");
            r.w[2] = keep("row" + std::to_string(i + 1),
                          WMAddGetFile("...", row_dir, row_pattern, sizeof r.otf, 30, r.otf,
                                       nullptr, nullptr, 0, 0));
        }
        WMEndTable();
        WMNewRow();
        keep("OK", WMAddFuncButton(
                       "OK",
                       [](void*) {
                           if (group_name[0]) {
                               // save_group has already told the user why it failed, so the dialog
                               // closes without recording the name for the category.
                               if (!save_group(group_name)) {
                                   hide(kOTF);
                                   return;
                               }
                               store_group_name();
                               IWSaveUserConfig();
                           }
                           hide(kOTF);
                       },
                       nullptr, 0, 0));
        keep("Cancel", WMAddDoneButton(
                           "Cancel", [](void*) { hide(kOTF); }, nullptr, 0, 0));
    }
    otf_category = 0;
    for (int i = 0; i < 3; ++i) otf_toggles[i] = i == 0;
    // Groups may have been added since the form was built.
    refresh_combo();
    show_category_group();
    // The category has no usable group, so the first listed one is tried. load_group clears the
    // name again if that one has no file for the rows either.
    if (!group_name[0] && !group_names.empty()) {
        std::snprintf(group_name, sizeof group_name, "%s", group_names[0].c_str());
        load_group();
    }
    refresh_all(kOTF);
    show(kOTF);
}

// ---- alignment ----

const char* const kAlign = "Vorta Align Image Task Options";
char* align_methods[] = {const_cast<char*>("Align Image"),
                         const_cast<char*>("Legacy Shift and Rotate"),
                         const_cast<char*>("Legacy Image Registration")};
// Owns the drawer names for the life of the program, because the option menu is given pointers
// into these strings.
std::vector<std::string> drawer_names;
std::vector<char*> drawer_items;
char align_dir[256] = "";
char align_pattern[256] = "*";

// The parameters file can be chosen by hand only while the automatic choice is off.
void align_sensitivity() {
    set_sensitive(kAlign, "Parameters File", !align.auto_param_file);
}

void build_align() {
    if (!begin(kAlign)) return;
    keep("Automatically determine parameters",
         WMAddToggleButton(
             "Automatically determine parameters", &align.auto_param_file,
             [](void*) { align_sensitivity(); }, nullptr, 0, 0));
    WMAddToolTip(
        "If toggled On, the Task Builder will use the\nthe most recently-accessed parameters "
        "file\nfor the specified Drawer and Method using the\ninput file's Lens information.");
    WMNewRow();
    // No configuration folder (it could not be made): the chooser starts
    // in the working folder.
    const char* config = cGetUserConfigFolder();
    std::snprintf(align_dir, sizeof align_dir, "%s", config ? config : "");
    WMSetGetFileSrc("VORTA_CONFIG_DIR:", "VORTA_ALIGN_EXT:");
    start_row();
    keep("Parameters File",
         WMAddGetFile("Parameters File", align_dir, align_pattern, sizeof align.param_file, 40,
                      align.param_file, nullptr, nullptr, 0, 0));
    end_row();
    char** names = nullptr;
    const int n = iGetDrawerNames(&names);
    // "*Automatic*" takes position 0, so the first configured drawer is item 1 of the menu.
    drawer_names = {"*Automatic*"};
    for (int i = 0; i < n; ++i) {
        drawer_names.push_back(names[i] ? names[i] : "");
        std::free(names[i]);
    }
    std::free(names);
    // Taken after the last push_back, since growing the vector could move the strings. The list is
    // filled once, with the form.
    for (std::string& d : drawer_names) drawer_items.push_back(d.data());
    start_row();
    WMAddBoldLabel("Image Source Drawer");
    keep("Image Source Drawer", WMAddOptionMenu(drawer_items.data(), int(drawer_items.size()),
                                                &align.drawer, nullptr, nullptr, 0, 0));
    WMAddToolTip("Drawer configuration used to acquire the image");
    end_row();
    start_row();
    WMAddBoldLabel("Method");
    keep("Method", WMAddOptionMenu(
                       align_methods, 3, &align.method,
                       [](void*) { save_number("VORTA_ALIGN_METHOD", "%.0f", align.method); },
                       nullptr, 0, 0));
    WMAddToolTip(
        "Align Image uses parameters from the\nCreate Vorta Image Alignement tool. Legacy "
        "Shift\nand Rotate uses information from the \nLegacy Vorta Alignment Parameters "
        "tool.\nLegacy Image Registration uses values calculated\nusing the Lagacy Vorta Image "
        "Registration Calibration tool.");
    end_row();
    keep("Apply Z Alignment",
         WMAddToggleButton(
             "Apply Z Alignment", &align.z_alignment,
             [](void*) { save_number("VORTA_ALIGN_DO_Z", "%.0f", align.z_alignment); }, nullptr, 0,
             0));
    WMNewRow();
    keep("Done", WMAddDoneButton(
                     nullptr,
                     [](void*) {
                         // As in the SI dialog, the task sees the edits only from here; editing is
                         // then cleared so that the link is not used after closing.
                         if (editing && editing->options)
                             std::memcpy(editing->options, &align, sizeof align);
                         hide(kAlign);
                         shown_main.clear();
                         editing = nullptr;
                     },
                     nullptr, 0, 0));
}

}  // namespace

// Opens the dialog that fits the kind of the task. Returns false for a null link, for a link
// without options and for other kinds, and then shows nothing. The kind also decides the type
// behind link->options, so it has to be tested before the copy.
bool show_si_task_dialog(TaskLink* link) {
    if (!link || !link->options) return false;
    if (link->kind == TASK_SI_RECONSTRUCTION) {
        std::memcpy(&si, link->options, sizeof si);
        // The bias offset does not come from the task: the user setting replaces the copied value,
        // and 65 stands in when there is no such setting.
        si.background = 65.0f;
        config_float("VORTA_BACKGROUND_INTENSITY", si.background);
        build_si();
        editing = link;
        shown_main = kSI;
        // An already built form still shows the previous task, so its fields are updated from the
        // fresh copy before the dialog appears.
        refresh_all(kSI);
        si_sensitivity();
        show(kSI);
        return true;
    }
    if (link->kind == TASK_ALIGN_IMAGE) {
        std::memcpy(&align, link->options, sizeof align);
        build_align();
        editing = link;
        shown_main = kAlign;
        refresh_all(kAlign);
        align_sensitivity();
        show(kAlign);
        return true;
    }
    return false;
}

// Gives code outside this namespace the k0 rows without opening the table. It also resets the
// category to 3D/2D SI and replaces unsaved angles in the rows.
void load_k0_rows() {
    k0_load_rows();
}

// Looks a widget up by dialog title and by the label given to keep(), such as "field:Bias Offset"
// or "row1 k0 Dir 2". The result is null until that dialog has been built.
Widget si_dialog_control(const char* dialog, const char* label) {
    return get(dialog, label);
}

// A built form stays in forms after it is hidden, so being present is not enough; XtIsManaged
// tells whether it is displayed now.
bool si_dialog_shown(const char* dialog) {
    auto f = forms.find(dialog);
    return f != forms.end() && XtIsManaged(f->second);
}

}  // namespace postprocess

// Opens the further options on the same si as the main dialog. Building does nothing after the
// first time, so the refresh is what brings in the values of the task loaded since, and the
// sensitivity follows from those values.
extern "C" void vSIShowMoreOptions_cb(void) {
    postprocess::build_more();
    postprocess::refresh_all(postprocess::kMore);
    postprocess::more_sensitivity();
    postprocess::show(postprocess::kMore);
}
