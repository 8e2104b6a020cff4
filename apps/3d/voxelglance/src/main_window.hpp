#pragma once
// The main window of VoxelGlance and its status line.

extern "C" {
// Formats at most 40 characters into the main window's status line.
void vSetStatusText(const char* format, ...);
void set_draw_method(void* client);
void assign_rot(void* client);
void reset_region(void* client);
void region_details_menu(void* client);
void present_sec_skip(void* client);
void vNewZSecSubregion_cb(void* client);
// The VolPack options dialog and its change callback (1: classify again,
// 0: shade again).
void show_volpack_options_cb(void* client);
void volpack_props_changed_cb(int flag);
}

namespace voxelglance {

// Builds and shows "Volume Viewer", opens the named input and runs the
// event loop; never returns while the window is up.
int runMainWindow(int argc, char** argv);

// A new row hangs under the first widget of the row above, mostly a caption
// shorter than the fields and menus beside it: such a row is built between
// these two in a form of its own, as tall as its tallest widget.
void startRow();
void endRow();

// While busy the main window's controls are insensitive under a wait
// cursor; afterwards they are sensitive again as the method allows.
void mainControlsBusy(bool busy);

}  // namespace voxelglance
