#pragma once
// Internal hooks of the task chain module.

namespace postprocess {

// Forgets the run options, so that the next use reads the settings again.
void reset_run_options();
// Forgets the OTF folder, so that the next deconvolution block reads LV_OTF.
void reset_otf_folder();

}  // namespace postprocess
