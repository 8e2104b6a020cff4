// Visits of the sample marks, the near-limit warning, the protocol moves
// and centring on a picked pixel.

#include "stage/stage_controls.h"

#include <sys/time.h>

#include <X11/Xlib.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "controller_client/shutters.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "core/image_files.h"
#include "stage_internal.hpp"

namespace {

double wall_clock() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

// vSetStageControlsClock can replace this clock, which lets the 30-second rule below run without
// real waiting.
double (*g_clock)() = wall_clock;
// So far in the past that the first warning is never held back.
double g_last_warning = -1e30;

int lmc_state() {
    // The value 1 stands if the call does not write a state.
    int state = 1;
    K3DGetCurrentLMCState(&state);
    return state;
}

// Common end of the three Z visits. The result is 1 on both paths and does not tell whether the
// controller carried out the move.
int visit_z(float target) {
    if (iPCIsEmulator()) {
        stage::z() = target;
        vDoLMC(0);
    } else {
        stage::controller("AZ,%.3f,%d", double(target), lmc_state());
        vResetSectionZStart();
    }
    vApplyActiveShutters();
    // Sent after the shutters are applied; iHandleCenterRequest ends its move with the same pair
    // in the same order.
    stage::send("CCD");
    return 1;
}

}  // namespace

extern "C" {

int iVisitZTop(void) {
    const float top = fGetZTopMark();
    // FLT_MAX stands for a mark that is not set. The stage is then not moved, and the GUI is
    // refreshed instead.
    if (top == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    return visit_z(top);
}

int iVisitZBottom(void) {
    const float bottom = fGetZBottomMark();
    if (bottom == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    return visit_z(bottom);
}

int iMoveZToSampleMiddle(void) {
    const float top = fGetZTopMark(), bottom = fGetZBottomMark();
    if (top == FLT_MAX || bottom == FLT_MAX) {
        vRefreshStageGUI();
        return 0;
    }
    // Works whichever mark is higher: marks at 10 and 4 give 4 + 6 / 2 = 7.
    return visit_z(std::fmin(top, bottom) + std::fabs(bottom - top) / 2);
}

// Null brings back the wall clock. The last warning time is reset too, since times from two clocks
// cannot be compared.
void vSetStageControlsClock(double (*clock)(void)) {
    g_clock = clock ? clock : wall_clock;
    g_last_warning = -1e30;
}

// Returns 1 only when the warning is shown. A 0 can also mean that the stage is near a limit but a
// warning appeared less than 30 seconds ago.
int iCheckStageZNearLimit(void) {
    const float lower = fGetStageZLowerLimit(), upper = fGetStageZUpperLimit();
    // The margin is 5 percent of the whole travel: limits of -100 and 100 give 10, so Z from -90
    // to 90, ends included, raises no warning.
    const float margin = 0.05f * (upper - lower);
    const float z = stage::z();
    if (z <= upper - margin && z >= lower + margin) return 0;
    const double now = g_clock();
    if (now - g_last_warning < 30.0) return 0;
    g_last_warning = now;
    WMShowWarning(
        "Warning: The current stage Z coordinate is near one\nof the stage's Z travel limits. "
        "Consider using the\n\"Zero the Stage Z\" procedure from the Options Menu\nto put the "
        "stage in its optimal working range.");
    return 1;
}

void vCenterStageXY(void) {
    stage::controller("AXY,0.0,0.0,1");
    // Under the emulator the position variables are set here as well, before the GUI is told to
    // update.
    if (iPCIsEmulator()) {
        stage::x() = 0;
        stage::y() = 0;
    }
    stage::notify("UPDATESTAGEGUI");
}

void vZeroStageZ(void) {
    stage::controller("AZ,0.0,1");
    if (iPCIsEmulator()) stage::z() = 0;
    stage::notify("UPDATESTAGEGUI");
}

int iCenterStageOnPixel(int px, int py, int width, int height) {
    const float p = fGetPixelSizeUm();
    // The offset runs from the picked pixel to the image centre: in a 512-pixel-wide image with
    // pixel size 0.1, px 300 gives (256 - 300) * 0.1 = -4.4. The halves use integer division, so a
    // width of 511 has its centre at 255.
    const float dx = p * float(width / 2 - px), dy = p * float(height / 2 - py);
    float x = 0, y = 0;
    int ok;
    // When the shown image's position is known, the move is absolute from there, so it stays right
    // even if the stage has moved since. Otherwise it is relative to where the stage is now.
    if (iGetShownImagePosition(nullptr, &x, &y, nullptr))
        ok = stage::controller("AXY,%.3f,%.3f,%d", double(x + dx), double(y + dy), lmc_state());
    else
        ok = stage::controller("RXY,%.3f,%.3f,%d", double(dx), double(dy), lmc_state());
    vSetMainStatusf("Done.\n");
    return ok;
}

}  // extern "C"

namespace {

// The form is built when first shown and then reused, so it is null only until then.
struct ProtocolDialog {
    Widget form = nullptr;
};

ProtocolDialog g_center_dialog, g_zero_dialog;

// Title, texts and button are used only on the first call for a dialog; later calls just display
// the existing form.
void show_protocol(ProtocolDialog& d, const char* title, const char* heading, const char* text,
                   int width, int height, const char* button, const char* tip, WMCallback action) {
    // Without an application context no widgets can be made, so the request is dropped quietly.
    if (!WMRetAppContext()) return;
    if (!d.form) {
        // Building a form changes these formkit layout globals. They are put back afterwards so
        // that a form being laid out by the caller is not disturbed.
        Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
        d.form = WMInitDialogBox(title, 0);
        WMAddBoldLabel(heading);
        WMNewRow();
        WMAddMultiLineText(text, 0, width, height, 0);
        WMNewRow();
        WMAddFuncButton(button, action, nullptr, 0, 0);
        WMAddToolTip("%s", tip);
        // The button only hides the form, so d.form stays valid for the next call.
        WMAddDoneButton(
            nullptr, [](void* form) { WMUndisplayDialogBox(static_cast<Widget>(form)); }, d.form, 0,
            0);
        WMEndForm();
        current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    }
    WMDisplayDialogBox(d.form, 1);
}

}  // namespace

extern "C" {

// Showing the dialog moves nothing; the stage moves only when its button calls vCenterStageXY.
void vShowCenterStageXYDialog(void) {
    show_protocol(
        g_center_dialog, "Center the Stage XY", "Center Stage XY Protocol",
        "This procedure will move the Lumenvale stage to the middle of\nits working range in X "
        "and Y. Use the following guidelines to ensure\nthe move is done safely:\n\n   -   "
        "Depending on the distance the stage is from the center point,\n       you may need to "
        "lower the objective to avoid contact with the\n       slide or plate, or smearing of "
        "immersion oil with oil lenses.\n\n   -   Center the Lumenvale stage using the Center "
        "Stage XY\n        button below.\n\nThe stage will now be in the middle of its working "
        "range in XY",
        500, 250, "Center Stage XY",
        "Move the stage's ZY to the \"0,0\" coordinates\n(the middle of its range)",
        [](void*) { vCenterStageXY(); });
}

// Showing the dialog moves nothing; its button calls vZeroStageZ, and the other steps are left to
// the user.
void vShowZeroStageZDialog(void) {
    show_protocol(
        g_zero_dialog, "Zero the Stage Z", "Zero Stage Z Protocol",
        "The Lumenvale stage's Z axis operates independently from\nthe microscope's coarse and "
        "fine focus knobs. To ensure\nthat the Lumenvale stage is in the middle of its "
        "travel\nwhen objects of interest are in focus, follow these steps:\n\n   1) Manually "
        "(using the coarse focus knob) lower the microscope\n        objective to its minimum "
        "position.\n\n   2) \"Zero\" the Lumenvale stage Z coordinate using the Zero Stage Z\n   "
        "     button below.\n\n   3) Using only the eyepieces and the coarse and fine focus "
        "knobs,\n        raise the objective until the sample is in focus.\n\nThe stage will "
        "now be in the middle of its working range and the Z=0.00 \ncoordinate should "
        "represent the zone of best focus of your sample.",
        500, 300, "Zero Stage Z",
        "Move the stage's Z to the \"0\" coordinate\n(the middle of its range)",
        [](void*) { vZeroStageZ(); });
}

}  // extern "C"

namespace {

// The running centring request and its "Center Object" dialog.
struct CenterRequest {
    // Gates the whole request: presses are ignored while it is false. The two widgets outlive a
    // request and are reused by the next one.
    bool active = false;
    Widget form = nullptr;
    Widget text = nullptr;
};

CenterRequest g_center;

const char* const kCenterNote =
    "\n\nNOTE: Pixel size (Lens, Bin, Aux.Mag) must be correct\nand be sure that neither the "
    "Data Collection Window's \nDrag Tool (hand icon) nor the Center Tool\n(cross icon) is "
    "active.";

int current_window() {
    // Without a ccdstruct record the first window counts as the current one.
    return ccdstruct ? ccdstruct->diswid : DIS_WINDOW_FIRST;
}

// One data-collection window per visited point, with points and files open.
bool per_point_mode() {
    return (sAutoDisplayMode.mode == 3 || sAutoDisplayMode.mode == 4) && giNumOpenPoints > 0 &&
           giNumOpenFiles > 0;
}

// The bounds are tested first, so a negative or too large position never reaches the table.
bool visit_file_open(int position) {
    return position >= 0 && position < giNumOpenFiles &&
           psFindFileInfo(giOpenFileTable[position]) != nullptr;
}

// Only a press of button 1 in a data-collection window is passed on. Other presses are ignored and
// leave the request waiting.
void on_center_press(void*, XEvent* event) {
    if (!g_center.active || !event || event->type != ButtonPress || event->xbutton.button != 1)
        return;
    int window = 0, wave = 0, time = 0;
    float data[3] = {0, 0, 0};
    if (IWGetButPressInfo(event, &window, data, &wave, &time) != 1) return;
    if (window < DIS_WINDOW_FIRST || window > DIS_WINDOW_LAST) return;
    // The data coordinates are cut down to whole pixels.
    iHandleCenterRequest(window, int(data[0]), int(data[1]));
}

void close_center_dialog() {
    if (g_center.form) WMUndisplayDialogBox(g_center.form);
}

// Ends a request that was handled or refused: it drops the press handler, resumes the editing
// suspended by vCenterObject_cb and hides the dialog. vCancelCenterRequest undoes the same things,
// so a change to one belongs in both.
void end_center_request() {
    g_center.active = false;
    WMCancelEventHandler(-1, ButtonPressMask);
    stage::notify("RESUMEPKEDITING");
    close_center_dialog();
    vCenterRequestTimeLapse(0);
}

void show_center_dialog(const std::string& text) {
    if (!WMRetAppContext()) return;
    if (!g_center.form) {
        Widget saved_form = current_form, saved_start = xstart, saved_left = left, saved_top = top;
        g_center.form = WMInitDialogBox("Center Object", 0);
        g_center.text = WMAddBoldLabel(("\n" + text).c_str());
        WMNewRow();
        WMAddFuncButton(
            "Cancel", [](void*) { vCancelCenterRequest(); }, nullptr, 0, 0);
        WMEndForm();
        current_form = saved_form, xstart = saved_start, left = saved_left, top = saved_top;
    } else if (g_center.text) {
        // The form is kept between requests, so its text must be replaced: the mode or the current
        // window may have changed since it was built.
        WMChangeText(g_center.text, "%s", text.c_str());
    }
    WMDisplayDialogBox(g_center.form, 1);
}

}  // namespace

extern "C" {

// Starts a request and returns at once. The move happens later, when a press reaches
// iHandleCenterRequest, or not at all if the user cancels.
void vCenterObject_cb(void) {
    char text[512];
    if (per_point_mode())
        std::snprintf(text, sizeof text,
                      "Place the cursor over desired image center\nin one of the Data Collection "
                      "Windows\ncorresponding to a visited point\nand press the left mouse "
                      "button.%s",
                      kCenterNote);
    else
        std::snprintf(text, sizeof text,
                      "Place the cursor over desired image center\nin Data Collection Window "
                      "%d\nand press the left mouse button.%s",
                      current_window(), kCenterNote);
    // Without an application context this shows nothing, yet the request still becomes active and
    // can be answered through iHandleCenterRequest.
    show_center_dialog(text);
    stage::notify("SUSPENDPKEDITING");
    // Registered once per window however often the tool is pressed.
    WMAddEventHandler(-1, ButtonPressMask, on_center_press, nullptr);
    g_center.active = true;
    vCenterRequestTimeLapse(1);
    vSetMainStatusf("Centering... ");
}

int iCenterRequestActive(void) {
    return g_center.active;
}

// Returns the result of the stage move, or 0 when no request is active, the window is refused or
// no move was possible. Once a request is active, each way out ends it.
int iHandleCenterRequest(int window, int px, int py) {
    if (!g_center.active) return 0;
    const int active = current_window();
    const bool per_point = per_point_mode();
    // The position of the visited point that the window belongs to; -1 means a plain centring
    // without a point to replace.
    int accepted = -1;
    if (window != active) {
        // Without one window per point, only the current window may be used.
        if (!per_point) {
            WMShowWarning("Use the current Data Collection Window\n(Window %d) for centering",
                          active);
            end_center_request();
            return 0;
        }
        const int position = iPointIndexForWindow(window);
        if (!visit_file_open(position)) {
            // Here the point is known but its file is not open. A window with no point at all gets
            // only the message on stderr.
            if (position >= 0) {
                WMShowInfo(
                    "Window %d is not the active window.\nWindow %d is currently "
                    "active.\nCentering Request Canceled.",
                    window, active);
                vSetMainStatusf("Canceled.");
            }
            std::fputs("Point not found.\n", stderr);
            end_center_request();
            return 0;
        }
        accepted = position;
    } else if (per_point) {
        const int position = iPointIndexForWindow(window);
        // In the active window a missing point or file is no reason to refuse: the stage is still
        // centred, only without the offer to replace a point.
        if (visit_file_open(position)) accepted = position;
    }
    if (accepted >= 0) {
        if (accepted != giCurrentPoint) {
            // The visit comes before the centring, because that may be a relative move and must
            // then start from the point shown in the picked window.
            stage::controller("VP,%d,%d", giPointVisitTable[accepted], lmc_state());
            giCurrentPoint = accepted;
        }
        if (ccdstruct) {
            // From here on current_window returns the picked window, with the stream number kept
            // in step.
            ccdstruct->diswid = window;
            ccdstruct->disstream = window + DIS_STREAM_OFFSET;
        }
    }
    int moved = 0;
    // Needs a positive magnification and a known image size. Otherwise the stage stays put and the
    // result is 0, but the steps below still run.
    if (gfScopeMag && *gfScopeMag > 0 && nx && ny) moved = iCenterStageOnPixel(px, py, *nx, *ny);
    const int offset[2] = {0, 0};
    for (int wave = 0; wave < DIS_WINDOW_WAVES; ++wave) IKAlDisOffset(window, wave, offset);
    vApplyActiveShutters();
    stage::send("CCD");
    if (accepted >= 0) {
        // The visit table gives the point's number, not its place in the point list, hence the
        // lookup by number before the update.
        const int number = giPointVisitTable[accepted];
        char question[128];
        std::snprintf(question, sizeof question,
                      "Replace point %d with the current location (see window %d)?", number,
                      window);
        if (WMConfirm("%s", question) == 1) {
            iUpdatePointListItem(iFindStagePointByNumber(number), 1);
            vSetMainStatusf("Replaced point %d.\n", number);
        }
    }
    // Comes after the question, so the request stays active until the user has answered.
    end_center_request();
    return moved;
}

// Run by the dialog's Cancel button. It does not test whether a request is active, so the handler
// is removed and editing resumed in either case.
void vCancelCenterRequest(void) {
    close_center_dialog();
    g_center.active = false;
    WMCancelEventHandler(-1, ButtonPressMask);
    vCenterRequestTimeLapse(0);
    stage::notify("RESUMEPKEDITING");
    vSetMainStatusf("Canceled.");
}

}  // extern "C"
