// The per-user registry of the session's programs, the common signal
// handling installed at registration, and the session shutdown.

#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "internal.hpp"
#include "runutils/ct_run_utils.h"
#include "tbkshmem/login_name.hpp"
#include "vaultex/vaultex_access.h"

namespace runutils {
namespace {

// Process-wide state; the handler reads it, so it is fixed-size.
char g_name[256];
// Pid of the process that wrote the session's start record, or 0. A forked child inherits the
// value but has another pid, so the handler does not write an end record for it.
volatile pid_t g_accounting_pid = 0;
pid_t g_registered_pid = 0;
// Set on the first fatal signal; a further one arriving while that is being handled ends the
// process at once instead of recursing.
volatile sig_atomic_t g_in_handler = 0;
char g_log_path[4096];
// Seconds east of UTC, noted once by prepare_handler() because localtime_r() is not
// async-signal-safe.
long g_zone_offset = 0;

constexpr int kChildSlots = 64;
// A slot holding 0 is free. CTRunAddUnwaitedChild() claims slots and the SIGCHLD handler clears
// them.
volatile pid_t g_children[kChildSlots];

std::string pid_file() {
    return "/tmp/.Celestor_PIDS_" + tbk::login_name("LOGNAME");
}

// Opens the registry with `flags`; -1 (errno set) when it is not a regular
// file of this user that others cannot write.
int open_registry(int flags) {
    // O_NOFOLLOW refuses a symbolic link as the registry file. The checks below use the open
    // descriptor, so they describe the very file that is read or written.
    int fd = open(pid_file().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWOTH)) {
        close(fd);
        // Set after close(), which could change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// its stat file); 0 when it has ended or is a zombie. With the pid it names
// the process for as long as it lives.
unsigned long long start_time(pid_t pid) {
    if (pid <= 0) return 0;
    char text[4096];
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // The program name in parentheses may itself contain spaces or parentheses, so fields are
    // counted from the last ')'. The state, field 3, is two characters further on, and 19 steps
    // from there reach field 22.
    const char* paren = std::strrchr(text, ')');
    if (!paren || paren[1] != ' ' || paren[2] == 'Z') return 0;
    const char* p = paren + 2;
    for (int field = 3; field < 22 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p) ++p;
    }
    return p ? std::strtoull(p, nullptr, 10) : 0;
}

// True while `pid` is alive (not a zombie) and is the process the entry
// registered: the one started at `started` when the entry gives its start,
// otherwise one running the program named `name` (the base name of its
// argv[0], or its 15-character comm).
bool runs_program(pid_t pid, const char* name, unsigned long long started) {
    // Signal 0 only tests whether the process can be signalled. Zero and negative pids are refused
    // first because kill() would take them as process groups.
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    const unsigned long long now = start_time(pid);
    if (now == 0) return false;
    // Pids are reused, so a matching start time settles the question alone and the name is not
    // compared.
    if (started != 0) return now == started;

    std::string proc = "/proc/" + std::to_string(pid);
    char text[4096];
    int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = 0;
    if (fd >= 0) {
        n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n > 0) {
            text[n] = '\0';
            // The arguments in cmdline are separated by NULs, so the search ends with argv[0]:
            // "/opt/bin/prog" yields "prog".
            const char* slash = std::strrchr(text, '/');
            if (std::strcmp(slash ? slash + 1 : text, name) == 0) return true;
        }
    }
    fd = open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    text[std::strcspn(text, "\n")] = '\0';
    // The kernel cuts comm to 15 characters, so a program named "abcdefghijklmnopq" matches the
    // comm "abcdefghijklmno".
    return std::strncmp(text, name, 15) == 0 &&
           std::strlen(text) == std::min<size_t>(std::strlen(name), 15);
}

// One registry line: name, the process's start time (absent from lines of
// older registrations: 0), window identifier and pid; the window and the
// pid stay the last two fields. False when malformed.
bool parse_line(char* line, std::string& name, long& window, pid_t& pid,
                unsigned long long& started) {
    char* first = std::strchr(line, '^');
    if (!first) return false;
    char* second = std::strchr(first + 1, '^');
    if (!second) return false;
    name.assign(line, first);
    char* third = std::strchr(second + 1, '^');
    // The third '^' tells the two layouts apart: "prog^5000^77^123" gives start 5000, window 77
    // and pid 123, while "prog^77^123" gives start 0 with the same window and pid. A '^' inside
    // the name would shift the fields.
    started = third ? std::strtoull(first + 1, nullptr, 10) : 0;
    window = std::strtol((third ? second : first) + 1, nullptr, 10);
    pid = pid_t(std::strtol((third ? third : second) + 1, nullptr, 10));
    return !name.empty() && pid > 0;
}

// The log line "[<ctime>]: <text>" written with system calls only, the
// local time from the zone offset noted at registration.
void signal_log(const char* text) {
    // The table starts with Thursday because day 0, 1970-01-01, was one.
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long seconds = static_cast<long long>(time(nullptr)) + g_zone_offset;
    // Rounds down for times before 1970 too: -1 second is day -1 with 86399 seconds left, so the
    // clock fields stay non-negative.
    long long day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - day * 86400;
    // Civil date from days since 1970-01-01.
    long long z = day + 719468;
    // Years are counted from 1 March in eras of 400 years (146097 days), which puts the leap day
    // at the end of a year. Day 0 gives z = 719468, era 4, doe 135080, yoe 369 and doy 306, hence
    // mp 10, which becomes 1 January 1970.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil year.
    long long y = yoe + era * 400 + (m <= 2);
    int weekday = int(((day % 7) + 7) % 7);

    char line[1024];
    size_t at = 0;
    append_text(line, sizeof line, &at, "[");
    append_text(line, sizeof line, &at, days[weekday]);
    append_text(line, sizeof line, &at, " ");
    append_text(line, sizeof line, &at, months[m - 1]);
    append_text(line, sizeof line, &at, d < 10 ? "  " : " ");
    append_number(line, sizeof line, &at, d);
    append_text(line, sizeof line, &at, " ");
    append_number(line, sizeof line, &at, rest / 3600, 2);
    append_text(line, sizeof line, &at, ":");
    append_number(line, sizeof line, &at, rest / 60 % 60, 2);
    append_text(line, sizeof line, &at, ":");
    append_number(line, sizeof line, &at, rest % 60, 2);
    append_text(line, sizeof line, &at, " ");
    append_number(line, sizeof line, &at, y);
    append_text(line, sizeof line, &at, "]: ");
    append_text(line, sizeof line, &at, text);
    append_text(line, sizeof line, &at, "\n");
    // When no log path has been noted or the file cannot be opened, the line goes to standard
    // error.
    int fd = g_log_path[0] ? open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    write_all(fd >= 0 ? fd : 2, line, at);
    if (fd >= 0) close(fd);
}

void reap_unwaited_children() {
    // Pending SIGCHLD signals merge into one, so every slot is checked each time. Waiting for the
    // noted pids rather than for any child leaves other children's exit statuses to the code that
    // waits for them.
    for (int i = 0; i < kChildSlots; ++i) {
        pid_t pid = g_children[i];
        if (pid <= 0) continue;
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child was already reaped elsewhere, so its slot is freed as well; a
        // result of 0 means it still runs and keeps its slot.
        if (done == pid || (done < 0 && errno == ECHILD)) g_children[i] = 0;
    }
}

void fatal_signal(int sig) {
    int saved = errno;
    // Handled before the g_in_handler test, because the end of a child is routine and must not end
    // this program. errno is restored since the interrupted code may be about to read it.
    if (sig == SIGCHLD) {
        reap_unwaited_children();
        errno = saved;
        return;
    }
    if (g_in_handler) _exit(1);
    g_in_handler = 1;

    char text[512];
    size_t at = 0;
    append_text(text, sizeof text, &at, "***** SIGNAL ");
    append_number(text, sizeof text, &at, sig);
    append_text(text, sizeof text, &at, " received by program: ");
    append_text(text, sizeof text, &at, g_name);
    append_text(text, sizeof text, &at, " *****");
    signal_log(text);

    // Null means an ordinary termination with nothing on standard output; an empty text selects
    // the generic message with the signal number.
    const char* cause = nullptr;
    switch (sig) {
        case SIGINT:
        case SIGTERM:
            break;
        case SIGTRAP:
            cause = " Celestor Internal Software error due to SIGTRAP\n";
            break;
        case SIGABRT:
            cause = " Celestor Internal Software error due to SIGIOT\n";
            break;
        case SIGBUS:
            cause = " Celestor Internal Software error due to SIGBUS\n";
            break;
        case SIGFPE:
            cause = " Celestor Internal Software error due to SIGFPE\n";
            break;
        case SIGSEGV:
            cause = " Celestor Internal Software error due to SIGSEGV.\n";
            break;
        case SIGSYS:
            cause = " Celestor Internal Software error due to SIGSYS\n";
            break;
        default:
            cause = "";
            break;
    }
    if (cause) {
        at = 0;
        append_text(text, sizeof text, &at, "(");
        append_text(text, sizeof text, &at, g_name);
        append_text(text, sizeof text, &at, ")");
        if (*cause) {
            append_text(text, sizeof text, &at, cause);
        } else {
            append_text(text, sizeof text, &at, " Celestor Internal Software error due to signal ");
            append_number(text, sizeof text, &at, sig);
            append_text(text, sizeof text, &at, ".\n");
        }
        write_all(1, text, at);
    }
    // Only the process that opened the session closes it in the usage records. _exit() then skips
    // exit handlers and stdio flushing, which are not safe inside a signal handler.
    if (g_accounting_pid > 0 && g_accounting_pid == getpid()) accounting_entry(1, true);
    _exit(1);
}

void default_quit(int) {
    std::exit(0);
}

// Notes what the fatal-signal handler needs so that it calls nothing unsafe:
// the log file of the form library's message log and the zone offset.
void prepare_handler() {
    // Done now so that the accounting_entry() call in the handler finds its paths already
    // resolved.
    resolve_accounting_paths();
    std::string family = "celestor";
    if (const char* app = IWGetConfig("CT_APPLICATION")) {
        if (strcasecmp(app, "gridmora") == 0) family = "gridmora";
        if (strcasecmp(app, "quillon") == 0) family = "quillon";
    }
    std::snprintf(g_log_path, sizeof g_log_path, "%s/%slog.txt", WMGetLogDirName(), family.c_str());
    time_t now = time(nullptr);
    struct tm parts;
    if (localtime_r(&now, &parts)) g_zone_offset = parts.tm_gmtoff;
}

}  // namespace

