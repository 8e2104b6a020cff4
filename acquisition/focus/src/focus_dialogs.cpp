// The "Steadyline Plate Calibration" dialog with its Z sweep and the
// "Focus Assist" dialog with its focus-finding bar.

#include <strings.h>
#include <unistd.h>

#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_internal.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "lvlens/lvlens.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"

namespace {

// Runs two focus dialogs from button callbacks, each backed by one static record whose fields are
// handed to the form widgets by address. Showing a dialog disables its start button until the
// stage has been homed. The plate sweep runs wholly inside calibrate_focus, which reads the
// controller byte by byte and serves X events between lines, so a second press or Done arrives
// nested in that call and only raises the cancel flag. Focus assist instead returns to the event
// loop and polls from an Xt work procedure. The press and get functions near the end drive the
// same callbacks.
constexpr char kMicro = char(181);
constexpr double kAirMove = 0.660066;

// Keeps the form library's layout position while a dialog is built.
struct LayoutScope {
    // These are globals of the form library. They are saved when the scope opens and put back on
    // every exit, so building a dialog on first use does not shift a form that was being laid out
    // at the time.
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// When set, it replaces the serving of X events, so a caller without a display can act in the
// middle of a sweep, for instance press Interrupt.
void (*g_between_lines)() = nullptr;

// The pending X events, so that the dialog answers during a long exchange.
void process_pending_events() {
    if (g_between_lines) {
        g_between_lines();
        return;
    }
    WMServePendingEvents();
}

void set_label(Widget button, const char* text) {
    // Buttons stay null until their dialog is first built, and the callbacks can run before that,
    // hence the null checks here and in the helpers below.
    if (button) WMChangeText(button, "%s", text);
}

void set_sensitive(Widget w, int flag) {
    if (w) WMSetSensitiveField(w, flag);
}

// ---- plate calibration ----

struct PlateDialog {
    // A null form means the dialog has not been built; the show function builds it once and then
    // reuses it.
    Widget form = nullptr;
    Widget home = nullptr;
    Widget start = nullptr;
    Widget bar = nullptr;
    float z_min = -500, z_max = 500, step = 0.5f;
    // Limits and the two small integers are members, not locals, because the float fields are
    // given their addresses.
    float z_low = -100000, z_high = 100000, step_low = 0.001f, step_high = 1000;
    int two = 2, three = 3;
    // The status bar is created with this address, so a new value appears only after update_bar
    // asks for a redraw.
    int progress = 0;
    // True from the press until the clean-up in calibrate_focus. While it is true, the start and
    // Done buttons request a cancel and do nothing else.
    bool running = false;
    bool cancel = false;
};
PlateDialog plate;

void update_bar() {
    if (plate.bar) WMUpdateField(plate.bar);
}

// Reads one byte within `seconds`; false on time-out.
bool read_byte(char* c, double seconds) {
    return iPCRecvData(c, 1, -seconds) == 1;
}

// The cancel: true when the sweep ended, false when the "X" could not be
// sent (the loop reads on and tries again).
bool cancel_sweep(double start) {
    // On failure both flags stay set, so sweep_progress carries on reading and comes back here on
    // its next pass.
    if (iPCSendString("X", 5.0) != 1) return false;
    const unsigned char end_mark[] = {'E'};
    // Progress lines may still be on their way when the "X" goes out, so input is discarded up to
    // the "E" of the end mark before the closing backslash is looked for.
    dwClear_RX_Net_Port(end_mark, 1, 15.0);
    // At most 23 bytes are read for the backslash, each with a two-second limit. The sweep counts
    // as canceled even if none arrives.
    char c = 0;
    for (int skipped = 0; skipped <= 22 && read_byte(&c, 2.0) && c != '\\'; ++skipped) {
    }
    focus::status_line("Focus Calibration canceled after %.0f secs\n", focus::now() - start);
    plate.cancel = false;
    plate.running = false;
    return true;
}

// The progress lines "PC,<n>;" until the end mark "E\" or the cancel.
void sweep_progress(double start) {
    std::string line;
    while (plate.running) {
        // The flag is tested before every byte, but it can only change while
        // process_pending_events runs, further down in this loop.
        if (plate.cancel && cancel_sweep(start)) return;
        char c = 0;
        bool complete = false;
        if (!read_byte(&c, 2.0)) {
            // A silent controller does not end the sweep. The time-out closes the current line so
            // that events get a turn, which is how a cancel is noticed when no progress comes in.
            complete = true;
        } else if (c == 'E') {
            char next = 0;
            // Only "E" directly followed by a backslash ends the sweep. With any other follower
            // the pair is dropped and reading goes on.
            if (read_byte(&next, 2.0) && next == '\\') {
                focus::status_line("Finished Focus Calibration %.0f secs\n", focus::now() - start);
                return;
            }
            continue;
        } else if (c == ';') {
            complete = true;
        } else {
            line += c;
            // Caps the text at 99 characters, so a stream without semicolons cannot grow the line
            // endlessly or keep events from being served.
            complete = line.size() >= 99;
        }
        if (!complete) continue;
        const size_t comma = line.find(',');
        // For "PC,42;" the line holds "PC,42", the comma is at index 2 and the progress becomes
        // 42. Lines with another keyword or no comma are dropped.
        if (comma != std::string::npos && strcasecmp(line.substr(0, comma).c_str(), "PC") == 0) {
            plate.progress = std::atoi(line.c_str() + comma + 1);
            update_bar();
        }
        line.clear();
        // Button callbacks run nested in here, so plate.cancel may be set by the time this
        // returns.
        process_pending_events();
    }
}

// Serves as both start and interrupt. The first call stays on the stack for the whole sweep; a
// press during it enters again, sets the cancel flag and returns at once, leaving the clean-up to
// the first call.
void calibrate_focus(void*) {
    if (plate.running) {
        plate.cancel = true;
        return;
    }
    set_label(plate.start, " - Interrupt - ");
    // Homing would send stage commands into the middle of the sweep's exchange.
    set_sensitive(plate.home, 0);
    plate.running = true;
    plate.cancel = false;
    vSetWaitingLock(1);
    if (plate.form) WMInstallWaitCursor(plate.form);
    const double start = focus::now();
    if (!focus::emulator()) {
        char command[160];
        // With the initial values the command reads "SLIO_ZSWEEP,-500.000,500.000,0.500," followed
        // by the look-up-table ID, so the lens, filter and plate must be right before the press.
        std::snprintf(command, sizeof command, "SLIO_ZSWEEP,%.3f,%.3f,%.3f,%s", double(plate.z_min),
                      double(plate.z_max), double(plate.step), cGetSLIOLutId());
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand(command, reply, 1) >= 0) {
            char c = 0;
            // The controller has up to 180 seconds to answer "S"; any other byte or a time-out is
            // reported as a failed start.
            if (read_byte(&c, 180.0) && c == 'S')
                sweep_progress(start);
            else
                focus::error("Error initiating the SLIO_ZSWEEP command.");
        }
    }
    // Every outcome passes through here: finished, canceled, failed to start or emulated. A return
    // added above would leave the waiting lock and the wait cursor in place.
    if (plate.form) WMResetCursor(plate.form);
    plate.running = false;
    plate.cancel = false;
    plate.progress = 0;
    vSetWaitingLock(0);
    // The sweep leaves Z elsewhere, so the stage is sent to 0 before the displayed position is
    // refreshed.
    focus::controller("AZ,0.0,1");
    focus::notify("UPDATESTAGEGUI");
    update_bar();
    set_label(plate.start, "Calibrate Focus");
}

// During a sweep Done only asks for the cancel and the dialog stays up; a further press after the
// sweep has ended closes it.
void plate_done(void*) {
    if (plate.running) {
        plate.cancel = true;
        return;
    }
    if (plate.form) WMUndisplayDialogBox(plate.form);
}

void plate_home(void*) {
    // Passing the start button lets the shared homing routine enable it, which is what makes
    // homing a condition for calibrating.
    vHomeStageZ_cb(plate.start);
}

// ---- focus assist ----

struct AssistDialog {
    Widget form = nullptr;
    Widget home = nullptr;
    Widget start = nullptr;
    Widget bar = nullptr;
    float thickness = 170;
    float low = 0, high = 500;
    int one = 1;
    // Shown by the status bar through its address; assist_poll changes it and then requests the
    // redraw.
    int value = 0;
    bool running = false;
    // Zero means no work procedure is registered.
    XtWorkProcId work = 0;
    // The lens for which `air` was looked up. It starts at -1 so that the first real lens ID
    // triggers a lookup.
    int air_lens_id = -1;
    bool air = false;
};
AssistDialog assist;
// The fixed seed gives the emulated bar the same sequence in each program run.
std::minstd_rand g_random{12345};

// Asks the lens database only when the active lens has changed; otherwise the remembered answer is
// used.
bool air_lens() {
    const int id = focus::active_lens_id();
    if (id != assist.air_lens_id) {
        char type[128] = "";
        LVL_iGetLensInfo(id, nullptr, type, nullptr, nullptr, nullptr, nullptr);
        assist.air = strcasecmp(type, "air") == 0;
        assist.air_lens_id = id;
    }
    return assist.air;
}

void assist_move(double sign) {
    // Other lens types get no move. For an air lens and a thickness of 170, a start sends
    // "RZ,112.21,1" and a stop "RZ,-112.21,1"; the two cancel as long as thickness and lens type
    // stay the same between them.
    if (air_lens()) focus::controller("RZ,%.2f,1", sign * kAirMove * double(assist.thickness));
}

void assist_bar() {
    if (assist.bar) WMUpdateField(assist.bar);
}

// One turn of the focus-finding poll.
void assist_poll() {
    if (focus::emulator()) {
        const int previous = assist.value;
        // A random walk with steps from -3 to 3. A step below 0 is refused and the value is held
        // at 93 or less, so the emulated bar never fills.
        int v = previous + int(g_random() % 7) - 3;
        if (v < 0) v = previous;
        if (v > 93) v = 93;
        focus::controller("SLIO_FF_VAL");
        assist.value = v;
        // Paces the emulated walk, since the work procedure is called again as soon as the
        // application is idle.
        usleep(50000);
    } else if (focus::controller("SLIO_FF_VAL") && !focus::reply().empty()) {
        // The bar runs from 0 to 100.
        const long value = std::strtol(focus::reply().c_str(), nullptr, 10);
        assist.value = int(std::clamp(value, 0L, 100L));
    }
    assist_bar();
}

Boolean assist_work(XtPointer) {
    assist_poll();
    // False keeps the procedure registered with Xt. True would remove it while assist.work still
    // held its ID.
    return False;
}

void assist_stop_polling() {
    // The work procedure goes first, so no further poll is scheduled once the controller is told
    // to stop.
    if (assist.work) XtRemoveWorkProc(assist.work);
    assist.work = 0;
    focus::controller("SLIO_FINDFOCUS,0");
    assist.running = false;
}

void assist_start_stop(void*) {
    if (assist.running) {
        assist_stop_polling();
        set_label(assist.start, "Start Focus Assist");
        assist_move(-1);
        return;
    }
    assist_move(+1);
    const int active = ccdstruct ? ccdstruct->giActiveLens : -1;
    // The lens's own window is used only when the record and table exist and the index is in
    // range. Otherwise -1 stands for "no window", and the command goes out without that argument;
    // a negative table entry has the same effect.
    const float window =
        ccdstruct && ccdstruct->gfFocusWindows && active >= 0 && active < ccdstruct->giNumLenses
            ? ccdstruct->gfFocusWindows[active]
            : -1.0f;
    if (window >= 0)
        focus::controller("SLIO_FINDFOCUS,1,%.1f", double(window));
    else
        focus::controller("SLIO_FINDFOCUS,1");
    if (focus::status() != 1) return;
    assist.running = true;
    assist.value = 0;
    assist_bar();
    XtAppContext app = WMRetAppContext();
    // Without an application context the run still counts as started, and vPollFocusAssistOnce can
    // step it by hand.
    if (app) assist.work = XtAppAddWorkProc(app, assist_work, nullptr);
    set_label(assist.start, "  ------- Stop -------  ");
}

void assist_done(void*) {
    // Ending a run with Done takes back the start's move, as Stop does.
    if (assist.running) {
        assist_stop_polling();
        assist_move(-1);
    }
    if (assist.form) WMUndisplayDialogBox(assist.form);
}

void assist_home(void*) {
    vHomeStageZ_cb(assist.start);
}

void thickness_changed(void*, float*) {
    // The field has already written the new value through the address it was given, so the member
    // is saved and the arguments are ignored.
    IWSetConfigFloat("K3D_FOCUS_ASSIST_COVERSLIP", 1, assist.thickness);
    IWSaveUserConfig();
}

}  // namespace

