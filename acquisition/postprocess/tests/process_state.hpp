#pragma once
// What a post-processing test leaves in the process for the next one: the
// settings looked up or set, the run and remote computation options, the
// OTF and user configuration folders, the options of deconvolution during
// an experiment and the small-frame hint. A test holds a FreshState (a
// fixture member or its first line) to start and end without it.

#include "imwin/session_core.h"
#include "postprocess/postprocess.h"
#include "postprocess/vorta_utils.h"
#include "task_internal.hpp"

namespace pp_test {

inline void reset_process_state() {
    imwin::forget_settings();
    postprocess::reset_run_options();
    postprocess::reset_remote_options();
    postprocess::reset_otf_folder();
    vResetUserConfigFolder();
    vResetFrameDeconWarning();
    gsTimeDeconParams = nullptr;  // made again from the settings at the next use
}

struct FreshState {
    FreshState() { reset_process_state(); }
    ~FreshState() { reset_process_state(); }
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;
};

}  // namespace pp_test
