// The acquisition set-up commands and the live histogram polygon.
#include "camera/acq_commands.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/correction_table.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/stage_hooks.h"
#include "camera/run_support.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "imwin/workers.hpp"
#include "controller_client/laser_module.h"

// Turns the argument text of set-up commands into changes of the shared record ccdstruct, and
// builds the polygon of the live histogram. A typical handler parses its text, checks the value
// against the current camera, writes it to the record, calls configure() and puts the old value
// back when that fails. Panels and dependent data are then brought up to date by command lines
// sent through run(), which leaves the caller's status alone, while failed() marks a refusal in
// *cmd_status. The image size ties the most together: a change also remakes the display windows,
// the size box and the list of bad image elements. The polygon builder needs no record; it works
// from its parameters and leaves its result in the globals below.
HistPoint gxpHistGraph[HIST_POLYGON_POINTS];
// Number of points of gxpHistGraph in use: bins + 3 after a successful build, 0 before the first.
int giHistGraphPoints = 0;
int giAutoHistRange = 0;
// Lowest and highest pixel value of the histogram range. AUTORANGE sets both; the defaults, 0 to
// 4095, are the full range of 12 bits.
float gfMinHistBin = 0.0f;
float gfMaxHistBin = 4095.0f;
// The good-size table stays empty unless a camera set-up fills it.
int iGoodCCDXSizes[K3D_GOOD_CCD_SIZES_MAX];
int iGoodCCDYSizes[K3D_GOOD_CCD_SIZES_MAX];
int iNumberOfCCDSizes = 0;
// Zero-based index into the good-size table of the size now in use, or -1 when the size is not
// listed there.
int iCCDSizeNumber = -1;

