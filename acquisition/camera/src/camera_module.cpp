// The camera module: start-up of the cameras, configuration before each
// acquisition, the last-image read and the module's keywords.
#include "camera/camera_module.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camera/averaged_exposures.h"
#include "camera/calibration.h"
#include "camera/lvcam.h"
#include "camera/scan_zwt.h"
#include "camera/scan_dorvin.h"
#include "camera/scan_zxi.h"
#include "camera/single_exposures.h"
#include "camera_internal.hpp"
#include "controller_client/pctalk.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "focus/focus.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"

// Keeps the cameras' records and settings and moves their images into shared memory. K3DCamInit
// registers the keywords, opens the cameras and fills gsCam; K3DCamConfigure then sends speed,
// gain, geometry and exposure to the camera library and has to succeed before an exposure is read.
// K3DCamReadSimple exposes and calls iReadCameraData, which picks a destination block, a
// calibration table and the bad-element list for the library's read. The blocks gwLastPic and
// gwLastPic2 hold the last image and the one before. Their sizes and ownership flags sit in
// g_state and have to change together with the pointers.
CamInfo* gsCam[K3DCAM_MAX_CAMERAS] = {};
// Negative until an image has been read. The library's read writes it through a pointer, and
// iLoadImageFromRefFile sets it from the section's header.
double gdLastImageTimeStamp = -1.0;

namespace {

// The module's whole private state in one struct, so that vK3DCamReset can return it to its start
// values with a single assignment. A new field needs a default here that means "not known yet".
struct ModuleState {
    // The library gets the address of this pointer, not the pointer, so a copy of it may not be
    // kept across library calls.
    uint16_t* buffer = nullptr;  // the camera buffer the library sizes
    int light_mode = 1;
    int emulated = 0;
    // Configuration cache: what K3DCamConfigure last sent (-1 unknown).
    int cached_camera = -1;
    // Set after the library accepted the value, so a refused speed or gain is sent again at the
    // next configuration.
    int cached_speed = -1;
    int cached_gain = -1;
    // Bit-depth memory.
    int bit_depth_camera = -1;
    // The depth last reported for each camera, 0 before the first report. It lets a change of
    // depth be told from a first reading.
    int refreshed_bits[K3DCAM_MAX_CAMERAS] = {};
    float target_min = 25.0f;
    float target_max = 4095.0f;
    // The made-up sensor reading of an emulated camera. It is seeded from the clock at the first
    // read and then grows by 1 with each read that uses it.
    double emulated_photosensor = 1.0;
    // The size the block was allocated with, which can exceed the current image. The reads compare
    // it with nx * ny to decide whether the block can be used again.
    long last_pic_pixels = 0;   // pixels of the gwLastPic block
    long last_pic2_pixels = 0;  // pixels of the gwLastPic2 block
    // gwLastPic, gwLastPic2 were read into a fresh buffer for a data window,
    // which took the buffer.
    bool last_pic_shown = false;
    bool last_pic2_shown = false;
    bool registered = false;
    float last_set_exposure = -1.0f;
    float shutter_min_time = -1.0f;  // K3D_SHUTTER_MIN_TIME, read on first use
};

ModuleState g_state;
// An empty entry sends its message to the form library instead.
K3DCamUi g_ui = {};

std::string vformat(const char* format, va_list args) {
    // Longer messages are cut to 2047 characters.
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

void ui_error(const char* text) {
    // The text goes through "%s" in the fallback, so a percent sign in it is printed and not read
    // as a format.
    if (g_ui.error)
        g_ui.error(text);
    else
        WMConfirmError("%s", text);
}

void ui_warning(const char* text) {
    if (g_ui.warning)
        g_ui.warning(text);
    else
        WMShowWarning("%s", text);
}

void ui_post_info(const char* text, int seconds) {
    if (g_ui.post_info)
        g_ui.post_info(text, seconds);
    else
        WMPostInfo(text, seconds);
}

// The attribute makes the compiler check the arguments against the format as it does for printf.
void ui_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ui_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    if (g_ui.log)
        g_ui.log(text.c_str());
    else
        WMLogMessage("%s", text.c_str());
}

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}
bool verbose_on() {
    return verbose && *verbose;
}

void set_status(int value) {
    if (cmd_status) *cmd_status = value;
}

// Dispatches a line and keeps the caller's status; true when the line's
// handler left its status at 1.
bool dispatch_keeping_status(const char* line) {
    // The handler of the line may overwrite cmd_status, so the value is saved first and put back
    // afterwards. A command that already failed with -1 can therefore still send an update line
    // without losing its failure.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    bool ok = CCDSendCommand(line, 1) == 1;
    if (cmd_status) *cmd_status = saved;
    return ok;
}

int current_camera() {
    return giCamNum ? *giCamNum : 1;
}

int number_of_cameras() {
    return giNumCams ? *giNumCams : 0;
}

// Camera numbers start at 1 and the array at 0. The result is null for a number out of range and
// also for a camera that has no record, so callers have to test it.
CamInfo* record_of(int camera) {
    if (camera < 1 || camera > K3DCAM_MAX_CAMERAS) return nullptr;
    return gsCam[camera - 1];
}

bool begins_with(const char* text, const char* prefix) {
    return text && !strncasecmp(text, prefix, std::strlen(prefix));
}

const char* first_camera_name() {
    return gcCamNames && gcCamNames[0] ? gcCamNames[0] : "";
}

// The pointer exists twice, as a global and in ccdstruct. Setting it here and in set_last_pic2
// keeps the two copies equal; a direct assignment to one would leave the other pointing at an old
// block.
void set_last_pic(uint16_t* pixels) {
    gwLastPic = pixels;
    if (ccdstruct) ccdstruct->gwLastPic = pixels;
}

