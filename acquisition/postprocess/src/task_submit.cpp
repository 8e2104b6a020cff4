// Submission of the task chain: one task command file per input, each handed
// to the queue manager.

#include <sys/stat.h>
#include <unistd.h>

#include "messages.hpp"
#include "postprocess/queue_client.h"
#include "postprocess/task_chain.h"
#include "task_internal.hpp"
#include "vaultex/vaultex_access.h"
#include "vaultex/vaultex_utils.h"

namespace postprocess {

int check_upload_space(int count, char** paths) {
    int uploads = 0;
    const WDSTaskOptions* first = nullptr;
    for (int i = 0, n = iGetTaskChainLength(); i < n; ++i) {
        if (gsChainLinks[i].kind != TASK_SAVE_TO_WDS) continue;
        if (!first) first = static_cast<const WDSTaskOptions*>(gsChainLinks[i].options);
        ++uploads;
    }
    if (!uploads) return 0;
    VAULTEXUtilsContext* context = nullptr;
    double available = 0;
    if (VAULTEXUtilsCreateContext(&context) && context) {
        bool connected_here = false;
        // Binds the context to the session's connector.
        VAULTEXUtilsCheckConnected(context, 0);
        if (!VAULTEX_AccessConnected(nullptr, nullptr, nullptr))
            connected_here =
                VAULTEXUtilsLoginDirect(context, first->host, first->user, first->credential) == 0;
        available = VAULTEXUtilsAvailableServerDiskSpaceKb(context);
        if (connected_here) VAULTEXUtilsDisconnect(context);
        VAULTEXUtilsFreeContext(context);
    }
    double required = 0;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (paths[i] && stat(paths[i], &st) == 0) required += double(st.st_size) / 1024.0;
    }
    required *= 1.05 * uploads;
    if (required > available) {
        postprocess::warn(
            "Upload to WDS will fail.\nTotal space required for upload: %.2f Mb\nServer space "
            "available is %.2f Mb.\n",
            required / 1024.0, available / 1024.0);
        return -1;
    }
    return 0;
}

}  // namespace postprocess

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
    if (postprocess::check_upload_space(count, paths) != 0) return -1;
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
