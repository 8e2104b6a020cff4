#pragma once
// Shared by the focus-hold module's source files: argument and reply helpers.

#include <cstdio>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"

namespace slio {

constexpr const char* kSection = "Steadyline Auto Focus";
enum { kArgChar = 0, kArgInt = 1, kArgDouble = 2, kArgWord = 3 };

inline int read_int(int n, int* value, int report = 0) {
    return COM_iGetArgument(&COM_Command, n, kArgInt, value, nullptr, nullptr, report);
}
inline int read_double(int n, double* value, int report = 0) {
    return COM_iGetArgument(&COM_Command, n, kArgDouble, nullptr, value, nullptr, report);
}
// A number with a default: 0 when read, absent or unreadable (the default
// kept), 1 when it is a number that is not finite.
inline int read_optional_double(int n, double* value) {
    return read_double(n, value) != 0 && COM_iArgumentNotFinite(&COM_Command, n) ? 1 : 0;
}
inline int read_word(int n, std::string* value, int report = 0) {
    char text[256] = {};
    int r = COM_iGetArgument(&COM_Command, n, kArgWord, nullptr, nullptr, text, report);
    if (r == 0) *value = text;
    return r;
}

// Status 0 with `text`.
template <typename... A>
void reply_ok(const char* format, A... values) {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
}
inline void ack() {
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
}
// An error reply (status -1) with the same text on the error output.
template <typename... A>
int fail_printed(const char* format, A... values) {
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
    UTL_iPrintError("%s", COM_Reply.text);
    return 0;
}
inline int verbosity() {
    return g_controller.verbosity;
}
// True when the controller INI has the focus-hold section.
bool ini_has_section(std::string* ini);
// Empty look-up table; no set points and last set point -1.
void reset_lookup();
void reset_set_points();

}  // namespace slio