void set_last_pic2(uint16_t* pixels) {
    gwLastPic2 = pixels;
    if (ccdstruct) ccdstruct->gwLastPic2 = pixels;
}

// What the image files take from the current camera.
int image_file_camera(ImageFileCamera* out) {
    // Fills in usable defaults first, so that without a camera record the caller still gets a
    // 16-bit description with gain 1. The record's values then replace them.
    std::memset(out, 0, sizeof *out);
    out->max_value = 65535.0f;
    out->bits = 16;
    out->gain = 1.0f;
    out->binning = giActiveBinning ? *giActiveBinning : 1;
    out->time_stamp = gdLastImageTimeStamp;
    out->chip_width = nx ? *nx : 0;
    out->chip_height = ny ? *ny : 0;
    out->binning_options = 1;
    const CamInfo* cam = record_of(current_camera());
    if (!cam) return 0;
    out->chip_width = cam->max_columns;
    out->chip_height = cam->max_rows;
    out->binning_options = std::max(cam->binning_limit, 1);
    out->bits = cam->bits_per_pixel > 0 ? cam->bits_per_pixel : 16;
    // The camera's own saturation value wins; without one it follows from the depth, so 12 bits
    // give 4095.
    out->max_value =
        cam->saturation_value > 0 ? cam->saturation_value : float(std::ldexp(1.0, out->bits) - 1.0);
    // gain_index counts from 1, so index 2 reads gains[1]. An index outside the list leaves the
    // gain at 1.
    if (cam->gain_index >= 1 && cam->gain_index <= cam->number_of_gains)
        out->gain = cam->gains[cam->gain_index - 1];
    std::snprintf(out->name, sizeof out->name, "%s", cam->type_name);
    std::snprintf(out->type, sizeof out->type, "%s", cam->chip_name);
    return 0;
}

void scanzwt_handler(void* args) {
    SCANZWT_com(static_cast<const char*>(args));
}
void scanzwt_hyper_handler(void* args) {
    SCANZWT_HYPER_com(static_cast<const char*>(args));
}

void display_rate_handler(void* args) {
    vDisplayRateMps_com(args);
}
// Null until vSetScanPKHandler is called; the SCANPK keyword does nothing until then.
int (*scanpk)(void*) = nullptr;
void scanpk_handler(void* args) {
    if (scanpk) scanpk(args);
}
void scanzxi_handler(void* args) {
    SCANZXI_com(args);
}
void scanzxi1_handler(void* args) {
    SCANZXI1_com(args);
}
void scanzxi2_handler(void* args) {
    SCANZXI2_com(args);
}
void dorvin_masr_handler(void* args) {
    DORVIN_MASR_com(args);
}
void dorvin_samr_handler(void* args) {
    DORVIN_SAMR_com(args);
}

// Paired with kCameraHandlers by position and ended by a null entry. A new keyword needs its
// handler at the same place in the other table.
const char* const kCameraKeywords[] = {"CCD",         "^CCD2",          "AVG",
                                       "^CAM1",       "^CAM3",          "DARK",
                                       "CCDSETUP",    "CAMTEST",        "CAMMEASUREPERF",
                                       "^GAIN2",      "^SPEED2",        "^DISPLAY_RATE_MPS",
                                       "BITTEST",     "CCDSHUT",        "FINDEXP",
                                       "SCANZWT",     "SCANPK",         "SCANZXI",
                                       "^SCANZXI1",   "^SCANZXI2",      "DORVIN_MASR",
                                       "DORVIN_SAMR", "^SCANZWT_HYPER", "^MEASURE_E_ADU",
                                       nullptr};

// CAMMEASUREPERF_com stands here twice because the last keyword shares it.
const KeywordHandler kCameraHandlers[] = {CCD_com,
                                          CCD2_com,
                                          AVG_com,
                                          CAM1_com,
                                          CAM3_com,
                                          DARK_com,
                                          CCDSETUP_com,
                                          CAMTEST_com,
                                          CAMMEASUREPERF_com,
                                          GAIN2_com,
                                          SPEED2_com,
                                          display_rate_handler,
                                          BITTEST_com,
                                          CCDSHUT_com,
                                          FINDEXP_com,
                                          scanzwt_handler,
                                          scanpk_handler,
                                          scanzxi_handler,
                                          scanzxi1_handler,
                                          scanzxi2_handler,
                                          dorvin_masr_handler,
                                          dorvin_samr_handler,
                                          scanzwt_hyper_handler,
                                          CAMMEASUREPERF_com,
                                          nullptr};
// Compares the lengths of the two tables and nothing else; two swapped entries would still
// compile.
static_assert(sizeof kCameraKeywords / sizeof kCameraKeywords[0] ==
              sizeof kCameraHandlers / sizeof kCameraHandlers[0]);

// Whether the illumination shutter named "TRANS" is the active one (only
// asked with two or more illumination shutters).
bool transmitted_light_active() {
    // With fewer than two shutters the answer is false without a look at the names, so calibration
    // is not held back on such a system.
    if (!iNumExShutters || *iNumExShutters < 2 || !cExSysNames || !iExShutterActive) return false;
    for (int i = 0; i < *iNumExShutters; i++) {
        if (cExSysNames[i] && !strcasecmp(cExSysNames[i], "TRANS") && iExShutterActive[i]) {
            if (verbose_on())
                std::printf("isCurrentShutterTrans: Current Shutter Found %s to be TRANS\n", "");
            return true;
        }
    }
    if (verbose_on())
        std::printf("isCurrentShutterTrans: Current Shutter Found %s to be TRANS\n", "NOT");
    return false;
}

