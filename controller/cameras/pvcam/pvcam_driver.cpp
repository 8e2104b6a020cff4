// PVCamDriver: opening the PVCAM cameras, configuration, exposures,
// sequences, status and read-out, temperature, speeds and clearing.

#include "pvcam_driver.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../src/lvcam_internal.h"
#include "ct_platform/timing.hpp"
#include "mc770/pcidio.h"

namespace pvcam {

namespace {

// Sequence buffers are mappings of their own, page-aligned like a DMA
// buffer; sanitizer builds take them from the heap, whose bounds they check.
unsigned char* map_sequence(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    // Unlike the mapping below, this memory does not come zeroed. Both ways give null on failure,
    // which is what SetTriggerMode tests for.
    return static_cast<unsigned char*>(std::malloc(bytes));
#else
    // An anonymous mapping reads as zeros, and its pages are provided on first touch. mmap reports
    // failure as MAP_FAILED, which is not null, so the next line translates it for callers that
    // test the pointer.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
#endif
}

// The byte count must be the one the buffer was mapped with, since munmap needs the length; that
// is why the state keeps a size beside each sequence pointer. A null buffer is ignored, so callers
// need no check of their own.
void unmap_sequence(unsigned char* buffer, std::size_t bytes) {
    if (!buffer) return;
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    std::free(buffer);
#else
    ::munmap(buffer, bytes);
#endif
}

}  // namespace

// One state serves all cameras and is created on first use. Just the handles are kept per camera,
// by its number from 1; the region, exposure mode, buffers and sequence flags are shared, so a
// call for one camera changes what a later call for another one finds there.
DriverState& state() {
    static DriverState s;
    return s;
}

// Releases the three buffers before the state is overwritten, as their pointers and sizes exist
// nowhere else. The retry pause factor is carried over because it is a setting and not a result of
// opening cameras. Camera handles are forgotten here, not closed.
void reset_state() {
    DriverState& s = state();
    std::free(s.frameBuffer);
    unmap_sequence(s.sequenceBuffer, s.sequenceBytes);
    unmap_sequence(s.spareSequence, s.spareBytes);
    const int sleep = s.retrySleepUs;
    s = DriverState{};
    s.retrySleepUs = sleep;
}

// Turns the library's current error code into text, so it belongs directly after the failed call.
// The returned pointer is to a shared buffer that the next call overwrites: print it or copy it at
// once.
const char* error_text() {
    DriverState& s = state();
    pl_error_message(pl_error_code(), s.errorText);
    return s.errorText;
}

}  // namespace pvcam

namespace {

using pvcam::error_text;
using pvcam::state;

// Seconds as whole milliseconds, kept inside the library's field (a time
// that is not a number gives 0).
std::uint32_t to_ms(float seconds) {
    // Adding 0.5 rounds to the nearest millisecond: 0.0006 s gives 0.6 + 0.5 = 1.1 and so 1, while
    // 0.0004 s gives 0.9 and so 0.
    const double ms = static_cast<double>(seconds) * 1000.0 + 0.5;
    // Written as a negated comparison because every ordered comparison with not-a-number is false;
    // "ms <= 0.0" would let it through to the cast.
    if (!(ms > 0.0)) return 0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}
// The 16-bit variant for shutter delays cuts off fractions where to_ms rounds: 0.0257 s becomes
// 25. Times of 65.535 s and more are held at 65535 so that the cast cannot go out of range.
std::uint16_t to_ms16(float seconds) {
    const double ms = static_cast<double>(seconds) * 1000.0;
    if (!(ms > 0.0)) return 0;
    return ms >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(ms);
}

// Converts the record's coordinates, which count from 1, to the library's, which count from 0,
// with both ends inclusive: columns 1 to 2048 become 0 to 2047. It fills the shared region that
// setup_seq passes on, so it must run after the record's coordinates are computed and before the
// next setup.
void region_from(const LVCamDrvInfo* r) {
    rgn_type& g = state().region;
    g.s1 = static_cast<std::uint16_t>(r->x1 - 1);
    g.s2 = static_cast<std::uint16_t>(r->x2 - 1);
    g.sbin = static_cast<std::uint16_t>(r->bx);
    g.p1 = static_cast<std::uint16_t>(r->y1 - 1);
    g.p2 = static_cast<std::uint16_t>(r->y2 - 1);
    g.pbin = static_cast<std::uint16_t>(r->by);
}

// Sets the camera up for a number of exposures of the one shared region. The exposure mode is read
// from the state, so callers change s.exposureMode before calling. On success frameSize holds the
// bytes of the whole sequence, not of one frame, and SetTriggerMode sizes its buffer by it.
bool setup_seq(int index, int exposures, float seconds) {
    pvcam::DriverState& s = state();
    return pl_exp_setup_seq(s.handles[index], static_cast<std::uint16_t>(exposures), 1, &s.region,
                            static_cast<std::int16_t>(s.exposureMode), to_ms(seconds),
                            &s.frameSize) != 0;
}

// Runs `call` under the retry rule: after a failed first attempt its
// message, then attempts 2 to `attempts`, each after its retry line and
// pause. False after the last attempt failed (the final messages printed).
// The pauses are real time for the camera to recover; on a test clock,
// which they never moved, they are left out.
template <typename Call>
bool with_retries(Call&& call, const char* first, const char* retry, int pause_ms,
                  const char* final1, const char* final2 = nullptr,
                  int attempts = pvcam::kRetryAttempts) {
    // The message arguments are printf formats with fixed places: `first` takes the error text,
    // `retry` the error text and the attempt number, `final2` the error text. `final1` is printed
    // as plain text. With attempts = 3 the call is made at most three times, with a pause before
    // the second and third.
    if (call()) return true;
    std::fprintf(stderr, first, error_text());
    for (int attempt = 2; attempt <= attempts; ++attempt) {
        std::fprintf(stderr, retry, error_text(), attempt);
        // The state's factor scales the pause, and 0 turns it off: a pause of 30 with factor 1
        // asks LVCamSleep for 30000.
        if (state().retrySleepUs && !ct::timing::test_clock_active())
            LVCamSleep(pause_ms * 1000 * state().retrySleepUs);
        if (call()) return true;
    }
    std::fprintf(stderr, "%s", final1);
    if (final2) std::fprintf(stderr, final2, error_text());
    return false;
}

// Keeps the sequence buffer aside for a next sequence of the same size: a
// fresh block of a long sequence costs more to touch than to fill.
void release_sequence_buffer() {
    // Ownership moves from the active pointer to the spare one, and the older spare is unmapped
    // first, so at most one buffer is kept aside. Without an active buffer nothing happens and the
    // present spare survives.
    pvcam::DriverState& s = state();
    if (!s.sequenceBuffer) return;
    pvcam::unmap_sequence(s.spareSequence, s.spareBytes);
    s.spareSequence = s.sequenceBuffer;
    s.spareBytes = s.sequenceBytes;
    s.sequenceBuffer = nullptr;
    s.sequenceBytes = 0;
}

// The second text must hold one %s for the library's error. The constant result 1 lets callers
// write "return fail2(...)", while Dark ignores it where it wants to go on after a failure.
int fail2(const char* first, const char* second) {
    std::fprintf(stderr, "%s", first);
    std::fprintf(stderr, second, error_text());
    return 1;
}

}  // namespace

