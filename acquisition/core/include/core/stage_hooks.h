#pragma once
// The stage module as the modules below it reach it: the point list kept in
// step with the controller's. The stage module registers its functions
// before main wherever it is linked; without it a call does nothing. X
// thread only.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct K3DStageHooks {
    void (*clear_point_list)(void);
    int (*fetch_point)(int number, int replace);
    void (*remove_point)(int number);
    void (*reset_plate_focus_hold)(void);
} K3DStageHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetStageHooks(const K3DStageHooks* hooks);

// vClearPointListWidget.
void vStageClearPointList(void);
// iFetchPointFromController: its answer (0 without the stage module).
int iStageFetchPoint(int number, int replace);
// Removes the point with controller number `number` when the table holds it.
void vStageRemovePoint(int number);
// vResetPlateFocusHoldState: the plate viewer's focus-hold table is enabled
// and calibrated again at its next visit.
void vStageResetPlateFocusHold(void);

#ifdef __cplusplus
}
#endif