// The calibration choice of a read: the active table when one applies,
// else NULL.
const CorrectionTable* calibration_choice() {
    const bool on = usecorf && *usecorf;
    // The index has to lie below both the fixed table limit and the number of tables loaded, and a
    // negative wavelength also rules calibration out. The shutter test stands last, so it runs,
    // and prints its message, only when the other conditions hold.
    const bool applies = on && actcorf && *actcorf >= 0 && *actcorf <= CCD_MAX_CORF - 1 && ncorf &&
                         *actcorf < *ncorf && corf && wavelength && *wavelength >= 0 &&
                         !transmitted_light_active();
    const CorrectionTable* table = applies ? &corf[*actcorf] : nullptr;
    // The read-out uses one offset and one slope per image pixel, so a table of another size would
    // be read at the wrong places or past its end. A 512 x 512 table is dropped for a 1024 x 1024
    // image, and the image stays uncalibrated.
    if (table &&
        (!table->offset || !table->inv_slope || !nx || !ny || table->nx != *nx || table->ny != *ny))
        table = nullptr;
    if (verbose_on()) {
        if (table)
            std::printf("Calibrating using table: %s\n", table->name ? table->name : "");
        else if (on)
            std::printf("Calibration requested, but no matching tables found\n");
        else
            std::printf("Calibration not being used for this image\n");
    }
    return table;
}

}  // namespace

namespace k3dcam {

void error(const char* text) {
    ui_error(text);
}
void warning(const char* text) {
    ui_warning(text);
}
void post_info(const char* text, int seconds) {
    ui_post_info(text, seconds);
}
void target_range(float* minimum, float* maximum) {
    // Either pointer may be null when the caller wants one end of the range.
    if (minimum) *minimum = g_state.target_min;
    if (maximum) *maximum = g_state.target_max;
}
float last_set_exposure() {
    return g_state.last_set_exposure;
}
void set_last_set_exposure(float exposure) {
    // The value is only remembered here; nothing is sent to the camera.
    g_state.last_set_exposure = exposure;
}

// What a failed allocation of a camera image says, in a dialog and on the
// error output.
constexpr const char* kNoImageMemory =
    "Insufficient shared memory for camera image.\n\nThe shared memory system may "
    "have become too fragmented.\nPlease stop and re-start Celestor to fix this "
    "condition.";
constexpr const char* kNoImageMemoryLine = "Insufficient shared memory for camera image!\n";

int ensure_last_pic(bool new_buffer) {
    return ensure_last_pic(new_buffer, kNoImageMemory, kNoImageMemoryLine);
}

void mark_last_pic_shown() {
    // From here on the block belongs to the data window, so later reads neither free it nor write
    // into it as the image before.
    g_state.last_pic_shown = true;
}

// A block of `pixels` for a camera read, which writes every pixel: not
// cleared first. NULL when not attached or the arena is full.
static uint16_t* frame_block(long pixels) {
    if (!IW_imwin_ptr) return nullptr;
    // A size of zero still asks for one pixel, so a null result means failure and not an empty
    // image. The block comes from the shared arena and goes back through IWFreeSHM, not free.
    return static_cast<uint16_t*>(
        SMMalloc(&IW_arena_ptr, size_t(pixels > 0 ? pixels : 1) * sizeof(uint16_t)));
}

int ensure_last_pic(bool new_buffer, const char* dialog, const char* diagnostic, bool cleared) {
    const long pixels = long(nx ? *nx : 0) * long(ny ? *ny : 0);
    // A last image smaller than the current size is never written past.
    if (new_buffer || !gwLastPic || g_state.last_pic_pixels < pixels) {
        const size_t bytes = size_t(pixels > 0 ? pixels : 1) * sizeof(uint16_t);
        if (verbose_on())
            std::fprintf(stderr, "iReadCameraData: Allocating %ld bytes for gwLastPic.\n",
                         long(bytes));
        auto* fresh =
            cleared
                ? static_cast<uint16_t*>(IWAlcSHM(int(pixels > 0 ? pixels : 1), sizeof(uint16_t)))
                : frame_block(pixels);
        // Nothing has been changed up to here, so after a failure the last image and the one
        // before are still valid.
        if (!fresh) {
            ui_error(dialog);
            std::fputs(diagnostic, stderr);
            return 1;
        }
        // The image before the last one goes, unless it was read for a data
        // window: the window keeps those pixels as a no-copy section and
        // frees them itself. The last one becomes it.
        if (gwLastPic2 && gwLastPic2 != gwLastPic && !g_state.last_pic2_shown)
            IWFreeSHM(gwLastPic2);
        // The last image moves to second place with its flag and size before the new block takes
        // over the first place. In the other order its pointer would be lost.
        set_last_pic2(gwLastPic);
        g_state.last_pic2_shown = g_state.last_pic_shown;
        g_state.last_pic2_pixels = g_state.last_pic_pixels;
        set_last_pic(fresh);
        // The new block starts as the module's own; iReadCameraData marks it as shown afterwards
        // when it was read for a window.
        g_state.last_pic_shown = false;
        g_state.last_pic_pixels = pixels;
    }
    return 0;
}

// The block a read that asks for no new buffer goes into, so that the last
// image becomes the image before once the read succeeds: the block of the
// image before when it is ours and large enough (the two blocks take turns),
// else a fresh one (`fresh` set). nullptr after the shared-memory dialog.
static uint16_t* spare_block(long pixels, bool* fresh) {
    *fresh = false;
    // The image before is overwritten only if no window owns it, it is not the last image itself
    // and it is large enough. Its pointer and size are left alone here; take_spare changes them
    // after a good read.
    if (gwLastPic2 && gwLastPic2 != gwLastPic && !g_state.last_pic2_shown &&
        g_state.last_pic2_pixels >= pixels)
        return gwLastPic2;
    // Given back unless the read fills it.
    uint16_t* block = frame_block(pixels);
    if (!block) {
        ui_error(kNoImageMemory);
        std::fputs(kNoImageMemoryLine, stderr);
        return nullptr;
    }
    *fresh = true;
    return block;
}

// Makes `block`, just read, the last image; the last one becomes the image
// before.
static void take_spare(uint16_t* block, long pixels, bool fresh) {
    // Kept aside because set_last_pic overwrites the global before set_last_pic2 needs the old
    // value.
    uint16_t* last = gwLastPic;
    if (fresh) {
        // A fresh block pushes the oldest image out, so that one is freed here unless a window
        // owns it.
        if (gwLastPic2 && gwLastPic2 != gwLastPic && !g_state.last_pic2_shown)
            IWFreeSHM(gwLastPic2);
        g_state.last_pic2_shown = g_state.last_pic_shown;
        g_state.last_pic2_pixels = g_state.last_pic_pixels;
        g_state.last_pic_shown = false;
        g_state.last_pic_pixels = pixels;
    } else {
        // Without a fresh block the two blocks just change places, and size and flag go with them.
        // The sizes are swapped and not set to the read's pixel count, so a block of 4194304
        // pixels that took an image of 1048576 is still known by its full size.
        std::swap(g_state.last_pic_pixels, g_state.last_pic2_pixels);
        std::swap(g_state.last_pic_shown, g_state.last_pic2_shown);
    }
    set_last_pic(block);
    set_last_pic2(last);
}

}  // namespace k3dcam