int PVCamDriver::SetClrMode(int, int) {
    std::fprintf(stderr, "SetClrMode: function not yet implemented.\n");
    return 0;
}

char* PVCamDriver::GetVersion(int index) {
    // The version is packed as major in the high byte and minor in the low byte, both printed in
    // decimal: 0x0112 shows as 01.18. A camera that cannot be asked shows 00.00.
    std::uint16_t firmware = 0;
    if (!pl_get_param(state().handles[index], PARAM_CAM_FW_VERSION, ATTR_CURRENT, &firmware))
        firmware = 0;
    char version[64];
    std::snprintf(version, sizeof version, "%s, Firmware: %02d.%02d", "4.00", firmware >> 8,
                  firmware & 0xff);
    // The text lives in a fresh heap block of 256 zeroed bytes, handed to LVCamFormatVersion;
    // without memory the method returns null.
    char* text = static_cast<char*>(std::calloc(256, 1));
    if (!text) return nullptr;
    return LVCamFormatVersion(text, "LVCAM_PVCAM", version, 1);
}

// Brings up the library, then each camera, then the one frame buffer that all cameras share. The
// library must be initialised before its cameras are counted, and a camera must be open before its
// parameters are read. Most library failures end the method with 1 after printing the reason.
int PVCamDriver::Open(int* count_out) {
    pvcam::DriverState& s = state();
    const bool verbose = LVCamDrvGetVerbose() != 0;
    if (verbose) std::printf("Open: beginning first time camera initialization...\n");
    if (!pl_pvcam_init())
        return fail2("Open: unable to initialize pvcam SW library.\n", "Open: %s.\n");
    std::uint16_t lib = 0, ddi = 0;
    pl_pvcam_get_ver(&lib);
    pl_ddi_get_ver(&ddi);
    if (verbose) std::printf("Open: initialized pvcam SW version %d (DDI=%d).\n", lib, ddi);
    if (!pl_exp_init_seq())
        return fail2("Open: unable to initialize the data collection functions.\n", "Open: %s.\n");
    std::int16_t total = 0;
    if (!pl_cam_get_total(&total))
        return fail2("Open: unable to determine the number of cameras.\n", "Open: %s.\n");
    count = total;
    if (count_out) *count_out = count;
    if (verbose) std::printf("Open: %d camera(s) available.\n", count);
    // More cameras than the driver's tables hold are not an error: the surplus is ignored, and the
    // caller's count is corrected along with the driver's own.
    if (count > pvcam::kMaxCameras) {
        std::fprintf(stderr, "Open: the max number of supported cameras is %d.\n",
                     pvcam::kMaxCameras);
        count = pvcam::kMaxCameras;
        if (count_out) *count_out = count;
    }
    if (count < 1) {
        std::fprintf(stderr, "Open: no available cameras.\n");
        return 1;
    }
    NewRecords(pvcam::kMaxCameras);
    for (int n = 1; n <= count; ++n) {
        // The record goes into the table before it is filled, because SetExp, SetGain and the
        // other methods called further down look it up by camera number. Records are indexed from
        // 0 and handles from 1, so camera n has records[n - 1] and handles[n].
        auto* r = new LVCamDrvInfo{};
        records[n - 1] = r;
        LVCamInitInfo(r);
        char name[CAM_NAME_LEN + 1] = {};
        if (!pl_cam_get_name(static_cast<std::int16_t>(n - 1), name)) {
            std::fprintf(stderr, "Open: unable to get name for pvcam %d.\n", n);
            std::fprintf(stderr, "Open: %s.\n", error_text());
            return 1;
        }
        std::snprintf(r->cameraName, sizeof r->cameraName, "%s", name);
        if (verbose) std::printf("Open: cam %d pvcam name is %s.\n", n, r->cameraName);
        if (!pl_cam_open(r->cameraName, &s.handles[n], 0)) {
            std::fprintf(stderr, "Open: unable to open camera %d, %s\n", n, r->cameraName);
            std::fprintf(stderr, "Open: %s.\n", error_text());
            return 1;
        }
        const std::int16_t h = s.handles[n];
        std::uint16_t dd = 0;
        pl_dd_get_ver(h, &dd);
        if (verbose) std::printf("Open: pvcam DD version is %d.\n", dd);
        char chip[LVCAM_NAME_LENGTH + 1] = {};
        pl_get_param(h, PARAM_CHIP_NAME, ATTR_CURRENT, chip);
        std::snprintf(r->ccdName, sizeof r->ccdName, "%s", chip);
        // The type code is settled early because the architecture and later choices by camera
        // model, such as those in SetClear and Dark, depend on it.
        r->typeCode = iDetermineCamTypeNum(r->cameraName, r->ccdName);
        if (verbose)
            std::printf("Open: cam %d description: %s/%s, type: %d\n", n, r->cameraName, r->ccdName,
                        r->typeCode);
        std::uint16_t available = 0, firmware = 0;
        // Availability is asked first so that a camera without this parameter can still be opened.
        // If the parameter exists but cannot be read, opening fails.
        if (pl_get_param(h, PARAM_CAM_FW_VERSION, ATTR_AVAIL, &available) && available) {
            if (!pl_get_param(h, PARAM_CAM_FW_VERSION, ATTR_CURRENT, &firmware)) {
                std::fprintf(stderr, "Open: %s.\n", error_text());
                return 1;
            }
            if (verbose)
                std::printf("Open: camera firmware rev %d.%d\n", firmware >> 8, firmware & 0xff);
        }
        if (PVCamReadSpeedTable(h, r, true) != 0) return 1;
        if (!pl_spdtab_set_num(h, 0)) {
            std::fprintf(stderr, "Open: %s.\n", error_text());
            return 1;
        }
        // Gain 0 is tried just when gain 1 is refused. If both fail the open goes on, with a
        // message in verbose mode.
        if (!pl_spdtab_set_gain(h, 1) && !pl_spdtab_set_gain(h, 0) && verbose)
            std::fprintf(stderr, "Open: error %s while setting gain.\n", error_text());
        r->maxBin = r->maxBinX = r->maxBinY = 4;
        r->ccdArchitecture = PVCamCCDArchitecture(r->typeCode);
        PVCamModelDefaults(this, n);
        std::int16_t hot = 0, cold = 0;
        if (!pl_ccd_get_tmp_range(h, &hot, &cold)) {
            std::fprintf(stderr, "Open: %s.\n", error_text());
            return 1;
        }
        if (verbose) std::printf("Open: CCD temp range %d to %d.\n", cold, hot);
        // The library gives temperatures in hundredths of a degree, so -2500 becomes -25.00. A
        // range of no more than one hundredth means that the set point cannot be changed, and
        // SetTemp then refuses.
        r->tempMin = cold * 0.01f;
        r->tempMax = hot * 0.01f;
        r->tempAdjustable = hot - cold > 1 ? 1 : 0;
        if (!pl_ccd_set_clear_mode(h, 1))
            return fail2("Open: unable to set the camera clear mode.\n", "Open: %s.\n");
        if (verbose) {
            std::uint16_t open_delay = 0, close_delay = 0;
            if (!pl_shtr_get_open_dly(h, &open_delay) ||
                !pl_get_param(h, PARAM_SHTR_CLOSE_DELAY, ATTR_CURRENT, &close_delay))
                return 1;
            std::printf("Open: initial shutter open delay=%d msec, close delay=%d msec\n",
                        open_delay, close_delay);
            PVCamDumpDiagnostics(n);
        }
        std::uint16_t cols = 0, rows = 0;
        if (!pl_ccd_get_ser_size(h, &cols) || !pl_ccd_get_par_size(h, &rows)) return 1;
        // The array size must be in the record before the default image size is derived from it
        // and the coordinates are set up.
        r->maxCols = r->maxUsableCols = r->ccdCols = r->mx = cols;
        r->maxRows = r->maxUsableRows = r->ccdRows = r->my = rows;
        std::uint16_t nm = 0;
        // The library reports nanometres and the record keeps micrometres: 6450 becomes 6.45. The
        // distance between pixels is preferred, the pixel size is the second choice, and 6.7 is
        // used if the result is still below 0.01 or above 60.
        if (pl_ccd_get_pix_ser_dist(h, &nm)) r->pixelSizeX = nm * 0.001f;
        if (pl_ccd_get_pix_par_dist(h, &nm)) r->pixelSizeY = nm * 0.001f;
        if (r->pixelSizeX < 0.01f || r->pixelSizeY < 0.01f) {
            if (pl_ccd_get_pix_ser_size(h, &nm)) r->pixelSizeX = nm * 0.001f;
            if (pl_ccd_get_pix_par_size(h, &nm)) r->pixelSizeY = nm * 0.001f;
        }
        if (r->pixelSizeX < 0.01f || r->pixelSizeY < 0.01f || r->pixelSizeX > 60.0f ||
            r->pixelSizeY > 60.0f) {
            std::fprintf(stderr,
                         "Open: warning, camera %d reported an invalid pixel size.\n           "
                         "Setting pixel size to 6.7um...\n",
                         n);
            r->pixelSizeX = r->pixelSizeY = 6.7f;
        }
        // -1 stands for a value that is not known; the well depth is then replaced if the camera
        // reports one.
        r->readNoise = r->conversionGain = r->wellDepth = r->darkCurrent = -1.0f;
        std::uint32_t well = 0;
        if (pl_ccd_get_fwell_capacity(h, &well)) r->wellDepth = static_cast<float>(well);
        // Retries and timeout are doubled while they are still below their limits. The limits also
        // bound the result, 7999 * 2 = 15998 and 4999 * 2 = 9998, so both fit in 16 bits and a
        // value that is already large is not doubled again.
        std::uint16_t v = 0;
        if (pl_dd_get_retries(h, &v) && v < 8000)
            pl_dd_set_retries(h, static_cast<std::uint16_t>(v * 2));
        if (pl_dd_get_timeout(h, &v) && v < 5000)
            pl_dd_set_timeout(h, static_cast<std::uint16_t>(v * 2));
        // Finds the largest power of two that fits in a quarter of the sensor, less a margin, in
        // both directions. For 1392 x 1040 the limits are 347 and 259, so halving from 65536 stops
        // at 256.
        int size = 65536;
        while (size > (r->maxCols - 4) / 4 || size > (r->maxRows - 4) / 4) size /= 2;
        if (lvcam_setup_ccd_coords(r, size, size, 1, 1, 1, 1, 0) != 0) {
            std::fprintf(stderr, "Invalid CCD coordinates. Check:\n");
            std::fprintf(stderr, "  CCD array size, image size, binning, and skip size.\n");
            return 1;
        }
        // The setup_seq call below sends the shared region, so it has to describe this camera
        // first.
        region_from(r);
        const rgn_type& g = s.region;
        if (verbose)
            std::printf("Open: s1,s2,sbin,p1,p2,pbin=%d,%d,%d,%d,%d,%d\n", g.s1, g.s2, g.sbin, g.p1,
                        g.p2, g.pbin);
        if (!pl_ccd_set_clear_mode(h, 1))
            return fail2("Open: unable to set the camera clear mode.\n", "Open: %s.\n");
        if (!setup_seq(n, 1, 1.0f))
            return fail2("Open: unable to setup the camera.\n", "Open: %s.\n");
        // SetExp hands back the shared frame buffer, which is allocated only after this loop. The
        // pointer is therefore dropped.
        void* frame = nullptr;
        SetExp(n, &frame, 1.0f, 0);
        SetGain(n, 1);
        // Gain 1 has been set as a fallback. The loop then takes the first gain whose factor is 1
        // within 0.01, which may have another number: with factors 0.5, 1.0 and 2.0 it selects
        // gain 2.
        for (int gn = 1; gn <= r->numGains; ++gn)
            if (r->gains[gn - 1] > 0.99f && r->gains[gn - 1] < 1.01f) {
                SetGain(n, gn);
                break;
            }
        PVCamSetExpRange(r);
        SetBinMethod(n, 0, 2, 1);
        SetReadoutMode(n, 0);
    }
    int added = 0;
    // Virtual cameras are added after the real ones, so they get the numbers that follow. If
    // adding them fails, the real cameras stay usable and the count is left alone.
    if (PVCamAddVirtualCameras(this, count, &added) == 0) count += added;
    if (count_out) *count_out = count;
    if (count > 2 && PVCamTwinCode(records[0]->typeCode)) {
        // The records and handles of the first two cameras must change places together, or a
        // camera number would lead to one camera's settings and the other's handle. The indices
        // differ because records start at 0 and handles at 1.
        std::swap(records[0], records[1]);
        std::swap(s.handles[1], s.handles[2]);
    }
    // Rows, columns and pixel bytes are each the maximum over all cameras, so the one buffer is
    // large enough for any of them, and twice that is allocated. For 2048 x 2048 at 2 bytes this
    // gives 16777216 bytes. Starting from 1 keeps the size above zero.
    int rows = 1, cols = 1, bytes = 1;
    for (int i = 0; i < count; ++i) {
        rows = std::max(rows, records[i]->maxRows);
        cols = std::max(cols, records[i]->maxCols);
        bytes = std::max(bytes, records[i]->bytesPerPixel);
    }
    // The cast comes first so that the whole product is computed as size_t and not as int.
    const std::size_t size = static_cast<std::size_t>(rows) * cols * bytes * 2;
    if (verbose) std::printf("Open: allocating %d bytes...\n", static_cast<int>(size));
    if (s.frameBuffer)
        std::fprintf(stderr,
                     "Open: camera buffer pointer isn't NULL. Was the camera improperly closed?\n");
    // A buffer left from an earlier open is freed before its pointer is replaced; free accepts
    // null on a first open.
    std::free(s.frameBuffer);
    s.frameBuffer = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!s.frameBuffer) {
        std::fprintf(stderr, "Open: unable to allocate camera buffer memory (%d bytes).\n",
                     static_cast<int>(size));
        return 1;
    }
    s.frameBufferSize = size;
    return 0;
}

