// Small utilities the suite's programs share: stopwatch and sleeping, file
// copying and type tests, signals, back traces, rotation matrices, free space,
// the install and temporary directories, recent directories, filter names.

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <mntent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imwin/output_file.hpp"

#include "imwin/session.h"
#include "internal.hpp"

namespace {

// Both stopwatch marks are clock() readings, so they count processor time used by the process, and
// time spent asleep adds next to nothing. There is one pair for the whole process, and a new start
// discards the previous measurement.
clock_t g_watch_start = 0;
clock_t g_watch_stop = 0;

constexpr double kDegree = 0.0174532921;
constexpr size_t kCopyChunk = 1 << 20;

int sleep_microseconds(unsigned long us) {
    // Splits the count into whole seconds and nanoseconds because tv_nsec must stay below one
    // billion: 2500000 becomes 2 s and 500000000 ns. No remainder is asked for, so a sleep cut
    // short by a signal returns -1 and the rest of it is dropped.
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000ul);
    ts.tv_nsec = static_cast<long>(us % 1000000ul) * 1000;
    return nanosleep(&ts, nullptr);
}

// Copies at most 255 characters and a NUL.
void copy_path(char* buffer, const char* text) {
    // Every caller's buffer must hold 256 bytes, since the size is assumed here and not passed in.
    // Longer text is cut and still terminated.
    std::snprintf(buffer, 256, "%s", text);
}

// One line of the filter name file: kind is 1 for an "EM" line and 0 for the other accepted lines,
// and a name is looked up by kind and position together.
struct FilterName {
    int kind;
    int position;
    std::string name;
};
std::vector<FilterName> g_filters;
// Set only once the file has been opened and read, so a failed open is tried again on the next
// lookup.
bool g_filters_read = false;

}  // namespace