extern "C" {

void vK3DCamSetUi(const K3DCamUi* ui) {
    // The struct is copied, so the caller's own may go away afterwards. Null brings back the form
    // library's dialogs.
    g_ui = ui ? *ui : K3DCamUi{};
}

void vK3DCamReset(void) {
    std::free(g_state.buffer);
    // This also clears the registered flag, so the next K3DCamInit registers the keywords again,
    // and it forgets the cached settings and the shutter time. The buffer is freed before its
    // pointer is overwritten.
    g_state = ModuleState{};
    // The records are dropped, not freed.
    for (CamInfo*& cam : gsCam) cam = nullptr;
    gdLastImageTimeStamp = -1.0;
}

int iK3DCamIsEmulated(void) {
    return g_state.emulated;
}

uint16_t** ppK3DCamBuffer(void) {
    return &g_state.buffer;
}

void vSetScanPKHandler(int (*handler)(void* args)) {
    // Null turns the keyword back into one that does nothing.
    scanpk = handler;
}

int K3DCamInit(void) {
    // Registration comes before the cameras are opened, so the keywords exist even when opening
    // fails. The flag keeps a second call from registering them twice. The function returns -1
    // when registration fails, 1 when the cameras do not open and 0 otherwise.
    if (!g_state.registered) {
        if (K3DRegisterKeywords(ccdstruct, kCameraKeywords, kCameraHandlers) != 1) {
            std::fprintf(stderr, "K3DCam: unable to register functions\n");
            return -1;
        }
        g_state.registered = true;
    }
    if (!g_state.buffer) {
        // A small first block gives the library a real allocation to start from.
        g_state.buffer = static_cast<uint16_t*>(std::malloc(4));
        if (!g_state.buffer)
            std::fprintf(stderr, "K3DCam: unable to allocate pointer to buffer.\n");
    }
    g_state.light_mode = 1;
    LVCamSetVerbose(debug_on() ? 1 : 0);

    int delay = 0;
    const char* value = IWGetConfig("CAMERA_SHUTTER_OPEN_DELAY");
    // A missing entry, or one that does not start with a number, leaves the delay at its present
    // value.
    if (value && std::sscanf(value, "%d", &delay) == 1 && giCamShtrOpenDelay)
        *giCamShtrOpenDelay = delay;
    value = IWGetConfig("CAMERA_SHUTTER_CLOSE_DELAY");
    if (value && std::sscanf(value, "%d", &delay) == 1 && giCamShtrCloseDelay)
        *giCamShtrCloseDelay = delay;

    if (giCamNum) *giCamNum = 1;
    if (begins_with(first_camera_name(), "emulator")) {
        ui_post_info("Note: the CCD camera is being emulated.", 5);
        g_state.emulated = 1;
    }

    int count = 0;
    int rc = LVCamOpen(&count);
    if (debug_on()) std::printf("LVCamOpen: return code=%d\n", rc);
    if (rc != 0) {
        // With zero cameras the loops over the cameras do nothing, and the number checks of the
        // keywords refuse any camera.
        if (giNumCams) *giNumCams = 0;
        set_status(-1);
        return 1;
    }
    set_status(1);
    if (count > K3DCAM_MAX_CAMERAS) {
        std::printf("Warning: too many cameras.  Using only %d cameras.\n", K3DCAM_MAX_CAMERAS);
        // gsCam has K3DCAM_MAX_CAMERAS entries, so the loop below must not go beyond that.
        count = K3DCAM_MAX_CAMERAS;
    }
    if (giNumCams) *giNumCams = count;

    for (int n = 1; n <= count; n++) {
        // The camera being set up is made the current one because K3DCamConfigure refreshes the
        // bit depth and the target range for the current camera alone.
        if (giCamNum) *giCamNum = n;
        CamInfo* cam = nullptr;
        LVCamCheckCamera(n, &cam, "init_camera");
        gsCam[n - 1] = cam;
        // Passes -1 when there is no delay setting to take.
        LVCamSetShutterOpenDelay(n, giCamShtrOpenDelay ? *giCamShtrOpenDelay : -1);
        LVCamSetShutterCloseDelay(n, giCamShtrCloseDelay ? *giCamShtrCloseDelay : -1);
        // A camera without a record keeps its number, so those after it are not renumbered.
        if (!cam) continue;
        if (begins_with(cam->type_name, "CoolSnapHQ") ||
            begins_with(cam->type_name, "CoolSnap_HQ") || g_state.emulated) {
            if (cam->number_of_speeds > 1) {
                // The index counts from 1, so 2 selects speeds[1], the entry that the message
                // reports. The setting reaches the camera in K3DCamConfigure below.
                cam->speed_index = 2;
                ui_log("Setting CoolSnapHQ (cam %d) to %dKHz.\n", n, cam->speeds[1] / 1000);
            }
            if (cam->number_of_gains > 1) {
                cam->gain_index = 2;
                ui_log("Setting CoolSnapHQ (cam %d) to %.3fX gain\n", n, double(cam->gains[1]));
            }
        }
        K3DCamConfigure(n);
        // Stands after the configuration, which may have refreshed bits_per_pixel. A 14-bit camera
        // gets 16383.
        cam->saturation_value = float(std::ldexp(1.0, cam->bits_per_pixel) - 1.0);
        // A size of practically zero counts as not given and becomes 1, so the ratio taken below
        // is not zero.
        if (cam->pixel_size_x < 1e-4f) cam->pixel_size_x = 1.0f;
        if (cam->pixel_size_y < 1e-4f) cam->pixel_size_y = 1.0f;
        // Pixel sizes per lens: a missing entry follows camera 1's, scaled.
        if (n > 1 && gfPixSizes && giNumLenses && gsCam[0] && gsCam[0]->pixel_size_x > 0) {
            const int lenses = *giNumLenses;
            for (int lens = 0; lens < lenses; lens++) {
                // The table holds one row of lenses per camera: with 3 lenses, camera 2 and lens 1
                // are at 1 * 3 + 1 = 4. If camera 1 has 0.5 there and the pixel sizes are 9 and 6,
                // the missing entry becomes 0.5 * 9 / 6 = 0.75.
                float& size = gfPixSizes[(n - 1) * lenses + lens];
                if (size < 1e-4f)
                    size = gfPixSizes[lens] * (cam->pixel_size_x / gsCam[0]->pixel_size_x);
            }
        }
    }
    // The loop left the last camera current; the module starts with camera 1.
    if (giCamNum) *giCamNum = 1;
    set_last_pic(nullptr);
    set_last_pic2(nullptr);
    // The sizes go to zero along with the pointers, so the first read has to allocate.
    g_state.last_pic_pixels = g_state.last_pic2_pixels = 0;

    // Camera 1's bad elements, mapped to the current image while they are
    // replaced.
    int bad = 0;
    int* list = nullptr;
    LVCamReadBadPixList(1, &bad, &list);
    if (ccdstruct) {
        // Called with 0 before the old coordinates are freed, and again with iRmBadPix once the
        // new list is in place, so the mapping is not rebuilt from freed memory.
        iSetBadImageElements(0);
        std::free(ccdstruct->iBadCCDCoords);
        ccdstruct->iNumBadCCDCoords = bad > 0 ? bad : 0;
        // ccdstruct takes over the list and frees it at the next start-up. The global
        // iBadCCDCoords is a second pointer to the same memory and must not be freed.
        ccdstruct->iBadCCDCoords = bad > 0 ? list : nullptr;
        iBadCCDCoords = ccdstruct->iBadCCDCoords;
        if (bad <= 0) {
            // An empty list is not handed over, so it is freed here, and replacement is switched
            // off because there is nothing to replace.
            std::free(list);
            ccdstruct->iRmBadPix = 0;
        }
        iSetBadImageElements(ccdstruct->iRmBadPix);
    } else {
        std::free(list);
    }

    vSetImageFileCameraSource(image_file_camera);
    if (giIntensityOffset) *giIntensityOffset = K3DCamGetCameraValueOffset(1);
    if (debug_on()) std::printf("K3DCam: finished with initialization...\n");
    return 0;
}

// Sends the record's settings and the current geometry to one camera. It returns 0, or 1 with the
// status at -1 as soon as a step fails; the steps before that one stay in effect.
int K3DCamConfigure(int camera) {
    if (verbose_on()) vSetMainStatusf("Configuring cam %d... ", camera);
    set_status(1);
    CamInfo* cam = record_of(camera);
    if (!cam) {
        set_status(-1);
        return 1;
    }
    // The cache describes a single camera. Going from camera 1 to 2 and back therefore sends speed
    // and gain again each time, even if they are unchanged.
    if (camera != g_state.cached_camera) {
        g_state.cached_camera = camera;
        g_state.cached_speed = -1;
        g_state.cached_gain = -1;
    }
    if (cam->speed_index != g_state.cached_speed) {
        if (LVCamSetSpeed(camera, cam->speed_index) != 0) {
            set_status(-1);
            return 1;
        }
        g_state.cached_speed = cam->speed_index;
    }
    if (cam->gain_index != g_state.cached_gain) {
        if (LVCamSetGain(camera, cam->gain_index) != 0) {
            set_status(-1);
            return 1;
        }
        g_state.cached_gain = cam->gain_index;
    }
    // The temperature is sent for a lone camera that is not a network one. It is not cached, so it
    // goes out with each configuration.
    if (!begins_with(first_camera_name(), "network") && number_of_cameras() == 1) {
        if (LVCamSetTemp(camera, gfCCD_Degrees ? *gfCCD_Degrees : 0.0f) != 0) {
            set_status(-1);
            return 1;
        }
    }
    const int width = nx ? *nx : 512, height = ny ? *ny : 512;
    const int skip_x = giSkipX ? *giSkipX : 0, skip_y = giSkipY ? *giSkipY : 0;
    const int binning = giActiveBinning ? *giActiveBinning : 1;
    const int roi = giCCD_ROI_Type ? *giCCD_ROI_Type : 0;
    const float exposure = gfExposure ? *gfExposure : 1.0f;
    if (debug_on())
        std::printf("LVCamConfig: %d %d %d %d %d %d %d %f\n", width, height, skip_x, skip_y,
                    binning, binning, roi, double(exposure));
    // The buffer goes in by address because the library may replace it to fit the new geometry.
    // The same binning is used for both axes.
    if (LVCamConfig(camera, &g_state.buffer, width, height, skip_x, skip_y, exposure, binning,
                    binning, roi) != 0) {
        set_status(-1);
        return 1;
    }
    if (LVCamSetExp(camera, &g_state.buffer, g_state.light_mode, exposure) != 0) {
        ui_warning("Failed to set camera exposure");
        set_status(-1);
        return 1;
    }
    // The refresh asks about the current camera, so another camera keeps the depth it has. The
    // target range is computed after it to follow a changed depth: 14 bits give 25 to 16383. A
    // failed refresh does not fail the configuration.
    if (camera == current_camera()) {
        K3DCamRefreshCameraBitDepth();
        g_state.target_min = 25.0f;
        g_state.target_max = float(std::ldexp(1.0, cam->bits_per_pixel) - 1.0);
        if (verbose_on())
            std::printf("Configured camera target intensity min/max to %.2f %.2f...\n",
                        double(g_state.target_min), double(g_state.target_max));
    }
    if (verbose_on()) vSetMainStatusf("Done.\n");
    return 0;
}

int iSetCameraGain(int camera, int gain) {
    CamInfo* cam = record_of(camera);
    if (!cam) return -1;
    const int old = cam->gain_index;
    // A gain out of range leaves the old one in place, and the call still configures the camera
    // and can return 0. Callers that want an error have to check the number first, as
    // camera_number_command does.
    if (gain >= 1 && gain <= cam->number_of_gains) cam->gain_index = gain;
    // For a camera that is not current the new gain is just stored; its next configuration sends
    // it.
    if (camera == current_camera() && K3DCamConfigure(camera) != 0) {
        ui_error("Unable to change the camera gain.");
        cam->gain_index = old;
        return -1;
    }
    return 0;
}

int iSetCameraSpeed(int camera, int speed) {
    CamInfo* cam = record_of(camera);
    if (!cam) return 1;
    const int old = cam->speed_index;
    // Stored without a range check, so the caller has to pass a valid speed. Failure gives 1 here,
    // while iSetCameraGain gives -1.
    cam->speed_index = speed;
    if (camera == current_camera() && K3DCamConfigure(camera) != 0) {
        ui_error("Unable to change the camera speed.");
        cam->speed_index = old;
        return 1;
    }
    return 0;
}

int K3DCamRefreshCameraBitDepth(void) {
    // An emulated camera keeps the depth in its record, and the call counts as a success.
    if (g_state.emulated) return 1;
    const int camera = current_camera();
    CamInfo* cam = record_of(camera);
    char line[64];
    std::snprintf(line, sizeof line, "IC CAM_GETINFO,%d,%d", camera, 3);
    if (!dispatch_keeping_status(line)) return 0;
    int v[8];
    float f[6];
    // All fourteen values have to parse, though only v[6], the depth, is used, so a cut-off or
    // foreign reply is refused as a whole. The record then keeps its old depth.
    if (!gcPCResponse ||
        std::sscanf(gcPCResponse, "%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%f,%f,%f", &v[0], &v[1], &v[2],
                    &v[3], &v[4], &v[5], &v[6], &v[7], &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5]) < 14 ||
        v[6] < 1 || v[6] > 16) {
        // The depth gives the largest pixel value of 16-bit images.
        std::fprintf(stderr,
                     "K3DCamRefreshCameraBitDepth: invalid response querying camera bit depth.\n");
        return 0;
    }
    const int bits = v[6];
    if (camera >= 1 && camera <= K3DCAM_MAX_CAMERAS) {
        int& before = g_state.refreshed_bits[camera - 1];
        // A first reading is stored silently, since 0 means no depth is known. Going from 12 to 14
        // warns once, because the new depth is stored right after.
        if (before > 0 && before != bits) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "The camera has switched from %d to\n%d bits/pixel and may behave "
                          "differently.",
                          before, bits);
            ui_warning(text);
        }
        before = bits;
    }
    if (cam) {
        cam->bits_per_pixel = bits;
        // The saturation value follows the depth at once, so the two never disagree after a
        // refresh: 12 bits give 4095, 14 bits 16383.
        cam->saturation_value = float(std::ldexp(1.0, bits) - 1.0);
    }
    g_state.bit_depth_camera = camera;
    return 1;
}

