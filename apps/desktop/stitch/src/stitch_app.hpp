#pragma once
// The Stitch dialog: one options record edited live, the engine run in the
// event thread with progress and Cancel, the result opened in the viewer.

#include <string>

#include "stitch/stitch.h"

namespace stitchapp {

// Allocates the record and applies the command line. 0, or 255 after
// "Stitch: invalid command line arguments.\n" (the record freed).
int prepare(int argc, char** argv);
// Joins the session, builds and shows the window. False without a session.
bool start();
// Frees the engine's buffers and the record.
void finish();
// finish(), and the controls back to their values at program start with no
// window: the state of a process that has not called prepare() and start().
void reset();

STC_StitchOptions* record();

// Callbacks as the controls run them (for tests and the window).
void set_input(const char* name);
void set_output(const char* name);
void set_reduction(float value);
void set_rotation(float degrees);
void set_pixel_adjustment(float value);
void set_create_montage(int on);
void set_connect_panels(int on);
void set_montage_cols(int cols);
void set_montage_rows(int rows);
void set_polarity(int xIndex, int yIndex);
void press_do_it();
void open_more_options();

// Shown state.
std::string dimensions_text();
std::string pixel_size_text();
std::string area_text();
std::string status_text();
std::string do_it_label();
int interpolation();
int montage_cols();
int montage_rows();
int create_montage();
int connect_panels();
int wave_toggles_shown();
std::string wave_toggle_label(int k);
float polarity_factor(int axis);

// Runs inside each progress report (after the events were served).
void set_progress_hook(void (*hook)(int percent));

}  // namespace stitchapp
