// The fields, start-up, names and checks the photo-kinetic and FRAP windows
// share.

#include "tool_window.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace kinetics {

namespace {

// Held at file level because quit_now is registered with a null client and so has no window to
// ask.
WMCallback quit_callback = nullptr;
// Negative until register_program has added the signal; on_quit ignores requests before that.
int quit_signal = -1;

// The common end of both quit paths: the window manager's close and the signal that on_quit
// raises.
void quit_now(void*) {
    if (quit_callback) quit_callback(nullptr);
}

// Does not quit by itself. It only notes the signal, whose callback, quit_now, then runs the
// window's quit.
void on_quit(int) {
    if (quit_signal >= 0) WMNoticeSignal(quit_signal);
}

// The field callbacks get their window as the client.
ToolFields& fields(void* client) {
    // The cast is unchecked, so a callback that uses it must be registered with the address of a
    // ToolFields, and that object must stay where it is while the widgets live.
    return *static_cast<ToolFields*>(client);
}

// The form field edits a float in the window while the engine's record holds a double, so the
// callback carries the value over. The bias, spot radius, search, time zero and spot search fields
// work the same way.
void background_cb(void* client, float*) {
    ToolFields& w = fields(client);
    *w.levels.background = w.background;
}

void bias_cb(void* client, float*) {
    ToolFields& w = fields(client);
    *w.levels.bias = w.bias;
}

void spot_radius_cb(void* client, float*) {
    ToolFields& w = fields(client);
    // The clamp comes before the copy, so an entry of 0 reaches both beam radii as 0.005.
    if (w.spotRadius < 0.005f) w.spotRadius = 0.005f;
    *w.levels.beamRadiusX = *w.levels.beamRadiusY = w.spotRadius;
    refresh(w.levels.spotRefresh);
}

void search_cb(void* client, float*) {
    ToolFields& w = fields(client);
    // Only negative entries are replaced; a width of 0 is kept.
    if (w.searchHalfWidth < 0) w.searchHalfWidth = 0.001f;
    *w.region.searchHalfWidth = w.searchHalfWidth;
    refresh(w.searchField);
}

void shape_cb(void* client) {
    ToolFields& w = fields(client);
    *w.region.elliptic = w.beamShape;
    // The source callback is run without a null check, so the region table must supply one.
    w.region.source_cb(nullptr);
}

void norm_cb(void* client) {
    ToolFields& w = fields(client);
    // The toggle writes straight into the record, so the new state is already there. Only
    // switching on clears the other switch, which means both can be off but a click never leaves
    // both on.
    if (*w.options.normToMean) {
        *w.options.photosensor = 0;
        refresh(w.photoToggle);
    }
}

void photo_cb(void* client) {
    ToolFields& w = fields(client);
    if (*w.options.photosensor) {
        *w.options.normToMean = 0;
        refresh(w.normToggle);
    }
}

void t0_cb(void* client, float*) {
    ToolFields& w = fields(client);
    *w.options.t0Offset = w.t0Offset;
}

void spot_search_cb(void* client, float*) {
    ToolFields& w = fields(client);
    // An entry of 0.01 becomes 0.05 in the window, the field and the record.
    if (w.spotSearch < 0.05f) {
        w.spotSearch = 0.05f;
        refresh(w.spotSearchField);
    }
    *w.options.spotROI = w.spotSearch;
}

void sampling_cb(void* client) {
    ToolFields& w = fields(client);
    // This field edits the record's own integer, so the limit is applied there and nothing needs
    // copying.
    if (*w.options.sampling < 1) {
        *w.options.sampling = 1;
        refresh(w.samplingField);
    }
}

void close_options_cb(void* client) {
    ToolFields& w = fields(client);
    // The menu number is -1 until a dialog has been made.
    if (w.optionsMenu >= 0) WMUndisplaySubMenu(w.optionsMenu);
}

// The counts of the input, when it opens.
bool input_counts(const char* input, int* nz, int* nw) {
    // Leaves the counts untouched when the input cannot be opened, so callers set defaults first.
    // On success kProbe ends up closed, and derive_names or read_levels need the input opened on
    // it again.
    if (!input || !input[0] || IMOpen(kProbe, input, "ro") != 0) return false;
    int nt = 1;
    IMRtZWT2(kProbe, nz, nw, &nt);
    IMClose(kProbe);
    return true;
}

}  // namespace