// The count is the number of cameras still open, and it decides what is released: the shared
// buffers go with the last camera only, since the others still read into them. With two or more
// open, just this camera's handle is closed; for the last one the whole library is shut down
// instead. Virtual cameras cause no library call.
int PVCamDriver::Close(int index, void**) {
    pvcam::DriverState& s = state();
    int result = 0;
    if (count < 1) {
        std::fprintf(stderr, "Close: no cameras appear to be open. Continuing...\n");
        result = 1;
    }
    if (s.frameBuffer && count < 2) {
        std::free(s.frameBuffer);
        s.frameBuffer = nullptr;
        s.frameBufferSize = 0;
        // The spare goes together with the frame buffer. A buffer in use becomes the spare when
        // StopImageGrabSequence releases it.
        pvcam::unmap_sequence(s.spareSequence, s.spareBytes);
        s.spareSequence = nullptr;
        s.spareBytes = 0;
    }
    LVCamDrvInfo* r = FindCamRecord(index);
    if (r && r->virtualCamera == 0) {
        if (count >= 2) {
            if (!pl_cam_close(s.handles[index])) {
                std::fprintf(stderr, "Close: error %s at step %d.\n", error_text(), 1);
                result = 1;
            }
        } else if (count == 1) {
            if (!pl_pvcam_uninit()) {
                std::fprintf(stderr, "Close: error \"%s\" at step %d.\n", error_text(), 1);
                result = 1;
            }
        }
    }
    --count;
    // Closing more often than opening would drive the count below zero; it is put back to 0 so
    // that a later count starts right.
    if (count < 0) {
        std::fprintf(stderr, "Close: number of cameras is negative (%d). Fixing...\n", count);
        count = 0;
    }
    return result;
}

