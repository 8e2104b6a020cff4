#pragma once
// The controller client's view of the program record and of the modules it
// calls; record_glue.cpp is the one file that knows their headers.

#include <cstdint>

struct CCDStruct;

namespace pcrec {

// The published record, or NULL before publication.
CCDStruct* record();

// *cmd_status (a dummy before publication).
int32_t& status();
// gcPCResponse: 2048 characters.
char* response();

float& x();
float& y();
float& z();
int have_z_stage();
int have_xy_stage();
int macro_running();
int current_window();
float exposure();
int frames_to_average();
float& photosensor();
int use_calibration();

int illumination_shutters();
int32_t* illumination_active();
int camera_shutters();
int32_t* camera_active();
// The shutter mask of the active flags.
int shutter_mask();

int32_t& active_nd();
int32_t& active_ex();
int32_t& active_em();
int32_t& active_ep();
int ep_filters();
// Whether the active filter of wheel 0 (EX) or 1 (EM) is known to be where
// the wheel stands: false until the controller reported the positions or a
// command moved the wheel.
bool& wheel_known(int wheel);

// Filter-wheel sets: wheel 0 EX, 1 EM, 2 EP.
int wheel_sets(int wheel);
int32_t& active_wheel_set(int wheel);
const char* wheel_set_name(int wheel, int index);  // NULL when none

// Dispatches one command line; 1 when it left the status at 1. The
// caller's *cmd_status is kept.
int dispatch(const char* line);
// Registers a keyword table; 1 or 0.
int register_table(const char* const* names, void (*const* handlers)(void*));

// Status line of the main window.
void main_status(const char* text);

}  // namespace pcrec
