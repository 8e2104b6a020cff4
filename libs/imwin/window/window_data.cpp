// Window creation and window data: the requests that make, resize and delete
// windows, the open of a window as a stream target, patch reads and writes
// through the image memory manager under the session's lock semaphore, and
// the scratch-window ring.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../imfile/hooks.hpp"
#include "../imfile/stream.hpp"
#include "imwin/image_memory.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/session_lock.hpp"
#include "window_geometry.hpp"

namespace {

// Request codes sent to the monitor, which carries out the work; the callers here only post them.
constexpr int kCreateRequest = 3;
constexpr int kReallocateRequest = 5;
constexpr int kSizeRequest = 8;
// Section count put in a new scratch window's header, shared among its waves: two waves at one
// time and one panel get 10 planes each.
constexpr int kScratchSections = 20;

// Set after the first successful attach, so later opens in this process skip that step.
bool g_attached = false;

// True when the process has ended: no such process, or one that has ended
// and waits to be reaped by its parent.
bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. A refusal for lack of permission
    // still proves that it exists, so only ESRCH counts as gone.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    // The process may have vanished since the kill test, so a missing stat file counts as ended.
    if (!f) return true;
    char line[512] = {};
    bool zombie = false;
    if (std::fgets(line, sizeof line, f)) {
        // The state follows the parenthesised program name.
        const char* close = std::strrchr(line, ')');
        // The search runs from the right because a program name may itself contain a parenthesis:
        // in "12 (a) b) Z" only the last one precedes the state.
        zombie = close && close[1] == ' ' && close[2] == 'Z';
    }
    std::fclose(f);
    return zombie;
}

using imwin::window_slot;

using imwin::SessionLock;

// Counts of zero or less are taken as 1, here and in the two functions below, so that planes_of
// can divide by their product.
int waves_of(const ImageFileHeader& h) {
    return h.waveCount > 0 ? int(h.waveCount) : 1;
}
int times_of(const ImageFileHeader& h) {
    return h.timeCount16 > 0 ? int(h.timeCount16) : 1;
}
int panels_of(const ImageWindowInfo& info) {
    return info.panels > 0 ? info.panels : 1;
}
// Planes per wavelength.
int planes_of(const ImageWindowInfo& info) {
    const ImageFileHeader& h = info.header;
    // 60 sections with 3 waves, 5 times and 1 panel give 4 planes. A remainder is dropped, and a
    // quotient of 0 is raised to 1.
    int n = h.sectionCount / (waves_of(h) * times_of(h) * panels_of(info));
    return n > 0 ? n : 1;
}

// The window's section of (z, w, t, p), -1 when outside the window.
int section_of(const ImageWindowInfo& info, int z, int w, int t, int p) {
    const ImageFileHeader& h = info.header;
    // Counts, positions and strides share the order z, w, t, p; a change to one array must be made
    // in all three.
    int counts[4] = {planes_of(info), waves_of(h), times_of(h), panels_of(info)};
    int at[4] = {z, w, t, p};
    for (int i = 0; i < 4; ++i)
        if (at[i] < 0 || at[i] >= counts[i]) return -1;
    int64_t st[4];
    if (!imfile::sequence_strides(h.imageSequence, counts, st)) return -1;
    // With strides 1, 4, 12 and 60, position (2, 1, 1, 0) is section 2 + 4 + 12 = 18.
    int64_t s = z * st[0] + w * st[1] + t * st[2] + p * st[3];
    // This check is still needed after the range tests because planes_of never returns less than
    // 1. With 2 sections and 3 waves, wave 2 passes its range test yet could land on section 2,
    // which does not exist.
    return s < h.sectionCount ? int(s) : -1;
}

// Bytes of one component of a pixel of the mode and the components per
// pixel; 0 bytes for a mode the window cannot hold.
int component_bytes(int mode, int* components) {
    *components = mode == 3 || mode == 4 ? 2 : 1;
    // The size is per component, so callers multiply by the component count: a mode 3 pixel takes
    // 2 * 2 = 4 bytes and a mode 4 pixel 2 * 4 = 8.
    switch (mode) {
        case 0:
            return 1;
        case 1:
        case 3:
        case 6:
            return 2;
        case 2:
        case 4:
        case 7:
            return 4;
        default:
            return 0;
    }
}

