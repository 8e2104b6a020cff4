#pragma once
// The experiment dialog of Scanora3D: the window with the Design and Run
// pages, its menus and toolbar, the current experiment macro and type, the
// Standard design's modified state and the dialog's hidden keywords. X
// thread only.

#include "core/experiment_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

// "(None)", "Standard", "Flashtrace", "Localization", "Custom"; NULL for a
// type outside 0 to 4.
const char* cExperimentTypeName(int type);

// Builds the dialog on the first call and shows it on every call.
void K3DShowExperimentDialog(void);

// Rebuilds the designer's channel rows after the channel table changed:
// both tables as a fresh form shows them.
void vRefreshChannelRows(void);

// Current experiment type; for 0 to 4 the "Current experiment:" text takes
// the type's name. Then vRefreshCurrentExperimentText.
void vSetExperimentType(int type);
int iGetExperimentType(void);
// "(None)" for type 0, else "<base name of gcDefaultMacroFile> (<type>)"
// ("[unnamed]" for an empty macro path), cut to 39 characters. Nothing
// before the dialog is built.
void vRefreshCurrentExperimentText(void);
// The text vRefreshCurrentExperimentText shows (also before the dialog is
// built).
const char* cGetCurrentExperimentText(void);

// "Design/Run Experiment: <base name>" plus " * (modified)"; nothing before
// the dialog is built.
void vUpdateExperimentDialogTitle(int modified);
// The title the dialog shows (empty before it is built).
const char* cGetExperimentDialogTitle(void);
// Sets the Standard design's modified flag; on the first change gives the
// design its file path (<LV_MACRO or HOME>/<experiment name>.exp) and, when
// no experiment runs, makes it the current macro of type Standard.
void vSetDesignModified(int modified);
void vMarkDesignModified(int modified);  // forwards to vSetDesignModified
int iIsDesignModified(void);
// A field callback that only marks the design modified.
void vDesignFieldChanged_cb(void* client_data);
// The channel-row combo box callback (a WMComboCallback whose client data
// is the row, 0 to 4): stores `index` in giDesignRowChoice[row], then marks
// the design modified.
void vDesignComboChanged_cb(int index, const char* text, void* client_data);
extern int giDesignRowChoice[5];

// The Standard design's file path ("" while not set). The writer and the
// reader replace it when they save or load a design.
const char* cGetStandardDesignPath(void);
void vSetStandardDesignPath(const char* path);

// Save (ask_name 0) and Save As (ask_name 1). 1 when a design was written,
// else 0 (refused, cancelled, failed or a run in progress).
int iSaveExperimentDesign(int ask_name);
// Close Window and the window manager's close: 1 when the dialog was
// hidden, 0 when it stays open (a save was cancelled or failed).
int iCloseExperimentDialog(void);
// Open ("Choose Experiment Macro File") and Open Last Used
// (K3D_LAST_EXP_MACRO). Open returns 1 when a file was chosen, else 0.
int iOpenExperimentMacro_cb(void);
void vOpenLastExperimentMacro_cb(void);
// The File menu: 0 Open, 1 Open Last Used, 2 Save, 3 Save As, 4 Edit,
// 6 Close Window; every choice is ignored while an experiment runs.
void vExperimentFileMenu_cb(int choice);
// Page change of the design tabs (force re-shows the current page).
void vDesignTabChanged_cb(int page, int force);
// Turn the design tabs or the main tabs to a page (nothing for an absent
// page or before the dialog is built).
void vShowStandardDesignTab(void);
void vShowFlashtraceDesignTab(void);
void vShowLocalizationDesignTab(void);
void vShowRunPage(void);
void vShowDesignPage(void);
// Main page shown: 0 Design, 1 Run, -1 before the dialog is built.
int iGetExperimentMainPage(void);
// Current design page: 0 Standard, -1 none.
int iGetExperimentDesignPage(void);
// Help on the page shown ("K3DExperimentDesigner", "K3DExperiment", ...).
void vExperimentHelp_cb(void);
// The "More Run Options" dialog box.
void vShowMoreRunOptions(void);

// Hidden keyword handlers "^UPDATERUNMACROGUI", "^SETRUNMACROGUISTATE"
// ("OFF" in any case locks the design side, anything else unlocks) and
// "^CHANGE_TLAPSE" (seconds). Each sets cmd_status to 1 and returns 0.
int iUpdateRunMacroGui(void* args);
int iSetRunMacroGuiState(void* args);
int iChangeTlapseCommand(void* args);
// 1 while the design side is locked by "^SETRUNMACROGUISTATE OFF".
int iIsDesignSideLocked(void);

// Accessors.
int iGetExperimentDialogId(void);    // form-library window index, <0 unbuilt
int iIsExperimentDialogShown(void);  // 1 while displayed
int iShowPKProgressGraph(void);
void vSetDeconDuringExperiment(int on);
// 1 when time points are deconvolved during the experiment (the dialog's
// "Deconvolve during experiment").
int iGetDeconDuringExperiment(void);
const char* cGetLogNoteText(void);
int iIsWDSUploadActive(void);        // 1 while an upload runs or waits
int iIsActionLaserDialogOpen(void);  // 1 while the action laser dialog is open
void vSetActionLaserDialogOpen(int open);
int iGetMultiplexChannelSet(void);  // the designer's set, -1: none chosen

#ifdef __cplusplus
}
#endif
