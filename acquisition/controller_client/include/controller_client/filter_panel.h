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

#ifdef __cplusplus
}
#endif
