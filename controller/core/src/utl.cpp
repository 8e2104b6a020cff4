// Console and log output, console keys, file helpers, clocks, priorities,
// the exit routine and the console close handling.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_platform/console.hpp"
#include "ct_platform/timing.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lamp.h"
#include "mc770/lcle.h"
#include "mc770/shutter.h"
#include "mc770/xkd.h"

// The verbosity held here decides whether UTL_iPrintMessage also writes to the log and which
// UTL_iTrace levels get through.
ControllerSettings g_controller;

namespace {

// 5 MiB (5 * 1024 * 1024 bytes). A log past this size is copied to the "_old" file when it is next
// opened, and check_log_size forces such a reopening while running.
constexpr long kLogLimit = 5242880;
// Null means that logging is off, and the writers test for it. UTL_iOpenLog sets it; UTL_vCloseLog
// closes the stream and sets it back to null.
FILE* g_log = nullptr;
// Keeps its value after UTL_vCloseLog, so the path can still be asked for once the log is closed.
// It is empty when no log could be opened.
std::string g_log_path;

// Both flags are atomic because the control handler waits on one while the main loop answers
// through the other.
std::atomic<int> g_close_requested{0};
std::atomic<int> g_close_acknowledged{0};

// Saved priorities; the marker -10000000 means none saved.
int g_saved_class = -10000000;
int g_saved_thread = -10000000;

std::string now_text() {
    time_t t = std::time(nullptr);
    char buf[64];
    ctime_r(&t, buf);  // the standard 24-character form with its line end
    return buf;
}

// The date and time without the line end of the standard form.
std::string trimmed_now() {
    std::string t = now_text();
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

// The size is fixed, so buf must have room for 1024 bytes. Longer text is cut to 1023 characters,
// which can also cut off its line end.
void format(char* buf, const char* fmt, va_list ap) {
    std::vsnprintf(buf, 1024, fmt, ap);
}

// The text as the console and the log show it: printable ASCII, line ends
// and carriage returns as they stand, every other byte (a client's control
// characters among them) as \xNN.
std::string shown(const char* text) {
    // An ESC byte comes out as the four characters \x1b and a tab as \x09, so a client's text
    // cannot steer the terminal or garble the log. The cast to unsigned char keeps bytes from 0x80
    // up from turning negative, which would make %02x print eight digits and overflow the four
    // that fit in code.
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r') {
            out += static_cast<char>(c);
            continue;
        }
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    }
    return out;
}

// Closing comes first and sets g_log to null, so error messages printed by UTL_iOpenLog go to the
// console alone and do not come back into this check.
void check_log_size() {
    if (!g_log) return;
    long size = std::ftell(g_log);
    if (size > kLogLimit) {
        UTL_vCloseLog();
        UTL_iOpenLog();
    }
}

// Takes the raw text and converts it itself. The flush after each write keeps the last lines on
// file even if the process ends abruptly.
void log_write(const char* text) {
    if (!g_log) return;
    std::fputs(shown(text).c_str(), g_log);
    std::fflush(g_log);
}

// Splits a console command line into words; double quotes group.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(cur);
            cur.clear();
            any = false;
            continue;
        }
        cur += c;
        any = true;
    }
    if (any) words.push_back(cur);
    return words;
}

// Writes a temporary file next to the target and renames it into place at the end, so a reader
// sees either the old target or the complete new one. Being in the same folder keeps the rename
// within one file system. The rename also replaces a link at the target and does not write through
// it. The source is held in memory as a whole.
bool copy_bytes(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    std::string data = all.str();
    std::string temp = to + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool good = true;
    size_t done = 0;
    while (good && done < data.size()) {
        // write may take fewer bytes than asked, so the loop carries on from done until the data
        // is out.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            good = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename gives it the target's name; otherwise a power
    // loss could leave an incomplete file there. close runs even after an error so that the
    // descriptor is released, and a failure at any step removes the temporary file.
    if (good && fsync(fd) != 0) good = false;
    if (close(fd) != 0) good = false;
    if (good && std::rename(temp.c_str(), to.c_str()) != 0) good = false;
    if (!good) unlink(temp.c_str());
    return good;
}

}  // namespace

