#pragma once
// The data-collection windows' view of the program record and of the
// modules they call; dis_record.cpp is the one file that knows their
// headers.

#include <cstdint>

namespace disrec {

int debug_level();
int verbose();

// diswid, diswave, giScrWinDepth, autoscale and the display mode.
int current_window();
int current_wave();
int window_depth();
int autoscale();
int display_mode();

// gfMin, gfMax, gfMean.
void set_statistics(float minimum, float maximum, float mean);
// gfDispSclMin, gfDispSclMax.
void set_display_scale(float minimum, float maximum);
float display_min();
float display_max();

// Preview deconvolution: giDeconvolve2D, the raw copy gwRawPic with
// gfMinRaw, gfMaxRaw, gfMeanRaw.
int deconvolve_2d();
void keep_raw_copy(const uint16_t* pixels, int nx, int ny, float minimum, float maximum,
                   float mean);
const uint16_t* raw_copy();  // NULL when none was kept
float raw_min();
float raw_max();
// Forgets the last image (gwLastPic).
void forget_last_image();

float pixel_size_um();
float z_step();  // gfGUI_ZStep
float stage_x();
float stage_y();
float stage_z();
int active_lens_id();
float emission_wavelength();    // of the active emission filter
const char* excitation_name();  // of the active excitation filter
int point_visit_number();
float camera_max_pixel_value();

void error_dialog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Refreshes the main window after an image (histogram recalculated).
void update_screen();

}  // namespace disrec
