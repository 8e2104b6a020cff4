#pragma once
// The plate-scan export without its window: the command line, the check of
// a scan folder's files, the converter's arguments and log file, and what
// each end of a conversion means.

#include <string>
#include <vector>

namespace platescan {

// The name without trailing "/" ("/" itself stays).
std::string StripSlash(const std::string& name);

// The folder given by "-f <folder>" or "--folder[=<folder>]" ("-r" and "-c"
// are accepted and ignored); empty when none.
std::string CommandLineFolder(int argc, char** argv);

struct Count {
    int files = 0;
    std::string warning;  // empty when every file passed
};
// Counts the files "<folder>/*<ext>" that carry the acquisition protocol
// field; 0 with the warning at the first that does not. When `folder` names
// a regular file it becomes that file's folder.
Count CountFiles(std::string& folder, const std::string& ext);

// The warning for an output folder, empty when it is usable.
std::string OutputProblem(const std::string& folder);

// "<input folder>/<scan>_TessalyConversion_log.txt".
std::string LogPath(const std::string& input, const std::string& scan);

// The program path and its arguments.
std::vector<std::string> ConverterArgs(const std::string& base, const std::string& input,
                                       const std::string& output, const std::string& scan,
                                       const std::string& ext, bool zip);

struct Outcome {
    enum { kNone, kInfo, kWarning } kind = kNone;
    std::string message;
};
// The meaning of the converter's wait status.
Outcome Interpret(int status);

}  // namespace platescan