int PVCamDriver::Config(int index, void** image_buffer, int nx, int ny, int sx, int sy, int bx,
                        int by, int roi_type, float exposure) {
    pvcam::DriverState& s = state();
    // The caller gets the shared frame buffer even when a later step fails. It belongs to the
    // driver and must not be freed by the caller.
    if (image_buffer) *image_buffer = s.frameBuffer;
    if (!s.frameBuffer) {
        std::fprintf(stderr, "Config: unable to obtain valid camera buffer pointer.\n");
        return 1;
    }
    LVCamDrvInfo* r = GetCamRecord(index);
    // Arguments out of range mean "keep the present value". Sizes and binning need at least 1, so
    // 0 keeps them too, while 0 is a real value for the skips and the ROI type, where only a
    // negative number keeps the old one.
    if (nx > 0) r->nx = nx;
    if (ny > 0) r->ny = ny;
    if (bx > 0) r->bx = bx;
    if (by > 0) r->by = by;
    if (sx >= 0) r->sx = sx;
    if (sy >= 0) r->sy = sy;
    if (roi_type >= 0) r->roiType = roi_type;
    if (lvcam_setup_ccd_coords(r, r->nx, r->ny, r->bx, r->by, r->sx, r->sy, r->roiType) != 0) {
        std::fprintf(stderr, "Invalid CCD coordinates. Check:\n");
        std::fprintf(stderr, "  CCD array size, image size, binning, and skip size.\n");
        return 1;
    }
    // The record's corner coordinates were just recomputed, and the region must follow them before
    // any setup below.
    region_from(r);
    if (LVCamDrvGetVerbose()) {
        const rgn_type& g = s.region;
        std::printf("Config: s1,s2,sbin,p1,p2,pbin=%d,%d,%d,%d,%d,%d\n", g.s1, g.s2, g.sbin, g.p1,
                    g.p2, g.pbin);
    }
    // Floats are compared with a tolerance of 0.0001 s, so an exposure that differs by rounding
    // alone does not cause an extra setup through SetExp.
    if (exposure > r->minExp && exposure > 0 &&
        (exposure - r->exposure > 0.0001f || r->exposure - exposure > 0.0001f)) {
        r->exposure = exposure;
        SetExp(index, image_buffer, exposure, 0);
    }
    const std::int16_t h = s.handles[index];
    if (!pl_shtr_set_open_mode(h, 1))
        return fail2("Config: unable to set the shutter open mode.\n", "Config: %s.\n");
    // Speed is sent before gain; SetSpeed itself applies the current gain again after a change of
    // speed.
    SetSpeed(index, r->currentSpeed);
    SetGain(index, r->currentGain);
    r->exposure = exposure;
    // This setup is done even when SetExp was skipped, because it is what gives the library the
    // new region. It is tried up to kRetryAttempts times.
    if (!with_retries([&] { return setup_seq(index, 1, exposure); },
                      "Config: unable to setup camera. %s. Retrying 1...\n",
                      "Config: %s.  Retrying %d...\n", 60,
                      "Config: unable to setup the camera.  Too many retries.\n",
                      "Config: last pvcam error: %s.\n"))
        return 1;
    return 0;
}

int PVCamDriver::SetExp(int index, void** image_buffer, float exposure, int) {
    pvcam::DriverState& s = state();
    if (image_buffer) *image_buffer = s.frameBuffer;
    if (LVCamDrvGetVerbose()) std::printf("SetExp (exp=%.3f sec):\n", exposure);
    LVCamDrvInfo* r = GetCamRecord(index);
    r->exposure = exposure;
    // In mode 5 the new time is written as a camera parameter and no sequence is set up again. The
    // parameter has 16 bits, so 70 s is sent as 65535 ms. A refusal is printed, but the method
    // still returns 0.
    if (s.exposureMode == 5) {
        std::uint16_t ms =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(to_ms(exposure), 65535));
        if (!pl_set_param(s.handles[index], PARAM_EXP_TIME, &ms))
            std::fprintf(stderr, "Expose: error setting new exposure: %s.\n", error_text());
        return 0;
    }
    // While a sequence is active only the record is changed: a setup here would replace the
    // sequence's setup with one for a single frame, and frameSize with it.
    if (!s.sequenceActive && !setup_seq(index, 1, exposure)) {
        std::fprintf(stderr, "SetExp: unable to set exposure time (%d,%.3f).\n", index, exposure);
        std::fprintf(stderr, "SetExp: %s.\n", error_text());
        return 1;
    }
    return 0;
}

// Takes one exposure with the shutter held closed, then puts back the open mode and the normal
// setup. A failed shutter call is remembered in the result but does not stop the rest, so the
// restoring steps are still reached; a failed setup or start returns at once.
int PVCamDriver::Dark(int index, void** image_buffer, float exposure, int) {
    pvcam::DriverState& s = state();
    LVCamDrvInfo* r = GetCamRecord(index);
    const std::int16_t h = s.handles[index];
    float dark = exposure;
    // These types get a dark of zero length, and their record keeps the earlier exposure, which
    // the last setup below then restores. For the other types the dark's own time becomes the
    // record's exposure.
    if (r->typeCode == 17 || r->typeCode == 18 || r->typeCode == 19)
        dark = 0.0f;
    else
        r->exposure = exposure;
    int result = 0;
    if (!pl_shtr_set_open_mode(h, 0)) {
        fail2("Dark: unable to disable shutter.\n", "Dark: %s.\n");
        result = 1;
    }
    if (!setup_seq(index, 1, dark))
        return fail2("Dark: unable to setup the camera.\n", "Dark: %s.\n");
    // A caller's buffer is used if there is one, otherwise the shared frame buffer; Expose and
    // Read choose by the same rule, so the pixels are read from where they were written.
    void* buffer = image_buffer && *image_buffer ? *image_buffer : s.frameBuffer;
    if (!with_retries([&] { return pl_exp_start_seq(h, buffer) != 0; },
                      "Dark: unable to start camera exposure. %s. Retrying...\n",
                      "Dark: %s.  Retrying %d...\n", 30,
                      "Dark: too many retries of pl_exp_start_seq().  Quitting...\n"))
        return 1;
    // The shutter mode and setup are changed back only after the wait, since the exposure started
    // above still depends on them.
    Wait(index, 2);
    if (!pl_shtr_set_open_mode(h, 1)) {
        fail2("Dark: unable to set the shutter open mode.\n", "Dark: %s.\n");
        result = 1;
    }
    if (!setup_seq(index, 1, r->exposure)) {
        fail2("Dark: unable to setup the camera.\n", "Dark: %s.\n");
        result = 1;
    }
    return result;
}

