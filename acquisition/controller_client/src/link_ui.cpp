// Message sinks, clocks and formatting of the controller link. Without an
// installed PCLinkUi the form library shows the messages; a process without
// an X connection gets them on standard error.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "formkit/formkit.h"
#include "link_internal.hpp"

namespace pclink {
namespace {

// Routes every message, prompt and clock reading of the controller link through one replaceable
// layer. Most sinks try the installed PCLinkUi callback first, then the form library if an X
// connection exists, and finally standard error or a default answer. Each callback may be null on
// its own, so a partial set of them works. The vPCSetLinkUi and vPCSetClock functions at the end
// install the replacements, and passing null brings the defaults back.
PCLinkUi g_ui{};
double (*g_clock)(void) = nullptr;
// At most one information window is open at a time; this is its handle, null when there is none.
Widget g_info = nullptr;

bool have_x() {
    return WMRetAppContext() != nullptr;
}

void to_stderr(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The modal "Microscope Name" prompt, built on first use.
struct HostPrompt {
    Widget dialog = nullptr;
    // Room for 256 characters and the terminator, the same size that callers must provide for
    // host.
    char buffer[257] = "";
    int done = 0;
};

HostPrompt& host_prompt() {
    // Lives until the program ends, because the dialog is kept and its field goes on using this
    // buffer.
    static HostPrompt p;
    return p;
}

void host_confirmed(void*) {
    // Both the text field and the OK button end up here, and this flag is the only way out of the
    // wait loop.
    host_prompt().done = 1;
}

int ask_host_dialog(char* host, const char* initial) {
    HostPrompt& p = host_prompt();
    std::snprintf(p.buffer, sizeof p.buffer, "%s", initial ? initial : "");
    if (!p.dialog) {
        p.dialog = WMInitDialogBox("Microscope Name", 1);
        WMAddBoldLabel("Name");
        WMAddCharField(p.buffer, sizeof p.buffer, 20, host_confirmed, nullptr, 0, 0);
        WMNewRow();
        WMAddDoneButton("OK", host_confirmed, nullptr, 0, 0);
    }
    WMUpdateGroup(0);
    // Must be cleared before the wait, or the previous answer would end it at once.
    p.done = 0;
    WMDisplayDialogBox(p.dialog, 1);
    while (!p.done) WMProcessEvent();
    WMUndisplayDialogBox(p.dialog);
    std::snprintf(host, 257, "%.256s", p.buffer);
    return 1;
}

}  // namespace

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // Measuring the length uses up one argument list, so the second pass needs its own. For
    // "SH,%d" with 15 the first pass yields 5, and the second writes 5 characters plus the
    // terminator. A formatting error gives an empty string.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), size_t(n) + 1, fmt, ap);
    va_end(ap);
    return out;
}

void ui_error(const std::string& text) {
    if (g_ui.error) return g_ui.error(text.c_str());
    if (have_x()) {
        // The text is passed as an argument, not as the format, so percent signs in it print as
        // they are.
        WMConfirmError("%s", text.c_str());
        return;
    }
    WMLogMessage("WMConfirmError: %s", text.c_str());
    to_stderr(text);
}

void ui_warning(const std::string& text) {
    if (g_ui.warning) return g_ui.warning(text.c_str());
    if (have_x()) {
        WMShowWarning("%s", text.c_str());
        return;
    }
    WMLogMessage("WMShowWarning: %s", text.c_str());
    to_stderr(text);
}

void ui_post_info(const std::string& text, int seconds) {
    if (g_ui.post_info) return g_ui.post_info(text.c_str(), seconds);
    if (have_x()) {
        WMPostInfo(text.c_str(), seconds);
        return;
    }
    to_stderr(text);
}

void ui_show_info(const std::string& text) {
    if (g_ui.show_info) return g_ui.show_info(text.c_str());
    if (!have_x()) return;
    // The old window goes first, since only one handle is remembered.
    if (g_info) WMRemoveInfo(g_info);
    g_info = WMShowInfo("%s", text.c_str());
}

void ui_remove_info() {
    if (g_ui.remove_info) return g_ui.remove_info();
    if (g_info && have_x()) WMRemoveInfo(g_info);
    g_info = nullptr;
}

bool ui_question(const std::string& text, const char* button) {
    if (g_ui.question) return g_ui.question(text.c_str(), button) == 1;
    if (have_x()) return WMQuestion(text.c_str(), button, nullptr) == 1;
    to_stderr(text);
    // With nobody there to answer, the question counts as accepted, so callers go on unattended.
    return true;
}

void ui_process_events(int rounds) {
    if (g_ui.process_events) return g_ui.process_events(rounds);
    if (!have_x()) return;
    for (int i = 0; i < rounds; i++) WMProcEvent(0);
}

bool ui_ask_host(char* host, const char* initial) {
    if (g_ui.ask_host) return g_ui.ask_host(host, initial) == 1;
    if (have_x()) return ask_host_dialog(host, initial) == 1;
    // Without X the initial name is taken as the answer, cut to 256 characters.
    std::snprintf(host, 257, "%s", initial ? initial : "");
    return true;
}

void ui_status(const std::string& text) {
    if (g_ui.status) return g_ui.status(text.c_str());
    ui_status_default(text);
}

void ui_log(const std::string& text) {
    if (g_ui.log) return g_ui.log(text.c_str());
    WMLogMessage("%s", text.c_str());
}

double wall_seconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

double now_seconds() {
    // The installed clock affects only this function; wall_seconds keeps reading the real time.
    return g_clock ? g_clock() : wall_seconds();
}

void set_ui(const PCLinkUi* ui) {
    // The structure is copied, so the caller's own may go away, but the functions it points to
    // must remain valid.
    g_ui = ui ? *ui : PCLinkUi{};
}

void set_clock(double (*clock)(void)) {
    g_clock = clock;
}

}  // namespace pclink

extern "C" {

void vPCSetLinkUi(const PCLinkUi* ui) {
    pclink::set_ui(ui);
}

void vPCSetClock(double (*clock)(void)) {
    pclink::set_clock(clock);
}

}  // extern "C"
