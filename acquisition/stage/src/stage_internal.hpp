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
// The field centres around (cx, cy) in scan order; pattern 1 walks every
// second row backwards.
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

}  // namespace stage

namespace stage {
// The stage view's drawing, set once its drawing area exists.
extern void (*g_draw_hook)();
}  // namespace stage
