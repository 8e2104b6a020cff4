// "Add Localization to the Queue": the localization as a job script sent to
// the processing queue.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "analysis.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "loccommon/engine_run.hpp"
#include "loccommon/queue_script.hpp"
#include "postprocess/queue_client.h"

using namespace loccommon;

namespace dorvin {

// Turns the current localization settings into a job script and hands the script to the processing
// queue instead of running the engine here. The checks come first: an input, no step in progress,
// an output name, the user's consent to overwrite, and names the queue accepts. Each failed check
// returns before anything is written. The job is then filled from the shared state g, written to
// the command script, and submitted by the script's path.
void addToQueue(void*) {
    if (!g.input[0] || askInterrupt()) return;
    if (!g.locOutput[0]) {
        WMShowWarning("You must provide an output file name\nfor the Localization Data");
        return;
    }
    // A reference into g.names, not a copy: the path checked, written and submitted below is
    // whatever g.names holds at that moment.
    const std::string& script = g.names.commandScript;
    if (exists(script.c_str()) &&
        !WMConfirm(
            "The output Localization command script file exists. \nDo you want to overwrite "
            "it?\n\n(Note, this may cause problems if the command\nscript is currently being "
            "processed)"))
        return;
    if (exists(g.locOutput) &&
        !WMConfirm("The output Localization data file exists. \nDo you want to overwrite it?"))
        return;
    std::string bad;
    // Returns the kind of name that was refused and puts the name itself in bad; an empty kind
    // means that all four names passed.
    const std::string kind = firstBadQueueName(g.input, g.locOutput, script, g.names.logFile, &bad);
    if (!kind.empty()) {
        WMConfirmError(
            "There are illegal characters in the %s\n%s\n\nNo spaces or punctuation "
            "characters are allowed\nin the file or directory name for processing in the "
            "queue.\nPlease rename the file or directory and try again.",
            kind.c_str(), bad.c_str());
        return;
    }
    char dir[512] = "";
    // Without the private directory there is no place for the status file, so the job is dropped
    // without a message.
    if (IWGetPrivateDirectory(dir, sizeof dir) != 1) return;
    std::random_device random;
    QueueJob job;
    job.base = g.base;
    job.log = g.names.logFile;
    LocalizationArguments& a = job.arguments;
    a.input = g.input;
    a.output = g.locOutput;
    // The process id alone would be the same for two jobs queued from one session, so a random
    // number from 0 to 99999 is appended to keep their status files apart.
    a.statusFile = std::string(dir) + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) +
                   "_" + std::to_string(random() % 100000) + ".txt";
    setLocalizationParameters(a);
    a.frames = requestedFrames();
    if (!writeQueueScript(script, queueScriptText(job))) {
        WMShowWarning("Could not create command file\n%s", script.c_str());
        return;
    }
    // Refuses user ids 0 to 99, not just 0.
    if (::getuid() < 100) {
        WMShowWarning("You can not add jobs to the queue\nif you are logged in as the root user.");
        return;
    }
    if (g.verbose) std::printf("Adding file %s\n to the queue\n", script.c_str());
    iSendJobToLVQman(script.c_str());
}

}  // namespace dorvin
