#pragma once
// Internal hooks of the task chain module.

#include <string>

namespace postprocess {

// Forgets the run options, so that the next use reads the settings again.
void reset_run_options();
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
// Shows the run options' "Automatically Run the Queue" on the panel.
void sync_auto_run_toggle();

}  // namespace postprocess
