// SCANZXI, ^SCANZXI1 and ^SCANZXI2: one streamed optical-axis integration
// scan from the controller into the data-collection window and the open
// image files.
#include "camera/scan_zxi.h"

#include <X11/Intrinsic.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/scan_stream.h"
#include "camera/scan_zwt.h"
#include "controller_client/filter_panel.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "core/status_area.h"
#include "core/experiment_hooks.h"
#include "focus/focus.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "camera/ratio_time_points.h"

namespace {

// Set through vScanZXISetUi and kept from one scan to the next. The wrappers below pass its
// members on to scan_stream, and a missing clock falls back to the wall clock.
ScanZXIUi g_ui = {};
// Time of the latest saturated image, shared by successive scans so that the interval between
// warning boxes holds across them. The start value lies so far back that the first saturated image
// passes the interval test.
double g_last_saturation_box = -1e30;

using scan_stream::debug_on;
using scan_stream::dispatch;
using scan_stream::emission_wavelength;
using scan_stream::float_or;
using scan_stream::int_or;
using scan_stream::kCancelSync;
using scan_stream::numeric_int;
using scan_stream::set_status;
using scan_stream::tokens_of;
using scan_stream::write_section;

double now_seconds() {
    return g_ui.clock ? g_ui.clock() : scan_stream::wall_clock();
}
void ui_warning(const char* text) {
    scan_stream::show_warning(g_ui.warning, text);
}
void ui_status(const char* text) {
    scan_stream::show_status(g_ui.status, text);
}
void ui_log(const char* text) {
    scan_stream::log_line(g_ui.log, text);
}
void process_events() {
    scan_stream::process_events(g_ui.process_events);
}

// Gives an empty string, not null, when the filter table, a valid active index or the name is
// missing, because the result goes straight into a %s.
const char* emission_name() {
    if (!emfiltername || !actemfilter || !nemfilter || *actemfilter < 0 ||
        *actemfilter >= *nemfilter || !emfiltername[*actemfilter])
        return "";
    return emfiltername[*actemfilter];
}

// Arguments of one scan as iParseScanZXIArgs fills them in. The arrays are indexed by channel, and
// only entries 0 to numw - 1 hold values from the command.
struct Request {
    int format = 1, save = 0, numz = 0, numw = 0, numt = 0, ztype = 1, tlapse_given = 0;
    float step = 1.0f;
    int ex[SCANZXI_MAX_WAVES] = {}, em[SCANZXI_MAX_WAVES] = {}, nd[SCANZXI_MAX_WAVES] = {};
    float exposure[SCANZXI_MAX_WAVES] = {};
    int camera[SCANZXI_MAX_WAVES] = {}, readout[SCANZXI_MAX_WAVES] = {},
        shut[SCANZXI_MAX_WAVES] = {};
};

// State of one scan, created by run_scan and passed by reference through the loops. The flags
// cancelled, got_last and failed choose between the exits after the loops, so run_scan does not
// need the loops' return value.
struct Scan {
    Request r;
    const char* keyword = "SCANZXI";
    bool emulated = false;
    int total = 0;
    // Runs on from counter_start, so the images of this scan are counter - counter_start. With a
    // start of 40 and a total of 6, the last image brings it to 46.
    int counter = 0;
    int counter_start = 0;
    // Counts from 1 and stands at numt + 1 when the loops run out, which is why the header
    // correction after a cancel clamps it.
    int time_point = 0;
    // Set when send_cancel succeeds, or when the request comes after the last image and nothing
    // has to be sent.
    bool cancelled = false;
    bool got_last = false;
    bool failed = false;
    int start_camera = 1;
    // Seconds between warning boxes; a negative value suppresses the box but leaves the beep and
    // the status line.
    int saturation_interval = 60;
    float saturation_level = 65535.0f;
    FileInfo* last_record = nullptr;
};

bool display_on() {
    return giDisplayImagesFlag && *giDisplayImagesFlag;
}

// Copies channel c of the request into the program's shared settings, so that the filter panel,
// the display mode and the saturation message refer to the channel being read.
void set_channel_state(const Request& r, int c) {
    if (nexfilter && r.ex[c] < *nexfilter && actexfilter) *actexfilter = r.ex[c];
    if (actemfilter) *actemfilter = r.em[c];
    if (actndfilter) *actndfilter = r.nd[c];
    if (gfExposure) *gfExposure = r.exposure[c];
    if (wavelength) *wavelength = int(emission_wavelength(r.em[c]));
    // A number outside 1 to giNumCams leaves the current camera in place.
    if (giCamNum && r.camera[c] != *giCamNum && r.camera[c] >= 1 && giNumCams &&
        r.camera[c] <= *giNumCams)
        *giCamNum = r.camera[c];
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
    // The conversion works through a pointer, so it gets a local copy: the request's mask is
    // needed again at the next time point.
    int mask = r.shut[c];
    iShutterMaskConvert(&mask, iExShutterActive, iNumExShutters ? *iNumExShutters : 0,
                        iEmShutterActive, iNumEmShutters ? *iNumEmShutters : 0,
                        SHUTTER_MASK_TO_FLAGS);
}

// Lays out one output file before the scan starts. The header is written last so that it contains
// the sizes, wavelengths and spacing set above it. A record without an open stream only has its
// counts updated.
void prepare_file(FileInfo* record, const Request& r, const float* waves, const float spacing[3],
                  int total) {
    // The integrated scan gives one image per channel and time point, so the file has a single z
    // section whatever numz says.
    record->nz = 1;
    record->nw = r.numw;
    // The time count only grows: a file laid out for 5 points stays at 5 for a scan of 3 and
    // becomes 8 for a scan of 8.
    if (record->nt < r.numt) record->nt = r.numt;
    record->sequence = 1;
    if (!record->streamOpen) return;
    for (int c = 0; c < r.numw && c < FILE_MAX_WAVES; c++) record->waves[c] = std::round(waves[c]);
    if (wave)
        for (int c = 0; c < r.numw && c < CCD_MAX_WAVES; c++) wave[c] = int(std::lround(waves[c]));
    const int stream = record->stream;
    IMAlZWT(stream, 1, r.numw, record->nt, 1);
    IMAlWav(stream, r.numw, waves);
    float kept[3] = {0, 0, 0};
    // The file's own spacing is the fallback: a component that is zero in the request, such as a
    // zero step, keeps the file's value. Nothing is altered unless all three end up positive.
    IMRtDel(stream, kept);
    for (int i = 0; i < 3; i++)
        if (spacing[i] > 1e-30f) kept[i] = spacing[i];
    if (kept[0] > 1e-30f && kept[1] > 1e-30f && kept[2] > 1e-30f) IMAlDel(stream, kept);
    // A fresh file whose extended header cannot hold the scan is sized for it.
    int type = 0, bytes = 0, ints = 0, floats = 0;
    // Capacity is the byte size divided by four bytes per value. With 0 integers and 4 floats,
    // 1024 bytes hold 1024 / 16 = 64 sections, so a scan of 100 images calls for a new size. A
    // file that already has frames is left alone.
    if (record->framesSaved == 0 && IMRtExHdrInfo(stream, &type, &bytes, &ints, &floats) == 0 &&
        (ints + floats) > 0 && bytes / ((ints + floats) * 4) < total)
        IMAlExHdrType(stream, 4, 1, total);
    IMWrHdr2(stream, 0);
}

// Relies on gfMax, so it does nothing unless statistics are being calculated. The beep and the
// status line come with each saturated image, while the box is held back by the interval.
void check_saturation(Scan& s) {
    if (!iCalcStats || !*iCalcStats || !gfMax || *gfMax < s.saturation_level) return;
    dispatch("BEEP");
    // With a calibration in use the maximum need not be the raw count, so the message only says
    // that the camera may have saturated.
    const bool calibrated = usecorf && *usecorf && actcorf && *actcorf >= 0 && *actcorf < 32;
    const char* head = calibrated ? "Camera may have saturated." : "Camera saturated.";
    char text[256];
    std::snprintf(text, sizeof text, "%s\nEmission Filter: %s", head, emission_name());
    if (debug_on()) std::printf("%s\n", text);
    const double now = now_seconds();
    if (s.saturation_interval >= 0 && now - g_last_saturation_box > s.saturation_interval)
        ui_warning(text);
    // Stamped even when no box was shown, so the box returns only after a gap without saturation.
    // At an interval of 60, saturated images at 0, 50 and 100 seconds give a single box, at 0.
    g_last_saturation_box = now;
    char line[160];
    std::snprintf(line, sizeof line, "%s Emission Filter: %s", head, emission_name());
    ui_status(line);
}

// False means that the request did not get out and the controller may still be streaming; the
// callers then leave cancelled unset. The emulator has no controller to stop, so it counts as
// success.
bool send_cancel(Scan& s) {
    if (s.emulated) return true;
    if (iPCSendString("X", 10.0) == 1) return true;
    std::fprintf(stderr, "Unable to send cancel request to controller.  Continuing...\n");
    return false;
}

// A cancel request of the runner: true when the scan is to stop reading.
bool check_cancel(Scan& s, const char* trace) {
    if (s.cancelled || !iMacroCancelRequested()) return false;
    if (debug_on()) std::printf(trace, s.got_last ? 1 : 0);
    if (s.got_last) {
        // Every image is in: nothing is sent and the end marks follow.
        s.cancelled = true;
        return true;
    }
    // If sending fails the scan keeps reading, and the check after the next image tries again as
    // long as the request stands.
    if (send_cancel(s)) s.cancelled = true;
    return s.cancelled;
}

// One image; false when the scan stops reading.
bool acquire_image(Scan& s, int c) {
    const Request& r = s.r;
    set_channel_state(r, c);
    dispatch("UPDATEFILTERGUI");
    // The emulator has no stream to read from, so the exposure is made here first and the read's
    // last argument is 0 instead of 1.
    if (s.emulated) {
        const int camera = giCamNum ? *giCamNum : 1;
        LVCamSetExp(camera, ppK3DCamBuffer(), 1, r.exposure[c]);
        LVCamExpose(camera, ppK3DCamBuffer(), 0);
    }
    const int statistics = iCalcStats ? *iCalcStats : 0;
    if (iReadCameraData(statistics, display_on() ? 1 : 0, s.emulated ? 0 : 1) != 0) {
        s.failed = true;
        // The stream is cancelled and drained so that the link stays in step.
        if (!s.cancelled && send_cancel(s)) s.cancelled = true;
        return false;
    }
    if (debug_on()) std::printf("%s: Finished reading image %d\n", s.keyword, s.counter + 1);
    // The flag brackets the saturation check, the display and the saving. It is cleared before the
    // result of saving is tested, so the failure exit does not leave it set.
    vSetScanEvaluatingFlag(1);
    check_saturation(s);
    if (display_on() && diswid && disstream)
        K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, *gfMin, *gfMax, *gfMean);
    bool saved = true;
    if (r.save == 1 || r.save == 2) saved = write_section(r.save == 1 ? "WRTF" : "WRT2F");
    vSetScanEvaluatingFlag(0);
    if (!saved) {
        s.failed = true;
        // An image that could not be saved ends the scan like a failed read: cancel first, so that
        // run_scan can drain the stream.
        if (!s.cancelled && send_cancel(s)) s.cancelled = true;
        return false;
    }
    // c counts from 0, so this runs after the second channel, once both images of this time point
    // have been read.
    if (c == 1 && iIsRatioTimePoint(s.time_point) && gwLastPic && gwLastPic2) {
        char line[32];
        std::snprintf(line, sizeof line, "SHOW_RATIO %d", s.time_point);
        dispatch(line);
    }
    s.counter++;
    // Must be up to date before check_cancel below, which sends nothing to the controller once the
    // last image is in.
    s.got_last = s.counter - s.counter_start >= s.total;
    if (iGetMacroRunning())
        vExpUpdateRunProgress(1, s.keyword, s.counter - s.counter_start, s.total);
    // Gives the user interface a chance to register a cancel request just before it is tested.
    process_events();
    check_cancel(s, " >>>> Found Cancel in W loop. Got Last Pic is %d\n");
    return true;
}

