// The camera table of the camera layer: driver creation and opening, the
// per-camera dispatch, the base behaviour of LVCamDriver, version text and
// sleep.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "mc770/lvcam.h"
#include "mc770/lvcam_emulator.h"
#include "pco_edge_driver.h"
#include "pvcam_driver.h"

namespace {

// Slots of the driver-object table: the driver types 1..3, then one slot
// per camera for an installed driver.
constexpr int kInstalledSlot = LVCAM_DRIVER_TYPES;
// Camera n's installed driver lives in slot kInstalledSlot + n - 1, so a slot number below
// kInstalledSlot means a driver shared by type and a higher one means a driver private to one
// camera.
constexpr int kSlots = LVCAM_DRIVER_TYPES + LVCAM_MAX_CAMERAS;

// Process-wide state behind all the functions here. For camera n, entry n - 1 of driverType picks
// a slot in drivers, and the same entry of driverIndex is the number by which that driver knows
// the camera. The table owns the objects in both drivers and installed.
struct Table {
    // Holds a slot number rather than strictly a type: LVCamDrvOpen stores kInstalledSlot + n here
    // for a camera with an installed driver.
    int driverType[LVCAM_MAX_CAMERAS] = {};
    int driverIndex[LVCAM_MAX_CAMERAS] = {1, 1, 1, 1, 1, 1, 1, 1};
    LVCamDriver* drivers[kSlots] = {};
    LVCamDriver* installed[LVCAM_MAX_CAMERAS] = {};  // waiting for the next LVCamDrvOpen
    int verbose = 0;
    int saturationCheck = 1;
    // When set, it replaces builtin_driver for the shared types; installed drivers do not go
    // through it.
    std::function<LVCamDriver*(int)> factory;
};

// The local static is built on the first call, so the table is ready even when another file's
// static initialisers use it.
Table& table() {
    static Table t;
    return t;
}

// The caller owns the returned object. A null result is passed over by open_slot, so an unknown
// type costs only its own cameras and the other types still open.
LVCamDriver* builtin_driver(int type) {
    if (type == LVCAM_DRIVER_EMULATOR) return new EmulatorDriver();
    if (type == LVCAM_DRIVER_PCOEDGE) return new PCOEdgeDriver();
    if (type == LVCAM_DRIVER_PVCAM) return new PVCamDriver();
    std::fprintf(stderr, "LVCamDrvOpen: no driver for camera driver type %d in this build.\n",
                 type);
    return nullptr;
}

// Clearing each pointer makes a second call harmless and makes lookup() fail for every camera. The
// driverType entries stay as they are, so the null slot is what marks a camera as having no
// driver.
void destroy_drivers() {
    Table& t = table();
    for (auto& d : t.drivers) {
        delete d;
        d = nullptr;
    }
}

// Stores the driver in its slot, opens it and adds its count to *total; a
// driver whose Open fails is destroyed.
void open_slot(int slot, LVCamDriver* driver, int* total) {
    Table& t = table();
    if (!driver) return;
    // The slot is filled before Open runs, so LVCamDrvCameraOfDriver can already match this object
    // if it is called during opening.
    t.drivers[slot] = driver;
    int count = 0;
    if (driver->Open(&count) != 0) {
        delete driver;
        t.drivers[slot] = nullptr;
        return;
    }
    *total += count;
}

// Driver object and index of a camera number; false when it has none.
bool lookup(int camera, LVCamDriver** driver, int* index) {
    if (camera < 1 || camera > LVCAM_MAX_CAMERAS) return false;
    const Table& t = table();
    int type = t.driverType[camera - 1];
    // Type 0 means no driver, and the range test has to come before the slot is read. The outputs
    // are written only on success, so callers preset them.
    if (type < 1 || type >= kSlots || !t.drivers[type]) return false;
    *driver = t.drivers[type];
    *index = t.driverIndex[camera - 1];
    return true;
}

// Runs `call(driver, index)` for the camera; 1 with a message when the
// camera has no driver.
template <typename Call>
int dispatch(const char* name, int camera, Call&& call) {
    LVCamDriver* driver = nullptr;
    int index = 0;
    if (!lookup(camera, &driver, &index)) {
        std::fprintf(stderr, "%s: camera %d has no driver.\n", name, camera);
        return LVCAM_FAILURE;
    }
    // The driver's own return value is passed on unchanged, so a result of 1 can come from the
    // driver as well as from the missing-driver branch.
    return call(driver, index);
}

}  // namespace

