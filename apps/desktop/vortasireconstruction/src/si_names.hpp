#pragma once
// The names the SI reconstruction dialog derives: output, log and command
// files from the input or the output, the status file and the parameter
// folder.

#include <string>

namespace vortasi {

struct DerivedNames {
    std::string output, log, command;
};

// For an input file (or a window's saved file): "<stem>_SIR.lv",
// "<stem>_SIR_log.txt" and "<stem>_SIR_cmd.sh"; empty names when they do
// not fit.
DerivedNames NamesForInputFile(const std::string& path);
// For a never-saved window: the first free window number as the output,
// "win<n>_SIR_log.txt" and "win<n>_SIR_cmd.sh" with the input's number.
DerivedNames NamesForUnsavedWindow(int window, int first_free_window);
// A new output keeps its name; the log and command follow it
// ("<stem>_log.txt", "<stem>_cmd.sh").
DerivedNames NamesForOutput(const std::string& output);

// "<stem>_status.txt" of the input.
std::string StatusFileFor(const std::string& input);
// "<folder of the log>/ParameterFiles" ("./ParameterFiles" for a bare name).
std::string ParameterFolder(const std::string& log);

}  // namespace vortasi