// Text that does not fit is cut, leaving room for the NUL. `*at` stays on that NUL, so the next
// append overwrites it and the pieces join up.
void append_text(char* out, size_t size, size_t* at, const char* text) {
    while (*text && *at + 1 < size) out[(*at)++] = *text++;
    if (*at < size) out[*at] = '\0';
}

void append_number(char* out, size_t size, size_t* at, long long value, int min_digits) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude has
    // no signed counterpart.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    // Runs at least once, so 0 yields a digit. Digits are collected lowest first and copied out
    // backwards; 7 with min_digits 2 becomes "07", and a minus sign is not counted in that width.
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && n < 24);
    while (n < min_digits && n < 23) digits[n++] = '0';
    if (value < 0 && *at + 1 < size) out[(*at)++] = '-';
    while (n > 0 && *at + 1 < size) out[(*at)++] = digits[--n];
    if (*at < size) out[*at] = '\0';
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace runutils

using namespace runutils;

extern "C" {

// Tests only that the path exists; ownership and file type are checked by open_registry().
int IsCTRunning(void) {
    struct stat st;
    return lstat(pid_file().c_str(), &st) == 0 ? 1 : 0;
}

int CTRunAddUnwaitedChild(pid_t pid) {
    if (pid <= 0) return 0;
    for (int i = 0; i < kChildSlots; ++i) {
        pid_t empty = 0;
        // The exchange takes a slot only if it is still 0, so a slot in use cannot be overwritten
        // even if another thread is claiming one at the same moment.
        if (__atomic_compare_exchange_n(const_cast<pid_t*>(&g_children[i]), &empty, pid, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return 1;
    }
    return 0;
}

int CTRunRegisterPgm(const char* name, Widget shell, void (*quit)(int)) {
    if (!name) name = "";
    // Must be read before open_registry() creates the file; afterwards the registry would always
    // exist and no program would count as the one opening the session.
    int running = IsCTRunning();
    int fd = open_registry(O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return -1;

    // The name, log path and zone offset are filled in before the handlers are installed, because
    // fatal_signal() reads them.
    std::snprintf(g_name, sizeof g_name, "%s", name);
    prepare_handler();
    SigCatch(SIGQUIT, quit ? quit : default_quit);
    const int fatal[] = {SIGSEGV, SIGBUS,  SIGTERM, SIGINT, SIGCHLD,
                         SIGTRAP, SIGABRT, SIGFPE,  SIGSYS};
    for (int sig : fatal) SigCatch(sig, fatal_signal);

    // XtWindow() gives 0 for a shell that is not realized yet, so realize it first if other
    // programs are to use the recorded window.
    long window = shell ? long(XtWindow(shell)) : -1;
    char line[512];
    int n = std::snprintf(line, sizeof line, "%s^%llu^%ld^%d\n", name, start_time(getpid()), window,
                          int(getpid()));
    // The line is handed over in one write on an append descriptor, so that programs registering
    // together do not mix their lines. snprintf() returns the untruncated length, hence the limit.
    write_all(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    close(fd);
    g_registered_pid = getpid();
    WMLogMessage("Registered program %s as pid %d", name, int(getpid()));
    // Only a program with a shell that found no registry goes on to write the session's start
    // record.
    if (!shell || running) return 1;

    if (CTAcctAccountingEntry(0) != 0) {
        WMLogMessage("Celestor Usage Accounting Failed:\n     Error Message: %s",
                     CTAcctGetLastErrorMessage());
        WMConfirmError(
            "Celestor Usage Accounting Failed.\nContact your System Administrator\nto fix this "
            "issue.");
        // The shutdown skips this process's own entry, so control returns here and the process
        // ends with status 1.
        CTShutDown();
        std::exit(1);
    }
    // Set only once the start record is written, so that a fatal signal does not add an end record
    // without a start.
    g_accounting_pid = getpid();
    return 1;
}

int CTRunIsRegistered(void) {
    // Comparing pids makes a forked child count as unregistered until it registers itself.
    return g_registered_pid != 0 && g_registered_pid == getpid() ? 1 : 0;
}

int ctrunregisterpgm_(const char* name, Widget* widget) {
    if (!widget || !*widget || !XtIsWidget(*widget)) {
        std::fprintf(stderr, "CTRunRegisterPgm: Bad Widget ID\n");
        return -1;
    }
    return CTRunRegisterPgm(name, WMshellparent(*widget), nullptr);
}

pid_t CTIsChildProgramRunning(const char* name, long* window) {
    if (!IsCTRunning() || !name) return 0;
    int fd = open_registry(O_RDONLY);
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        // Needed only when fdopen() failed; otherwise the stream owns the descriptor and fclose()
        // closes it.
        if (fd >= 0) close(fd);
        std::fprintf(stderr, "Could not open PID file\n");
        return 0;
    }
    pid_t result = 0;
    char line[200];
    // The first live match wins. Entries of ended runs stay in the file, so a stale line with the
    // same name is passed over and the search goes on.
    while (!result && std::fgets(line, sizeof line, f)) {
        std::string line_name;
        long line_window = 0;
        pid_t pid = 0;
        unsigned long long started = 0;
        if (!parse_line(line, line_name, line_window, pid, started) || line_name != name) continue;
        int status;
        // For a process that is not a child of the caller waitpid() fails, and runs_program()
        // decides.
        if (waitpid(pid, &status, WNOHANG) == pid) continue;  // reaped now: ended
        if (!runs_program(pid, name, started)) continue;
        result = pid;
        if (window) *window = line_window;
    }
    std::fclose(f);
    return result;
}

void CTRunClearPIDFile(void) {
    std::string path = pid_file();
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "Couldn't Remove Celestor PID File %s!\n", path.c_str());
}

// Programs are asked to quit first, one after another in registry order, and the services they
// share are stopped afterwards. Without a registry the shared services are still stopped and the
// end record is still attempted.
int CTShutDown(void) {
    WMLogMessage("Starting Celestor shutdown");
    if (IsCTRunning()) {
        int fd = open_registry(O_RDONLY);
        FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
        if (!f) {
            if (fd >= 0) close(fd);
            std::fprintf(stderr, "Could not open PID file\n");
            IWConfigRemoveSemaphore();
            return -1;
        }
        char line[100];
        while (std::fgets(line, sizeof line, f)) {
            std::string name;
            long window = 0;
            pid_t pid = 0;
            unsigned long long started = 0;
            // The caller's own entry is skipped, otherwise it would send itself SIGQUIT in the
            // middle of the shutdown.
            if (!parse_line(line, name, window, pid, started) || pid == getpid()) continue;
            int status = 0;
            // WUNTRACED also reports stopped children. The result is the pid for an ended or
            // stopped child, 0 for a running one and -1 for a process that is no child of the
            // caller.
            pid_t waited = waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (waited == pid && !WIFSTOPPED(status)) continue;  // ended and reaped now
            // Keeps the signals below from reaching an unrelated process that has since been given
            // the recorded pid.
            if (!runs_program(pid, name.c_str(), started)) {
                WMLogMessage("CTShutDown: skipping stale entry %s (pid %d)", name.c_str(),
                             int(pid));
                continue;
            }
            // Ended children were skipped above, so this can only be a stopped child; it gets
            // SIGTERM and is not polled.
            if (waited == pid) {
                WMLogMessage("Sending Urgent Terminate Message to program %s", name.c_str());
                kill(pid, SIGTERM);
                continue;
            }
            WMLogMessage("Sending Quit Message to program %s", name.c_str());
            kill(pid, SIGQUIT);
            // Children are reaped as they end; others are polled.
            for (int poll = 0; poll < 1000; ++poll) {
                waitpid(pid, nullptr, WNOHANG);
                // Ends the wait as soon as the program is gone. After 1000 polls the shutdown
                // moves on to the next entry without a stronger signal.
                if (!runs_program(pid, name.c_str(), started)) break;
                MicroSleep(100);
            }
        }
        std::fclose(f);
        // Once the file is gone, the next program that registers with a shell opens a new session.
        CTRunClearPIDFile();
    }
    // The help viewer belongs to the session, not to the program that
    // opened it, which may have ended without stopping it.
    WMStopHelpProc();
    VAULTEX_AccessStopConnector();
    WMLogMessage("Stopping IMWIN");
    IWStop();
    WMLogMessage("Finished with Celestor shutdown\n");
    // The result is not checked, so a failed end record does not keep the settings semaphore from
    // being removed.
    CTAcctAccountingEntry(1);
    IWConfigRemoveSemaphore();
    return 1;
}

}  // extern "C"
