#pragma once
// The interactive window and its parameter panel.
#include "viewer.hpp"

extern "C" void reset_rotation_angle(void* client);

namespace voxelglance {

// "Interactive...": the panel and the window, created when missing.
void openInteractive(Ui& ui);
// Builds the window again (size or wavelengths changed).
void createInteractiveWindow();
// Renders the start angles again at full quality, when the window exists.
void reRenderInteractive();
// Renders the current matrix with XY step `step` (nearest samples when fast).
void updateInteractiveView(int step, bool fast);
// The window's number, 0 when none.
int interactiveWindow();
// Deletes the window, when it exists (the program ends).
void deleteInteractive();
// Another input: the window stays on screen, no longer updated, and the
// panel closes.
void releaseInteractive();

}  // namespace voxelglance