// Without a sequence this starts one exposure; in a sequence of mode 1 or 2 the camera is already
// running and just gets a trigger pulse; in a sequence of mode 0 the frames come by themselves, so
// nothing but the wait is left.
int PVCamDriver::Expose(int index, void** image_buffer, int mode) {
    pvcam::DriverState& s = state();
    LVCamDrvInfo* r = GetCamRecord(index);
    const std::int16_t h = s.handles[index];
    if (!s.sequenceActive) {
        void* buffer = image_buffer && *image_buffer ? *image_buffer : s.frameBuffer;
        if (!with_retries([&] { return pl_exp_start_seq(h, buffer) != 0; },
                          "Expose: unable to start camera exposure. %s. Retrying...\n",
                          "Expose: %s.  Retrying %d...\n", 30,
                          "Expose: too many retries of pl_exp_start_seq().  Quitting...\n"))
            return 1;
        // The exposure is already started and waits for the pulse, so a trigger that fails must
        // abort it before returning.
        if (mode == 3) {
            LVCamSleep(55000);
            if (PCIDIO_Trigger(0) != 0) {
                std::printf("StartImageGrabSequence: Failed to generate external trigger!\n");
                pl_exp_abort(h, 2);
                return 1;
            }
        }
    } else if (s.exposureMode == 1 || s.exposureMode == 2) {
        // GetStatus takes this flag as the sign of a finished frame. It is cleared before the
        // trigger, because a flag left from the previous frame would report the new one as done at
        // once.
        PCIDIO_SetIrqFlag(0);
        if (PCIDIO_Trigger(0) != 0) {
            std::printf(s.exposureMode == 1
                            ? "StartImageGrabSequence: Failed to generate external trigger!\n"
                            : "StartImageGrabSequence: Failed to a generate external trigger!\n");
            pl_exp_abort(h, 2);
            return 1;
        }
    }
    // This clock counts whole seconds, hence the generous margin of 2 s before the readout time is
    // looked into.
    const std::time_t before = std::time(nullptr);
    Wait(index, mode);
    const double elapsed = static_cast<double>(std::time(nullptr) - before);
    if (elapsed > r->exposure + 2.0) {
        std::uint16_t ns = 0;
        if (!pl_spdtab_get_time(h, &ns)) {
            std::fprintf(stderr, "Expose: %s.\n", error_text());
            return 1;
        }
        // The camera gives nanoseconds per pixel: 1000 x 1000 pixels at 100 ns make 0.1 s.
        const double expected = static_cast<double>(r->nx) * r->ny * ns * 1e-9;
        if (elapsed > expected + 2.0)
            std::fprintf(stderr, "WARNING: Camera readout time was %.1f secs (expected %.1f).\n",
                         elapsed - r->exposure, expected);
    }
    return 0;
}

// Prepares a sequence that StartImageGrabSequence then starts. Mode 3 becomes exposure mode 2, 4
// becomes 1, 5 stays 5 and any other value gives 0. The mode is stored first because setup_seq
// sends it, and each failure puts it back to 0, so that a single exposure is not set up in a
// triggered mode.
int PVCamDriver::SetTriggerMode(int index, int mode, int frames) {
    pvcam::DriverState& s = state();
    LVCamDrvInfo* r = GetCamRecord(index);
    const std::int16_t h = s.handles[index];
    s.exposureMode = mode == 3 ? 2 : mode == 4 ? 1 : mode == 5 ? 5 : 0;
    s.framesRequested = frames;
    if (s.exposureMode == 0 || s.exposureMode == 5) {
        if (!setup_seq(index, frames, r->exposure)) {
            std::fprintf(stderr, "SetTriggerMode: failed to setup sequence (%d).\n", index);
            std::fprintf(stderr, "SetTriggerMode: %s.\n", error_text());
            s.exposureMode = 0;
            return 1;
        }
        // The old buffer becomes the spare and is taken straight back if the size is the same. Ten
        // frames of 512 x 512 need 10 * 524288 = 5242880 bytes; a second such sequence reuses
        // them, while any other size maps a new block.
        release_sequence_buffer();
        // At least one byte is asked for, since mmap refuses a length of zero.
        const std::size_t bytes = s.frameSize ? s.frameSize : 1;
        if (s.spareSequence && s.spareBytes == bytes) {
            s.sequenceBuffer = s.spareSequence;
        } else {
            pvcam::unmap_sequence(s.spareSequence, s.spareBytes);
            s.sequenceBuffer = pvcam::map_sequence(bytes);
        }
        // In both branches the spare is gone, either in use or unmapped. Clearing its pointer
        // prevents the same block from being unmapped a second time.
        s.spareSequence = nullptr;
        s.spareBytes = 0;
        s.sequenceBytes = s.sequenceBuffer ? bytes : 0;
        if (!s.sequenceBuffer) {
            std::fprintf(stderr,
                         "SetTriggerMode: unable to allocate camera buffer memory (%ld bytes).\n",
                         static_cast<long>(s.frameSize));
            s.exposureMode = 0;
            return LVCAM_REFUSED;
        }
        // The distance from one frame to the next in the sequence buffer, at 2 bytes a pixel; Read
        // multiplies it by the number of frames already read.
        s.frameStride = static_cast<std::uint32_t>(r->nx) * r->ny * 2;
        return 0;
    }
    // Starts at 1 so that a camera is refused only if it answers with a clear 0; a query that
    // fails counts as support.
    std::uint16_t circular = 1;
    if (pl_get_param(h, PARAM_CIRC_BUFFER, ATTR_AVAIL, &circular) && circular == 0) {
        std::printf("Circular buffers not supported cam num %d\n", index);
        s.exposureMode = 0;
        return 1;
    }
    if (!pl_exp_setup_cont(h, 1, &s.region, static_cast<std::int16_t>(s.exposureMode),
                           to_ms(r->exposure), &s.frameSize, 1)) {
        std::fprintf(stderr, "SetTriggerMode: %s.\n", error_text());
        s.exposureMode = 0;
        return 1;
    }
    PCIDIO_InstallIRQ(r->typeCode >= 43 && r->typeCode <= 46 ? 0 : 1);
    // The limit is 512 * 512 pixels of 2 bytes. Read uses this flag to pause after each small
    // frame in mode 2.
    s.smallFrame = s.frameSize <= 524288 ? 1 : 0;
    return 0;
}

