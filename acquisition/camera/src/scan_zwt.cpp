// SCANZWT and ^SCANZWT_HYPER: one streamed Z, wavelength and time scan from
// the controller into the data-collection window and the open image files.
#include "camera/scan_zwt.h"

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
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "camera/ratio_time_points.h"

namespace {

// Hooks set by vScanZWTSetUi; an empty one selects the default window call in scan_stream.
ScanZWTUi g_ui = {};
// Written when a scan ends, not while it runs. It takes the running image counter, which starts
// from the value iGetTimePointInfo gives and so need not start at 0.
int g_progress_count = 0;

using scan_stream::debug_on;
using scan_stream::dispatch;
using scan_stream::emission_wavelength;
using scan_stream::float_or;
using scan_stream::int_or;
using scan_stream::kCancelSync;
using scan_stream::numeric_float;
using scan_stream::numeric_int;
using scan_stream::set_status;
using scan_stream::tokens_of;
using scan_stream::write_section;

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
double now_seconds() {
    return scan_stream::wall_clock();
}

// The per-channel arrays are indexed by channel, and only the first numw entries are filled by the
// parser.
struct ScanRequest {
    int save = 0, order = 0, numz = 0, numw = 0, numt = 0, ztype = 1;
    float zstep = 1.0f, tlapse = 0.0f;
    int tlapse_given = 0;
    int ex[SCANZWT_MAX_WAVES] = {}, em[SCANZWT_MAX_WAVES] = {}, nd[SCANZWT_MAX_WAVES] = {};
    float exposure[SCANZWT_MAX_WAVES] = {};
    int camera[SCANZWT_MAX_WAVES] = {}, readout[SCANZWT_MAX_WAVES] = {},
        shut[SCANZWT_MAX_WAVES] = {};
};

// True only for a request the loops can run. The product is formed in long long because 2000 x
// 2000 x 2000 images would already overflow an int; run_scan relies on this when it computes its
// total.
bool parse(const char* text, ScanRequest* r) {
    return iParseScanZWTArgs(text, &r->numz, &r->numw, &r->numt, &r->order, r->ex, r->em, r->nd,
                             r->exposure, r->camera, r->readout, r->shut, &r->zstep, &r->ztype,
                             &r->save, &r->tlapse_given, &r->tlapse) == 0 &&
           r->numz >= 1 && r->numw >= 1 && r->numt >= 1 && (r->order == 1 || r->order == 2) &&
           // The image total is counted in an int.
           (long long)r->numz * r->numw * r->numt <= INT_MAX;
}

// The record's room for extended-header values in sections.
int extended_header_room(int stream) {
    int type = 0, bytes = 0, ints = 0, floats = 0;
    if (IMRtExHdrInfo(stream, &type, &bytes, &ints, &floats) != 0) return 0;
    // Each value takes 4 bytes. With 4 ints and 1 float a section needs 20 bytes, so 1024 bytes
    // hold 51 sections. A result of 0 makes prepare_file size the header anew if the file has no
    // sections yet.
    const int per_section = (ints + floats) * 4;
    return per_section > 0 ? bytes / per_section : 0;
}

// Prepares one target file's record and stream header for the scan.
void prepare_file(FileInfo* record, const ScanRequest& r, const float* waves, bool panels,
                  const float spacing[3], int total) {
    record->nz = r.numz;
    record->nw = r.numw;
    // The time point count only grows here, so a file already laid out for a longer series keeps
    // its length. A cancelled scan cuts it afterwards in run_scan.
    if (record->nt < r.numt) record->nt = r.numt;
    record->sequence = r.order;
    if (!record->streamOpen) return;
    // The record and the global table have different sizes, so each loop has its own bound. Both
    // get whole numbers, while the stream header below gets the unrounded wavelengths.
    for (int c = 0; c < r.numw && c < FILE_MAX_WAVES; c++) record->waves[c] = std::round(waves[c]);
    if (wave)
        for (int c = 0; c < r.numw && c < CCD_MAX_WAVES; c++) wave[c] = int(std::lround(waves[c]));
    const int stream = record->stream;
    const int panel_count = iGetMacroNumPanels();
    // With several panels the time points are shared out among them: nt 12 on 3 panels is laid out
    // as 4 time points of 3 panels, with 5 as the last argument for order 1 and 4 for order 2.
    // Hyper scans pass panels as false and take the plain layout.
    if (!panels || panel_count < 2)
        IMAlZWT(stream, r.numz, r.numw, record->nt, r.order);
    else
        IMAlZWTP(stream, r.numz, r.numw, record->nt / panel_count, panel_count,
                 4 + (r.order == 1 ? 1 : 0));
    IMAlWav(stream, r.numw, waves);
    // A spacing the scan cannot give (no pixel size, a Z step of 0) keeps
    // the file's own.
    float kept[3] = {0, 0, 0};
    IMRtDel(stream, kept);
    for (int i = 0; i < 3; i++)
        if (spacing[i] > 1e-30f) kept[i] = spacing[i];
    // The three spacings are written together, so one that is still unknown after the merge leaves
    // the file's header as it was.
    if (kept[0] > 1e-30f && kept[1] > 1e-30f && kept[2] > 1e-30f) IMAlDel(stream, kept);
    // A file without sections whose extended header cannot hold the whole
    // scan is sized for it.
    if (record->framesSaved == 0 && extended_header_room(stream) < total)
        IMAlExHdrType(stream, 4, 1, total);
}

// The state of one running scan.
struct Scan {
    ScanRequest r;
    bool hyper = false;
    bool emulated = false;
    int total = 0;
    // Distance in images between two refreshes of display and panels; image_due divides by it, so
    // it must stay at least 1.
    int period = 1;
    int counter = 0;  // running image counter
    int counter_start = 0;
    int expected = 0;
    int time_point = 0;
    // Set only once the cancel byte went out (or at once in emulation). It tells run_scan that the
    // stream has to be drained, also when a failed read or write was the cause.
    bool cancelled = false;
    bool failed = false;       // the stream ended on an error
    bool error_reply = false;  // the controller ended the scan with "!"
    // Time stamp of the scan's first image, the base for the frame rate reported at the end.
    double first_stamp = -1.0;
    int start_camera = 1;
    FileInfo* last_record = nullptr;
    std::string command;
    float z_start = 0.0f;
    float z = 0.0f;
};

// Tells whether the image about to be read is shown and followed by event handling. The last two
// are always due, so the display ends up to date: with 20 images and a period of 5, images 0, 5,
// 10, 15, 18 and 19 are due, counted from 0.
bool image_due(const Scan& s) {
    const int done = s.counter - s.counter_start;
    return s.total - done < 3 || done % s.period == 0;
}

bool display_on() {
    return giDisplayImagesFlag && *giDisplayImagesFlag;
}

// Puts the channel's settings into the program's globals before its image is read. The camera
// changes only to a number from 1 to *giNumCams, and an excitation index at or past *nexfilter
// leaves actexfilter alone.
void set_channel_state(const Scan& s, int c) {
    const ScanRequest& r = s.r;
    if (nexfilter && r.ex[c] < *nexfilter && actexfilter) *actexfilter = r.ex[c];
    if (actemfilter) *actemfilter = r.em[c];
    if (actndfilter) *actndfilter = r.nd[c];
    if (gfExposure) *gfExposure = r.exposure[c];
    if (wavelength) *wavelength = int(emission_wavelength(r.em[c]));
    if (giCamNum && r.camera[c] != *giCamNum && r.camera[c] >= 1 && giNumCams &&
        r.camera[c] <= *giNumCams)
        *giCamNum = r.camera[c];
}

// Sends the cancel byte; true when it went out.
bool send_cancel(Scan& s) {
    if (s.emulated) return true;
    if (iPCSendString("X", 10.0) == 1) {
        std::printf("Scan canceled\n");
        return true;
    }
    std::fprintf(stderr, "Unable to send cancel request to controller.  Continuing...\n");
    return false;
}

void check_cancel(Scan& s) {
    // Hyper scans ignore cancel requests. The test of cancelled keeps a second "X" off the link;
    // if sending fails the flag stays false, and the next check tries again.
    if (s.hyper || s.cancelled || !iMacroCancelRequested()) return;
    if (send_cancel(s)) s.cancelled = true;
}

// Reads the error reply waiting on the link (it begins with "!").
void read_error_reply() {
    char reply[PC_REPLY_SIZE] = "";
    iPCCommand(nullptr, reply, 1);
}

// A failed image read in the stream: an error reply ends the scan as the
// controller did; anything else leaves bytes on the link, so the scan is
// cancelled and the stream drained. False: the scan ends now.
void stream_read_failed(Scan& s) {
    s.failed = true;
    if (s.emulated) return;
    if (LVCamStreamFault() == LVCAM_STREAM_NOT_AN_IMAGE) {
        // The stream reader has to let go of the link before a byte is read from it directly.
        LVCamStreamEnd();
        char next = 0;
        // A length of -1 looks at the next byte and leaves it on the link, so read_error_reply
        // still gets the whole reply with its "!". read_end_marks and drain_after_cancel depend on
        // the same behaviour.
        if (iPCRecvData(&next, -1, -3.0) == 1 && next == '!') {
            read_error_reply();
            s.error_reply = true;
            return;
        }
    }
    // With cancelled set, run_scan goes on to drain_after_cancel. If the byte cannot be sent, the
    // failed flag alone ends the scan with an error.
    if (!s.cancelled && send_cancel(s)) s.cancelled = true;
}

// One image of the scan; false when the scan must stop reading.
bool acquire_image(Scan& s, int c) {
    const ScanRequest& r = s.r;
    // Taken once, before the counter moves, so that every step for this image agrees on whether it
    // is due.
    const bool due = image_due(s);
    set_channel_state(s, c);
    if (zcoord) *zcoord = s.z;
    if (!s.hyper) {
        int mask = r.shut[c];
        iShutterMaskConvert(&mask, iExShutterActive, iNumExShutters ? *iNumExShutters : 0,
                            iEmShutterActive, iNumEmShutters ? *iNumEmShutters : 0,
                            SHUTTER_MASK_TO_FLAGS);
        // In order 1 the channel changes from image to image, so the filter panel is refreshed
        // here; in order 2 run_loops does it once per channel.
        if (r.order == 1 && due) dispatch("UPDATEFILTERGUI");
    }
    if (s.emulated) {
        // The emulated camera exposes each image at its channel's exposure.
        const int camera = giCamNum ? *giCamNum : 1;
        LVCamSetExp(camera, ppK3DCamBuffer(), 1, r.exposure[c]);
        LVCamExpose(camera, ppK3DCamBuffer(), 0);
    }
    const int statistics = s.hyper ? 0 : (iCalcStats ? *iCalcStats : 0);
    const int fresh = !s.hyper && due && display_on();
    // The last argument is 1 when the image comes from the controller's stream and 0 when the
    // emulated camera has just exposed it. Hyper scans ask for neither statistics nor display.
    if (iReadCameraData(statistics, fresh, s.emulated ? 0 : 1) != 0) {
        stream_read_failed(s);
        return false;
    }
    if (s.counter == s.counter_start) s.first_stamp = gdLastImageTimeStamp;
    if (debug_on()) std::printf("SCANZWT_com: Finished reading an image\n");
    if (!s.hyper && due && display_on() && diswid && disstream) {
        if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
        K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, *gfMin, *gfMax, *gfMean);
    }
    // Writing comes before the counter is raised, so an image that could not be saved is not
    // counted.
    if ((r.save == 1 || r.save == 2) && !write_section(r.save == 1 ? "WRTF" : "WRT2F")) {
        // The file takes no more images (a full disk): the scan stops as
        // after a failed read.
        s.failed = true;
        if (!s.cancelled && send_cancel(s)) s.cancelled = true;
        return false;
    }
    // The ratio needs both pictures, so it waits for the second channel (index 1) and for both
    // buffers to exist. Time points count from 1.
    if (!s.hyper && c == 1 && iIsRatioTimePoint(s.time_point) && gwLastPic && gwLastPic2) {
        char line[32];
        std::snprintf(line, sizeof line, "SHOW_RATIO %d", s.time_point);
        dispatch(line);
    }
    s.counter++;
    // Requests are looked at only on due images, so with a period of 5 a cancel may wait several
    // images before it is sent.
    if (!s.hyper && due) {
        process_events();
        check_cancel(s);
    }
    return true;
}