double g_lastActivitySeconds = 0.0;
int g_idleMode = 0;

extern "C" {

int IN_iGetVerbosity() {
    return g_controller.verbosity;
}

// The console gets the text at any verbosity, while the log gets it only when verbosity is not 0.
// log_write receives the raw buffer because it does its own conversion.
int UTL_iPrintMessage(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format(buf, fmt, ap);
    va_end(ap);
    std::fputs(shown(buf).c_str(), stdout);
    if (g_controller.verbosity != 0 && g_log) {
        log_write(buf);
        check_log_size();
    }
    std::fflush(stdout);
    return 0;
}

// Errors are logged whatever the verbosity, unlike UTL_iPrintMessage.
int UTL_iPrintError(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format(buf, fmt, ap);
    va_end(ap);
    const std::string text = shown(buf);
    std::fputs(text.c_str(), stderr);
    if (g_log) {
        // now_text ends with a line end, so the date stands on its own line in the log and the
        // error text follows on the next, after one space.
        std::fprintf(g_log, "%s %s", now_text().c_str(), text.c_str());
        std::fflush(g_log);
        check_log_size();
    }
    std::fflush(stderr);
    return 0;
}

// Writes to the log without looking at verbosity. The echo passes the text through "%s", so
// percent signs in it are not taken as format codes.
void UTL_vLogMessage(const char* text, int echo) {
    log_write(text);
    if (echo) UTL_iPrintMessage("%s", text);
}

void UTL_vLogPrintf(int echo, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format(buf, fmt, ap);
    va_end(ap);
    UTL_vLogMessage(buf, echo);
}

// Level -1 passes at any verbosity; other levels need a verbosity at least as high. At verbosity 1
// a level 2 trace is dropped before its text is even formatted.
int UTL_iTrace(int level, const char* file, int line, const char* function, const char* fmt, ...) {
    if (!g_log || (level != -1 && g_controller.verbosity < level)) return 0;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    format(buf, fmt, ap);
    va_end(ap);
    std::fprintf(g_log, "%2d %s:%d %s:> %s", level, file, line, function, shown(buf).c_str());
    size_t n = std::strlen(buf);
    // Ends the entry if the text brought no line end of its own, either because the caller gave
    // none or because the 1024-byte buffer cut it off. Without this the next entry would run on in
    // the same line.
    if (n == 0 || buf[n - 1] != '\n') std::fputc('\n', g_log);
    std::fflush(g_log);
    return 0;
}

int UTL_iOpenLog() {
    // Tries the log folder first and falls back to a file directly under the root. If that fails
    // too, g_log is null and the result is 1, but the controller can go on without a log.
    std::string root = CFG_GetSwRoot();
    std::string base = root + "/log/mc770_lv";
    std::string path = base + ".log";
    // Neither log is ever written through a link.
    FILE* f = UTL_pOpenAppend(path);
    if (f) {
        // The position of a freshly opened append stream need not be its end, so the seek is
        // needed before ftell can give the size. This first handle serves only to measure the file
        // and is closed before the copy and the reopening.
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fclose(f);
        // A file of 6000000 bytes is over the limit and is copied to "_old.log", replacing the
        // previous copy, so one earlier log is kept.
        if (size > kLogLimit) {
            UTL_iCopyFile(path, base + "_old.log");
            f = UTL_pOpenAppend(path, true);
        } else {
            f = UTL_pOpenAppend(path);
        }
    } else {
        UTL_iPrintError("Unable to open standard log file: %s.log...\n", base.c_str());
        base = root + "/mc770_lv";
        UTL_iPrintError("Saving log in: %s.log...\n", base.c_str());
        path = base + ".log";
        f = UTL_pOpenAppend(path, true);
        if (!f) UTL_iPrintError("Unable to open log file. Logging disabled.\n");
    }
    g_log = f;
    g_log_path = f ? path : "";
    if (!g_log) return 1;
    std::fprintf(g_log, "======================================================\n");
    std::fprintf(g_log, "Instrument Controller Log (%s, %s)\n", "mc770_lv", GetBuildNumber());
    std::fprintf(g_log, "Date: %s\n", trimmed_now().c_str());
    std::fflush(g_log);
    return 0;
}

// May be called twice: the null test makes the second call do nothing. UTL_vExitController relies
// on this when the log is already closed.
void UTL_vCloseLog() {
    if (!g_log) return;
    std::fprintf(g_log, "Instrument Controller Log closed, %s", now_text().c_str());
    std::fprintf(g_log, "======================================================\n");
    std::fflush(g_log);
    std::fclose(g_log);
    g_log = nullptr;
}

// The pointer belongs to g_log_path and stays valid only until UTL_iOpenLog assigns a new path, so
// callers that keep it longer need a copy.
const char* UTL_sLogPath() {
    return g_log_path.c_str();
}

// ---- console keys ----

int UTL_iKeyPressed() {
    return ct::console::key_waiting();
}

// A network command gets a finite timeout of 120000 in place of -1, so that a client's command
// does not wait without end for a key at a console where nobody may be sitting.
int UTL_iGetKey() {
    int timeout = COM_InNetworkCommand ? 120000 : -1;
    return ct::console::get_key(false, timeout);
}

int UTL_iGetKeyEcho() {
    int timeout = COM_InNetworkCommand ? 120000 : -1;
    return ct::console::get_key(true, timeout);
}

int UTL_iPressAnyKey(int prompt) {
    if (prompt) UTL_iPrintMessage("Press any key to continue.\n");
    return UTL_iGetKey();
}

// Keys can wait in two places, the keypad's buffer and the console. Both are emptied, so that an
// old key press does not answer the next prompt.
void UTL_vFlushKeyboard() {
    if (XKD_iIsConnected()) XKD_iDrainBuffer(0);
    ct::console::flush_keys();
}

// Returns 0 when a value was stored and 1 otherwise. Kind 0 takes the text, 1 an integer, 2 a
// double. For kind 0 the caller's text buffer must have room for a full line of 256 bytes.
int UTL_iGetUserInput(int kind, char* text, int* int_value, double* double_value, int* length) {
    char line[256];
    if (length) *length = 0;
    // The length still includes the line end here: "5" plus its line end is 2 and passes, while a
    // bare Enter is 1 and counts as no input, with *length left at 0.
    if (!ct::console::read_line(line, sizeof line) || std::strlen(line) < 2) return 1;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (length) *length = static_cast<int>(n);
    if (kind == 0) {
        if (text) std::strcpy(text, line);
        return 0;
    }
    // sscanf takes the leading number and ignores what follows, so "12abc" is accepted as 12.
    if (kind == 1) return (int_value && std::sscanf(line, "%d", int_value) == 1) ? 0 : 1;
    if (kind == 2) return (double_value && std::sscanf(line, "%lf", double_value) == 1) ? 0 : 1;
    return 1;
}

// ---- process ----

void UTL_vExitController(int code) {
    std::printf("\n");
    // Ends the period begun by UTL_vSetTimerResolution.
    ct::timing::end_timer_period();
    // Codes -1 and 1 wait for a key so that the messages can be read before the window closes;
    // other codes end straight away. The prompts have no line end, hence the explicit flushes.
    if (code == -1) {
        std::printf(
            "\nAn error has occurred and the controller has\nshutdown. Note any messages above "
            "before continuing.\n\nPress any key to close window. > ");
        std::fflush(stdout);
        UTL_iGetKey();
    } else if (code == 1) {
        std::printf("\nPress any key to close window. > ");
        std::fflush(stdout);
        UTL_iGetKey();
    }
    // An end without the shutdown (a start-up that failed) closes the log too.
    UTL_vCloseLog();
    std::fflush(nullptr);
    // Has to happen before std::exit, since the shell would otherwise get back a terminal still
    // set up for single key reads.
    ct::console::restore_terminal();
    std::exit(code);
}

// Returns 1 when the event was handled and 0 when it is left to others. For the close, logoff and
// shutdown events it does not shut down itself: it raises the request and waits for the main loop
// to take it up.
int UTL_bConsoleCtrlHandler(int event) {
    UTL_vLogMessage("Received a control event.\n", 1);
    if (event != ct::console::kCloseEvent && event != ct::console::kLogoffEvent &&
        event != ct::console::kShutdownEvent) {
        UTL_vLogMessage(" - Event not handled.\n", 1);
        return 0;
    }
    // The request ends the command in progress through its abort checks; the
    // main loop then acknowledges it and runs the full shutdown.
    g_close_acknowledged = 0;
    // The acknowledgement is cleared first because UTL_iCloseRequested sets it on each call, with
    // or without a request. Left over from an earlier poll, it would end the wait below at its
    // first check.
    g_close_requested = 1;
    // Looks once a second, up to 21 times, so the main loop has about 21 seconds to answer before
    // the process is ended.
    for (int second = 0; second < 21; ++second) {
        ct::timing::sleep_ms(1000);
        if (g_close_acknowledged) return 1;
    }
    // The main thread is held inside a step that checks for no abort: running
    // the shutdown beside it would race its device exchanges, so the process
    // ends here.
    UTL_vLogMessage("The controller did not answer the close request; ending the process.\n", 1);
    std::fflush(nullptr);
    // _exit runs no exit handlers or destructors and flushes no streams, which is why the flush
    // stands just before it.
    _exit(255);
}

int UTL_iInstallCtrlHandler() {
    if (!ct::console::install_control_handler(
            [](int e) { return UTL_bConsoleCtrlHandler(e) != 0; })) {
        UTL_iPrintError("\nERROR: Unable to install the console control handler.\n");
        return -1;
    }
    UTL_vLogMessage("\nThe console control handler has been installed.\n", 1);
    return 0;
}

// Asking is also answering: the call acknowledges the request and so ends the handler's wait. Use
// it only where a result of 1 leads to the shutdown; other code should ask
// UTL_iCloseRequestPending.
int UTL_iCloseRequested() {
    g_close_acknowledged = 1;
    return g_close_requested ? 1 : 0;
}

// Reads the request without acknowledging it, so abort checks can end a command while the handler
// goes on waiting for the main loop.
int UTL_iCloseRequestPending() {
    return g_close_requested ? 1 : 0;
}

// Levels 10, 50, 80 and 100 select fixed settings, and other levels go back to the saved ones.
// Each switch saves what it replaces, so restoring works as a swap: after 50 and then 80, level 0
// returns to 50 and a second level 0 goes to 80 again.
int UTL_iSetProcessPriority(int level) {
    int cls = 0, thread = 0;
    switch (level) {
        case 10:
            cls = ct::timing::kNormalClass;
            thread = -2;
            break;
        case 50:
            cls = ct::timing::kNormalClass;
            thread = 0;
            break;
        case 80:
            cls = ct::timing::kHighClass;
            thread = 2;
            break;
        case 100:
            cls = ct::timing::kRealtimeClass;
            thread = 15;
            break;
        default:
            if (g_saved_class == -10000000 || g_saved_thread == -10000000) {
                UTL_iPrintError("Invalid priority level. No fall-back available.\n");
                return 1;
            }
            // Copied out before the calls below overwrite the saved pair with the present
            // priorities.
            cls = g_saved_class;
            thread = g_saved_thread;
    }
    int result = 0, e;
    if ((e = ct::timing::get_priority_class(&g_saved_class)) != 0) {
        UTL_iPrintError("Error %d getting current priority class.\n", e);
        // Puts the marker back so that a later restore does not use a value that was not read. The
        // new priority is still set, and the result of -1 reports that it cannot be undone.
        g_saved_class = -10000000;
        result = -1;
    }
    if ((e = ct::timing::get_thread_priority(&g_saved_thread)) != 0) {
        UTL_iPrintError("Error %d getting current thread priority.\n", e);
        g_saved_thread = -10000000;
        result = -1;
    }
    if ((e = ct::timing::set_priority_class(cls)) != 0) {
        UTL_iPrintError("Error %d setting priority class to %d.\n", e, cls);
        return 1;
    }
    if ((e = ct::timing::set_thread_priority(thread)) != 0) {
        UTL_iPrintError("Error %d setting thread priority to %d.\n", e, thread);
        return 1;
    }
    return result;
}

void UTL_vSetTimerResolution() {
    ct::timing::begin_timer_period();
}

// With start = 0 it returns the clock reading itself; pass that reading back later to get the
// seconds since then. UTL_iElapsedWholeSeconds works the same way on the calendar clock, which
// shifts when the system time is set.
double UTL_dElapsedSeconds(double start) {
    return static_cast<double>(ct::timing::tick_ms()) / 1000.0 - start;
}

long UTL_iElapsedWholeSeconds(long start) {
    return static_cast<long>(std::time(nullptr)) - start;
}

void UTL_vGetUtcDate(int* day, int* month, int* year) {
    time_t t = std::time(nullptr);
    struct tm u {};
    // gmtime_r counts months from 0 and years from 1900, so March 2024 arrives as 2 and 124 and
    // needs the corrections below.
    gmtime_r(&t, &u);
    *day = u.tm_mday;
    *month = u.tm_mon + 1;
    *year = u.tm_year + 1900;
}

void UTL_vGetLocalTime(int* hour, int* minute, int* second) {
    time_t t = std::time(nullptr);
    struct tm l {};
    localtime_r(&t, &l);
    *hour = l.tm_hour;
    *minute = l.tm_min;
    *second = l.tm_sec;
}

// Any positive time sleeps at least a millisecond: waits that sleep off the
// rest of a time in pieces would otherwise spin on a sub-millisecond rest
// (for ever on the test clock, which moves only by whole milliseconds slept).
int UTL_iSleepSeconds(double seconds) {
    // Zero, negative and NaN times return at once.
    if (seconds > 0) {
        // Past the 32-bit millisecond count (49 days) the cast is undefined.
        const double asked = seconds * 1000.0;
        auto ms = asked < 4294967295.0 ? static_cast<std::uint32_t>(asked) : UINT32_MAX;
        // 0.0004 seconds is 0.4 milliseconds, which the cast cuts to 0, so it is raised to 1 here.
        ct::timing::sleep_ms(ms > 0 ? ms : 1);
    }
    return 0;
}

int UTL_iSleepOrAbort(double seconds) {
    // Microseconds: the millisecond clock's whole ticks would cut up to one
    // millisecond off the wait.
    const std::uint64_t start = ct::timing::tick_us();
    // Sleeps in pieces of at most 0.05 seconds, so an abort is noticed soon after it comes. The
    // check stands first, so even a time of 0 reports a pending abort. The rest is worked out from
    // the start each time, which keeps the overrun of single sleeps from adding up.
    for (;;) {
        if (COM_iCheckAbort()) return 1;
        const double left = seconds - static_cast<double>(ct::timing::tick_us() - start) / 1e6;
        if (left <= 0) return 0;
        UTL_iSleepSeconds(left < 0.05 ? left : 0.05);
    }
}

int UTL_iFileExists(const char* path) {
    return path && access(UTL_sMapPath(path).c_str(), F_OK) == 0 ? 1 : 0;
}

// The result of mkdir is not looked at, so a folder that already exists is no error, but neither
// is a failure reported. Only the last level of the path is created.
int UTL_iCreateFolder(const char* path) {
    if (path) mkdir(UTL_sMapPath(path).c_str(), 0755);
    return 0;
}

// Takes the address of the pointer so that it can be cleared after the release. A second call on
// the same variable then returns 1 and does not free the block twice. The block must come from
// malloc or its relatives.
int UTL_iFree(void** pointer) {
    if (!pointer || !*pointer) return 1;
    std::free(*pointer);
    *pointer = nullptr;
    return 0;
}

// Carries out a small set of commands inside the process, with no shell: cls, copy, move, del and
// type, in any letter case. Further words are ignored; a command with too few words falls through
// to the error, while an empty line succeeds.
int UTL_iRunConsoleCommand(const char* command_line) {
    if (!command_line) return 1;
    std::vector<std::string> w = split_words(command_line);
    if (w.empty()) return 0;
    std::string verb = w[0];
    for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (verb == "cls") {
        UTL_vClearScreen();
        COM_Reply.status = 0;
        return 0;
    }
    if ((verb == "copy" || verb == "move") && w.size() >= 3)
        return verb == "copy" ? UTL_iCopyFile(w[1], w[2]) : UTL_iMoveFile(w[1], w[2]);
    if (verb == "del" && w.size() >= 2) return UTL_iDeleteFile(w[1]);
    if (verb == "type" && w.size() >= 2) return UTL_iTypeFile(w[1]);
    UTL_iPrintError("Unsupported console command: %s\n", command_line);
    return 1;
}

// zip_path must have room for 256 bytes. It is filled in before the checks, so it holds the name
// even when the result is 1.
int UTL_iZipDataFolder(char* zip_path) {
    std::string root = CFG_GetSwRoot();
    std::string zip = root + "/mc770_lv.zip";
    std::snprintf(zip_path, 256, "%s", zip.c_str());
    std::string ini = CFG_GetConfigFileName();
    // Strips the root from the configuration file's path, so /root/a.ini becomes a.ini with a root
    // of /root. zip runs inside the root and then stores the file under its relative name, next to
    // data.
    if (ini.compare(0, root.size() + 1, root + "/") == 0) ini = ini.substr(root.size() + 1);
    // The archive is only ever a plain file of the root: zip would read and
    // replace a link's target, and the client would be sent that file.
    auto plain_file = [&zip] {
        struct stat st {};
        return lstat(zip.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    struct stat st {};
    if (lstat(zip.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        UTL_iPrintError("The backup %s is not a plain file; no backup is made.\n", zip.c_str());
        return 1;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.c_str()) != 0) _exit(127);
        // With its input on /dev/null zip cannot stop to wait for keys meant for the controller.
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        // -y keeps links under data/ as links: the backup holds no file from outside the root.
        execlp("zip", "zip", "-ru1y", zip.c_str(), ini.c_str(), "data",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        // A signal can interrupt waitpid before the child has ended; that case is repeated so that
        // the child is collected.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        UTL_iPrintError("Unable to start the zip program (%s).\n", std::strerror(errno));
    }
    // The answer rests on a plain file being there afterwards; the exit status of zip is collected
    // but not consulted.
    return plain_file() ? 0 : 1;
}

// Fits x as a function of y: x = slope * y + intercept. For y = 1, 2, 3 and x = 3, 5, 7 the sums
// give dy = 3 * 14 - 36 = 6, slope = (3 * 34 - 15 * 6) / 6 = 2 and intercept = (15 * 14 - 34 * 6)
// / 6 = 1, with a correlation of 1.
int UTL_iLinearRegression(const double* y, const double* x, int n, double* slope, double* intercept,
                          double* correlation) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    double dy = n * syy - sy * sy, dx = n * sxx - sx * sx;
    // If all y are equal the slope would divide by zero, and if all x are equal the correlation
    // would. A single point makes both spreads zero, so at least two different points are needed.
    if (n < 1 || dy == 0.0 || dx == 0.0) {
        *slope = *intercept = *correlation = 0.0;
        return 1;
    }
    *slope = (n * sxy - sx * sy) / dy;
    *intercept = (sx * syy - sxy * sy) / dy;
    *correlation = (n * sxy - sx * sy) / std::sqrt(dx * dy);
    return 0;
}

}  // extern "C"

// ---- file helpers ----

std::string UTL_sMapPath(const std::string& path) {
    // C:\Temp\a.txt becomes the root followed by /temp/a.txt. A path under neither prefix keeps
    // its place and only has its backslashes turned round.
    std::string p = path;
    // Windows folders of the controller and where they live under the root.
    static const struct {
        const char* prefix;
        const char* folder;
    } kMapped[] = {{"c:\\mc770_lv", ""}, {"c:\\temp", "/temp"}};
    for (const auto& mapped : kMapped) {
        const std::string prefix = mapped.prefix;
        if (p.size() < prefix.size()) continue;
        bool match = true;
        for (size_t i = 0; i < prefix.size() && match; ++i) {
            char a = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
            // Only the path's character is lowered, so the prefixes in the table must be written
            // in lower case.
            char b = prefix[i];
            if (b == '\\')
                match = (a == '\\' || a == '/');
            else
                match = (a == b);
        }
        bool boundary =
            p.size() == prefix.size() || p[prefix.size()] == '\\' || p[prefix.size()] == '/';
        // The boundary test keeps c:\temperature from being taken for c:\temp, since the prefix
        // must end the path or be followed by a slash of either kind.
        if (match && boundary) {
            p = std::string(CFG_GetSwRoot()) + mapped.folder + p.substr(prefix.size());
            break;
        }
    }
    for (auto& c : p)
        if (c == '\\') c = '/';
    return p;
}

int UTL_iCopyFile(const std::string& from, const std::string& to) {
    if (!copy_bytes(UTL_sMapPath(from), UTL_sMapPath(to))) {
        UTL_iPrintError("Unable to copy %s to %s.\n", from.c_str(), to.c_str());
        return 1;
    }
    return 0;
}

// A rename is tried first; it fails, for instance, between two file systems, and then the file is
// copied. The source is deleted only after a complete copy, so a failed move does not lose it. If
// just the deletion fails, both files exist and the result is 1.
int UTL_iMoveFile(const std::string& from, const std::string& to) {
    std::string a = UTL_sMapPath(from), b = UTL_sMapPath(to);
    if (std::rename(a.c_str(), b.c_str()) == 0) return 0;
    if (copy_bytes(a, b) && unlink(a.c_str()) == 0) return 0;
    UTL_iPrintError("Unable to move %s to %s.\n", from.c_str(), to.c_str());
    return 1;
}

int UTL_iDeleteFile(const std::string& path) {
    std::string p = UTL_sMapPath(path);
    // A file that is already gone counts as deleted. Other failures return 1 without a message,
    // unlike copy and move.
    if (unlink(p.c_str()) == 0 || errno == ENOENT) return 0;
    return 1;
}

int UTL_iTypeFile(const std::string& path) {
    std::ifstream in(UTL_sMapPath(path));
    if (!in) {
        UTL_iPrintError("Unable to find %s\n", path.c_str());
        return 1;
    }
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        std::printf("%s\n", line.c_str());
        if (++lines % 24 == 0 && ct::console::has_operator()) {
            std::printf("-- More --");
            std::fflush(stdout);
            int k = ct::console::get_key();
            // Overwrites the prompt with blanks and returns to the start of the line, so the next
            // line of the file does not mix with it.
            std::printf("\r          \r");
            if (k == 'q' || k == 27) break;
        }
    }
    std::fflush(stdout);
    return 0;
}
