// The ratio imaging monitor: one ratio window on stream 200 whose time
// points are the ratios of the last two camera images, and a plot of the
// mean ratio inside the measurement box, one curve per visited point.

#include "macro/ratio_monitor.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "plot/jwcplot.h"
#include "toolutils/talvanutils.h"

// Divides the last two camera images pixel by pixel, writes each result as the next section of one
// image window and plots its mean inside a box. Setup parses the offsets, opens the window with
// room for all time points and visited points, and restarts the count that selects the section.
// Each show call then adds one section and one plot point, or returns without drawing when the
// window is closed, full or of another size than the images. The state sits in gRatio, whose
// window number and graph outlive a close and are used again by the next setup.
extern char** environ;

namespace {

constexpr int kStream = RATIO_STREAM;
constexpr int kWindowDeleted = 681;
constexpr int kMaxBoxes = 7;

// Both corners belong to the box, so its width is x1 - x0 + 1.
struct Box {
    int x0, y0, x1, y1;
};

struct RatioMonitor {
    int open = 0;
    // -1 until the first opening; the number is then kept so that a reopened monitor uses the same
    // window.
    int window = -1;
    // 1 takes gwLastPic as numerator and gwLastPic2 as denominator; any other value swaps them.
    int choice = 1;
    float numerator_offset = 0, denominator_offset = 0;
    // Both the number of ratios written and the index of the next section.
    int ratios = 0;
    double first_stamp = 0;
    double sum_of_means = 0;
    float lowest = 0, highest = 0;
    int width = 0, height = 0;
    int sections = 0;  // time points the window holds
    int box_count = 0;
    Box boxes[kMaxBoxes]{};
    int graph = -1;
    // The time range is fixed when the plot opens, the value range by the first ratio.
    float t_min = 0, t_max = 0, val_min = 0, val_max = 0;
};

RatioMonitor gRatio;

// Indexed by box for the window, while kSetColours is indexed by curve for the plot; an entry is
// needed in both for each possible box.
const int kBoxColours[kMaxBoxes] = {3, 1, 2, 4, 9, 11, 5};
const char* const kSetColours[kMaxBoxes] = {"yellow", "red",   "blue",   "plum",
                                            "brown",  "green", "magenta"};

bool debugging() {
    return iDebugFlag && *iDebugFlag;
}

// Cancels the notice, deletes the window and closes the stream.
void close_window() {
    // The notice goes first, so that deleting the window here does not reach vRatioWindowKilled_cb
    // while open is still set and close the stream twice.
    WMCancelDisplayChange(kStream);
    IWDeleteWin(kStream, 1);
    IMClose(kStream);
    gRatio.open = 0;
}

// Applies the "Hot To Cold" table through ModImgLUT and waits for it.
void apply_colour_table(int window) {
    char base[1024] = {0};
    IWRetBaseDirectory(base);
    const std::string program = std::string(base) + "/bin/x86_64/ModImgLUT";
    const std::string number = std::to_string(window);
    char* argv[] = {const_cast<char*>("ModImgLUT"), const_cast<char*>(number.c_str()),
                    const_cast<char*>("Hot To Cold"), const_cast<char*>("-nomenu"), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno, so rc is what gets
        // translated.
        std::fprintf(stderr, "K3DRatio: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; any other failure ends it. Waiting
    // also reaps the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void open_plot(int times) {
    RatioMonitor& m = gRatio;
    if (m.graph < 0) {
        m.graph = JWCCreateGraph(500, 250, 1);
        JWCSetGraphColors(m.graph, "black", "gray", "white", "black");
    } else {
        JWCClearGraph(m.graph);
    }
    m.t_min = 0;
    // One past the last time point, so the final value is not drawn on the edge: 10 times give an
    // axis from 0 to 11.
    m.t_max = float(times + 1);
    JWCSetAxisBounds(m.graph, 0, m.t_max, m.val_min, m.val_max);
    JWCSetWindowTitle(m.graph, "Ratio Imaging Experiment Progess");
    JWCSetTitles(m.graph, "Ratio Imaging Experiment", nullptr, "Time Point", "Ratio Mean", 0);
    if (Widget shell = JWCGetShellWidget(m.graph)) TalvanPositionNextToImage(m.window, shell);
    JWCDisplayGraph(m.graph);
}

// Reads "%d,%f,%f"; false unless all three are there.
bool parse_setup(const char* args, int* first, float* numerator, float* denominator) {
    // The blanks in the format let spaces stand before the commas, as in "0 , 100 , 90.5". The
    // finite checks are needed because %f also accepts "nan" and "inf".
    return args && std::sscanf(args, "%d ,%f ,%f", first, numerator, denominator) == 3 &&
           std::isfinite(*numerator) && std::isfinite(*denominator);
}

const char* text_of(void* args) {
    return static_cast<const char*>(args);
}

}  // namespace

void setup_ratio_com(void* args) {
    // The status is touched only on failure; success leaves it as it was.
    if (K3DRatioSetup(text_of(args)) != 0 && cmd_status) *cmd_status = -1;
}

void show_ratio_com(void* args) {
    iShowRatio(text_of(args));
}

void scanzwt_setup_ratio_com(void* args) {
    iSetRatioTimePoints(text_of(args));
}

extern "C" {

// A first argument of 0 becomes choice 1, any other number choice 0. The size is taken from the
// camera settings at this moment, and iShowRatio later refuses images of another size.
int K3DRatioSetup(const char* args) {
    int first = 0;
    float numerator = 0, denominator = 0;
    if (!parse_setup(args, &first, &numerator, &denominator)) {
        WMShowWarning("K3DRatioSetup: Improper arguments to SETUP_RATIO");
        return -1;
    }
    const int points = std::max(1, iGetMacroNumPoints());
    const int choice = first == 0 ? 1 : 0;
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    const int times = giNumTimes ? *giNumTimes : 1;
    const int rc =
        iOpenRatioDisplay(numerator, denominator, choice, 1 - choice, width, height, times, points);
    // Runs whether or not the window opened, so time points of an earlier setup do not carry over.
    vClearRatioTimePoints();
    return rc == 0 ? 0 : -1;
}

// The unnamed fourth parameter is ignored, since choice alone decides which image is divided by
// which.
int iOpenRatioDisplay(float numerator_offset, float denominator_offset, int choice, int, int width,
                      int height, int times, int points) {
    RatioMonitor& m = gRatio;
    m.numerator_offset = numerator_offset;
    m.denominator_offset = denominator_offset;
    m.choice = choice;
    // The stream number is fixed, so an open monitor has to release it before IMOpen can use it
    // again.
    if (m.open) close_window();
    m.open = 0;

    if (m.window == -1) m.window = TalvanNextFreeWindow();
    char name[16];
    std::snprintf(name, sizeof name, "%d", m.window);
    const int rc = IMOpen(kStream, name, "new");
    if (rc != 0) {
        WMConfirmError("Unable to open ratio window %d (err=%d).", m.window, rc);
        return -1;
    }
    WMProcDisplayChange(kStream, vRatioWindowKilled_cb, nullptr);
    m.open = 1;
    m.ratios = 0;
    m.width = width;
    m.height = height;
    IMAlDis2(kStream, 1);
    IMAlPrt(0);

    // Visits share one run of sections: 5 times at 3 points give 15, filled in the order the
    // ratios arrive.
    const int sections = std::max(1, times) * std::max(1, points);
    m.sections = sections;
    IMCrHdr2(kStream, width, height, 1, 1, sections, 1, 2);
    IMAlCon(kStream, 0);
    IMAlExHdrSize(kStream, 8, 32, sections);
    const float wave = -10.0f;
    IMAlWav(kStream, 1, &wave);
    IWAlWinSavedFlag(kStream, 1);
    IWAlFilename(kStream, 0, " ");
    IWAppendImageWindowTitle(kStream, "Ratio Image Monitor");
    IWAlColorMode(kStream, 1);
    IWAlDisSyncMode(kStream, 1);
    IMWrHdr2(kStream, 1);
    IWAlDisSec(kStream, 0);
    IWClearWin(kStream);
    const float pixel = fGetPixelSizeUm();
    const float spacing[3] = {pixel, pixel, gfGUI_ZStep ? std::fabs(*gfGUI_ZStep) : 0.0f};
    IMAlDel(kStream, spacing);
    IWDisplay(kStream);

    apply_colour_table(m.window);
    // Comes after the window is open because the plot is placed next to it.
    open_plot(times);

    // A centred box about a fifth of the image on each side. Integer division makes a 512 wide
    // image run from 256 - 51 = 205 to 307, which is 103 pixels.
    m.box_count = 1;
    m.boxes[0] = {width / 2 - width / 10, height / 2 - height / 10, width / 2 + width / 10,
                  height / 2 + height / 10};
    for (int b = 0; b < m.box_count; ++b) {
        const Box& box = m.boxes[b];
        IWGrAddBox2D(kStream, 1, 0, kBoxColours[b % kMaxBoxes], float(box.x0), float(box.y0),
                     float(box.x1 - box.x0 + 1), float(box.y1 - box.y0 + 1));
    }
    return 0;
}

int iShowRatio(const char* args) {
    RatioMonitor& m = gRatio;
    // A ratio needs two images, so before the second one exists this returns quietly.
    if (!gwLastPic || !gwLastPic2) return 0;
    int x_value = 0;
    // Without a readable number the time point is the count of acquired images plus one.
    if (!args || std::sscanf(args, "%d", &x_value) != 1) x_value = iGetImagesAcquiredCount() + 1;
    if (!m.open) {
        // The window may have been closed during the run; the plot is then hidden too.
        if (m.graph >= 0) JWCHideGraph(m.graph);
        return 0;
    }

    const int w = m.width, h = m.height;
    // The last images must have the window's size (the camera may have
    // been set to another size since SETUP_RATIO).
    if ((nx && *nx != w) || (ny && *ny != h)) {
        if (debugging())
            std::printf("K3DRatio: images of %dx%d do not fit the %dx%d ratio window\n",
                        nx ? *nx : 0, ny ? *ny : 0, w, h);
        return 0;
    }
    // The window holds the time points of SETUP_RATIO; a ratio beyond them
    // has no section to go to.
    if (m.ratios >= m.sections) {
        if (debugging())
            std::printf("K3DRatio: the ratio window holds %d time points, ratio %d not shown\n",
                        m.sections, m.ratios + 1);
        return 0;
    }
    const size_t n = size_t(std::max(0, w)) * size_t(std::max(0, h));
    const uint16_t* numerator = m.choice == 1 ? gwLastPic : gwLastPic2;
    const uint16_t* denominator = m.choice == 1 ? gwLastPic2 : gwLastPic;
    std::vector<float> ratio(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // Pixels whose corrected denominator is not clearly above zero stay 0, which avoids
        // division by zero and negative divisors. With both offsets 100, 1100 over 600 gives 1000
        // / 500 = 2, while a denominator of 100 gives 0.
        const float below = float(denominator[i]) - m.denominator_offset;
        if (below > 0.0001f) ratio[i] = (float(numerator[i]) - m.numerator_offset) / below;
    }

    const int k = m.ratios;
    float lo = 0, hi = 0, mean = 0;
    IMCalcDen(ratio.data(), w, 0, 0, w - 1, 0, h - 1, &lo, &hi, &mean);
    if (k == 0) {
        IMAlExHdrValueZWT(kStream, 0, 0, 0, 1, 0.0);
        // Later sections store their time relative to this stamp, so the first is written as 0.
        m.first_stamp = gdLastImageTimeStamp;
        // A quarter of the first ratio's range is added at each end: 1 to 3 gives an axis from 0.5
        // to 3.5. Later ratios do not rescale it.
        m.val_min = lo - 0.25f * (hi - lo);
        m.val_max = hi + 0.25f * (hi - lo);
        if (m.graph >= 0) JWCSetAxisBounds(m.graph, m.t_min, m.t_max, m.val_min, m.val_max);
        m.sum_of_means = mean;
        m.lowest = lo;
        m.highest = hi;
    } else {
        IMAlExHdrValueZWT(kStream, 0, 0, k, 1, gdLastImageTimeStamp - m.first_stamp);
        m.lowest = std::min(m.lowest, lo);
        m.highest = std::max(m.highest, hi);
        m.sum_of_means += mean;
    }
    IMPosn(kStream, k, 0);
    IMWrSec(kStream, ratio.data());
    IWAlDisSec_ZWT(kStream, 0, 0, k);
    IWDisplay(kStream);
    // Advanced only after the section is written; the early returns above leave it alone, so a
    // skipped ratio leaves no gap.
    m.ratios = k + 1;
    // Sections are of equal size, so the average of their means is the mean of the whole stack:
    // 1.0 and 2.0 give 1.5.
    IMAlWavMMM(kStream, 0, m.lowest, m.highest, float(m.sum_of_means / (k + 1)));

    if (m.graph < 0) return 0;
    const int points = iGetMacroNumPoints();
    for (int b = 0; b < m.box_count; ++b) {
        const Box& box = m.boxes[b];
        float bmin = 0, bmax = 0, bmean = 0;
        IMCalcDen(ratio.data(), w, 0, box.x0, box.x1, box.y0, box.y1, &bmin, &bmax, &bmean);
        // With two or more points the curve is that of the point being visited; otherwise each box
        // has its own curve.
        const int set = points < 2 ? b : iGetCurrentPointVisitIndex();
        if (k == 0 && b == 0)
            for (int s = 0; s < m.box_count; ++s)
                JWCSetDataStyle(m.graph, s, 0, 0, kSetColours[s % kMaxBoxes], 1, 4,
                                kSetColours[s % kMaxBoxes]);
        const float xy[2] = {float(x_value), bmean};
        JWCAddPointsToGraph(m.graph, xy, nullptr, &set, 1);
    }
    if (debugging()) std::printf("K3DRatio: ratio %d at time point %d\n", k, x_value);
    return 0;
}

void vCloseRatioDisplay(void) {
    if (gRatio.open) close_window();
    // The graph is hidden rather than destroyed, and open_plot clears and reuses it.
    if (gRatio.graph >= 0) JWCHideGraph(gRatio.graph);
}

// Reacts only to the deletion notice and only while open. The window is already gone, so just the
// notice and the stream are released, without the IWDeleteWin of close_window.
void vRatioWindowKilled_cb(void*, XEvent* event) {
    const int notice = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (notice != kWindowDeleted || !gRatio.open) return;
    WMCancelDisplayChange(kStream);
    IMClose(kStream);
    gRatio.open = 0;
}

// Copies the state out and reports the first box only. Before any setup the window and graph read
// -1 and the box is all zeros.
void vGetRatioMonitorInfo(RatioMonitorInfo* info) {
    if (!info) return;
    const RatioMonitor& m = gRatio;
    info->open = m.open;
    info->window = m.window;
    info->graph = m.graph;
    info->choice = m.choice;
    info->numerator_offset = m.numerator_offset;
    info->denominator_offset = m.denominator_offset;
    info->ratios = m.ratios;
    info->box[0] = m.boxes[0].x0;
    info->box[1] = m.boxes[0].y0;
    info->box[2] = m.boxes[0].x1;
    info->box[3] = m.boxes[0].y1;
    info->time_points = iGetRatioTimePointCount();
}

}  // extern "C"
