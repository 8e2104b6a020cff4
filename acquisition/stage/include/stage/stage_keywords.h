#pragma once
// The stage keywords of Scanora3D (XSTEP ... ^RESTORE_STAGE_VIEW) and the
// stage start-up that registers them, with the lost-motion compensation
// and section moves they use. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Number of entries of the stage keyword table.
#define STAGE_KEYWORD_COUNT 25

// The stage keyword names in registration order, ending with NULL.
extern const char* const gcStageKeywordNames[STAGE_KEYWORD_COUNT + 1];

// Stage start-up: registers the stage keyword table once (later calls do
// nothing). 0, or 1 when the registration failed.
int K3DStageInit(void);

// Lost-motion compensation state: 1 on (initially), 0 off. The set call
// sends "IC LMC,7" or "IC LMC,0" when `send` is set.
void K3DGetCurrentLMCState(int* state);
void K3DSetCurrentLMCState(int state, int send);
// The compensation move: xy 1 the XY move ("IC RXY,0.0,0.0,1"), 0 the Z
// move ("IC RZ,0.0,1"); only while the state is on. Emulator: a simulated
// 2 um Z move up and down.
void vDoLMC(int xy);
// Refreshes the stage panel: the Z limit check, the current point, the
// panel, the trail and the stage view.
void vRefreshStageGUI(void);

// Sample marks (um; FLT_MAX when unset). Whenever both are set the bottom
// has the larger Z.
float fGetZTopMark(void);
float fGetZBottomMark(void);
// Mark the current Z (read with GETXYZ) as top or bottom, swapping the
// marks when the other one lies beyond it; the new mark, FLT_MAX when the
// position could not be read.
float fMarkZTop(void);
float fMarkZBottom(void);

// The settings dialog's page numbers (-1 for a page it does not have or
// before it is built) and its software autofocus flag.
int iSettingsAutofocusIsSoftware(void);
int iSettingsDisplayPageIndex(void);
int iSettingsFilesPageIndex(void);
int iSettingsImagingPageIndex(void);
int iSettingsAutofocusPageIndex(void);
int iSettingsLasersPageIndex(void);
int iSettingsMiscPageIndex(void);

// Keyword handlers (argument text or NULL; failure sets *cmd_status -1).
// AUTOFOCUS, AUTOFOCUS_EXP and SLFOCUS are the focus module's, reached through
// core/focus_hooks.h.
void vXStep_com(void* args);
void vYStep_com(void* args);
void vZStep_com(void* args);
void vFocus_com(void* args);
void vRecord_com(void* args);
void vVisit_com(void* args);
void vSetLMC_com(void* args);
void vLMCMove_com(void* args);
void vShowPointList_com(void* args);
void vShiftPointList_com(void* args);
void vUpdateStageGUI_com(void* args);
void vSetStageGUIState_com(void* args);
void vPanel_com(void* args);
void vFirstPanel_com(void* args);
void vNextPanel_com(void* args);
void vClearStageTrails_com(void* args);
void vMarkZ_com(void* args);
void vReplacePoint_com(void* args);
void vClearStageGlyphs_com(void* args);
void vMatrixScan_com(void* args);
void vSectionZ_com(void* args);
void vRestoreStageView_com(void* args);

#ifdef __cplusplus
}
#endif
