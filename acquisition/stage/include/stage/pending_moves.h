#pragma once
// Manual stage steps of the stage panel and the stage view, with the
// lost-motion compensation they defer for 350 ms so that a burst of steps
// compensates and exposes once. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Delay between the last manual step and its compensation.
#define STAGE_LMC_DELAY_MS 350

// Makes a pending XY compensation at once (or, without one, a pending Z
// compensation), cancelling its time-out; called before every exposure.
// 1 when a compensation was pending, else 0.
int iFlushPendingLMC(void);

// One step of the panel's dX or dY: 0 -Y, 1 +Y, 2 -X, 3 +X. Refused with a
// warning when the target lies outside the stage travel.
void vMoveStageXYStep(int direction);
// One step of dZ up (smaller Z) or down.
void vMoveStageZUp(void);
void vMoveStageZDown(void);
// The deferred compensations: the move, then the active shutters and an
// exposure.
void vDoXYLMC(void);
void vDoZLMC(void);
// The panel's Acquire: one exposure, or an averaged one for 2 or more
// frames.
void vTakeStageImage(void);

// Time-outs of the deferred compensations (Xt by default). `add` returns
// an identifier, 0 when it could not start one (the call then runs at
// once).
typedef struct StageTimer {
    unsigned long (*add)(unsigned long ms, void (*fn)(void*), void* data);
    void (*remove)(unsigned long id);
} StageTimer;
// NULL restores the Xt time-outs.
void vSetStageTimer(const StageTimer* timer);

#ifdef __cplusplus
}
#endif