// Widgets start as null and some belong to a dialog that may not be built yet, so null is skipped.
void refresh(Widget w) {
    if (w) WMUpdateField(w);
}

void set_name(char* field, const std::string& value) {
    // The target must hold kNameSize bytes; a longer name is cut to 255 characters.
    std::snprintf(field, kNameSize, "%s", value.c_str());
}

std::string data_folder() {
    // The session's configuration wins over the environment variable, and an empty value counts as
    // unset in both. Without HOME the current folder is used.
    if (const char* v = IWGetConfig("LV_DATA"); v && *v) return v;
    if (const char* v = std::getenv("LV_DATA"); v && *v) return v;
    const char* home = std::getenv("HOME");
    return home ? home : ".";
}

std::string derived(const char* input, const char* tag, const char* extension) {
    char out[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(input, tag, extension, out);
    return out;
}

void derive_names(const char* input, const char* tag, const char* stem, const char* log_extension,
                  char* output, char* log, char* snapshot) {
    // Reads the stream as well as the name, so the input must still be open on kProbe here.
    if (pkengine::names_window(input) || pkengine::is_window(kProbe)) {
        // Window numbers are tried upwards from 1: with windows 1 and 2 open, the output becomes
        // "3".
        int free_window = 1;
        while (free_window < 19 && IWIsWinExist(free_window) == 1) ++free_window;
        set_name(output, std::to_string(free_window));
        char file[kNameSize] = "";
        if (IWRtFilename(kProbe, 0, file) == 1 && file[0]) {
            file[kNameSize - 1] = 0;
            set_name(log, derived(file, tag, log_extension));
            set_name(snapshot, derived(file, tag, "jpg"));
        } else {
            // With the folder "/data", the stem "run" and the extension "txt", the log is
            // "/data/run.txt" and the snapshot "/data/run.jpg".
            const std::string base = data_folder() + "/" + stem;
            set_name(log, base + "." + log_extension);
            set_name(snapshot, base + ".jpg");
        }
    } else {
        set_name(output, derived(input, tag, "lv"));
        set_name(log, derived(input, tag, log_extension));
        set_name(snapshot, derived(input, tag, "jpg"));
    }
}

void take_input_counts(ToolFields& w, int nz, int nw, int nt) {
    // Sections are shown from 1, so 9 sections give 5, 8 also give 5, and a count of 0 still gives
    // 1.
    w.zNum = std::max(nz / 2 + 1, 1);
    if (w.waveNum > nw) w.waveNum = 1;
    w.lastTNum = nt;
    refresh(w.zField);
    refresh(w.waveField);
    refresh(w.lastField);
}

void read_levels(ToolFields& w) {
    double value = 0;
    // A return of 0 means that the value was read; otherwise the field and the record keep what
    // they had.
    if (IMRtExHdrValueZWT(kProbe, 0, 0, 0, 14, &value) == 0) {
        // The threshold also catches zero and negative values, which therefore turn into the
        // default.
        w.bias = value < 1e-11 ? 50.0f : float(value);
        // The target is null until add_site_table has stored the level targets, so levels can be
        // read before the table exists.
        if (w.levels.bias) *w.levels.bias = w.bias;
        refresh(w.biasField);
    }
    if (IMRtExHdrValueZWT(kProbe, 0, 0, 0, 15, &value) == 0) {
        w.background = value < 1e-11 ? 0.0f : float(value);
        if (w.levels.background) *w.levels.background = w.background;
        refresh(w.bkgField);
    }
}

void set_data_source(ToolFields& w, bool profile, Widget region_menu, Widget region_size) {
    WMSetSensitiveField(w.shapeMenu, profile);
    // The two spot fields belong to add_spot_rows and may not exist yet; the other widgets here
    // are used unchecked, so the main window must be built first.
    if (w.spotSearchField) WMSetSensitiveField(w.spotSearchField, profile);
    if (w.samplingField) WMSetSensitiveField(w.samplingField, profile);
    WMSetSensitiveField(region_menu, !profile);
    WMSetSensitiveField(region_size, !profile);
    WMSetSensitiveField(w.searchField, !profile);
    WMSetSensitiveField(w.sitesField, !profile);
}

void check_output_name(char* output, const char* input, Widget field) {
    const std::string name = output;
    // Single characters are left alone, and ".lv" counts wherever it stands, so "a.lv.old" is
    // unchanged.
    if (name.size() > 1 && name.find(".lv") == std::string::npos && !pkengine::names_window(output))
        set_name(output, name + ".lv");
    // Compared after the extension is added, so typing "cell" with the input "cell.lv" is caught
    // too.
    if (input && std::strcmp(output, input) == 0) {
        output[0] = 0;
        refresh(field);
        WMShowWarning("%s", "You can't use the same file/window name\nfor Output as Input");
        return;
    }
    refresh(field);
}

void check_results_name(char* log, const char* extension, Widget field) {
    const std::string name = log;
    // An empty name stays empty instead of turning into a bare extension.
    if (!name.empty() && name.find(extension) == std::string::npos) set_name(log, name + extension);
    refresh(field);
}

void post_session_notice() {
    WMPostInfo("Celestor not running. Input/Output with windows disabled.", 6);
}

bool open_window(ToolFields& w, const char* title, WMCallback quit) {
    quit_callback = quit;
    // The font, resize and class settings are made before WMInit creates the form.
    WMAdjustToFixedFont(1);
    WMSetShellResize(0);
    WMSetResourceClassName("Celestor");
    Widget form = WMInit(title);
    if (!form) return false;
    if (!w.sessionOn) post_session_notice();
    // WMInit returns a form inside the window, while the title and the close callback belong to
    // the shell, so the parents are climbed until one is found.
    w.shell = form;
    while (w.shell && !XtIsShell(w.shell)) w.shell = XtParent(w.shell);
    if (w.shell) XtVaSetValues(w.shell, XmNtitle, title, nullptr);
    WMSetMwmCloseCb(w.shell, quit_now, nullptr);
    return true;
}

// Call after open_window, which sets both the shell and the quit callback used here. The signal is
// added before on_quit is handed over, so a request finds a valid id.
void register_program(ToolFields& w, const char* program) {
    quit_signal = WMAddSignal(quit_now, nullptr);
    CTRunRegisterPgm(program, w.shell, on_quit);
}

void add_file_rows(ToolFields& w, char* input, char* output, char* log, WMCallback input_cb,
                   WMCallback output_cb, WMCallback log_cb) {
    // Static so that the buffers outlive this call; the three rows share them.
    static char directory[kNameSize] = "", pattern[kNameSize] = "*";
    const struct {
        const char* label;
        char* name;
        WMCallback callback;
        Widget* field;
    } rows[] = {{"Input  Image", input, input_cb, &w.gwInImage},
                {"Output Image", output, output_cb, &w.gwOutImage},
                {"Results File", log, log_cb, &w.gwLogFile}};
    for (const auto& row : rows) {
        WMStartForm(0, "fileRow");
        *row.field = WMAddGetFile(row.label, directory, pattern, kNameSize, 30, row.name,
                                  row.callback, nullptr, 1, kGroup);
        WMEndForm();
        WMNewRow();
    }
}

void add_model_row(ToolFields& w, int* model, WMCallback model_cb) {
    // An entry's position is the code stored in `model`, so reordering the list would change what
    // a choice means.
    static char* models[] = {menu_text("None"), menu_text("Smooth Curve"),
                             menu_text("2D Diffusion"), menu_text("2D Diffusion, 2 Component")};
    WMStartForm(0, "modelRow");
    WMAddInfoButton("Recovery Model", nullptr);
    w.modelMenu = WMAddOptionMenu(models, 4, model, model_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
}

RegionWidgets add_region_table(ToolFields& w, const RegionTable& table) {
    // Stored before the widgets are made, because search_cb and shape_cb write through this copy
    // and not through the caller's table.
    w.region = table;
    static int two = 2;
    static char* shapes[] = {menu_text("Symmetric"), menu_text("Elliptic")};
    RegionWidgets made{};
    WMStartTable(3, 4, 0);
    WMAddInfoButton("Recovery Data From", nullptr);
    WMAddOptionMenu(table.sources, 2, table.source, table.source_cb, nullptr, 1, kGroup);
    // Blank labels fill the row's four columns so that the type label starts the next row; the
    // last row is padded likewise.
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton(" ", nullptr);
    made.typeLabel = WMAddInfoButton(table.type_label, nullptr);
    made.typeMenu = WMAddOptionMenu(table.kinds, 3, table.kind, table.kind_cb, nullptr, 1, kGroup);
    // The size field edits the caller's value directly and runs the caller's callback with a null
    // client, unlike the search field beside it.
    made.sizeField = WMAddFloatField(table.size, 1, 6, 10, nullptr, nullptr, &two, table.size_cb,
                                     nullptr, 1, kGroup);
    w.searchField = WMAddFloatField(&w.searchHalfWidth, 1, 6, 10, nullptr, nullptr, &two, search_cb,
                                    &w, 1, kGroup);
    made.shapeLabel = WMAddInfoButton("Beam Profile Shape", nullptr);
    w.shapeMenu = WMAddOptionMenu(shapes, 2, &w.beamShape, shape_cb, &w, 1, kGroup);
    WMAddInfoButton(" ", nullptr);
    WMAddInfoButton(" ", nullptr);
    WMEndTable();
    WMNewRow();
    return made;
}

void add_site_table(ToolFields& w, const char* sites_label, int* sites, int* sites_max,
                    WMCallback sites_cb, const LevelTargets& levels) {
    // The level callbacks write through this copy, so it has to be in place before a field can be
    // edited.
    w.levels = levels;
    static int one = 1, two = 2;
    WMStartTable(2, 4, 0);
    WMAddInfoButton(sites_label, nullptr);
    w.sitesField =
        WMAddIntField(sites, 1, 4, 4, &one, sites_max, &one, sites_cb, nullptr, 1, kGroup);
    WMAddInfoButton("Background Intensity", nullptr);
    w.bkgField = WMAddFloatField(&w.background, 1, 8, 12, nullptr, nullptr, &one, background_cb, &w,
                                 1, kGroup);
    WMAddInfoButton("Spot Radius (um @ 1/e2)", nullptr);
    WMAddFloatField(&w.spotRadius, 1, 8, 12, nullptr, nullptr, &two, spot_radius_cb, &w, 1, kGroup);
    WMAddInfoButton("Image Bias", nullptr);
    w.biasField =
        WMAddFloatField(&w.bias, 1, 8, 12, nullptr, nullptr, &one, bias_cb, &w, 1, kGroup);
    WMEndTable();
    WMNewRow();
}

void add_section_row(ToolFields& w, WMCallback z_cb, WMCallback wave_cb, WMCallback last_cb) {
    static int one = 1;
    WMStartForm(0, "sectionRow");
    WMAddInfoButton("Z Section", nullptr);
    // The three fields edit the window's own numbers, counted from 1; the caller's callbacks get
    // no client. check_z, check_wave and check_last turn the numbers into indexes from 0.
    w.zField = WMAddIntField(&w.zNum, 1, 4, 4, nullptr, nullptr, &one, z_cb, nullptr, 1, kGroup);
    WMAddInfoButton("Wave Num", nullptr);
    w.waveField =
        WMAddIntField(&w.waveNum, 1, 4, 4, nullptr, nullptr, &one, wave_cb, nullptr, 1, kGroup);
    WMAddInfoButton("Last T Num", nullptr);
    w.lastField =
        WMAddIntField(&w.lastTNum, 1, 4, 4, nullptr, nullptr, &one, last_cb, nullptr, 1, kGroup);
    WMEndForm();
    WMNewRow();
}

void add_status_and_buttons(ToolFields& w, bool separated, WMCallback quit, WMCallback run,
                            WMCallback more, const char* help) {
    // The status setter reads this member through its address, so messages sent earlier reach only
    // the buffer and later ones also redraw the field.
    w.statusField = WMAddText(w.status, 45, 0);
    WMNewRow();
    if (separated) {
        WMAddSeparator();
        WMNewRow();
    }
    WMAddDoneButton(nullptr, quit, nullptr, 0, 0);
    w.doIt = WMAddFuncButton("     Do It     ", run, nullptr, 0, 0);
    WMAddFuncButton("More Options...", more, nullptr, 0, 0);
    WMAddHelpButton(help);
}

void add_normalisation_rows(ToolFields& w, const OptionTargets& targets) {
    // Replaces the whole set of targets, as add_spot_rows does. Both calls must therefore be given
    // a complete set, or the later one would drop pointers that the earlier rows' callbacks need.
    w.options = targets;
    WMAddInfoButton("Normalize to Mean Intensity", nullptr);
    w.normToggle = WMAddToggleButton("", targets.normToMean, norm_cb, &w, 1, 0);
    WMAddInfoButton("Use Photosensor Values", nullptr);
    w.photoToggle = WMAddToggleButton("", targets.photosensor, photo_cb, &w, 1, 0);
}

void add_spot_rows(ToolFields& w, const OptionTargets& targets) {
    w.options = targets;
    static int one = 1, two = 2, three = 3, eight = 8;
    WMAddInfoButton("Time Zero Offset (secs)", nullptr);
    WMAddFloatField(&w.t0Offset, 1, 8, 12, nullptr, nullptr, &three, t0_cb, &w, 1, 0);
    WMAddInfoButton("Spot Search ROI (um)", nullptr);
    w.spotSearchField =
        WMAddFloatField(&w.spotSearch, 1, 8, 12, nullptr, nullptr, &two, spot_search_cb, &w, 1, 0);
    WMAddInfoButton("Spot ROI Sampling Interval (pixels)", nullptr);
    // The limits 1 and 8 go to the field itself, and sampling_cb enforces the lower one again.
    w.samplingField =
        WMAddIntField(targets.sampling, 1, 4, 4, &one, &eight, &one, sampling_cb, &w, 1, 0);
}

void add_close_button(ToolFields& w) {
    WMAddFuncButton("Close", close_options_cb, &w, 0, 0);
}

int check_z(ToolFields& w, const char* input) {
    int nz = 1, nw = 1;
    if (input_counts(input, &nz, &nw)) {
        // A section past the end goes back to the middle: 12 of 9 becomes 5. When the input does
        // not open, only the lower limit is checked.
        if (w.zNum > nz) w.zNum = nz / 2 + 1;
        refresh(w.zField);
    }
    if (w.zNum < 1) {
        w.zNum = 1;
        refresh(w.zField);
        WMConfirmError("%s", "Z numbers are between 1 and NZ");
    }
    return w.zNum - 1;
}

int check_wave(ToolFields& w, const char* input) {
    int nz = 1, nw = 1;
    // A wave number that the image lacks falls back to 1 without a message.
    if (input_counts(input, &nz, &nw) && w.waveNum > nw) {
        w.waveNum = 1;
        refresh(w.waveField);
    }
    // The fixed range holds even when the input could not be opened: 7 becomes 5 and 0 becomes 1,
    // both with a message.
    if (w.waveNum < 1 || w.waveNum > 5) {
        w.waveNum = w.waveNum < 1 ? 1 : 5;
        refresh(w.waveField);
        WMConfirmError("Wavelength numbers are between 1 and %d", 5);
    }
    return w.waveNum - 1;
}

int check_last(ToolFields& w) {
    // Only the lower limit is checked, without opening the input, so an entry of 0 becomes 1 and
    // returns index 0.
    if (w.lastTNum < 1) {
        w.lastTNum = 1;
        refresh(w.lastField);
    }
    return w.lastTNum - 1;
}

}  // namespace kinetics