// The acquisition loops; false when a read failed.
bool run_loops(Scan& s) {
    const Request& r = s.r;
    // The loop variable lives in Scan because acquire_image needs it for the ratio and run_scan
    // needs it after a cancel.
    for (s.time_point = 1; s.time_point <= r.numt; s.time_point++) {
        dispatch("UPDATESTAGEGUI");
        for (int c = 0; c < r.numw; c++) {
            if (!acquire_image(s, c)) return false;
            if (s.cancelled) return true;
        }
        if (iGetMacroRunning())
            vExpUpdateRunProgress(1, s.keyword, s.counter - s.counter_start, s.total);
        if (r.numt > 1) {
            process_events();
            // Catches a request that arrived after the check on the last channel. A time point
            // left through this exit is not added to the images acquired.
            if (check_cancel(s, " >>>> Found Cancel in T loop. Got Last Pic is %d\n")) return true;
            vAddImagesAcquired(1);
        }
    }
    return true;
}

// A complete scan ends with E and a backslash from the controller. Both are read even when the
// first is wrong, because the two results are combined only afterwards.
bool read_end_marks(Scan& s) {
    if (s.emulated) return true;
    LVCamStreamEnd();
    if (debug_on()) {
        std::printf("%s: Checking for \"E\"...\n", s.keyword);
        std::printf("Current cancel request state is %d\n", iMacroCancelRequested());
    }
    const bool e = iPCExpectChar('E') == 0;
    if (debug_on()) std::printf("%s: Checking for \"\\\"...\n", s.keyword);
    const bool backslash = iPCExpectChar('\\') == 0;
    return e && backslash;
}