// ---- LVCamDriver base behaviour ----

LVCamDriver::~LVCamDriver() {
    // A driver that never called NewRecords has a null array, which the loop condition covers;
    // entries already removed by DeleteCamRecord are null, and deleting those does nothing.
    for (int i = 0; records && i < slots_; ++i) delete records[i];
    delete[] records;
    records = nullptr;
}

// Indexes are 1-based, so index 1 reads records[0]. Null is returned for an index out of range,
// for an array not yet allocated and for an empty entry, and callers must test for it.
LVCamDrvInfo* LVCamDriver::FindCamRecord(int index) const {
    if (!records || index < 1 || index > slots_) return nullptr;
    return records[index - 1];
}

// Frees the previous records first, so any pointer obtained from them is dead after this call.
void LVCamDriver::NewRecords(int slots) {
    for (int i = 0; records && i < slots_; ++i) delete records[i];
    delete[] records;
    // The trailing parentheses zero the array; without them FindCamRecord and the destructor would
    // read indeterminate pointers.
    records = new LVCamDrvInfo*[slots]();
    slots_ = slots;
}

// Only the one entry is emptied. The array keeps its size, so the other cameras keep their
// indexes.
void LVCamDriver::DeleteCamRecord(int index) {
    if (!records || index < 1 || index > slots_) return;
    delete records[index - 1];
    records[index - 1] = nullptr;
}

int LVCamDriver::GetExp(int index, float* exposure) {
    LVCamDrvInfo* record = nullptr;
    if (LVCamDrvCheckCamera(index, &record, "LVCamGetExp") != 0) return LVCAM_INVALID_CAMERA;
    LVCamDrvInfo* own = records ? GetCamRecord(index) : nullptr;
    // With no record, or a null pointer, *exposure keeps its old value and the result is still
    // LVCAM_OK.
    if (own && exposure) *exposure = own->exposure;
    return LVCAM_OK;
}

// One frame is the default for a driver that does not override this; LVCamDrvFramesKept gives the
// same answer for a camera without a driver.
int LVCamDriver::FramesKept(int) {
    return 1;
}

// Both forms fail in the base, unlike the hooks further down that accept the call, so a caller can
// tell that the clear mode was not set.
int LVCamDriver::SetClrMode(int, int, float, int) {
    return LVCAM_FAILURE;
}
int LVCamDriver::SetClrMode(int, int) {
    return LVCAM_FAILURE;
}
// The flag is dropped here; a driver that cares about it has to override this three-argument form.
int LVCamDriver::SetGain(int index, int gain, int) {
    return SetGain(index, gain);
}

// Mode 0 does not wait. Mode 1 returns as soon as a reading bit or the done bit is set, and any
// other mode waits for the done bit alone.
int LVCamDriver::Wait(int index, int mode) {
    if (mode == 0) return LVCAM_OK;
    const int awaited =
        mode == 1 ? LVCAM_STATUS_READING | LVCAM_STATUS_READING_2 | LVCAM_STATUS_READOUT_DONE
                  : LVCAM_STATUS_READOUT_DONE;
    int status = GetStatus(index);
    while ((status & awaited) == 0 && (status & LVCAM_STATUS_READOUT_DONE) == 0) {
        // Polls about once per millisecond, so the wait does not spin on GetStatus.
        LVCamSleep(1000);
        status = GetStatus(index);
    }
    return LVCAM_OK;
}

int LVCamDriver::SpareHook(int) {
    return LVCAM_OK;
}
int LVCamDriver::SetFlag(int, void*, int) {
    if (LVCamDrvGetVerbose()) std::printf("SetFlag:\n");
    return LVCAM_OK;
}

