// The stage view's state: display switches, the trail and the geometry of
// its zoom, scale bar and spiral mosaic.

#include "stage/stage_view.h"

#include <cmath>
#include <vector>

#include "imwin/session.h"
#include "stage_internal.hpp"

namespace {

// Keeps the display switches and the trail of stage positions, and computes the zoom, scale bar
// and spiral geometry from arguments alone. A switch change is written to the configuration and
// redraws at once. Drawing goes through a hook, so a redraw request before one is installed does
// nothing. A one-shot flag carries the wish for a path line from the requester to the drawing
// code.
struct TrailPoint {
    float x, y, z;
};

bool g_show_thumbnails = true;
bool g_show_trails = true;
bool g_show_numbers = true;
std::vector<TrailPoint> g_trail;

bool read_switch(const char* key) {
    // Starts as on, so a key that the call leaves untouched counts as shown.
    int on = 1;
    IWGetConfigBoolean2(key, &on, 1);
    return on != 0;
}

void store_switch(bool& field, const char* key, int on) {
    field = on != 0;
    IWSetConfigBoolean(key, field ? 1 : 0);
    vDrawStageView();
}

}  // namespace

namespace stage {

void (*g_draw_hook)() = nullptr;

namespace {
bool g_path_line = false;
}  // namespace

void draw_view_with_path() {
    g_path_line = true;
    vDrawStageView();
    // Cleared here too, since a missing hook or a draw that returns early would leave the flag set
    // for a later, unrelated redraw.
    g_path_line = false;
}

bool take_path_line() {
    const bool on = g_path_line;
    g_path_line = false;
    return on;
}

}  // namespace stage

extern "C" {

void vDrawStageView(void) {
    if (stage::g_draw_hook) stage::g_draw_hook();
}

int iShowStageThumbnails(void) {
    return g_show_thumbnails;
}
int iShowStageTrails(void) {
    return g_show_trails;
}
int iShowStagePointNumbers(void) {
    return g_show_numbers;
}

void vSetStageShowThumbnails(int on) {
    store_switch(g_show_thumbnails, "K3D_STAGE_SHOW_THUMBNAILS", on);
}
void vSetStageShowTrails(int on) {
    store_switch(g_show_trails, "K3D_STAGE_SHOW_TRAILS", on);
}
void vSetStageShowNumbers(int on) {
    store_switch(g_show_numbers, "K3D_STAGE_SHOW_NUMBERS", on);
}

void vLoadStageViewSettings(void) {
    g_show_trails = read_switch("K3D_STAGE_SHOW_TRAILS");
    g_show_numbers = read_switch("K3D_STAGE_SHOW_NUMBERS");
    g_show_thumbnails = read_switch("K3D_STAGE_SHOW_THUMBNAILS");
}

void vAddTrailPoint(float x, float y, float z) {
    if (!g_trail.empty()) {
        const TrailPoint& last = g_trail.back();
        // Only X and Y are compared with the last point, so a move in Z alone adds nothing and the
        // older Z stays.
        if (std::fabs(last.x - x) <= 0.0001f && std::fabs(last.y - y) <= 0.0001f) return;
    }
    if (g_trail.size() == g_trail.capacity()) g_trail.reserve(g_trail.size() + 10);
    g_trail.push_back({x, y, z});
}

void vRestartStageTrail(float x, float y, float z) {
    g_trail.clear();
    vAddTrailPoint(x, y, z);
}

int iGetStageTrailLength(void) {
    return static_cast<int>(g_trail.size());
}

int iGetStageTrailPoint(int i, float* x, float* y, float* z) {
    const bool inside = i >= 0 && size_t(i) < g_trail.size();
    // An index outside the trail yields zeros and a return of 0; null output pointers are skipped.
    const TrailPoint p = inside ? g_trail[size_t(i)] : TrailPoint{0, 0, 0};
    if (x) *x = p.x;
    if (y) *y = p.y;
    if (z) *z = p.z;
    return inside;
}

float fStageViewZoom(int value, int vmin) {
    // vmin must be below 1. With vmin -9, the values -9, 0 and 1 give 0.1, 1 and 1.1; from 2
    // upward the value is the zoom itself.
    if (value < 2) return float(value) / float(1 - vmin) + 1.0f;
    return float(value);
}

float fStageScaleBarLength(float umPerPixel) {
    static const float kSteps[] = {1000, 500, 400, 300, 200, 100, 50, 40,
                                   30,   20,  10,  5,   4,   3,   2,  1};
    // Written as a negation so that NaN is caught as well as zero and negative scales.
    if (!(umPerPixel > 0)) return 1000;
    for (float length : kSteps)
        if (length / umPerPixel <= 100) return length;
    // Reached below 0.01 um per pixel: at 0.004 the bar halves from 1 to 0.5 to 0.25, which is
    // 62.5 pixels.
    float length = 1;
    while (length / umPerPixel > 100) length /= 2;
    return length;
}

void vSpiralFrameOffset(int frame, int* u, int* v) {
    int du = 0, dv = 0;
    if (frame >= 1) {
        // Ring m holds the frames from (m-1)^2+1 to m^2; the two loops after this correct any
        // rounding of the root.
        int m = static_cast<int>(std::ceil(std::sqrt(double(frame))));
        while (m * m < frame) ++m;
        while (m > 1 && (m - 1) * (m - 1) >= frame) --m;
        const int k = frame - (m - 1) * (m - 1);
        // Odd rings run mirrored to even ones, which joins them into one spiral. Frames 1 to 5
        // give (1,0), (1,1), (0,1), (-1,1) and (-1,0); frame 0 stays at the centre.
        const int s = m % 2 == 0 ? 1 : -1;
        if (k < m) {
            du = m / 2;
            dv = m / 2 - (m - 1 - k);
        } else {
            dv = m / 2;
            du = m / 2 + m - 1 - k;
        }
        du *= s;
        dv *= s;
    }
    if (u) *u = du;
    if (v) *v = dv;
}

}  // extern "C"
