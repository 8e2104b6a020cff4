// The experiment module's functions as the lower modules' hooks, registered
// whenever the module is linked (its link options keep this file).

#include "core/experiment_hooks.h"
#include "core/macro_run_state.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "experiment/loc_run_controls.h"
#include "experiment/macro_writer.h"
#include "experiment/post_processing.h"
#include "experiment/run_control.h"
#include "experiment/wds_upload.h"
#include "postprocess/postprocess.h"

namespace {

// Runs once, as the initializer of giExperimentHooksRegistered during static initialization, so no
// dialog work may be done here. The body only takes function addresses and passes them on; none of
// the listed functions is called. The order against initializers in other source files is not
// fixed by the language, so avoid relying on their objects.
int register_hooks() {
    // The empty braces zero the table first, so a hook pointer that gets no assignment below is
    // null rather than garbage.
    K3DExperimentHooks hooks{};
    hooks.refresh_channel_rows = vRefreshChannelRows;
    hooks.get_log_note_text = cGetLogNoteText;
    hooks.get_acquire_release_string = cGetAcquireReleaseString;
    hooks.mark_design_modified = vMarkDesignModified;
    hooks.update_experiment_dialog_title = vUpdateExperimentDialogTitle;
    hooks.set_experiment_type = vSetExperimentType;
    hooks.get_experiment_type = iGetExperimentType;
    hooks.is_action_laser_dialog_open = iIsActionLaserDialogOpen;
    hooks.show_pk_progress_graph = iShowPKProgressGraph;
    // Only the setter goes through the table; the matching getter is handed over separately at the
    // end.
    hooks.set_decon_during_experiment = vSetDeconDuringExperiment;
    hooks.show_standard_design_tab = vShowStandardDesignTab;
    hooks.show_flashtrace_design_tab = vShowFlashtraceDesignTab;
    hooks.show_localization_design_tab = vShowLocalizationDesignTab;
    hooks.read_experiment_macro = iReadExperimentMacro;
    hooks.read_loc_design_macro = iReadLocDesignMacro;
    hooks.get_experiment_dialog_id = iGetExperimentDialogId;
    hooks.update_run_progress = vUpdateRunProgress;
    hooks.start_run_timer = vStartRunTimer;
    hooks.stop_run_timer = vStopRunTimer;
    hooks.extend_experiment_end_time = vExtendExperimentEndTime;
    hooks.post_processing_enabled = iPostProcessingEnabled;
    hooks.process_ref_images = iProcessRefImages;
    hooks.schedule_post_processing = vSchedulePostProcessing;
    hooks.set_post_processing_sensitive = vSetPostProcessingSensitive;
    hooks.schedule_wds_upload = vScheduleWDSUpload;
    hooks.use_beam_concentrator = iUseBeamConcentrator;
    hooks.get_activation_powers = iGetActivationPowers;
    hooks.get_activation_durations = iGetActivationDurations;
    hooks.show_activation_power_panel = vShowActivationPowerPanel;
    hooks.start_gsd_countdown = vStartGSDCountdown;
    hooks.get_loc_max_fov = fGetLocMaxFOV;
    hooks.get_panel_collection_layout = iGetPanelCollectionLayout;
    hooks.is_design_modified = iIsDesignModified;
    hooks.write_experiment_macro = iWriteExperimentMacro;
    hooks.show_disk_space_required = vShowDiskSpaceRequired;
    // Keep every assignment above this call, so that the table is complete when it is handed over.
    vSetExperimentHooks(&hooks);
    // Passes the function itself, not its current result, so the setting is not read during
    // startup.
    vSetMacroDeconDuringExperimentSource(iGetDeconDuringExperiment);
    // The constant only gives the global something to be initialized with; it is not a success
    // status.
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giExperimentHooksRegistered = register_hooks();
