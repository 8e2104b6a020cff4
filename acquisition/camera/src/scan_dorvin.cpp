// DORVIN_MASR and DORVIN_SAMR: one streamed localization scan from the
// controller, each image saved into the file of its activation event or
// reporter channel.
#include "camera/scan_dorvin.h"

#include "dorvin_test_image.hpp"

#include <strings.h>
#include <unistd.h>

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
#include "camera/single_exposures.h"
#include "controller_client/filter_panel.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "core/acquisition_helpers.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "core/experiment_hooks.h"
#include "focus/focus.h"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "camera/loc_monitor.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"
#include "stage/stage_view.h"

namespace {

// Hooks that stand in for the clock, the windows and the message outputs. The small wrappers below
// test their own pointer on each call, so a table that is empty or only partly filled falls back
// to the real function for the rest. vScanDorvinSetUi replaces the whole table.
ScanDorvinUi g_ui = {};

using scan_stream::debug_on;
using scan_stream::dispatch;
using scan_stream::emission_wavelength;
using scan_stream::float_or;
using scan_stream::int_or;
using scan_stream::kCancelSync;
using scan_stream::set_status;
using scan_stream::tokens_of;
using scan_stream::write_section;

// Size of the fixed arrays in Masr and Samr. A request may name more entries than this: the
// parsers still count them, but store only the first kMax, and the runners then refuse the scan.
constexpr int kMax = DORVIN_MAX_EVENTS;

double now_seconds() {
    return g_ui.clock ? g_ui.clock() : scan_stream::wall_clock();
}
void pause_for(double seconds) {
    // usleep counts microseconds, so 0.01 s becomes 10000.
    if (g_ui.pause)
        g_ui.pause(seconds);
    else
        ::usleep(useconds_t(seconds * 1e6));
}
void ui_warning(const char* text) {
    scan_stream::show_warning(g_ui.warning, text);
}
void ui_log(const char* text) {
    scan_stream::log_line(g_ui.log, text);
}
void process_events() {
    scan_stream::process_events(g_ui.process_events);
}
int panel_powers(int* out) {
    // As in panel_durations, a positive result tells apply_panel_changes that the array was
    // filled; otherwise it leaves the values alone.
    return g_ui.panel_powers ? g_ui.panel_powers(out) : iExpGetActivationPowers(out);
}
int panel_durations(int* out) {
    return g_ui.panel_durations ? g_ui.panel_durations(out) : iExpGetActivationDurations(out);
}
void show_panel(int count, int* lasers, int* powers, int* durations, int continuous) {
    if (g_ui.show_panel)
        g_ui.show_panel(count, lasers, powers, durations, continuous);
    else
        vExpShowActivationPowerPanel(count, lasers, powers, durations, continuous);
}
void start_countdown(int seconds) {
    if (g_ui.start_countdown)
        g_ui.start_countdown(seconds);
    else
        vExpStartGSDCountdown(seconds);
}
int open_monitor(int channels, int* wavelengths) {
    if (g_ui.open_monitor) return g_ui.open_monitor(channels, wavelengths);
    return iOpenLocMonitorWindow(channels, wavelengths);
}
void update_monitor(unsigned short* frame, int channel, int redraw, float mean, float sd) {
    if (g_ui.update_monitor)
        g_ui.update_monitor(frame, channel, redraw, mean, sd);
    else
        UpdateLocalizationMonitor(frame, channel, redraw, mean, sd);
}

int filters() {
    // Channel numbers below this count are excitation filters, and those from it upward are
    // lasers. Without the table the count is 0, so channel 0 already means a laser.
    return nexfilter ? *nexfilter : 0;
}
bool is_laser(int channel) {
    return channel >= filters();
}
int laser_of(int channel) {
    // Zero-based laser number. With 6 filters, channel 8 is laser 2, while filter channel 4 gives
    // -2, so test is_laser before using the result to address a laser.
    return channel - filters();
}
// Excitation wavelength of a filter channel or a laser's wavelength.
int activation_wavelength(int channel) {
    // A missing table or a negative channel gives 0. Laser wavelengths are rounded to the nearest
    // whole number, so 404.7 becomes 405.
    if (!is_laser(channel)) return exwavelength && channel >= 0 ? exwavelength[channel] : 0;
    return int(std::lround(fPKControlGetLaserWavelength(laser_of(channel))));
}
int pixels() {
    // 0 until both dimensions are known, which makes frame_stats return zeros instead of reading
    // the frame.
    return nx && ny ? *nx * *ny : 0;
}
bool display_on() {
    return giDisplayImagesFlag && *giDisplayImagesFlag;
}

// Mean and sample standard deviation of a frame of the camera's size.
void frame_stats(const unsigned short* frame, float* mean, float* sd) {
    *mean = *sd = 0;
    const int n = pixels();
    if (!frame || n < 1) return;
    double sum = 0;
    for (int i = 0; i < n; i++) sum += frame[i];
    const double m = sum / n;
    double squares = 0;
    // The second pass needs the mean from the first. Pixels 1, 2, 3 and 4 have mean 2.5 and
    // squares summing to 5, so the deviation is sqrt(5 / 3), about 1.29. A single pixel gets 0,
    // which avoids dividing by n - 1 = 0.
    for (int i = 0; i < n; i++) squares += (frame[i] - m) * (frame[i] - m);
    *mean = float(m);
    *sd = n < 2 ? 0.0f : float(std::sqrt(squares / (n - 1)));
}
void last_image_stats(float* mean, float* sd) {
    // Describes whatever picture was read last, so call it directly after the acquisition it is
    // meant for, as run_masr does with the dark image.
    frame_stats(gwLastPic, mean, sd);
}

// A parsed DORVIN_MASR request. The depletion laser is numbered from 1, and 0 or less means none.
// Times are in seconds and powers in percent. The event count can exceed kMax although the arrays
// hold only the first kMax events, and total leaves out the pre-sequence images.
struct Masr {
    int camera = 1, depletion = -1, pre = 0, channel = 0, em = 0, nd = 0, mode = 0;
    int sequences = 0, events = 0, total = 0;
    float depletion_power = 0, depletion_time = 0, power = 0, exposure = 0;
    int event_channel[kMax] = {}, images[kMax] = {}, event_power[kMax] = {};
    float event_time[kMax] = {};
};

// A parsed DORVIN_SAMR request, with one activation channel and arrays indexed by reporter. As in
// Masr, the reporter count can exceed what the arrays hold, so bound loops with kMax until the
// count has been checked.
struct Samr {
    int camera = 1, sequences = 0, channel = 0, reporters = 0, total = 0;
    float duration = 0;
    int ex[kMax] = {}, em[kMax] = {}, nd[kMax] = {}, mask[kMax] = {}, images[kMax] = {};
    float exposure[kMax] = {};
};

// The tokens after a leading keyword; *flag tells whether it was there.
std::vector<std::string> fields_of(const char* text, const char* keyword, int* flag) {
    // A null text counts as empty. The keyword is compared without regard to case and removed when
    // found, so the token positions used by the parsers are the same with and without it. The
    // runners pass no keyword.
    std::vector<std::string> t = tokens_of(text ? text : "");
    const bool present = keyword && !t.empty() && strcasecmp(t[0].c_str(), keyword) == 0;
    if (present) t.erase(t.begin());
    if (flag) *flag = present ? 1 : 0;
    return t;
}

// 1 for a text that ends early or whose image counts are negative or
// overflow; else 0 with the request filled.
int parse_masr(const char* text, const char* keyword, int* flag, Masr* m) {
    const std::vector<std::string> t = fields_of(text, keyword, flag);
    // There are 18 leading fields; those at positions 6 to 9 and 14 are not read here. Four fields
    // follow for each event: channel, power, seconds and image count.
    if (t.size() < 18) return 1;
    m->camera = int_or(t[0], 1);
    m->depletion = int_or(t[1], -1);
    m->depletion_power = float_or(t[2], 0);
    m->depletion_time = float_or(t[3], 0);
    m->pre = int_or(t[4], 0);
    m->power = float_or(t[5], 0);
    m->channel = int_or(t[10], 0);
    m->em = int_or(t[11], 0);
    m->nd = int_or(t[12], 0);
    m->exposure = float_or(t[13], 0);
    m->mode = int_or(t[15], 0);
    m->sequences = int_or(t[16], 0);
    m->events = int_or(t[17], 0);
    // Must come before the size test below, where a negative event count would turn into a huge
    // unsigned number.
    if (m->events < 0 || m->sequences < 0 || m->pre < 0) return 1;
    // Two events need 18 + 4 * 2 = 26 tokens. Further tokens are ignored.
    if (t.size() < 18 + 4 * size_t(m->events)) return 1;
    long long per_sequence = 0;
    for (int e = 0; e < m->events; e++) {
        const std::string* g = &t[18 + 4 * size_t(e)];
        const int images = int_or(g[3], 0);
        if (images < 0) return 1;
        per_sequence += images;
        // Events beyond the arrays are still checked and added to the sum, so the caller learns
        // the real event count and can refuse it with its own message.
        if (e < kMax) {
            m->event_channel[e] = int_or(g[0], 0);
            m->event_power[e] = int_or(g[1], 0);
            m->event_time[e] = float_or(g[2], 0);
            m->images[e] = images;
        }
    }
    const long long total = per_sequence * m->sequences;
    if (per_sequence > INT_MAX || total > INT_MAX) return 1;
    // Length of the scheduled stream. Events with 1 and 20 images over 500 sequences give 21 * 500
    // = 10500.
    m->total = int(total);
    return 0;
}

// Follows the rules of parse_masr with 11 leading fields and six for each reporter: excitation,
// emission, neutral density, exposure, shutter mask and image count.
int parse_samr(const char* text, const char* keyword, int* flag, Samr* s) {
    const std::vector<std::string> t = fields_of(text, keyword, flag);
    if (t.size() < 11) return 1;
    s->camera = int_or(t[0], 1);
    s->sequences = int_or(t[5], 0);
    s->channel = int_or(t[6], 0);
    s->duration = float_or(t[8], 0);
    s->reporters = int_or(t[10], 0);
    if (s->reporters < 0 || s->sequences < 0) return 1;
    // Two reporters need 11 + 6 * 2 = 23 tokens. The negative counts are already refused above, so
    // the conversion to size_t is sound.
    if (t.size() < 11 + 6 * size_t(s->reporters)) return 1;
    long long per_sequence = 0;
    for (int r = 0; r < s->reporters; r++) {
        const std::string* g = &t[11 + 6 * size_t(r)];
        const int images = int_or(g[5], 0);
        if (images < 0) return 1;
        per_sequence += images;
        if (r < kMax) {
            s->ex[r] = int_or(g[0], 0);
            s->em[r] = int_or(g[1], 0);
            s->nd[r] = int_or(g[2], 0);
            s->exposure[r] = float_or(g[3], 0);
            s->mask[r] = int_or(g[4], 0);
            s->images[r] = images;
        }
    }
    const long long total = per_sequence * s->sequences;
    if (per_sequence > INT_MAX || total > INT_MAX) return 1;
    s->total = int(total);
    return 0;
}

// One frame of the schedule.
struct Slot {
    int activation = 0;  // wavelength
    int channel = 0;
    int index = 0;  // event or reporter
    // Points to a record that belongs to the file lookup; nothing here frees it.
    FileInfo* file = nullptr;
    // Tells a null file that was searched for and not found from one not searched for yet, so that
    // a failed lookup is not repeated for the slot.
    bool looked_up = false;
};

// What a running scan keeps.
struct Run {
    const char* keyword = "DORVIN_MASR";
    bool emulated = false;
    // Camera that was active at the start. The runners return to it when a scan fails, while a
    // scan that ends normally or by cancel leaves the selected camera in place.
    int start_camera = 1;
    // Starts at the value the experiment reports, which need not be 0, and picks the slot for each
    // frame. The end of the scan is judged by read instead.
    int counter = 0;  // the experiment's running image counter
    int counter_start = 0;
    int read = 0;  // images of this scan received
    // Set once the controller has accepted the cancel, or when a cancel is found after the last
    // image. A cancel that could not be sent leaves it false.
    bool cancelled = false;
    // No frame is outstanding any more, so a late cancel needs no message to the controller and
    // the normal end marks can still be read.
    bool got_last = false;
    bool failed = false;
    // The frames of one sequence, in order. The runners walk through it again for each sequence,
    // using the counter modulo its size.
    std::vector<Slot> slots;
};

bool send_cancel(Run& r) {
    if (r.emulated) return true;
    // The send returns the number of characters sent, so 1 means that the single letter went out.
    if (iPCSendString("X", 10.0) == 1) return true;
    std::fprintf(stderr, "Unable to send cancel request to controller.  Continuing...\n");
    return false;
}

// Reads and drops what is left of a cancelled stream up to its end marks.
bool drain_after_cancel() {
    if (debug_on()) std::printf("Waiting for Fast scan cancel\n");
    // A result other than 0 ends the loop. The frames are neither displayed nor saved, and they
    // are not counted in Run.
    while (iReadCameraData(0, 0, 1) == 0) {
    }
    // The image stream has to be closed before the port is searched for the sync bytes; until then
    // the camera stream is still in use.
    LVCamStreamEnd();
    return dwClear_RX_Net_Port(kCancelSync, sizeof kCancelSync, 15.0) == 1;
}

bool read_end_marks(const Run& r) {
    if (r.emulated) return true;
    LVCamStreamEnd();
    if (debug_on()) std::printf("%s: Checking for \"E\"...\n", r.keyword);
    // Both marks are read before the results are combined. Joining the two calls with && would
    // leave the backslash unread in the channel whenever the E is missing.
    const bool e = iPCExpectChar('E') == 0;
    if (debug_on()) std::printf("%s: Checking for \"\\\"...\n", r.keyword);
    const bool backslash = iPCExpectChar('\\') == 0;
    return e && backslash;
}

void restore_camera(const Run& r) {
    // Reconfiguring is skipped when the scan did not change the camera.
    if (giCamNum && *giCamNum != r.start_camera) {
        *giCamNum = r.start_camera;
        K3DCamConfigure(r.start_camera);
    }
}

// The common refusals before anything is sent; false with the status set.
bool may_start(const char* keyword, const char* text, size_t shortest, const char* cancel_trace) {
    if (iMacroCancelRequested()) {
        std::fprintf(stderr, "%s", cancel_trace);
        set_status(-1);
        return false;
    }
    // A quick length test ahead of any other work; the token counts are checked later by the
    // parser.
    if (std::strlen(text) < shortest) {
        std::fprintf(stderr, "%s: expected more arguments.\n", keyword);
        set_status(-1);
        return false;
    }
    const char* first_camera = gcCamNames && gcCamNames[0] ? gcCamNames[0] : "";
    // The emulator passes with any camera. Otherwise both conditions must hold: the first camera
    // is named network and the controller is reached over the network transport.
    if (!iPCIsEmulator() &&
        !(strcasecmp(first_camera, "network") == 0 && iPCGetTransportMode() == PC_MODE_NETWORK)) {
        std::fprintf(stderr,
                     "%s: command available only with the LV network camera & controller.\n",
                     keyword);
        set_status(-1);
        return false;
    }
    return true;
}

// The stage read before the scan; false after "%s: aborting...".
bool read_stage(const char* keyword) {
    if (!dispatch("GETXYZ")) {
        char line[64];
        std::snprintf(line, sizeof line, "%s: aborting...", keyword);
        ui_warning(line);
        vSetScanProgressCount(0);
        return false;
    }
    // Runs after GETXYZ so that the window shows the new position. Its result is ignored, because
    // a failed window update need not stop a scan.
    dispatch("UPDATESTAGEGUI");
    return true;
}

void refuse(const char* keyword, const char* format) {
    // The format must take exactly one string, the keyword. A longer message is cut to fit the
    // buffer.
    char line[128];
    std::snprintf(line, sizeof line, format, keyword);
    ui_warning(line);
    set_status(-1);
}

// A per-channel file made ready for `images` one-plane single-channel
// sections of emission filter `em`.
void prepare_file(FileInfo* record, int em, int images) {
    // The record is filled in even when no stream is open; the file header is touched only after
    // the check below.
    record->nz = 1;
    record->nw = 1;
    record->nt = images;
    record->sequence = 1;
    const float wave = emission_wavelength(em);
    record->waves[0] = wave;
    if (!record->streamOpen) return;
    const int stream = record->stream;
    IMAlZWT(stream, 1, 1, images, 1);
    IMAlWav(stream, 1, &wave);
    const float um = fGetPixelSizeUm();
    const float spacing[3] = {um, um, 1.0f};
    // A pixel size of zero or close to it means that there is no usable value, and the spacing in
    // the header is then left as it is.
    if (um > 1e-30f) IMAlDel(stream, spacing);
    int type = 0, bytes = 0, ints = 0, floats = 0;
    // The extended header grows only while no frame is saved and its present room is too small.
    // With 4 integers and 1 float a section takes 20 bytes, so 1000 bytes hold 50 sections and a
    // file for 300 images is enlarged. The test for ints + floats above 0 guards the division.
    if (record->framesSaved == 0 && IMRtExHdrInfo(stream, &type, &bytes, &ints, &floats) == 0 &&
        (ints + floats) > 0 && bytes / ((ints + floats) * 4) < images)
        IMAlExHdrType(stream, 4, 1, images);
    // Comes last so that the header written to the file contains the sizes, wavelength and spacing
    // set above.
    IMWrHdr2(stream, 0);
}

// The slot's file, looked up once; NULL after the message.
FileInfo* slot_file(Slot& slot, int reporter, int em) {
    if (!slot.looked_up) {
        slot.file = psFindScanFileByChannel(slot.index, slot.channel, reporter, em);
        slot.looked_up = true;
    }
    // Tested on each call, not just at the lookup, because a file found earlier may have been
    // closed since.
    if (!slot.file || !slot.file->isOpen) {
        ui_warning("Error identifying Dorvin Image File");
        return nullptr;
    }
    return slot.file;
}

bool save_into(FileInfo* record) {
    char line[32];
    // The file is chosen by its id, so id 12 gives the section WRTF 12. Callers run this straight
    // after reading a frame and before the next read.
    std::snprintf(line, sizeof line, "WRTF %d", record->fileId);
    return write_section(line);
}

// A read that failed or could not be saved: the stream is cancelled so that
// it can be drained.
void stop_after_failure(Run& r) {
    r.failed = true;
    // A cancel is sent only while frames are still due and none was accepted before. If sending
    // fails, cancelled stays false and finish_stream reports the failure without trying to drain.
    if (!r.cancelled && !r.got_last && send_cancel(r)) r.cancelled = true;
}

// Cancel check of the runner after an image; true when the scan stops
// reading.
bool check_cancel(Run& r, const char* trace) {
    // Once a cancel is accepted, later calls return at once, so the controller does not get a
    // second one.
    if (r.cancelled || !iMacroCancelRequested()) return false;
    // The trace text is used as a format and must hold exactly one %d.
    if (debug_on()) std::printf(trace, r.got_last ? 1 : 0);
    // With the last image read there is nothing left to stop. Marking the scan as cancelled
    // without sending X lets finish_stream take the branch that reads the end marks.
    if (r.got_last) {
        r.cancelled = true;
        return true;
    }
    // If the message cannot be sent the scan goes on reading, and the next check tries again.
    if (send_cancel(r)) r.cancelled = true;
    return r.cancelled;
}

// The end of the stream: a drain after an early cancel, else the end marks.
// -1 when the scan failed, 1 when it ended without its end marks, 0.
int finish_stream(Run& r, const char* sync_failure) {
    // Frames may still be on their way here, so they must be drained before the controller can
    // take another command. A cancel after the last image does not come this way.
    if (r.cancelled && !r.got_last) {
        if (gwMainShell) WMInstallWaitCursor(gwMainShell);
        const bool drained = r.emulated || drain_after_cancel();
        if (gwMainShell) WMResetCursor(gwMainShell);
        if (!drained) {
            ui_log(sync_failure);
            return -1;
        }
        // A drained scan gives 1 after a user's cancel, but -1 when a read or save failure was the
        // reason for the cancel.
        return r.failed ? -1 : 1;
    }
    if (r.failed) return -1;
    return read_end_marks(r) ? 0 : 1;
}

struct LaserStart {
    int laser = -1;
    // In percent, as start_power returns it.
    float power = 0;
};

float start_power(int laser) {
    float percent = 0, mw = 0;
    PKControlGetLaserPower(laser, &percent, &mw);
    return percent;
}

// The requested power becomes the laser's stored power when it is within
// its limits; otherwise the laser goes back to its power at the start.
void settle_laser(int laser, float requested, float at_start) {
    // The full range 0 to 100 applies unless the laser reports its own limits. With limits of 5
    // and 80, a request of 50 is stored. A request of 90 is not: the laser is set to its starting
    // power, and a start of 2 would be raised to 5.
    float min_percent = 0, max_percent = 100;
    PKControlGetLaserInfo(laser, nullptr, nullptr, nullptr, nullptr, nullptr, &min_percent,
                          &max_percent, nullptr, nullptr, nullptr);
    if (requested >= min_percent && requested <= max_percent) {
        iPKControlStoreLaserPower(laser, requested);
    } else {
        PKControlSetLaserPower(laser, std::clamp(at_start, min_percent, max_percent));
    }
}

// ---- DORVIN_MASR ----

struct MasrScan {
    Masr m;
    Run run;
    // Frames whose counter is a multiple of this are displayed, and at those frames the progress,
    // the cancel request and the panel are looked after.
    int period = 1;
    // Compared with the experiment's counter, not with the number of images read in this scan.
    int skip = 0;
    int frequency = 1;
    bool monitor = true;
    // Whether thumbnails were on before the scan, so that masr_end turns them on again only in
    // that case.
    bool thumbnails = false;
    int deconvolve = 0;
    // Power last accepted for each event. It changes only after a command went out, so a failed
    // change is tried again at the next panel check.
    int current_power[kMax] = {};
    int current_units[kMax] = {};  // durations, 100 microseconds
    float imaging_start_power = 0;
    // Must be collected before set_imaging_state stores new powers; otherwise masr_settle_lasers
    // would return to the scan's values.
    std::vector<LaserStart> lasers;  // at the start of the scan
    // Emulator: the monitor's frames come from the test image when it fits.
    dorvin_test::TestImage test_image;
};

void set_imaging_state(const Masr& m) {
    // The imaging channel is either a laser, which gets its power, or a filter, which becomes the
    // active excitation filter.
    if (is_laser(m.channel)) {
        iPKControlStoreLaserPower(laser_of(m.channel), m.power);
    } else if (actexfilter) {
        *actexfilter = m.channel;
    }
    if (actemfilter) *actemfilter = m.em;
    if (actndfilter) *actndfilter = m.nd;
    if (gfExposure) *gfExposure = m.exposure;
    if (wavelength) *wavelength = int(emission_wavelength(m.em));
    // A camera number outside 1 to giNumCams leaves the current camera selected.
    if (giCamNum && m.camera >= 1 && giNumCams && m.camera <= *giNumCams) *giCamNum = m.camera;
    // Uses the emission filter set a few lines above, so it has to stay after that assignment.
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
}

// The activation panel's changes, sent while sequences remain.
void apply_panel_changes(MasrScan& s, FileInfo* log_file) {
    const Masr& m = s.m;
    const int events = std::min(m.events, kMax);
    int values[16] = {};
    if (panel_powers(values) > 0) {
        for (int e = 0; e < events; e++) {
            if (values[e] == s.current_power[e]) continue;
            const int power = std::clamp(values[e], 0, 100);
            char command[16];
            // One digit for the event and three for the power: event 1 at 45 percent is sent as
            // A1045.
            std::snprintf(command, sizeof command, "A%d%03d", e, power);
            // Success means that the whole command was sent, five characters here. The emulator
            // has no controller, so the change is accepted without sending.
            if (!s.run.emulated && iPCSendString(command, 10.0) != int(std::strlen(command))) {
                std::fprintf(stderr, "ScanDorvin: Failed sending power change request\n");
                continue;
            }
            if (is_laser(m.event_channel[e]))
                iPKControlStoreLaserPower(laser_of(m.event_channel[e]), float(power));
            if (log_file) {
                char name[32];
                std::snprintf(name, sizeof name, "%d", activation_wavelength(m.event_channel[e]));
                // Logged before current_power is updated, since the message needs both the old and
                // the new value.
                iLogToFileWithTime(log_file,
                                   "Changed power for Activation channel %s from %d%% to %d%%",
                                   name, s.current_power[e], power);
            }
            s.current_power[e] = power;
        }
    }
    // Cleared so that powers from the first query cannot be taken for durations if the second one
    // fills just part of the array.
    std::fill(std::begin(values), std::end(values), 0);
    if (panel_durations(values) > 0) {
        for (int e = 0; e < events; e++) {
            // The panel and the controller both count 100 microseconds.
            const int units = std::clamp(values[e], 0, 9999);
            // The limits are applied before this comparison, so a value above 9999, the largest
            // that four digits can carry, is not sent again once 9999 is in force.
            if (units == s.current_units[e]) continue;
            char command[16];
            // One digit for the event and four for the duration: event 0 at 250 units, which is 25
            // ms, is sent as D00250.
            std::snprintf(command, sizeof command, "D%d%04d", e, units);
            if (!s.run.emulated && iPCSendString(command, 10.0) != int(std::strlen(command))) {
                std::fprintf(stderr, "ScanDorvin: Failed sending Duration change request\n");
                continue;
            }
            // The laser module takes seconds, so 250 units become 0.025.
            if (is_laser(m.event_channel[e]))
                PKControlSetLaserDuration(laser_of(m.event_channel[e]), float(units) / 10000.0f);
            if (log_file) {
                char name[32];
                std::snprintf(name, sizeof name, "%d", activation_wavelength(m.event_channel[e]));
                // Ten units make a millisecond. The division drops the remainder, so 255 units are
                // logged as 25 msec.
                iLogToFileWithTime(log_file,
                                   "Changed duration for Activation pulse %s from %d msec to %d "
                                   "msec",
                                   name, s.current_units[e] / 10, units / 10);
            }
            s.current_units[e] = units;
        }
    }
}

// The depletion wait: until (duration - 1) seconds have passed; false after
// a cancel.
bool depletion_wait(MasrScan& s) {
    // Depletion times under 3 s are not waited for here at all.
    if (s.m.depletion_time < 3.0f) return true;
    const double start = now_seconds();
    const double until = double(s.m.depletion_time) - 1.0;
    // A depletion of 10 s is waited for 9 s. The pauses last at most about 10 ms, which keeps the
    // windows alive and lets a cancel take effect quickly.
    while (now_seconds() - start < until) {
        process_events();
        if (iMacroCancelRequested()) {
            if (send_cancel(s.run)) s.run.cancelled = true;
            return false;
        }
        pause_for(std::min(0.01, until - (now_seconds() - start)));
    }
    return true;
}

// The pre-sequence images into the GSD file; false when the scan stops.
bool pre_sequence_images(MasrScan& s) {
    const int count = s.m.pre;
    // No pre-sequence images is a normal case and needs no GSD file.
    if (count <= 0) return true;
    char name[FILE_NAME_SIZE + 16];
    std::snprintf(name, sizeof name, "%s_%s_K3D.lv", cGetOpenedImageFileName(), "GSD");
    FileInfo* record = psFindFileInfoByName(name);
    if (!record) {
        ui_warning("Could not find file for GSD image frames");
        // The controller is already streaming at this point, so leaving without a cancel would let
        // unread frames get in the way of the next command.
        stop_after_failure(s.run);
        return false;
    }
    record->nt = count;
    if (record->streamOpen) {
        // The record may still hold zero planes or wavelengths; each counts as at least one, so
        // the extended header has room for one entry per image.
        const int sections = count * std::max(1, record->nz) * std::max(1, record->nw);
        IMAlZWT(record->stream, std::max(1, record->nz), std::max(1, record->nw), count,
                record->sequence);
        IMAlExHdrType(record->stream, 4, 1, sections);
        IMWrHdr2(record->stream, 1);
    }
    // These images lead the stream, ahead of the scheduled frames. Leaving one unread would shift
    // the later frames into the wrong event files. They count neither in read nor in counter.
    for (int i = 0; i < count; i++) {
        // The order matters: a failed read ends the test before save_into runs, so an old picture
        // is not saved in place of the missing one.
        if (iReadCameraData(1, 1, s.run.emulated ? 0 : 1) != 0 || !save_into(record)) {
            ui_warning("Could not read GSD image frames");
            stop_after_failure(s.run);
            return false;
        }
        process_events();
    }
    // The file receives nothing more in this scan, so it is closed before the event frames begin.
    iCloseImageFile(record, 0, nullptr, 0);
    return true;
}

// One frame of the schedule; false when the scan stops reading.
bool masr_frame(MasrScan& s, int k) {
    Run& r = s.run;
    const Masr& m = s.m;
    const int per_sequence = int(r.slots.size());
    // Events with 1 and 2 images give slots for events 0, 1, 1, so counter 7 uses slot 7 % 3 = 1,
    // event 1. The size cannot be 0 here: total would be 0 as well and the loop in run_masr would
    // not start.
    Slot& slot = r.slots[size_t(r.counter % per_sequence)];
    // Stays set until the frame is saved and is then cleared, so the activation wavelength applies
    // to this frame alone.
    vSetScanExWavelength(slot.activation);
    FileInfo* file = slot_file(slot, 0, m.em);
    if (!file) {
        r.failed = true;
        stop_after_failure(r);
        return false;
    }
    // The emulator has no stream from a controller, so the camera is exposed here for each frame
    // and then read without the stream option.
    if (r.emulated) {
        const int camera = giCamNum ? *giCamNum : 1;
        LVCamSetExp(camera, ppK3DCamBuffer(), 1, m.exposure);
        LVCamExpose(camera, ppK3DCamBuffer(), 0);
    }
    // Taken before the counter moves on, because the display above the save and the checks after
    // it must agree on the same frame.
    const bool due = r.counter % s.period == 0;
    const int statistics = iCalcStats ? *iCalcStats : 0;
    if (iReadCameraData(statistics, due && display_on() ? 1 : 0, r.emulated ? 0 : 1) != 0) {
        if (!r.cancelled) ui_warning("Failed to read image from the camera");
        stop_after_failure(r);
        return false;
    }
    if (due && display_on() && diswid && disstream)
        K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, *gfMin, *gfMax, *gfMean);
    int frequency = s.frequency;
    // Read again for each frame, so a changed setting takes effect during the scan. Values below 1
    // are ignored, since the frequency is used as a divisor.
    if (IWGetConfigInt("K3D_DORVIN_MONITOR_UPDATE_FREQ", &frequency) && frequency >= 1)
        s.frequency = frequency;
    if (s.monitor && !r.cancelled && r.counter >= s.skip && r.counter % s.frequency == 0) {
        unsigned short* frame = gwLastPic;
        // The test image replaces the camera frame in the monitor only; the saved data still come
        // from the camera.
        if (unsigned short* test = s.test_image.next()) frame = test;
        float mean = 0, sd = 0;
        frame_stats(frame, &mean, &sd);
        update_monitor(frame, slot.index, 1, mean, sd);
    }
    // Repeated for each frame because an activation event may use the same laser, and
    // apply_panel_changes then stores the event's power for it.
    if (is_laser(m.channel)) iPKControlStoreLaserPower(laser_of(m.channel), m.power);
    vSetScanEvaluatingFlag(1);
    const bool saved = save_into(file);
    vSetScanEvaluatingFlag(0);
    vSetScanExWavelength(0);
    if (!saved) {
        stop_after_failure(r);
        return false;
    }
    // Counted only after the save succeeded, so read is the number of images that are really in
    // the files.
    r.counter++;
    r.read++;
    r.got_last = r.read >= m.total;
    if (due) {
        if (iGetMacroRunning()) vExpUpdateRunProgress(1, r.keyword, r.read, m.total);
        if (!r.cancelled) {
            process_events();
            check_cancel(r, " >>>> Found Cancel in T loop. Got Last Pic is %d\n");
        }
        // No changes are sent during the last sequence. With 300 images and 3 per sequence, the
        // last frame that allows them is k = 296.
        if (!r.cancelled && k < m.total - per_sequence) apply_panel_changes(s, file);
    }
    vAddImagesAcquired(1);
    return true;
}