// The base accepts the call and does nothing, as do the sequence and row hooks below, so LVCAM_OK
// is no proof that a driver supports the feature.
int LVCamDriver::SetTriggerMode(int, int, int) {
    return LVCAM_OK;
}
int LVCamDriver::StartImageGrabSequence(int) {
    return LVCAM_OK;
}
int LVCamDriver::StopImageGrabSequence(int) {
    return LVCAM_OK;
}
int LVCamDriver::FinishRowMode(int, int, int) {
    return LVCAM_OK;
}
int LVCamDriver::StartRowMode(int, int, void*, int, double) {
    return LVCAM_OK;
}

// The limits come from the camera's record, which the driver must have filled in. Either output
// may be null, and on failure neither is written.
int LVCamDriver::GetMinMaxExpTime(int index, float* shortest, float* longest) {
    const LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) return LVCAM_FAILURE;
    if (shortest) *shortest = r->minExp;
    if (longest) *longest = r->maxExp;
    return LVCAM_OK;
}

// LVCamDrvGetNumCameras sums these counts and LVCamDrvClose destroys all drivers when the sum
// falls below 1, so a driver using this base version must keep count in step with its open
// cameras.
int LVCamDriver::GetNumCameras(int* number) {
    if (number) *number = count;
    return LVCAM_OK;
}

int LVCamDriver::GetNumGains(int index, int* number) {
    const LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) return LVCAM_FAILURE;
    if (number) *number = r->numGains;
    return LVCAM_OK;
}

// Writing 0 gives the caller a defined delay even when the driver has no such setting.
int LVCamDriver::GetShutterCloseDelay(int, float* delay) {
    if (delay) *delay = 0.0f;
    return LVCAM_OK;
}
int LVCamDriver::GetShutterOpenDelay(int, float* delay) {
    if (delay) *delay = 0.0f;
    return LVCAM_OK;
}
// The value is not stored, so with the base versions the matching getter still reports 0
// afterwards.
int LVCamDriver::SetShutterCloseDelay(int, float) {
    return LVCAM_OK;
}
int LVCamDriver::SetShutterOpenDelay(int, float) {
    return LVCAM_OK;
}

int LVCamDriver::GetRollShtrSweepTime(int, double* time) {
    if (time) *time = 0.0;
    return LVCAM_OK;
}

// Fails by default, so a driver that can deliver further frames must override it; no output is
// touched.
int LVCamDriver::ReadNext(int, void**, uint16_t*, float*, float*, float*, void*, const float*,
                          const float*, float, float, int, const int*, int, int, int, int*, void*) {
    return LVCAM_FAILURE;
}
int LVCamDriver::ReadRow(int, uint16_t*, int) {
    return LVCAM_OK;
}

int LVCamDriver::SetBinMethod(int index, int bin_method, int sw_bin_method, int tx_bin_method) {
    // count limits the index to open cameras, while the record lookup below covers an entry that
    // is missing all the same.
    if (index < 1 || index > count) {
        std::fprintf(stderr, "SetBinMethod: camera number is %d, but must be >0 and <%d,\n", index,
                     count);
        return LVCAM_FAILURE;
    }
    LVCamDrvInfo* r = FindCamRecord(index);
    if (!r) return LVCAM_FAILURE;
    r->binMethod = bin_method;
    r->swBinMethod = sw_bin_method;
    r->txBinMethod = tx_bin_method;
    return LVCAM_OK;
}
int LVCamDriver::SetClear(int, int, int, int) {
    return LVCAM_OK;
}

int LVCamDriver::BackupBadPixelList(int) {
    return LVCAM_OK;
}
int LVCamDriver::UpdateBadPixelList(int, int) {
    return LVCAM_OK;
}
int LVCamDriver::SetBadPixelCorrectionMode(int, int) {
    return LVCAM_OK;
}
int LVCamDriver::GetBadPixelListInfo(int) {
    return LVCAM_OK;
}
int LVCamDriver::SetNoiseFilterMode(int, int) {
    return LVCAM_OK;
}
int LVCamDriver::GetNoiseFilterMode(int) {
    return LVCAM_OK;
}
int LVCamDriver::SetFan(int, int, int) {
    return LVCAM_OK;
}
int LVCamDriver::GetFanStatus(int) {
    return LVCAM_OK;
}
int LVCamDriver::SetPowerDownMode(int, int) {
    return LVCAM_OK;
}
int LVCamDriver::GetPowerDownMode(int) {
    return LVCAM_OK;
}

