/*
 * Gives streamed scans their common helpers: messages to the operator, nested commands, and the
 * reading of numbers from argument text. Each message helper prefers the hook it is given and
 * falls back to the program's own window call. The parsing chain runs from tokens_of through
 * numeric_int or numeric_float to the "_or" forms, which replace a bad field with a default.
 */
#include "camera/scan_stream.h"

#include <sys/time.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"

namespace scan_stream {

void show_warning(void (*hook)(const char*), const char* text) {
    if (hook)
        hook(text);
    else
        WMShowWarning("%s", text);
}

void show_status(void (*hook)(const char*), const char* text) {
    if (hook)
        hook(text);
    else
        vSetMainStatusText(text);
}

void log_line(void (*hook)(const char*), const char* text) {
    if (hook)
        hook(text);
    else
        WMLogMessage("%s", text);
}

void process_events(void (*hook)(void)) {
    if (hook) {
        hook();
        return;
    }
    WMServePendingEvents();
}

double wall_clock() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

// The nested command may change cmd_status, so the old value is put back and the outcome is told
// by the return value alone.
bool dispatch(const char* line) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    const bool ok = CCDSendCommand(line, 1) == 1;
    if (cmd_status) *cmd_status = saved;
    return ok;
}

bool write_section(const char* keyword) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    // Set to 1 first, so that a -1 found afterwards comes from this command and not from an
    // earlier one.
    if (cmd_status) *cmd_status = 1;
    const bool dispatched = CCDSendCommand(keyword, 1) == 1;
    const bool ok = dispatched && !(cmd_status && *cmd_status == -1);
    if (cmd_status) *cmd_status = saved;
    return ok;
}

std::vector<std::string> tokens_of(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text; *p; p++) {
        // Runs of separators collapse: "1,,2 3" gives three tokens, so an empty field shifts the
        // later ones forward.
        if (*p == ',' || *p == ' ') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// A number counts only when its field holds it: an int without wrapping,
// a finite float.
bool numeric_int(const std::string& token, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(token.c_str(), &end, 10);
    // Trailing text is accepted ("12ab" gives 12); only a token without leading digits or out of
    // range is refused.
    if (end == token.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = int(v);
    return true;
}

bool numeric_float(const std::string& token, float* out) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // strtod also accepts "inf" and "nan", which are refused here.
    if (end == token.c_str() || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return false;
    *out = float(v);
    return true;
}

int int_or(const std::string& token, int fallback) {
    int v;
    return numeric_int(token, &v) ? v : fallback;
}

float float_or(const std::string& token, float fallback) {
    float v;
    return numeric_float(token, &v) ? v : fallback;
}

float emission_wavelength(int filter) {
    if (!emwavelength || !nemfilter || filter < 0 || filter >= *nemfilter) return 0.0f;
    return float(emwavelength[filter]);
}

}  // namespace scan_stream
