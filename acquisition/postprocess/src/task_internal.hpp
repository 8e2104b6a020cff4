#pragma once
// Internal hooks of the task chain module.

#include <X11/Intrinsic.h>

#include <cstddef>
#include <string>

#include "postprocess/task_chain.h"

struct VAULTEXUtilsContext;

// A row of the per-channel k0 table.
struct VortaChannelk0Row {
    Widget w[5];
    char name[20];
    char wavelength[20];
    float k0[3];
};
extern VortaChannelk0Row gsVortaChannelk0Struct[30];

namespace postprocess {

// Forgets the run options, so that the next use reads the settings again.
void reset_run_options();
// Forgets the remote computation options, so that the next use reads the
// settings again.
void reset_remote_options();
// Forgets the OTF folder, so that the next deconvolution block reads LV_OTF.
void reset_otf_folder();
// The first task of the chain that cannot run as set: a Correction with
// every option off, a Save to WDS without its fields, a Custom Executable
// that is not last. Its message, or nullptr.
const char* chain_task_problem();
// Writes the remote template of one input (with the properties of
// `first_input`), deletes the outputs that exist, and gives its path; 0, or
// -1 after a warning (no template left) or when the user cancelled.
int write_remote_template(const char* input, const char* first_input, int* ask_overwrite,
                          std::string* template_path);
// With upload tasks in the chain: logs in with the first one's connection
// when the session is not connected, and refuses when the inputs, once per
// upload task, need more than the server's free space. 0, or -1 after a
// warning.
int check_upload_space(int count, char** paths);
// Starts a dialog row as one nested form and ends it, so that the next row
// hangs under the row's tallest widget rather than under the shorter caption
// that starts it.
void start_row();
void end_row();
// Opens the option dialog of the link's kind; false when the kind has none
// here.
bool show_task_dialog(TaskLink* link);
// The SI reconstruction and alignment dialogs; false for other kinds.
bool show_si_task_dialog(TaskLink* link);
// Fills the k0 table's rows from the channel list and the "3D/2D SI" angles
// of the settings, as a new SI task does.
void load_k0_rows();
// A control of an SI dialog by its title and label, and whether the dialog
// is shown.
Widget si_dialog_control(const char* dialog, const char* label);
bool si_dialog_shown(const char* dialog);
// A control of a kind's dialog by its label ("field:" and the label for a
// text field), or nullptr before the dialog was built.
Widget task_dialog_control(int kind, const char* label);
// The upload context of the "Save to WDS Options" dialog (nullptr before it
// was first shown).
::VAULTEXUtilsContext* wds_dialog_context();
// Whether the kind's dialog is the one shown.
bool task_dialog_shown(int kind);
// The rotation steps of a rotation style and number of frames.
void compute_rotation_steps(VolumeTaskOptions& v);
// Checks a chosen or typed export folder (creating it after a question) and
// gives it a final "/"; false after a message.
bool accept_export_folder(char* folder, size_t size);
// Shows the run options' "Automatically Run the Queue" on the panel.
void sync_auto_run_toggle();

}  // namespace postprocess
