// Usage records: session start and end lines in the accounting directory,
// guarded by an MD5 checksum file and backed up after every recording; the
// reports that read them back.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "internal.hpp"
#include "md5.hpp"
#include "runutils/ct_run_utils.h"

namespace runutils {
namespace {

constexpr size_t kPathSize = 4096;

struct Paths {
    bool resolved = false;
    bool too_long = false;
    char directory[kPathSize];
    char records[kPathSize];
    char checksum[kPathSize];
    char backup[kPathSize];
};
Paths g_paths;

char g_message[2001];

void set_message(const char* format, ...) {
    g_message[0] = '\0';
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_message, sizeof g_message, format, ap);
    va_end(ap);
}

// 0 and the digest of the file; -1 when it cannot be opened, -2 on a read
// error.
int digest_file(const char* path, char hex[33]) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    Md5 md5;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -2;
        }
        if (n == 0) break;
        md5.update(buffer, size_t(n));
    }
    close(fd);
    md5.hex(hex);
    return 0;
}

// A temporary name beside `target`, unique to this process.
void temporary_name(const char* target, char* out) {
    size_t at = 0;
    append_text(out, kPathSize, &at, target);
    append_text(out, kPathSize, &at, ".");
    append_number(out, kPathSize, &at, getpid());
    append_text(out, kPathSize, &at, ".tmp");
}

// Writes `size` bytes (from `data`, or else the whole of `source`) to a
// temporary file of mode 0666 and renames it over `target`.
bool replace_file(const char* target, const char* data, size_t size, const char* source) {
    char temporary[kPathSize];
    temporary_name(target, temporary);
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0666) == 0;
    if (data) {
        ok = ok && write_all(fd, data, size);
    } else {
        int in = open(source, O_RDONLY | O_CLOEXEC);
        ok = ok && in >= 0;
        char buffer[4096];
        while (ok) {
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = write_all(fd, buffer, size_t(n));
        }
        if (in >= 0) close(in);
    }
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary, target) == 0) return true;
    unlink(temporary);
    return false;
}

// The checksum file in md5sum's format: "<32 hex>  <path>\n".
bool write_checksum() {
    char hex[33];
    if (digest_file(g_paths.records, hex) != 0) return false;
    char line[kPathSize + 40];
    size_t at = 0;
    append_text(line, sizeof line, &at, hex);
    append_text(line, sizeof line, &at, "  ");
    append_text(line, sizeof line, &at, g_paths.records);
    append_text(line, sizeof line, &at, "\n");
    return replace_file(g_paths.checksum, line, at, nullptr);
}

// Validation after a change of the records: 0, 4 (checksum) or 5 (backup).
int validate() {
    if (!write_checksum()) return 4;
    if (!replace_file(g_paths.backup, nullptr, 0, g_paths.records)) return 5;
    return 0;
}

