#pragma once
// The macro runner's run state of Scanora3D: one process-wide record and the
// small accessors through which the rest of the program reads it. X thread
// only.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// First-section Z position meaning "unset"; any value above 999998 is unset.
#define MACRO_SECTION_Z_UNSET 999999.0f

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
// Where the warnings go (NULL: the form library's warning dialog).
void vSetMacroWarningSink(void (*sink)(const char* text));
// Source of the start-up level; debug lines print while it is above 0.
void vSetMacroDebugSource(int (*get_level)(void));

#ifdef __cplusplus
}
#endif
