#pragma once
// The experiment run state of Scanora3D: one process-wide record and the
// small accessors through which the rest of the program reads it. X thread
// only.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// First-section Z position meaning "unset"; any value above 999998 is unset.
#define MACRO_SECTION_Z_UNSET 999999.0f

struct MacroCommandNode;

// The run state. All fields are zero at program start unless noted.
typedef struct MacroRunState {
    char macro_path[1024];  // file being loaded or run

    int32_t command_count;
    int32_t do_loop_count;
    int32_t first_z_line_count;

    int32_t running;           // an experiment macro runs
    int32_t paused;            // the run is paused
    int32_t pause_requested;   // a pause waits for the next time point
    int32_t start_needs_init;  // 1 at program start
    int32_t scan_cancel;       // the scans' cancel flag
    int32_t runner_cancel;     // the runner's cancel flag
    int32_t waiting;           // waiting for the next time point
    int32_t wait_remaining;    // seconds left of that wait
    int32_t center_pending;    // a centre-object request runs
    int32_t center_began_in_wait;
    int32_t pause_began_in_wait;

    int32_t num_points;    // stage points to visit (0: none)
    int32_t* point_table;  // their point numbers (owned)

    int32_t planned_pictures;
    int32_t requested_images;
    int32_t pictures_taken;
    int32_t time_point_counter;  // time points completed in this run
    double time_point_start;     // start of the current time point (s of day)

    int32_t has_ref_images;
    int32_t ref_count;         // 1 at program start
    int32_t ref_intervals[5];  // each 1 at program start
    int32_t num_ref_images;

    int32_t first_panel_seen;
    int32_t panel_count;

    int32_t has_matrix_scan;
    int32_t matrix_rows;
    int32_t matrix_columns;
    float matrix_hspacing;
    float matrix_vspacing;
    int32_t matrix_pattern;
    int32_t matrix_panel_count;

    int32_t has_scanzwt;
    int32_t has_scanzxi;
    int32_t has_dorvin_scan;
    int32_t has_scanpk;
    int32_t fast_time_lapse;
    int32_t uses_laser;
    int32_t uses_slio_lut;
    int32_t laser_event_list_missing;
    int32_t selects_windows;
    int32_t selects_waves;

    float time_lapse;  // seconds; -1 when the macro has no TLAPSE
    int32_t scanpk_time_points;

    int32_t z_counter;
    int32_t t_counter;
    float section_z_start;  // MACRO_SECTION_Z_UNSET at program start

    double disk_space_needed;  // bytes

    double time_lapse_zero;  // the next time lapse is measured from here (s of day)

    struct MacroCommandNode* position;  // line the run carries out next
    int32_t position_index;
    float run_start_z;        // stage Z when the run began (microns)
    int32_t stopped_at_open;  // an OPF-family command failed without a cancel
} MacroRunState;

// The program's run state record (never NULL).
MacroRunState* psMacroRunState(void);
// Puts the record back to its program-start values (frees the point table).
void vResetMacroRunState(void);

// Nonzero while an experiment macro runs.
int iGetMacroRunning(void);
// 0 not running or running normally, 1 paused, 2 pause requested.
int iGetMacroPauseState(void);
// 1 when a manual request that needs `seconds` fits the running experiment
// (none runs, paused, or the wait until the next time point leaves at least
// that long); else 0, after the warning "An experiment is currently
// running.\nYou must allow at least %d seconds\nto safely perform this
// request." when `warn` is set.
int iExperimentAllowsRequest(int seconds, int warn);
// The scans' cancel flag.
int iMacroCancelRequested(void);
// Clears both cancel flags.
void vClearMacroCancel(void);
// Start of the current time point, pictures taken, planned pictures; a NULL
// pointer skips its value. 0.
int iGetTimePointInfo(double* start, int* taken, int* planned);
// Time-point counter += n.
void vAddImagesAcquired(int n);
// Pictures taken += n.
void vAddPicturesTaken(int n);
// The time-point counter.
int iGetImagesAcquiredCount(void);
// Stage points the experiment visits (0 when none).
int iGetMacroNumPoints(void);
// Panels per time point: 1 without FIRSTPANEL and plate scan, else the panel
// count (at least 1).
int iGetMacroNumPanels(void);
// The number of reference images.
int iGetNumRefImages(void);
// Bytes needed by the last disk-space check.
double dGetMacroDiskSpaceNeeded(void);

