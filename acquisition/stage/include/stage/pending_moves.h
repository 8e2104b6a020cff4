#pragma once
// Stage moves the stage view defers to its timer. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Carries out at once a deferred XY or Z move of the stage view. 1 when a
// move was pending, else 0 (the stage view defers none yet).
int iFlushPendingLMC(void);

#ifdef __cplusplus
}
#endif
