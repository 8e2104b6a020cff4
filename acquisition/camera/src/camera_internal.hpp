#pragma once
// What the camera module's source files share: the module's message sinks,
// the last set exposure and the last-image buffer.

#include <stdint.h>

namespace k3dcam {

// Dialogs through the module's sinks (the form library without them).
void error(const char* text);
void warning(const char* text);

// The exposure the single exposures last handed to the camera library
// (seconds; negative before the first).
float last_set_exposure();
void set_last_set_exposure(float exposure);

// Makes sure gwLastPic holds nx x ny pixels: a fresh block (the old last
// image kept as gwLastPic2) when `new_buffer` is set or the block is too
// small. 0, or 1 after the shared-memory dialog.
int ensure_last_pic(bool new_buffer);

}  // namespace k3dcam
