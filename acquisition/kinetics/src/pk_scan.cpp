// SCANPK: its argument syntax and run-time estimate, and the scan itself
// (pre-event images, the bleach event, post-event images) from the
// controller into the current image file.

#include "kinetics/pk_scan.h"

#include <X11/Intrinsic.h>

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
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "core/macro_run_state.h"
#include "controller_client/laser_module_messages.hpp"

namespace {

// The least number of comma-separated fields parse accepts, and the length of its label table.
// Fields beyond the 23rd are ignored here.
constexpr int kScanPKFields = 23;
using scan_stream::kCancelSync;
using scan_stream::set_status;

// Set by vPKScanSetEventHook and handed to scan_stream::process_events twice per image in
// SCANPK_com's loop, before the read and before the cancel check.
void (*event_hook)(void) = nullptr;
// Zeroed when a scan starts and set to the images read once its loop has ended, so it reads 0
// while images are still coming in.
int progress_count = 0;

void process_events() {
    scan_stream::process_events(event_hook);
}

// The parsed fields the client reads.
struct ScanPK {
    float exposure = 0;
    int shutter_mask = 0;
    int shutter_control = 0;
    int ex = 0, em = 0, nd = 0;
    int laser = 0;  // 0-based
    float duration = 0;
    int event_list = 0;
    int event_repeats = 0;
    // Counts for one repeat; SCANPK_com multiplies their sum by repeats.
    int pre = 0, post = 0;
    // Style 0 takes its estimate from total_time; the other styles build theirs from half_time and
    // segments.
    float half_time = 0, total_time = 0;
    int segments = 0;
    int style = 0;
    int repeats = 1;
    float lapse = 0;
};

// Fills out by field position, counted from 1. With fewer than 23 fields it returns false and
// leaves out untouched; a field that holds no number reads as 0 and is not refused.
bool parse(const char* text, int keyword_present, ScanPK* out) {
    std::string s = text ? text : "";
    if (keyword_present) {
        // Drops the keyword up to the first comma or space: "SCANPK 0.1,2" leaves "0.1,2". With
        // neither in the text nothing is left, and the field count below refuses it.
        const size_t cut = s.find_first_of(", ");
        s = cut == std::string::npos ? std::string() : s.substr(cut + 1);
    }
    std::vector<std::string> f;
    size_t start = 0;
    // Empty fields are kept so that later ones hold their positions: "a,,b" gives three fields,
    // and a trailing comma adds an empty last one.
    while (true) {
        const size_t comma = s.find(',', start);
        f.push_back(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (int(f.size()) < kScanPKFields) return false;
    // Whole numbers beyond a billion are taken as a billion (either sign).
    auto i = [&](int n) {
        // The limit also keeps later sums in range: two such values add up to at most
        // 2,000,000,000, which still fits an int, as p.pre + p.post needs.
        const long v = std::strtol(f[size_t(n - 1)].c_str(), nullptr, 10);
        return int(std::clamp(v, -1000000000L, 1000000000L));
    };
    auto d = [&](int n) { return float(std::atof(f[size_t(n - 1)].c_str())); };
    out->exposure = d(1);
    out->shutter_mask = i(2);
    out->shutter_control = i(3);
    // Fields 4, 8, 10, 13 and 21 are not stored. They still reach the controller, since SCANPK_com
    // sends the argument text on as it came.
    out->ex = i(5);
    out->em = i(6);
    out->nd = i(7);
    // The text counts lasers from 1, so "1" becomes 0, and an empty field or "0" becomes -1.
    out->laser = i(9) - 1;
    out->duration = d(11);
    out->event_list = i(12);
    out->event_repeats = i(14);
    out->pre = i(15);
    out->post = i(16);
    out->half_time = d(17);
    out->total_time = d(18);
    out->segments = i(19);
    out->style = i(20);
    // At least 1, so that the image count is not wiped out and the number of gaps between repeats,
    // repeats - 1, is not negative.
    out->repeats = std::max(1, i(22));
    out->lapse = d(23);
    if (pk::debug_on()) {
        static const char* const kLabels[kScanPKFields] = {"Image Exposure",
                                                           "Shutter Mask",
                                                           "Shutter Control",
                                                           "Camera Mode",
                                                           "EX Filter",
                                                           "EMFilter",
                                                           "NDFilter",
                                                           "Image Between Events",
                                                           "Laser Number",
                                                           "Laser Power",
                                                           "Event Duration",
                                                           "Event Pattern Index",
                                                           "Event Time Mark",
                                                           "Event Repeats",
                                                           "Pre Event Images",
                                                           "Post Event Images",
                                                           "Expected Half Time",
                                                           "Total Time",
                                                           "Number Time Measurement Segments",
                                                           "Time Course Style",
                                                           "Interval between Pre Images",
                                                           "Whole Experiment Repeats",
                                                           "Time Lapse between Repeats"};
        for (int n = 0; n < kScanPKFields; n++)
            std::printf("  %s: %s\n", kLabels[n], f[size_t(n)].c_str());
    }
    return true;
}

// Estimates the seconds a scan takes. Without an event list there is one event with no overhead;
// with one, the event count comes from iPKGetEventList and each event costs a further 0.75 s or
// 0.2 s, depending on the motion it reports.
float expected_run_time(const ScanPK& p) {
    int events = 1;
    double overhead = 0;
    if (p.event_list != 0) {
        int motion = 0;
        events = iPKGetEventList(p.event_list, nullptr, nullptr, nullptr, &motion);
        overhead = motion == 2 ? 0.75 : 0.2;
    }
    const double E = p.exposure, D = p.duration, R = p.event_repeats;
    // Under this shutter control images count with their exposure alone, plus one second overall:
    // 5 pre and 20 post images of 0.1 s around one 0.5 s event give 0.5 + 0.5 + 2 + 1 = 4 s.
    if (p.shutter_control == 3)
        return float(p.pre * E + R * events * (D + overhead) + p.post * E + 1);
    // Stays 0 for fewer than two post-event images, as there is no interval between them to count.
    double V = 0;
    if (p.post > 1) {
        if (p.style == 0) {
            V = p.total_time;
        } else {
            // Groups of 6 images at (k * k + 1) x half time / 6; the last
            // allowed group takes the rest: the full groups in closed form.
            const double groups = std::max(1, p.segments);
            // With 15 images, 5 segments and a half time of 6 s, full is 2 and rest is 3. The full
            // groups take 6 x 1 s + 6 x 2 s = 18 s and the rest 3 x 5 s = 15 s, 33 s together.
            // With 2 segments full is held to 1, and the other 9 images run at 2 s each.
            const double full = std::min(groups - 1, std::floor(p.post / 6.0));
            const double rest = p.post - 6 * full;
            const double H = p.half_time;
            // The fraction is the sum of k * k for k from 0 to full - 1, and the added full is the
            // sum of the ones. Six images at a sixth of the half time cancel out, which leaves H
            // as the factor.
            V = H * ((full - 1) * full * (2 * full - 1) / 6 + full);
            if (rest > 0) V += rest * (full * full + 1) * H / 6;
        }
    }
    const int W = p.repeats;
    // Each pre-event image counts one second beyond its exposure. The lapse falls between repeats,
    // so two repeats of 39 s with a lapse of 10 s take 88 s.
    return float((p.pre * (E + 1) + R * events * (D + overhead) + V) * W + (W - 1) * p.lapse);
}

// Dispatches a line and keeps the caller's status.
void refresh(const char* line) {
    pk::refresh(line);
}

// Dispatches a section write; false when it could not be saved.
bool write_section() {
    // The status is set to 1 first so that a -1 found afterwards comes from this write and not
    // from an earlier command. The old value is put back because a failed write gives a warning
    // and does not end the scan.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    if (cmd_status) *cmd_status = 1;
    const bool ok = CCDSendCommand("WRTF", 1) == 1 && !(cmd_status && *cmd_status == -1);
    if (cmd_status) *cmd_status = saved;
    return ok;
}

// The end of a failed scan: the lock released, the stage read.
int clean_up() {
    // Also reached before LVCamStreamBegin, when the command or its 'S' reply fails, and after
    // drain_after_cancel has already ended the stream. The status is set last, after the refresh
    // lines have been dispatched.
    LVCamStreamEnd();
    vSetWaitingLock(0);
    refresh("GETXYZ");
    refresh("UPDATESTAGEGUI");
    set_status(-1);
    return -1;
}

// On false the controller has not been told to stop, so SCANPK_com's loop goes on reading images
// and tries again after the next one while the request stands.
bool send_cancel() {
    if (iPCSendString("X", 10.0) == 1) {
        if (pk::debug_on()) std::printf("PK Scan canceled\n");
        return true;
    }
    pk::warning("Unable to send cancel request\nto controller. Continuing...");
    return false;
}

// Drops what the controller still sends after "X" up to its end sequence.
bool drain_after_cancel(bool images_left) {
    // Reads images without statistics or display until a read fails, which is what ends the loop.
    // After a failed read the caller passes false and goes straight to the end sequence.
    if (images_left)
        while (iReadCameraData(0, 0, 1) == 0) {
        }
    LVCamStreamEnd();
    return dwClear_RX_Net_Port(kCancelSync, sizeof kCancelSync, 15.0) == 1;
}

// Readies the file for the images to come, before the scan command is sent. Without a file the
// scan still runs, but nothing is written.
void prepare_file(FileInfo* file, const ScanPK& p, int images) {
    if (!file) return;
    const int stream = file->stream;
    // A file that already holds frames is extended and keeps its wavelength, spacing and laser
    // data: 30 time points and a scan of 25 images give 55.
    if (file->framesSaved > 0) {
        file->nt += images;
    } else {
        file->nt = images;
        // One section and one wavelength make every image a time point of its own, so nt is the
        // plain image count.
        file->nz = 1;
        file->nw = 1;
        file->sequence = FILE_SEQUENCE_ZWT;
        const float wave =
            emwavelength && nemfilter && p.em >= 0 && p.em < *nemfilter ? emwavelength[p.em] : 0;
        file->waves[0] = wave;
        if (file->streamOpen) IMAlWav(stream, 1, &wave);
        if (wavelength) *wavelength = int(wave);
        // An excitation index at or past the filter count names a laser, so the active filter is
        // left as it is.
        if (nexfilter && p.ex < *nexfilter && actexfilter) *actexfilter = p.ex;
        if (actemfilter) *actemfilter = p.em;
        if (actndfilter) *actndfilter = p.nd;
        // A copy, because the conversion takes a pointer and p is const. The result wanted here is
        // the two arrays of active flags.
        int mask = p.shutter_mask;
        iShutterMaskConvert(&mask, iExShutterActive, iNumExShutters ? *iNumExShutters : 0,
                            iEmShutterActive, iNumEmShutters ? *iNumEmShutters : 0,
                            SHUTTER_MASK_TO_FLAGS);
        refresh("UPDATEFILTERGUI");
        if (file->streamOpen) {
            const float um = fGetPixelSizeUm();
            const float spacing[3] = {um, um, 1.0f};
            // A pixel size of zero, or nearly so, leaves the spacing in the file unchanged.
            if (um > 1e-30f) IMAlDel(stream, spacing);
        }
        PKControlActivateLaser(p.laser, 1, 0);
        if (file->streamOpen) {
            const CCDStruct* r = ccdstruct;
            const int lens =
                r && r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                    ? r->giLensIDs[r->giActiveLens]
                    : 0;
            float percent = 0, mw = 0;
            PKControlGetLaserPower(p.laser, &percent, &mw);
            const float radius =
                fPKControlCalcSpotRadius(p.laser, iPKControlGetBeamExpander() + 1, lens);
            // Wavelength and power are cut to whole numbers, 12.7 becoming 12, while radius and
            // duration keep their fractions.
            IMAlDat(stream, 100, lens, int(fPKControlGetLaserWavelength(p.laser)), int(mw), radius,
                    p.duration);
        }
    }
    if (file->streamOpen) {
        IMAlZWT(stream, file->nz, file->nw, file->nt, file->sequence);
        IMWrHdr2(stream, 0);
    }
}

}  // namespace

extern "C" {

// Every output pointer may be null, so a caller asks for just what it needs. On -1 no output has
// been written.
int iParseScanPKArgs(const char* text, int keyword_present, int* laser, float* duration,
                     int* pre_images, int* post_images, int* scan_images, int* repeats,
                     int* event_list, int* ex, int* em, int* nd, float* exposure, int* shutter_mask,
                     float* run_time) {
    if (pk::debug_on()) std::printf("Parsing command: %s\n", text ? text : "");
    ScanPK p;
    if (!parse(text, keyword_present, &p)) return -1;
    if (laser) *laser = p.laser;
    if (duration) *duration = p.duration;
    if (pre_images) *pre_images = p.pre;
    if (post_images) *post_images = p.post;
    // The images of one repeat: 5 pre and 20 post give 25, however many repeats there are.
    if (scan_images) *scan_images = p.pre + p.post;
    if (repeats) *repeats = p.repeats;
    if (event_list) *event_list = p.event_list;
    if (ex) *ex = p.ex;
    if (em) *em = p.em;
    if (nd) *nd = p.nd;
    if (exposure) *exposure = p.exposure;
    if (shutter_mask) *shutter_mask = p.shutter_mask;
    if (run_time) *run_time = expected_run_time(p);
    return 0;
}

// Checks come first, then what the controller needs beforehand, then the command, the image loop
// and one of three endings: failed, cancelled or complete. A bad read or lost synchronization
// gives -1; a cancel that drains properly ends like a complete scan, with status 1 and 0 returned.
int SCANPK_com(void* args) {
    const char* text = args ? static_cast<const char*>(args) : "";
    if (pk::debug_on()) std::printf("Starting SCANPK %s\n", text);
    progress_count = 0;
    if (iMacroCancelRequested()) {
        std::fprintf(stderr, "<<<<<<< ScanPK: Found cancel request before starting\n");
        set_status(-1);
        return -1;
    }
    if (iPKControlHasLasers() != 1) {
        pk::warning(
            "The SCANPK macro command is only available\non Flashtrace equipped Lumenvale systems");
        set_status(-1);
        return -1;
    }
    // The sum of pre and post fits an int because parse limits both, and the product with repeats
    // is formed in long long, where even 2,000,000,000 x 1,000,000,000 fits.
    ScanPK p;
    // More images than a file can count is no scan either.
    if (!parse(text, 0, &p) || (long long)(p.pre + p.post) * p.repeats > INT_MAX) {
        pk::warning(pk::format("Error parsing SCANPK arguments. Command was:\n%s", text));
        set_status(-1);
        return -1;
    }
    float run_time = 0;
    // The same text has just been parsed, so this call cannot fail. It fetches the estimate, which
    // sets the time axis of the progress graph.
    iParseScanPKArgs(text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, &run_time);
    // Excitation indexes run through the filters and then the lasers: with 4 filters, index 5 is
    // laser 1 counted from 0. That laser has to be usable as well as the bleaching one.
    const int filters = nexfilter ? *nexfilter : 0;
    if (!iPKControlCheckLaserUsable(p.laser, 0) ||
        (p.ex >= filters && !iPKControlCheckLaserUsable(p.ex - filters, 0))) {
        set_status(-1);
        return -1;
    }
    if (iHaveLBC() && iGetLBCPosition() == 1) iSetLBCPosition(0);
    PKControlSetLaserDuration(p.laser, p.duration);
    // The command text carries just the list's index, so the list itself goes ahead of it. No lock
    // is held and no stream is open yet, which is why a plain return is enough here.
    if (p.event_list != 0 && iPKSendEventList(p.event_list) < 0) {
        set_status(-1);
        return -1;
    }
    vPKLogBleachPoints();
    vPKLogLaserSettings(p.laser);
    // The emulator stops here, after the logging but before the file, the lock or the camera
    // stream is touched.
    if (iPCIsEmulator()) return 0;

    const int scan_images = p.pre + p.post;
    const int images = scan_images * p.repeats;
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    prepare_file(file, p, images);

    vAutoSelectKohlerCritical();
    // From here on every way out has to release the lock, through clean_up or at the end of the
    // function.
    vSetWaitingLock(1);
    if (gfExposure) *gfExposure = p.exposure;
    const int camera = giCamNum ? *giCamNum : 1;
    // The arguments go out unchanged, so the controller gets the laser number counted from 1 and
    // the fields parse does not store.
    const std::string command = pk::format("CAM_SCANPK,%d,%s", camera, text);
    char reply[PC_REPLY_SIZE] = "";
    if (iPCCommand(command.c_str(), reply, 1) < 0) return clean_up();
    // The controller's 'S' has to be taken before the image stream is opened.
    if (iPCExpectChar('S') != 0) {
        pk::warning("Error initiating the SCANPK command.");
        return clean_up();
    }
    LVCamStreamBegin(camera, ppK3DCamBuffer(), images);

    const bool graph = iExpShowPKProgressGraph() != 0;
    double first_stamp = 0;
    bool cancelled = false, failed = false;
    // Counts the images fully read: a failed read leaves it at that image's index, and a cancel
    // adds the image just handled.
    int n = 0;
    for (; n < images; n++) {
        // True at the start of each repeat but the first: with 25 images per repeat, before images
        // 25 and 50.
        if (p.repeats > 1 && n > 0 && n % scan_images == 0)
            vSetMainStatusText("Waiting for experiment repeat...");
        process_events();
        // Both flags are read anew for each image, so a change made while events are processed
        // takes effect with the next one.
        const int statistics = iCalcStats ? *iCalcStats : 0;
        const int display = giDisplayImagesFlag && *giDisplayImagesFlag;
        if (iReadCameraData(statistics, display, 1) != 0) {
            // The stream is out of step: cancel it and drain to its end.
            failed = true;
            break;
        }
        if (pk::debug_on()) std::printf("SCANPK_com: Finished reading an image\n");
        if (display && diswid && disstream && nx && ny)
            K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, *gfMin, *gfMax, *gfMean);
        if (file && !write_section()) pk::warning(pk::format("Write of image number %d failed", n));
        if (graph) {
            // The graph waits for the first image because its time stamp is the zero of the time
            // axis. The top of the scale is 1.2 times *gfMax at that moment, so 1000 gives 1200.
            if (n == 0) {
                first_stamp = gdLastImageTimeStamp;
                vPKGraphCreate(0, run_time, 0, 1.2f * (gfMax ? *gfMax : 0));
            }
            vPKGraphAddFrame(n, p.pre, p.post, p.event_list, gwLastPic, nx ? *nx : 0,
                             float(gdLastImageTimeStamp - first_stamp), ny ? *ny : 0);
        }
        if (file)
            vExpUpdateRunProgress(1, "SCANPK", file->framesSaved,
                                  std::max(1, file->nz) * std::max(1, file->nw) * file->nt);
        process_events();
        // Events have just been processed, so a cancel made during the read or the display is seen
        // before the next read. The loop is left only if "X" was sent.
        if (iMacroCancelRequested() && send_cancel()) {
            cancelled = true;
            // This image has already been read and offered to the file, so it counts as taken.
            n++;
            break;
        }
        refresh("UPDATESTAGEGUI");
    }
    if (failed) {
        // If "X" could not be sent there is no end sequence to wait for, and the drain is skipped.
        if (!send_cancel() || !drain_after_cancel(false)) {
            pk::warning(
                "SCANPK: Failed to synchronize Instrument Controller\ncommunications after "
                "Cancel!");
        }
        progress_count = n;
        return clean_up();
    }
    if (cancelled) {
        refresh("UPDATESTAGEGUI");
        if (gwMainShell) WMInstallWaitCursor(gwMainShell);
        // A cancel at the last image leaves none to read, so the drain goes straight to the end
        // sequence.
        const bool drained = drain_after_cancel(n < images);
        if (gwMainShell) WMResetCursor(gwMainShell);
        if (file && file->framesSaved >= 0) {
            // Takes back the time points that will not come: with nt at 55 for a 25-image scan
            // cancelled after 10, 55 - 15 = 40 stay. This is done before the drain's result is
            // looked at, so the count is corrected either way.
            const int kept = file->nt - (images - n);
            file->nt = std::max(kept, 0);
            if (file->streamOpen)
                IMAlZWT(file->stream, file->nz, file->nw, file->nt, file->sequence);
        }
        progress_count = n;
        if (!drained) {
            pk::warning(
                "SCANPK: Failed to synchronize Instrument Controller\ncommunications after "
                "Cancel!");
            return clean_up();
        }
    } else {
        // After the last image the controller still sends 'E' and a backslash. They are taken here
        // so that they are not left in front of the next command's reply.
        LVCamStreamEnd();
        if (pk::debug_on()) std::printf("SCANPK: Checking for E character\n");
        iPCExpectChar('E');
        if (pk::debug_on()) std::printf("SCANPK: Checking for \\\\ character\n");
        iPCExpectChar('\\');
        progress_count = n;
    }
    vSetWaitingLock(0);
    refresh("GETXYZ");
    refresh("UPDATESTAGEGUI");
    set_status(1);
    return 0;
}

int iGetPKScanProgressCount(void) {
    return progress_count;
}

void vPKScanSetEventHook(void (*process)(void)) {
    event_hook = process;
}

}  // extern "C"

namespace {

// Returns a value only so that a global's initializer can call it. It runs during static
// initialization, when globals in other source files may not be constructed yet, so it should do
// no more than register.
int register_scan_handler() {
    vSetScanPKHandler(SCANPK_com);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giPKScanRegistered = register_scan_handler();