namespace {

// The size box last drawn: its graphic, window and stream (id -1: none).
struct SizeBox {
    // At most one box is remembered. An id of -1 makes iRemoveSizeBox do nothing, so a
    // default-made SizeBox stands for "no box drawn".
    int id = -1, window = 0, stream = 0;
} size_box;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 2047 characters, so lists of choices are built by appending one formatted
// piece per entry instead of in a single call.
std::string format(const char* fmt, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

void failed() {
    if (cmd_status) *cmd_status = -1;
}

void error_box(const std::string& text) {
    // The text goes through "%s" because it can hold typed input, such as a lens name, whose
    // percent signs must not be read as format directives.
    WMConfirmError("%s", text.c_str());
}

// Runs a command line without letting it decide the caller's status.
int run(const std::string& line) {
    // The status is saved before the line is sent and written back afterwards, so a panel refresh
    // that fails cannot turn a completed command into an error, nor can one that succeeds hide a
    // -1 set earlier.
    int32_t saved = cmd_status ? *cmd_status : 1;
    int r = CCDSendCommand(line.c_str(), 1);
    if (cmd_status) *cmd_status = saved;
    return r;
}

const char* text_of(void* args) {
    return static_cast<const char*>(args);
}

bool empty(const char* text) {
    return !text || !*text;
}

// The record counts cameras from 1 and gsCam from 0, so camera 1 is gsCam[0]. A missing record or
// a number outside 1..K3DCAM_MAX_CAMERAS gives null, and so may an empty slot; callers must test
// the result.
CamInfo* camera() {
    const int n = ccdstruct ? ccdstruct->giCamNum : 0;
    return n >= 1 && n <= K3DCAM_MAX_CAMERAS ? gsCam[n - 1] : nullptr;
}

// Without a camera the width is 0, which makes SIZE refuse any positive size as larger than the
// maximum.
int chip_width() {
    const CamInfo* c = camera();
    return c ? c->max_columns : 0;
}

int chip_height() {
    const CamInfo* c = camera();
    return c ? c->max_rows : 0;
}

// Returns 0 on success. Only the camera number is passed, so a handler stores its new setting in
// the record or in CamInfo before calling this, and keeps the old one for a failure. Needs
// ccdstruct to be set.
int configure() {
    return K3DCamConfigure(ccdstruct->giCamNum);
}

// Must be read right after configure(), before failed() overwrites the code with -1. SIZE looks
// for -400 here to choose its message.
int configure_status() {
    return cmd_status ? *cmd_status : 1;
}

bool files_open() {
    return giNumOpenFiles > 0;
}

}  // namespace

// The handlers of the main keyword table.

// ---- SIZE ----

void size_com(void* args) {
    CCDStruct* r = ccdstruct;
    const char* text = text_of(args);
    if (!r) return;
    if (files_open()) {
        if (!WMConfirm("The image size may not be changed while a file is opened.\nClose all "
                       "files?")) {
            // The change was declined, so the panel is refreshed to show the size still in force
            // instead of the one just entered.
            run("UPDATELENSCAMGUI");
            failed();
            return;
        }
        iCloseAllImageFiles(1, 1, 0);
    }
    int w = 0, h = 0;
    // The shortest valid pair, "1 2", has three characters, so anything of two or fewer is refused
    // before it is scanned.
    if (empty(text) || std::strlen(text) <= 2 || std::sscanf(text, "%d %d", &w, &h) != 2) {
        error_box("Syntax error, use: SIZE NX NY");
        failed();
        return;
    }
    const int W = chip_width(), H = chip_height();
    // A binning or multiple that is not set counts as 1, which keeps the products and the
    // remainder below meaningful and avoids a division by zero in w % M.
    const int B = r->giActiveBinning > 0 ? r->giActiveBinning : 1;
    const int M = r->giImageMultiple > 0 ? r->giImageMultiple : 1;
    std::string refusal;
    // The first rule broken picks the message. Sizes are in binned pixels, so the chip must hold
    // size times binning beyond the skipped columns or rows: on a chip 1024 wide with no skip, 600
    // at binning 2 needs 1200 columns and is refused, while 512 needs 1024 and passes. Since M is
    // at least 1, zero and negative sizes fail the minimum test.
    if (w > W || h > H)
        refusal = format("The maximum image size is %dx%d. Try a smaller size.", W, H);
    else if (w < M || h < M)
        refusal = format("The image size must be at least %dx%d.", M, M);
    else if (W - r->giSkipX < w * B)
        refusal = B < 2 ? std::string("That image size is too large.")
                        : format(
                              "The X image size (%d) is too large for the current bin size "
                              "(%d).\nThe image size multiplied by the bin size must be less "
                              "than %d.",
                              w, B, W);
    else if (H - r->giSkipY < h * B)
        refusal = B < 2 ? std::string("That image size is too large.")
                        : format(
                              "The Y image size (%d) is too large for the current bin size "
                              "(%d).\nThe image size multiplied by the bin size must be less "
                              "than %d.",
                              h, B, H);
    else if (w % M || h % M)
        refusal = format("The image dimensions must be a multiple of %d.", M);
    if (!refusal.empty()) {
        error_box(refusal);
        run("UPDATELENSCAMGUI");
        failed();
        return;
    }
    // With the size unchanged, neither the camera nor the windows are touched; only the list of
    // bad elements is made again.
    if (w == r->nx && h == r->ny) {
        iSetBadImageElements(1);
        return;
    }
    const int old_w = r->nx, old_h = r->ny;
    r->nx = w;
    r->ny = h;
    if (configure() != 0) {
        // The code is taken before the message and failed(), since failed() replaces it with -1.
        const bool too_large = configure_status() == -400;
        r->nx = old_w;
        r->ny = old_h;
        error_box(too_large ? "The image size is too large for the current bin size.\nThe image "
                              "size multiplied by the bin size must be less than 1024."
                            : "Unable to change the image size.\nReverting to the previous size.");
        run("UPDATELENSCAMGUI");
        failed();
        return;
    }
    // Success is recorded here, before the follow-up lines. Each of those goes through run() and
    // so leaves this value in place.
    if (cmd_status) *cmd_status = 1;
    // The last-image pointers are dropped because they belong to the time before the size change;
    // a reader that took them for images of the new size would use the wrong dimensions.
    r->gwLastPic = nullptr;
    r->gwLastPic2 = nullptr;
    run("REMOVEPKEVENTGRAPHICS");
    run("REMOVEKBWTARGET GraphicsOnly");
    run("SUSPENDPKEDITING");
    // Every open data-collection window is made again at the new size.
    for (int window = DIS_WINDOW_FIRST; window <= DIS_WINDOW_LAST; window++) {
        // A reference, so that clearing it below updates the table itself. The table starts at
        // DIS_WINDOW_FIRST, hence the offset. A window flagged open but no longer existing is
        // passed over.
        int32_t& open = giIsWinOpen[window - DIS_WINDOW_FIRST];
        if (!open || !IWIsWinExist(window)) continue;
        const int stream = window + DIS_STREAM_OFFSET;
        // The order matters: pending display changes are cancelled first, then the window is
        // deleted, then its stream is closed, so nothing is left drawing from a closed stream. The
        // open flag is cleared before iOpenDisWindow is asked for the window again.
        WMCancelDisplayChange(stream);
        IWDeleteWin(stream, 1);
        IMClose(stream);
        open = 0;
        iOpenDisWindow(window, stream, w, h);
    }
    vResetShownImagePosition();
    iOpenDisWindow(r->diswid, r->disstream, w, h);
    // Comes after the windows are remade because the box is placed by the size of the current
    // stream. If that stream has exactly the new size, the call merely removes the earlier box.
    iShowSizeBox(w, h);
    iCCDSizeNumber = -1;
    for (int i = 0; i < iNumberOfCCDSizes && i < K3D_GOOD_CCD_SIZES_MAX; i++)
        if (iGoodCCDXSizes[i] == w && iGoodCCDYSizes[i] == h) {
            iCCDSizeNumber = i;
            break;
        }
    run("UPDATELENSCAMGUI");
    run("CHECKREDRAWKBWTARGET");
    // Two bytes per pixel plus 1024: a 512 x 512 image gives 524288 + 1024 = 525312. The variable
    // only has to exist; its value is not looked at.
    if (std::getenv("K3D_OPT_RCV_BUF")) run(format("SOCKRBUF %d", w * h * 2 + 1024));
    if (r->usecorf) run("UPDATECAL");
    // Done last, so that the list is chosen from the size and calibration state left by the steps
    // above.
    iSetBadImageElements(1);
}

// ---- BIN ----

namespace {

// One number per line, from 1 to the camera's binning limit; without a camera the list holds just
// 1, matching the range check in bin_com.
std::string bin_choices() {
    const CamInfo* c = camera();
    const int most = c ? c->binning_limit : 1;
    std::string list;
    for (int n = 1; n <= most; n++) list += format("%d\n", n);
    return list;
}

}  // namespace

void bin_com(void* args) {
    const char* text = text_of(args);
    // Unlike SIZE, which offers to close the files, this refuses outright while one is open.
    if (files_open()) {
        error_box(
            "You may not change the bin size while a file is opened.\nPlease close the "
            "file before trying again.");
        failed();
        return;
    }
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: BIN N\nValid choices for N:\n" + bin_choices());
        failed();
        return;
    }
    const CamInfo* c = camera();
    if (n < 1 || n > (c ? c->binning_limit : 1)) {
        error_box(format("%d is an invalid BIN size.\nValid choices:\n", n) + bin_choices());
        failed();
        return;
    }
    iSetBinning(n, 1);
}