// Runs the acquisition loops; false when the stream broke off.
bool run_loops(Scan& s) {
    // Must read images in the sequence the controller sends them: order 1 runs through channels,
    // then planes, then time points; order 2 through planes, then channels, then time points. No
    // move is commanded here; z only follows the controller's own stepping so that zcoord fits
    // each image.
    const ScanRequest& r = s.r;
    for (s.time_point = 1; s.time_point <= r.numt; s.time_point++) {
        if (r.order == 1) {
            s.z = s.z_start;
            if (!s.hyper && image_due(s) && r.numz > 1) dispatch("UPDATESTAGEGUI");
            for (int plane = 0; plane < r.numz; plane++) {
                bool last_due = false;
                for (int c = 0; c < r.numw; c++) {
                    // Kept from before the read, because acquire_image raises the counter and
                    // image_due would then answer for the next image.
                    last_due = image_due(s);
                    if (!acquire_image(s, c)) return false;
                    // A cancel returns true because the stream did not break off; run_scan tells
                    // the cases apart by the cancelled flag.
                    if (s.cancelled) return true;
                }
                s.z += r.zstep;
                if (!s.hyper && last_due) dispatch("UPDATESTAGEGUI");
            }
        } else {
            for (int c = 0; c < r.numw; c++) {
                // acquire_image sets the same state again, but the filter panel is refreshed
                // before that and must already show the new channel.
                set_channel_state(s, c);
                s.z = s.z_start;
                if (!s.hyper && (s.counter - s.counter_start) % s.period == 0) {
                    dispatch("UPDATEFILTERGUI");
                    if (r.numz > 1 && !display_on()) dispatch("UPDATESTAGEGUI");
                }
                for (int plane = 0; plane < r.numz; plane++) {
                    const bool due = image_due(s);
                    if (!acquire_image(s, c)) return false;
                    if (s.cancelled) return true;
                    if (r.numz >= 2) {
                        s.z += r.zstep;
                        if (!s.hyper && due && !display_on()) dispatch("UPDATESTAGEGUI");
                    }
                }
            }
        }
        // Between time points events are served whatever the period, which gives a long series
        // another chance to be cancelled.
        if (!s.hyper && r.numt > 1 && !s.cancelled) {
            process_events();
            check_cancel(s);
            vAddImagesAcquired(1);
            if (s.cancelled) return true;
        }
    }
    return true;
}

