#pragma once
// The "Align Image" dialog: input, output and shift-table names, the
// region, axis and search options, the secalign run and the viewer.

#include <string>

#include "align_run.hpp"

namespace alignapp {

// Reads the command line ("-v" switches verbose on). Always 0.
int prepare(int argc, char** argv);
// Joins the session, builds and shows the window and registers. False,
// after "Celestor must be running to use this tool\n" on standard error,
// when no session runs.
bool start();
// The controls back to their values at program start and no window: the
// state of a process that has not called start().
void reset();

// The controls as the user sets them (for tests and the window).
void set_input(const char* name);
void set_output(const char* name);
void set_table(const char* name);
void set_x_range(int start, int end);
void set_y_range(int start, int end);
void set_axis(int axis);
void set_reference_wave(int wave);
void set_effort(int effort);
void set_rotation(int on, float cx, float cy);
void set_invert(int on);
void set_precision(int precision);
void set_view_result(int on);
// Runs Do It; the run's result (0 done, 1 failed, 2 cancelled), -1 when
// nothing ran.
int press_do_it();

// Shown state.
const axismatch::Options& options();
const axismatch::Sizes& sizes();
bool do_it_enabled();

}  // namespace alignapp
