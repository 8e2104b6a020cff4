#pragma once
// The Standard designer: the form on the experiment dialog's "Design" page
// that edits gsStandardDesign (standard_design.h), its channel rows and its
// option settings. X thread only.

#include <X11/Intrinsic.h>
#include <stdint.h>

#include "experiment/standard_design.h"

#ifdef __cplusplus
extern "C" {
#endif

// Refresh groups of the designer's fields.
#define DESIGN_GROUP_GENERAL 512
#define DESIGN_GROUP_ZSECTION 1024
#define DESIGN_GROUP_CHANNELS 2048
#define DESIGN_GROUP_TIMELAPSE 4096
#define DESIGN_GROUP_POINTS 8192
#define DESIGN_GROUP_PANELS 16384
#define DESIGN_GROUPS_ALL (512 | 1024 | 2048 | 4096 | 8192 | 16384)

// Builds the form inside the current tab page on the first call (also
// registering "^UPDATEEXPDESIGNFSIZE", loading the option settings and
// clearing the actions); every call then refreshes it and clears the
// modified mark.
void vCreateStandardDesignerTab(Widget parent);
// 1 once the form is built.
int iStandardDesignerBuilt(void);
// The Standard tab page shown (1) or left (0); 1 allows the change, 0 keeps
// the Standard page (save prompt cancelled).
int iStandardDesignerTabShown(int shown);
// Resets the design's switches, reads the current default macro back
// (when there is one), refreshes the form and clears the modified mark.
void vResetStandardDesigner(void);
// Redraws the form's fields and sensitivities from the design.
void vRefreshDesignerForm(void);
// The file-size estimate (handler of "UPDATEEXPDESIGNFSIZE").
void vUpdateDesignFileSize(void);
// The estimate's texts as shown ("" before the form is built).
const char* cGetDesignFileSizeText(void);
const char* cGetDesignFreeSpaceText(void);
// Re-shows reference row `slot` (0 to 4) after its enabled flag changed.
void vRefreshRefChannelRow(int slot);
// The fast-acquisition conflict check; 1 when it showed a conflict.
int iCheckFastAcquisitionConflicts(void);

// ---- channel rows
// The add/remove button of imaging row `slot` (0 to 4): the enabled flag
// flips and the row is re-shown.
void vToggleChannelRow_cb(int slot);
// Shows imaging row `slot` by its enabled flag (fields, own button, the
// neighbours' buttons).
void vShowChannelRow(int slot);
// Excitation and emission choices of an imaging or a reference row
// (`index` is the chosen menu position, `slot` 0 to 4).
void vChannelExFilterChanged_cb(int index, int slot);
void vChannelEmFilterChanged_cb(int index, int slot);
void vRefChannelExFilterChanged_cb(int index, int slot);
void vRefChannelEmFilterChanged_cb(int index, int slot);
// Takes exposure, filters and shutters of imaging and reference slot `slot`
// (every slot when negative) from its acquisition mode, and the polychroic
// from the turret.
void refresh_exposure_conditions_cb(int slot);
// Table of a row for the queries below: 0 imaging, 1 reference.
#define DESIGN_IMAGING_ROWS 0
#define DESIGN_REFERENCE_ROWS 1
// 1 when the fields of a row are shown (managed).
int iChannelRowShown(int table, int slot);
// The row button's label ("+", " - " or " ") and whether it is sensitive.
const char* cChannelRowButtonLabel(int table, int slot);
int iChannelRowButtonSensitive(int table, int slot);

// ---- option settings
// Reads the option settings into the design.
void vLoadDesignOptionSettings(void);
// Z sectioning on; point visiting, time-lapse, panels, plate scanning off;
// redraws the designer's groups.
void vResetStandardDesign(void);
// Locks (1: every designer group insensitive) or unlocks (0: sensitive
// again, then the form refresh) the design while an experiment runs.
void vSetDesignGroupsEnabled(int locked);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// ---- shared by the designer's own sources ----
namespace standard_designer {

// The widgets of one channel row and the texts its combo boxes show.
struct ChannelRow {
    Widget button = nullptr;
    Widget exposure = nullptr;
    Widget excitation = nullptr;
    Widget emission = nullptr;
    Widget nd = nullptr;
    Widget em_shutter = nullptr;  // only with two or more emission shutters
    Widget frequency = nullptr;
    char label[10] = "+";  // the button's label: "+", " - " or " "
    char exposure_text[15] = "";
    char ex_text[10] = "";
    char em_text[10] = "";
    char nd_text[10] = "";
    char em_shutter_text[11] = "";
};

// One acquisition mode (a channel of the excitation choice) as the rows
// take it: filters, exposure and shutter states.
struct ModeInfo {
    char name[DESIGN_FILTER_NAME_SIZE] = "";
    int em = 0;
    int nd = 0;
    float exposure = 0;
    int ex_shutters[DESIGN_MAX_SHUTTERS] = {};
    int em_shutters[DESIGN_MAX_SHUTTERS] = {};
};

// Number of acquisition modes (excitation filters, then laser channels).
int mode_count();
// Mode `mode`; false outside the table.
bool get_mode(int mode, ModeInfo* info);
// Names of the excitation choices, emission and ND filters.
char** excitation_names(int* count);
char** emission_names(int* count);
char** nd_names(int* count);
// Illumination and camera shutters of the system (at most
// DESIGN_MAX_SHUTTERS each) and the camera shutter names.
int ex_shutter_count();
int em_shutter_count();
char** em_shutter_names(int* count);

// The rows of a table (DESIGN_IMAGING_ROWS, DESIGN_REFERENCE_ROWS).
ChannelRow* rows(int table);
// A slot takes acquisition mode `mode` with its exposure, filters and
// shutter states (frequency 1); the form is not touched.
void take_mode(int table, int slot, int mode);
// "Refresh exposure conditions" for one slot or all (negative), marking the
// design modified or not.
void refresh_conditions(int slot, bool mark_modified);
// Sensitivity of an imaging or reference row's fields from the design.
void apply_row_sensitivity(int table, int slot);
// The row's button: label, tooltip, shown and sensitive.
void set_row_button(int table, int slot, const char* label, int shown, int sensitive);
// Shows or hides (manages) a row's fields.
void show_row_fields(int table, int slot, bool shown);
// Redraws a row's fields from the design.
void update_row_fields(int table, int slot);
// Field callbacks of the rows, bound when the form is built.
void exposure_changed(int index, const char* text, void* client);
void ref_exposure_changed(int index, const char* text, void* client);
void excitation_picked(int index, const char* text, void* client);
void emission_picked(int index, const char* text, void* client);
void nd_picked(int index, const char* text, void* client);
void em_shutter_picked(int index, const char* text, void* client);
void frequency_changed(void* client);
void row_button(void* client);

// A row's client data: table x 8 + slot.
inline void* row_client(int table, int slot) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(table * 8 + slot));
}
inline int client_table(void* client) {
    return int(reinterpret_cast<intptr_t>(client) / 8);
}
inline int client_slot(void* client) {
    return int(reinterpret_cast<intptr_t>(client) % 8);
}

