#pragma once
// Shared pieces of the controller link and its keywords: diagnostics, the
// message sinks, the clock and the fatal end.

#include <string>

#include "controller_client/pctalk.h"

namespace pclink {

// Start-up level above 0 ("debug" lines) and the verbose flag.
bool debug_on();
bool verbose_on();

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Message sinks (the installed PCLinkUi or the form library).
void ui_error(const std::string& text);
void ui_warning(const std::string& text);
void ui_post_info(const std::string& text, int seconds);
void ui_show_info(const std::string& text);
void ui_remove_info();
bool ui_question(const std::string& text, const char* button);
void ui_process_events(int rounds);
bool ui_ask_host(char* host, const char* initial);
void ui_status(const std::string& text);
void ui_log(const std::string& text);
// The main window's status line (the form's status area).
void ui_status_default(const std::string& text);

// Seconds of the day clock (or the installed test clock).
double now_seconds();
// Seconds of the real day clock.
double wall_seconds();

// Ends the program after a fatal link error: shows `dialog` (when not
// empty), runs the shutdown and exits with 255. `close_link` first closes
// the descriptor so the shutdown does not talk over a broken link.
[[noreturn]] void fatal_end(const std::string& dialog, bool close_link);

// The program's shutdown sequence (runs at most once).
void run_shutdown();
void set_shutdown(int (*shutdown)(void));
// PCEXIT's last step: "DISC", serial settings restored, descriptor closed.
void disconnect();
// Forgets all link, poll and registration state (a fresh, closed link).
void reset_link();
void reset_poll();
void reset_keywords();

// The transport word of the system description ("" before publication).
std::string transport_word();
// The controller port of the system description (0 when unset).
int configured_port();
int configured_speed();

}  // namespace pclink
