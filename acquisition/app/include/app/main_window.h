#pragma once
// The main window of Scanora3D: the top-level shell, its menus, toolbar,
// camera and lens row, statistics with the histogram, scale row, popup
// menu and status area, and the dialogs it opens. X thread only.

#include <X11/Intrinsic.h>

#include "core/window_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

// The main window's keyword handlers (the main keyword table registers
// them): ACTIVE and the hidden ^UPDATEMAC, ^UPDATELENSCAMGUI,
// ^UPDATEIMGSTATSGUI, ^CALCULATEIMGHIST, ^SETMAINGUISTATE,
// ^SETSTATSGUISTATE, ^SETCAMLENSGUISTATE and ^UPDATESCRATCHFILEDIALOG.
void active_command(void* args);
void update_macro_command(void* args);
void update_lens_cam_command(void* args);
void update_image_stats_command(void* args);
void calculate_histogram_command(void* args);
void main_gui_state_command(void* args);
void set_stats_gui_state_command(void* args);
void cam_lens_gui_state_command(void* args);
void update_scratch_dialog_command(void* args);
// ^UPDATEMAC: refreshes the experiment dialog's run page and loads the
// current experiment macro again (when one is set); status 1.
int iUpdateMacroGui(void);

// One acquisition with the current settings (CCD, or AVG with frames to
// average of 2 and more), shown in the current data-collection window.
void vAcquire_cb(void* data);
void vAcquirePopup_cb(void* data);
// The snapshot dialog.
void vSnapshot_cb(void* data);
void vSnapshotPopup_cb(void* data);
// The popup menu "popup" on `widget` (Acquire, Snapshot..., Mark Point,
// Replace Point, Blank Screen), shown by button 3; *acquire_item (when not
// NULL) receives its Acquire button.
void vCreateMainPopupMenu(Widget widget, Widget* acquire_item);
// The popup of the main window's form, once.
void vCreateMainWindowPopup(void);
// Shows `label` (e.g. "Temp: 25.0") in the chamber temperature label.
void vSetChamberTempLabel(const char* label);

// The histogram area's size, and the x of its two threshold bars.
extern int giHistWidth, giHistHeight;
extern int giLoHistThresh, giHiHistThresh;
// ^CALCULATEIMGHIST: draws the last image's histogram; status 1; 0.
int iCalculateImageHistogram(void);
// Draws both bars from the display scale.
void vDrawHistThresholdBars(void);
// The Scale Min / Max fields' change: the histogram and the shown section.
void setscale_cb(void);
// "%6.4f um" (micro sign) in the pixel-size label.
void vSetPixelSizeLabel(float microns);
// ^UPDATELENSCAMGUI: the lens, Aux. Mag., bin, size, Calibrate and pixel
// size of the row from the program state; 0.
int iUpdateLensCamGui(void* args);
// The bin combo's choice: factor index + 1, the camera configured.
void vSelectBin_cb(int index);
// The photosensor indicator: red without a valid reading, else green.
void vDrawPhotosensorIndicator(void);

// 1 while continuous acquisition runs.
int iContinuousAcquireRunning(void);

#ifdef __cplusplus
}
#endif
