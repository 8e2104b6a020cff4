#pragma once
// What PixelProbe's files share: the program's state and the calls between
// its window, the attached image window, the box, the measurement, the
// option dialogs, the graph windows and the files it writes.
#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "ct_platform/table_model.h"
#include "probe_core.hpp"
#include "probe_files.hpp"

namespace pixelprobe {

constexpr int kStream = 1;  // the attached image window

// The program's state: the attached window and its shown section, the box,
// the measurement, the dialogs' fields and the graph windows.
struct App {
    pixelprobe::AppKind kind = pixelprobe::AppKind::kCelestor;
    char field[8] = "";
    int window = 0;
    bool attached = false;
    int lock = 0;
    bool warned = false;
    int nx = 0, ny = 0, sections = 0;
    int z = -1, w = -1, t = -1, p = -1;
    int wave = -1;
    int toggles[5] = {};
    Widget toggle_w[5] = {};
    PixelProbeBox box;
    std::vector<pixelprobe::CircleSpan> spans;
    int circle = 0, ratio = 0;
    bool select_mode = false;
    int anchor_x = 0, anchor_y = 0;
    int graphics[2] = {};
    int graphics_count = 0;
    int columns = 19, rows = 19;
    int column_min = 2, column_max = 2048, row_min = 2, row_max = 2048, step = 1;
    Widget columns_field = nullptr, rows_field = nullptr, circle_toggle = nullptr,
           ratio_toggle = nullptr, ratio_button = nullptr, field_w = nullptr, stats_w = nullptr;
    char statistics[256] = "";
    std::string record;
    pixelprobe::Measurement last;
    bool have_ratio_point = false;
    float stage_x = 0, stage_y = 0;
    int numerator = 1, denominator = 0;
    pixelprobe::RatioOptions options;
    std::vector<float> values;
    table::DataModel model{19, 19};
    Widget table = nullptr, shell = nullptr;
    pixelprobe::StatisticsRecordFile records;
    int file_choice = 0, view_choice = 0, option_choice = 0, help_choice = 0;
    // The surface window.
    Widget surface_shell = nullptr, surface = nullptr;
    bool surface_mapped = false;
    int keep_scale = 1;
    std::string surface_title;
    // The histogram window.
    Widget histogram_shell = nullptr, histogram = nullptr;
    pixelprobe::HistogramSettings histogram_settings;
    pixelprobe::Histogram bins;
    int histogram_bins_made = 0;
    // Table saving options and the two file dialogs.
    int vertical_table = 0, include_histogram = 1;
    Widget table_dialog = nullptr, record_dialog = nullptr;
    // Option dialogs (-1 until built) and their fields.
    int table_options = -1, background_options = -1, channel_options = -1, histogram_options = -1;
    Widget local_toggle = nullptr, constants_toggle = nullptr, confidence_label = nullptr,
           confidence_field = nullptr, numerator_label = nullptr, numerator_field = nullptr,
           denominator_label = nullptr, denominator_field = nullptr;
    int local_on = 0, constants_on = 1;
    float confidence = 99.0f, numerator_constant = 0, denominator_constant = 0;
    float confidence_min = 0, confidence_max = 100, constant_min = -1e10f, constant_max = 1e10f;
    int decimals2 = 2, decimals4 = 4;
    int numerator_on[5] = {}, denominator_on[5] = {};
    Widget numerator_w[5] = {}, denominator_w[5] = {}, slash_w[5] = {};
    Widget bins_field = nullptr, width_field = nullptr, minimum_field = nullptr;
    int bins_min = 2, bins_max = 4096, bins_step = 1;
    float width_min = 1e-6f, width_max = 1e10f, minimum_min = -1e10f, minimum_max = 1e10f;
    int auto_width = 1, auto_minimum = 1;
    // The ratio graph.
    int ratio_graph = -1;
    int ratio_points = 0;
};

App& app();

// A string literal where Motif wants a char*.
inline char* S(const char* s) {
    return const_cast<char*>(s);
}

// Attachment (attach.cpp).
// True while the shown section is still being computed (scratch data).
bool section_pending();
// Attaches to the window the text names: its input lock taken, its events
// followed, the box centred and measured. Its number, or 0 with a message.
int AttachWindow(const char* text);
void DetachWindow();
void attach_win_cb(void*);
// Attaches when exactly one image window is shown.
void AutoAttachSingleWindow();
void wave_cb(void* client);

// The box (box.cpp).
void rebuild_spans();
void draw_box_graphics();
void centre_box();
void refresh_size_fields();
// After a release, an arrow key or a new size.
void box_changed();
void ButPress(void*, XEvent* event);
void KeyEvent(void*, XEvent* event);
void size_cb(void*);
void circle_cb(void*);
void select_cb(void*);

// The measurement (measure.cpp). MeasureBox ends the program when the
// window's data cannot be read.
int MeasureBox();
void update_ratio_label();
void ratio_cb(void*);

// Records and saved files (saving.cpp).
void RecordMeasurement();
void show_file_dialog(bool record);

// The option dialogs (option_dialogs.cpp).
void show_table_options();
void show_background_options();
void show_channel_options();
void show_histogram_options();

// The graph windows (surface_window.cpp, histogram_window.cpp).
void apply_surface_scale();
void ShowSurfaceWindow();
void update_histogram();
void ShowHistogramWindow();

// The main window and the parts of the graph windows (window.cpp).
void build_window(const std::string& title);
// Detaches, closes the record file and ends the program with status 1.
[[noreturn]] void do_quit_now();
Widget button(Widget parent, const char* label, XtCallbackProc fn, XtPointer client);
Widget toggle(Widget parent, const char* label, bool on, XtCallbackProc fn, XtPointer client);
void help_cb(Widget, XtPointer topic, XtPointer);
// A graph window's shell (unmapped on close), its form and, at the form's
// bottom, the row of Close, Help (on `help`) and Print... (of `*graph`)
// buttons; the form.
Widget graph_window(const char* name, const char* help, Widget* graph, Widget& shell,
                    Widget& buttons);

}  // namespace pixelprobe
