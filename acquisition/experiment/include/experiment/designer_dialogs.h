#pragma once
// The Standard designer's small dialogs: the option dialogs of its tabs
// (Z scan, fast acquisition, Steadyline, cell tracking, plate autofocus)
// and the option dialogs of its action rows (one per action type, the
// custom action's command list and usage help, the action periodicity).
// Option dialogs are built at their first opening and live until the
// program ends; action dialogs are built per opening. X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

// 1 when the first camera and the controller link are both "network" or
// both "emulator" (fast acquisition settings are read and offered).
int iFastAcquisitionAllowed(void);

// ---- option dialogs of the tabs
void vShowZScanOptions_cb(void* client);
void vShowFastAcquisitionOptions_cb(void* client);
void vShowSteadylineOptions_cb(void* client);
void vShowCellTrackingOptions(void);
void vShowCellTrackingOptions_cb(void* client);
void vShowPlateAutofocusSettings_cb(void* client);
// Hide the dialog given as client (the first four) or the plate window.
void vCloseOptionsDialog_cb(void* client);
void vClosePlateAutofocusSettings_cb(void* client);
// The Z scan options' backlash distance and its caption follow the design's
// backlash flag (nothing before the dialog is built).
void vRefreshZScanOptions(void);
// After a filter wheel change: the plate autofocus channel becomes the first
// excitation filter, and the Plate Autofocus Settings dialog, once built, is
// built again with the new filter names (and shown again when it was shown).
void vResetPlateAutofocusChannel(void);
// The settings dialog on its autofocus or its miscellaneous page.
void vShowAutofocusSettings_cb(void* client);
void vShowMiscSettings_cb(void* client);
// The microtiter plate viewer in select mode.
void vShowPlateViewer_cb(void* client);

// Field callbacks of the option dialogs (the design already holds the
// new value): each stores its setting, saves the user settings and marks
// the design modified.
void vExpDesignerOptionsApplyBacklash_cb(void* client);
void vShutterMethodChanged_cb(void* client);
void vReadoutModeChanged_cb(void* client);
void vConventionalTimeLapseToggled_cb(void* client);
void vPlateAutofocusValuesChanged_cb(void* client);

// ---- action option dialogs (`row` 0 to 49; callbacks take the row as
// intptr_t client data)
void vShowActionOptions_cb(void* client);
void vShowActionOptions(int row);
void vActionsInfo_cb(void* client);
// The periodicity dialog of a "During Time-lapse" row.
void vShowActionPeriodicity(int row);
void vActionPeriodicityDone_cb(void* client);
void vShowCustomActionDialog(int row);
void vAddCustomCommand_cb(void* client);
void vCustomActionTextChanged_cb(void* client);
void vShowMacroCommandUsage_cb(int* positions, int count, void* client);
void vCustomActionCaution_cb(void* client);
void vAutofocusAutoDetermine_cb(void* client);
void vLogNoteUseRunText_cb(void* client);
void vCloseLaserActionDialog_cb(void* client);
// Closes (destroys) the open action options dialog, if any.
void vCloseActionDialog_cb(void* client);
// Closes the action options dialog when it edits `action`'s options record
// (called before the record is freed).
void vCloseActionDialogOf(const struct ExperimentAction* action);

// The usage text of a macro command from the command-help file, read at
// the first call ("%s/help/K3DMacroDescriptions" of the install base, else
// "./K3DMacroDescriptions"); NULL when the file is unreadable or names no
// such command.
const char* cGetMacroCommandUsage(const char* name);

#ifdef __cplusplus
}

namespace designer_dialogs {

// Widgets of the dialogs by role, for the form's tests (NULL while the
// dialog does not exist or lacks that control).
enum class Control {
    kZScanDialog,
    kBacklashToggle,
    kBacklashDistance,
    kFastDialog,
    kShutterMethod,
    kReadoutMode,
    kConventionalToggle,
    kSteadylineDialog,
    kSteadylineThreshold,
    kSteadylineIterations,
    kCellTrackingDialog,
    kCellTrackingMethod,
    kCellTrackingChannel,
    kCellTrackingThreshold,
    kPlateAutofocusDialog,
    kPlateAutofocusChannel,
    kPlateAutofocusExposure,
    kPlateAutofocusBinning,
    kPlateAutofocusLongRange,
    kPlateAutofocusShortRange,
    kActionDialog,       // the open action options dialog
    kActionMenu,         // autofocus method, laser focus point
    kActionChannelMenu,  // autofocus channel
    kActionToggle,       // auto-determine, use run text, channel 1 numerator
    kActionField,        // first field of the dialog
    kActionField2,       // second field
    kActionTextField,    // the log note text
    kCustomHelpText,     // usage help of the custom dialog
    kCustomCommandText,  // the command text
    kCustomCommandList,
    kCustomUseButton,
    kPeriodDialog,
    kPeriodMinutes,
    kPeriodSeconds,
    kPeriodDone,
    kCount
};
Widget control(Control which);

// The custom action's command list, sorted by bytes.
const std::vector<std::string>& custom_commands();
// Forgets the command-help file so that the next lookup reads it again.
void forget_command_help();

}  // namespace designer_dialogs
#endif