// ---- GAIN, SPEED, EXP ----

void gain_com(void* args) {
    const char* text = text_of(args);
    float x = 1.0f;
    if (empty(text) || std::sscanf(text, "%f", &x) != 1) {
        error_box("Syntax error, use: GAIN X (where X=gain value)");
        failed();
        return;
    }
    CamInfo* c = camera();
    // Entries count from 1, so 0 can mean "not found".
    int entry = 0;
    // A typed gain matches within 0.01, and the extra 1e-6 lets a difference of 0.01 pass despite
    // float rounding. With gains 1, 2 and 4, typing 2.005 gives entry 2. The loop runs on after a
    // match, so of several within reach the last one counts. "nan" matches nothing and is refused.
    for (int i = 0; c && i < c->number_of_gains && i < LVCAM_MAX_GAINS; i++)
        if (std::fabs(c->gains[i] - x) <= 0.01f + 1e-6f) entry = i + 1;
    if (!entry) {
        std::string box = format("Unable to set gain to %.2fX.\nValid gain settings are: ", x);
        for (int i = 0; c && i < c->number_of_gains && i < LVCAM_MAX_GAINS; i++)
            box += format("%.2fX ", double(c->gains[i]));
        error_box(box);
        failed();
        return;
    }
    iSetCameraGain(ccdstruct->giCamNum, entry);
}

void speed_com(void* args) {
    const char* text = text_of(args);
    CamInfo* c = camera();
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        std::string box = "Syntax error, use: SPEED N\nValid choices for N:\n";
        for (int i = 0; c && i < c->number_of_speeds; i++) box += format("%d\n", c->speeds[i]);
        error_box(box);
        failed();
        return;
    }
    if (!c) return;
    const int old = c->speed_index;
    // speed_index also counts from 1, with 0 here for "not found".
    int index = 0;
    for (int i = 0; i < c->number_of_speeds; i++)
        if (c->speeds[i] == n) index = i + 1;
    // An unlisted speed is not an error, in contrast to an unlisted gain: the first speed of the
    // table is used instead and a message tells the user.
    if (!index) {
        index = 1;
        WMPostInfo(format("Camera speed (%d KHz) is invalid, switching to %d KHz", n,
                          c->number_of_speeds > 0 ? c->speeds[0] : 0)
                       .c_str(),
                   6);
    }
    c->speed_index = index;
    if (configure() == 0) {
        run("UPDATESETTINGSGUI");
        if (ccdstruct->usecorf) run("UPDATECAL");
        return;
    }
    error_box("Unable to change the camera speed.");
    c->speed_index = old;
}

