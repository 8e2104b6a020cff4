// The experiment module behind function pointers it registers.

#include "core/experiment_hooks.h"

namespace {

// Routes calls meant for the experiment module through one shared table, so the acquisition code
// needs no direct link to it. Each function tests its own entry: a missing one makes a command do
// nothing and a query return a fixed value, mostly 0, null or -1. vSetExperimentHooks swaps the
// whole table, and a call made before that is dropped, not queued for later.
K3DExperimentHooks g_hooks{};

}  // namespace

extern "C" {

void vSetExperimentHooks(const K3DExperimentHooks* hooks) {
    // The table is copied by value, so the caller need not keep its own. Null empties it and
    // brings back the fallbacks everywhere.
    g_hooks = hooks ? *hooks : K3DExperimentHooks{};
}

void vExpRefreshChannelRows(void) {
    if (g_hooks.refresh_channel_rows) g_hooks.refresh_channel_rows();
}

const char* cExpGetLogNoteText(void) {
    // Without a hook this is null, not an empty string, so test it before using it as text.
    return g_hooks.get_log_note_text ? g_hooks.get_log_note_text() : nullptr;
}

const char* cExpGetAcquireReleaseString(void) {
    return g_hooks.get_acquire_release_string ? g_hooks.get_acquire_release_string() : nullptr;
}

void vExpMarkDesignModified(int modified) {
    if (g_hooks.mark_design_modified) g_hooks.mark_design_modified(modified);
}

void vExpUpdateExperimentDialogTitle(int modified) {
    if (g_hooks.update_experiment_dialog_title) g_hooks.update_experiment_dialog_title(modified);
}

void vExpSetExperimentType(int type) {
    if (g_hooks.set_experiment_type) g_hooks.set_experiment_type(type);
}

int iExpGetExperimentType(void) {
    // A caller can't tell the 0 of a missing hook from a module that answers 0.
    return g_hooks.get_experiment_type ? g_hooks.get_experiment_type() : 0;
}

int iExpIsActionLaserDialogOpen(void) {
    return g_hooks.is_action_laser_dialog_open ? g_hooks.is_action_laser_dialog_open() : 0;
}

int iExpShowPKProgressGraph(void) {
    return g_hooks.show_pk_progress_graph ? g_hooks.show_pk_progress_graph() : 0;
}

void vExpSetDeconDuringExperiment(int on) {
    // A setting sent while no hook is present is lost: it isn't stored here or replayed at
    // registration.
    if (g_hooks.set_decon_during_experiment) g_hooks.set_decon_during_experiment(on);
}

void vExpShowStandardDesignTab(void) {
    if (g_hooks.show_standard_design_tab) g_hooks.show_standard_design_tab();
}

void vExpShowFlashtraceDesignTab(void) {
    if (g_hooks.show_flashtrace_design_tab) g_hooks.show_flashtrace_design_tab();
}

void vExpShowLocalizationDesignTab(void) {
    if (g_hooks.show_localization_design_tab) g_hooks.show_localization_design_tab();
}

int iExpReadExperimentMacro(const char* path) {
    return g_hooks.read_experiment_macro ? g_hooks.read_experiment_macro(path) : 0;
}

int iExpReadLocDesignMacro(const char* path) {
    return g_hooks.read_loc_design_macro ? g_hooks.read_loc_design_macro(path) : 0;
}

int iExpGetExperimentDialogId(void) {
    // The fallback is -1 here, so a test for 0 doesn't detect a missing dialog.
    return g_hooks.get_experiment_dialog_id ? g_hooks.get_experiment_dialog_id() : -1;
}

void vExpUpdateRunProgress(int running, const char* command, int acquired, int requested) {
    // The command pointer is handed on without a copy or a null test, so the hook has to accept
    // whatever the caller passes.
    if (g_hooks.update_run_progress)
        g_hooks.update_run_progress(running, command, acquired, requested);
}

void vExpStartRunTimer(long expected_seconds) {
    // Start, stop and extend are tested separately, so a table should fill all three or none to
    // keep the timer consistent.
    if (g_hooks.start_run_timer) g_hooks.start_run_timer(expected_seconds);
}

void vExpStopRunTimer(void) {
    if (g_hooks.stop_run_timer) g_hooks.stop_run_timer();
}

void vExpExtendExperimentEndTime(long seconds) {
    if (g_hooks.extend_experiment_end_time) g_hooks.extend_experiment_end_time(seconds);
}

int iExpPostProcessingEnabled(void) {
    // With no module this says off and vExpSchedulePostProcessing does nothing, so the two agree.
    return g_hooks.post_processing_enabled ? g_hooks.post_processing_enabled() : 0;
}

int iExpProcessRefImages(void) {
    return g_hooks.process_ref_images ? g_hooks.process_ref_images() : 0;
}

void vExpSchedulePostProcessing(const char* path) {
    if (g_hooks.schedule_post_processing) g_hooks.schedule_post_processing(path);
}

void vExpSetPostProcessingSensitive(int on) {
    if (g_hooks.set_post_processing_sensitive) g_hooks.set_post_processing_sensitive(on);
}

void vExpScheduleWDSUpload(void) {
    if (g_hooks.schedule_wds_upload) g_hooks.schedule_wds_upload();
}

int iExpUseBeamConcentrator(void) {
    return g_hooks.use_beam_concentrator ? g_hooks.use_beam_concentrator() : 0;
}

int iExpGetActivationPowers(int* out) {
    // Without a hook the array behind out isn't touched. Its length isn't passed either, so caller
    // and hook must agree on it.
    return g_hooks.get_activation_powers ? g_hooks.get_activation_powers(out) : 0;
}

int iExpGetActivationDurations(int* out) {
    return g_hooks.get_activation_durations ? g_hooks.get_activation_durations(out) : 0;
}

int vExpShowActivationPowerPanel(int count, int* lasers, int* powers, int* durations,
                                 int continuous_allowed) {
    // Unlike the other functions with a v prefix this one returns a value: the hook's answer, or 0
    // when there is no panel to show.
    return g_hooks.show_activation_power_panel
               ? g_hooks.show_activation_power_panel(count, lasers, powers, durations,
                                                     continuous_allowed)
               : 0;
}

void vExpStartGSDCountdown(int seconds) {
    if (g_hooks.start_gsd_countdown) g_hooks.start_gsd_countdown(seconds);
}

float fExpGetLocMaxFOV(void) {
    // Test for the 0 fallback before dividing by this or using it as a limit.
    return g_hooks.get_loc_max_fov ? g_hooks.get_loc_max_fov() : 0.0f;
}

int iExpGetPanelCollectionLayout(float* centre_x, float* centre_y, int* columns, int* rows,
                                 float* separation_x, float* separation_y) {
    // Without a hook none of the six outputs is written, so set them beforehand or test the result
    // first.
    return g_hooks.get_panel_collection_layout
               ? g_hooks.get_panel_collection_layout(centre_x, centre_y, columns, rows,
                                                     separation_x, separation_y)
               : 0;
}

int iExpIsDesignModified(void) {
    return g_hooks.is_design_modified ? g_hooks.is_design_modified() : 0;
}

int iExpWriteExperimentMacro(int ask_name) {
    return g_hooks.write_experiment_macro ? g_hooks.write_experiment_macro(ask_name) : 0;
}

void vExpShowDiskSpaceRequired(float megabytes) {
    if (g_hooks.show_disk_space_required) g_hooks.show_disk_space_required(megabytes);
}

}  // extern "C"
