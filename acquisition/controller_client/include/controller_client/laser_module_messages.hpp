#pragma once
// The laser module's messages and command helpers, shared with the modules
// that drive the laser through it (the spot preview, the photo-kinetic
// designer and scan).

#include <string>

namespace pk {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void warning(const std::string& text);
void error(const std::string& text);
void post_info(const std::string& text, int seconds);
bool question(const std::string& text);
void busy(bool on);

// Dispatches a command line; true when it left the status at 1.
bool dispatch(const std::string& line);
// Dispatches a refresh line without changing the caller's status.
void refresh(const char* line);
// The reply of the last controller command.
std::string response();
bool debug_on();

}  // namespace pk