// Checks every line of the checksum file as md5sum --check does: 0 all
// files match; 3 a mismatch, a missing file or no usable line; 2 a read error.
int checksum_test() {
    int fd = open(g_paths.checksum, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 3;
    char text[2 * kPathSize];
    size_t size = 0;
    for (;;) {
        ssize_t n = read(fd, text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return 2;
        }
        if (n == 0 || (size += size_t(n)) == sizeof text - 1) break;
    }
    close(fd);
    text[size] = '\0';
    int checked = 0;
    for (char* line = text; *line;) {
        char* end = line;
        while (*end && *end != '\n') ++end;
        bool last = *end == '\0';
        *end = '\0';
        if (std::strlen(line) < 35 || line[32] != ' ' || (line[33] != ' ' && line[33] != '*'))
            return 3;
        char hex[33];
        int rc = digest_file(line + 34, hex);
        if (rc == -2) return 2;
        if (rc != 0 || strncasecmp(hex, line, 32) != 0) return 3;
        ++checked;
        if (last) break;
        line = end + 1;
    }
    return checked > 0 ? 0 : 3;
}

// The 48-bit linear congruential generator of lrand48, kept here so that a
// signal handler can draw from it.
struct Rand48 {
    unsigned long long state;
    explicit Rand48(unsigned long seed)
        : state((static_cast<unsigned long long>(seed) << 16) | 0x330E) {
        state &= (1ull << 48) - 1;
    }
    long next() {
        state = (0x5DEECE66Dull * state + 0xB) & ((1ull << 48) - 1);
        return long(state >> 17);
    }
};

bool letter_or_digit(int c) {
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

bool root() {
    return geteuid() == 0;
}

bool records_writable() {
    return access(g_paths.records, W_OK) == 0;
}

// One parsed record line.
struct Record {
    long time;
    int kind;
    int user;
};

// The records in [first, last]; empty when the file is missing.
std::vector<Record> read_records(long first, long last) {
    std::vector<Record> records;
    FILE* f = std::fopen(g_paths.records, "r");
    if (!f) return records;
    char line[80];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strlen(line) <= 15) break;
        char r_text[4] = {line[0], line[1], line[2], 0};
        char time_text[11];
        std::memcpy(time_text, line + 3, 10);
        time_text[10] = '\0';
        Record record;
        record.time = std::atol(time_text);
        record.kind = line[13] - '0';
        record.user = int(std::atol(line + 14) - std::atol(r_text));
        if (record.time >= first && record.time <= last) records.push_back(record);
    }
    std::fclose(f);
    return records;
}

std::string login_name(int user) {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid_t(user), &entry, buffer, sizeof buffer, &found) != 0 || !found) return "";
    return std::string(found->pw_name).substr(0, 50);
}

std::string local_time(long seconds) {
    time_t t = time_t(seconds);
    struct tm parts;
    char text[64] = "";
    if (localtime_r(&t, &parts)) std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &parts);
    return text;
}

void warn_unterminated_start(int user, long start, long next) {
    std::fprintf(stderr,
                 "WARNING: Accounting detected an unterminated Celestor session\nfor User %s, "
                 "UID %d, starting at %s,\nwith next session starting at %s.\nSession may have "
                 "terminated abnormally.\n",
                 login_name(user).c_str(), user, local_time(start).c_str(),
                 local_time(next).c_str());
}

}  // namespace

void resolve_accounting_paths() {
    if (g_paths.resolved) return;
    const char* base = std::getenv("CT_BASE");
    std::string directory = std::string(base ? base : "/usr/local/Celestor") + "/config/.ctaf";
    g_paths.too_long = directory.size() + 16 >= kPathSize;
    if (!g_paths.too_long) {
        std::snprintf(g_paths.directory, kPathSize, "%s", directory.c_str());
        std::snprintf(g_paths.records, kPathSize, "%s/.cta", directory.c_str());
        std::snprintf(g_paths.checksum, kPathSize, "%s/.ctac", directory.c_str());
        std::snprintf(g_paths.backup, kPathSize, "%s/.ctalg", directory.c_str());
    }
    g_paths.resolved = true;
}

