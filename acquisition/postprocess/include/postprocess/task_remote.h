#pragma once
// Remote task templates: the task chain written, per input file, as a
// "<stem>_task.RCStemplate" for the remote computation service, with the
// folder maps that service applies. X thread only.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The folder maps and queueing of remote computation (settings RCS_*).
typedef struct RemoteComputationOptions {
    char data_root_local[256];
    char data_root_remote[256];
    char otf_root_local[256];
    char otf_root_remote[256];
    char bin_dir_local[256];
    char bin_dir_remote[256];
    char sge_root[256];
    char sge_cell[256];
    int32_t queue_style;  // 0 "High Throughput", 1 "Multi Processor"
    int32_t num_procs;    // Multi Processor processors, 1 to 24
} RemoteComputationOptions;

// The options; texts are read from the settings while still empty, the two
// numbers at every call.
RemoteComputationOptions* psGetRemoteComputationOptions(void);

// Writes the template of each input (mode 0600), deletes outputs that
// exist, and hands each template to the queue manager. 0 when every
// template was written and queued, -1 otherwise (after a warning).
int iSubmitTaskChainRemote(int count, char** paths, int ask_overwrite);

// The "Remote Computation Options" dialog, built at the first call; every
// change is stored in the user settings.
void vShowRemoteComputationOptions(void);

#ifdef __cplusplus
}
#endif
