#pragma once
// Shared by the TIRF depth code and the TIRF window.

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

namespace tirf {

constexpr float kStep = 2.5f;

struct LensFocus {
    int lens;
    float value;
};

struct State {
    int present = -1;  // -1 not yet determined
    int all = 1;
    float current = 0, block = 0, marker = 0, fourth = 0, epi = 0;
    int steps = 500;
    float emulated_depth = 1500.0f;
    std::vector<float> depth, last_used;  // laser count + 1 rows
    std::vector<int> slider;
    std::vector<int> choice;  // per laser
    // Back-aperture focus.
    int ba_locked = 1;
    bool ba_ready = false;
    float ba_position = -99999.0f, ba_min = -99999.0f, ba_max = -99999.0f;
    std::vector<LensFocus> ba_table;
    // Continuous acquisition.
    int illumination_wanted = 0;
    int running = 0;
    bool work_present = false;
    XtWorkProcId work_id = 0;
    int split = 50;  // percent to the TIRF path
    int split_warning_off = 0;
    int all_warning_off = 0;
};

State& state();
bool dispatch(const std::string& line);
void refresh(const char* line);
int laser_count();
int slider_value(float depth);
// Whole depth steps from Block to Epifluorescence (0 for an empty range).
int step_count();
bool in_range(float depth);
// A suppressible warning (`flag` set: not shown).
void show_depth_warning(const std::string& text, int* flag);

// The window's side (nothing happens before it is built).
void window_row_changed(int row);
void window_back_aperture_changed();
void window_loop_changed(bool running);
void window_reset();
void window_close();
void window_back_aperture_sensitivity();
void window_split_labels();
void busy(bool on);

}  // namespace tirf