int K3DCamGetCameraValueOffset(int camera) {
    char line[64];
    std::snprintf(line, sizeof line, "IC CAM_GETOFFSET,%d", camera);
    // Stays 0 when the command fails or the reply is empty, so callers cannot tell a failed query
    // from an offset of zero.
    int offset = 0;
    if (dispatch_keeping_status(line) && gcPCResponse && gcPCResponse[0]) {
        // A leading integer no int holds is no offset.
        errno = 0;
        // Reads up to the first character that is not part of a number, so a reply of "100,3"
        // gives 100. errno is cleared before because strtol sets it on overflow but does not reset
        // it on success.
        const long value = std::strtol(gcPCResponse, nullptr, 10);
        if (errno != ERANGE && value >= INT_MIN && value <= INT_MAX) offset = int(value);
    }
    if (debug_on()) std::printf("K3DCamGetCameraValueOffset: Camera Offset is %d\n", offset);
    return offset;
}

int iReadCameraData(int statistics, int new_buffer, int streamed) {
    iUnsavedImages = 1;
    // Without a new buffer the image still goes into a block of its own
    // (the two blocks take turns), so the last image stays the image
    // before it, and a failed read leaves both as they were.
    const long pixels = long(nx ? *nx : 0) * long(ny ? *ny : 0);
    uint16_t* destination = nullptr;
    bool spare = false, fresh = false;
    // This path needs a last image that is large enough. The first read and a grown image take the
    // other one, as does a read that asks for a new buffer.
    if (!new_buffer && gwLastPic && g_state.last_pic_pixels >= pixels) {
        destination = k3dcam::spare_block(pixels, &fresh);
        if (!destination) return 1;
        spare = true;
    } else {
        // Not cleared: the read fills it, and a failed one clears it below.
        if (k3dcam::ensure_last_pic(new_buffer != 0, k3dcam::kNoImageMemory,
                                    k3dcam::kNoImageMemoryLine, false) != 0)
            return 1;
        // Read after ensure_last_pic, which may just have replaced the block.
        destination = gwLastPic;
    }
    // Has to follow ensure_last_pic, which clears the flag for a new block and passes the old flag
    // on to the image before.
    if (new_buffer) g_state.last_pic_shown = true;
    // The raw copy belongs to an earlier image and would not match the new one.
    if (gwRawPic) {
        std::free(gwRawPic);
        gwRawPic = nullptr;
        if (ccdstruct) ccdstruct->gwRawPic = nullptr;
    }
    if (g_state.emulated && g_state.emulated_photosensor <= 1.0)
        g_state.emulated_photosensor = double(std::time(nullptr)) / 2000.0;

    const CorrectionTable* table = calibration_choice();
    const int correct = table ? 1 : 0;
    const float* dark = table ? table->offset : nullptr;
    const float* flat = table ? table->inv_slope : nullptr;
    const int camera = current_camera();
    double photosensor = 1.0;
    float maximum = 0, minimum = 0, mean = 0;
    const int flip = iFlipRotate ? *iFlipRotate : 0;
    // The count is zero while replacement is switched off, and the list pointer is then null as
    // well, so the read-out skips that step.
    const int bad = iNumBadImgElems && iRmBadPix && *iRmBadPix ? *iNumBadImgElems : 0;
    const int* bad_list = bad > 0 ? iBadImgElems : nullptr;
    int rc;
    if (streamed)
        rc = LVCamReadNext(camera, &g_state.buffer, destination, &maximum, &minimum, &mean, 100.0f,
                           &photosensor, &gdLastImageTimeStamp, dark, flat, bad, bad_list, correct,
                           statistics, flip, nullptr);
    else
        rc = LVCamRead(camera, &g_state.buffer, destination, &maximum, &minimum, &mean, 100.0f,
                       &photosensor, &gdLastImageTimeStamp, dark, flat, bad, bad_list, correct,
                       statistics, flip, nullptr);
    if (spare) {
        // A good read makes the spare block the last image. After a failed one a fresh block is
        // given back, while a reused one stays the image before.
        if (rc == 0)
            k3dcam::take_spare(destination, pixels, fresh);
        else if (fresh)
            IWFreeSHM(destination);
    } else if (rc != 0) {
        // The block is already the last image and was not cleared when it was allocated, so it is
        // zeroed here to keep leftover memory from being shown as a picture.
        std::memset(destination, 0, size_t(pixels > 0 ? pixels : 1) * sizeof(uint16_t));
    }
    if (gfMax) *gfMax = maximum;
    if (gfMin) *gfMin = minimum;
    if (gfMean) *gfMean = mean;

    float sensor = 1.0f;
    if (iUsePhotoSensor && *iUsePhotoSensor == 3 && photosensor >= -1.99) {
        if (g_state.emulated) {
            g_state.emulated_photosensor += 1.0;
            sensor = float(g_state.emulated_photosensor);
        } else {
            // Readings of 1 or less are reported as 1: 0.4 becomes 1.0, while 37.2 stays. The same
            // 1.0 is reported when the sensor is not in use.
            sensor = photosensor > 1.0 ? float(photosensor) : 1.0f;
        }
        if (debug_on()) std::printf("Photosensor meas.=%.2f\n", double(sensor));
    }
    if (gfPhotoSensorValue) *gfPhotoSensorValue = sensor;
    if (statistics) dispatch_keeping_status("UPDATEIMGSTATSGUI");
    return rc;
}