int PVCamDriver::StartImageGrabSequence(int index) {
    pvcam::DriverState& s = state();
    const std::int16_t h = s.handles[index];
    if (LVCamDrvGetVerbose())
        std::printf("StartImageGrabSequence: Collecting %d Frames\n", s.framesRequested - 1);
    if (s.exposureMode == 0) {
        // The library writes all frames of the sequence one after another into the buffer that
        // SetTriggerMode prepared, so that call has to come first.
        if (!pl_exp_start_seq(h, s.sequenceBuffer)) {
            std::fprintf(stderr, "StartImageGrabSequence: unable to start camera exposure. %s.\n",
                         error_text());
            return 1;
        }
        s.readoutPending = 1;
    } else if (s.exposureMode == 1 || s.exposureMode == 2) {
        // The triggered modes run continuously in the shared frame buffer, whose full size is
        // passed. Each frame then needs a trigger from Expose.
        if (!pl_exp_start_cont(h, s.frameBuffer, static_cast<std::uint32_t>(s.frameBufferSize))) {
            std::fprintf(stderr, "StartImageGrabSequence: %s.\n", error_text());
            return 1;
        }
    }
    // Set only after a successful start. From here on SetExp, Expose, GetStatus and Read take
    // their sequence branches.
    s.sequenceActive = 1;
    if (s.exposureMode == 1 || s.exposureMode == 2) LVCamSleep(50000);
    return 0;
}

int PVCamDriver::StopImageGrabSequence(int index) {
    pvcam::DriverState& s = state();
    const std::int16_t h = s.handles[index];
    if (s.exposureMode == 1 || s.exposureMode == 2) {
        // The continuous run is stopped and finished before the interrupt is removed.
        pl_exp_stop_cont(h, 2);
        pl_exp_finish_seq(h, s.frameBuffer, 0);
        PCIDIO_RemoveIRQ();
    } else {
        // The library must be finished with the buffer before it is released; a later
        // SetTriggerMode may then reuse or unmap it.
        pl_exp_finish_seq(h, s.sequenceBuffer, 0);
        release_sequence_buffer();
        s.readoutPending = 0;
        s.lastBytes = 0;
    }
    // The mode goes back to 0 before setup_seq, which sends it; otherwise the single-frame setup
    // would keep the triggered mode.
    s.exposureMode = 0;
    if (!setup_seq(index, 1, GetCamRecord(index)->exposure)) {
        std::fprintf(stderr, "StopImageGrabSequence: unable to restore trigger mode (%d).\n",
                     index);
        std::fprintf(stderr, "StopImageGrabSequence: %s.\n", error_text());
        return 1;
    }
    s.sequenceActive = 0;
    // The next sequence must be read from the start of its buffer again.
    s.framesRead = 0;
    return 0;
}

int PVCamDriver::FinishRowMode(int, int, int) {
    std::fprintf(stderr, "FinishRowMode: not yet implemented for Roper cameras.\n");
    return 0;
}

int PVCamDriver::GetStatus(int index) {
    pvcam::DriverState& s = state();
    const std::int16_t h = s.handles[index];
    std::int16_t status = 0;
    std::uint32_t bytes = 0;
    // A status that cannot be read is reported with whatever values the call left, and GetStatus
    // then returns 1.
    auto query = [&] {
        if (pl_exp_check_status(h, &status, &bytes)) return true;
        std::fprintf(stderr, "GetStatus: unable to check camera status\n");
        std::fprintf(stderr, "GetStatus: %s.\n", error_text());
        std::fprintf(stderr, "GetStatus: status=%d, bytes=%ld\n", status, static_cast<long>(bytes));
        return false;
    };
    if (!s.sequenceActive) {
        if (!query()) return 1;
    } else if (s.exposureMode == 0) {
        // Once the library has reported the whole sequence complete, the frames are all in memory.
        // They are announced as ready without asking the camera again.
        if (!s.readoutPending) {
            status = 3;
        } else {
            if (!query()) return 1;
            // While the sequence runs, a byte count that changed since the last poll is reported
            // as a ready frame and an unchanged one as still reading: after 524288, a count of
            // 1048576 gives 3, and the same count on the next poll gives 2.
            if (status == 3)
                s.readoutPending = 0;
            else
                status = bytes != s.lastBytes ? 3 : 2;
            s.lastBytes = bytes;
        }
    } else {
        // In the other modes the state comes from the interrupt flag that Expose cleared, not from
        // the library.
        status = PCIDIO_IrqReceived() ? 3 : 5;
    }
    // The library's own code is kept, before it is translated for the caller, because Read checks
    // it for 3.
    s.lastStatus = status;
    // Codes 0 and 4 and unknown ones are also reported as done, so that a caller polling for the
    // end of the readout does not wait forever; 0 and 4 print a message as well.
    switch (status) {
        case 0:
            std::fprintf(stderr,
                         "GetStatus: unexpected camera state: \"READOUT_NOT_ACTIVE\" (%d)\n", 0);
            return LVCAM_STATUS_READOUT_DONE;
        case 1:
            return LVCAM_STATUS_EXPOSING;
        case 2:
            return LVCAM_STATUS_READING_2;
        case 3:
            return LVCAM_STATUS_READOUT_DONE;
        case 4:
            std::fprintf(stderr, "GetStatus: readout failed: %s.\n", error_text());
            return LVCAM_STATUS_READOUT_DONE;
        case 5:
            return LVCAM_STATUS_IDLE;
        default:
            return LVCAM_STATUS_READOUT_DONE;
    }
}

int PVCamDriver::Read(int index, void** image_buffer, uint16_t* image, float* maximum,
                      float* minimum, float* mean, void*, const float* dark, const float* slope,
                      float bias, float offset, int bad_count, const int* bad_list, int correct,
                      int statistics, int transform, int* saturated, void*) {
    pvcam::DriverState& s = state();
    // This is a warning only, and the copy goes ahead. It appears if Read is called without a
    // GetStatus that reported the end of the readout.
    if (s.lastStatus != 3)
        std::fprintf(stderr,
                     "Read: POSSIBLE CODING ERROR. Readout may be incomplete (last status %d, "
                     "expecting %d)\n",
                     s.lastStatus, 3);
    void* raw = nullptr;
    if (!s.sequenceActive)
        raw = image_buffer && *image_buffer ? *image_buffer : s.frameBuffer;
    else if (s.exposureMode == 0)
        raw = s.sequenceBuffer + static_cast<std::size_t>(s.frameStride) * s.framesRead;
    else if (!pl_exp_get_latest_frame(s.handles[index], &raw)) {
        std::fprintf(stderr, "Read: %s.\n", error_text());
        return 1;
    }
    int result = lvcam_copy_readout(GetCamRecord(index), &raw, image, maximum, minimum, mean, dark,
                                    slope, bias, offset, bad_count, bad_list, correct, statistics,
                                    transform, saturated);
    if (s.sequenceActive) {
        // Counted after the copy, whatever its result, so that the next Read moves on to the next
        // frame.
        if (s.exposureMode == 0) ++s.framesRead;
        if (s.exposureMode == 2 && s.smallFrame) LVCamSleep(5000);
    }
    return result;
}

