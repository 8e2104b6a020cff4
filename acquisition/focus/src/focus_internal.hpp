#pragma once
// Helpers shared by the focus sources: dispatch, the program record's
// fields, messages and the status line.

#include <string>

namespace focus {

// Dispatches a formatted line; 1 when it succeeded.
int send(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for "IC <command>".
int controller(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Dispatches a line and keeps the caller's command status.
void notify(const char* line);

void set_status(int value);
int status();
// The last reply text ("" before the record is published).
std::string reply();

bool emulator();
bool debug_on();
bool verbose_on();

float& x();
float& y();
float& z();

// The active lens's ID (0 when there is none).
int active_lens_id();

// Modal error dialog and modeless warning.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Warning with its "do not show again" flag.
void warning_na(int* suppress, const char* text);
// Main status line.
void status_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole of `t` as a finite float; false for anything else ("nan" and
// "inf" too).
bool parse_float(const std::string& t, float* out);

// Seconds on a monotonic clock.
double now();

// Log note to the current point's log (set-point ID above 0) or the
// current log, only while a macro runs.
void log_note(int set_point, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace focus

namespace focus {

// Program-start state of each part (vResetFocusState).
void reset_focus_hold();
void reset_autofocus();
void reset_focus_dialogs();
void reset_scan_state();

}  // namespace focus