// Reads "E" and "\"; an error reply in their place is read off the link.
// True when both marks arrived. After a cancel the caller traced the "E".
bool read_end_marks(Scan& s, bool after_cancel = false) {
    if (s.emulated) return true;
    // The marks follow the last image on the same link, so the stream reader is ended before they
    // are looked for.
    LVCamStreamEnd();
    char next = 0;
    if (iPCRecvData(&next, -1, -10.0) == 1 && next == '!') {
        read_error_reply();
        s.error_reply = true;
        return false;
    }
    if (debug_on() && !after_cancel) std::printf("SCANZWT: Checking for E character\n");
    // Both marks are read before the results are combined, so a wrong first one does not leave the
    // second unread.
    const bool e = iPCExpectChar('E') == 0;
    if (debug_on())
        std::printf("SCANZWT: Checking for Backslash character%s\n",
                    after_cancel ? " (after cancel)" : "");
    const bool backslash = iPCExpectChar('\\') == 0;
    return e && backslash;
}

// The clean-up of a scan whose end could not be put in step.
int clean_up_failed(Scan& s) {
    LVCamStreamEnd();
    // The channels may have switched cameras during the scan, so the starting one is selected and
    // configured again. If the scan command itself failed, no channel was set yet and this step is
    // skipped.
    if (giCamNum && *giCamNum != s.start_camera) {
        *giCamNum = s.start_camera;
        K3DCamConfigure(s.start_camera);
    }
    vSetWaitingLock(0);
    dispatch("GETXYZ");
    set_status(-1);
    return 1;
}