int K3DCamReadSimple(int dark, int statistics, int new_buffer, int streamed) {
    const int camera = current_camera();
    // Returns 1 for success and 0 for failure, the opposite of iReadCameraData. A dark image gets
    // its exposure time in the call, while a normal one runs with the time set by the last
    // configuration.
    if (dark) {
        if (LVCamDark(camera, &g_state.buffer, 0, gfExposure ? *gfExposure : 1.0f) != 0) {
            std::fprintf(stderr, "K3DCamReadSimple: Failed to get dark image\n");
            return 0;
        }
    } else if (LVCamExpose(camera, &g_state.buffer, 0) != 0) {
        std::fprintf(stderr, "K3DCamReadSimple: Failed to expose camera\n");
        return 0;
    }
    if (iReadCameraData(statistics, new_buffer, streamed) != 0) {
        std::fprintf(stderr, "K3DCamReadSimple: Failed to read camera image\n");
        return 0;
    }
    return 1;
}

void CCDSETUP_com(void*) {
    K3DCamConfigure(current_camera());
}

namespace {

// ^GAIN2 and ^SPEED2: "CAMNUM NUMBER".
void camera_number_command(const char* text, const char* word, bool gain) {
    int camera = 0, number = 0;
    char message[160];
    // The shortest valid text, such as "1 2", has three characters. Both numbers have to be there,
    // or the usage message appears.
    if (!text || std::strlen(text) <= 2 || std::sscanf(text, "%d %d", &camera, &number) != 2) {
        std::snprintf(message, sizeof message, "Syntax error, use: %s CAMNUM %s", word,
                      gain ? "GAINNUM" : "SPEEDNUM");
        ui_error(message);
        set_status(-1);
        return;
    }
    // The record is tested as well as the number, because a counted camera can lack one, and cam
    // is used below without another check.
    if (camera < 1 || camera > number_of_cameras() || !record_of(camera)) {
        std::snprintf(message, sizeof message, "%s: %d is an invalid camera number.\n", word,
                      camera);
        ui_error(message);
        set_status(-1);
        return;
    }
    const CamInfo* cam = record_of(camera);
    const int limit = gain ? cam->number_of_gains : cam->number_of_speeds;
    if (number < 1 || number > limit) {
        std::snprintf(message, sizeof message, "%s: %d is an invalid %s number.\n", word, number,
                      gain ? "gain" : "speed");
        ui_error(message);
        set_status(-1);
        return;
    }
    if (gain)
        iSetCameraGain(camera, number);
    else
        iSetCameraSpeed(camera, number);
    // The display is updated even if the change failed, so that it shows the restored value. The
    // status is kept, so a -1 from the configuration still reaches the caller.
    dispatch_keeping_status("UPDATESETTINGSGUI");
}

}  // namespace

