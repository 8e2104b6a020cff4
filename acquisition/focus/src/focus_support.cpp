// The focus sources' dispatch, record and message helpers.

#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "focus/focus_testing.h"
#include "focus_internal.hpp"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"

namespace {

// Formats command and message text for the focus code and gives it guarded access to the shared
// program record. Controller commands pass from controller() through send() to CCDSendCommand,
// while errors, warnings, status texts and log notes go first to an optional sink and then to
// their real output. The record accessors test their pointers on every call, so they also work
// before the record is published and then give fixed defaults.
FocusMessageSink g_sink = nullptr;

void sink(const char* kind, const char* text) {
    if (g_sink) g_sink(kind, text);
}

}  // namespace

extern "C" void vSetFocusMessageSink(FocusMessageSink s) {
    g_sink = s;
}

namespace focus {

int send(const char* format, ...) {
    char line[KEYWORD_LINE_MAX * 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    return CCDSendCommand(line, 1);
}

int controller(const char* format, ...) {
    char command[KEYWORD_LINE_MAX * 2];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(command, sizeof command, format, ap);
    va_end(ap);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format
    // again.
    return send("IC %s", command);
}

void notify(const char* line) {
    // Read before the dispatch, because the command may overwrite the status that has to be put
    // back.
    const int kept = status();
    CCDSendCommand(line, 1);
    set_status(kept);
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

int status() {
    return cmd_status ? *cmd_status : 1;
}

std::string reply() {
    return gcPCResponse ? gcPCResponse : "";
}

bool emulator() {
    return iPCIsEmulator() != 0;
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

bool verbose_on() {
    return verbose && *verbose;
}

float& x() {
    // The caller gets a reference it may write through, so a missing record needs real storage. A
    // value written there stays until the next write.
    static float none = 0;
    return xcoord ? *xcoord : none;
}
float& y() {
    static float none = 0;
    return ycoord ? *ycoord : none;
}
float& z() {
    static float none = 0;
    return zcoord ? *zcoord : none;
}

int active_lens_id() {
    if (!ccdstruct || !ccdstruct->giLensIDs) return 0;
    const int active = ccdstruct->giActiveLens;
    // With 3 lenses, 0 to 2 pass, while -1 and 3 give ID 0.
    if (active < 0 || active >= ccdstruct->giNumLenses) return 0;
    return ccdstruct->giLensIDs[active];
}

void error(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sink("error", text);
    WMConfirmError("%s", text);
}

void warning(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sink("warning", text);
    WMShowWarning("%s", text);
}

void status_line(const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sink("status", text);
    vSetMainStatusText(text);
}

void warning_na(int* suppress, const char* text) {
    // A null flag cannot suppress anything, so the warning is shown.
    if (suppress && *suppress) return;
    sink("warning", text);
    WMShowWarningNA(suppress, "%s", text);
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void log_note(int set_point, const char* format, ...) {
    // Tested before the sink is called, so outside a macro a test sees no note either.
    if (!iGetMacroRunning()) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (set_point > 0) {
        sink("point-note", text);
        iAddLogNoteCurrentPtf("%s", text);
    } else {
        sink("note", text);
        iAddLogNotef("%s", text);
    }
}

}  // namespace focus
