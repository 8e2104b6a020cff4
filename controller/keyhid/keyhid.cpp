// The keypad wrapper (see keyhid.h).

#include "keyhid/keyhid.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ct_platform/hid.hpp"

namespace {

// Moves input reports from a read thread per open device to callers that poll by handle.
// EnumeratePIE stores the paths and report lengths, SetupInterfaceEx opens a stored path and
// starts read_loop, and read_loop fills the slot's last report and ring, which ReadLast and
// ReadData copy out under the slot's lock. EnumeratePIE therefore has to come before
// SetupInterfaceEx. The report lengths and the stop flag are shared by all slots, so a device lost
// on one handle makes ReadData return KEYHID_NO_DEVICE on every handle until a later set-up clears
// the flag.
constexpr int kSlots = 128;
// Equal indexes mean an empty ring, so five entries hold at most four reports.
constexpr int kRing = 5;
constexpr int kEntry = 68;
constexpr int kReport = 64;
// Reads wake this often so that a close can end the read thread.
constexpr int kReadTimeoutMs = 100;

struct Slot {
    int32_t mode = 0;
    ct::hid::Device* device = nullptr;
    char path[1024] = "";
    std::thread thread;
    std::atomic<bool> running{false};
    KeyhidDataCallback callback = nullptr;
    int32_t lastLength = 0;
    unsigned char last[kReport] = {};
    unsigned char ring[kRing][kEntry] = {};
    uint64_t writeIndex = 0, readIndex = 0;
    std::mutex lock;
};

Slot g_slots[kSlots];
int32_t g_readLength = 33;
int32_t g_writeLength = 36;
std::atomic<bool> g_stop{false};

bool valid(int32_t handle) {
    return handle >= 0 && handle < kSlots;
}

void read_loop(Slot* s) {
    g_stop = false;
    while (s->running && !g_stop) {
        // One byte longer than a report because the read lands at index 1, which leaves index 0 as
        // the leading 0.
        unsigned char buffer[kReport + 1] = {};
        int n = ct::hid::read(s->device, buffer + 1, kReport, kReadTimeoutMs);
        if (n == 0) continue;
        if (n < 0) {
            std::printf("Joystick::ReadDevice invalid read size: %d\n", n);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            g_stop = true;
            break;
        }
        // The report: the leading 0 and the first n - 1 bytes read.
        if (n == s->lastLength && std::memcmp(buffer, s->last, static_cast<size_t>(n)) == 0)
            continue;
        // The comparison above needs no lock: while this thread runs, nothing else writes the last
        // report.
        std::lock_guard<std::mutex> hold(s->lock);
        std::memcpy(s->last, buffer, static_cast<size_t>(n));
        s->lastLength = n;
        std::memset(s->ring[s->writeIndex], 0, kEntry);
        std::memcpy(s->ring[s->writeIndex], buffer, static_cast<size_t>(n));
        s->writeIndex = (s->writeIndex + 1) % kRing;
        // A full ring drops its oldest report. With readIndex 0 and writeIndex 4, the new report
        // goes into entry 4, writeIndex wraps to 0 and readIndex moves to 1, leaving entries 1 to
        // 4.
        if (s->writeIndex == s->readIndex) s->readIndex = (s->readIndex + 1) % kRing;
    }
}

void close_slot(Slot& s) {
    s.running = false;
    // The join comes before the close because the thread reads from the device. A thread that
    // ended by itself must be joined too, since assigning to a joinable std::thread terminates the
    // program.
    if (s.thread.joinable()) s.thread.join();
    ct::hid::close(s.device);
    s.device = nullptr;
}

}  // namespace

extern "C" {

// The caller's table needs room for up to kSlots rows; its size is not checked here.
int32_t EnumeratePIE(int32_t vendor, KeyhidDeviceInfo* table, int32_t* count) {
    *count = 0;
    for (const auto& d : ct::hid::enumerate()) {
        if (d.vendor != vendor) continue;
        // The report lengths follow the vendor's devices only.
        g_readLength = d.product == 0x0251 ? 15 : 33;
        g_writeLength = d.product == 0x0251 ? 9 : 36;
        if (*count >= kSlots) continue;
        KeyhidDeviceInfo& row = table[*count];
        row.productId = d.product;
        row.usage = d.usage;
        row.usagePage = d.usagePage;
        row.handle = *count;
        std::snprintf(g_slots[*count].path, sizeof g_slots[*count].path, "%s", d.path.c_str());
        ++*count;
    }
    return 0;
}

int32_t SetupInterfaceEx(int32_t handle) {
    if (!valid(handle)) return -1;
    Slot& s = g_slots[handle];
    close_slot(s);
    s.device = ct::hid::open(s.path);
    if (!s.device) return -1;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.writeIndex = s.readIndex = 0;
        s.lastLength = 0;
        // The last report is the new device's, not one of a device before.
        std::memset(s.last, 0, sizeof s.last);
    }
    // Set before the thread starts, or read_loop could find it false and end at once.
    s.running = true;
    // The thread clears the stop flag too; clearing it here keeps a read
    // right after the set-up from seeing a lost device of before.
    g_stop = false;
    try {
        s.thread = std::thread(read_loop, &s);
    } catch (...) {
        s.running = false;
        std::printf("Error creating Read Thread\n");
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

int32_t SetDataCallback(int32_t handle, int32_t mode, KeyhidDataCallback callback) {
    if (!valid(handle)) return 0;
    g_slots[handle].mode = mode;
    g_slots[handle].callback = callback;
    return 0;
}

int32_t ReadData(int32_t handle, unsigned char* buffer) {
    if (!valid(handle) || g_stop) return KEYHID_NO_DEVICE;
    Slot& s = g_slots[handle];
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.readIndex == s.writeIndex) return KEYHID_EMPTY;
    std::memcpy(buffer, s.ring[s.readIndex], static_cast<size_t>(g_readLength));
    s.readIndex = (s.readIndex + 1) % kRing;
    return KEYHID_OK;
}

// Takes nothing from the ring and ignores the stop flag, so the last report stays readable after a
// device is lost. It is all zeros until the first report after a set-up.
int32_t ReadLast(int32_t handle, unsigned char* buffer) {
    if (!valid(handle)) return KEYHID_NO_DEVICE;
    Slot& s = g_slots[handle];
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(buffer, s.last, static_cast<size_t>(g_readLength));
    return KEYHID_OK;
}

int32_t WriteData(int32_t handle, unsigned char* buffer) {
    if (!valid(handle)) return KEYHID_BAD_HANDLE;
    // The caller's buffer must hold the full write length, 9 or 36 bytes, however short the
    // command is.
    int n = ct::hid::write(g_slots[handle].device, buffer, static_cast<size_t>(g_writeLength));
    if (n < 0) return KEYHID_WRITE_FAILED;
    if (n != g_writeLength) return KEYHID_SHORT_WRITE;
    return KEYHID_OK;
}

int32_t ClearBuffer(int32_t handle) {
    if (!valid(handle)) return 0;
    Slot& s = g_slots[handle];
    std::lock_guard<std::mutex> hold(s.lock);
    // The last report is kept, so a device that goes on repeating it adds nothing to the emptied
    // ring.
    s.writeIndex = s.readIndex = 0;
    return 0;
}

int32_t GetReadLength() {
    return g_readLength;
}

void CloseInterface(int32_t handle) {
    if (valid(handle)) close_slot(g_slots[handle]);
}

void CleanupInterface(int32_t handle) {
    CloseInterface(handle);
}

}  // extern "C"