int accounting_entry(int kind, bool quiet) {
    if (!g_paths.resolved) {
        if (quiet) return 0;
        resolve_accounting_paths();
    }
    if (!quiet) g_message[0] = '\0';
    // A directory path beyond PATH_MAX names no records file this user can write.
    if (g_paths.too_long || (kind != 0 && kind != 1) || !records_writable()) return 0;
    int check = checksum_test();
    if (check == 2) {
        if (!quiet)
            set_message("Celestor accounting system failed in tamper check! Error Code: %d.\n", 2);
        return -2;
    }
    if (check != 0) {
        if (!quiet)
            set_message("Celestor accounting system may have been tampered with! Error Code: %d.\n",
                        3);
        return -2;
    }

    int fd = open(g_paths.records, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet)
            set_message("Celestor accounting system failed to open accounting file. Error:\n%s\n",
                        std::strerror(errno));
        return -1;
    }
    int r = iGetRandByte();
    char line[64];
    size_t at = 0;
    append_number(line, sizeof line, &at, r, 3);
    append_number(line, sizeof line, &at, static_cast<long long>(time(nullptr)));
    append_number(line, sizeof line, &at, kind);
    append_number(line, sizeof line, &at, static_cast<long long>(getuid()) + r);
    append_text(line, sizeof line, &at, "\n");
    bool written = write_all(fd, line, at);
    int saved = errno;
    close(fd);
    if (!written) {
        if (!quiet)
            set_message("Celestor accounting system failed to open accounting file. Error:\n%s\n",
                        std::strerror(saved));
        return -1;
    }

    int code = validate();
    if (code == 4) {
        if (!quiet)
            set_message(
                "Celestor accounting system failed to create validation file! Error Code: %d.\n",
                4);
        return -1;
    }
    if (code == 5) {
        if (!quiet)
            set_message(
                "Celestor accounting system failed to create backup file! Error Code: %d.\n", 5);
        return -1;
    }
    return 0;
}

}  // namespace runutils

using namespace runutils;