// Drains a cancelled stream up to its end; false when it never came.
bool drain_after_cancel(Scan& s) {
    // When every image has been read, the cancel came too late to stop any, and only the end of
    // the stream is left to settle.
    if (s.counter - s.counter_start >= s.total) {
        if (debug_on())
            std::printf("SCANZWT: Cancel detected while ScanZWT command was finishing\n");
    } else {
        // Images still under way are read and dropped until the stream stops.
        while (iReadCameraData(0, 0, 1) == 0) {
        }
    }
    LVCamStreamEnd();
    // A controller still scanning takes the "X" as its cancel and ends with
    // the synchronisation bytes; what comes before them is dropped.
    if (debug_on()) std::printf("SCANZWT: Checking for E character (after cancel)\n");
    char next = 0;
    const bool ended = iPCRecvData(&next, -1, -10.0) == 1 && (next == 'E' || next == '!');
    // Neither an end mark nor an error reply is next, so everything up to the synchronisation
    // bytes is discarded, with a limit of 15 seconds. If they do not come, the caller cleans up as
    // for a lost link.
    if (!ended) return dwClear_RX_Net_Port(kCancelSync, sizeof kCancelSync, 15.0) == 1;
    // One that had finished sent its end marks (or its error reply): the "X"
    // waits in its next command. End that command and drop the controller's
    // answer to it.
    if (!read_end_marks(s, true)) return !s.error_reply ? false : true;
    char reply[PC_REPLY_SIZE] = "";
    // Together with the waiting "X" this makes "X;\" on the controller's side, a finished command
    // whose answer can be read and dropped. Without it the "X" would become the start of the next
    // real command.
    iPCSendString(";\\", 10.0);
    iPCCommand(nullptr, reply, 0);
    if (debug_on()) std::printf("SCANZWT: Swallowed error response from IC:\n%s\n", reply);
    return true;
}

