#pragma once
// Run side of the experiment dialog of Scanora3D: Start Scan and Cancel,
// the run progress and the run timer. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Times of the run timer, whole seconds since the epoch.
typedef struct RunTimerRecord {
    long start;  // when the run started
    long end;    // fixed expected end; 0 when estimated from the progress
    long now;    // time of the last refresh
} RunTimerRecord;

// Id of the pending run-timer time-out, 0 when none.
extern unsigned long k3d_run_exp_timer_id;

// The Start Scan tool (`tool` is the button, may be NULL). During a run it
// pauses or continues; otherwise turns to the Run page, offers to save a
// modified Standard design, refuses without a current macro ("You Must Open
// Or Design\nAn Experiment Macro"), with upload settings that cannot work,
// with a clash of deconvolution during the experiment, a plate scan without
// points, the laser module off or locked, the focus-hold table missing or
// the beam concentrator not where a localization design wants it, and
// starts the run. 1 when a run was started, paused or continued, else 0.
int iStartScan_cb(void* tool);
// The Cancel tool: "Current command:" shows "Canceling..." and the run is
// cancelled.
void vCancelExperiment_cb(void);

// Progress of the run: "Current command:" (first 25 characters, dashes when
// empty or NULL), "Images acquired / requested:" ("%d / %d"), the progress
// bar, and the run or idle sensitivity of the Run page. Called by the
// runner (each step, the end with "Finished") and the scan commands.
// Nothing before the dialog is built.
void vUpdateRunProgress(int running, const char* command, int acquired, int requested);

// The run timer. The runner starts it when a run starts or opens a new
// image file, and stops it at the end of a run. The time labels show
// dashes until the timer is fully built.
void vStartRunTimer(long expected_seconds);
void vStopRunTimer(void);
void vExtendExperimentEndTime(long seconds);
// The run timer's tick: the times, then again in a second.
void k3d_run_exp_timer(RunTimerRecord* record);
// The four time labels from the record ("%e %b %T"; elapsed "%d:%.2d:%.2d";
// the finish estimated from the fraction done when no end is fixed, dashes
// at 0.001 or below); each label is rewritten only when its text changed.
void vUpdateRunTimes(RunTimerRecord* record);
// The run timer's record, and the text of time label 0 to 3 (start,
// current, elapsed, estimated finish).
RunTimerRecord* psGetRunTimerRecord(void);
const char* cGetRunTimeText(int index);

// Change of "Deconvolve during experiment": warns that differing upload
// destinations need a new WDS Setup; switched on, a macro with panels or
// with more visited points than deconvolution can keep open switches it off
// again with its warning.
void vDeconDuringExperimentChanged_cb(void);

// "Disk space required:" ("%.2f Mb", above 1000 Mb "%.2f Gb").
void vShowDiskSpaceRequired(float megabytes);

// Change callback of the "Image file name" field: a name with blanks or
// characters other than letters, digits, '-', '.', '/' and '_' is refused
// ("File Name cannot contain spaces or strange characters") and the field
// goes back to cNextImageFileName; otherwise the name is stored there.
void vApplyNextImageFileName(void);

// Texts the Run page shows (also before the dialog is built): "Current
// command:", "Images acquired / requested:", "Disk space required:", and
// the fraction done (0 to 1).
const char* cGetRunCurrentCommand(void);
const char* cGetRunImagesText(void);
const char* cGetRunDiskSpaceText(void);
float fGetRunFractionDone(void);

#ifdef __cplusplus
}
#endif
