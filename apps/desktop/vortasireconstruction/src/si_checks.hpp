#pragma once
// The file checks of "Do It" that need no question: each returns the error
// text to show, or an empty text when the check passes. Paths that break the
// file-name rule are refused before anything is written or run.

#include <string>

namespace vortasi {

// Checks 3 and 4 on the input path. A never-saved window's input is its
// window number, which the engine opens through the session: both checks
// are skipped for it. `window_field` is the input field's text when the
// input is an image window (empty for a file).
std::string InputMessage(const std::string& path, bool never_saved_window,
                         const std::string& window_field);

// The base OTF named in the options: missing, or breaking the rule.
std::string BaseOtfMessage(const std::string& path);

// An OTF file of a channel group: breaking the rule, or missing.
std::string GroupOtfMessage(const std::string& path);

// The output name breaking the rule.
std::string OutputNameMessage(const std::string& output);

// The log file: its folder not writable, or its name breaking the rule.
std::string LogFileMessage(const std::string& log);

// A new command file (Run Later, Add To Queue): empty, its folder not
// writable, or its name breaking the rule.
std::string CommandFileMessage(const std::string& command);

}  // namespace vortasi