// Runs a scan from argument text to final status: parse, prepare the files, send the command, wait
// for "S", read the images, then bring the link back in step. It returns 0 on success, 1 on
// failure and -1 for a channel beyond the excitation filters. Every return after the waiting lock
// is taken must release it, directly or through clean_up_failed.
int run_scan(const char* args, bool hyper) {
    const double scan_start = now_seconds();
    Scan s;
    s.hyper = hyper;
    s.emulated = iPCIsEmulator() != 0;
    s.start_camera = giCamNum ? *giCamNum : 1;
    const char* text = args ? args : "";
    if (!hyper) {
        // Only a quick refusal of short text. One channel needs 15 fields, at least 29 characters
        // with separators, and the exact check is left to parse.
        if (std::strlen(text) < 27) {
            std::fprintf(stderr, "SCANZWT: expected more arguments.\n");
            set_status(-1);
            return 1;
        }
        if (debug_on()) std::printf("Starting SCANZWT %s\n", text);
        if (iMacroCancelRequested()) {
            std::fprintf(stderr, "<<<<<<< ScanZWT: Found cancel request before starting\n");
            set_status(-1);
            return 1;
        }
    }
    vSetWaitingLock(1);
    double tp_start = 0;
    iGetTimePointInfo(&tp_start, &s.counter, &s.expected);
    // The counter may start above 0, so images of this scan are always taken as counter minus
    // counter_start.
    s.counter_start = s.counter;
    if (!hyper) {
        // Comes before zcoord is read for the start of the stack. A hyper scan skips this and uses
        // zcoord as it stands.
        if (!dispatch("GETXYZ")) {
            ui_warning("SCANZWT: aborting.");
            g_progress_count = 0;
            vSetWaitingLock(0);
            return 1;
        }
        dispatch("UPDATESTAGEGUI");
    }
    if (!parse(text, &s.r)) {
        ui_warning(hyper ? "SCANZWT_HYPER: invalid arguments." : "SCANZWT: invalid arguments.");
        set_status(-1);
        vSetWaitingLock(0);
        return 1;
    }
    ScanRequest& r = s.r;
    s.total = r.numz * r.numw * r.numt;
    if (!hyper && r.tlapse_given && r.tlapse < 1.0f) {
        int cap_setting = 0;
        const int cap = IWGetConfigInt("K3D_HYPER_UPDATE_CAP", &cap_setting) ? cap_setting + 1 : 1;
        // For a time lapse below 1 the refreshes are thinned to about ten per scan, limited by the
        // cap. With a setting of 9 the cap is 10: 200 images give 10, 50 give 5, and 5 give 0,
        // which is raised to 1. Without a setting each image is due.
        s.period = std::max(1, std::min(cap, s.total / 10));
    }
    if (gfMacro_ZStep) *gfMacro_ZStep = r.zstep;
    const float spacing[3] = {fGetPixelSizeUm(), fGetPixelSizeUm(), std::fabs(r.zstep)};
    const float z_now = zcoord ? *zcoord : 0.0f;
    const float half = float(r.numz - 1) / 2.0f * r.zstep;
    // With 5 planes, a step of 0.5 and the stage at 10, half is 1.0: type 0 starts at 10, type 1
    // at 9 and any other type at 11.
    s.z_start = r.ztype == 0 ? z_now : r.ztype == 1 ? z_now - half : z_now + half;

    float waves[SCANZWT_MAX_WAVES] = {};
    for (int c = 0; c < r.numw; c++) {
        waves[c] = emission_wavelength(r.em[c]);
        // Without a laser module no channel beyond the excitation filters
        // can be used.
        if (!hyper && (!nexfilter || r.ex[c] >= *nexfilter)) {
            set_status(-1);
            vSetWaitingLock(0);
            return -1;
        }
    }

    if (r.save == 1) {
        if (FileInfo* record = psFindFileInfo(FILE_ID_CURRENT)) {
            prepare_file(record, r, waves, !hyper, spacing, s.total);
            s.last_record = record;
        }
        iCheckExperimentDiskSpace(s.total);
    } else if (r.save == 2) {
        for (int i = 0; i < giNumOpenFiles; i++) {
            if (FileInfo* record = psFindFileInfo(giOpenFileTable[i])) {
                prepare_file(record, r, waves, !hyper, spacing, s.total);
                s.last_record = record;
            }
        }
        // Each image goes into every open file, so 100 images with 3 files need room for 300.
        iCheckExperimentDiskSpace(s.total * std::max(giNumOpenFiles, 1));
    }

    // Critical or Kohler illumination by the field of view.
    vAutoSelectKohlerCritical();
    // The controller gets the caller's text unchanged, so it and parse work from the same fields.
    s.command = std::string("CAM_SCANZWT,") + text;
    if (!s.emulated) {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(s.command.c_str(), reply, 1) < 0) return clean_up_failed(s);
        // The "S" has to be taken off the link before the stream begins, or it would be read as
        // image data.
        if (iPCExpectChar('S') != 0) {
            ui_warning("Error initiating the SCANZWT command.");
            set_status(-1);
            vSetWaitingLock(0);
            return 1;
        }
        // Images are taken off the link while the previous ones are saved.
        LVCamStreamBegin(giCamNum ? *giCamNum : 1, ppK3DCamBuffer(), s.total);
    }

    const double loop_start = now_seconds();
    const bool complete = run_loops(s);
    // The lower limit keeps the rates below from dividing by zero.
    const double elapsed = std::max(now_seconds() - loop_start, 1e-30);
    const int images = s.counter - s.counter_start;
    char line[160];
    if (debug_on() || hyper)
        std::printf("Read %d images in %.2f seconds. %.2f frames per second\n", images, elapsed,
                    images / elapsed);
    if (hyper) {
        std::snprintf(line, sizeof line, "SCANZWT_H %.2f FPS", images / elapsed);
        ui_status(line);
        std::snprintf(line, sizeof line, "SCANZWT_H %.2f MB/S",
                      dGetMacroDiskSpaceNeeded() / 1048576.0 / elapsed);
        ui_status(line);
    } else if (debug_on()) {
        std::snprintf(line, sizeof line, "SCANZWT %.2f FPS", images / elapsed);
        ui_status(line);
    }
    // Uses the images' own time stamps. N images span N - 1 intervals, so 11 images over 2.0
    // seconds give 5.00; nearly equal stamps are skipped to avoid a meaningless quotient.
    if (gdLastImageTimeStamp >= 0 && images > 1 &&
        std::fabs(gdLastImageTimeStamp - s.first_stamp) > 1e-5) {
        std::snprintf(line, sizeof line, "Fast scan %.2f Frames/Sec",
                      (images - 1) / (gdLastImageTimeStamp - s.first_stamp));
        ui_status(line);
    }

    int result = 0;
    // Tested first, because after an error reply no end marks follow and waiting for them would
    // only time out.
    if (s.error_reply) {
        // The controller ended the scan with its error reply; the link is
        // in step after it.
        result = 1;
    } else if (s.cancelled) {
        if (gwMainShell) WMInstallWaitCursor(gwMainShell);
        const bool drained = drain_after_cancel(s);
        if (gwMainShell) WMResetCursor(gwMainShell);
        if (!drained) {
            ui_log(
                "SCANZWT: Failed to synchronize Instrument Controller\ncommunications after "
                "Cancel!");
            g_progress_count = s.counter;
            return clean_up_failed(s);
        }
    } else if (complete && !read_end_marks(s)) {
        result = 1;
    }
    (void)tp_start;
    // Also covers the ways here that did not end the stream before, such as a failed read whose
    // cancel byte could not be sent.
    LVCamStreamEnd();

    g_progress_count = s.counter;
    if (s.cancelled && s.last_record) {
        // A time point that was only partly read counts as begun: a cancel during the third of 10
        // leaves the file with 3.
        const int begun = std::min(s.time_point, r.numt);
        s.last_record->nt = begun;
        if (s.last_record->streamOpen)
            IMAlZWT(s.last_record->stream, r.numz, r.numw, begun, r.order);
    }
    vSetWaitingLock(0);
    dispatch("GETXYZ");
    if (hyper) dispatch("UPDATESTAGEGUI");
    dispatch("UPDATEFILTERGUI");
    // Only a failed read or write gives -1 here. A scan cancelled on request and drained in step
    // ends with status 1 and returns 0.
    set_status(s.failed ? -1 : 1);
    if (debug_on()) {
        std::printf(hyper ? "Finished SCANZWT_h %s\n" : "Finished SCANZWT %s\n", text);
        std::printf("Entire ScanZWT took %.4lf seconds\n", now_seconds() - scan_start);
    }
    return s.failed ? 1 : result;
}

}  // namespace