extern "C" {

void StopwatchStart(void) {
    g_watch_start = clock();
    g_watch_stop = 0;
}

void StopwatchStop(void) {
    g_watch_stop = clock();
}

// Meaningful only after StopwatchStart and then StopwatchStop, because the start call resets the
// stop mark to zero.
double StopwatchGetSeconds(void) {
    return static_cast<double>(g_watch_stop - g_watch_start) * (1000000.0 / CLOCKS_PER_SEC) /
           1000000.0;
}

int MicroSleep(unsigned long microseconds) {
    return sleep_microseconds(microseconds);
}
int IWUSleep(unsigned long microseconds) {
    return sleep_microseconds(microseconds);
}

// Returns the number of bytes copied, or -1 on failure. The size is taken once from the open
// descriptor: an empty source gives 0, bytes appended during the copy are left out, and a source
// that shrinks makes the copy fail.
long long CopyFile(const char* source, const char* target, int mode) {
    if (!source || !target) return -1;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat ss, ts;
    if (fstat(in, &ss) != 0) {
        close(in);
        return -1;
    }
    // Device and inode together identify a file, so this also catches the same file reached
    // through another path or a link.
    if (stat(target, &ts) == 0 && ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) {
        close(in);  // copying a file onto itself would empty it
        return -1;
    }
    // The copy is made under a temporary name beside the target and then
    // takes its name: a failed copy leaves the old target as it was, and a
    // link at the target is refused, not written through.
    imwin::TemporaryFile temporary;
    int out = -1;
    if (!temporary.create(target, &out)) {
        close(in);
        return -1;
    }
    std::vector<char> buffer;
    long long copied = 0;
    bool ok = true;
    try {
        // The extra byte keeps the buffer non-empty for an empty source. Small files get a buffer
        // of their own size, larger ones are copied in pieces of kCopyChunk.
        buffer.resize(static_cast<size_t>(std::min<long long>(ss.st_size, kCopyChunk)) + 1);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    while (ok && copied < ss.st_size) {
        size_t want = static_cast<size_t>(std::min<long long>(ss.st_size - copied, kCopyChunk));
        ssize_t got = read(in, buffer.data(), want);
        // A signal that arrives before any data is read is no error, so the read is repeated. An
        // end of file here means the source is shorter than fstat reported and counts as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        // write may accept fewer bytes than offered, so the loop continues from the first
        // unwritten byte until the whole piece is out.
        for (ssize_t done = 0; done < got;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        copied += got;
    }
    // The data is forced to disk before the commit gives the copy its final name, so that the
    // target's name does not come to stand for data still unwritten.
    if (ok && fdatasync(out) != 0) ok = false;
    close(in);
    // close can report a late write error, so its result decides whether the commit happens at
    // all.
    if (close(out) != 0) ok = false;
    if (!ok || !temporary.commit(static_cast<unsigned>(mode)).empty()) return -1;
    return copied;
}

// Tells files apart by their first two bytes, not their name. Returns -1 if the file cannot be
// opened and 0 if it is shorter than two bytes or not recognised.
int CheckFileType(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return -1;
    unsigned char b[2];
    size_t n = std::fread(b, 1, 2, f);
    std::fclose(f);
    if (n < 2) return 0;
    // The first byte is the low half whatever the machine's byte order: a file starting 1F 8B
    // gives 0x8B1F and so returns 1.
    unsigned word = b[0] | (b[1] << 8);
    if (word == 0x8B1F) return 1;
    if (word == 0x9D1F) return 2;
    if (word == 0x5A42) return 3;
    return 0;
}

int CheckGZName(const char* name) {
    if (!name) return 0;
    size_t n = std::strlen(name);
    // At least one character must precede the suffix, so ".gz" alone is not accepted. This also
    // keeps the n - 3 index in range.
    if (n <= 3) return 0;
    return name[n - 3] == '.' && std::tolower(static_cast<unsigned char>(name[n - 2])) == 'g' &&
           std::tolower(static_cast<unsigned char>(name[n - 1])) == 'z';
}

// Returns 1 if a suffix was removed and 0 if the name was copied unchanged. memmove lets out be
// the same buffer as name; a separate one needs room for the whole name and its NUL. For "a.gz", n
// is 4, one byte is moved and the NUL goes to index 1.
int StripGZName(const char* name, char* out) {
    if (!name || !out) return 0;
    size_t n = std::strlen(name);
    if (CheckGZName(name)) {
        std::memmove(out, name, n - 3);
        out[n - 3] = '\0';
        return 1;
    }
    if (out != name) std::memmove(out, name, n + 1);
    return 0;
}

// Finds the file system type by comparing the device number of path with that of each mount
// directory in turn; the first match is used. Returns 1 when found and -1 otherwise, with out left
// as an empty text.
int GetFSType(const char* path, char* out, int size) {
    if (out && size > 0) out[0] = '\0';
    struct stat ps;
    if (!path || !out || size <= 0 || stat(path, &ps) != 0) return -1;
    FILE* mtab = setmntent("/etc/mtab", "r");
    if (!mtab) return -1;
    int result = -1;
    while (struct mntent* m = getmntent(mtab)) {
        struct stat ms;
        if (stat(m->mnt_dir, &ms) != 0) break;
        if (ms.st_dev == ps.st_dev) {
            std::snprintf(out, static_cast<size_t>(size), "%s", m->mnt_type);
            result = 1;
            break;
        }
    }
    endmntent(mtab);
    return result;
}

// Gives the space in units of 1048576 bytes and the used share in percent; either pointer may be
// null. Here 1 is success and 0 failure, and a failure also sets both results to zero. A file
// system reporting no blocks is refused because the percentage divides by that count.
int IWAvailDiskSpace(const char* path, float* available, float* used) {
    struct statvfs fs;
    if (!path || statvfs(path, &fs) != 0 || fs.f_blocks == 0) {
        std::fprintf(stderr, "Error %s getting file system status for %s\n",
                     std::strerror(errno ? errno : EINVAL), path ? path : "(null)");
        if (available) *available = 0;
        if (used) *used = 0;
        return 0;
    }
    if (available)
        *available = static_cast<float>(static_cast<double>(fs.f_bavail) *
                                        static_cast<double>(fs.f_frsize) / 1048576.0);
    // Based on the blocks open to ordinary users, so reserved blocks count as used: with 250 of
    // 1000 blocks available the result is 75.
    if (used)
        *used = static_cast<float>(100.0 - 100.0 * static_cast<double>(fs.f_bavail) /
                                               static_cast<double>(fs.f_blocks));
    return 1;
}

// Keeps the buffer only when the size is unchanged; otherwise the old contents are lost, not
// carried over. The buffer must come from the malloc family, and the caller must replace its
// pointer with the result, even a null one, since the old block is already freed.
void* MallocIfNeeded(void* buffer, size_t old_size, size_t new_size, int clear, int* flags) {
    if (buffer && old_size == new_size) {
        if (clear == 1) std::memset(buffer, 0, new_size);
        return buffer;
    }
    std::free(buffer);
    // Bit 0 tells the caller that the block was replaced. It is only ever set here, so the caller
    // clears it beforehand.
    if (flags) *flags |= 1;
    // The new block is zeroed whatever clear says. Asking for at least one byte means that a null
    // result signals failure, even for size zero.
    return std::calloc(new_size ? new_size : 1, 1);
}

// Compares raw bytes, so padding inside the structures counts too. A length of zero or less
// returns 1 without touching either pointer.
int IWIsStructSame(const void* a, const void* b, int length) {
    if (length <= 0) return 1;
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0 ? 1 : 0;
}

// Blocks the signal for the calling thread only; one that arrives meanwhile stays pending until
// SigRelease. Failure is returned as a positive error number, not as -1.
int SigHold(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int SigRelease(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int SigCatch(int signal, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART a caught signal can interrupt blocking calls with EINTR, which is what
    // CopyFile's retries allow for and what ends MicroSleep early. The handler stays installed
    // after it has run.
    sa.sa_flags = 0;
    return sigaction(signal, &sa, nullptr);
}

void PrintBackTrace(void) {
    void* frames[21];
    int n = backtrace(frames, 21);
    char** text = backtrace_symbols(frames, n);
    if (!text) return;
    // Frame 0 is this function itself, so printing starts at its caller and shows at most 20
    // frames.
    for (int i = 1; i < n; ++i) {
        if (text[i][0] == '[')
            std::printf("    unknown %s\n", text[i]);
        else
            std::printf("    %s\n", text[i]);
    }
    std::fflush(stdout);
    // backtrace_symbols returns the pointers and their texts as one block, so the single texts
    // must not be freed.
    std::free(text);
}

int GetWindowManager(void) {
    return 1;
}

// Takes degrees about x, y and z and writes nine values row by row. Applied to a column vector,
// the matrix turns about z first, then y, then x. Angles of 0, 0, 90 give rows close to (0, -1,
// 0), (1, 0, 0), (0, 0, 1), which carry the x axis onto the y axis.
int IWMatrixFromAngles(const float* angles, float* m) {
    double x = angles[0] * kDegree, y = angles[1] * kDegree, z = angles[2] * kDegree;
    double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
           sz = std::sin(z);
    const double r[9] = {cy * cz,
                         -cy * sz,
                         sy,
                         sx * sy * cz + cx * sz,
                         cx * cz - sx * sy * sz,
                         -sx * cy,
                         sx * sz - cx * sy * cz,
                         sx * cz + cx * sy * sz,
                         cx * cy};
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(r[i]);
    return 0;
}

// Reverses IWMatrixFromAngles by reading the angles back from its products. The y angle comes back
// between -90 and 90, so the triple may differ from the one put in yet describe the same rotation:
// 0, 120, 0 returns y as 60 with x and z half a turn round.
int IWAnglesFromMatrix(float* angles, const float* m) {
    double det = static_cast<double>(m[0]) * (m[4] * m[8] - m[5] * m[7]) -
                 static_cast<double>(m[1]) * (m[3] * m[8] - m[5] * m[6]) +
                 static_cast<double>(m[2]) * (m[3] * m[7] - m[4] * m[6]);
    // A rotation has determinant 1; the wide margin admits rounded or slightly scaled input but
    // refuses reflections, which have -1.
    if (std::fabs(det - 1.0) > 0.3) {
        std::fprintf(stderr, "IWAnglesFromMatrix: the matrix is no rotation (determinant %g).\n",
                     det);
        angles[0] = angles[1] = angles[2] = 0;
        return -1;
    }
    double x, y, z;
    // With y at 90 or -90 degrees the cosine of y vanishes and x and z turn about the same axis,
    // so only their combination can be found. x is set to 0 and z takes it all: 30, 90, 20 comes
    // back as 0, 90, 50.
    if (std::fabs(m[2] - 1.0) <= 1e-7 || std::fabs(m[2] + 1.0) <= 1e-7) {
        y = std::asin(std::clamp(static_cast<double>(m[2]), -1.0, 1.0));
        x = 0;
        z = std::atan2(m[3], m[4]);
    } else {
        z = std::atan2(-m[1], m[0]);
        x = std::atan2(-m[5], m[8]);
        if (std::fabs(m[2]) <= 1e-7) {
            y = 0;
        } else {
            // m[0] is cos y cos z and m[1] is -cos y sin z, so either yields cos y. Switching to
            // the sine when the cosine of z is small avoids dividing by a value near zero.
            double cy = std::fabs(std::cos(z)) > 0.3 ? m[0] / std::cos(z) : -m[1] / std::sin(z);
            y = std::atan2(m[2], cy);
        }
    }
    angles[0] = static_cast<float>(x / kDegree);
    angles[1] = static_cast<float>(y / kDegree);
    angles[2] = static_cast<float>(z / kDegree);
    return 0;
}

// Divides the transposed cofactors by the determinant, which must not be zero. All of m is read
// before out is written, so both may be the same array. For a diagonal of 2, 4, 5, a[0] is 20 and
// det is 40, giving 0.5.
int IWInvertMatrix(const float* m, float* out) {
    double a[9];
    a[0] = m[4] * m[8] - m[5] * m[7];
    a[1] = m[2] * m[7] - m[1] * m[8];
    a[2] = m[1] * m[5] - m[2] * m[4];
    a[3] = m[5] * m[6] - m[3] * m[8];
    a[4] = m[0] * m[8] - m[2] * m[6];
    a[5] = m[2] * m[3] - m[0] * m[5];
    a[6] = m[3] * m[7] - m[4] * m[6];
    a[7] = m[1] * m[6] - m[0] * m[7];
    a[8] = m[0] * m[4] - m[1] * m[3];
    double det = m[0] * a[0] + m[1] * a[3] + m[2] * a[6];
    for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(a[i] / det);
    return 0;
}

int IWVectorMatrixMult(const float* m, const float* v, float* out) {
    // The temporary lets out be the same array as v; writing directly would change components
    // still needed by later rows.
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    for (int i = 0; i < 3; ++i) out[i] = r[i];
    return 0;
}

int IWVectorVectorAdd(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
    return 0;
}

int IWVectorVectorSub(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
    return 0;
}

int IWRetBaseDirectory(char* buffer) {
    bool defaulted = false;
    const char* base = imwin::detail::get_config("CT_BASE", &defaulted);
    // A built-in default does not count as a setting, so the older keys still get their turn
    // before the fixed path is used.
    if (defaulted) base = nullptr;
    if (!base) base = IWGetConfig("GMBASE");
    if (!base) base = IWGetConfig("LV_BASE");
    std::string value = base ? base : "/usr/local/Celestor";
    // Only when no key is set is the fallback stored under all three, so that readers of any one
    // of them agree.
    if (!base)
        for (const char* key : {"CT_BASE", "GMBASE", "LV_BASE"}) IWSetConfig(key, value.c_str());
    if (buffer) copy_path(buffer, value.c_str());
    return 1;
}

// Takes the first key that is set, in the order listed, and /tmp when none is. The buffer needs
// 256 bytes.
int IWRetSHMDirectory(char* buffer) {
    const char* dir = nullptr;
    for (const char* key : {"CT_TMP", "GM_TMP", "LV_TMP", "QEN_SHMDIR"})
        if ((dir = IWGetConfig(key))) break;
    if (buffer) copy_path(buffer, dir ? dir : "/tmp");
    return 1;
}

char* IWGetRecentDirectory(const char* tag, int n) {
    char key[64];
    int len = std::snprintf(key, sizeof key, "RECENTLY_USED_DIRECTORY_%s_%d", tag ? tag : "", n);
    // A cut key could name another entry, so one that does not fit is treated as having no value.
    if (len < 0 || len >= static_cast<int>(sizeof key)) return nullptr;
    return IWGetConfig(key);
}

// Keeps a numbered list per tag with the newest directory at 1. With A/, B/, C/ stored and length
// 3, setting C gives C/, A/, B/, while setting D gives D/, A/, B/ and drops C/.
int IWSetRecentDirectory(const char* directory, int length, const char* tag) {
    if (!directory) return -1;
    try {
        std::string text = directory;
        // The closing slash makes "/data" and "/data/" compare equal, so one directory does not
        // take two places.
        if (!text.empty() && text.back() != '/') text += '/';
        auto entry = [tag](int n) -> std::string* {
            const char* v = IWGetRecentDirectory(tag, n);
            return v ? new std::string(v) : nullptr;
        };
        auto set = [tag](int n, const std::string& value) {
            char key[64];
            std::snprintf(key, sizeof key, "RECENTLY_USED_DIRECTORY_%s_%d", tag ? tag : "", n);
            IWSetConfig(key, value.c_str());
        };
        std::unique_ptr<std::string> first(entry(1));
        if (first) {
            if (*first == text || length < 2) return 1;
            // p is the slot to be overwritten: the directory's old place if it is already listed,
            // otherwise the last one. Entries beyond p stay where they are.
            int p = length;
            for (int j = length; j >= 2; --j) {
                std::unique_ptr<std::string> e(entry(j));
                if (e && *e == text) {
                    p = j;
                    break;
                }
            }
            // Runs downwards so that each entry is copied to the next slot before its own slot is
            // overwritten.
            for (int j = p; j >= 2; --j) {
                std::unique_ptr<std::string> above(entry(j - 1));
                if (above) set(j, *above);
            }
        }
        set(1, text);
        return 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Reads the names on first use and keeps them for the life of the process. The result points into
// g_filters, which does not change once loaded, so the caller must not free it. An unknown pair
// gives an empty text, not null.
const char* IWRtProbeName(int kind, int position) {
    if (!g_filters_read) {
        char base[256];
        IWRetBaseDirectory(base);
        std::string path = std::string(base) + "/config/EXEMFilterNames.txt";
        if (path.size() > 255) path.resize(255);
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strlen(line) < 3 ||
                    (std::strncmp(line, "EX", 2) != 0 && std::strncmp(line, "EM", 2) != 0))
                    continue;
                char word[64], name[256];
                int pos;
                // Needs a word, a number and a name without blanks; other lines are skipped. "EM 3
                // Red" is stored as kind 1, position 3, name "Red". The field widths match the
                // arrays less their NUL.
                if (std::sscanf(line, "%63s %d %255s", word, &pos, name) != 3) continue;
                g_filters.push_back(FilterName{std::strcmp(word, "EM") == 0 ? 1 : 0, pos, name});
            }
            std::fclose(f);
            g_filters_read = true;
        }
    }
    for (const auto& f : g_filters)
        if (f.kind == kind && f.position == position) return f.name.c_str();
    return "";
}

}  // extern "C"