template <typename T>
T clamp_round(double v) {
    if (std::isnan(v)) return T(0);
    double lo = double(std::numeric_limits<T>::lowest());
    double hi = double(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::lowest();
    if (v >= hi) return std::numeric_limits<T>::max();
    return T(std::lround(v));
}

// The default case covers modes 2 and 4, whose components are 32-bit floats. A double holds each
// of these types exactly; precision is lost only when copy_patch narrows the value to float.
double component_value(int mode, const char* p) {
    switch (mode) {
        case 0:
            return *reinterpret_cast<const uint8_t*>(p);
        case 1:
        case 3:
            return *reinterpret_cast<const int16_t*>(p);
        case 6:
            return *reinterpret_cast<const uint16_t*>(p);
        case 7:
            return *reinterpret_cast<const int32_t*>(p);
        default:
            return *reinterpret_cast<const float*>(p);
    }
}

// Counterpart of component_value with the same mode cases, so a mode added to one must be added to
// the other and to component_bytes. Integer modes round and saturate; float modes take the value
// as it is.
void store_component(int mode, char* p, double v) {
    switch (mode) {
        case 0:
            *reinterpret_cast<uint8_t*>(p) = clamp_round<uint8_t>(v);
            break;
        case 1:
        case 3:
            *reinterpret_cast<int16_t*>(p) = clamp_round<int16_t>(v);
            break;
        case 6:
            *reinterpret_cast<uint16_t*>(p) = clamp_round<uint16_t>(v);
            break;
        case 7:
            *reinterpret_cast<int32_t*>(p) = clamp_round<int32_t>(v);
            break;
        default:
            *reinterpret_cast<float*>(p) = float(v);
            break;
    }
}

// Copies columns x0..x1 of `rows` rows between the window's pixels (`mode`,
// `stride` pixels a row) and a buffer of `columns` pixels a row, which holds
// the window's mode when `keep` is set and 32-bit floats otherwise.
void copy_patch(bool to_window, int mode, bool keep, char* pixels, int stride, char* buffer,
                int columns, int x0, int x1, int rows) {
    int components = 1;
    int cb = component_bytes(mode, &components);
    int pixel = cb * components;
    int width = x1 - x0 + 1;
    int buffer_pixel = keep ? pixel : int(sizeof(float)) * components;
    for (int r = 0; r < rows; ++r) {
        // `pixels` must already point at the first row of the patch, since only x0 is applied
        // here. With stride 512, x0 10 and 2-byte pixels, row 2 starts at byte (1024 + 10) * 2 =
        // 2068.
        char* win = pixels + (int64_t(r) * stride + x0) * pixel;
        // The buffer starts at the patch's own first column, so x0 plays no part. With 100 columns
        // of floats, row 2 starts at byte 800.
        char* buf = buffer + int64_t(r) * columns * buffer_pixel;
        if (keep) {
            if (to_window)
                std::memcpy(win, buf, size_t(width) * pixel);
            else
                std::memcpy(buf, win, size_t(width) * pixel);
            continue;
        }
        auto* f = reinterpret_cast<float*>(buf);
        // Pixels with two components are converted one component at a time, so the buffer needs
        // two floats for each of them.
        int n = width * components;
        for (int i = 0; i < n; ++i) {
            char* c = win + int64_t(i) * cb;
            if (to_window)
                store_component(mode, c, f[i]);
            else
                f[i] = float(component_value(mode, c));
        }
    }
}

// Both ends of each range are inclusive: x0 10 and x1 19 need a buffer of at least 10 columns. The
// patch must lie wholly inside the image; nothing is clipped.
bool patch_fits(const ImageFileHeader& h, int columns, int rows, int x0, int x1, int y0, int y1) {
    return x0 >= 0 && x0 <= x1 && x1 < h.nx && y0 >= 0 && y0 <= y1 && y1 < h.ny &&
           x1 - x0 + 1 <= columns && y1 - y0 + 1 <= rows;
}

// Makes the section's pixels resident; a section whose data is nowhere (never
// written) gets zeros rather than what its memory held before.
bool make_resident(int window, int section) {
    ImageWindowRecord* rec = window_slot(window);
    SectionNode* node = rec->sections[section];
    // Has to be read before IKCheckILImg, because once the section has memory it can no longer be
    // told from one that held data. The callers here take the session lock first and see to it
    // that the section has a node.
    bool blank = !node->data && node->source == 0;
    if (IKCheckILImg(window, section, IW_IMG_MEM) != 1 || !node->data) return false;
    if (blank) std::memset(node->data, 0, size_t(rec->sectionBytes));
    return true;
}

// Reads `bytes` at `offset` of the file; false on a short read.
bool read_at(int fd, char* out, size_t bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes) {
        // pread may deliver less than asked, so the loop carries on from where it stopped and
        // retries after an interrupting signal. End of file ends the loop and shows as a short
        // read.
        ssize_t n = pread(fd, out + done, bytes - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done == bytes;
}

// Reverses the bytes of each unit in place; leftover bytes at the end that do not fill a unit stay
// as they are.
void swap_units(char* data, size_t bytes, int unit) {
    for (size_t i = 0; i + size_t(unit) <= bytes; i += size_t(unit))
        std::reverse(data + i, data + i + unit);
}

// Reads rows y0..y1 of a section that is not in memory straight from its
// file into `rows_out`, without caching them: from the raw swap file, where
// sections lie back to back without a header, or from the attached image
// file, with that file's row length and byte order.
bool read_rows_direct(int window, int section, int y0, int y1, std::vector<char>& rows_out) {
    ImageWindowRecord* rec = window_slot(window);
    SectionNode* node = rec->sections[section];
    const ImageFileHeader& h = rec->info->header;
    int components = 1;
    int cb = component_bytes(h.pixelMode, &components);
    int64_t pixel = int64_t(cb) * components;
    int64_t row_bytes = int64_t(h.nx) * pixel;
    size_t rows = size_t(y1 - y0 + 1);
    rows_out.assign(rows * size_t(row_bytes), 0);
    char path[512];
    // Source 1 means that the section was put in the swap file; any other value that gets here is
    // read from the attached path.
    bool swap_file = node->source == 1;
    if (swap_file)
        get_f_name(window, 0, path, sizeof path);
    else
        std::snprintf(path, sizeof path, "%s", rec->attachedPath);
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "swapInData: Could not open image swap file %s\nError is %s", path,
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    if (swap_file) {
        // Computed in double because the product outgrows 32 bits: section 3000 of 2097152 bytes
        // each starts beyond 6 billion. A double is exact for whole numbers up to 2^53.
        double offset = double(section) * rec->sectionBytes + double(y0) * double(row_bytes);
        std::printf("readInData: Offset is %.0lf\n", offset);
        ok = read_at(fd, rows_out.data(), rows_out.size(), off_t(offset));
    } else {
        ImageFileHeader fh;
        ok = read_at(fd, reinterpret_cast<char*>(&fh), sizeof fh, 0);
        bool swapped = ok && fh.fileId == IM_FILE_ID_SWAPPED;
        // The header must be put in native byte order before its nx and ny are used below.
        if (swapped) BSUtilsSwapHeader(&fh);
        int64_t file_row = int64_t(fh.nx) * pixel;
        // The file may be larger than the window but not smaller, or the rows read would run into
        // neighbouring ones.
        if (ok && (fh.nx < h.nx || fh.ny < h.ny)) ok = false;
        // Sections and rows are spaced by the file's own size, not the window's. In a 1024 by 1024
        // file with 2-byte pixels and no extended header, row 10 of section 2 starts at 1024 +
        // 4194304 + 20480 = 4215808.
        double offset = 1024.0 + h.extHeaderBytes +
                        double(section) * double(fh.nx) * double(fh.ny) * double(pixel) +
                        double(y0) * double(file_row);
        std::printf("readInData: Offset is %.0lf\n", offset);
        if (ok && file_row == row_bytes) {
            ok = read_at(fd, rows_out.data(), rows_out.size(), off_t(offset));
        } else if (ok) {
            // The file's rows are longer than the window's, so whole rows are read and the first
            // h.nx pixels of each are kept.
            std::vector<char> wide(rows * size_t(file_row));
            ok = read_at(fd, wide.data(), wide.size(), off_t(offset));
            for (size_t r = 0; ok && r < rows; ++r)
                std::memcpy(rows_out.data() + r * size_t(row_bytes),
                            wide.data() + r * size_t(file_row), size_t(row_bytes));
        }
        // Swapping goes by component, not by pixel: a 4-byte mode 3 pixel is two 2-byte numbers,
        // and reversing all four bytes would also exchange them.
        if (ok && swapped && cb > 1) swap_units(rows_out.data(), rows_out.size(), cb);
    }
    std::fflush(stdout);
    close(fd);
    return ok;
}

}  // namespace

extern "C" {

int IKCreateWin(int window) {
    ImageWindowRecord* rec = window_slot(window);
    // The flag is set before the signal so that it is already in place when the monitor acts. The
    // return value is 1 whatever happens; isimopen_ learns the outcome by polling the record.
    if (rec) rec->createPending = 1;
    imwin::signal_monitor(0, kCreateRequest, 0, 0, 0, window);
    return 1;
}

int iscrial_(int* window) {
    ImageWindowRecord* rec = window_slot(*window);
    // A scratch window is reduced to one time before the request goes out, so that the
    // reallocation works from the changed header. This matches write_patch, which puts scratch
    // data at time 0.
    if (rec && rec->scratch && rec->info) {
        rec->info->header.timeCount16 = 1;
        rec->info->header.imageSequence = 1;
    }
    return IKSignalMonitor(*window, 0, 0, kReallocateRequest);
}

int isalsiz_(int* window, int* value) {
    return IKSignalMonitor(*window, 0, *value, kSizeRequest);
}

// Returns 1 if the name consists only of digits and stores its value. An empty name also returns 1
// but leaves the number untouched.
int isawindow_(const char* name, int* number) {
    if (!name) return 0;
    long value = 0;
    for (const char* c = name; *c; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return 0;
        // Further digits are ignored once the value reaches 100000000. The largest result is
        // therefore 999999999, which fits an int.
        if (value < 100000000) value = value * 10 + (*c - '0');
    }
    if (*name && number) *number = int(value);
    return 1;
}

// Opens a window as a stream target and returns its info block, or null on failure. NEW and
// SCRATCH replace any existing window, OLD and ro require one, and any other mode goes straight to
// the wait.
void* isimopen_(int* window_ptr, const char* mode) {
    int window = *window_ptr;
    if (!g_attached) {
        if (!IW_imwin_ptr && IWAttach() != 1) {
            std::printf("-- Could not attach!");
            std::fflush(stdout);
            return nullptr;
        }
        g_attached = true;
    }
    SessionControlBlock* scb = IW_imwin_ptr;
    if (window < 1 || window >= scb->maxWindows) {
        std::printf("-- %d is Not a valid window ID!\n", window);
        std::fflush(stdout);
        return nullptr;
    }
    ImageWindowRecord* rec = &scb->windows[window];
    bool create = false, scratch = false;
    // Modes are compared by prefix and without regard to case, so a longer word beginning with NEW
    // also creates a window.
    if (strncasecmp(mode, "NEW", 3) == 0) {
        create = true;
    } else if (strncasecmp(mode, "SCRATCH", 7) == 0) {
        create = scratch = true;
    } else if (strncasecmp(mode, "OLD", 3) == 0 || strncasecmp(mode, "ro", 2) == 0) {
        if (!IWIsWinExist(window)) return nullptr;
    }
    if (create) {
        // An existing window goes first, as a whole, so that the new one gets
        // blocks of its own rather than those being freed.
        if (IWIsWinExist(window)) IKDeleteWin(window, 1);
        IKCreateWin(window);
    }
    // Waits up to 1000 * 0.1 s = 100 seconds. Both the ready flag and the info block are required,
    // because the caller is handed the latter.
    for (int look = 0; look < 1000; ++look) {
        if (rec->monitorReady && rec->info) break;
        // A display process that ended (its start failed) will never be ready.
        if (!rec->monitorReady && rec->monitorPid > 0 && process_gone(rec->monitorPid)) break;
        usleep(100000);
    }
    if (!rec->monitorReady || !rec->info) {
        std::fprintf(stderr, "isimopen_ window %d: Timed out opening window\n", window);
        return nullptr;
    }
    if (scratch) {
        // Done only after the wait, since rec->info may be null before it. The section table can
        // lag behind this new count, which is why reads and writes check sectionEntries as well.
        rec->scratch = 1;
        rec->info->header.sectionCount = kScratchSections;
    }
    return rec->info;
}

// Copies a patch of one section into the caller's buffer, as floats or, if keep_mode is set, in
// the window's own mode. The pixels come from memory if resident, otherwise through the memory
// manager or straight from the file. Returns 1, or -1 on failure.
int isirdpas_(int* window_ptr, void* buffer, int* columns, int* rows, int* x0, int* x1, int* y0,
              int* y1, int* z, int* w, int* t, int* p, int* keep_mode) {
    int window = *window_ptr;
    ImageWindowRecord* rec = window_slot(window);
    if (!rec || !rec->info || !rec->sections) return -1;
    int section = section_of(*rec->info, *z, *w, *t, *p);
    // The lock object lives until the return, so it covers the lookup, any loading and the final
    // copy.
    SessionLock lock;
    if (!lock.held()) {
        std::printf("Failed to acquire isirdpas_ memory lock.");
        std::fflush(stdout);
        return -1;
    }
    const ImageFileHeader& h = rec->info->header;
    if (section < 0 || section >= rec->sectionEntries || !rec->sections[section] ||
        !patch_fits(h, *columns, *rows, *x0, *x1, *y0, *y1))
        return -1;
    SectionNode* node = rec->sections[section];
    std::vector<char> direct;
    char* pixels = nullptr;
    if (node->data) {
        // Advances to row y0 only; copy_patch adds x0. Section bytes over pixels per section give
        // the size of a pixel.
        pixels = static_cast<char*>(node->data) +
                 int64_t(*y0) * h.nx * (rec->sectionBytes / (h.nx * h.ny));
    } else if (int64_t(*columns) * *rows > IW_imwin_ptr->pageThreshold || node->source == 0 ||
               (node->source != 1 && strncasecmp(rec->attachedPath, "vaultex:", 8) == 0)) {
        // Database images are read through the memory manager.
        if (make_resident(window, section))
            pixels = static_cast<char*>(node->data) +
                     int64_t(*y0) * h.nx * (rec->sectionBytes / (h.nx * h.ny));
    } else {
        if (!read_rows_direct(window, section, *y0, *y1, direct)) {
            std::fprintf(stderr, "isirdpas_: readInData failed\n");
            return -1;
        }
        pixels = direct.data();
    }
    if (!pixels) return -1;
    copy_patch(false, h.pixelMode, *keep_mode != 0, pixels, h.nx, static_cast<char*>(buffer),
               *columns, *x0, *x1, *y1 - *y0 + 1);
    return 1;
}

}  // extern "C"

namespace {

// The write of isiwrpas_ under the lock; the section written in `written`.
int write_patch(int window, const void* data, int* columns, int* rows, int* x0, int* x1, int* y0,
                int* y1, int* z, int* w, int* t, int* p, int* keep_mode, int* written) {
    ImageWindowRecord* rec = window_slot(window);
    if (!rec || !rec->info || !rec->sections) return -1;
    SessionLock lock;
    if (!lock.held()) {
        std::printf("Failed to set isiwrpas_ memory lock.");
        std::fflush(stdout);
        return -1;
    }
    ImageWindowInfo& info = *rec->info;
    const ImageFileHeader& h = info.header;
    // Sections of the table as laid out; the header may already be ahead.
    auto laid_out = [rec](int s) { return s >= 0 && s < rec->sectionEntries; };
    // Scratch windows replace these two values below, so the section written may differ from the z
    // and t that were asked for.
    int plane = *z, time = *t;
    if (rec->scratch && *w >= 0 && *w < IW_MAX_WAVES && rec->waveState[*w]) {
        int planes = planes_of(info);
        WaveDisplayState& state = *rec->waveState[*w];
        // Still below the last plane: the write goes where it was asked, and topImage becomes the
        // number of planes up to and including this one.
        if (plane + 1 < planes) {
            state.topImage = plane + 1;
        } else if (plane < state.topImage) {
            // The ring is full: every plane moves down one, the oldest entry
            // becomes the last plane. A ring not wholly in the table is left
            // as it is, so that no entry is lost or held twice.
            for (int i = 0; i < planes; ++i)
                if (!laid_out(section_of(info, i, *w, 0, *p))) {
                    std::fprintf(stderr, "isiwrpas: no section table yet for plane %d\n", i);
                    return -1;
                }
            int first = section_of(info, 0, *w, 0, *p);
            // Saved first because the loop overwrites this entry with its first move.
            SectionNode* oldest = rec->sections[first];
            for (int i = 1; i < planes; ++i) {
                int from = section_of(info, i, *w, 0, *p);
                int to = section_of(info, i - 1, *w, 0, *p);
                // Only node pointers move, not pixels. The loop must run upward: each slot it
                // fills has already been emptied into the one below it.
                rec->sections[to] = rec->sections[from];
                for (auto* n : {static_cast<MemoryNode*>(rec->sections[to]->imageNode),
                                static_cast<MemoryNode*>(rec->sections[to]->bufferNode)})
                    if (n) n->section = to;
            }
            int last = section_of(info, planes - 1, *w, 0, *p);
            if (laid_out(last)) {
                // The oldest node is reused with its pixels and not cleared, so a patch smaller
                // than the section leaves old pixels around it.
                rec->sections[last] = oldest;
                if (oldest)
                    for (auto* n : {static_cast<MemoryNode*>(oldest->imageNode),
                                    static_cast<MemoryNode*>(oldest->bufferNode)})
                        if (n) n->section = last;
            }
            state.topImage = planes;
            plane = planes - 1;
        } else {
            // First use of the last plane: nothing has to move, and topImage now marks the ring as
            // full.
            state.topImage = planes;
            plane = planes - 1;
        }
        time = 0;
    }
    int section = section_of(info, plane, *w, time, *p);
    if (!laid_out(section) || !rec->sections[section]) {
        std::fprintf(stderr, "isiwrpas: error at sec #= %d\n", section);
        return -1;
    }
    if (!patch_fits(h, *columns, *rows, *x0, *x1, *y0, *y1)) return -1;
    SectionNode* node = rec->sections[section];
    // In this mode the section takes over the caller's memory instead of copying it. The buffer
    // must hold a whole section and stay valid as long as the section refers to it; the patch
    // limits are checked but not used to place the data.
    if (info.noCopy) {
        if (node->data && node->data != data) {
            // The old memory is given up only if it is not the block being passed in. The pointer
            // is tested again afterwards, so that memory is freed only if the node still holds it.
            IKRmImgMem(window, section, IW_RM_IMAGE);
            if (node->data) IWFreeSHM(node->data);
        }
        node->data = const_cast<void*>(data);
    } else {
        // The section is loaded first so that pixels outside the patch keep their values. If that
        // fails, a scratch window gets a fresh block of memory, while any other window reports the
        // error.
        if (!make_resident(window, section)) {
            if (!rec->scratch) return -1;
            node->data = IWAlcSHM(1, size_t(rec->sectionBytes));
            if (!node->data) return -1;
        }
        int mode = h.pixelMode;
        bool keep = *keep_mode != 0 && mode != 4;
        int pixel = rec->sectionBytes / (h.nx * h.ny);
        char* pixels = static_cast<char*>(node->data) + int64_t(*y0) * h.nx * pixel;
        // Mode 4 is copied as it stands whatever keep_mode says: its components are already 32-bit
        // floats, so both buffer layouts are the same.
        copy_patch(true, mode, keep || mode == 4, pixels, h.nx,
                   static_cast<char*>(const_cast<void*>(data)), *columns, *x0, *x1, *y1 - *y0 + 1);
    }
    // The copy in any file is now out of date, and source 0 stops isirdpas_ from reading it. This
    // must come after make_resident, which uses the old source to decide whether the section is
    // blank.
    node->source = 0;
    IKImgModified(window, section);
    *written = section;
    return 1;
}

}  // namespace

extern "C" {

int isiwrpas_(int* window_ptr, const void* data, int* columns, int* rows, int* x0, int* x1, int* y0,
              int* y1, int* z, int* w, int* t, int* p, int* keep_mode, int* display) {
    int section = -1;
    int rc = write_patch(*window_ptr, data, columns, rows, x0, x1, y0, y1, z, w, t, p, keep_mode,
                         &section);
    // The redraw comes after write_patch has returned and its lock object is gone. It uses the
    // section actually written, which for a scratch ring can differ from the one requested.
    if (rc == 1 && display && *display) {
        IKAlDisSec(*window_ptr, section);
        IKDisplay(*window_ptr);
    }
    return rc;
}

// Returns the highest topImage of all waves, which is a count and so one more than the last
// plane's index. The result is 0 if nothing is recorded and -1 without a window or waves.
int GetMaxSec(int window) {
    ImageWindowRecord* rec = window_slot(window);
    if (!rec || !rec->info) return -1;
    int waves = int16_t(rec->info->header.waveCount);
    if (waves <= 0) return -1;
    int top = 0;
    for (int w = 0; w < waves && w < IW_MAX_WAVES; ++w)
        if (rec->waveState[w] && rec->waveState[w]->topImage > top)
            top = rec->waveState[w]->topImage;
    return top;
}

}  // extern "C"

// Window attributes of the data path: section size, scratch ring, no-copy
// mode, attached and swap files, section pins and section statistics.

namespace {

using imwin::valid_window;

// The section's entry in the table as laid out (which may lag the header).
SectionNode* section_node(ImageWindowRecord* rec, int section) {
    // Accepts a null record, so callers can pass the result of valid_window directly and test only
    // the node.
    if (!rec || !rec->sections || section < 0 || section >= rec->sectionEntries) return nullptr;
    return rec->sections[section];
}

}  // namespace

namespace imwin {

// Loads the section under the session lock, marks it pinned and returns its pixels, or null on
// failure. The pointer is used after the lock object is gone, so callers should end with
// IKUnlockSec. The pin is a flag and not a count: one unlock undoes any number of pins.
void* pin_section(int window, int section, const char* failure) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return nullptr;
    SessionLock lock;
    if (!lock.held()) {
        std::fputs(failure, stderr);
        return nullptr;
    }
    SectionNode* node = section_node(rec, section);
    if (!node || !make_resident(window, section)) return nullptr;
    // A section without an image node has nothing to mark, but its data is still returned.
    if (auto* mem = static_cast<MemoryNode*>(node->imageNode)) mem->pinned = 1;
    return node->data;
}

}  // namespace imwin

