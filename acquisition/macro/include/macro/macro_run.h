#pragma once
// The macro runner's commands and run-time controls of Scanora3D: the Z and
// T counter keywords, the time conditions and the time-lapse change during
// a run. X thread only.

#include "stage/number_lists.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handlers of FIRST_Z, NEXT_Z, FIRST_T and NEXT_T (the main keyword table
// registers them); each leaves the command status at success.
void firstz_com(void* args);
void nextz_com(void* args);
void firstt_com(void* args);
void nextt_com(void* args);

// iTimeConditionalIsTrue: stage/number_lists.h.
// Position of the current stage point in the point-visit table; 0 when the
// table is empty or the point is its first entry or absent.
int iGetCurrentPointVisitIndex(void);

// Replaces every loaded TLAPSE line by "TLAPSE <seconds>" (negative: 0);
// the information "The macro doesn't have any \"TLAPSE\" commands." when
// there was none.
void vChangeTimeLapseOnTheFly(float seconds);

// The Start Scan button's action (`button` may be NULL): starts a run of
// the macro named in the run state when none runs, else requests a pause or
// continues a paused run.
void vStartPauseContinueExperiment(void* button);

// Takes the run state for a run of the loaded macro: running, flags
// cleared, the command "ACTIVE OFF". The first macro_wp call initialises it.
void vBeginMacroRun(void);
// The run's work procedure: one command per call. 1 (remove) when the run
// ended, else 0 (call again).
int macro_wp(void* client_data);
// Requests the cancellation of the run; macro_wp ends it at its next call.
// With post-acquisition processing scheduled it first asks whether to
// switch that off too; Cancel there cancels nothing.
void vCancelExperiment(void);
// Leaves the run state when a start is refused after the run state was
// taken (also during a run, when a scan's disk-space check refuses): the
// stage released, macro_wp and the countdown removed, the files closed, the
// controls switched back on.
void vLeaveMacroRun(void);
// save 1: keeps a copy of every acquisition-mode record; save 0: copies them
// back and drops the copy (nothing without one).
void vSaveRestoreAcqModeList(int save);
// EACH blocks queued in this run and not yet released, and those armed
// for the current wait.
int iGetQueuedPeriodicActions(void);
int iGetArmedPeriodicActions(void);
// The averaged trigger adjustment (seconds; 0.02 at program start), with
// the sample count and sum of its current window (NULL skips).
double dGetTimeLapseAdjustment(int* samples, double* sum);
// The countdown's last text ("" before the first wait) and the bells it
// asked for since program start.
const char* cGetTimeLapseCounterText(void);
int iGetTimeLapseBellRequests(void);
// 1 when the Start button may pause a run of the loaded macro: no scan of
// its own timing (SCANZWT, SCANZXI, localization, SCANPK), or a SCANZWT or
// SCANZXI over more than one time point without fast time lapse and without
// a localization scan.
int iMacroRunPausable(void);

// The event loop the runner uses for its time-outs and to put macro_wp
// back (NULL members: Xt's time-outs and work procedure of the form
// library's application context).
typedef struct MacroEventLoop {
    unsigned long (*add_timeout)(unsigned long ms, void (*fn)(void* data), void* data);
    void (*remove_timeout)(unsigned long id);
    void (*install_work_proc)(void);
    void (*remove_work_proc)(void);  // takes macro_wp out again
} MacroEventLoop;
void vSetMacroEventLoop(const MacroEventLoop* loop);

// ---- seams for tests ----

// The learned trigger adjustment back to its program-start seed.
void vResetTimeLapseTimingForTests(void);

// Receives the run progress instead of the experiment dialog (NULL: the
// dialog again).
void vSetMacroProgressHookForTests(void (*hook)(int running, const char* command, int acquired,
                                                int requested));

#ifdef __cplusplus
}
#endif
