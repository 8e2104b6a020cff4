#pragma once
// What the photo-kinetic and FRAP windows share: the fields both show, the
// window's start-up and quit wiring, the names derived from the input and
// the checks of the file and section fields.

#include <X11/Intrinsic.h>

#include <string>

#include "formkit/formkit.h"
#include "pkengine/image_support.hpp"
#include "status_text.h"

namespace kinetics {

constexpr int kNameSize = 256;  // the name buffers of the record and window
constexpr int kGroup = 1;       // the window's field group
constexpr int kProbe = 99;      // the stream of the input checks

// Where the site table's level and beam fields write into the engine's
// record.
struct LevelTargets {
    double* bias;
    double* background;
    double* beamRadiusX;
    double* beamRadiusY;
    Widget spotRefresh = nullptr;  // refreshed after the spot radius
};

// Where the option rows both dialogs have write into the engine's record.
struct OptionTargets {
    int* normToMean;
    int* photosensor;
    double* t0Offset;
    double* spotROI;
    int* sampling;
};

// The table of the data source, the region's type, size and search
// half-width, and the beam profile shape: what it shows and where it
// writes.
struct RegionTable {
    char** sources;  // the two data sources
    int* source;
    WMCallback source_cb;  // also run after a change of shape
    const char* type_label;
    char** kinds;  // the three region types
    int* kind;
    WMCallback kind_cb;
    float* size;
    WMFloatCallback size_cb;
    double* searchHalfWidth;  // takes the search field (negative: 0.001)
    int* elliptic;            // takes the shape
};

// The values and widgets of the fields both windows have.
struct ToolFields {
    float spotRadius = 0.5f;
    float searchHalfWidth = 4.0f;
    float bias = 50.0f;
    float background = 0.0f;
    float t0Offset = 0.0f, spotSearch = 40.0f;
    int zNum = 1, waveNum = 1, lastTNum = 1;
    int beamShape = 0;
    char status[45] = "";
    Widget gwInImage = nullptr, gwOutImage = nullptr, gwLogFile = nullptr;
    Widget modelMenu = nullptr, shapeMenu = nullptr;
    Widget searchField = nullptr, sitesField = nullptr;
    Widget zField = nullptr, waveField = nullptr, lastField = nullptr;
    Widget biasField = nullptr, bkgField = nullptr, statusField = nullptr;
    Widget doIt = nullptr, shell = nullptr;
    Widget normToggle = nullptr, photoToggle = nullptr, spotSearchField = nullptr;
    Widget samplingField = nullptr;
    int optionsMenu = -1;
    int graph = -1;
    bool sessionOn = false;
    LevelTargets levels{};
    OptionTargets options{};
    RegionTable region{};
};

// The one window of a program, its status line set up on first use.
template <typename Window>
Window& tool_window() {
    static Window w;
    static const bool status_line =
        (vSetStatusTextField(&w.statusField, w.status, int(sizeof w.status)), true);
    (void)status_line;
    return w;
}

// The form library's menus take mutable strings.
inline char* menu_text(const char* s) {
    return const_cast<char*>(s);
}

void refresh(Widget w);

void set_name(char* field, const std::string& value);
// The LV_DATA setting, else the home folder.
std::string data_folder();
// `input` with `tag` and `extension` (TalvanGenerateFileName).
std::string derived(const char* input, const char* tag, const char* extension);

// The output, results and snapshot names of the input open as kProbe: for a
// window the first free window number and names derived from its file, or
// "<data folder>/<stem>.<extension>" when it has none; for a file names
// derived from it.
void derive_names(const char* input, const char* tag, const char* stem, const char* log_extension,
                  char* output, char* log, char* snapshot);

// A new input's counts: Z in the middle section, the wave number kept when
// the image has it, the last time number the last time point; the fields
// are refreshed.
void take_input_counts(ToolFields& w, int nz, int nw, int nt);
// The image bias and background from header values 14 and 15 of the first
// section of the input open as kProbe (50 and 0 for values below 1e-11),
// each only when it can be read, into the fields and the record.
void read_levels(ToolFields& w);

// The data source's fields: the profile source enables the beam shape and
// the spot fields and disables the region's and the site count, the region
// source the reverse.
void set_data_source(ToolFields& w, bool profile, Widget region_menu, Widget region_size);

// An output name longer than one character gets ".lv" unless it names a
// window or has it; one equal to the input is cleared with a warning.
void check_output_name(char* output, const char* input, Widget field);
// `extension` (with its dot) appended unless the name holds it.
void check_results_name(char* log, const char* extension, Widget field);

// "Celestor not running..." for 6 seconds.
void post_session_notice();

// The top-level window titled `title` (fixed font, no shell resize, class
// "Celestor"), the session notice when no session runs, and `quit` on the
// window manager's close. False without a display.
bool open_window(ToolFields& w, const char* title, WMCallback quit);
// Registers the shown window as `program`; a request to quit runs the
// `quit` given to open_window.
void register_program(ToolFields& w, const char* program);

// The rows "Input  Image", "Output Image" and "Results File".
void add_file_rows(ToolFields& w, char* input, char* output, char* log, WMCallback input_cb,
                   WMCallback output_cb, WMCallback log_cb);
// The "Recovery Model" row: none, smooth curve, 2D diffusion, 2D diffusion
// with two components (codes 0 to 3).
void add_model_row(ToolFields& w, int* model, WMCallback model_cb);
// The region table; its type label and menu, size field and shape label.
struct RegionWidgets {
    Widget typeLabel, typeMenu, sizeField, shapeLabel;
};
RegionWidgets add_region_table(ToolFields& w, const RegionTable& table);
// The table of the site count (labelled `sites_label`, 1 to `*sites_max`),
// background, spot radius (at least 0.005, both beam radii) and bias, the
// last three written to `levels`.
void add_site_table(ToolFields& w, const char* sites_label, int* sites, int* sites_max,
                    WMCallback sites_cb, const LevelTargets& levels);
// The "Z Section", "Wave Num" and "Last T Num" row.
void add_section_row(ToolFields& w, WMCallback z_cb, WMCallback wave_cb, WMCallback last_cb);
// The status line and the Done, Do It, More Options and help buttons, with
// a separator between them when `separated`.
void add_status_and_buttons(ToolFields& w, bool separated, WMCallback quit, WMCallback run,
                            WMCallback more, const char* help);

// The two normalisation switches: switching one on switches the other off.
void add_normalisation_rows(ToolFields& w, const OptionTargets& targets);
// Time-zero offset, spot search ROI (at least 0.05) and ROI sampling
// interval (1 to 8).
void add_spot_rows(ToolFields& w, const OptionTargets& targets);
// The options dialog's Close button.
void add_close_button(ToolFields& w);

// The checked section numbers against the input (when it opens); each
// returns the record's index.
int check_z(ToolFields& w, const char* input);
int check_wave(ToolFields& w, const char* input);
int check_last(ToolFields& w);

}  // namespace kinetics
