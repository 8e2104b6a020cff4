#pragma once
// Warnings of the post-processing modules. They go to the form library's
// warning dialog unless a sink is installed (programs without windows and
// the tests install one).

#include <string>

namespace postprocess {

using WarningSink = void (*)(const std::string& text);

// Installs a sink for warnings (nullptr: the form library's dialog again).
void set_warning_sink(WarningSink sink);
// Whether a sink is installed.
bool has_warning_sink();
// Formats at most 499 characters and shows the warning.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace postprocess