void exp_com(void* args) {
    const char* text = text_of(args);
    float t = 0;
    // A blank or unreadable value leaves the exposure and the status as they are; unlike the other
    // commands it brings up a passing message, not an error box.
    if (empty(text) || std::sscanf(text, "%f", &t) != 1) {
        WMPostInfo("Blank Exposure Value, \nNot Changing Current Exposure Value.", 3);
        return;
    }
    const CamInfo* c = camera();
    // A value that is no number ("nan") passes no comparison: it is refused
    // as too short.
    if (std::isnan(t) || (c && t < c->min_exposure)) {
        error_box(format("The exposure must be greater\nthan or equal to %.6f seconds.",
                         c ? double(c->min_exposure) : 0.0));
        failed();
        return;
    }
    if (c && t > c->max_exposure) {
        error_box(format("The exposure must be less than\nor equal to %.0f seconds.",
                         double(c->max_exposure)));
        failed();
        return;
    }
    CCDStruct* r = ccdstruct;
    const float old = r->gfExposure;
    r->gfExposure = t;
    if (configure() == 0) {
        if (cmd_status) *cmd_status = 1;
        // The accepted exposure is also stored in the current acquisition mode, so mode and record
        // agree. This waits until configure() has succeeded, which is why a refused exposure needs
        // no undoing in the mode.
        const int mode = iGetCurrentAcqMode();
        if (sAcqMode && mode >= 0 && mode < iGetAcqModeCount()) sAcqMode[mode]->exposure = t;
        run("UPDATEFILTERGUI");
        return;
    }
    r->gfExposure = old;
    error_box("Unable to change the exposure time.");
}

// ---- camera, flip, ROI, switches ----

void usecam_com(void* args) {
    CCDStruct* r = ccdstruct;
    // With one camera or none there is nothing to choose, so the command ends here without even
    // checking its argument.
    if (!r || r->giNumCams <= 1) return;
    int n = 0;
    const char* text = text_of(args);
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: USECAM NUMBER");
        failed();
        return;
    }
    iUseCamera(n);
}

void flip_com(void* args) {
    const char* text = text_of(args);
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: FLIP N");
        failed();
        return;
    }
    // Only 0, 1, 2 and 10 are stored. Any other number leaves the setting as it was, with no
    // message and no change of status.
    if (n == 0 || n == 1 || n == 2 || n == 10) ccdstruct->iFlipRotate = n;
}

void setroi_com(void* args) {
    const char* text = text_of(args);
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: SETROI N");
        failed();
        return;
    }
    if (n != 0 && n != 1) {
        error_box(format("The CCD ROI type must be %d or %d.", 0, 1));
        failed();
        return;
    }
    const int old = ccdstruct->giCCD_ROI_Type;
    // The record is changed first because configure() takes no value of its own; the saved type
    // goes back if the camera refuses.
    ccdstruct->giCCD_ROI_Type = n;
    if (configure() != 0) {
        ccdstruct->giCCD_ROI_Type = old;
        error_box("Unable to change the CCD ROI type.");
        failed();
    }
}

void verbose_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        error_box("Syntax error, use: VERBOSE [ON] [OFF] [DEBUG]");
        failed();
        return;
    }
    // Only the start of the word is compared, without regard to case, so "on" and "ONLY" both
    // count as ON. Text that matches none of the words switches verbose output off.
    const bool on = !strncasecmp(text, "ON", 2) || !strncasecmp(text, "TRUE", 4) ||
                    !strncasecmp(text, "YES", 3);
    const bool debug = !strncasecmp(text, "DEBUG", 5);
    ccdstruct->verbose = on || debug ? 1 : 0;
    // DEBUG sets the debug flag, ON keeps it as it was, and anything else clears it. After DEBUG
    // both flags are 1; ON then leaves both at 1; OFF sets both to 0.
    ccdstruct->iDebugFlag = debug ? 1 : ccdstruct->iDebugFlag && on ? ccdstruct->iDebugFlag : 0;
}

namespace {

// ON/OFF switches: the flag follows "ON" at the start of the argument.
bool on_off(void* args, const char* keyword, size_t min_length, int32_t* flag) {
    const char* text = text_of(args);
    if (empty(text) || std::strlen(text) < min_length) {
        error_box(format("Syntax error, use: %s [ON] [OFF]", keyword));
        failed();
        return false;
    }
    *flag = strncasecmp(text, "ON", 2) == 0 ? 1 : 0;
    return true;
}

}  // namespace

void autoscale_com(void* args) {
    if (on_off(args, "AUTOSCALE", 1, &ccdstruct->autoscale)) run("UPDATESETTINGSGUI");
}
void stats_com(void* args) {
    on_off(args, "STATS", 2, &ccdstruct->iCalcStats);
}
void hist_com(void* args) {
    on_off(args, "HIST", 2, &ccdstruct->giHistogram);
}
void display_com(void* args) {
    if (on_off(args, "DISPLAY", 2, &ccdstruct->giDisplayImagesFlag)) run("UPDATERUNMACROGUI");
}
void autoview_com(void* args) {
    if (on_off(args, "AUTOVIEW", 2, &ccdstruct->giLaunchViewerFlag)) run("UPDATERUNMACROGUI");
}

