// The focus motor's step-time table: measurement, look-up and the
// GET_Z_STEP_TIME command.

#include "mc770/zstep.h"

#include <cmath>
#include <cstdio>

#include "mc770/cam.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

namespace {

constexpr int kSizes = 20;
// Index 3 is size 0.4, so 20 - 3 = 17 points enter the fit. The three smallest sizes are measured
// and looked up but do not shape the line.
constexpr int kFitFirst = 3;  // the fit runs through sizes 0.4 to 2.0

// One table serves the whole process. measure_table or CAM_vSetZStepTable fills it, and
// CAM_iGetZStepTime answers from it without moving the motors again unless a new measurement is
// asked for. The line given by slope and intercept serves sizes past the last entry.
struct ZStepTimeTable {
    float times[kSizes];  // entry k: step size (k + 1) * 0.1, seconds
    double slope;         // seconds per unit of step size
    double intercept;     // seconds
    bool needsMeasurement = true;
};

ZStepTimeTable g_table;

// Least-squares line y = slope * x + intercept with its correlation;
// all-equal x or y give 0, 0, 0.
void linear_fit(const double* x, const double* y, int n, double* slope, double* intercept,
                double* r) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
    }
    const double dx = n * sxx - sx * sx, dy = n * syy - sy * sy;
    if (n < 2 || dx <= 0.0 || dy <= 0.0) {
        *slope = 0, *intercept = 0, *r = 0;
        return;
    }
    *slope = (n * sxy - sx * sy) / dx;
    *intercept = (sy - *slope * sx) / n;
    *r = (n * sxy - sx * sy) / std::sqrt(dx * dy);
}

void measure_table(int camera, int steps) {
    float size = 0.1f;
    double sizes[kSizes];
    for (int k = 0; k < kSizes; ++k) {
        sizes[k] = size;
        // Reset on each pass: the measurement's return code is not looked at, so a refused one
        // stores 0 for its own size and not the time of the size before.
        double t = 0.0;
        CAM_iMeasureZStepTime(camera, size, steps, &t);
        g_table.times[k] = static_cast<float>(t);
        size += 0.1f;
    }
    double times[kSizes];
    for (int k = 0; k < kSizes; ++k) times[k] = g_table.times[k];
    const int fitted = kSizes - kFitFirst;
    double r = 0.0;
    linear_fit(sizes + kFitFirst, times + kFitFirst, fitted, &g_table.slope, &g_table.intercept,
               &r);
    UTL_iPrintMessage("Min Step Times (n=%d):\n", steps);
    UTL_iPrintMessage("Slope:    %12.5f (secs/stepsize)\n", g_table.slope);
    UTL_iPrintMessage("Intercept:%12.5f (secs)\n", g_table.intercept);
    UTL_iPrintMessage("R:        %12.5f (n=%d)\n", r, fitted);
    for (int k = 0; k < kSizes; ++k) {
        const double t = g_table.times[k];
        // The last column is steps per second; a zero time prints 999999.0 in place of a division
        // by zero.
        UTL_iPrintMessage("%3d %5.2f %6.4f %5.1f\n", k + 1, sizes[k], t,
                          t > 0.0 ? 1.0 / t : 999999.0);
    }
}

void reply_text(const char* text) {
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

}  // namespace