void masr_end(MasrScan& s) {
    // Undoes what step 7 of run_masr switched off, and may run only after that step has recorded
    // the old values. The early exits come before it and therefore do not call this.
    if (s.thumbnails) vSetStageShowThumbnails(1);
    giDeconvolve2D = s.deconvolve;
    vSetScanExWavelength(0);
}

// The lasers back to their requested or starting powers.
void masr_settle_lasers(const MasrScan& s) {
    const Masr& m = s.m;
    // An imaging power of 0 or less is not treated as a request, and the laser is left as it is.
    if (m.power > 0 && is_laser(m.channel))
        settle_laser(laser_of(m.channel), m.power, s.imaging_start_power);
    for (int e = 0; e < std::min(m.events, kMax); e++) {
        if (!is_laser(m.event_channel[e])) continue;
        const int laser = laser_of(m.event_channel[e]);
        float at_start = 0;
        // Two events may share a laser. Their entries hold the same starting power, since both
        // were read before the scan changed anything, so it does not matter which one is found
        // last.
        for (const LaserStart& l : s.lasers)
            if (l.laser == laser) at_start = l.power;
        settle_laser(laser, float(m.event_power[e]), at_start);
    }
}

// Returns 0 for a complete scan and 1 for anything else. The command status separates the cases:
// -1 after a refusal or failure, 1 after a cancel or missing end marks.
int run_masr(const char* args) {
    MasrScan s;
    Run& r = s.run;
    r.keyword = "DORVIN_MASR";
    const char* text = args ? args : "";
    if (!may_start(r.keyword, text, 20,
                   "<<<<<<< ScanTeskar: Found cancel request before starting\n"))
        return 1;
    r.emulated = iPCIsEmulator() != 0;
    r.start_camera = giCamNum ? *giCamNum : 1;
    if (debug_on()) std::printf("Starting %s %s\n", r.keyword, text);
    vAutoSelectKohlerCritical();
    double tp_start = 0;
    int expected = 0;
    // The scan takes up the experiment's running image number, which then drives the slot choice,
    // the display period and the monitor.
    iGetTimePointInfoDorvin(&tp_start, &r.counter, &expected);
    r.counter_start = r.counter;
    if (!read_stage(r.keyword)) return 1;

    Masr& m = s.m;
    if (parse_masr(text, nullptr, nullptr, &m) != 0 || m.events < 1 || m.sequences < 1) {
        refuse(r.keyword, "%s: invalid arguments.");
        return 1;
    }
    // Must precede the first loop over the events, as the arrays hold no more than kMax of them.
    if (m.events > kMax) {
        refuse(r.keyword, "%s: at most 3 activation events or reporter channels are supported.");
        return 1;
    }
    // 1. The lasers.
    if (m.depletion > 0 && m.depletion_time > 0 &&
        !iPKControlCheckLaserUsable(m.depletion - 1, 0)) {
        set_status(-1);
        return 1;
    }
    if (is_laser(m.channel)) {
        if (!iPKControlCheckLaserUsable(laser_of(m.channel), 0)) {
            set_status(-1);
            return 1;
        }
        // Read now because set_imaging_state overwrites the stored power later.
        s.imaging_start_power = start_power(laser_of(m.channel));
    }
    for (int e = 0; e < m.events; e++) {
        if (!is_laser(m.event_channel[e])) continue;
        const int laser = laser_of(m.event_channel[e]);
        if (!iPKControlCheckLaserUsable(laser, 0)) {
            set_status(-1);
            return 1;
        }
        s.lasers.push_back({laser, start_power(laser)});
    }
    // The depletion laser counts from 1 in the request, hence the - 1. It is left out when it is
    // also the imaging laser, whose starting power is kept separately.
    if (m.depletion > 0 && m.depletion - 1 != laser_of(m.channel))
        s.lasers.push_back({m.depletion - 1, start_power(m.depletion - 1)});
    for (int e = 0; e < m.events; e++) {
        s.current_power[e] = m.event_power[e];
        // Seconds to units of 100 microseconds: 0.025 s gives 250.
        s.current_units[e] = int(std::lround(m.event_time[e] * 10000.0f));
    }
    // 2. The display period.
    if (m.exposure < 1.0f) {
        int cap_setting = 0;
        const int cap = IWGetConfigInt("K3D_HYPER_UPDATE_CAP", &cap_setting) ? cap_setting + 1 : 1;
        // A setting of 4 allows a period up to 5. A scan of 300 images then uses min(5, 30) = 5,
        // while one of 8 images has 8 / 10 = 0 and is raised to 1, which keeps the modulo valid.
        s.period = std::max(1, std::min(cap, m.total / 10));
    }
    vSetScanExWavelength(0);

    // 3. The dark reference.
    float dark_mean = 0, dark_sd = 0;
    if (r.emulated) {
        dark_mean = 100.0f;
        dark_sd = 6.0f;
    } else {
        // The display flag and command status are kept across the dark image, so that it is not
        // shown and its own outcome does not pass for that of the scan.
        const int kept_display = giDisplayImagesFlag ? *giDisplayImagesFlag : 0;
        const int kept_status = cmd_status ? *cmd_status : 1;
        if (giDisplayImagesFlag) *giDisplayImagesFlag = 0;
        char exposure[32];
        std::snprintf(exposure, sizeof exposure, "%.6f", double(m.exposure));
        // A failed dark image does not stop the scan; the mean and deviation then stay 0 and go
        // into the headers like that.
        if (iAcquireDark(exposure) == 0) last_image_stats(&dark_mean, &dark_sd);
        if (giDisplayImagesFlag) *giDisplayImagesFlag = kept_display;
        if (cmd_status) *cmd_status = kept_status;
    }
    if (debug_on())
        std::printf("Dark Image mean and sd are %f and %f\n", double(dark_mean), double(dark_sd));

    // 4. The event files and the frame schedule.
    for (int e = 0; e < m.events; e++) {
        Slot slot;
        slot.channel = m.event_channel[e];
        slot.activation = activation_wavelength(slot.channel);
        slot.index = e;
        FileInfo* record = psFindScanFileByChannel(e, slot.channel, 0, m.em);
        if (!record) {
            ui_warning("Error identifying Dorvin Image File");
            restore_camera(r);
            set_status(-1);
            return 1;
        }
        // Each file gets the images its event receives.
        prepare_file(record, m.em, m.sequences * m.images[e]);
        if (record->streamOpen) {
            int rc = IMAlFieldFloat(record->stream, "DarkImageMean", dark_mean);
            if (rc != 0) std::printf("Failed to add Dark Image Mean to the header: %d\n", rc);
            rc = IMAlFieldFloat(record->stream, "DarkImageSD", dark_sd);
            if (rc != 0)
                std::printf("Failed to add Dark Image Standard Deviation to the header: %d\n", rc);
        }
        slot.file = record;
        slot.looked_up = true;
        // One copy for each image of the event. Image counts of 1 and 2 give the schedule 0, 1, 1,
        // and an event with no images gets no slot.
        for (int i = 0; i < m.images[e]; i++) r.slots.push_back(slot);
    }

    // 5. The beam concentrator, the camera and the lock.
    const int lbc_start = iHaveLBC() ? iGetLBCPosition() : -1;
    // Without a beam concentrator the start position is -1, and both this move and restore_lbc do
    // nothing.
    if (lbc_start >= 0 && iExpUseBeamConcentrator() != lbc_start)
        iSetLBCPosition(iExpUseBeamConcentrator());
    auto restore_lbc = [&] {
        if (lbc_start >= 0 && iGetLBCPosition() != lbc_start) iSetLBCPosition(lbc_start);
    };
    const int camera = m.camera >= 1 ? m.camera : 1;
    vSetCameraNoiseFilterMode(camera, 0);
    // From here on each way out has to release the lock, turn the noise filter back on and restore
    // the concentrator. The early exits do this through end_early.
    vSetWaitingLock(1);
    iCheckExperimentDiskSpace(m.total + m.pre);

    // 6. The command.
    const std::string command = std::string("CAM_SCANDORVIN,") + text;
    set_imaging_state(m);
    bool any_laser = is_laser(m.channel);
    for (int e = 0; e < m.events; e++) any_laser = any_laser || is_laser(m.event_channel[e]);
    // Undoes step 5 and the camera choice, for exits before step 7. It returns 1 so that callers
    // can return its result directly.
    auto end_early = [&](int status) {
        LVCamStreamEnd();
        restore_camera(r);
        vSetWaitingLock(0);
        vSetCameraNoiseFilterMode(camera, 1);
        restore_lbc();
        set_status(status);
        return 1;
    };
    if (any_laser && iOpenLaserShutter() != 0) {
        ui_warning("Activating laser shutter failed");
        return end_early(-1);
    }
    dispatch("UPDATEFILTERGUI");
    if (!r.emulated) {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(command.c_str(), reply, 1) < 0) return end_early(-1);
        // The start mark has to be taken from the channel before the image stream begins, or it
        // would be left in front of the image data.
        if (iPCExpectChar('S') != 0) {
            char line[64];
            std::snprintf(line, sizeof line, "Error initiating %s", r.keyword);
            ui_warning(line);
            return end_early(-1);
        }
        // Announces the pre-sequence images as well, because they arrive in the same stream. The
        // camera number is the one set_imaging_state has selected.
        LVCamStreamBegin(giCamNum ? *giCamNum : 1, ppK3DCamBuffer(), m.total + m.pre);
    }

    // 7. Thumbnails, deconvolution, the monitor settings and the panel.
    s.thumbnails = iShowStageThumbnails() != 0;
    if (s.thumbnails) vSetStageShowThumbnails(0);
    s.deconvolve = giDeconvolve2D;
    giDeconvolve2D = 0;
    IWGetConfigInt2("K3D_DORVIN_MONITOR_SKIP_FRAMES", &s.skip, 0);
    IWGetConfigInt2("K3D_DORVIN_MONITOR_UPDATE_FREQ", &s.frequency, 1);
    // The frequency is a divisor in masr_frame, so 0 or a negative setting is raised to 1.
    if (s.frequency < 1) s.frequency = 1;
    int show = 1;
    IWGetConfigBoolean2("K3D_SHOW_DORVIN_MONITOR", &show, 1);
    s.monitor = show != 0;
    {
        int lasers[kMax] = {}, durations[kMax] = {};
        for (int e = 0; e < m.events; e++) {
            lasers[e] = laser_of(m.event_channel[e]);
            durations[e] = int(std::lround(m.event_time[e] * 10000.0f));
        }
        // The panel starts from the same powers and units as current_power and current_units, so
        // the first check finds no difference until the user changes something. Continuous mode
        // needs a single event.
        show_panel(m.events, lasers, s.current_power, durations,
                   m.mode != 0 && m.events == 1 ? 1 : 0);
    }
    if (m.depletion > 0) start_countdown(int(std::lround(m.depletion_time)));

    // 8.-11. Depletion, the pre-sequence images, the monitor, the frames.
    bool reading = depletion_wait(s) && pre_sequence_images(s);
    if (reading && s.monitor) {
        int waves[kMax] = {};
        for (int e = 0; e < m.events; e++) waves[e] = activation_wavelength(m.event_channel[e]);
        // A monitor that does not open is switched off, and the scan goes on without it.
        if (open_monitor(m.events, waves) != 0) s.monitor = false;
        if (s.monitor && r.emulated) s.test_image.open(nx ? *nx : 0, ny ? *ny : 0);
    }
    for (int k = 0; reading && k < m.total; k++) {
        if (!masr_frame(s, k)) break;
        if (r.cancelled) break;
    }

    // 12. The end.
    masr_end(s);
    // The stream must be finished before the lasers, the windows and the stage are dealt with,
    // since these may need the controller to answer again.
    const int ended = finish_stream(
        r, "SCANDORVIN: Failed to synchronize Instrument Controller\ncommunications after Cancel!");
    LVCamStreamEnd();
    vSetScanProgressCount(r.read);
    if (debug_on()) std::printf("Finished %s %s\n", r.keyword, text);
    vSetWaitingLock(0);
    vSetCameraNoiseFilterMode(camera, 1);
    masr_settle_lasers(s);
    dispatch("UPDATESETTINGSGUI");
    if (dispatch("GETXYZ")) dispatch("UPDATESTAGEGUI");
    restore_lbc();
    // Tested only after the lock, noise filter, lasers and concentrator are back, so a failed scan
    // is tidied up just like a complete one.
    if (ended < 0) {
        restore_camera(r);
        set_status(-1);
        return 1;
    }
    set_status(1);
    return ended;
}

