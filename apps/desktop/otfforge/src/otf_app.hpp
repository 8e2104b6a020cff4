#pragma once
// The "Convert PSF to OTF" dialog: PSF and OTF names, the sub-image, the
// tramblex options, the run and the viewer.

#include "otf_run.hpp"

namespace otfapp {

// Builds and shows the window and registers (the program does not join
// the session).
void start();
// The controls back to their values at program start and no window: the
// state of a process that has not called start().
void reset();

// The controls as the user sets them (for tests and the window).
void set_psf(const char* name);
void set_otf(const char* name);
void set_sub_image(int cx, int cy, int sx, int sy);
void set_rolloff(int rolloff);
void set_confocal(int on);
void set_pixel_filter(int on);
void set_view_result(int on);
// Runs Do It; the wait status of tramblex, -1 when nothing ran.
int press_do_it();

// Shown state.
const otfforge::Command& command();
bool do_it_enabled();

}  // namespace otfapp
