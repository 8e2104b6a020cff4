#pragma once
// State shared by the main window's layout, histogram and dialogs.

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "camera/image_sizes.h"

namespace k3d {

// A list of texts kept alive for the combo boxes that show them.
struct TextList {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    void set(std::vector<std::string> list);
    char** items() { return pointers.data(); }
    int count() const { return int(texts.size()); }
};

struct MainWindow {
    Widget form = nullptr;
    // The tools and the popup item that ^SETMAINGUISTATE locks.
    Widget acquire_tool = nullptr, continuous_tool = nullptr, snapshot_tool = nullptr;
    Widget experiment_tool = nullptr, plate_tool = nullptr, popup_acquire = nullptr;
    // The camera and lens row (^SETCAMLENSGUISTATE locks the first four).
    Widget size_combo = nullptr, lens_combo = nullptr, bin_combo = nullptr, aux_toggle = nullptr;
    Widget pixel_label = nullptr, temp_label = nullptr;
    // Statistics, photosensor and histogram.
    Widget min_label = nullptr, max_label = nullptr, mean_label = nullptr;
    Widget io_label = nullptr, indicator = nullptr;
    Widget histogram = nullptr;
    // Bound texts and flags of the row.
    char size_text[20] = "";
    char lens_text[20] = "";
    char bin_text[20] = "";
    int calibrate = 0;
    int aux_mag = 0;
    int auto_scale = 0;
    // The standard sizes; the last one is shown as "Other...".
    int size_count = 0;
    int widths[K3D_MAX_IMAGE_SIZES] = {};
    int heights[K3D_MAX_IMAGE_SIZES] = {};
    int size_index = 0;
    TextList size_items, lens_items, bin_items;
};

MainWindow& main_window();

// Builds the menu bar and the toolbar at the top of the form.
void build_menus_and_toolbar();
// Builds what follows the filter panel: the camera and lens row, the
// statistics and histogram, the scale row and the status area.
void build_main_rows();
// The histogram area (300 x 80) with its colours, expose and drag action.
Widget build_histogram_area();

// Dialogs of the main window (built on first use).
void show_continuous_acquire_dialog();
void show_scratch_file_dialog();
void show_command_line_window();
void show_software_versions_dialog();
void show_custom_size_dialog();
// Starts LensInfo for the active lens, in the background.
void start_lens_info();

// A refresh line that leaves the caller's command status alone.
void dispatch_quietly(const char* line);

}  // namespace k3d