// ---- DORVIN_SAMR ----

void set_reporter_state(const Samr& m, int i, bool first) {
    if (is_laser(m.ex[i])) {
        // Laser activation is done once, before the command is sent; the calls made for each frame
        // skip it.
        if (first) PKControlActivateLaser(laser_of(m.ex[i]), 1, 0);
    } else if (actexfilter) {
        *actexfilter = m.ex[i];
    }
    if (actemfilter) *actemfilter = m.em[i];
    if (actndfilter) *actndfilter = m.nd[i];
    if (gfExposure) *gfExposure = m.exposure[i];
    if (wavelength) *wavelength = int(emission_wavelength(m.em[i]));
    // A copy is converted, because the call rewrites its argument and the mask in the request is
    // needed again in the next sequence.
    int mask = m.mask[i];
    iShutterMaskConvert(&mask, iExShutterActive, iNumExShutters ? *iNumExShutters : 0,
                        iEmShutterActive, iNumEmShutters ? *iNumEmShutters : 0,
                        SHUTTER_MASK_TO_FLAGS);
}

// Follows the course of run_masr with one activation channel and a file for each reporter. There
// is no dark image, depletion, pre-sequence or power panel, and the return values and command
// status mean the same.
int run_samr(const char* args) {
    Samr m;
    Run r;
    r.keyword = "DORVIN_SAMR";
    const char* text = args ? args : "";
    if (!may_start(r.keyword, text, 12,
                   "<<<<<<< DORVIN_SAMR: Found cancel request before starting\n"))
        return 1;
    r.emulated = iPCIsEmulator() != 0;
    r.start_camera = giCamNum ? *giCamNum : 1;
    if (debug_on()) std::printf("Starting %s %s\n", r.keyword, text);
    vAutoSelectKohlerCritical();
    double tp_start = 0;
    int expected = 0;
    iGetTimePointInfoDorvin(&tp_start, &r.counter, &expected);
    r.counter_start = r.counter;
    if (!read_stage(r.keyword)) return 1;
    if (parse_samr(text, nullptr, nullptr, &m) != 0 || m.reporters < 1 || m.sequences < 1) {
        refuse(r.keyword, "%s: invalid arguments.");
        return 1;
    }
    if (m.reporters > kMax) {
        refuse(r.keyword, "%s: at most 3 activation events or reporter channels are supported.");
        return 1;
    }
    // 1. The activation wavelength and the reporter lasers.
    const int activation = activation_wavelength(m.channel);
    // The lasers are checked before any file is prepared, so a refusal here leaves the files
    // untouched.
    for (int i = 0; i < m.reporters; i++) {
        if (is_laser(m.ex[i]) && !iPKControlCheckLaserUsable(laser_of(m.ex[i]), 0)) {
            set_status(-1);
            return 1;
        }
    }
    vSetScanExWavelength(activation);
    // 2. The reporter files and the schedule.
    FileInfo* last_prepared = nullptr;
    for (int i = 0; i < m.reporters; i++) {
        // The activation channel is the same for all slots, so the reporter number and emission
        // filter are what tell the files apart.
        FileInfo* record = psFindScanFileByChannel(0, m.channel, i, m.em[i]);
        if (!record) {
            ui_warning("Error identifying Dorvin Image File");
            vSetScanExWavelength(0);
            restore_camera(r);
            set_status(-1);
            return 1;
        }
        // Two images per sequence over 500 sequences prepare the file for 1000.
        prepare_file(record, m.em[i], m.sequences * m.images[i]);
        last_prepared = record;
        Slot slot;
        slot.activation = activation;
        slot.channel = m.channel;
        slot.index = i;
        slot.file = record;
        slot.looked_up = true;
        for (int k = 0; k < m.images[i]; k++) r.slots.push_back(slot);
    }
    vSetWaitingLock(1);
    iCheckExperimentDiskSpace(m.total);
    // 3. The command.
    const std::string command = std::string("CAM_SCANSAMR,") + text;
    // Selects the first reporter's filters, exposure and shutters before the filter window is
    // updated and the command goes out.
    set_reporter_state(m, 0, true);
    if (giCamNum && m.camera >= 1 && giNumCams && m.camera <= *giNumCams) *giCamNum = m.camera;
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
    dispatch("UPDATEFILTERGUI");
    // Used between taking the lock and the start of the stream, and undoes the wavelength, the
    // camera and the lock.
    auto end_early = [&] {
        LVCamStreamEnd();
        vSetScanExWavelength(0);
        restore_camera(r);
        vSetWaitingLock(0);
        set_status(-1);
        return 1;
    };
    if (!r.emulated) {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(command.c_str(), reply, 1) < 0) return end_early();
        if (iPCExpectChar('S') != 0) {
            char line[64];
            std::snprintf(line, sizeof line, "Error initiating %s", r.keyword);
            ui_warning(line);
            return end_early();
        }
        LVCamStreamBegin(giCamNum ? *giCamNum : 1, ppK3DCamBuffer(), m.total);
    }
    // 4. The monitor.
    int skip = 0;
    IWGetConfigInt2("K3D_DORVIN_MONITOR_SKIP_FRAMES", &skip, 0);
    int show = 1;
    IWGetConfigBoolean2("K3D_SHOW_DORVIN_MONITOR", &show, 1);
    bool monitor = show != 0;
    if (monitor) {
        int waves[kMax] = {};
        for (int i = 0; i < m.reporters; i++) waves[i] = int(emission_wavelength(m.em[i]));
        // As in run_masr, a monitor that fails to open does not stop the scan.
        if (open_monitor(m.reporters, waves) != 0) monitor = false;
    }
    const bool thumbnails = iShowStageThumbnails() != 0;
    if (thumbnails) vSetStageShowThumbnails(0);

    // 5. The frames.
    const int per_sequence = int(r.slots.size());
    // Counts the reads that were started, including one that failed, whereas read counts saved
    // images.
    int begun = 0;
    for (int k = 0; k < m.total; k++) {
        // The slot list cannot be empty inside this loop, since an empty sequence makes total 0.
        Slot& slot = r.slots[size_t(r.counter % per_sequence)];
        FileInfo* file = slot_file(slot, slot.index, m.em[slot.index]);
        if (!file) {
            stop_after_failure(r);
            break;
        }
        // Consecutive frames may belong to different reporters, so the filters, exposure and
        // shutters are set again for each one before it is read.
        set_reporter_state(m, slot.index, false);
        if (r.emulated) {
            const int camera = giCamNum ? *giCamNum : 1;
            LVCamSetExp(camera, ppK3DCamBuffer(), 1, m.exposure[slot.index]);
            LVCamExpose(camera, ppK3DCamBuffer(), 0);
        }
        const int statistics = iCalcStats ? *iCalcStats : 0;
        begun++;
        if (iReadCameraData(statistics, display_on() ? 1 : 0, r.emulated ? 0 : 1) != 0) {
            if (!r.cancelled) ui_warning("Failed to read image from the camera");
            stop_after_failure(r);
            break;
        }
        if (debug_on()) std::printf("%s: Finished reading image %d\n", r.keyword, r.read + 1);
        if (display_on() && diswid && disstream)
            K3D_DisImage(*diswid, *disstream, gwLastPic, *nx, *ny, *gfMin, *gfMax, *gfMean);
        // Shows frames whose counter is a multiple of 5, once the skipped ones are over. No mean
        // or deviation is worked out here, and zeros are passed instead.
        if (monitor && !r.cancelled && r.counter >= skip && r.counter % 5 == 0)
            update_monitor(gwLastPic, slot.index, 1, 0.0f, 0.0f);
        vSetScanEvaluatingFlag(1);
        const bool saved = save_into(file);
        vSetScanEvaluatingFlag(0);
        if (!saved) {
            stop_after_failure(r);
            break;
        }
        // Advanced only after the save, so a frame that failed is not counted as received.
        r.counter++;
        r.read++;
        r.got_last = r.read >= m.total;
        if (iGetMacroRunning()) vExpUpdateRunProgress(1, r.keyword, r.read, m.total);
        process_events();
        const bool end_of_sequence = r.read % per_sequence == 0;
        // The two texts differ just in naming the loop; the cancel itself is handled the same way
        // in the middle and at the end of a sequence.
        check_cancel(r, end_of_sequence ? " >>>> Found Cancel in T loop. Got Last Pic is %d\n"
                                        : " >>>> Found Cancel in W loop. Got Last Pic is %d\n");
        vAddImagesAcquired(1);
        if (r.cancelled) break;
    }

    // 6. The end.
    vSetScanExWavelength(0);
    if (thumbnails) vSetStageShowThumbnails(1);
    const int ended = finish_stream(
        r,
        "SCANDORVIN_SAMR: Failed to synchronize Instrument Controller\ncommunications after "
        "Cancel!");
    LVCamStreamEnd();
    vSetScanProgressCount(r.read);
    if (r.cancelled && last_prepared) {
        last_prepared->nt = begun;
        if (last_prepared->streamOpen) IMAlZWT(last_prepared->stream, 1, 1, begun, 1);
    }
    if (debug_on()) std::printf("Finished %s %s\n", r.keyword, text);
    vSetWaitingLock(0);
    if (dispatch("GETXYZ")) dispatch("UPDATESTAGEGUI");
    if (ended < 0) {
        restore_camera(r);
        set_status(-1);
        return 1;
    }
    set_status(1);
    return ended;
}

}  // namespace

