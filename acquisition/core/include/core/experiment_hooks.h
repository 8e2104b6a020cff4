#pragma once
// The experiment module as the modules below it reach it: the experiment
// dialog and its designers, the Run page, post-processing, the upload after
// collection and the localization controls. The experiment module registers
// its functions whenever it is linked; without it each call does nothing and
// each query answers 0 (NULL for a text, -1 for the dialog's window). X
// thread only.

#ifdef __cplusplus
extern "C" {
#endif

// The experiment type shown beside the current experiment macro.
typedef enum ExperimentType {
    kExperimentNone = 0,
    kExperimentStandard = 1,
    kExperimentFlashtrace = 2,
    kExperimentLocalization = 3,
    kExperimentCustom = 4,
} ExperimentType;

typedef struct K3DExperimentHooks {
    // The Standard designer's channel rows after a filter change.
    void (*refresh_channel_rows)(void);
    // The experiment's note for the image logs.
    const char* (*get_log_note_text)(void);
    // The acquisition release line of the image logs.
    const char* (*get_acquire_release_string)(void);
    // The design's modified mark.
    void (*mark_design_modified)(int modified);
    // The dialog's title with the modified mark.
    void (*update_experiment_dialog_title)(int modified);
    // The current experiment type.
    void (*set_experiment_type)(int type);
    int (*get_experiment_type)(void);
    // 1 while the action laser dialog is open.
    int (*is_action_laser_dialog_open)(void);
    // Whether the SCANPK progress graph shows.
    int (*show_pk_progress_graph)(void);
    // Deconvolution during the experiment on or off.
    void (*set_decon_during_experiment)(int on);
    // The design tab of a loaded macro.
    void (*show_standard_design_tab)(void);
    void (*show_flashtrace_design_tab)(void);
    void (*show_localization_design_tab)(void);
    // The design of a loaded macro read into its designer (1 read).
    int (*read_experiment_macro)(const char* path);
    int (*read_loc_design_macro)(const char* path);
    // The dialog's form-library window index (<0 unbuilt).
    int (*get_experiment_dialog_id)(void);
    // The Run page's progress and its run timer.
    void (*update_run_progress)(int running, const char* command, int acquired, int requested);
    void (*start_run_timer)(long expected_seconds);
    void (*stop_run_timer)(void);
    void (*extend_experiment_end_time)(long seconds);
    // Post-acquisition processing of the closed image files.
    int (*post_processing_enabled)(void);
    int (*process_ref_images)(void);
    void (*schedule_post_processing)(const char* path);
    void (*set_post_processing_sensitive)(int on);
    // The upload to the data-management server after collection.
    void (*schedule_wds_upload)(void);
    // The localization design's beam concentrator and activation panel.
    int (*use_beam_concentrator)(void);
    int (*get_activation_powers)(int* out);
    int (*get_activation_durations)(int* out);
    int (*show_activation_power_panel)(int count, int* lasers, int* powers, int* durations,
                                       int continuous_allowed);
    void (*start_gsd_countdown)(int seconds);
    // The localization design's largest field of view.
    float (*get_loc_max_fov)(void);
    // The designer's panel grid for the stage view (1 with the outputs
    // filled).
    int (*get_panel_collection_layout)(float* centre_x, float* centre_y, int* columns, int* rows,
                                       float* separation_x, float* separation_y);
    // The design's modified mark, and the design written to its macro
    // (1 written).
    int (*is_design_modified)(void);
    int (*write_experiment_macro)(int ask_name);
    // The Run page's disk space figure (megabytes).
    void (*show_disk_space_required)(float megabytes);
} K3DExperimentHooks;

// Copies `hooks` (NULL: none); a NULL member does nothing.
void vSetExperimentHooks(const K3DExperimentHooks* hooks);

// The members, called when set.
void vExpRefreshChannelRows(void);
const char* cExpGetLogNoteText(void);
const char* cExpGetAcquireReleaseString(void);
void vExpMarkDesignModified(int modified);
void vExpUpdateExperimentDialogTitle(int modified);
void vExpSetExperimentType(int type);
int iExpGetExperimentType(void);
int iExpIsActionLaserDialogOpen(void);
int iExpShowPKProgressGraph(void);
void vExpSetDeconDuringExperiment(int on);
void vExpShowStandardDesignTab(void);
void vExpShowFlashtraceDesignTab(void);
void vExpShowLocalizationDesignTab(void);
int iExpReadExperimentMacro(const char* path);
int iExpReadLocDesignMacro(const char* path);
int iExpGetExperimentDialogId(void);
void vExpUpdateRunProgress(int running, const char* command, int acquired, int requested);
void vExpStartRunTimer(long expected_seconds);
void vExpStopRunTimer(void);
void vExpExtendExperimentEndTime(long seconds);
int iExpPostProcessingEnabled(void);
int iExpProcessRefImages(void);
void vExpSchedulePostProcessing(const char* path);
void vExpSetPostProcessingSensitive(int on);
void vExpScheduleWDSUpload(void);
int iExpUseBeamConcentrator(void);
int iExpGetActivationPowers(int* out);
int iExpGetActivationDurations(int* out);
int vExpShowActivationPowerPanel(int count, int* lasers, int* powers, int* durations,
                                 int continuous_allowed);
void vExpStartGSDCountdown(int seconds);
float fExpGetLocMaxFOV(void);
int iExpGetPanelCollectionLayout(float* centre_x, float* centre_y, int* columns, int* rows,
                                 float* separation_x, float* separation_y);
int iExpIsDesignModified(void);
int iExpWriteExperimentMacro(int ask_name);
void vExpShowDiskSpaceRequired(float megabytes);

#ifdef __cplusplus
}
#endif
