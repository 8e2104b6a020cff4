// The data-collection windows 21 to 70: opening them as scratch image
// windows, showing each acquired image with its statistics, scaling and
// stage position, the display watch, and their deletion at shutdown.

// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include "core/data_windows.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dis_record.hpp"
#include "core/ccd_record.h"
#include "core/device_hooks.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "core/macro_run_state.h"
#include "core/window_places.h"

extern "C" {
// One flag per window, indexed by window number minus DIS_WINDOW_FIRST, so window 25 uses entry 4
// when the range starts at 21. It records what this program opened; whether the window still
// exists on the display is asked separately with IWIsWinExist.
int32_t giIsWinOpen[DIS_WINDOW_LAST - DIS_WINDOW_FIRST + 1];
}

namespace {

int g_scan_evaluating = 0;

constexpr int kDisplayModeGrayscale = 2;
constexpr int kDisplayModeColor = 3;
constexpr int kDisplayModePointTrack = 4;
// Colours of waves 0..4: red, green, blue in the automatic colour mode,
// otherwise grey.
const int kAutoColors[5] = {1, 2, 4, 0, 0};
const int kGreyColors[5] = {0, 0, 0, 0, 0};

// What the user looks at: the stream and the stage position of its section.
struct ShownPosition {
    // -1 means no image is shown, and iGetShownImagePosition then returns 0 without touching its
    // outputs.
    int stream = -1;
    float x = 0, y = 0, z = 0;
} shown;

// Null for a number outside the range, so callers taking a free window number must test the
// result. Loops running from DIS_WINDOW_FIRST to DIS_WINDOW_LAST dereference it directly.
int32_t* open_flag(int window) {
    if (window < DIS_WINDOW_FIRST || window > DIS_WINDOW_LAST) return nullptr;
    return &giIsWinOpen[window - DIS_WINDOW_FIRST];
}

// Sections per window, 10 when the record holds no positive value. The header created at opening
// and the full-window test in K3D_DisImage both use it and have to agree.
int depth() {
    int d = disrec::window_depth();
    return d > 0 ? d : 10;
}

void debug_line(const char* text) {
    if (disrec::debug_level() > 0) std::printf("%s\n", text);
}

// Dispatches an internal refresh; the caller's command status stays.
void dispatch_quietly(const char* line) {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

// Event graphics and editing are stopped and the display watch is cancelled while the stream is
// still open; iOpenDisWindow sends the matching rebuild and resume commands once a new window is
// up.
void close_window_stream(int window, int stream) {
    dispatch_quietly("REMOVEPKEVENTGRAPHICS");
    dispatch_quietly("SUSPENDPKEDITING");
    WMCancelDisplayChange(stream);
    IMClose(stream);
    if (int32_t* flag = open_flag(window)) *flag = 0;
}

void set_stage_position(int stream, int z, int w, float x, float y, float zpos) {
    IMAlExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_X, x);
    IMAlExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_Y, y);
    IMAlExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_Z, zpos);
}

void get_stage_position(int stream, int z, int w, double* x, double* y, double* zpos) {
    IMRtExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_X, x);
    IMRtExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_Y, y);
    IMRtExHdrValueZWT(stream, z, w, 0, DIS_FLOAT_STAGE_Z, zpos);
}

// The current window and wave as the commands choose them: refusals show
// their error and leave the status at -1; the settings refresh keeps it.
void refuse(const char* text) {
    WMConfirmError("%s", text);
    if (cmd_status) *cmd_status = -1;
}

void refresh_settings() {
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand("UPDATESETTINGSGUI", 1);
    if (cmd_status) *cmd_status = saved;
}

// What follows a shown image's display request: its stage thumbnail (from
// the raw copy when the frame was deconvolved) and the main window's refresh.
struct FollowUp {
    bool owed = false;
    bool thumbnail = false;
    // Borrowed, not copied: the frame or raw copy behind it must stay unchanged until a deferred
    // follow-up has run.
    const uint16_t* pixels = nullptr;
    int nx = 0, ny = 0;
    float emission = 0;
    float scale[4] = {};
    float x = 0, y = 0;
};
// A single slot, so a second image shown while deferral is on replaces the follow-up still owed
// for the first.
FollowUp g_follow_up;
bool g_defer_follow_up = false;

void follow_up(const FollowUp& f) {
    if (f.thumbnail) iDevMakeStageThumbnail(f.pixels, f.nx, f.ny, f.emission, f.scale, f.x, f.y);
    disrec::update_screen();
}

}  // namespace