// Reads and drops what is left of a cancelled stream up to its end marks.
bool drain_after_cancel(Scan&) {
    if (debug_on()) std::printf("Waiting for Fast scan cancel\n");
    // The images are dropped without statistics or display. The first read that returns nonzero is
    // the expected way out here, not an error.
    while (iReadCameraData(0, 0, 1) == 0) {
    }
    LVCamStreamEnd();
    return dwClear_RX_Net_Port(kCancelSync, sizeof kCancelSync, 15.0) == 1;
}

// set_channel_state changes only the number, so the camera module is configured again when the
// scan stopped on another camera.
void restore_camera(const Scan& s) {
    if (giCamNum && *giCamNum != s.start_camera) {
        *giCamNum = s.start_camera;
        K3DCamConfigure(s.start_camera);
    }
}

// Exit for failures once the files are prepared. The status is set last so that the GETXYZ
// dispatch cannot overwrite it, and the fixed result of 1 lets callers return the call directly.
int fail(Scan& s, int status) {
    LVCamStreamEnd();
    restore_camera(s);
    vSetWaitingLock(0);
    if (dispatch("GETXYZ")) dispatch("UPDATESTAGEGUI");
    set_status(status);
    return 1;
}

// Works in a fixed order: refuse early, parse, prepare the files, send the command, wait for S,
// read the images, then drain a cancelled stream or read the end marks. The files come before the
// command because images may arrive as soon as the controller has accepted it. Returns 0 for a
// complete scan and 1 otherwise.
int run_scan(const char* args, int format) {
    Scan s;
    s.r.format = format;
    s.keyword = format == 2 ? "SCANZXI2" : "SCANZXI";
    s.emulated = iPCIsEmulator() != 0;
    s.start_camera = giCamNum ? *giCamNum : 1;
    int interval = 60;
    if (IWGetConfigInt("K3D_SATURATION_WARNING_TIME", &interval)) s.saturation_interval = interval;
    ImageFileCamera camera{};
    vGetImageFileCamera(&camera);
    // Largest count for the camera's bit depth: 12 bits give 4095, and a depth of 0 is taken as 16
    // bits, 65535.
    s.saturation_level = float(std::ldexp(1.0, camera.bits > 0 ? camera.bits : 16) - 1.0);

    if (iMacroCancelRequested()) {
        std::fprintf(stderr, "<<<<<<< ScanZXI: Found cancel request before starting\n");
        set_status(-1);
        return 1;
    }
    const char* text = args ? args : "";
    if (std::strlen(text) < 20) {
        std::fprintf(stderr, "%s: expected more arguments.\n", s.keyword);
        set_status(-1);
        return 1;
    }
    const char* first_camera = gcCamNames && gcCamNames[0] ? gcCamNames[0] : "";
    if (!s.emulated &&
        !(strcasecmp(first_camera, "network") == 0 && iPCGetTransportMode() == PC_MODE_NETWORK)) {
        std::fprintf(stderr,
                     "%s: command available only with the LV network camera & controller.\n",
                     s.keyword);
        set_status(-1);
        return 1;
    }
    if (debug_on()) std::printf("Starting %s %s\n", s.keyword, text);
    vAutoSelectKohlerCritical();
    // From here on an early return has to release the lock itself, unless it goes through fail.
    vSetWaitingLock(1);
    double tp_start = 0;
    int expected = 0;
    iGetTimePointInfoZXI(&tp_start, &s.counter, &expected);
    s.counter_start = s.counter;
    if (!dispatch("GETXYZ")) {
        char line[64];
        std::snprintf(line, sizeof line, "%s: aborting...", s.keyword);
        ui_warning(line);
        vSetWaitingLock(0);
        return 1;
    }
    dispatch("UPDATESTAGEGUI");

    Request& r = s.r;
    int parsed_format = format;
    if (iParseScanZXIArgs(text, format == 2 ? "SCANZXI2" : "SCANZXI", &parsed_format, &r.numz,
                          &r.numw, &r.numt, r.ex, r.em, r.nd, r.exposure, r.camera, r.readout,
                          r.shut, &r.step, &r.ztype, &r.save, &r.tlapse_given) != 0 ||
        r.numz < 1 || r.numw < 1 || r.numt < 1 ||
        // The image total is counted in an int.
        (long long)r.numt * r.numw > INT_MAX) {
        char line[64];
        std::snprintf(line, sizeof line, "%s: invalid arguments.", s.keyword);
        ui_warning(line);
        set_status(-1);
        vSetWaitingLock(0);
        return 1;
    }
    s.total = r.numt * r.numw;
    if (gfMacro_ZStep) *gfMacro_ZStep = r.step;
    // The step may be negative, but the header gets its magnitude: -0.2 is stored as 0.2.
    const float spacing[3] = {fGetPixelSizeUm(), fGetPixelSizeUm(), std::fabs(r.step)};
    float waves[SCANZXI_MAX_WAVES] = {};
    for (int c = 0; c < r.numw; c++) {
        waves[c] = emission_wavelength(r.em[c]);
        // Without a laser module no channel beyond the excitation filters
        // can be used.
        if (!nexfilter || r.ex[c] >= *nexfilter) {
            set_status(-1);
            vSetWaitingLock(0);
            return 1;
        }
    }
    if (r.save == 1) {
        if (FileInfo* record = psFindFileInfo(FILE_ID_CURRENT)) {
            prepare_file(record, r, waves, spacing, s.total);
            s.last_record = record;
        }
        iCheckExperimentDiskSpace(s.total);
    } else if (r.save == 2) {
        for (int i = 0; i < giNumOpenFiles; i++) {
            if (FileInfo* record = psFindFileInfo(giOpenFileTable[i])) {
                prepare_file(record, r, waves, spacing, s.total);
                s.last_record = record;
            }
        }
        iCheckExperimentDiskSpace(s.total * std::max(giNumOpenFiles, 1));
    }

    // The controller command: the text after SAVE (format 1) or after SAVE
    // and ZDEPTH (format 2).
    const char* rest = std::strchr(text, ',');
    rest = rest ? rest + 1 : "";
    std::string command;
    char depth[32];
    if (format == 2) {
        const char* after = std::strchr(rest, ',');
        // For format 2 the parser puts the depth into step and sets numz to 1, so the product is
        // the depth itself: 5 is sent as 5.000.
        std::snprintf(depth, sizeof depth, "%.3f", double(r.numz) * double(r.step));
        command = std::string("CAM_SCANZXI2,") + depth + "," + (after ? after + 1 : "");
    } else {
        command = std::string("CAM_SCANZXI,-1,-1,-1,") + rest;
    }
    if (!s.emulated) {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(command.c_str(), reply, 1) < 0) return fail(s, -1);
        // The S has to be taken off the link before the stream is opened, or it would be read as
        // image data.
        if (iPCExpectChar('S') != 0) {
            char line[64];
            std::snprintf(line, sizeof line, "Error initiating %s", s.keyword);
            ui_warning(line);
            vSetWaitingLock(0);
            return 1;
        }
        LVCamStreamBegin(giCamNum ? *giCamNum : 1, ppK3DCamBuffer(), s.total);
    }

    run_loops(s);

    int result = 0;
    // A cancel before the last image can leave images under way, which are read and dropped. A
    // cancel after it goes on to the end marks like a complete scan.
    if (s.cancelled && !s.got_last) {
        if (gwMainShell) WMInstallWaitCursor(gwMainShell);
        const bool drained = s.emulated || drain_after_cancel(s);
        if (gwMainShell) WMResetCursor(gwMainShell);
        if (!drained) {
            ui_log(
                "SCANZXI: Failed to synchronize Instrument Controller\ncommunications after "
                "Cancel!");
            vSetScanProgressCount(s.counter);
            return fail(s, -1);
        }
        if (s.failed) {
            vSetScanProgressCount(s.counter);
            return fail(s, -1);
        }
        // A drained cancel returns 1 but still takes the normal close below, which sets the status
        // to 1.
        result = 1;
    } else if (s.failed) {
        // A read that failed and could not be cancelled.
        vSetScanProgressCount(s.counter);
        return fail(s, -1);
    } else if (!read_end_marks(s)) {
        result = 1;
    }
    LVCamStreamEnd();
    vSetScanProgressCount(s.counter);
    if (s.cancelled && s.last_record) {
        // The time point in progress counts as begun: a cancel during point 3 of 10 leaves 3 in
        // the header.
        const int begun = std::min(s.time_point, r.numt);
        s.last_record->nt = begun;
        if (s.last_record->streamOpen) IMAlZWT(s.last_record->stream, 1, r.numw, begun, 1);
    }
    if (debug_on()) std::printf("Finished %s %s\n", s.keyword, text);
    vSetWaitingLock(0);
    if (dispatch("GETXYZ")) dispatch("UPDATESTAGEGUI");
    set_status(1);
    return result;
}

}  // namespace