void autorange_com(void* args) {
    CCDStruct* r = ccdstruct;
    // Parsed into a local, so that a refused argument leaves giAutoHistRange untouched.
    int32_t on = 0;
    if (!on_off(args, "AUTORANGE", 2, &on)) return;
    giAutoHistRange = on;
    if (on) {
        // One count of margin on each side keeps the extreme pixel values inside the range: an
        // image from 100 to 900 gives 99 to 901.
        gfMinHistBin = r->gfMin - 1.0f;
        gfMaxHistBin = r->gfMax + 1.0f;
    } else {
        // Switched off, the range is what the bit depth can hold, 0 to 4095 for 12 bits. An unset
        // depth, or one of 31 or more where the shift would overflow an int, counts as 16.
        const CamInfo* c = camera();
        const int bits =
            c && c->bits_per_pixel > 0 && c->bits_per_pixel < 31 ? c->bits_per_pixel : 16;
        gfMinHistBin = 0.0f;
        gfMaxHistBin = float((1 << bits) - 1);
    }
    // The limits must be in place before the histogram is worked out again; the display scale and
    // a redraw follow.
    run("CALCULATEIMGHIST");
    run("UPDATESETTINGSGUI");
    iChangeDisplayScale(1);
}

// ---- lens ----

void lens_com(void* args) {
    CCDStruct* r = ccdstruct;
    const char* text = text_of(args);
    if (empty(text)) {
        error_box("Syntax error, use: LENS LENSNAME");
        failed();
        return;
    }
    // Copied so that trailing blanks and line ends can be cut off; "60x " then matches "60x".
    std::string name(text);
    while (!name.empty() && std::strchr(" \t\r\n", name.back())) name.pop_back();
    int found = -1;
    // Case is ignored. The index counts from 0, as giActiveLens does, and if a name occurs twice
    // the later entry is taken. Without a table of names nothing is found and the list of choices
    // in the box stays empty.
    for (int i = 0; r->gcLensNames && i < r->giNumLenses; i++)
        if (r->gcLensNames[i] && !strcasecmp(r->gcLensNames[i], name.c_str())) found = i;
    if (found < 0) {
        std::string box = format("%s is an invalid lens name.\nValid choices:\n", name.c_str());
        for (int i = 0; r->gcLensNames && i < r->giNumLenses; i++)
            box += format("%s\n", r->gcLensNames[i] ? r->gcLensNames[i] : "");
        error_box(box);
        failed();
        return;
    }
    r->giActiveLens = found;
    // The plate viewer's focus-hold table was calibrated for the old lens.
    // The lens's TIRF back-aperture focus joins with the TIRF module.
    vStageResetPlateFocusHold();
    run("UPDATELENSCAMGUI");
    run("UPDATESTAGEGUI");
    run("UPDATESETTINGSGUI");
}

// ---- photo-kinetic event ----

namespace {

void focus(double microns) {
    run(format("FOCUS %f", microns));
}

}  // namespace

// Order of work: optional focus move, switch to the wanted laser, the event, optional move
// afterwards, return to the former laser. The command counts lasers from 1 and the PKControl calls
// from 0, hence the laser - 1 and active + 1.
void kbw_event_com(void* args) {
    const char* text = text_of(args);
    if (iPKControlHasLasers() <= 0) {
        failed();
        return;
    }
    int laser = 0, pattern = 0, set = 0, repeats = 0;
    float duration = 0, backlash = 0, pre = 0, post = 0;
    // The reals must be numbers: they time the event and move the focus.
    if (empty(text) ||
        std::sscanf(text, "%d ,%f ,%d ,%d ,%d ,%f ,%f ,%f", &laser, &duration, &pattern, &set,
                    &repeats, &backlash, &pre, &post) != 8 ||
        !std::isfinite(duration) || !std::isfinite(backlash) || !std::isfinite(pre) ||
        !std::isfinite(post)) {
        error_box(
            "Invalid Command arguments. Syntax:\n  KBW_EVENT "
            "LaserNo,Duration,EventPattern,EventSet,EventRepeats,Backlash,Pre_Z_move,Post_Z_move");
        failed();
        return;
    }
    // Noted before any switch, because afterwards the active laser would be the one used for the
    // event.
    const int active = iPKControlGetActiveLaser();
    const bool active_ready = active >= 0 && iPKControlIsLaserReady(active);
    // The two moves add up to pre, with the last one running against the backlash: pre 2 and
    // backlash 0.5 send FOCUS 2.5 and then FOCUS -0.5. Moves of 0.00001 or less are left out.
    if (std::fabs(pre) > 1e-5) {
        focus(double(pre) + double(backlash));
        focus(-double(backlash));
    }
    bool switched = false;
    if (laser != active + 1 && iPKControlIsModuleType3()) {
        PKControlActivateLaser(laser - 1, 1, 0);
        switched = true;
    }
    // The pattern number serves as a switch here: with 0 the event set passed on is 0, otherwise
    // it is the given set.
    const bool done = PKControlDoPKEvent(laser - 1, pattern ? set : 0, repeats, duration) == 0;
    if (!done) error_box("Failed trying to do PK Event");
    // The later move and the return to the former laser also take place after a failed event. The
    // former laser comes back only if a switch was made and it had been ready before. The failure
    // is put in the status last, so none of these calls can cover it.
    if (std::fabs(post) > 1e-5) focus(double(post));
    if (switched && active_ready) PKControlActivateLaser(active, 1, 1);
    if (!done) failed();
}

