// The gauge scan's log with its settings and best-fit parameters, the lines
// that go to the console and the log, and the sub-spot search regions.

#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "mc770/cam_support.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/gauge.h"
#include "mc770/motor.h"

namespace {

// Degrees in one radian, for the two stage angles in the best-fit block: 0.01 rad is printed as
// +0.5730.
constexpr double kRadiansToDegrees = 57.29577950560105;

std::FILE* open_for_append(const char* path) {
    return UTL_pOpenAppend(UTL_sMapPath(path));
}

}  // namespace

extern "C" {

// Formats once into a local buffer and sends the same text to the console and, when `log` is not
// null, to the file. Text past 1023 characters is cut. Nothing is flushed here, so
// GAUGE_iOpenGaugeLog flushes after its last line.
int GAUGE_iPrintAndLog(std::FILE* log, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign inside it, for instance from a
    // file name, is not taken as a new format.
    UTL_iPrintMessage("%s", text);
    if (log) std::fputs(text, log);
    return 0;
}

// Turns the layout of sub-spots about spot 0 by `rotation` (radians) and puts one search box
// around each turned spot. All four output arrays and both spot arrays need at least subSpotCount
// elements; a count below 1 leaves them untouched.
int GAUGE_iSetSubSpotRois(const double* spot_x, const double* spot_y, int nx, int ny,
                          double pixel_x, double pixel_y, double* x_starts, double* x_ends,
                          double* y_starts, double* y_ends, const GaugeScanParams* params) {
    const int count = params->subSpotCount;
    if (count < 1) return 0;
    const double c = std::cos(params->rotation), s = std::sin(params->rotation);
    // Half the box in pixels: a size of 10 with a pixel of 0.5 gives 10 / 0.5 / 2 = 10, so a spot
    // at 100 gets 90 to 110. A pixel size of zero gives a box of no width instead of a division by
    // zero.
    const double half_x = pixel_x != 0.0 ? params->roiSizeX / pixel_x / 2 : 0.0;
    const double half_y = pixel_y != 0.0 ? params->roiSizeY / pixel_y / 2 : 0.0;
    for (int k = 0; k < count; ++k) {
        // Spot 0 is the pivot and stays in place. With a quarter turn, a spot 10 to the right of
        // it (dx=10, dy=0) lands at the same x and 10 higher in y.
        const double dx = spot_x[k] - spot_x[0], dy = spot_y[k] - spot_y[0];
        const double x = spot_x[0] + dx * c - dy * s, y = spot_y[0] + dx * s + dy * c;
        x_starts[k] = x - half_x;
        x_ends[k] = x + half_x;
        y_starts[k] = y - half_y;
        y_ends[k] = y + half_y;
    }
    if (CAM_iClampSubSpotRois(x_starts, x_ends, y_starts, y_ends, nx, ny, count) != 0)
        UTL_iPrintError("Error setting up sub-spot ROIs.\n");
    return 0;
}

// Opens the log for appending and writes the scan settings, then the fit when `fit` is set. On
// success the open file is handed over in *log, and the caller has to close it.
int GAUGE_iOpenGaugeLog(std::FILE** log, const GaugeScanParams* params, const GaugePointList* list,
                        double pixel_x, double pixel_y, int fit, double residual, int table) {
    char path[256];
    std::snprintf(path, sizeof path, "c:\\%s\\log\\%s_gauge.log", "mc770_lv", "mc770_lv");
    // The result is not checked: the directory usually exists already, and a real failure shows up
    // when the file is opened next.
    mkdir(UTL_sMapPath("c:\\mc770_lv\\log").c_str(), 0755);
    std::FILE* f = open_for_append(path);
    if (!f) {
        UTL_iPrintError("Unable to open gauge log file: %s...\n", path);
        std::snprintf(path, sizeof path, "c:\\%s_gauge.log", "mc770_lv");
        UTL_iPrintMessage("Saving log in: %s...\n", path);
        f = open_for_append(path);
        if (!f) {
            UTL_iPrintError("Unable to open gauge log file. No record made.\n");
            *log = nullptr;
            return 1;
        }
    }
    *log = f;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    asctime_r(&local, date);
    // asctime_r ends its text with a newline; it is removed because the Date line adds its own.
    if (const size_t n = std::char_traits<char>::length(date); n > 0 && date[n - 1] == '\n')
        date[n - 1] = '\0';
    GAUGE_iPrintAndLog(f, "====================================================================\n");
    GAUGE_iPrintAndLog(f, "Coordinate Gauge Log (%s, build %s)\n", "mc770_lv", GetBuildNumber());
    GAUGE_iPrintAndLog(f, "Date: %s\n", date);
    GAUGE_iPrintAndLog(f, "Coordinate File:              %s\n", list ? list->fileName : "");
    GAUGE_iPrintAndLog(f, "Nominal Pixel Size:           %.3f x %.3f um\n", pixel_x, pixel_y);
    GAUGE_iPrintAndLog(f, "X & Y LMC:                    %.1f   %.1f um\n", IN_Hardware.x.lmcValue,
                       IN_Hardware.y.lmcValue);
    GAUGE_iPrintAndLog(f, "Gauge Slide Type:             %d\n", params->gaugeType);
    GAUGE_iPrintAndLog(f, "Gauge Slide Col/Rows Scanned: %d x %d\n", params->slideColumns,
                       params->slideRows);
    GAUGE_iPrintAndLog(f, "Sub-spot Col/Rows Scanned:    %d x %d\n", params->subSpotColumns,
                       params->subSpotRows);
    GAUGE_iPrintAndLog(f, "Step Spots along X/Y:         %d x %d\n", params->stepSpotsX,
                       params->stepSpotsY);
    GAUGE_iPrintAndLog(f, "Step Size  along X/Y:         %.3f x %.3f\n\n", params->stepSizeX,
                       params->stepSizeY);
    if (fit) {
        CoordConversion* t = nullptr;
        // Without a conversion record for `table` the result is 1, yet *log stays open with the
        // settings already written and flushed.
        if (QS_iGetSetCoordConversion(table, &t, 1) != 0 || !t) {
            std::fflush(f);
            return 1;
        }
        GAUGE_iPrintAndLog(
            f, "............................................................................\n");
        GAUGE_iPrintAndLog(f, "Best-fit Parameters (residual=%.1f):\n", residual);
        GAUGE_iPrintAndLog(f, "Transform type:     %d\n", t->type);
        GAUGE_iPrintAndLog(f, "Camera/Stage Angle: %+.4f\n", t->camStageAngle * kRadiansToDegrees);
        // The stored angle is relative to a right angle, so 0 is printed as +90.0000.
        GAUGE_iPrintAndLog(f, "X/Y Stage Angle:    %+.4f\n",
                           t->xyStageAngle * kRadiansToDegrees + 90.0);
        const char axes[3] = {'X', 'Y', 'Z'};
        for (int a = 0; a < 3; ++a)
            GAUGE_iPrintAndLog(f, "%c Distance Scaling: %.6f (motor=%.6f, optical=%.6f)\n", axes[a],
                               t->sizeScale[a], params->motorScale[a], params->opticalScale[a]);
        for (int a = 0; a < 3; ++a)
            GAUGE_iPrintAndLog(f, "%c Origin Offset:    %+.3f\n", axes[a], t->offset[a]);
        // Ripple terms are printed for transform type 3 only. The frequency is divided by two pi
        // and the phase turned from radians into degrees, so the log does not show the stored
        // numbers.
        if (t->type == 3)
            for (int a = 0; a < 3; ++a)
                GAUGE_iPrintAndLog(f, "%c Ripple (Amp,Freq,Phase):  %+.4f, %+.4f, %+.4f\n", axes[a],
                                   t->rippleAmp[a], t->rippleFreq[a] / 6.283185308,
                                   t->ripplePhase[a] * 180 / 3.141592654);
    }
    std::fflush(f);
    return 0;
}

}  // extern "C"