extern "C" {

// Must be run again after the header's size or mode changes, because the patch functions derive
// the pixel size from sectionBytes. For 512 by 512 in mode 3 it stores 262144 pixels and 1048576
// bytes.
int IKSetMemSize(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    const ImageFileHeader& h = rec->info->header;
    int components = 1;
    int cb = component_bytes(h.pixelMode, &components);
    rec->sectionPixels = h.nx * h.ny;
    rec->sectionBytes = h.nx * h.ny * cb * components;
    return 1;
}

// Returns the number of ring planes per wave, or 0 for a window that is not scratch.
int IKRtScratchSize(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    return rec->scratch ? planes_of(*rec->info) : 0;
}

// The requested size is ignored; the result only tells whether the window is valid.
int IKAlScratchSize(int window, int) {
    return valid_window(window) ? 1 : -1;
}

// Empties the rings by resetting their counters; the pixels stay. The next write to the last plane
// then fills it without shifting the others.
int IKClrScr(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    if (rec->scratch)
        for (int w = 0; w < int(rec->info->header.waveCount) && w < IW_MAX_WAVES; ++w)
            if (rec->waveState[w]) rec->waveState[w]->topImage = 0;
    return 1;
}

int IKRtTopImgLoc(int window, int wave) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->scratch || wave < 0 || wave >= IW_MAX_WAVES || !rec->waveState[wave])
        return -1;
    return rec->waveState[wave]->topImage;
}