int PVCamDriver::ReadNext(int, void**, uint16_t*, float*, float*, float*, void*, const float*,
                          const float*, float, float, int, const int*, int, int, int, int*, void*) {
    std::fprintf(stderr, "ReadNext: not yet implemented in lvcam_pvcam.\n");
    return 1;
}

int PVCamDriver::GetClear(int index, int* pre_clear, int* cycles, int* post_clear) {
    const std::int16_t h = state().handles[index];
    std::int16_t mode = 0;
    if (!pl_ccd_get_clear_mode(h, &mode)) {
        std::fprintf(stderr, "GetClear: %s.\n", error_text());
        return 1;
    }
    // Modes 0, 1 and 3 are decoded below; any other mode keeps these defaults and reads as
    // clearing both before and after.
    int pre = 1, post = 1;
    if (mode == 0)
        pre = 0, post = 0;
    else if (mode == 1)
        pre = 1, post = 0;
    else if (mode == 3)
        pre = 0, post = 1;
    // Both flags are handed over before the cycles are read, so they are valid even if that second
    // query fails. Each pointer may be null.
    if (pre_clear) *pre_clear = pre;
    if (post_clear) *post_clear = post;
    std::uint16_t c = 0;
    if (!pl_ccd_get_clear_cycles(h, &c)) {
        std::fprintf(stderr, "GetClear: %s.\n", error_text());
        return 1;
    }
    if (cycles) *cycles = c;
    return 0;
}

int PVCamDriver::SetClear(int index, int pre_clear, int cycles, int post_clear) {
    LVCamDrvInfo* r = GetCamRecord(index);
    const std::int16_t h = state().handles[index];
    // Folds the two settings into one library mode. Pre 0 gives 0 or 3, pre 2 gives 2 or 5, any
    // other pre gives 1 or 5, the second number applying if post is set. So pre = 0, post = 1
    // becomes 3, which GetClear turns back into the same pair.
    int mode = pre_clear == 0   ? (post_clear == 0 ? 0 : 3)
               : pre_clear == 2 ? (post_clear == 0 ? 2 : 5)
                                : (post_clear == 0 ? 1 : 5);
    const bool evolve = r->typeCode >= 43 && r->typeCode <= 46;
    if (r->ccdArchitecture == 3) {
        // The clocking value is worked out from the requested mode, before the mode may be changed
        // below.
        std::uint16_t clocking = evolve || mode == 0 ? 1 : 0;
        if (!pl_set_param(h, PARAM_PMODE, &clocking))
            std::fprintf(stderr, "SetClear: error setting parallel clocking mode: %s.\n",
                         error_text());
        // For types 43 to 46 a request for no clearing is replaced by one clear cycle before the
        // exposure, so GetClear afterwards reports pre-clear 1 and post-clear 0.
        if (evolve && mode == 0) mode = 1, cycles = 1;
    }
    if (!pl_ccd_set_clear_mode(h, static_cast<std::int16_t>(mode))) {
        std::fprintf(stderr, "SetClear: %s.\n", error_text());
        return 1;
    }
    // Done before the 16-bit cast, which would turn -1 into 65535 cycles.
    if (cycles < 0) cycles = 0;
    switch (r->typeCode) {
        case 10:
        case 12:
        case 17:
        case 18:
        case 19:
            pl_ccd_set_pmode(h, mode == 2 ? 0 : 4);
            break;
        default:
            break;
    }
    if (LVCamDrvGetVerbose())
        std::printf("SetClear: setting pre-clear=%d, clear cycles=%d, post-clear=%d\n", pre_clear,
                    cycles, post_clear);
    if (!pl_ccd_set_clear_cycles(h, static_cast<std::uint16_t>(cycles))) {
        std::fprintf(stderr, "SetClear: %s.\n", error_text());
        return 1;
    }
    // The camera is set up again last, with the new clear mode and cycles in place and the
    // exposure unchanged.
    if (!setup_seq(index, 1, r->exposure)) {
        std::fprintf(stderr, "SetClear: %s\n", error_text());
        return 1;
    }
    return 0;
}

int PVCamDriver::GetNumCameras(int* out) {
    if (LVCamDrvGetVerbose() > 2) std::printf("Setting the number of cameras to %d.\n", count);
    if (out) *out = count;
    if (LVCamDrvGetVerbose() > 2) std::printf("The number of pv cameras is %d.\n", count);
    return 0;
}

int PVCamDriver::GetShutterCloseDelay(int index, float* delay) {
    std::uint16_t ms = 0;
    // The camera counts in milliseconds and the caller in seconds: 8 becomes 0.008. If the query
    // fails, the caller's value is not touched.
    if (!pl_get_param(state().handles[index], PARAM_SHTR_CLOSE_DELAY, ATTR_CURRENT, &ms)) return 1;
    if (delay) *delay = ms * 0.001f;
    return 0;
}

int PVCamDriver::GetShutterOpenDelay(int index, float* delay) {
    std::uint16_t ms = 0;
    if (!pl_shtr_get_open_dly(state().handles[index], &ms)) return 1;
    if (delay) *delay = ms * 0.001f;
    return 0;
}

int PVCamDriver::SetShutterCloseDelay(int index, float delay) {
    std::uint16_t ms = to_ms16(delay);
    return pl_set_param(state().handles[index], PARAM_SHTR_CLOSE_DELAY, &ms) ? 0 : 1;
}

int PVCamDriver::SetShutterOpenDelay(int index, float delay) {
    return pl_shtr_set_open_dly(state().handles[index], to_ms16(delay)) ? 0 : 1;
}

// The idle loop reads every camera's temperature every 5 s: a read that
// keeps failing gives up after a few attempts (the temperature is unknown
// until a later read succeeds) instead of holding the controller.
int PVCamDriver::GetTemp(int index, float* temperature) {
    std::int16_t v = 0;
    const std::int16_t h = state().handles[index];
    if (!with_retries([&] { return pl_ccd_get_tmp(h, &v) != 0; },
                      "GetTemp: unable to get camera temperature. %s. Retrying...\n",
                      "GetTemp: %s.  Retrying %d...\n", 30,
                      "GetTemp: too many retries of pl_ccd_get_tmp(). Quitting...\n", nullptr,
                      pvcam::kTempAttempts))
        return 1;
    // Converts hundredths of a degree, so -2500 gives -25.0. After a failed read the caller's
    // variable keeps its old value.
    if (temperature) *temperature = v * 0.01f;
    return 0;
}

int PVCamDriver::SetTemp(int index, float t) {
    LVCamDrvInfo* r = GetCamRecord(index);
    const std::int16_t handle = state().handles[index];
    std::int16_t hot = 0, cold = 0;
    // The limits are asked from the camera on each call and are in hundredths of a degree, like
    // the set point they are compared with.
    if (!pl_ccd_get_tmp_range(handle, &hot, &cold)) return 1;
    if (!r->tempAdjustable) {
        float now = 0;
        GetTemp(index, &now);
        std::fprintf(stderr, "SetTemp: \"%s\" temp not adjustable. Current temp=%.2fC\n",
                     r->cameraName, now);
        return 1;
    }
    // Compared before the 16-bit conversion, so that a far set point cannot
    // wrap into the range; not a number is outside it.
    const float hundredths = t * 100.0f;
    if (!(hundredths >= cold && hundredths <= hot)) {
        // For the message alone: infinities and not-a-number are shown as 0, and large values are
        // clamped first, because converting a float outside the range of long is undefined.
        const long shown =
            std::isfinite(hundredths) ? static_cast<long>(std::clamp(hundredths, -1e9f, 1e9f)) : 0L;
        std::fprintf(stderr, "SetTemp: requested temp %ld out of min %d max %d range.\n", shown,
                     cold, hot);
        return 1;
    }
    // The limits are 16-bit values themselves, so anything that passed the check fits. The cast
    // cuts toward zero.
    const std::int16_t h = static_cast<std::int16_t>(hundredths);
    if (!pl_ccd_set_tmp_setpoint(handle, h)) return 1;
    // Stored only once the library has accepted it, so the record never holds a refused set point.
    r->temperatureSetPoint = t;
    return 0;
}