void mag_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        error_box("Syntax error, use: MAG [ON] [OFF]");
        failed();
        return;
    }
    // Text other than ON or OFF keeps the current magnification, though the panels are still
    // refreshed.
    if (!strncasecmp(text, "ON", 2))
        ccdstruct->gfScopeMag = ccdstruct->gfScopeMagConfig;
    else if (!strncasecmp(text, "OFF", 3))
        ccdstruct->gfScopeMag = 1.0f;
    run("UPDATELENSCAMGUI");
    run("UPDATESTAGEGUI");
}

// ---- window and wave ----

void usewin_com(void* args) {
    const char* text = text_of(args);
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: USEWIN N");
        failed();
        return;
    }
    iChangeWindow(n, 1);
}

void usewave_com(void* args) {
    const char* text = text_of(args);
    int n = 0;
    if (empty(text) || std::sscanf(text, "%d", &n) != 1) {
        error_box("Syntax error, use: USEWAVE N");
        failed();
        return;
    }
    // The command counts wavelengths from 1 and iChangeWave gets them from 0: USEWAVE 1 passes 0.
    iChangeWave(n - 1, 1);
}

void updatescr_com(void*) {
    K3DCommandUpdateScreen(1, 1);
}

extern "C" {

void toggle_scopemag(void*) {
    CCDStruct* r = ccdstruct;
    if (!r) return;
    // The threshold just above 1 tells "applied" from "not applied" without an exact float
    // comparison. With a configured magnification of 1.5, repeated calls give 1.0, 1.5, 1.0.
    r->gfScopeMag = r->gfScopeMag >= 1.005f ? 1.0f : r->gfScopeMagConfig;
    run("UPDATELENSCAMGUI");
    run("UPDATESTAGEGUI");
}

void selectlens(void*, const char* name) {
    if (!name) return;
    // Goes through the LENS command, so a name picked from a menu gets the same check and the same
    // refreshes as a typed one, while the caller's status is kept.
    run(format("LENS %s", name));
}

int iRemoveSizeBox(void) {
    // The record is emptied before the window is tested, so a box whose window has gone is
    // forgotten and its id is never used again. Returns 1 only when a graphic was removed.
    const SizeBox box = size_box;
    size_box = SizeBox{};
    if (box.id < 0 || !IWIsWinExist(box.window)) return 0;
    IWGrRmGrID(box.stream, box.id);
    return 1;
}

int iShowSizeBox(int width, int height) {
    iRemoveSizeBox();
    CCDStruct* r = ccdstruct;
    if (!r || !IWIsWinExist(r->diswid)) return 0;
    int size[3] = {0, 0, 0}, sampling[3] = {0, 0, 0}, start[3] = {0, 0, 0};
    if (IMRtSiz(r->disstream, size, sampling, start) != 0) return 0;
    // A box is drawn only when the size is smaller than the stream in both directions. It is
    // centred: 512 in a stream 1024 wide starts at (1024 - 512) / 2 = 256.
    if (width >= size[0] || height >= size[1]) return 0;
    const int id = IWGrAddBox2D(r->disstream, 2, 1, 1, float(size[0] - width) / 2.0f,
                                float(size[1] - height) / 2.0f, float(width), float(height));
    if (id < 0) return 0;
    size_box = SizeBox{id, r->diswid, r->disstream};
    return 1;
}

int iSetBadImageElements(int flag) {
    CCDStruct* r = ccdstruct;
    if (!r) return 0;
    // The active calibration table's own list is used as it is (the table
    // owns it); otherwise the chip-wide list is mapped into one owned here.
    bool borrowed = false;
    // Ownership is decided by comparing pointers with the tables as they are now. Before a table's
    // list is freed or replaced, this must be called with flag 0; otherwise the old pointer would
    // match no table and be freed here as if it were owned.
    for (int i = 0; r->corf && i < r->ncorf && i < CCD_MAX_CORF; i++)
        if (r->iBadImgElems && r->iBadImgElems == r->corf[i].bad) borrowed = true;
    if (!borrowed) std::free(r->iBadImgElems);
    r->iBadImgElems = nullptr;
    r->iNumBadImgElems = 0;
    // The table index is checked against the count in use, the allocated count and the fixed limit
    // before it is used. A table without bad elements falls through to the chip-wide list.
    const int table = r->actcorf;
    if (flag && r->usecorf && r->corf && table >= 0 && table < r->ncorf && table < r->maxncorf &&
        table < CCD_MAX_CORF && r->corf[table].num_bad > 0 && r->corf[table].bad) {
        r->iBadImgElems = r->corf[table].bad;
        r->iNumBadImgElems = r->corf[table].num_bad;
        iBadImgElems = r->iBadImgElems;
        return 0;
    }
    const int entries = r->iNumBadCCDCoords;
    if (flag && entries > 0 && r->iBadCCDCoords) {
        // Three integers per chip entry, so 10 entries take 30. If the allocation fails, the
        // pointer stays null and the count 0, which reads as no bad elements.
        r->iBadImgElems = static_cast<int32_t*>(std::calloc(size_t(entries) * 3, sizeof(int32_t)));
        if (r->iBadImgElems)
            iMapBadPixelsToCCD(r->giCamNum > 0 ? r->giCamNum : 1, &r->iNumBadImgElems, entries,
                               r->iBadImgElems, r->iBadCCDCoords);
    }
    // The global is a second name for the record's list and has to follow it on each path, or it
    // would point to freed memory.
    iBadImgElems = r->iBadImgElems;
    return 0;
}

void vShowCameraWarning(const char* text) {
    // Text and addition together are cut at 127 characters. The addition appears only while the
    // status still holds -400, so this must be called before failed() changes it.
    char message[128];
    std::snprintf(message, sizeof message, "%s%s", text ? text : "",
                  cmd_status && *cmd_status == -400
                      ? "\nThe combination of image size and bin size is too large."
                      : "");
    WMShowWarning("%s", message);
}

int iChangeDisplayScale(int redisplay) {
    CCDStruct* r = ccdstruct;
    if (!r || !IWIsWinExist(r->diswid)) return 0;
    int z = 0, w = 0, t = 0;
    IWRtDisSec_ZWT(r->disstream, &z, &w, &t);
    if (r->iDebugFlag) std::printf("Z,W,T: %d %d %d\n", z, w, t);
    int size[3] = {0, 0, 0}, sampling[3] = {0, 0, 0}, start[3] = {0, 0, 0};
    IMRtSiz(r->disstream, size, sampling, start);
    // Sections are stored with the wavelengths side by side within each Z, so the stream holds
    // size[2] / DIS_WINDOW_WAVES planes. If the size cannot be read, the zeros above give depth 0
    // and only Z 0 is accepted.
    const int depth = size[2] / DIS_WINDOW_WAVES;
    if (z < 0 || z >= std::max(depth, 1) || t != 0) {
        if (r->iDebugFlag) {
            std::fprintf(stderr, "Scratch window numbering problem (1).\n");
            std::fprintf(stderr, "ZWT=%d %d %d\n", z, w, t);
        }
        return 0;
    }
    // A different wavelength is merely reported in debug mode; the scaling goes to the wavelength
    // the window really shows.
    if (w != r->diswave && r->iDebugFlag)
        std::fprintf(stderr, "Scratch window wave number problem (2. curr wave=%d, diswave=%d).\n",
                     w, r->diswave);
    const float scale[4] = {r->gfDispSclMin, r->gfDispSclMax, r->gfDispSclExp, 0};
    // Z 2 and wavelength 1 address section 2 * DIS_WINDOW_WAVES + 1.
    IWAlSecScl(r->disstream, z * DIS_WINDOW_WAVES + w, scale);
    // The display draws a wavelength with the wavelength's scaling.
    IWAlScl(r->disstream, w, scale);
    if (redisplay) vDisplayWindow(r->disstream, "iChangeDisplayScale");
    return 1;
}

// Counts pixels into bins, smooths them, takes square roots and scales the result to the graph.
// Refused input returns early and leaves the previous polygon and its point count in place. The
// working arrays are static, so two calls must not overlap.
void vBuildHistogramPolygon(const uint16_t* image, int width, int height, int bins, int graph_width,
                            int graph_height, int lo, int hi) {
    if (!image) return;
    // Raising this limit means checking HIST_POLYGON_POINTS as well: the smoothing reads counts up
    // to index bins + 33, which is 516 for 483 bins.
    if (bins > 483) {
        std::fprintf(stderr, "Insufficent available memory for a histogram.\n");
        return;
    }
    if (bins < 1 || graph_width <= 20) {
        std::fprintf(stderr, "Invalid histogram specification.\n");
        return;
    }
    static int counts[HIST_POLYGON_POINTS];
    std::fill(std::begin(counts), std::end(counts), 0);
    // Bins occupy entries 32 to bins + 31. They start at 1, the level that the height formula at
    // the end subtracts, and the pixels are added on top.
    for (int i = 0; i <= bins + 31; i++) counts[i] = 1;
    // Adding 1 keeps the value hi inside the last bin. For 0 to 4095 in 256 bins, s is 256 / 4096
    // = 0.0625, so 4095 gives 255 and entry 287, which is bins + 31. Taking at least bins as the
    // range keeps s below 1 and the divisor positive, even when hi is not above lo.
    const double s = double(bins) / (double(std::max(bins, hi - lo)) + 1.0);
    const long pixels = long(width) * long(height);
    auto entry_of = [&](int value) {
        // Values far outside the range land in entries beside the bins, and the clamp keeps the
        // index inside the array.
        return std::clamp(int((double(value) - lo) * s) + 32, 0, HIST_POLYGON_POINTS - 1);
    };
    // Above this size an image has more pixels than there are 16-bit values, so looking entries up
    // in a table costs fewer calculations than working each one out.
    if (pixels > 65536) {
        // Each value's entry, worked out again only when the range changes.
        static uint16_t entries[65536];
        static int kept_lo = 0;
        // s is always positive, so -1 matches no real scale and the first large image fills the
        // table. A change in the number of bins shows up through s.
        static double kept_s = -1.0;
        if (lo != kept_lo || s != kept_s) {
            for (int value = 0; value < 65536; value++) entries[value] = uint16_t(entry_of(value));
            kept_lo = lo;
            kept_s = s;
        }
        // A large image is counted in parts on the kept helper threads; four
        // partial counts in each keep neighbouring pixels of one value from
        // waiting on each other.
        using Counts = std::array<int, HIST_POLYGON_POINTS>;
        const auto count_part = [&](long begin, long end, Counts& out) {
            static_assert(sizeof(Counts) * 4 < 16384, "partial counts live on the stack");
            Counts partial[4] = {};
            long p = begin;
            for (; p + 4 <= end; p += 4) {
                partial[0][entries[image[p]]]++;
                partial[1][entries[image[p + 1]]]++;
                partial[2][entries[image[p + 2]]]++;
                partial[3][entries[image[p + 3]]]++;
            }
            // Takes the zero to three pixels left over from the groups of four.
            for (; p < end; p++) partial[0][entries[image[p]]]++;
            for (int i = 0; i < HIST_POLYGON_POINTS; i++)
                out[size_t(i)] = partial[0][size_t(i)] + partial[1][size_t(i)] +
                                 partial[2][size_t(i)] + partial[3][size_t(i)];
        };
        // Four parts from 524288 pixels on, for example 1024 x 512; a smaller image is counted in
        // one part.
        const int parts = pixels >= (1L << 19) ? 4 : 1;
        std::vector<Counts> part_counts(static_cast<size_t>(parts));
        // Rounded up so that the parts cover every pixel, with the ends cut to the pixel count:
        // 524290 pixels give 131073 per part, and the last part stops at 524290 instead of 524292.
        // Each part writes only its own element of part_counts, so no locking is needed.
        const long per = (pixels + parts - 1) / parts;
        imwin::run_chunks(parts, [&](int k, int) {
            count_part(std::min(pixels, k * per), std::min(pixels, (k + 1) * per),
                       part_counts[size_t(k)]);
        });
        for (const Counts& part : part_counts)
            for (int i = 0; i < HIST_POLYGON_POINTS; i++) counts[i] += part[size_t(i)];
    } else {
        for (long p = 0; p < pixels; p++) counts[entry_of(image[p])]++;
    }
    // The first bin takes its square root like the smoothed ones, so that
    // every bin is drawn on the same scale.
    counts[32] = int(std::sqrt(double(counts[32])));
    int m = counts[32];
    for (int i = 33; i <= bins + 31; i++) {
        long sum = 0;
        for (int k = i - 2; k <= i + 2; k++) sum += counts[k];
        counts[i] = int(std::sqrt(double(sum / 5)));
        m = std::max(m, counts[i]);
    }
    // Leaves 10 pixels free on the left and right: 256 bins in a graph 276 wide are 1 pixel apart.
    const double u = double(graph_width - 20) / bins;
    // Maps the tallest bin to the full height. With m = 11 and a height of 100, v is 10, so a
    // count of 11 is drawn at y = 0 and a count of 1 at y = 100. For m below 2 the divisor would
    // be zero or less, so 1 is used.
    const double v = m < 2 ? 1.0 : double(graph_height) / (m - 1);
    // The outline starts at the lower left corner, follows the bins, drops to the lower right
    // corner and returns to the start, which closes it. That makes bins + 3 points, 259 for 256
    // bins.
    gxpHistGraph[0] = {10, int16_t(graph_height - 1)};
    for (int k = 1; k <= bins; k++)
        gxpHistGraph[k] = {int16_t(int((k - 1) * u + 10.5)),
                           int16_t(graph_height - int((counts[31 + k] - 1) * v + 0.5))};
    gxpHistGraph[bins + 1] = {int16_t(int(u * bins + 10.5)), int16_t(graph_height - 1)};
    gxpHistGraph[bins + 2] = {10, int16_t(graph_height - 1)};
    giHistGraphPoints = bins + 3;
}

}  // extern "C"
