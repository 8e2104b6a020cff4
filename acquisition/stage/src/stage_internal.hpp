#pragma once
// Helpers shared by the stage sources: the program record's stage fields,
// the dispatcher, dialogs and the debug switches.

namespace stage {

// The current stage coordinates (a dummy before the record is published).
float& x();
float& y();
float& z();
// gcPCResponse, or NULL before the record is published.
char* response();

void set_status(int value);
int status();

// Dispatches a formatted command line; 1 when it succeeded. The status is
// left as the command set it.
int send(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for "IC <command>".
int controller(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Dispatches a notification; the caller's status is kept.
void notify(const char* line);

bool debug_on();
bool verbose_on();
// Modal error dialog.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the table and frees it (tests).
void reset_point_table();
// Back to the start values: marks unset, LMC on (tests).
void reset_stage_controls();

}  // namespace stage

#include <vector>

namespace stage {

// One field of a plate-scan matrix: its centre, its row and the column it
// reports.
struct MatrixField {
    float x, y;
    int row, column;
};
// Most fields of one plate-scan matrix.
constexpr int kMaxMatrixFields = 1000000;
// The field centres around (cx, cy) in scan order; pattern 1 walks every
// second row backwards; none for a matrix without fields or above the most.
std::vector<MatrixField> matrix_fields(float cx, float cy, float pixel, int nx, int ny, int rows,
                                       int cols, float hspacing, float vspacing, int pattern);

// The walk position that the image files record.
void set_panel_position(int index, int row, int column);

// Lets pending window events run (nothing without an application context).
void process_events();

// Plate-scan focusing through the focus module; false after a failure
// (the module reported it). The channel of the autofocus: `requested` when
// it names an excitation filter, else `first_group`, else the active one.
int matrix_af_channel(int requested, int first_group);
bool matrix_autofocus_once(int method, int channel, int binning, float exposure, float long_range,
                           float short_range, bool move_first);
bool matrix_focus_lut_move();
bool matrix_autofocus_field(int method, int channel, int binning, float exposure, float range,
                            float short_range, bool move_first);
// Forgets the Z the last plate-scan autofocus found (back to 0).
void reset_matrix_focus();

}  // namespace stage

namespace stage {
// The stage view's drawing, set once its drawing area exists.
extern void (*g_draw_hook)();
// Redraws the stage view with the line through the points in table order;
// the next redraw leaves it out again.
void draw_view_with_path();
// True once per draw_view_with_path(): the drawing asks it.
bool take_path_line();
}  // namespace stage

namespace stage {

// The stage view's state: widget size, zoom and centre (stage um), pan and
// field drag, the wheel's value.
struct ViewState {
    int width = 275, height = 285;
    float zoom = 1;
    float cx = 0, cy = 0;
    int wheel = 1;
    bool pan = false;
    int pan_x = 0, pan_y = 0;
    bool dragging = false;
    float press_x = 0, press_y = 0;
    float target_x = 3.40282347e38f, target_y = 3.40282347e38f;
    unsigned long last_release = 0;
    bool z_drag = false;  // the Z view drags its current-Z line
    float z_drag_offset = 0;
};
ViewState& view();
// Visible width and height (um).
float view_width();
float view_height();
// Stage position under a pointer position of the drawing area.
void view_stage_at(int x, int y, float* sx, float* sy);
// Keeps the current field within the view.
void view_keep_field();
// Input of the drawing area: buttons 1, 4, 5 with the modifier state, the
// pointer's motion with button 1 held, releases at `time` (ms) and key
// releases (X keysyms).
void view_press(int button, int x, int y);
void view_motion(int x, int y, unsigned int state);
void view_release(int button, int x, int y, unsigned long time);
void view_key(unsigned long keysym);
// Sets the wheel's value (clamped to kWheelMin..kWheelMax) and the zoom.
constexpr int kWheelMin = -100, kWheelMax = 100;
void view_set_wheel(int value);

}  // namespace stage

namespace stage {

// The Z focus view: its range R (um) from top Z (smaller, drawn at the top)
// to bottom Z, the drag (0 none, 1 the current Z, 2 the bottom mark, 3 the
// top mark) and the drag line.
struct ZViewState {
    int height = 115, width = 20;
    float range = 35, top = -17.5f, bottom = 17.5f;
    float last_range = 35;
    int drag = 0;
    float line = 3.40282347e38f;
    bool moved = false;
};
ZViewState& zview();
// Re-centres the range as the drawing does.
void zview_fit();
float zview_z_at(int y);
void zview_press(int button, int y);
void zview_motion(int y);
void zview_release(int button, int y);
void zview_key(unsigned long keysym);
// Redraws the Z view (nothing before it exists).
void draw_zview();
// The stage panel's refresh, and its lock while experiments run.
void refresh_panel();
void lock_panel(bool off);
// Takes a pending edit of the step fields as if Return was pressed in them.
void commit_panel_fields();
// Sets both sample marks (FLT_MAX unsets).
void set_marks(float top, float bottom);

}  // namespace stage