extern "C" {

// Fields 0, 2, 3, 4, 5 and 7 hold save, order, numz, zstep, ztype and the channel count; 1 and 6
// are not used. Seven fields per channel follow, then optionally numt and the time lapse. Returns
// 0 when read and 1 when refused, with numz, numw, numt and save set to 0. Only readout, shut,
// tlapse_given and tlapse may be null.
int iParseScanZWTArgs(const char* text, int* numz, int* numw, int* numt, int* order, int* ex,
                      int* em, int* nd, float* exposure, int* camera, int* readout, int* shut,
                      float* zstep, int* ztype, int* save, int* tlapse_given, float* tlapse) {
    auto fail = [&] {
        *numz = *numw = *numt = *save = 0;
        return 1;
    };
    if (!text) return fail();
    const std::vector<std::string> t = tokens_of(text);
    if (t.size() < 8) return fail();
    *save = int_or(t[0], 0);
    *order = int_or(t[2], 0);
    *numz = int_or(t[3], 1);
    *zstep = float_or(t[4], 1.0f);
    *ztype = int_or(t[5], 1);
    const int waves = int_or(t[7], 1);
    // Checked before the channel loop, since the callers' arrays hold SCANZWT_MAX_WAVES entries.
    if (waves < 1 || waves > SCANZWT_MAX_WAVES) {
        std::fprintf(stderr, "SCANZWT: %d is an invalid number of wavelengths.\n", waves);
        return fail();
    }
    if (t.size() < 8 + 7 * size_t(waves)) return fail();
    *numw = waves;
    for (int c = 0; c < waves; c++) {
        // Channel 1 has fields 15 to 21, so with two channels the optional fields start at 22.
        const std::string* g = &t[8 + 7 * size_t(c)];
        ex[c] = int_or(g[0], 0);
        em[c] = int_or(g[1], 0);
        nd[c] = int_or(g[2], 0);
        exposure[c] = float_or(g[3], 0.0f);
        camera[c] = int_or(g[4], 1);
        if (readout) readout[c] = int(std::strtol(g[5].c_str(), nullptr, 10));
        if (shut) shut[c] = int(std::strtol(g[6].c_str(), nullptr, 10));
    }
    const size_t next = 8 + 7 * size_t(waves);
    *numt = 1;
    if (tlapse_given) *tlapse_given = 0;
    int value = 0;
    // A missing or non-numeric field leaves one time point and tlapse_given at 0, which also keeps
    // the refresh period at 1. tlapse is written only if its own field is there.
    if (next < t.size() && numeric_int(t[next], &value)) {
        *numt = value;
        if (tlapse_given) *tlapse_given = 1;
        if (tlapse && next + 1 < t.size()) *tlapse = float_or(t[next + 1], 0.0f);
    }
    return 0;
}

int SCANZWT_com(const char* args) {
    return run_scan(args, false);
}

// Differs from SCANZWT_com in leaving out the length test, cancel requests, statistics, display
// and panel updates during the scan, and in always reporting its speed.
int SCANZWT_HYPER_com(const char* args) {
    return run_scan(args, true);
}

int iGetScanProgressCount(void) {
    return g_progress_count;
}

void vSetScanProgressCount(int count) {
    g_progress_count = count;
}

// The hooks are copied, so the caller's structure need not outlive the call, though the functions
// it points to must. Null brings back the default windows.
void vScanZWTSetUi(const ScanZWTUi* ui) {
    g_ui = ui ? *ui : ScanZWTUi{};
}

}  // extern "C"
