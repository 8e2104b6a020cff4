#pragma once
// The focus module as the modules below it reach it: the focus-hold unit's
// presence and requests, the autofocus, the focus assist dialog and the
// focus keywords of the stage keyword table. The focus module registers its
// functions before main wherever it is linked; without it a call does
// nothing and answers as with no focus-hold unit. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct K3DFocusHooks {
    int (*slio_present)(void);
    int (*slio_find_lut)(void);
    float (*slio_maintain_default)(void);
    int (*slio_maintain_count)(void);
    int (*slio_focus_request)(const char* mode, int point_number, int max_iterations,
                              float move_threshold, float iteration_threshold);
    int (*slio_focus_at_point)(int maintain, int max_iterations, int move_z_first, float* z_out,
                               float move_threshold, float iteration_threshold, float target_z);
    int (*hardware_autofocus)(void);
    int (*matrix_software_af)(int channel, int move_first, int binning, float* z_out,
                              float exposure, float target_z, float z_range);
    void (*show_focus_assist)(void);
    void (*autofocus_com)(void* args);
    void (*autofocus_exp_com)(void* args);
    void (*slfocus_com)(void* args);
} K3DFocusHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetFocusHooks(const K3DFocusHooks* hooks);

// iIsSLIOPresent: 1 or 0 (0 without the focus module).
int iFocusSLIOPresent(void);
// iSLIOFindLUT: 1 or 0 (0 without the focus module).
int iFocusSLIOFindLUT(void);
// fGetSLIOMaintainDefault and iGetSLIOMaintainCount (0 without the module).
float fFocusSLIOMaintainDefault(void);
int iFocusSLIOMaintainCount(void);
// iSLIOFocusRequest: 0, or -1 (also without the focus module).
int iFocusSLIORequest(const char* mode, int point_number, int max_iterations, float move_threshold,
                      float iteration_threshold);
// iSLIOFocusAtPoint: 0, or 1 (also without the focus module).
int iFocusSLIOAtPoint(int maintain, int max_iterations, int move_z_first, float* z_out,
                      float move_threshold, float iteration_threshold, float target_z);
// iDoHardwareAutofocus: 1 when it ran (0 without the focus module).
int iFocusDoHardwareAutofocus(void);
// K3DAutofocusDoMatrixSoftwareAF: 0, or 1 (also without the focus module).
int iFocusMatrixSoftwareAF(int channel, int move_first, int binning, float* z_out, float exposure,
                           float target_z, float z_range);
// vShowFocusAssistDialog.
void vFocusShowAssistDialog(void);
// The handlers of AUTOFOCUS, AUTOFOCUS_EXP and SLFOCUS.
void vFocusAutofocus_com(void* args);
void vFocusAutofocusExp_com(void* args);
void vFocusSLFocus_com(void* args);

#ifdef __cplusplus
}
#endif