extern "C" {

// Reads the list by position. The wave count is the sixth value in format 1 and the fifth in
// format 2, seven values per channel follow, and the number of time points may come last. Returns
// 0 on success and 1 on failure. Only readout, shut and tlapse_given may be null besides text and
// keyword.
int iParseScanZXIArgs(const char* text, const char* keyword, int* format, int* numz, int* numw,
                      int* numt, int* ex, int* em, int* nd, float* exposure, int* camera,
                      int* readout, int* shut, float* step, int* ztype, int* save,
                      int* tlapse_given) {
    *format = keyword && std::strchr(keyword, '2') ? 2 : 1;
    // Zeroed counts leave a caller nothing to loop over, but step and ztype may already have been
    // overwritten.
    auto failed = [&] {
        *numz = *numw = *numt = *save = 0;
        return 1;
    };
    if (!text) return failed();
    const std::vector<std::string> t = tokens_of(text);
    const size_t head = *format == 2 ? 5 : 6;
    if (t.size() < head) return failed();
    *save = int_or(t[0], 1);
    size_t waves_at = 0;
    if (*format == 2) {
        *step = float_or(t[1], 1.0f);
        *numz = 1;
        *ztype = int_or(t[2], 1);
        waves_at = 4;
    } else {
        *numz = int_or(t[1], 1);
        *step = float_or(t[2], 1.0f);
        *ztype = int_or(t[3], 1);
        waves_at = 5;
    }
    const int waves = int_or(t[waves_at], 1);
    if (waves < 1 || waves > SCANZXI_MAX_WAVES) {
        std::fprintf(stderr, "SCANZXI: %d is an invalid number of wavelengths.\n", waves);
        return failed();
    }
    const size_t first = waves_at + 1;
    // Format 1 with one channel has first = 6 and so needs 13 values. The test comes before the
    // channel loop, which indexes the list without further checks.
    if (t.size() < first + 7 * size_t(waves)) return failed();
    *numw = waves;
    for (int c = 0; c < waves; c++) {
        const std::string* g = &t[first + 7 * size_t(c)];
        ex[c] = int_or(g[0], 0);
        em[c] = int_or(g[1], 0);
        nd[c] = int_or(g[2], 0);
        exposure[c] = float_or(g[3], 0.0f);
        camera[c] = int_or(g[4], 1);
        if (readout) readout[c] = int_or(g[5], 0);
        if (shut) shut[c] = int_or(g[6], 0);
    }
    const size_t next = first + 7 * size_t(waves);
    *numt = 1;
    if (tlapse_given) *tlapse_given = 0;
    int value = 0;
    // Without a numeric value after the last channel the scan has one time point. A further value
    // behind it is not read; its presence alone sets tlapse_given.
    if (next < t.size() && numeric_int(t[next], &value)) {
        *numt = value;
        if (tlapse_given) *tlapse_given = next + 1 < t.size() ? 1 : 0;
    }
    return 0;
}

int ScanZXI(const char* args, int format) {
    return run_scan(args, format == 2 ? 2 : 1);
}

void SCANZXI_com(void* args) {
    ScanZXI(static_cast<const char*>(args), 1);
}

void SCANZXI1_com(void* args) {
    ScanZXI(static_cast<const char*>(args), 1);
}

void SCANZXI2_com(void* args) {
    ScanZXI(static_cast<const char*>(args), 2);
}

// The structure is copied, so the caller need not keep it; null restores the defaults.
void vScanZXISetUi(const ScanZXIUi* ui) {
    g_ui = ui ? *ui : ScanZXIUi{};
}

void vResetScanZXISaturation(void) {
    g_last_saturation_box = -1e30;
}

}  // extern "C"
