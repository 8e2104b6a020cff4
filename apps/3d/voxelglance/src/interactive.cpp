// The interactive window: one projection of the chosen wavelengths in a
// scratch image window, turned by dragging with mouse button 1 (coarse
// while dragging, full after release), and its parameter panel.
#include <X11/Xlib.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "interactive.hpp"
#include "main_window.hpp"
#include "render/render.h"
#include "viewer.hpp"

namespace voxelglance {

using namespace volspinner;

namespace {

// Runs the interactive view: it creates the scratch window and parameter panel, renders into the
// window and turns the projection by mouse. A press registers the motion handler; each motion
// turns the matrix and draws a coarse view, and the end of the drag draws a full one. During a
// drag the matrix leads and the angles are derived from it, while typed or reset angles rebuild
// the matrix. All handlers share one Interactive record and the stream kInteractive.
// openInteractive must come first, because it stores the Ui that the others use.
constexpr long kPress = 4, kMotion = 64, kRelease = 8;
// Group numbers are combined as bits, as in 1 | kPanelGroup.
constexpr int kPanelGroup = 32;
constexpr int kHintColour = 1;

// menu is -1 until the panel is built, and window is 0 while there is none. accept lets a press
// start a drag. fast_running is set during a coarse render, so that a release arriving meanwhile
// leaves the final render to motion.
struct Interactive {
    int menu = -1;
    int window = 0;
    bool accept = false, dragging = false, fast_running = false;
    int last_x = 0, last_y = 0;
    // Index into the panel's list Best, High, Medium, Low; reduction() turns it into a step.
    int entry = 2;  // "Medium"
    float zoom = 1;
    int shown[kSlots] = {};
    Widget toggles[kSlots] = {};
    Ui* ui = nullptr;
};

Interactive& inter() {
    static Interactive i;
    return i;
}

// The entries 0 to 3 give steps of 1, 2, 4 and 5, the last being 6 cut down to 5.
int reduction() {
    const int e = inter().entry;
    return e == 0 ? 1 : std::min(2 * e, 5);
}

// Declared early because createInteractiveWindow registers them ahead of their definitions.
void press(void*, XEvent* event);
void release(void*, XEvent* event);
void window_changed(void*, XEvent* event);

// Stops using the window: its handlers and watch go, stream 3 is closed;
// the window itself stays as it is.
void forgetWindow() {
    Interactive& in = inter();
    // Makes a repeated call do nothing, for instance when a deletion notice follows a close.
    if (in.window <= 0) return;
    for (long mask : {kPress, kMotion, kRelease}) WMCancelEventHandler(kInteractive, mask);
    WMCancelDisplayChange(kInteractive);
    IMClose(kInteractive);
    in.window = 0;
    in.accept = in.dragging = false;
}

// The position in this list, not the slot number, becomes the wavelength index in the window. A
// slot that is toggled on but no longer selected is left out.
std::vector<int> shownSlots() {
    const Settings& s = render();
    if (s.method[0] == kRGBOpacity) return {0, 1, 2};
    std::vector<int> list;
    for (int k = 0; k < kSlots; ++k)
        if (inter().shown[k] && s.selected[k]) list.push_back(k);
    return list;
}

void refreshToggles() {
    const Settings& s = render();
    Interactive& in = inter();
    const bool rgb = s.method[0] == kRGBOpacity;
    for (int k = 0; k < kSlots; ++k) {
        // RGB/Opacity shows the three colours together, so they are switched on and the toggles
        // are made insensitive.
        if (rgb && k < 3) in.shown[k] = 1;
        if (!in.toggles[k]) continue;
        XtSetSensitive(in.toggles[k], !rgb && k < s.nw && s.selected[k]);
    }
    WMUpdateGroup(kPanelGroup);
}

}  // namespace

// Renders the shown slots at the current matrix into the window.
void updateInteractiveView(int step, bool fast) {
    Settings& s = render();
    Interactive& in = inter();
    if (in.window <= 0) return;
    for (float& d : s.spacing)
        if (d == 0.0f) d = 1.0f;
    // Reloads the time point last loaded, or the first of the range when there is none.
    if (viewer().need_reload && !loadVolume(*in.ui, s.loaded_t < 0 ? s.t_start : s.loaded_t))
        return;
    const std::vector<int> list = shownSlots();
    if (list.empty()) return;
    // The shown slots temporarily replace the selection for the render. The user's own selection
    // is put back before the result is checked, so a failed render cannot leave it narrowed.
    bool kept[kSlots];
    std::copy(s.selected, s.selected + kSlots, kept);
    for (int k = 0; k < kSlots; ++k) s.selected[k] = false;
    for (int k : list) s.selected[k] = true;
    // Comes after the narrowing, so that the selection it sees is the shown slots.
    if (s.method[0] == kVolPack) buildVolPackContexts(*in.ui);
    // Brings the angles in line with the matrix, so that the panel's fields follow a drag.
    icalc_angles_C(s.start_angles, s.matrix);
    WMUpdateGroup(1 | kPanelGroup);
    std::vector<Frame> frames;
    const bool ok = renderProjection(frames, step, fast);
    std::copy(kept, kept + kSlots, s.selected);
    if (!ok) return;
    // Frame k goes to wavelength k. The window was created with as many wavelengths as there were
    // shown slots, so a change of the toggles needs a new window.
    for (size_t k = 0; k < frames.size(); ++k) {
        IMPosnZWTP(kInteractive, 0, int(k), 0, 0);
        IMWrSec(kInteractive, frames[k].image.data());
        // The display range follows the frame's own minimum and maximum, which change as the
        // volume turns.
        const float scale[4] = {frames[k].min, frames[k].max, 0, 0};
        IWAlScl(kInteractive, int(k), scale);
    }
    if (!frames.empty())
        IMWrHdr(kInteractive, nullptr, -1, frames[0].min, frames[0].max, frames[0].mean);
}

// Makes the window, or makes it anew under the same number. Once the controls are marked busy,
// each way out has to release them again.
void createInteractiveWindow() {
    Settings& s = render();
    Interactive& in = inter();
    if (!checkMethod(*in.ui)) return;
    mainControlsBusy(true);
    // Presses are ignored until the window is ready.
    in.accept = false;
    if (in.window > 0) {
        WMCancelEventHandler(kInteractive, kPress);
        WMCancelEventHandler(kInteractive, kRelease);
        // Opened again the window is made anew: the deletion notice of the
        // old one must not close the panel.
        WMCancelDisplayChange(kInteractive);
        IMClose(kInteractive);
    }
    for (float& d : s.spacing)
        if (d == 0.0f) d = 1.0f;
    computeOutputSize();
    const int W = s.original_size ? s.width : s.size, H = s.original_size ? s.height : s.size;
    int number = in.window;
    if (number <= 0) {
        number = 1;
        // A numeric output name is a window number and must not be taken for this view. For a name
        // that does not start with a number atoi gives 0, which excludes none of 1 to 19.
        const int output = std::atoi(s.output.c_str());
        for (int k = 1; k <= 19; ++k)
            if (IWIsWinExist(k) != 1 && k != output) {
                number = k;
                break;
            }
    }
    char name[16];
    std::snprintf(name, sizeof name, "%d", number);
    if (IMOpen(kInteractive, name, "scratch") != 0) {
        in.window = 0;
        mainControlsBusy(false);
        return;
    }
    IWAppendImageWindowTitle(kInteractive, "Interactive Rendering");
    // The input's header is copied first; the calls after it then override size, counts, origin
    // and wavelengths.
    IMTrHdr(kInteractive, kInput);
    IMAlMode(kInteractive, 0);
    const std::vector<int> list = shownSlots();
    const int size[3] = {W, H, 1}, start[3] = {s.x_start, s.y_start, s.z_start};
    IMAlSiz(kInteractive, size, start);
    // One wavelength is kept even when no slot is shown, so that the window has a valid shape.
    IMAlZWTP(kInteractive, 1, std::max(int(list.size()), 1), 1, 1, 0);
    IMAlOrig(kInteractive, 0, 0, 0);
    std::vector<float> waves;
    for (int k : list) waves.push_back(s.waves[k]);
    if (!waves.empty()) IMAlWav(kInteractive, int(waves.size()), waves.data());
    IMAlCon(kInteractive, 1);
    IMWrHdr(kInteractive, nullptr, -1, 0, 0, 0);
    // Has to be set before the render below, which returns at once while window is 0.
    in.window = number;
    WMAddEventHandler(kInteractive, kPress, press, nullptr);
    WMAddEventHandler(kInteractive, kRelease, release, nullptr);
    WMProcDisplayChange(kInteractive, window_changed, nullptr);
    if (!list.empty()) {
        icalc_matrix_C(s.start_angles, s.matrix);
        updateInteractiveView(1, true);
    }
    in.accept = true;
    mainControlsBusy(false);
}

namespace {

// A test seam: with VOXELGLANCE_HOLD_HINT set, the program stops itself
// (SIGSTOP) once the hint is on the screen, before the render it announces;
// SIGCONT goes on.
void hold_hint_for_test() {
    // The environment is read once, on the first call.
    static const bool hold = std::getenv("VOXELGLANCE_HOLD_HINT") != nullptr;
    if (!hold) return;
    // Sends the drawing requests to the X server, which would otherwise wait in the client's
    // buffer while the program is stopped.
    if (Display* d = IWGetAppXDisplay()) XFlush(d);
    raise(SIGSTOP);
}

// "Rendering image..." centred 25 screen pixels below the top of the part
// of the window in sight; drawn at once and taken out of the graphics list,
// so that the next redraw clears it.
void showRenderingHint() {
    static const char kText[] = "Rendering image...";
    const int n = int(std::strlen(kText));
    int nx = 0, ny = 0;
    IMRtXY(kInteractive, &nx, &ny);
    int x = 0, y = 0, width = 0, height = 0;
    IWRtDisArea(kInteractive, &x, &y, &width, &height);
    float zoom = IWRtZoom(kInteractive);
    // Guards the divisions below against a zoom of 0.
    if (!(zoom > 0)) zoom = 1;
    // Positions are in image pixels while the text's length is in screen pixels. With nx 512, a
    // text 120 wide and zoom 2, the column is 256 - 120 / 4 = 226.
    const float column = float(nx) / 2 - float(IWRtStrLen(kInteractive, kText, n)) / (2 * zoom);
    // When the zoomed image is taller than the visible area, that area is taken as centred on it.
    // With ny 512, height 600 and zoom 2, the row is 256 - 150 + 12.5 = 118.5; otherwise it is
    // 12.5.
    const float row = float(height) < float(ny) * zoom
                          ? float(ny) / 2 - float(height) / (2 * zoom) + 25 / zoom
                          : 25 / zoom;
    const int id = IWGrAddStr(kInteractive, kText, n, kHintColour, column, row);
    if (id <= 0) return;
    IWGrDisGrID(kInteractive, id);
    IWGrRmGrID(kInteractive, id);
    hold_hint_for_test();
}

}  // namespace

// Starts from the angles, so values typed into the panel take effect; any matrix left by a drag is
// replaced. The hint is drawn before the render because the render blocks.
void reRenderInteractive() {
    Settings& s = render();
    Interactive& in = inter();
    if (in.window <= 0) return;
    // A run in progress keeps its own hold on the controls.
    const bool idle = !viewer().busy;
    if (idle) mainControlsBusy(true);
    vSetStatusText("%s", "Rendering Image...");
    showRenderingHint();
    icalc_matrix_C(s.start_angles, s.matrix);
    updateInteractiveView(1, false);
    vSetStatusText("%s", "");
    if (idle) mainControlsBusy(false);
}

namespace {

void endDrag() {
    Interactive& in = inter();
    // Cleared first, so that a release arriving from here on is ignored.
    in.dragging = false;
    const bool volpack = render().method[0] == kVolPack;
    const bool idle = !viewer().busy;
    if (idle) mainControlsBusy(true);
    if (!volpack) {
        vSetStatusText("%s", "Rendering Image...");
        showRenderingHint();
    }
    // Undoes the zoom set in press, under the same conditions, before the full image is written.
    if (!volpack && reduction() != 1 && render().quality == kGood) IWAlZoom(kInteractive, in.zoom);
    updateInteractiveView(1, false);
    vSetStatusText("%s", "");
    if (idle) mainControlsBusy(false);
}

// Turns the matrix by the pointer's move from the last position: 2 degrees
// about X per row and about Y per column.
void turnTo(int x, int y) {
    // Moving 10 columns and 3 rows turns the view 20 degrees about Y and 6 about X. Turns
    // accumulate in the matrix, which is both a factor and the result of each product.
    Interactive& in = inter();
    Settings& s = render();
    const int dx = x - in.last_x, dy = y - in.last_y;
    in.last_x = x;
    in.last_y = y;
    const float ax[3] = {2.0f * float(dy), 0, 0}, ay[3] = {0, 2.0f * float(dx), 0};
    float rx[9], ry[9];
    icalc_matrix_C(ax, rx);
    icalc_matrix_C(ay, ry);
    vMatrixMultiply3(s.matrix, rx, s.matrix);
    vMatrixMultiply3(s.matrix, ry, s.matrix);
}

void motion(void*, XEvent* event) {
    Interactive& in = inter();
    // The handler takes itself off while it renders and is added again afterwards, so that motion
    // events do not start a render inside this one.
    WMCancelEventHandler(kInteractive, kMotion);
    if (event->type != MotionNotify || !in.dragging) return;
    turnTo(event->xmotion.x, event->xmotion.y);
    in.fast_running = true;
    updateInteractiveView(reduction(), true);
    in.fast_running = false;
    // The drag goes on only if the button was down in this event and no release came in during the
    // render. Otherwise the full render is done here, since release left it to this handler.
    if ((event->xmotion.state & Button1Mask) && in.dragging)
        WMAddEventHandler(kInteractive, kMotion, motion, nullptr);
    else
        endDrag();
}

// The release handler stays registered with the window, so that a release
// right after the press is not missed; its position is the drag's last.
void release(void*, XEvent* event) {
    Interactive& in = inter();
    if (event->type != ButtonRelease || event->xbutton.button != 1 || !in.dragging) return;
    in.dragging = false;
    WMCancelEventHandler(kInteractive, kMotion);
    // motion is still rendering; it will see that dragging is false and call endDrag itself.
    if (in.fast_running) return;
    // Applies the last bit of movement, for which no motion event was handled.
    if (event->xbutton.x != in.last_x || event->xbutton.y != in.last_y)
        turnTo(event->xbutton.x, event->xbutton.y);
    endDrag();
}

void press(void*, XEvent* event) {
    Interactive& in = inter();
    if (event->type != ButtonPress || event->xbutton.button != 1 || !in.accept) return;
    if (!checkMethod(*in.ui)) return;
    in.last_x = event->xbutton.x;
    in.last_y = event->xbutton.y;
    in.dragging = true;
    if (render().method[0] != kVolPack) {
        // Kept so that endDrag can restore it. With Medium, zoom 2 becomes 2 * 4 = 8 during the
        // drag.
        in.zoom = IWRtZoom(kInteractive);
        if (reduction() != 1 && render().quality == kGood)
            IWAlZoom(kInteractive, in.zoom * float(reduction()));
    }
    WMAddEventHandler(kInteractive, kMotion, motion, nullptr);
}

// A toggle changes the number of wavelengths, which is fixed when the window is created, so the
// window is made anew.
void toggles_cb(void*) {
    createInteractiveWindow();
}

void angles_cb(void*, float*) {
    reRenderInteractive();
}

extern "C" void reset_rotation_angle(void*) {
    for (float& a : render().start_angles) a = 0;
    // Updates the fields even when no window is open, in which case the next call returns at once.
    WMUpdateGroup(1 | kPanelGroup);
    reRenderInteractive();
}

// The panel's done button deletes the window.
void close_cb(void*) {
    Interactive& in = inter();
    if (in.menu >= 0) WMUndisplaySubMenu(in.menu);
    if (in.window > 0) {
        // Deletes the window while the stream is still open; forgetWindow then closes it and
        // clears the number, after which window_changed ignores notices.
        IWDeleteWin(kInteractive, 1);
        forgetWindow();
    }
    in.accept = false;
}

constexpr short kWindowDeleted = 681, kWindowClosed = 691;

// A window deleted from outside closes the panel.
void window_changed(void*, XEvent* event) {
    Interactive& in = inter();
    if (!event || event->type != ClientMessage || in.window <= 0) return;
    const short code = event->xclient.data.s[5];
    // The session announces a deletion before the window's record goes, so
    // the notice itself says the window is gone.
    if (code != kWindowDeleted && code != kWindowClosed) return;
    // Only the stream and the handlers are given up here, as the window is already going.
    forgetWindow();
    if (in.menu >= 0) WMUndisplaySubMenu(in.menu);
}

}  // namespace

// Builds the panel on the first call and reuses it later. The volume is loaded beforehand, so a
// refused method or a failed load leaves the panel closed.
void openInteractive(Ui& ui) {
    Settings& s = render();
    Interactive& in = inter();
    in.ui = &ui;
    if (!checkMethod(ui)) return;
    if (viewer().need_reload && !loadVolume(ui, s.loaded_t < 0 ? s.t_start : s.loaded_t)) return;
    if (in.menu < 0) {
        // The first selected wavelength starts out shown; the others wait for their toggles.
        for (int k = 0; k < kSlots; ++k)
            if (s.selected[k]) {
                in.shown[k] = 1;
                break;
            }
        in.menu = WMInitSubMenu("Interactive Volume Viewer Parameters");
        startRow();
        WMAddInfoButton("Wavelengths", nullptr);
        for (int k = 0; k < kSlots; ++k) {
            char label[32];
            // Special wavelengths have a name tag; for the rest the number serves as label.
            const char* tag = IWRtSpecialWavelengthTag(int(s.waves[k]));
            if (tag)
                std::snprintf(label, sizeof label, "%s", tag);
            else
                std::snprintf(label, sizeof label, "%.0f", double(s.waves[k]));
            in.toggles[k] =
                WMAddToggleButton(label, &in.shown[k], toggles_cb, nullptr, 0, kPanelGroup);
        }
        WMAddHelpButton("VoxelGlance CurrentWavelength");
        endRow();
        startRow();
        WMAddInfoButton("Current Angles (XYZ):", nullptr);
        // The field works directly on the settings' angles, so angles_cb has nothing to copy.
        WMAddFloatField(s.start_angles, 3, 7, 10, nullptr, nullptr, nullptr, angles_cb, nullptr, 0,
                        kPanelGroup);
        WMAddFuncButton("Reset", reset_rotation_angle, nullptr, 0, 0);
        WMAddHelpButton("VoxelGlance CurrentAngles");
        endRow();
        static char* entries[] = {(char*)"Best", (char*)"High", (char*)"Medium", (char*)"Low"};
        startRow();
        WMAddInfoButton("Resolution During Move:", nullptr);
        WMAddOptionMenu(entries, 4, &in.entry, nullptr, nullptr, 0, kPanelGroup);
        WMAddHelpButton("VoxelGlance XYSampling");
        endRow();
        WMAddDoneButton(nullptr, close_cb, nullptr, 0, 0);
        WMAddHelpButton("VoxelGlanceInteractive");
    }
    refreshToggles();
    // A window that is still open keeps its picture and just accepts presses again.
    if (in.window > 0)
        in.accept = true;
    else
        createInteractiveWindow();
    WMDisplaySubMenu(in.menu);
}

int interactiveWindow() {
    return inter().window;
}

// Deletes the window but leaves the panel up.
void deleteInteractive() {
    Interactive& in = inter();
    if (in.window <= 0) return;
    IWDeleteWin(kInteractive, 1);
    forgetWindow();
}

// The counterpart of deleteInteractive: the window stays on the screen, while its handlers and
// stream are given up and the panel is hidden.
void releaseInteractive() {
    Interactive& in = inter();
    forgetWindow();
    if (in.menu >= 0) WMUndisplaySubMenu(in.menu);
}

}  // namespace voxelglance
