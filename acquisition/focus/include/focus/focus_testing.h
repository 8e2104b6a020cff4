#pragma once
// Seams of the focus module for tests.

#ifdef __cplusplus
extern "C" {
#endif

// Receives every message the focus module shows: kind "error", "warning",
// "status", "note" (current log) or "point-note" (current point's log).
typedef void (*FocusMessageSink)(const char* kind, const char* text);
void vSetFocusMessageSink(FocusMessageSink sink);

// Back to the program-start state: presence unasked, IDs from 1, no
// deferred request, maintenance off, settings unloaded, dialogs' state.
void vResetFocusState(void);
// Presence as if already asked (-1: ask again at the next use).
void vSetSLIOPresenceForTests(int presence);
// The plate type iGetCurrentPlateType reports instead of the current one
// (0: the current one again).
void vSetCurrentPlateTypeForTests(int type);

// Called between the lines of a plate sweep instead of processing the X
// events (NULL: the X events again).
void vSetFocusBetweenLinesHook(void (*hook)(void));
// The plate calibration dialog's fields and buttons without the dialog.
void vSetPlateSweepForTests(float z_min, float z_max, float step);
void vPressPlateCalibrateFocus(void);
void vPressPlateDone(void);
int iGetPlateSweepProgress(void);
int iPlateSweepRunning(void);
// The focus assist dialog's buttons and one turn of its poll.
void vPressFocusAssistStart(void);
void vPressFocusAssistDone(void);
void vPollFocusAssistOnce(void);
int iGetFocusAssistValue(void);
void vSetFocusAssistThickness(float thickness);
// "K3D_FOCUS_ASSIST_COVERSLIP" as the dialog takes it: 170 when missing,
// no number or outside 0..500.
float fGetFocusAssistStoredThickness(void);

#ifdef __cplusplus
}
#endif
