/*
 * Sets a threshold from the pixels under the pointer, with one pick shared by all the handlers.
 * Arming adds the press handler; a press adds the motion and release handlers, and each event then
 * runs take_value, which writes the mean through the caller's pointer and redraws the box. Release
 * drops those two handlers but leaves the pick armed, so another press starts over.
 */
#include "coloc_input.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"

namespace {

struct Pick {
    bool armed = false;
    int stream = -1, wave = 0, box = 1, group = 0, boxId = -1;
    // Belongs to the caller and is written on later events, so it must stay valid until the pick
    // is disarmed.
    float* threshold = nullptr;
};

Pick pick;

void remove_box() {
    int window = pick.stream >= 0 ? IMRtWID(pick.stream) : 0;
    if (pick.boxId > 0 && window > 0) {
        IKGrRmGrID(window, pick.boxId);
        IKDisplay(window);
    }
    pick.boxId = -1;
}

void take_value(XEvent* event) {
    if (!pick.armed) return;
    int window = IMRtWID(pick.stream);
    float data[3] = {0, 0, 0};
    int time = 0;
    // An event that does not map to image data leaves the threshold and the drawn box as they
    // were.
    if (window < 1 || IKXEvtToData(window, pick.wave, event, data, &time, nullptr) != 1) return;
    int nx = 0, ny = 0;
    IMRtXY(pick.stream, &nx, &ny);
    if (nx < 1 || ny < 1) return;
    std::vector<float> section(size_t(nx) * size_t(ny));
    int convert = 0;
    IMRtCon(pick.stream, &convert);
    IMAlCon(pick.stream, 1);
    IMPosnZWT(pick.stream, int(data[2]), pick.wave, time);
    IMRdSec(pick.stream, section.data());
    IMAlCon(pick.stream, convert);
    // Repeats the limit ColocBoxMean puts on its box, so the drawn square covers exactly the
    // averaged pixels; change both together.
    int x0 = 0, y0 = 0, d = std::max(1, std::min({pick.box, nx, ny}));
    *pick.threshold =
        float(ColocBoxMean(section.data(), nx, ny, int(data[0]), int(data[1]), pick.box, &x0, &y0));
    if (pick.boxId > 0) IKGrRmGrID(window, pick.boxId);
    pick.boxId =
        IKGrAddBox(window, -1, -1, 1, 0, 6, float(x0), float(y0), data[2], float(d), float(d), 1);
    IKDisplay(window);
    WMUpdateGroup(pick.group);
}

void on_motion(void*, XEvent* e) {
    take_value(e);
}

void on_release(void*, XEvent* e) {
    take_value(e);
    // 64 and 8 are the numbers of the two handlers on_press added. 4 is left out, which keeps
    // on_press waiting.
    WMCancelEventHandler(pick.stream, 64 | 8);
    remove_box();
}

void on_press(void*, XEvent* e) {
    if (e->type != ButtonPress || e->xbutton.button != 1 || !pick.armed) return;
    WMAddEventHandler(pick.stream, 64, on_motion, nullptr);
    WMAddEventHandler(pick.stream, 8, on_release, nullptr);
    take_value(e);
}

}  // namespace

void ColocChannelChanged(int stream, int wave, float* plotMin, float* plotMax, int group) {
    IMRtWavMM(stream, wave, plotMin, plotMax);
    WMUpdateGroup(group);
}

void ColocPickBackground(int stream, int wave, int box, float* threshold, int group) {
    if (pick.armed) ColocStopBackground(pick.stream);
    pick.armed = true;
    pick.stream = stream;
    pick.wave = wave;
    pick.box = box;
    pick.threshold = threshold;
    pick.group = group;
    WMAddEventHandler(stream, 4, on_press, nullptr);
}

void ColocStopBackground(int stream) {
    if (!pick.armed || stream != pick.stream) return;
    // Includes 8 and 64 because the pick may be stopped while the button is still held.
    WMCancelEventHandler(stream, 4 | 8 | 64);
    remove_box();
    pick.armed = false;
}

int ColocBoxMean(const float* section, int nx, int ny, int px, int py, int d, int* x0, int* y0) {
    d = std::max(1, std::min({d, nx, ny}));
    // Limiting d first keeps nx - d from going negative. With nx 100 and d 9, px 1 starts the box
    // at 0 and px 98 at 91, so it covers 91 to 99.
    int bx = std::clamp(px - d / 2, 0, nx - d), by = std::clamp(py - d / 2, 0, ny - d);
    if (x0) *x0 = bx;
    if (y0) *y0 = by;
    double sum = 0;
    for (int y = by; y < by + d; ++y)
        for (int x = bx; x < bx + d; ++x) sum += section[size_t(y) * nx + x];
    return int(sum / (double(d) * d));
}