extern "C" {

// ---- camera table ----

int LVCamDrvOpen(int* total, const int* types) {
    Table& t = table();
    // The old drivers go first, so pointers handed out earlier by LVCamDrvGetDriver are invalid
    // once this runs.
    destroy_drivers();
    int counters[LVCAM_DRIVER_TYPES] = {};
    // Each camera gets the next index within its type: types PVCAM, emulator, PVCAM give indexes
    // 1, 1 and 2. An installed driver overrides the requested type, always sees its camera as
    // index 1 and uses up no number of the shared types.
    for (int n = 0; n < LVCAM_MAX_CAMERAS; ++n) {
        if (t.installed[n]) {
            t.driverType[n] = kInstalledSlot + n;
            t.driverIndex[n] = 1;
            continue;
        }
        int type = types ? types[n] : 0;
        // An unknown type is treated as no driver, which also keeps the counters index within
        // bounds.
        if (type < 0 || type >= LVCAM_DRIVER_TYPES) type = LVCAM_DRIVER_NONE;
        t.driverType[n] = type;
        t.driverIndex[n] = ++counters[type];
    }
    int opened = 0;
    // One object per type serves all cameras of that type, and only types that were asked for are
    // created. The loop relies on the type constants running without gaps from PVCAM to the
    // emulator.
    for (int type = LVCAM_DRIVER_PVCAM; type <= LVCAM_DRIVER_EMULATOR; ++type) {
        if (counters[type] < 1) continue;
        open_slot(type, t.factory ? t.factory(type) : builtin_driver(type), &opened);
    }
    for (int n = 0; n < LVCAM_MAX_CAMERAS; ++n) {
        // Taking the pointer out of installed hands ownership to the slot, so it is not deleted
        // twice. An installation therefore serves one open; a later LVCamDrvOpen goes back to the
        // types it is given.
        LVCamDriver* driver = std::exchange(t.installed[n], nullptr);
        if (driver) open_slot(kInstalledSlot + n, driver, &opened);
    }
    if (total) *total = opened;
    // Opening succeeds if at least one camera opened, even when another driver failed, so callers
    // should compare the total with what they asked for.
    return opened <= 0 ? LVCAM_FAILURE : LVCAM_OK;
}

int LVCamDrvClose(int camera, void** image_buffer) {
    int result = dispatch("LVCamDrvClose", camera,
                          [&](LVCamDriver* d, int i) { return d->Close(i, image_buffer); });
    // Drivers are shared, so the objects must survive until no camera is open in any of them.
    // After the last close, calls for every camera report a missing driver until the next
    // LVCamDrvOpen.
    if (LVCamDrvNumOpenCameras() < 1) destroy_drivers();
    return result;
}

int LVCamDrvGetNumCameras(int* total) {
    int sum = 0;
    for (LVCamDriver* d : table().drivers) {
        if (!d) continue;
        // Preset to 0 for each driver, so one that leaves the value unwritten adds nothing to the
        // sum.
        int count = 0;
        d->GetNumCameras(&count);
        sum += count;
    }
    if (total) *total = sum;
    return LVCAM_OK;
}

int LVCamDrvNumOpenCameras() {
    int total = 0;
    LVCamDrvGetNumCameras(&total);
    return total;
}

// The table keeps ownership; the pointer is valid until the drivers are destroyed by a close of
// the last camera, a new open or a reset.
LVCamDriver* LVCamDrvGetDriver(int camera) {
    LVCamDriver* driver = nullptr;
    int index = 0;
    return lookup(camera, &driver, &index) ? driver : nullptr;
}

LVCamDrvInfo* LVCamDrvGetInfo(int camera) {
    LVCamDriver* driver = nullptr;
    int index = 0;
    // The array is tested first because GetCamRecord is meant to be called only once the driver
    // has allocated its records.
    if (!lookup(camera, &driver, &index) || !driver->records || index < 1) return nullptr;
    return driver->GetCamRecord(index);
}

int LVCamDrvCheckCamera(int camera, LVCamDrvInfo** record, const char* caller) {
    // The upper bound is the number of cameras open across all drivers, not LVCAM_MAX_CAMERAS:
    // with two open, camera 3 is rejected.
    int open = LVCamDrvNumOpenCameras();
    if (camera < 1 || camera > open) {
        std::fprintf(stderr, "%s: camera number is %d, but must be >0 and <%d,\n",
                     caller ? caller : "LVCamDrvCheckCamera", camera, open);
        return LVCAM_FAILURE;
    }
    LVCamDrvInfo* info = LVCamDrvGetInfo(camera);
    // Past the range check the output is written even when no record was found, so it may be set
    // to null along with the failure result; a bad number leaves it untouched.
    if (record) *record = info;
    return info ? LVCAM_OK : LVCAM_FAILURE;
}

// The reverse of lookup(): it goes from type and index back to the camera number. Without a match
// it returns 1, so 1 does not prove that the pair exists.
int LVCamDrvCameraNumber(int driver_type, int driver_index) {
    const Table& t = table();
    for (int n = 0; n < LVCAM_MAX_CAMERAS; ++n)
        if (t.driverType[n] == driver_type && t.driverIndex[n] == driver_index) return n + 1;
    return 1;
}

// Matches by object instead of type, which also finds installed drivers, whose slot number differs
// from camera to camera. It falls back to 1 as well.
int LVCamDrvCameraOfDriver(const LVCamDriver* driver, int driver_index) {
    const Table& t = table();
    for (int n = 0; n < LVCAM_MAX_CAMERAS; ++n) {
        int type = t.driverType[n];
        // The bounds on type must come before t.drivers[type] is read.
        if (type >= 1 && type < kSlots && driver && t.drivers[type] == driver &&
            t.driverIndex[n] == driver_index)
            return n + 1;
    }
    return 1;
}

int LVCamDrvSetVerbose(int flag) {
    table().verbose = flag;
    return LVCAM_OK;
}

int LVCamDrvGetVerbose() {
    return table().verbose;
}

int LVCamSetSaturationCheck(int flag) {
    table().saturationCheck = flag;
    return LVCAM_OK;
}

int LVCamGetSaturationCheck() {
    return table().saturationCheck;
}

// The buffer must hold at least 128 bytes; longer text is cut off but still terminated. Null names
// are printed as empty strings, since a null must not reach %s.
char* LVCamFormatVersion(char* text, const char* driver_name, const char* version, int build) {
    if (!text) return text;
    std::snprintf(text, 128, "%.2f, Build: %d, Type: %s %s", LVCAM_LAYER_VERSION, build,
                  driver_name ? driver_name : "", version ? version : "");
    return text;
}

// Rounds down to whole milliseconds with a minimum of one: 2500 becomes 2 ms, while 300, 0 and
// negative values become 1 ms.
void LVCamSleep(int microseconds) {
    int ms = microseconds / 1000;
    if (ms < 1) ms = 1;
    // Seconds and nanoseconds are split because nanosleep rejects a nanosecond part of a full
    // second or more: 1500000 microseconds give 1 s and 500000000 ns.
    timespec delay{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into delay, so
    // the loop continues with the rest instead of starting over.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// ---- dispatch ----

#define LVCAM_DISPATCH(name, call) \
    return dispatch(#name, camera, [&](LVCamDriver* d, int i) { return d->call; })

// In these wrappers the macro supplies the whole return statement. It needs a parameter called
// camera, and i is the driver's own index: if camera 3 is the second emulator camera, the driver
// receives 2. The first macro argument is the name printed when there is no driver.
int LVCamDrvGetExp(int camera, float* exposure) {
    LVCAM_DISPATCH(LVCamDrvGetExp, GetExp(i, exposure));
}
int LVCamDrvSetClrModeRows(int camera, int rows, float exposure, int method) {
    LVCAM_DISPATCH(LVCamDrvSetClrModeRows, SetClrMode(i, rows, exposure, method));
}
int LVCamDrvSetClrMode(int camera, int method) {
    LVCAM_DISPATCH(LVCamDrvSetClrMode, SetClrMode(i, method));
}
int LVCamDrvSetGain(int camera, int gain) {
    LVCAM_DISPATCH(LVCamDrvSetGain, SetGain(i, gain));
}
int LVCamDrvSetGainFlag(int camera, int gain, int flag) {
    LVCAM_DISPATCH(LVCamDrvSetGainFlag, SetGain(i, gain, flag));
}
int LVCamDrvSpareHook(int camera) {
    LVCAM_DISPATCH(LVCamDrvSpareHook, SpareHook(i));
}
int LVCamDrvSetFlag(int camera, void* data, int flag) {
    LVCAM_DISPATCH(LVCamDrvSetFlag, SetFlag(i, data, flag));
}

// Written out because dispatch() returns an int; here a missing driver gives a null pointer, which
// callers must check before printing.
char* LVCamDrvGetVersion(int camera) {
    LVCamDriver* driver = nullptr;
    int index = 0;
    if (!lookup(camera, &driver, &index)) {
        std::fprintf(stderr, "LVCamDrvGetVersion: camera %d has no driver.\n", camera);
        return nullptr;
    }
    return driver->GetVersion(index);
}

int LVCamDrvConfig(int camera, void** image_buffer, int nx, int ny, int skip_x, int skip_y,
                   int bin_x, int bin_y, int roi_type, float exposure) {
    LVCAM_DISPATCH(LVCamDrvConfig, Config(i, image_buffer, nx, ny, skip_x, skip_y, bin_x, bin_y,
                                          roi_type, exposure));
}
int LVCamDrvDark(int camera, void** image_buffer, float exposure, int flag) {
    LVCAM_DISPATCH(LVCamDrvDark, Dark(i, image_buffer, exposure, flag));
}
int LVCamDrvExpose(int camera, void** image_buffer, int mode) {
    LVCAM_DISPATCH(LVCamDrvExpose, Expose(i, image_buffer, mode));
}
int LVCamDrvSetTriggerMode(int camera, int mode, int frames) {
    LVCAM_DISPATCH(LVCamDrvSetTriggerMode, SetTriggerMode(i, mode, frames));
}
int LVCamDrvStartImageGrabSequence(int camera) {
    LVCAM_DISPATCH(LVCamDrvStartImageGrabSequence, StartImageGrabSequence(i));
}
int LVCamDrvStopImageGrabSequence(int camera) {
    LVCAM_DISPATCH(LVCamDrvStopImageGrabSequence, StopImageGrabSequence(i));
}
int LVCamDrvFinishRowMode(int camera, int a, int b) {
    LVCAM_DISPATCH(LVCamDrvFinishRowMode, FinishRowMode(i, a, b));
}
int LVCamDrvGetClear(int camera, int* pre_clear, int* clear_cycles, int* post_clear) {
    LVCAM_DISPATCH(LVCamDrvGetClear, GetClear(i, pre_clear, clear_cycles, post_clear));
}
int LVCamDrvGetGain(int camera, int gain, float* value) {
    LVCAM_DISPATCH(LVCamDrvGetGain, GetGain(i, gain, value));
}
int LVCamDrvGetMinMaxExpTime(int camera, float* shortest, float* longest) {
    LVCAM_DISPATCH(LVCamDrvGetMinMaxExpTime, GetMinMaxExpTime(i, shortest, longest));
}
int LVCamDrvGetNumGains(int camera, int* count) {
    LVCAM_DISPATCH(LVCamDrvGetNumGains, GetNumGains(i, count));
}
int LVCamDrvGetShutterCloseDelay(int camera, float* delay) {
    LVCAM_DISPATCH(LVCamDrvGetShutterCloseDelay, GetShutterCloseDelay(i, delay));
}
int LVCamDrvGetShutterOpenDelay(int camera, float* delay) {
    LVCAM_DISPATCH(LVCamDrvGetShutterOpenDelay, GetShutterOpenDelay(i, delay));
}
int LVCamDrvGetStatus(int camera) {
    LVCAM_DISPATCH(LVCamDrvGetStatus, GetStatus(i));
}
// Goes around dispatch() so that a camera without a driver quietly counts as keeping one frame,
// with no message.
int LVCamDrvFramesKept(int camera) {
    LVCamDriver* driver = nullptr;
    int index = 0;
    return lookup(camera, &driver, &index) ? driver->FramesKept(index) : 1;
}
int LVCamDrvGetTemp(int camera, float* temperature) {
    LVCAM_DISPATCH(LVCamDrvGetTemp, GetTemp(i, temperature));
}
int LVCamDrvGetRollShtrSweepTime(int camera, double* time) {
    LVCAM_DISPATCH(LVCamDrvGetRollShtrSweepTime, GetRollShtrSweepTime(i, time));
}
// Many neighbouring parameters share a type, so a swapped pair in the forwarded call would still
// compile; keep the order equal to that of Read.
int LVCamDrvRead(int camera, void** image_buffer, uint16_t* image, float* maximum, float* minimum,
                 float* mean, void* unused6, const float* dark, const float* slope, float bias,
                 float offset, int bad_count, const int* bad_list, int correct, int statistics,
                 int transform, int* saturated, void* unused17) {
    LVCAM_DISPATCH(LVCamDrvRead, Read(i, image_buffer, image, maximum, minimum, mean, unused6, dark,
                                      slope, bias, offset, bad_count, bad_list, correct, statistics,
                                      transform, saturated, unused17));
}
int LVCamDrvReadNext(int camera, void** image_buffer, uint16_t* image, float* maximum,
                     float* minimum, float* mean, void* unused6, const float* dark,
                     const float* slope, float bias, float offset, int bad_count,
                     const int* bad_list, int correct, int statistics, int transform,
                     int* saturated, void* unused17) {
    LVCAM_DISPATCH(
        LVCamDrvReadNext,
        ReadNext(i, image_buffer, image, maximum, minimum, mean, unused6, dark, slope, bias, offset,
                 bad_count, bad_list, correct, statistics, transform, saturated, unused17));
}
int LVCamDrvReadRow(int camera, uint16_t* row, int flag) {
    LVCAM_DISPATCH(LVCamDrvReadRow, ReadRow(i, row, flag));
}
int LVCamDrvSetBinMethod(int camera, int bin_method, int sw_bin_method, int tx_bin_method) {
    LVCAM_DISPATCH(LVCamDrvSetBinMethod, SetBinMethod(i, bin_method, sw_bin_method, tx_bin_method));
}
int LVCamDrvSetClear(int camera, int pre_clear, int clear_cycles, int post_clear) {
    LVCAM_DISPATCH(LVCamDrvSetClear, SetClear(i, pre_clear, clear_cycles, post_clear));
}
int LVCamDrvSetExp(int camera, void** image_buffer, float exposure, int force) {
    LVCAM_DISPATCH(LVCamDrvSetExp, SetExp(i, image_buffer, exposure, force));
}
int LVCamDrvSetReadoutMode(int camera, int mode) {
    LVCAM_DISPATCH(LVCamDrvSetReadoutMode, SetReadoutMode(i, mode));
}
int LVCamDrvSetShutterCloseDelay(int camera, float delay) {
    LVCAM_DISPATCH(LVCamDrvSetShutterCloseDelay, SetShutterCloseDelay(i, delay));
}
int LVCamDrvSetShutterOpenDelay(int camera, float delay) {
    LVCAM_DISPATCH(LVCamDrvSetShutterOpenDelay, SetShutterOpenDelay(i, delay));
}
int LVCamDrvSetSpeed(int camera, int speed) {
    LVCAM_DISPATCH(LVCamDrvSetSpeed, SetSpeed(i, speed));
}
int LVCamDrvSetTemp(int camera, float set_point) {
    LVCAM_DISPATCH(LVCamDrvSetTemp, SetTemp(i, set_point));
}
int LVCamDrvStartRowMode(int camera, int a, void* data, int shutter, double value) {
    LVCAM_DISPATCH(LVCamDrvStartRowMode, StartRowMode(i, a, data, shutter, value));
}
int LVCamDrvBackupBadPixelList(int camera) {
    LVCAM_DISPATCH(LVCamDrvBackupBadPixelList, BackupBadPixelList(i));
}
int LVCamDrvUpdateBadPixelList(int camera, int task) {
    LVCAM_DISPATCH(LVCamDrvUpdateBadPixelList, UpdateBadPixelList(i, task));
}
int LVCamDrvSetBadPixelCorrectionMode(int camera, int mode) {
    LVCAM_DISPATCH(LVCamDrvSetBadPixelCorrectionMode, SetBadPixelCorrectionMode(i, mode));
}
int LVCamDrvGetBadPixelListInfo(int camera) {
    LVCAM_DISPATCH(LVCamDrvGetBadPixelListInfo, GetBadPixelListInfo(i));
}
int LVCamDrvSetNoiseFilterMode(int camera, int mode) {
    LVCAM_DISPATCH(LVCamDrvSetNoiseFilterMode, SetNoiseFilterMode(i, mode));
}
int LVCamDrvGetNoiseFilterMode(int camera) {
    LVCAM_DISPATCH(LVCamDrvGetNoiseFilterMode, GetNoiseFilterMode(i));
}
int LVCamDrvSetFan(int camera, int mode, int value) {
    LVCAM_DISPATCH(LVCamDrvSetFan, SetFan(i, mode, value));
}
int LVCamDrvGetFanStatus(int camera) {
    LVCAM_DISPATCH(LVCamDrvGetFanStatus, GetFanStatus(i));
}
int LVCamDrvSetPowerDownMode(int camera, int mode) {
    LVCAM_DISPATCH(LVCamDrvSetPowerDownMode, SetPowerDownMode(i, mode));
}
int LVCamDrvGetPowerDownMode(int camera) {
    LVCAM_DISPATCH(LVCamDrvGetPowerDownMode, GetPowerDownMode(i));
}

#undef LVCAM_DISPATCH

}  // extern "C"

// ---- tests and benches ----

int LVCamDrvInstallDriver(int camera, LVCamDriver* driver) {
    // A null driver changes nothing, so one installed earlier for this camera stays waiting.
    if (!driver) {
        std::fprintf(stderr, "LVCamDrvInstallDriver: no driver given for camera %d.\n", camera);
        return LVCAM_FAILURE;
    }
    if (camera < 1 || camera > LVCAM_MAX_CAMERAS) {
        std::fprintf(stderr, "LVCamDrvInstallDriver: camera number is %d, but must be 1 to %d.\n",
                     camera, LVCAM_MAX_CAMERAS);
        // The function owns the driver from the call on, even when it fails, so the caller must
        // not use or delete it after a bad camera number.
        delete driver;
        return LVCAM_FAILURE;
    }
    Table& t = table();
    // Replaces a driver still waiting for the same camera. Drivers already open are not affected;
    // the new one comes into use at the next LVCamDrvOpen.
    delete t.installed[camera - 1];
    t.installed[camera - 1] = driver;
    return LVCAM_OK;
}

// Takes effect at the next LVCamDrvOpen, which calls it once for each shared type requested and
// takes ownership of the result. Returning null leaves that type without a driver, and an empty
// function brings the built-in drivers back.
void LVCamDrvSetDriverFactory(std::function<LVCamDriver*(int driver_type)> factory) {
    table().factory = std::move(factory);
}

// Puts the table back to its initial values, including drivers that were installed but never
// opened, so that one test cannot affect the next.
void LVCamDrvReset() {
    Table& t = table();
    destroy_drivers();
    for (auto& d : t.installed) {
        delete d;
        d = nullptr;
    }
    // destroy_drivers() leaves these entries alone, so they are cleared here; otherwise
    // LVCamDrvCameraNumber would still match the old assignment.
    for (int n = 0; n < LVCAM_MAX_CAMERAS; ++n) {
        t.driverType[n] = LVCAM_DRIVER_NONE;
        t.driverIndex[n] = 1;
    }
    t.verbose = 0;
    t.saturationCheck = 1;
    t.factory = nullptr;
}

#if defined(MC770_BENCH_CAMERA)
// The bench driver takes the place of camera 1 only, and LVCamDrvOpen must follow before it is
// used.
int LVCamInstallBenchDriver() {
    return LVCamDrvInstallDriver(1, LVCamNewBenchDriver());
}
#endif