int PVCamDriver::GetRollShtrSweepTime(int index, double* time) {
    const int type = GetCamRecord(index)->typeCode;
    // The time depends on the type code alone: 0.4 for 43 and 44, 0.3 for 45 and 46, and 0 for the
    // rest.
    if (time) *time = type == 43 || type == 44 ? 0.4 : type == 45 || type == 46 ? 0.3 : 0.0;
    return 0;
}

int PVCamDriver::SetReadoutMode(int index, int mode) {
    // Only architecture 2 limits the mode, to 0 through 4; for the others any number is accepted.
    if (GetCamRecord(index)->ccdArchitecture == 2 && (mode < 0 || mode > 4)) {
        std::fprintf(stderr, "SetReadoutMode: invalid readout mode (%d).\n", mode);
        return 1;
    }
    return 0;
}

int PVCamDriver::SetSpeed(int index, int speed) {
    LVCamDrvInfo* r = GetCamRecord(index);
    int result = 0;
    // Speeds count from 1 here and from 0 in the library, so speed 1 selects entry 0.
    if (!pl_spdtab_set_num(state().handles[index], static_cast<std::int16_t>(speed - 1))) {
        std::fprintf(stderr, "SetSpeed: unable to switch to speed number %d.\n", speed);
        std::fprintf(stderr, "SetSpeed: %s.\n", error_text());
        result = 1;
    }
    // The speed is recorded even if the library refused it; the result tells the caller. The gain
    // is then sent again for the selected speed, unless none has been set yet.
    r->currentSpeed = speed;
    if (r->currentGain > 0 && SetGain(index, r->currentGain) != 0) {
        std::fprintf(stderr, "SetSpeed: error resetting gain.\n");
        result = 1;
    }
    return result;
}

int PVCamDriver::StartRowMode(int, int, void*, int, double) {
    std::fprintf(stderr, "StartRowMode: not yet implemented for Roper cameras.\n");
    return 0;
}

// Prints the answers of the library's query calls for one camera, which must already be open; Open
// calls it in verbose mode. The first number on a line is the call's own result.
void PVCamDumpDiagnostics(int index) {
    const std::int16_t h = state().handles[index];
    std::uint16_t u = 0;
    std::int16_t i = 0, j = 0;
    std::printf("pl_cam_check:             %d\n", pl_cam_check(h));
    std::printf("pl_cam_get_diags:         %d\n", pl_cam_get_diags(h));
    std::uint16_t available = 0;
    if (!pl_get_param(h, PARAM_CAM_FW_VERSION, ATTR_AVAIL, &available)) {
        std::printf("pl_get_param(PARAM_CAM_FW_VERSION): camera firmware version not available.\n");
    } else {
        // The parameter's type code picks the label in the printed line. It starts at 0, which
        // matches no branch, so nothing is printed if the type cannot be read.
        std::int32_t type = 0;
        pl_get_param(h, PARAM_CAM_FW_VERSION, ATTR_TYPE, &type);
        rs_bool flag = pl_get_param(h, PARAM_CAM_FW_VERSION, ATTR_CURRENT, &u);
        if (type == 6 || type == 1)
            std::printf("pl_get_param(PARAM_CAM_FW_VERSION): %d, %d (I16/%d)\n", flag, u, type);
        else if (type == 2 || type == 7)
            std::printf("pl_get_param(PARAM_CAM_FW_VERSION): %d, %d (I32/%d)\n", flag, u, type);
        else if (type == 12 || type == 5)
            std::printf("pl_get_param(PARAM_CAM_FW_VERSION): %d, %d (I8/%d)\n", flag, u, type);
        else if (type == 4)
            std::printf("pl_get_param(PARAM_CAM_FW_VERSION): %d, %.3f (F64/%d)\n", flag,
                        static_cast<double>(u), type);
    }
    std::printf("pl_ccd_get_tmp:           %d Temp: %d\n", pl_ccd_get_tmp(h, &i), i);
    std::printf("pl_ccd_get_par_size:      %d Size: %d\n", pl_ccd_get_par_size(h, &u), u);
    std::printf("pl_ccd_get_pix_par_size:  %d Pix Size: %d\n", pl_ccd_get_pix_par_size(h, &u), u);
    std::printf("pl_ccd_get_pix_par_dist:  %d Pix Dist: %d\n", pl_ccd_get_pix_par_dist(h, &u), u);
    std::printf("pl_ccd_get_ser_size:      %d Size: %d\n", pl_ccd_get_ser_size(h, &u), u);
    std::printf("pl_ccd_get_pix_ser_size:  %d Pix Size: %d\n", pl_ccd_get_pix_ser_size(h, &u), u);
    std::printf("pl_ccd_get_pix_ser_dist:  %d Pix Dist: %d\n", pl_ccd_get_pix_ser_dist(h, &u), u);
    rs_bool flag = pl_ccd_get_tmp_range(h, &i, &j);
    std::printf("pl_ccd_get_tmp_range:     %d %d %d\n", flag, i, j);
    std::printf("pl_ccd_get_tmp_setpoint:  %d %d\n", pl_ccd_get_tmp_setpoint(h, &i), i);
    std::printf("pl_shtr_get_open_dly:     %d %d\n", pl_shtr_get_open_dly(h, &u), u);
    std::printf("pl_spdtab_get_entries:    %d %d\n", pl_spdtab_get_entries(h, &i), i);
    std::printf("pl_spdtab_get_max_gain:   %d %d\n", pl_spdtab_get_max_gain(h, &i), i);
    std::printf("pl_spdtab_get_time:       %d %d\n", pl_spdtab_get_time(h, &u), u);
    std::printf("pl_spdtab_get_bits:       %d %d\n", pl_spdtab_get_bits(h, &i), i);
    std::printf("pl_ccd_get_clear_mode:    %d %d\n", pl_ccd_get_clear_mode(h, &i), i);
    std::printf("pl_ccd_get_clear_cycles:  %d %d\n", pl_ccd_get_clear_cycles(h, &u), u);
    std::uint32_t well = 0;
    std::printf("pl_ccd_get_fwell_capacity: %d %ld\n", pl_ccd_get_fwell_capacity(h, &well),
                static_cast<long>(well));
    std::printf("pl_dd_get_retries:        %d %d\n", pl_dd_get_retries(h, &u), u);
    std::printf("pl_dd_get_timeout:        %d %d\n", pl_dd_get_timeout(h, &u), u);
}
