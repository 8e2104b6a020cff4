#pragma once
// The parts of the Standard designer that depend on the instrument: the
// Plate page (a stage that holds microtiter plates), the "Multiplexed"
// channel page (multiplexed wavelength sets), the polychroic choice, the
// Steadyline toggles, and the camera-shutter choices of the channel rows.
// X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the multiplexed set-up file exists and holds at least one set.
int iMultiplexSetsConfigured(void);
// Applies set `set` (index into the multiplexed sets) to the design; a
// negative index switches multiplexed imaging off.
void vMultiplexedSetChanged(int set);
// The "Do Multiplexed Channel Imaging" toggle changed (the design holds
// the new state).
void vMultiplexedToggled_cb(void* client);
// Camera shutter `position` becomes the only camera shutter of imaging or
// reference row `row` (0 to 4).
void vChannelCameraShutterChanged_cb(int position, int row);
void vRefChannelCameraShutterChanged_cb(int position, int row);

#ifdef __cplusplus
}

#include <X11/Intrinsic.h>

namespace standard_designer {

// Builders the form calls while it builds its pages.
// Inside a two-column table: caption "Polychroic" and the turret choice, when
// the turret's position is known and it has more than one position.
int polychroic_rows();
void build_polychroic_choice(int mask);
// With multiplexed sets, the upper part of the Channels page is a tab
// manager: start_channel_tabs() opens it with its "Conventional" page,
// end_channel_tabs() adds the "Multiplexed" page and closes it. Both do
// nothing without sets.
void start_channel_tabs();
void end_channel_tabs();
// The "Conventional" or "Multiplexed" page of that tab manager (NULL
// without sets).
Widget channel_tab_page(bool multiplexed);
// Inside a two-column table: the Steadyline toggle (with `tooltip`) and its
// options button, when the focus-hold unit is present; the toggle, or NULL.
int steadyline_rows();
Widget build_steadyline_row(const char* tooltip, int mask);
// The Plate page's fields, inside the current tab page.
void build_plate_page();
// Sensitivities and texts of these parts from the design.
void refresh_hardware_pages();
// With the Multiplexed page: the pair's exposures (and the shared ND filter)
// again from the modes of the excitation filters its channels name.
void refresh_multiplexed_exposures();

// Widgets for the form's tests (NULL when absent).
enum class HardwareField {
    kPlateToggle,
    kPlateViewerButton,
    kPlateForm,
    kPlateRows,
    kPlateAFMethod,
    kOverscanLabel,
    kMultiplexedToggle,
    kMultiplexedTable,
    kMultiplexedHint,
    kPolychroic,
    kSteadylineOptions,
    kCount
};
Widget hardware_field(HardwareField field);

}  // namespace standard_designer
#endif