int IKRtNoCopy(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->info->noCopy : -1;
}

// Takes effect with the next write_patch, which then adopts the caller's memory instead of
// copying; sections already held are not touched.
int IKAlNoCopy(int window, int flag) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->info->noCopy = flag;
    return 1;
}

int IKAlFileFormat(int window, int value) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->info->fileFormat = value;
    return 1;
}

// Paths too long for the field are cut off without an error, as in IKAttachFile.
int IKAlCTFile(int window, const char* path) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !path) return -1;
    std::snprintf(rec->info->sourcePath, sizeof rec->info->sourcePath, "%s", path);
    rec->info->skipSourceCopy = 1;
    return 1;
}

int IKAttachFile(int window, const char* path) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !path) return -1;
    // A database path names no file on disk, so it skips both the access test and the check for
    // compression.
    bool database = strncasecmp(path, "vaultex:", 8) == 0;
    if (!database && access(path, R_OK) != 0) return -1;
    rec->readFromFile = 1;
    std::snprintf(rec->info->sourcePath, sizeof rec->info->sourcePath, "%s", path);
    rec->viewWindow = 1;
    std::snprintf(rec->attachedPath, sizeof rec->attachedPath, "%s", path);
    rec->attachedGzip = !database && CheckFileType(path) == 1 ? 1 : 0;
    rec->currentWave = 0;
    if (rec->waveState[0]) rec->waveState[0]->shownZ = rec->waveState[0]->shownT = 0;
    // Marks sections as held in the attached file, stopping at the table's end or the first empty
    // entry. Data already in memory is not dropped, and isirdpas_ still prefers it to the file.
    for (int s = 0; SectionNode* node = section_node(rec, s); ++s) node->source = 2;
    return 1;
}

