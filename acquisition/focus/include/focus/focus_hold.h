#pragma once
// The focus-hold unit as the rest of Scanora3D asks about it. Until the
// focus-hold control is built no unit is present. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the focus-hold unit is present, else 0.
int iIsSLIOPresent(void);
// The deferred focus-maintenance request the runner issues before the next
// time point: its command (NULL when none) and estimated duration in ms.
void vGetDeferredSLIOMaintain(const char** command, int* duration_ms);
// Drops that request.
void vFreeFocusSweepData(void);

#ifdef __cplusplus
}
#endif
