#pragma once
// Print, the printing dialog of image window 1: its state and the callbacks
// the form library binds by name, kept in a library so tests drive the
// dialog in-process.

#include <string>

#include "ps_page.hpp"

extern "C" {
void margin_update(void*);
void convert(void*, float*);
void center_toggle(void*);
void rotate_refresh(void*);
void preview(void*);
void print(void*);
void leave(void*);
}

namespace psprint {

// Start-up without the event loop; false (after the message) when window
// cannot be attached.
bool start(int argc, char** argv);
// The page and the controls back to their values at program start, the
// temporary page removed and no window: the state of a process that has
// not called start(). The exit function stays.
void reset();
Page& page();
char* print_command();
int* print_to_file();
// The temporary page of the last Do It or Preview ("" once removed).
const std::string& temporary_page();
// The program's end goes through this (exit by default).
void set_exit(void (*fn)(int));

}  // namespace psprint