// Fields of the form by role (NULL before the build).
enum class FormField {
    kExperimentName,
    kFileSize,
    kFastAcquisition,
    kLamps,
    kTabs,
    kZSectioning,
    kSequenceSectioning,
    kSequenceChannels,
    kStartPosition,
    kSpacing,
    kSections,
    kThickness,
    kReferenceImage,
    kRefZPosition,
    kTimeLapse,
    kTimePoints,
    kVisitList,
    kPanels,
    kOverlap,
    kSeparation,
    kCount
};
Widget form_field(FormField field);
// The four interval (total 0) or total time (total 1) fields: hours,
// minutes, seconds, milliseconds (unit 0 to 3).
Widget time_field(int total, int unit);
// The add/remove button of action row `row` (0 to 49).
Widget action_button(int row);

// Every imaging and reference row rebuilt from the channel table, both
// tables as a fresh form shows them (the form must be built).
void rebuild_channel_rows();
// The action rows as a fresh form shows them: row 0 with "+" and its
// fields insensitive, rows 1 to 49 hidden.
void reset_action_rows();
// 1 while the Panels tab is the designer's current tab.
bool panels_tab_shown();

// The preset exposure texts.
char** exposure_list(int* count);
void reload_exposure_list();

}  // namespace standard_designer
#endif
