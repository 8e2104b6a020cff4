// Derived file names of the SI reconstruction dialog.
#include "si_names.hpp"

#include "toolutils/talvanutils.h"

namespace vortasi {

namespace {

// Derives file names by passing a path, a tag and an extension to TalvanGenerateFileName, which
// fills a buffer of fixed size; a zero return becomes an empty name that callers have to expect. A
// never-saved window has no path, so its names are put together from window numbers instead.
std::string generated(const std::string& input, const char* tag, const char* extension) {
    char out[TALVAN_NAME_SIZE] = "";
    if (!TalvanGenerateFileName(input.c_str(), tag, extension, out)) return {};
    return out;
}

}  // namespace

DerivedNames NamesForInputFile(const std::string& path) {
    return {generated(path, "SIR", "lv"), generated(path, "SIR_log", "txt"),
            generated(path, "SIR_cmd", "sh")};
}

DerivedNames NamesForUnsavedWindow(int window, int first_free_window) {
    const std::string n = std::to_string(window);
    return {std::to_string(first_free_window), "win" + n + "_SIR_log.txt",
            "win" + n + "_SIR_cmd.sh"};
}

DerivedNames NamesForOutput(const std::string& output) {
    return {output, generated(output, "log", "txt"), generated(output, "cmd", "sh")};
}

std::string StatusFileFor(const std::string& input) {
    return generated(input, "status", "txt");
}

// A log directly under the root, "/a_log.txt", leaves an empty folder part and gives
// "/ParameterFiles".
std::string ParameterFolder(const std::string& log) {
    size_t slash = log.rfind('/');
    std::string folder = slash == std::string::npos ? "." : log.substr(0, slash);
    return folder + "/ParameterFiles";
}

}  // namespace vortasi