extern "C" {

int iGetScanEvaluatingFlag(void) {
    return g_scan_evaluating;
}

void vSetScanEvaluatingFlag(int flag) {
    g_scan_evaluating = flag;
}

int iGetShownImagePosition(int* stream, float* x, float* y, float* z) {
    if (shown.stream < 0) return 0;
    if (stream) *stream = shown.stream;
    if (x) *x = shown.x;
    if (y) *y = shown.y;
    if (z) *z = shown.z;
    return 1;
}

void vResetShownImagePosition(void) {
    shown = ShownPosition{};
}

// A positive number sets that one window, open or not; zero or a negative number sets every window
// whose open flag is set.
void vSetWindowAllowClose(int window, int allow) {
    char key[64];
    if (window > 0) {
        std::snprintf(key, sizeof key, "^CT_WIN_%d_ALLOW_CLOSE", window);
        IWSetConfigBoolean(key, allow);
        return;
    }
    for (int w = DIS_WINDOW_FIRST; w <= DIS_WINDOW_LAST; ++w) {
        if (!*open_flag(w)) continue;
        std::snprintf(key, sizeof key, "^CT_WIN_%d_ALLOW_CLOSE", w);
        IWSetConfigBoolean(key, allow);
    }
}

// Returns 0 when the window is usable and 1 when IMOpen fails. A window already open is left as it
// is, with nx and ny ignored, so K3D_DisImage has to adapt the size itself. If the flag is set but
// the window has gone, the stale stream is closed first and the window is built anew.
int iOpenDisWindow(int window, int stream, int nx, int ny) {
    int32_t* flag = open_flag(window);
    if (flag && *flag) {
        if (IWIsWinExist(window)) return 0;
        close_window_stream(window, stream);
    }

    debug_line("Opening a new Scanora3D window...");
    char name[16];
    std::snprintf(name, sizeof name, "%d", window);
    const int rc = IMOpen(stream, name, "scratch");
    if (rc != 0) {
        disrec::error_dialog("Unable to open window %d (err=%d).", window, rc);
        return 1;
    }

    const int sections = depth();
    IMAlDis2(stream, 0);
    IMAlPrt(0);
    IMCrHdr2(stream, nx, ny, sections, DIS_WINDOW_WAVES, 1, 1, 6);
    char title[81];
    std::memset(title, 0, sizeof title);
    std::snprintf(title, sizeof title, "Scanora3D Window %d", disrec::current_window());
    IWAppendImageWindowTitle(stream, "Data Collection");
    IMAlLab2(stream, title, 0, 1);
    IMAlCon(stream, 0);
    IWAlNoCopy(stream, 1);
    // One extended header record for each section and wave, because stage positions are stored per
    // section and wave.
    IMAlExHdrSize(stream, 8, 32, sections * DIS_WINDOW_WAVES);
    const float placeholders[DIS_WINDOW_WAVES] = {-600, -500, -400};
    IMAlWav(stream, DIS_WINDOW_WAVES, placeholders);
    const float top = disrec::camera_max_pixel_value();
    // Until a real image arrives each wave gets the range 0 to the camera maximum, with half of it
    // as the mean.
    for (int w = 0; w < DIS_WINDOW_WAVES; ++w) IMAlWavMMM(stream, w, 0, top, top / 2);

    if (disrec::display_mode() == kDisplayModeColor ||
        stream == DIS_WINDOW_FIRST + DIS_STREAM_OFFSET) {
        IWAlColorMode(stream, 0);
        IWAlImgColor(stream,
                     disrec::display_mode() == kDisplayModeColor ? kAutoColors : kGreyColors);
        IWAlDisSyncMode(stream, 0);
    } else {
        IWSetSortedWindowColors(stream);
        IWAlColorMode(stream, 1);
        IWAlDisSyncMode(stream, 1);
    }

    IMWrHdr2(stream, 1);
    IWAlDisSec_ZWT(stream, 0, 0, 0);
    IWClearWin(stream);
    // The new window holds no image yet, so a position remembered from an earlier one no longer
    // applies.
    vResetShownImagePosition();
    vPlaceDataWindow(window);
    IWDisplay(stream);

    // The user may close the window unless a macro is running with a pause state other than 1.
    if (!(iGetMacroRunning() && iGetMacroPauseState() != 1)) vSetWindowAllowClose(window, 1);
    if (flag) *flag = 1;
    // The stream number itself travels as the client pointer, and the watch casts it back; nothing
    // is allocated or needs freeing.
    WMProcDisplayChange(stream, vSetDisWindowDisplayWatch,
                        reinterpret_cast<void*>(static_cast<intptr_t>(stream)));
    dispatch_quietly("REBUILDPKEVENTGRAPHICS");
    dispatch_quietly("RESUMEPKEDITING");
    return 0;
}

// Shows one acquired frame: statistics and optional deconvolution come first, since they decide
// the display scale, then the window is opened or resized, the section chosen, and pixels, scaling
// and stage position written to it. Returns 0 on success and 1 if the window can't be opened.
int K3D_DisImage(int window, int stream, uint16_t* pixels, int nx, int ny, float minimum,
                 float maximum, float mean) {
    disrec::set_statistics(minimum, maximum, mean);
    const float pixel_size = disrec::pixel_size_um();
    const float spacing[3] = {pixel_size, pixel_size, std::fabs(disrec::z_step())};

    // Preview deconvolution of the frame; the raw image and statistics stay
    // when it fails.
    const float emission = disrec::emission_wavelength();
    if (disrec::deconvolve_2d() && emission > 200) {
        // The raw copy has to be taken before the call, which is handed the same buffer that
        // IMWrSec later writes to the window.
        disrec::keep_raw_copy(pixels, nx, ny, minimum, maximum, mean);
        float dmin = minimum, dmax = maximum, dmean = mean;
        if (iDevDeconvolveFrame2D(pixels, nx, ny, spacing[0], spacing[1], disrec::active_lens_id(),
                                  iGetScanEvaluatingFlag(), emission, &dmin, &dmax, &dmean) == 0) {
            minimum = dmin;
            maximum = dmax;
            mean = dmean;
            disrec::set_statistics(minimum, maximum, mean);
        }
    }

    if (disrec::autoscale()) {
        float low = minimum, high = maximum;
        // Keeps the display range from being empty. A flat frame of 100 gets 99.4 to 100, and a
        // flat frame of 65535 gets 65534.4 to 65535.
        if (low > 65535) low = 65534.4f;
        if (high <= low) low = high - 0.6f;
        disrec::set_display_scale(low, high);
    }

    if (iOpenDisWindow(window, stream, nx, ny) != 0) {
        disrec::error_dialog("Unable to open window %d\n", window);
        return 1;
    }

    const int sections = depth();
    const int wave = disrec::current_wave();
    int cur_nx = 0, cur_ny = 0;
    IMRtXY(stream, &cur_nx, &cur_ny);
    // A window left open from an earlier frame keeps its old size, so a different frame size is
    // applied here before anything is written.
    if (cur_nx != nx || cur_ny != ny) {
        IMPosnZWT(stream, 0, wave, 0);
        IMAlXY(stream, nx, ny);
        IMAlZWT(stream, sections, DIS_WINDOW_WAVES, 1, 1);
        IWAlClrBkg(stream, 1);
    }

    IMAlDel(stream, spacing);
    IMAlDat(stream, 100, disrec::active_lens_id(), 0, 0, 0, 0);
    if (wave >= 0 && wave < DIS_WINDOW_WAVES) {
        IMAlWav2(stream, wave, emission);
        IMAlWavMMM(stream, wave, minimum, maximum, mean);
    }
    if (disrec::display_mode() != kDisplayModeColor) IWSetSortedWindowColors(stream);

    if (!IWIsWinMap(stream)) {
        debug_line("Window is probably iconified... mapping");
        IWMapWin(stream);
        IWRaiseWin(stream);
    }

    // The section: the channels of one acquisition share it.
    int section = IWRtTopImgLoc(stream, wave);
    for (int w = 0; w < DIS_WINDOW_WAVES; ++w) {
        const int written = IWRtTopImgLoc(stream, w);
        // The top location serves as the count of sections written. If wave 0 has 3 and the
        // current wave 1 has 2, section stays at 2, beside wave 0's latest image. If both have 3,
        // section 3 starts a new acquisition.
        if (written > section) section = written - 1;
    }
    if (disrec::debug_level() > 0) {
        std::printf("Top Image for all waves: %d %d %d %d %d\n", IWRtTopImgLoc(stream, 0),
                    IWRtTopImgLoc(stream, 1), IWRtTopImgLoc(stream, 2), IWRtTopImgLoc(stream, 3),
                    IWRtTopImgLoc(stream, 4));
    }
    bool full = false;
    // With 10 sections the next index after a full window is 10; it is pulled back to 9, and full
    // records that the stage positions must shift.
    if (section >= sections) {
        section = sections - 1;
        full = true;
    }
    if (section < 0) section = 0;
    if (disrec::debug_level() > 0) std::printf("Z,W,T: %d %d %d\n", section, wave, 0);

    IMPosnZWT(stream, section, wave, 0);
    IWAlDisSec_ZWT(stream, section, wave, 0);
    IMWrSec(stream, pixels);
    const float scale[4] = {disrec::display_min(), disrec::display_max(), 1, 0};
    // Sections are numbered with the waves interleaved: with five waves, section 2 of wave 1 is
    // number 11.
    IWAlSecScl(stream, section * DIS_WINDOW_WAVES + wave, scale);
    // The display draws a wavelength with the wavelength's scaling.
    IWAlScl(stream, wave, scale);

    // A full window moves its sections down one as the new image goes into
    // the last one; the stage positions move with them.
    if (full) {
        // Going upwards reads each position before it is overwritten; going downwards would copy
        // the last one into every section. The last section keeps its old value until the new
        // stage position is stored below, so this loop must come first.
        for (int z = 0; z + 1 < sections; ++z) {
            double x = 0, y = 0, zpos = 0;
            get_stage_position(stream, z + 1, wave, &x, &y, &zpos);
            set_stage_position(stream, z, wave, float(x), float(y), float(zpos));
        }
    }

    const float stage_x = disrec::stage_x(), stage_y = disrec::stage_y();
    set_stage_position(stream, section, wave, stage_x, stage_y, disrec::stage_z());
    IWAlZWTMMM(stream, section, wave, 0, minimum, maximum, mean);
    IMWrHdr2(stream, 0);

    const int mode = disrec::display_mode();
    char suffix[64] = "";
    if (mode == kDisplayModePointTrack && iGetMacroRunning() && iDevCurrentPointNumber() >= 0) {
        std::snprintf(suffix, sizeof suffix, "(Point %d)", disrec::point_visit_number());
        IWAppendImageWindowTitle(stream, suffix);
    } else if (mode == kDisplayModeGrayscale) {
        std::snprintf(suffix, sizeof suffix, "(Channel %s)", disrec::excitation_name());
        IWAppendImageWindowTitle(stream, suffix);
    }

    IWDisplay(stream);
    FollowUp f;
    f.owed = true;
    f.thumbnail = iDevShowStageThumbnails() != 0;
    if (f.thumbnail) {
        f.pixels = pixels;
        // The raw copy is paired with its own minimum and maximum, because the wave's display
        // scale may come from the deconvolved values.
        if (const uint16_t* raw = disrec::raw_copy()) {
            f.pixels = raw;
            f.scale[0] = disrec::raw_min();
            f.scale[1] = disrec::raw_max();
            f.scale[2] = 1;
            f.scale[3] = 0;
        } else {
            IWRtScl(stream, wave, f.scale);
        }
        f.nx = nx;
        f.ny = ny;
        f.emission = emission;
        f.x = stage_x;
        f.y = stage_y;
    }
    // With deferral on, the thumbnail and screen refresh wait for vRunOwedImageFollowUp, so the
    // image itself reaches the display first.
    if (g_defer_follow_up)
        g_follow_up = f;
    else
        follow_up(f);
    return 0;
}

// Switching deferral off doesn't run a follow-up already stored; vRunOwedImageFollowUp still has
// to be called.
void vDeferImageFollowUp(int on) {
    g_defer_follow_up = on != 0;
}

void vRunOwedImageFollowUp(void) {
    if (!g_follow_up.owed) return;
    const FollowUp f = g_follow_up;
    // Emptied before the work starts, so a nested call finds nothing owed and a follow-up stored
    // meanwhile isn't wiped out.
    g_follow_up = FollowUp{};
    follow_up(f);
}

// Called with the stream as client data. Only a ClientMessage carries a notice; a null or other
// event counts as 0 and takes the normal path, which reads the displayed section's stage position.
void vSetDisWindowDisplayWatch(void* client, XEvent* event) {
    const int stream = static_cast<int>(reinterpret_cast<intptr_t>(client));
    const int notice = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    // The window is gone here, so the watch ends and the remembered position and last image are
    // dropped without querying the stream.
    if (notice == DIS_NOTICE_DELETED) {
        WMCancelDisplayChange(stream);
        vResetShownImagePosition();
        disrec::forget_last_image();
        return;
    }
    if (!IWIsWinExist(IWRtWID(stream))) return;
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(stream, &z, &w, &t);
    if (IWRtTopImgLoc(stream, w) > 0) {
        double x = 0, y = 0, zpos = 0;
        get_stage_position(stream, z, w, &x, &y, &zpos);
        shown.stream = stream;
        // Redraws at the same x and y stop here, so the stage display is refreshed only after a
        // move or a reset.
        if (float(x) == shown.x && float(y) == shown.y) return;
        shown.x = float(x);
        shown.y = float(y);
        shown.z = float(zpos);
    } else {
        vResetShownImagePosition();
    }
    dispatch_quietly("UPDATESTAGEGUI");
}

// Deletes the current window first through its own stream, then walks the whole range for those
// still existing, including windows whose open flag is clear.
void vDeleteDisWindows(void) {
    const int current = disrec::current_window();
    const int current_stream = current + DIS_STREAM_OFFSET;
    if (int32_t* flag = open_flag(current); flag && IWIsWinExist(current)) {
        if (disrec::verbose()) std::printf("Deleting window %d\n", IWRtWID(current_stream));
        WMCancelDisplayChange(current_stream);
        IWDeleteWin(current_stream, 1);
        IMClose(current_stream);
        *flag = 0;
    }
    for (int window = DIS_WINDOW_FIRST; window <= DIS_WINDOW_LAST; ++window) {
        if (!IWIsWinExist(window)) continue;
        // The window's own stream must be released before the window is reopened by name on stream
        // 1, which serves as the working stream for each deletion. A window that can't be reopened
        // is skipped.
        if (*open_flag(window)) {
            WMCancelDisplayChange(window + DIS_STREAM_OFFSET);
            IMClose(window + DIS_STREAM_OFFSET);
            *open_flag(window) = 0;
        }
        char name[16];
        std::snprintf(name, sizeof name, "%d", window);
        if (IMOpen(1, name, "old") != 0) continue;
        if (disrec::verbose()) std::printf("Deleting window %d\n", window);
        IWDeleteWin(1, 1);
        IMClose(1);
    }
}

void vDisplayWindow(int stream, const char* tag) {
    (void)tag;  // names the caller only
    if (stream > 0) IWDisplay(stream);
}

// Returns 1 once the window is chosen, or -1 with nothing changed when the number is out of range
// or there is no record.
int iChangeWindow(int window, int redisplay) {
    CCDStruct* r = ccdstruct;
    if (window < DIS_WINDOW_FIRST || window > DIS_WINDOW_LAST || !r) {
        char text[128];
        std::snprintf(text, sizeof text, "Invalid Scanora3D window number.\nValid numbers: %d-%d",
                      DIS_WINDOW_FIRST, DIS_WINDOW_LAST);
        refuse(text);
        return -1;
    }
    if (r->iDebugFlag) std::printf("WID requested: %d\n", window);
    r->diswid = window;
    // The stream is the window number plus a fixed offset. vDeleteDisWindows and the first-window
    // test in iOpenDisWindow rely on the same rule.
    r->disstream = window + DIS_STREAM_OFFSET;
    iOpenDisWindow(window, r->disstream, r->nx, r->ny);
    if (redisplay) vDisplayWindow(r->disstream, "iChangeWindow");
    refresh_settings();
    return 1;
}

// wave counts from 0 here, while the error text counts from 1.
int iChangeWave(int wave, int redisplay) {
    CCDStruct* r = ccdstruct;
    if (wave < 0 || wave >= DIS_WINDOW_WAVES || !r) {
        char text[128];
        std::snprintf(text, sizeof text, "Invalid display wave number.\nValid numbers: 1-%d",
                      DIS_WINDOW_WAVES);
        refuse(text);
        return -1;
    }
    if (r->iDebugFlag) std::printf("Set Wave number to %d\n", wave);
    r->diswave = wave;
    // The window may have been closed since it was chosen, so it is opened again before its
    // wavelengths are read.
    if (!IWIsWinExist(r->diswid)) iOpenDisWindow(r->diswid, r->disstream, r->nx, r->ny);
    int count = DIS_WINDOW_WAVES;
    float waves[8] = {};
    // The whole wavelength list is read, one entry replaced and the list written back, so the
    // other waves keep theirs. With no wavelength table or a filter index outside it, the entry
    // stays as read.
    if (IWIsWinExist(r->diswid) && IMRtWav(r->disstream, &count, waves) == 0) {
        const int em = r->actemfilter;
        if (r->emwavelength && em >= 0 && em < r->nemfilter)
            waves[wave] = float(r->emwavelength[em]);
        IMAlWav(r->disstream, DIS_WINDOW_WAVES, waves);
        if (sAutoDisplayMode.mode != 3) IWSetSortedWindowColors(r->disstream);
        if (redisplay) vDisplayWindow(r->disstream, "iChangeWave");
    }
    refresh_settings();
    return 1;
}

}  // extern "C"