void GAIN2_com(void* args) {
    camera_number_command(static_cast<const char*>(args), "GAIN2", true);
}

void SPEED2_com(void* args) {
    camera_number_command(static_cast<const char*>(args), "SPEED2", false);
}

void CCDSHUT_com(void*) {
    if (debug_on()) std::printf("K3DCam shutting down...\n");
    // Every camera's buffer is the module's one camera buffer.
    for (int n = 1; n <= number_of_cameras(); n++) LVCamClose(n, &g_state.buffer);
}

int iLoadImageFromRefFile(FileInfo* record) {
    if (!record || !record->isOpen) return -1;
    // A record can be open while its stream is closed; the stream is then reopened first.
    if (!record->streamOpen && iReopenFileStream(record) != 0) return -1;
    const int panels = std::max(iGetMacroNumPanels(), 1);
    // Goes back one full set of nz * nw * panels sections from the number saved. With nz 10, nw 2
    // and one panel, 45 saved sections give section 25. With 15 saved the result is -5, and the
    // load is refused because there is no earlier set.
    const int section = record->framesSaved - record->nz * record->nw * panels;
    if (section < 0 || k3dcam::ensure_last_pic(false) != 0) return -1;
    const int stream = record->stream;
    // Only a section of the last image's size and pixel width fits it.
    int mode = -1, width = 0, height = 0;
    IMRtMode(stream, &mode);
    IMRtXY(stream, &width, &height);
    if ((mode != 1 && mode != 6) || width != (nx ? *nx : 0) || height != (ny ? *ny : 0)) return -1;
    IMAlCon(stream, 0);
    if (IMPosn(stream, section, 0) != 0 || IMRdSec(stream, gwLastPic) != 0) {
        // A failed read puts the stream back at the record's own section, so the next user of the
        // file does not start from the wrong place.
        IMPosn(stream, std::max(record->imageNumber, 0), 0);
        return -1;
    }
    // The file's header says how many values a section carries.
    int int_count = 0, float_count = 0;
    IMRtExHdrSize(stream, &int_count, &float_count);
    // One element more than the header asks for, so the arrays have storage even when a count is
    // zero.
    std::vector<int> ints(size_t(std::max(int_count, 0)) + 1, 0);
    std::vector<float> floats(size_t(std::max(float_count, 0)) + 1, 0.0f);
    if (IMRtExHdr(stream, section, ints.data(), floats.data()) == 0) {
        // Values the section lacks or that are no numbers, and an exposure
        // the camera cannot take, stay as they were.
        auto have = [&](int i) { return i < float_count && std::isfinite(floats[size_t(i)]); };
        auto take = [&](float* to, int i) {
            if (to && have(i)) *to = floats[size_t(i)];
        };
        // The header holds the time counted from the start of the experiment. Adding the start
        // time makes it comparable with the stamp of a camera read.
        if (have(1)) gdLastImageTimeStamp = double(floats[1]) + dGetExperimentStartTime();
        take(gfPhotoSensorValue, 0);
        take(gfMin, 5);
        take(gfMax, 6);
        take(gfMean, 7);
        const CamInfo* cam = record_of(current_camera());
        const float exposure = have(8) ? floats[8] : 0.0f;
        // Without a camera record there are no limits to test, and any positive exposure is taken.
        // A missing value counts as 0 and is refused.
        if (exposure > 0.0f &&
            (!cam || (exposure >= cam->min_exposure && exposure <= cam->max_exposure)))
            take(gfExposure, 8);
    }
    IMPosn(stream, std::max(record->imageNumber, 0), 0);
    iUnsavedImages = 1;
    return 0;
}

float fGetShutterMinTime(void) {
    // Negative means not read yet. A configured 0 is valid and is remembered too, so the setting
    // is looked up once until vK3DCamReset.
    if (g_state.shutter_min_time < 0.0f) {
        float value = 0.035f;
        IWGetConfigFloat2("K3D_SHUTTER_MIN_TIME", &value, 0.035f);
        // A time that is no number or negative bounds no exposure.
        g_state.shutter_min_time = std::isfinite(value) && value >= 0.0f ? value : 0.035f;
    }
    return g_state.shutter_min_time;
}

void vSetCameraNoiseFilterMode(int camera, int mode) {
    // The variable's presence is enough, whatever its value.
    if (std::getenv("K3D_IGNORE_CMOS_BLINK_CORRECTION")) return;
    char command[64];
    // Camera 1 with mode 2 gives "CAM_SET_NOISEFILTERMODE,1,2;". The reply is received but not
    // examined, so the caller does not learn whether the camera took the mode.
    std::snprintf(command, sizeof command, "CAM_SET_NOISEFILTERMODE,%d,%d;", camera, mode);
    char reply[PC_REPLY_SIZE] = "";
    iPCCommand(command, reply, 0);
}

}  // extern "C"