extern "C" {

int iGetRandByte(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    Rand48 generator(static_cast<unsigned long>(now.tv_nsec / 1000));
    for (;;) {
        int value = int(generator.next() % 127);
        if (letter_or_digit(value)) return value;
    }
}

int CTAcctAccountingEntry(int kind) {
    return accounting_entry(kind, false);
}

const char* CTAcctGetLastErrorMessage(void) {
    return g_message;
}

int CTAcctCreateEnvironment(void) {
    resolve_accounting_paths();
    g_message[0] = '\0';
    if (!root()) {
        set_message("You must be logged in as root to create the accounting environment.\n");
        return -1;
    }
    if (g_paths.too_long) {
        set_message("Failed to create the accounting environment directory:\n%s",
                    std::strerror(ENAMETOOLONG));
        return -1;
    }
    if (records_writable()) {
        set_message("The accounting environment already exists.\n");
        return 1;
    }
    if (mkdir(g_paths.directory, 0733) != 0 && errno != EEXIST) {
        set_message("Failed to create the accounting environment directory:\n%s",
                    std::strerror(errno));
        return -1;
    }
    chmod(g_paths.directory, 0733);
    const char* files[2] = {g_paths.records, g_paths.checksum};
    const char* texts[2] = {"Failed to create the accounting environment file:\n%s",
                            "Failed to create the accounting environment validation file:\n%s"};
    for (int i = 0; i < 2; ++i) {
        int fd = open(files[i], O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || close(fd) != 0 || chmod(files[i], 0666) != 0) {
            set_message(texts[i], std::strerror(errno));
            return -1;
        }
    }
    if (validate() != 0) {
        set_message("Failed to run validation on the initial accounting environment file.\n");
        return -1;
    }
    return 0;
}

void CTAcctForgetPaths(void) {
    g_paths.resolved = false;
    g_message[0] = '\0';
}

int CTAcctRestoreEnvironment(void) {
    resolve_accounting_paths();
    g_message[0] = '\0';
    if (!root()) {
        set_message("You must be logged in as root to create the accounting environment.\n");
        return -1;
    }
    if (g_paths.too_long || !records_writable()) {
        set_message(
            "The accounting environment does not exist.\nUse the \"initialize\" option instead.\n");
        return -1;
    }
    if (access(g_paths.backup, F_OK) != 0) {
        set_message("A backup of the last known good accounting\nfile does not exist.\n");
        return -1;
    }
    if (rename(g_paths.backup, g_paths.records) != 0) {
        set_message("Restore of accounting file failed. Error is\n%s", std::strerror(errno));
        return -1;
    }
    chmod(g_paths.records, 0666);
    if (validate() != 0) {
        set_message("Failed to run validation on the restored accounting environment file.\n");
        return -1;
    }
    return 0;
}

int CTAcctGetUsageSummary(long first, long last, int user, int** users, float** hours, int* count) {
    resolve_accounting_paths();
    if (users) *users = nullptr;
    if (hours) *hours = nullptr;
    if (count) *count = 0;
    std::vector<Record> records =
        g_paths.too_long ? std::vector<Record>{} : read_records(first, last);

    // Users in the order of their first record.
    std::vector<int> found;
    for (const Record& record : records) {
        if (user != 0 && record.user != user) continue;
        bool known = false;
        for (int u : found) known = known || u == record.user;
        if (!known) found.push_back(record.user);
    }
    if (found.empty()) return 0;

    std::vector<float> sums(found.size(), 0.0f);
    std::vector<long> open(found.size(), -1);
    std::vector<bool> completed(found.size(), false);
    for (const Record& record : records) {
        size_t index = 0;
        while (index < found.size() && found[index] != record.user) ++index;
        if (index == found.size()) continue;
        if (record.kind == 0) {
            if (open[index] >= 0) warn_unterminated_start(record.user, open[index], record.time);
            open[index] = record.time;
        } else if (record.kind == 1 && open[index] >= 0) {
            if (record.time >= 0) {
                sums[index] += float(record.time - open[index]) / 3600.0f;
                completed[index] = true;
            }
            open[index] = -1;
        }
    }
    if (user != 0 && !completed[0]) return 0;

    int n = int(found.size());
    int* user_out = static_cast<int*>(std::malloc(sizeof(int) * size_t(n)));
    float* hours_out = static_cast<float*>(std::malloc(sizeof(float) * size_t(n)));
    if (!user_out || !hours_out) {
        std::free(user_out);
        std::free(hours_out);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        user_out[i] = found[size_t(i)];
        hours_out[i] = sums[size_t(i)];
    }
    if (users)
        *users = user_out;
    else
        std::free(user_out);
    if (hours)
        *hours = hours_out;
    else
        std::free(hours_out);
    if (count) *count = n;
    return 0;
}

int CTAcctGetUsageDetails(long first, long last, int user, long** starts, long** ends, int* count) {
    resolve_accounting_paths();
    g_message[0] = '\0';
    if (starts) *starts = nullptr;
    if (ends) *ends = nullptr;
    if (count) *count = 0;
    if (user == 0) {
        set_message("You must provide a valid user login name for a details report.\n");
        return 1;
    }
    std::vector<Record> records;
    if (!g_paths.too_long)
        for (const Record& record : read_records(first, last))
            if (record.user == user) records.push_back(record);
    if (records.empty()) return 0;

    std::vector<long> start_times, end_times;
    long open = -1;
    bool is_open = false;
    for (const Record& record : records) {
        if (record.kind == 0) {
            if (is_open) {
                warn_unterminated_start(user, open, record.time);
                start_times.push_back(open);
                end_times.push_back(-1);
            }
            open = record.time;
            is_open = true;
        } else if (record.kind == 1) {
            if (!is_open) {
                std::fprintf(stderr,
                             "Accounting detected an unterminated Celestor session\nfor User %s, "
                             "UID %d, ending at %s.\nSession may have terminated abnormally.\n",
                             login_name(user).c_str(), user, local_time(record.time).c_str());
                start_times.push_back(-1);
            } else {
                start_times.push_back(open);
            }
            end_times.push_back(record.time);
            is_open = false;
        }
    }
    // Arrays of the size of the user's records hold every reported session.
    size_t n = records.size();
    long* start_out = static_cast<long*>(std::calloc(n, sizeof(long)));
    long* end_out = static_cast<long*>(std::calloc(n, sizeof(long)));
    if (!start_out || !end_out) {
        std::free(start_out);
        std::free(end_out);
        return 0;
    }
    for (size_t i = 0; i < start_times.size(); ++i) {
        start_out[i] = start_times[i];
        end_out[i] = end_times[i];
    }
    if (starts)
        *starts = start_out;
    else
        std::free(start_out);
    if (ends)
        *ends = end_out;
    else
        std::free(end_out);
    if (count) *count = int(start_times.size());
    return 0;
}

}  // extern "C"
