// Pieces shared by the streamed scans (SCANZWT, SCANZXI, SCANPK): the
// cancel sequence, the user-interface hooks with their defaults, command
// dispatch that keeps the caller's status, and description tokens.
#ifndef CAMERA_SCAN_STREAM_H
#define CAMERA_SCAN_STREAM_H

#include <string>
#include <vector>

namespace scan_stream {

// End of a cancelled stream: the synchronisation bytes, "E" and "\".
inline constexpr unsigned char kCancelSync[] = {0xFF, 0xFF, 0x01, 0x01, 0xFE,
                                                0xFE, 0x02, 0x02, 'E',  '\\'};

// Each calls the hook when one is set, else the default: the form library's
// warning, the main status line, the message log, and every pending Xt
// input, time-out and X event (at most 1000).
void show_warning(void (*hook)(const char*), const char* text);
void show_status(void (*hook)(const char*), const char* text);
void log_line(void (*hook)(const char*), const char* text);
void process_events(void (*hook)(void));

double wall_clock();  // seconds
bool debug_on();
void set_status(int value);
// Dispatches a line and keeps the caller's status; true when its handler
// succeeded.
bool dispatch(const char* line);
// Dispatches a section write; false when the section could not be saved
// (the command's status -1). The status is kept as with dispatch.
bool write_section(const char* keyword);

// Tokens of a description: each run of ',' and ' ' is one separator.
std::vector<std::string> tokens_of(const char* text);
bool numeric_int(const std::string& token, int* out);
bool numeric_float(const std::string& token, float* out);
int int_or(const std::string& token, int fallback);
float float_or(const std::string& token, float fallback);
// The emission filter's wavelength, 0 for a filter outside the table.
float emission_wavelength(int filter);

}  // namespace scan_stream

#endif