extern "C" {

// Any output pointer may be null. On failure total becomes 0 and flag is still set, while the
// other outputs keep their old values.
int iParseDorvinMASRArgs(const char* text, const char* keyword, int* camera, int* flag, int* total,
                         int* depletion_laser, float* depletion_power, float* depletion_duration,
                         int* pre_images, int* sequences, int* events, int* event_channels,
                         int* reporter_images, int* event_powers, float* event_durations,
                         float* imaging_power, int* imaging_channel, int* report_em, int* report_nd,
                         float* report_exposure, int* imaging_mode) {
    Masr m;
    if (parse_masr(text, keyword, flag, &m) != 0) {
        if (total) *total = 0;
        return 1;
    }
    if (camera) *camera = m.camera;
    if (total) *total = m.total;
    if (depletion_laser) *depletion_laser = m.depletion;
    if (depletion_power) *depletion_power = m.depletion_power;
    if (depletion_duration) *depletion_duration = m.depletion_time;
    if (pre_images) *pre_images = m.pre;
    if (sequences) *sequences = m.sequences;
    if (events) *events = m.events;
    // The arrays receive at most kMax entries although events may report more, so a caller must
    // check that count before looping over them.
    for (int e = 0; e < std::min(m.events, kMax); e++) {
        if (event_channels) event_channels[e] = m.event_channel[e];
        if (reporter_images) reporter_images[e] = m.images[e];
        if (event_powers) event_powers[e] = m.event_power[e];
        if (event_durations) event_durations[e] = m.event_time[e];
    }
    if (imaging_power) *imaging_power = m.power;
    if (imaging_channel) *imaging_channel = m.channel;
    if (report_em) *report_em = m.em;
    if (report_nd) *report_nd = m.nd;
    if (report_exposure) *report_exposure = m.exposure;
    if (imaging_mode) *imaging_mode = m.mode;
    return 0;
}

// Treats null pointers and failures as iParseDorvinMASRArgs does.
int iParseDorvinSAMRArgs(const char* text, const char* keyword, int* camera, int* flag, int* total,
                         int* sequences, int* activation_channel, float* activation_duration,
                         int* reporters, int* ex, int* em, int* nd, float* exposures,
                         int* shutter_masks, int* images) {
    Samr s;
    if (parse_samr(text, keyword, flag, &s) != 0) {
        if (total) *total = 0;
        return 1;
    }
    if (camera) *camera = s.camera;
    if (total) *total = s.total;
    if (sequences) *sequences = s.sequences;
    if (activation_channel) *activation_channel = s.channel;
    if (activation_duration) *activation_duration = s.duration;
    if (reporters) *reporters = s.reporters;
    // Bounded for the same reason as the events above: reporters can be larger than the number of
    // entries filled in.
    for (int r = 0; r < std::min(s.reporters, kMax); r++) {
        if (ex) ex[r] = s.ex[r];
        if (em) em[r] = s.em[r];
        if (nd) nd[r] = s.nd[r];
        if (exposures) exposures[r] = s.exposure[r];
        if (shutter_masks) shutter_masks[r] = s.mask[r];
        if (images) images[r] = s.images[r];
    }
    return 0;
}

int ScanDorvinMASR(const char* args) {
    return run_masr(args);
}

int ScanDorvinSAMR(const char* args) {
    return run_samr(args);
}

// Command form of the scan. The return value is dropped, so the outcome is seen in the command
// status.
void DORVIN_MASR_com(void* args) {
    run_masr(static_cast<const char*>(args));
}

void DORVIN_SAMR_com(void* args) {
    run_samr(static_cast<const char*>(args));
}

void vScanDorvinSetUi(const ScanDorvinUi* ui) {
    // The table is copied, so the caller's struct need not outlive the call, but the functions it
    // points to must. A null pointer brings back the default behaviour.
    g_ui = ui ? *ui : ScanDorvinUi{};
}

}  // extern "C"
