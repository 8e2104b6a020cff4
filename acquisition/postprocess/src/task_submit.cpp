// Submission of the task chain: one task command file per input, each handed
// to the queue manager.

#include <unistd.h>

#include "messages.hpp"
#include "postprocess/queue_client.h"
#include "postprocess/task_chain.h"

extern "C" int iSubmitTaskChain(int count, char** paths, int ask_overwrite) {
    if (count < 1 || !paths) {
        postprocess::warn("No input files have been specified.");
        return -1;
    }
    if (getuid() < 100) {
        postprocess::warn(
            "You can not add jobs to the queue\nif you are logged in as the root user.");
        return -1;
    }
    if (iCheckTaskChainForSubmission() != 0) return -1;
    int ask = ask_overwrite;
    for (int i = 0; i < count; ++i) {
        char script[4096];
        if (iWriteTaskCommandFile(paths[i], &ask, script, sizeof script) != 0) return -1;
        if (!iSendJobToLVQman(script)) {
            postprocess::warn("Failed to add the job to the queue");
            return -1;
        }
        if (psGetTaskRunOptions()->auto_run_queue) iRunLVQmanQueueNow();
    }
    return 0;
}