extern "C" {

// Moves Z to 0, waits for the stage commands, reads Z again and only then refreshes the display,
// so that the new position is shown. A null button is accepted.
void vHomeStageZ_cb(void* start_button) {
    focus::controller("AZ,0.0,1");
    focus::controller("WFS");
    focus::send("GETZ");
    focus::notify("UPDATESTAGEGUI");
    set_sensitive(static_cast<Widget>(start_button), 1);
}

void vShowSLIOPlateCalibrationDialog(void) {
    if (!plate.form) {
        LayoutScope keep;
        // The stage limits are taken once, when the dialog is built; later openings keep the range
        // the user entered.
        plate.z_min = fGetStageZLowerLimit();
        plate.z_max = fGetStageZUpperLimit();
        plate.form = WMInitDialogBox("Steadyline Plate Calibration", 1);
        WMAddBoldLabel("Steadyline Plate Calibration Protocol");
        WMNewRow();
        const std::string protocol =
            "1) Mount a microtiter plate containing sample in aqueous media.\n\n"
            "2) Find a well with material that you will be able to see, preferably\n     on the "
            "well bottom.\n\n"
            "3) Manually lower the microscope objective to its minimum position.\n\n"
            "4) \"Zero\" the microtiter stage Z coordinate using the Home Stage Z\n     button "
            "below.\n\n"
            "5) Using only the eyepieces and the coarse and fine focus knobs,\n      raise the "
            "objective to focus on the sample on the well bottom.\n\n"
            "6) Verify that the Polychroic and Lens choices are correct in\n      the main "
            "Scanora3D control panel.\n\n"
            "7) Choose the Calibrate Focus button below to perform the calibration. \n     This "
            "procedure may take a few minutes to complete.\n\n";
        WMAddMultiLineText(protocol.c_str(), 0, 510, 330, 0);
        WMNewRow();
        WMAddBoldLabel("Z Sweep Min, Max, Step Size");
        WMAddFloatField(&plate.z_min, 1, 8, 8, &plate.z_low, &plate.z_high, &plate.two, nullptr,
                        nullptr, 1, 0);
        WMAddFloatField(&plate.z_max, 1, 8, 8, &plate.z_low, &plate.z_high, &plate.two, nullptr,
                        nullptr, 1, 0);
        WMAddFloatField(&plate.step, 1, 6, 6, &plate.step_low, &plate.step_high, &plate.three,
                        nullptr, nullptr, 1, 0);
        WMNewRow();
        plate.bar = WMAddStatusBar("", 510, 100, &plate.progress, 1, 0);
        WMNewRow();
        WMAddDoneButton("Done", plate_done, nullptr, 0, 0);
        plate.home = WMAddFuncButton("Home Stage Z", plate_home, nullptr, 0, 0);
        WMAddToolTip("Move the stage's Z to the \"0\" coordinate\n(the middle of its range)");
        plate.start = WMAddFuncButton("Calibrate Focus", calibrate_focus, nullptr, 1, 0);
        WMAddToolTip(
            "Perform the Steadyline plate calibration\nfor the current plate and objective");
        WMAddHelpButton("SteadylineCalibration");
        WMEndForm();
    }
    // Set at each opening, so the stage must be homed again before every session's first sweep.
    set_sensitive(plate.start, 0);
    set_sensitive(plate.home, 1);
    WMDisplayDialogBox(plate.form, 1);
}

void vShowFocusAssistDialog(void) {
    if (!assist.form) {
        LayoutScope keep;
        assist.thickness = fGetFocusAssistStoredThickness();
        assist.form = WMInitDialogBox("Focus Assist", 1);
        const std::string steps =
            "1) Manually lower the microscope objective to a safe position\n     below the "
            "sample.\n\n"
            "2) \"Zero\" the stage Z coordinate using the Home Stage Z\n     button below.\n\n"
            "3) Start Focus Assist\n\n"
            "4) Using only the coarse and fine focus knobs, carefully raise\n      the objective "
            "to maximize the length of the bar below.\n\n";
        WMAddMultiLineText(steps.c_str(), 0, 450, 200, 0);
        WMNewRow();
        char caption[64];
        std::snprintf(caption, sizeof caption, "Coverslip/Plate Thickness (%cm)", kMicro);
        WMAddBoldLabel(caption);
        WMAddToolTip(
            "Thickness in microns. Will be used in\ncalculating a post-focus move for air lenses");
        WMAddFloatField(&assist.thickness, 1, 8, 10, &assist.low, &assist.high, &assist.one,
                        thickness_changed, nullptr, 1, 0);
        WMNewRow();
        assist.bar = WMAddStatusBar("", 450, 100, &assist.value, 1, 0);
        WMNewRow();
        WMAddDoneButton("Done", assist_done, nullptr, 0, 0);
        assist.home = WMAddFuncButton("Home Stage Z", assist_home, nullptr, 0, 0);
        WMAddToolTip("Move the stage's Z to the \"0\" coordinate\n(the middle of its range)");
        assist.start = WMAddFuncButton("Start Focus Assist", assist_start_stop, nullptr, 1, 0);
        WMAddToolTip("Start or Stop the Focus Assist");
        WMAddHelpButton("FocusAssist");
        WMEndForm();
    }
    // Each opening begins with an empty bar and the start label, whatever the last run left
    // behind.
    assist.value = 0;
    assist_bar();
    set_label(assist.start, "Start Focus Assist");
    set_sensitive(assist.start, 0);
    set_sensitive(assist.home, 1);
    WMDisplayDialogBox(assist.form, 1);
}

// ---- seams ----

void vSetFocusBetweenLinesHook(void (*hook)(void)) {
    g_between_lines = hook;
}

void vSetPlateSweepForTests(float z_min, float z_max, float step) {
    plate.z_min = z_min;
    plate.z_max = z_max;
    plate.step = step;
}

// Returns only when the sweep is over. To cancel it, press again from the between-lines hook.
void vPressPlateCalibrateFocus(void) {
    calibrate_focus(nullptr);
}

void vPressPlateDone(void) {
    plate_done(nullptr);
}

// Falls back to 0 when the sweep ends, so a value in between can be seen only from within the
// sweep.
int iGetPlateSweepProgress(void) {
    return plate.progress;
}

int iPlateSweepRunning(void) {
    return plate.running ? 1 : 0;
}

void vPressFocusAssistStart(void) {
    assist_start_stop(nullptr);
}

void vPressFocusAssistDone(void) {
    assist_done(nullptr);
}

void vPollFocusAssistOnce(void) {
    assist_poll();
}

int iGetFocusAssistValue(void) {
    return assist.value;
}

// The accepted range matches the dialog field's 0 to 500. A stored 750, an infinity or a NaN gives
// 170.
float fGetFocusAssistStoredThickness(void) {
    float thickness = 170.0f;
    IWGetConfigFloat2("K3D_FOCUS_ASSIST_COVERSLIP", &thickness, 170.0f);
    // The thickness moves the stage: one outside the field's range is none.
    return std::isfinite(thickness) && thickness >= 0.0f && thickness <= 500.0f ? thickness
                                                                                : 170.0f;
}

// Changes the value for this session only; nothing is written to the configuration.
void vSetFocusAssistThickness(float thickness) {
    assist.thickness = thickness;
}

}  // extern "C"

namespace focus {

void reset_focus_dialogs() {
    // A fresh record supplies the initial sweep values, so they are written down only in the
    // struct. Widgets are left alone, and a dialog already built stays usable.
    const PlateDialog start;
    plate.z_min = start.z_min;
    plate.z_max = start.z_max;
    plate.step = start.step;
    plate.progress = 0;
    plate.running = plate.cancel = false;
    if (assist.work) XtRemoveWorkProc(assist.work);
    assist.work = 0;
    assist.running = false;
    assist.value = 0;
    // Forces a new lens lookup, because the lens behind an ID may differ after a reset.
    assist.air_lens_id = -1;
    assist.thickness = 170;
    g_between_lines = nullptr;
}

}  // namespace focus