extern "C" {

// The caller must pass 20 floats. Clearing needsMeasurement keeps the next look-up from measuring
// over the values loaded here.
void CAM_vSetZStepTable(const float* times, double slope, double intercept) {
    for (int k = 0; k < kSizes; ++k) g_table.times[k] = times[k];
    g_table.slope = slope;
    g_table.intercept = intercept;
    g_table.needsMeasurement = false;
}

int CAM_iGetZStepTime(int camera, int remeasure, double step_size, int steps, double* seconds) {
    if (steps < 1) steps = 4;
    // The first look-up measures even when remeasure is 0. The flag is cleared before the outcome
    // is known, so later calls do not measure again until one sets remeasure.
    if (g_table.needsMeasurement) {
        g_table = ZStepTimeTable{};
        g_table.needsMeasurement = false;
        measure_table(camera, steps);
    } else if (remeasure) {
        measure_table(camera, steps);
    }
    const double size = std::fabs(step_size);
    const double i = std::trunc(size / 0.1);
    // A size that is not a number takes the line, never an index.
    double t = !(i <= 19) ? g_table.slope * size + g_table.intercept
                          : g_table.times[i < 0 ? 0 : static_cast<int>(i)];
    // The negated test also catches a result that is not a number, since every comparison with NaN
    // is false. The floor keeps the answer positive, so a caller can divide by it.
    if (!(t >= 1e-9)) t = 1e-9;
    if (seconds) *seconds = t;
    return 0;
}

int CAM_iMeasureZStepTime(int camera, double step_size, int steps, double* seconds) {
    // Bad arguments return 1 before a motor moves, and *seconds keeps its old value.
    if (camera < 1 || camera > CAM_Table.cameraCount || !std::isfinite(step_size) ||
        step_size == 0.0 || steps < 1 || steps > 500)
        return 1;
    MotorList& z = IN_Hardware.zList;
    const double s = std::fabs(step_size);
    QS_iReadPositions(z.motors, z.count);
    const double start = z.count > 0 && z.motors[0] ? z.motors[0]->position : 0.0;
    // The stage first moves the other way by the full travel, so that the timed steps lead back: 4
    // steps of 0.4 need 1.6.
    QS_iMoveRelative(z.motors, z.count, steps * s, 1, 0);
    QS_iWaitForMotors(z.motors, z.count, 0, 0, 0);
    // The clock is read only after the wait, which keeps the preparing move out of the measured
    // time.
    const double clock = UTL_dElapsedSeconds(0.0);
    for (int k = 0; k <= steps; ++k) QS_iMoveRelative(z.motors, z.count, -s, 0, 0);
    const double t = (UTL_dElapsedSeconds(0.0) - clock) / steps;
    // The time is already taken, so the way back does not count. The whole list is sent to the
    // position the first motor had at the start.
    QS_iMoveAbsolute(z.motors, z.count, start, 1, 0);
    if (seconds) *seconds = t;
    return 0;
}

int CAM_iGetZStepTimeCommand() {
    if (COM_Command.argCount < 2) {
        const char* text =
            "SYNTAX ERROR: use \"GET_Z_STEP_TIME,cam_num,step_size[,remeasure,num_steps]\"\n";
        reply_text(text);
        UTL_iPrintError("%s", text);
        return 0;
    }
    int camera = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &camera, nullptr, nullptr, 1) != 0) {
        reply_text("GET_Z_STEP_TIME: provide a camera number.\n");
        return 0;
    }
    if (camera < 1 || camera > CAM_Table.cameraCount) {
        reply_text("GET_Z_STEP_TIME: invalid camera number.\n");
        return 0;
    }
    double step_size = 0.4;
    int remeasure = 0, steps = 4;
    double value = 0.0;
    // An unreadable step size keeps the default 0.4, except when the argument is a non-finite
    // number, which is refused.
    if (COM_iGetArgument(&COM_Command, 1, 2, nullptr, &value, nullptr, 1) == 0) {
        step_size = value;
    } else if (COM_iArgumentNotFinite(&COM_Command, 1)) {
        reply_text("GET_Z_STEP_TIME: the step size is not a finite number.\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    // n is copied only after a successful read, so a missing or unreadable option leaves remeasure
    // at 0 or steps at 4.
    int n = 0;
    if (COM_iGetArgument(&COM_Command, 2, 1, &n, nullptr, nullptr, 0) == 0) remeasure = n;
    if (COM_iGetArgument(&COM_Command, 3, 1, &n, nullptr, nullptr, 0) == 0) steps = n;
    // The error replies above leave status as it was; only a look-up sets it to 0.
    COM_Reply.status = 0;
    double t = 0.0;
    CAM_iGetZStepTime(camera, remeasure, step_size, steps, &t);
    // Five decimals: the floor of 1e-9 seconds is sent as 0.00000.
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.5f", t);
    COM_Reply.afterReply = 0;
    return 0;
}

}  // extern "C"
