#pragma once
// The "Export Tessaly Plate Scan To Olvenra" dialog: the scan folder and
// its count of acquisition files, the output folder and scan name, and the
// converter's run with its log window and Interrupt.

#include <string>

namespace platescanapp {

// Reads the command line's folder. Always 0.
int prepare(int argc, char** argv);
// Joins the session, takes the start values, builds and shows the window
// and registers. False, after "Celestor must be running to use this
// tool\n" on standard output, when no session runs.
bool start();
// The controls back to their values at program start and no window: the
// state of a process that has not called prepare() and start().
void reset();

// The controls as the user works them (for tests and the window).
void type_input(const char* text);
void choose_input(const char* folder);
void set_extension(const char* ext);
void type_output(const char* text);
void choose_output(const char* folder);
void set_scan_name(const char* name);
void set_zip(int on);
// Runs Do It until the converter has ended.
void press_do_it();
void press_interrupt();
// Runs in every round of the wait for the converter (after the events).
void set_round_hook(void (*hook)());

// Shown state.
std::string input();
std::string output();
std::string scan_name();
int count();
std::string log_window_text();
bool do_it_enabled();
bool interrupt_enabled();

}  // namespace platescanapp
