// The scale-record file: up to 100 display scalings, one per image file
// name, kept least recently stored first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/notes.hpp"

namespace {

// Holds the whole record file in one global ScaleFile. WMOpenSclFile loads it, WMGetSclRec and
// WMSaveSclRec work on that copy alone, and WMCloseSclFile writes it back, so a saved record
// reaches the disk only at the close. A record stays in its slot while it is in use; recency lives
// apart, in the first count entries of order. The image name at the start of each record is its
// key.
struct ScaleFile {
    int32_t count = 0;
    int32_t order[WM_SCALE_RECORDS] = {};
    unsigned char records[WM_SCALE_RECORDS][WM_SCALE_RECORD_SIZE] = {};
    // 0 stands for no open file, so the functions below accept only descriptors above 0.
    int fd = 0;
};
// The fixed file offsets rest on these sizes: 4 bytes of count and 400 of order put the records at
// byte 404, and slot 2 at 404 + 2 * 340 = 1084.
static_assert(sizeof(ScaleFile::order) == 400);
static_assert(sizeof(ScaleFile::records[0]) == 340);

ScaleFile g_scale;

// The part after the last "/"; false for a path without one.
bool base_name(const char* path, std::string* name) {
    if (!path) return false;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    *name = slash + 1;
    return true;
}

const char* stored_name(int slot) {
    return reinterpret_cast<const char*>(g_scale.records[slot]);
}

// The order list must name each slot in use once.
bool order_valid() {
    bool seen[WM_SCALE_RECORDS] = {};
    for (int i = 0; i < g_scale.count; i++) {
        int32_t s = g_scale.order[i];
        // In-range entries without a repeat must name every slot: with a count of 3, 2,0,1 passes
        // and 2,2,0 fails.
        if (s < 0 || s >= g_scale.count || seen[s]) return false;
        seen[s] = true;
    }
    return true;
}

bool write_all(int fd, const void* data, size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    // pwrite may take only part of the data, so the loop goes on from where it stopped. A size of
    // 0 succeeds without writing.
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, offset);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

extern "C" {

int WMOpenSclFile(void) {
    std::string folder;
    if (!formkit::settings_folder(&folder)) return 0;
    if (g_scale.fd > 0) close(g_scale.fd);
    g_scale = ScaleFile{};
    int fd = open((folder + "/scale_db").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 1) return 0;
    g_scale.fd = fd;
    int32_t count = 0;
    if (pread(fd, &count, 4, 0) == 4) {
        // A file that does not hold what its count says starts empty.
        if (count < 0 || count > WM_SCALE_RECORDS ||
            pread(fd, g_scale.order, sizeof g_scale.order, 4) != ssize_t(sizeof g_scale.order) ||
            pread(fd, g_scale.records, size_t(count) * WM_SCALE_RECORD_SIZE, 404) !=
                ssize_t(size_t(count) * WM_SCALE_RECORD_SIZE)) {
            count = 0;
        }
        g_scale.count = count;
        if (!order_valid()) {
            // Only the recency is lost here; the records stay and rank by slot number.
            for (int i = 0; i < WM_SCALE_RECORDS; i++) g_scale.order[i] = i < count ? i : 0;
        }
        // Names are read as C strings, so each needs a terminator inside its field.
        for (int i = 0; i < count; i++) g_scale.records[i][WM_SCALE_NAME_SIZE - 1] = 0;
        return 1;
    }
    write_all(fd, &g_scale.count, 4, 0);
    write_all(fd, g_scale.order, sizeof g_scale.order, 4);
    return 1;
}

int WMGetSclRec(const char* image_path, void* record) {
    std::string name;
    if (g_scale.fd <= 0 || !record || !base_name(image_path, &name) || name.empty()) return 0;
    for (int slot = 0; slot < g_scale.count; slot++) {
        const char* s = stored_name(slot);
        if (std::strncmp(s, name.c_str(), name.size()) != 0) continue;
        // Equal so far means the stored name has at least this many characters, so the index is
        // within it. "scan1" finds "scan1.tif" but not "scan10.tif".
        char next = s[name.size()];
        if (next != '\0' && next != '.') continue;
        std::memcpy(record, g_scale.records[slot], WM_SCALE_RECORD_SIZE);
        return 1;
    }
    return 0;
}

int WMSaveSclRec(const char* image_path, const void* record) {
    std::string name;
    if (g_scale.fd <= 0 || !record || !base_name(image_path, &name) || name.empty() ||
        name.size() >= WM_SCALE_NAME_SIZE)
        return 0;
    int slot = -1;
    // Unlike the lookup, saving needs the full name to match, so "scan1" and "scan1.tif" get
    // separate records.
    for (int i = 0; i < g_scale.count && slot < 0; i++)
        if (name == stored_name(i)) slot = i;
    int n = g_scale.count;
    if (slot >= 0) {
        int at = 0;
        while (at < n && g_scale.order[at] != slot) at++;
        // Closes the gap and puts the slot last: storing slot 0 again turns 2,0,1 into 2,1,0.
        for (; at + 1 < n; at++) g_scale.order[at] = g_scale.order[at + 1];
        g_scale.order[n - 1] = slot;
    } else if (n < WM_SCALE_RECORDS) {
        slot = n;
        g_scale.order[n] = slot;
        g_scale.count = n + 1;
    } else {
        // With all slots taken, the least recently stored record gives up its slot.
        slot = g_scale.order[0];
        std::memmove(g_scale.order, g_scale.order + 1, (WM_SCALE_RECORDS - 1) * sizeof(int32_t));
        g_scale.order[WM_SCALE_RECORDS - 1] = slot;
    }
    std::memcpy(g_scale.records[slot], record, WM_SCALE_RECORD_SIZE);
    // Must follow the record copy, which would otherwise replace the key with the caller's bytes.
    std::memcpy(g_scale.records[slot], name.c_str(), name.size() + 1);
    return 1;
}

int WMCloseSclFile(void) {
    if (g_scale.fd <= 0) return -1;
    bool ok =
        write_all(g_scale.fd, &g_scale.count, 4, 0) &&
        write_all(g_scale.fd, g_scale.order, sizeof g_scale.order, 4) &&
        write_all(g_scale.fd, g_scale.records, size_t(g_scale.count) * WM_SCALE_RECORD_SIZE, 404);
    int result = close(g_scale.fd);
    g_scale.fd = 0;
    return ok ? result : -1;
}

}  // extern "C"