void* IKLockSec(int window, int section) {
    return imwin::pin_section(window, section, "Failed to set IKLocSec lock.\n");
}

// Clears the pin set by pin_section. Returns -1 if the section has no image node, in which case no
// pin was set on it either.
int IKUnlockSec(int window, int section) {
    SectionNode* node = section_node(valid_window(window), section);
    auto* mem = node ? static_cast<MemoryNode*>(node->imageNode) : nullptr;
    if (!mem) return -1;
    mem->pinned = 0;
    return 1;
}

int IKRtSecMMM(int window, int section, int* min, int* max, int* mean) {
    SectionNode* node = section_node(valid_window(window), section);
    if (!node) return -1;
    // The int arguments receive the bits of a float, not a converted number: a minimum of 1.0
    // reads as 1065353216 if taken as an int. Callers must treat them as floats.
    std::memcpy(min, &node->min, sizeof(float));
    std::memcpy(max, &node->max, sizeof(float));
    std::memcpy(mean, &node->mean, sizeof(float));
    return 1;
}

int IKAlSecMMM(int window, int section, float min, float max, float mean) {
    SectionNode* node = section_node(valid_window(window), section);
    if (!node) return -1;
    node->min = min;
    node->max = max;
    node->mean = mean;
    return 1;
}

}  // extern "C"