// Fits z, w, t to `saved` sections when saved differs from z*w*t (order 2:
// focal planes fill first; order 1: wavelengths fill first).
void vAdjustZWTToSavedImages(int saved, int order, int* z, int* w, int* t);

// Bytes needed for `images` images of nx x ny 16-bit pixels over `points`
// stage points (at least 1), less what `pictures_taken` already hold.
double dExperimentBytesNeeded(int images, int points, int nx, int ny, int pictures_taken);
// Free bytes of the file system holding `folder` for an unprivileged
// writer (available blocks x fragment size); -1 when it cannot be read.
double dFreeDiskBytes(const char* folder);
// Disk-space check of `images` images of nx x ny into `folder`: 1 when the
// folder is writable and has room; else 0 with the message in `message`
// (`length` bytes). The bytes needed become the run state's figure.
int iCheckDiskSpaceIn(const char* folder, int images, int nx, int ny, char* message, size_t length);
// The check for the current image size and data folder: 1 when there is
// room; else 0 after the warning, with the run left.
int iCheckExperimentDiskSpace(int images);

// Sources of the current image size and data folder (the program sets
// them at start-up; until then the size is 512 x 512 and the folder the
// suite's verified data folder).
void vSetMacroImageSizeSource(int (*get_nx)(void), int (*get_ny)(void));
void vSetMacroDataFolderSource(const char* (*get_folder)(void));
// Source of the start-up level; debug lines print while it is above 0.
void vSetMacroDebugSource(int (*get_level)(void));
// The end of the run after a refused disk-space check (the run engine sets
// it; unset, the run is not left).
void vSetMacroLeaveRunHook(void (*leave_run)(void));
// Whether deconvolution runs during the experiment, for the file list (the
// experiment dialog sets it; unset, it does not).
void vSetMacroDeconDuringExperimentSource(int (*source)(void));
// That source's answer; 0 unset.
int iGetMacroDeconDuringExperiment(void);

// Same as iGetTimePointInfo, for the SCANZXI and localization scans.
int iGetTimePointInfoZXI(double* start, int* taken, int* planned);
int iGetTimePointInfoDorvin(double* start, int* taken, int* planned);
// The Z and T counters; `middle` always receives 0. NULL pointers skip.
void vGetZTCounters(int* z, int* middle, int* t);
// 1 with the first-section Z position and the Z counter when the position is
// set; 0 (outputs untouched) when it is unset.
int iGetSectionZStart(float* z, int* zcounter);
// Marks the first-section Z position unset.
void vResetSectionZStart(void);
// While running: the waiting flag (else 0); `remaining` gets the seconds
// left of the wait of a running experiment, else 0.
int iGetTimeLapseWait(int* remaining);

// Macro kind flags of the loaded macro (0 or 1).
int iMacroHasScanZXI(void);
int iMacroHasPanels(void);
int iMacroHasMatrixScan(void);
int iMacroUsesLaser(void);
int iMacroHasFastTimeLapse(void);
int iMacroUsesSLIOLUT(void);
int iMacroLaserEventListMissing(void);
int iMacroHasDorvinScan(void);
int iMacroHasScanPK(void);
// 1 (outputs untouched) without a plate scan; else 0 with its geometry. NULL
// pointers skip.
int iGetMacroMatrixScanGeometry(int* rows, int* columns, float* hspacing, float* vspacing,
                                int* pattern);

// A centre-object request starts (non-zero) or ends (0). One that began
// during a wait and ends after it moves the time-lapse zero to now.
void vCenterRequestTimeLapse(int active);

// Planned file size in bytes for the current image size, requested images,
// points and reference images (also the run state's figure); the disk-space
// display is told in megabytes.
void vUpdateExperimentFileSize(void);
// The image file names the experiment creates from `base`: a list
// of count + 1 names, the last an empty one, into *names (the caller frees each
// name and the list). The count.
int K3DMacroGenerateFileList(const char* base, char*** names);

// Shows a warning (the form library's warning dialog).
void vMacroShowWarning(const char* text);
// Seconds now (gettimeofday; the clock the time points use).
double dMacroTimeOfDay(void);
// Replaces that clock (NULL: gettimeofday again).
void vSetMacroTimeOfDaySource(double (*source)(void));

#ifdef __cplusplus
}
#endif
