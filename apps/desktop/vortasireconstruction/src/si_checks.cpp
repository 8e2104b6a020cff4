// Texts of the SI reconstruction's file checks.
#include "si_checks.hpp"

#include <unistd.h>

#include "si_job.hpp"

namespace vortasi {

namespace {

// Turns each unusable name or path into the text the user sees, and gives an empty text when it
// can be used. Each check stops at its first failing test, so the order of the tests decides which
// text appears. The character rule comes from FileNameIsLegal, and access() judges permission or
// existence at the moment of the call. Log and command files are judged by their folder, since
// they need not exist yet.
constexpr const char* kRename =
    "\n\nNo spaces or punctuation characters are allowed\nin the file or directory "
    "name.\nPlease rename the file or directory and try again.";

// "run.log" gives ".", "/run.log" gives "/" and "/data/run.log" gives "/data".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writable_folder(const std::string& path) {
    // Creating a file needs both write and search permission on its folder.
    return access(folder_of(path).c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string InputMessage(const std::string& path, bool never_saved_window,
                         const std::string& window_field) {
    if (never_saved_window) return {};
    if (access(path.c_str(), R_OK) != 0)
        return "You do not have permission\nto read input file\n" + path;
    if (FileNameIsLegal(path)) return {};
    const std::string tail =
        "\n\nNo spaces or punctuation characters\nare allowed in the file or directory "
        "name.\nPlease rename the file or directory and try again.";
    if (!window_field.empty())
        return "There are illegal characters in the input file\n" + path + "\n(that Window " +
               window_field + " is pointing to)" + tail;
    return "There are illegal characters in the input file\n" + path + tail;
}

std::string BaseOtfMessage(const std::string& path) {
    // An empty path fails here too, so an unset base OTF asks for a valid file.
    if (access(path.c_str(), F_OK) != 0) return "Please specify a valid OTF file.";
    if (!FileNameIsLegal(path))
        return "There are illegal characters in the OTF file name\n" + path + kRename;
    return {};
}

std::string GroupOtfMessage(const std::string& path) {
    // The rule comes first here, so a name that is both illegal and missing is reported as
    // illegal.
    if (!FileNameIsLegal(path))
        return "There are illegal characters in the OTF file name\n" + path + kRename;
    if (access(path.c_str(), F_OK) != 0) return "Specified OTF File:\n  " + path + "\nnot found.";
    return {};
}

std::string OutputNameMessage(const std::string& output) {
    if (FileNameIsLegal(output)) return {};
    return "There are illegal characters in the output file name\n" + output + kRename;
}

std::string LogFileMessage(const std::string& log) {
    if (!writable_folder(log))
        return "You don't have proper permissions to\ncreate log file\n" + log +
               "\nChoose Run Options... to correct this.";
    if (!FileNameIsLegal(log))
        return "There are illegal characters in the log file name\n" + log + kRename;
    return {};
}

std::string CommandFileMessage(const std::string& command) {
    // Must come before the folder test: folder_of turns an empty name into ".", which may well be
    // writable.
    if (command.empty()) return "Please specify a valid name for\nthe command file.";
    if (!writable_folder(command))
        return "You don't have proper permissions to \ncreate the command file\n" + command +
               "\nChoose Run Options... to correct this.";
    if (!FileNameIsLegal(command))
        return "There are illegal characters in the command file name\n" + command + kRename;
    return {};
}

}  // namespace vortasi