extern "C" {

// The whole window goes to a temporary file beside the target (header,
// extended header, every section from wherever it is held), which then
// takes the target's name.
int IKSaveImage(int window, const char* path) {
    // Unlike most functions here, failure is reported as 0 and not as -1.
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->sections || !path) return 0;
    // The temporary file is placed in the target's directory because rename works only within one
    // file system. mkstemp fills in the six X characters, so the string must stay writable.
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        std::fprintf(stderr, "IKSaveImage: Could not open image swap file %s\nError is %s", path,
                     std::strerror(errno));
        return 0;
    }
    // The saved file takes the target's place with these permissions, readable and writable by its
    // owner only, whatever the old file had.
    fchmod(fd, 0600);
    auto put = [fd](const void* data, size_t bytes, double offset) {
        const char* p = static_cast<const char*>(data);
        size_t done = 0;
        while (done < bytes) {
            // pwrite may take only part of the data, so the loop continues from there at an
            // explicit offset, without relying on the file position.
            ssize_t n = pwrite(fd, p + done, bytes - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    };
    const ImageWindowInfo& info = *rec->info;
    int ext = info.header.extHeaderBytes > 0 ? info.header.extHeaderBytes : 0;
    bool ok = put(&info.header, sizeof info.header, 0);
    // If the header announces an extension but none is held, its space is still skipped in the
    // section offsets and reads back as zeros once later data is written.
    if (ok && ext > 0 && info.extHeader) ok = put(info.extHeader, size_t(ext), 1024);
    for (int s = 0; ok && s < info.header.sectionCount && rec->sections[s]; ++s) {
        // Taken afresh for each section and not for the whole save, so others can work between
        // sections; the file may then mix older and newer ones.
        SessionLock lock;
        if (!lock.held() || !make_resident(window, s)) {
            ok = false;
            break;
        }
        double offset = 1024.0 + ext + double(s) * rec->sectionBytes;
        ok = put(rec->sections[s]->data, size_t(rec->sectionBytes), offset);
        if (!ok)
            std::fprintf(stderr, "IKSaveImage: Could not seek to %.0lf\nError is %s", offset,
                         std::strerror(errno));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) ok = false;
    // The rename comes last and replaces the target in one step; until then the old file stays
    // untouched. After any failure the temporary file is removed.
    if (ok && rename(temporary.c_str(), path) != 0) ok = false;
    if (!ok) unlink(temporary.c_str());
    return ok ? 1 : 0;
}

}  // extern "C"
