#pragma once
// The filter side of the main window: start-up of the filter controls
// (keywords, wheel sets, filter tables, shutters, lamps, light path,
// channels), the per-set macros, the preset exposures and the automatic
// display modes. X thread only.

#include "core/ccd_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start-up of the filter controls; 0, or -1 when the keyword table cannot
// be registered.
int K3DCreateFiltersGUI(int extra_rows);
// Reads the filter wheel sets ("GET_FILT_SET_INFO"; emulator: two each).
void vReadFilterWheelSets(void);
void vFreeFilterWheelSets(void);
// Runs "$HOME/Scanora3D_FW_<set>.exp" of the active emission set; 0, or -1
// with fewer than two sets.
int iRunFilterSetMacro(void);
// Changes the active filter wheel sets.
int iSetActiveFilterSets(int ex, int em, int ep);

// The preset exposure texts (K3D_EXPOSURE_LIST or the built-in list).
void vGetExposureList(int* count, const char* const** list);
// Reads K3D_EXPOSURE_LIST again (tests).
void vResetExposureList(void);

// Builds the display-mode tables for `count` emission filters.
void vInitDisplayModes(AutoDisplayMode* table, int count, const int* wavelengths);
// Selects the window and wave for the next image of emission filter `em`.
int iUpdateDisplayMode(AutoDisplayMode* table, int em);
// ^DISPMODE's body.
void set_dispmode(void* args);

// ---- the panel, the monitor and the Polychroic Info dialog ----

// Builds the filter rows into the current form (once; nothing without one).
void vBuildFilterPanel(void);
// ^UPDATEFILTERGUI's body: "refresh" (any case) first reloads the filter
// tables and rebuilds the channels; then the panel and the monitor show the
// current state. A nested refresh returns at once.
void vRefreshFilterPanel(const char* args);
// ^SETFILTERGUISTATE: "off" disables the panel, anything else enables it.
void iSetFilterGUIState(void* args);
// ^FILTERMONITOR: builds the "K3DFilterMonitor" window once, refreshes and
// shows it.
void iShowFilterMonitor(void* args);
// The monitor's shell (NULL before it is built).
struct _WidgetRec* wFilterMonitorShell(void);
void vUpdateFilterMonitor(void);
// The monitor's laser buttons: the settings dialog on its lasers page.
void vLaserButton_cb(void* client);
// Paints a label in the colour of a wavelength with a readable foreground.
void vColorWidgetByWavelength(struct _WidgetRec* widget, float wavelength);
// The exposure combo: runs EXP with the text; a refusal shows the current
// exposure again.
void UpdateExpCombo_cb(const char* text);
// The excitation choice: selects channel `index`.
void vExChannelCombo_cb(int index);
// The camera-shutter choice: only that camera shutter is active.
void vEmShutterCombo_cb(int index);
// The Polychroic Info dialog of the current turret position.
void vShowPolychroicInfo(void);
void vPolychroicInfo_cb(void* client);
void vClosePolychroicInfo_cb(void* client);

#ifdef __cplusplus
}
#endif
