// The bash job script that runs one localization from the processing
// queue.
#pragma once

#include <string>

#include "loccommon/engine_run.hpp"

namespace loccommon {

// The values of a queued localization; `arguments.statusFile` names the
// status file the script exports.
struct QueueJob {
    std::string base;  // installation base directory
    std::string log;
    LocalizationArguments arguments;
};

// The script text.
std::string queueScriptText(const QueueJob& job);

// Writes the script, refusing a symbolic link, with mode 0700. False with
// errno set when it could not be created or written.
bool writeQueueScript(const std::string& path, const std::string& text);

// The first name of (input, output, command script, log) that fails the
// character check, as its kind ("input file name", ...); empty when all
// pass.
std::string firstBadQueueName(const std::string& input, const std::string& output,
                              const std::string& script, const std::string& log, std::string* bad);

}  // namespace loccommon
