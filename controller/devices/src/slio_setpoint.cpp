// Focus set points: recording, the drift estimate, focus holding and the
// measure command.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mc770/coord.h"
#include "mc770/qs.h"
#include "mc770/slio.h"
#include "slio_internal.hpp"

namespace {

using namespace slio;

// Records focus set points under the client's point number and steers the stage back to them.
// SLIO_Set fills an entry from traces taken at the current Z and dz to either side,
// SLIO_MeasureError turns a fresh trace into a distance from that entry, and SLIO_Maintain and
// SLIO_MeasureCommand build on that distance. Both look the point up first and refuse one that has
// no entry. The console watch reads the same map through SLIO_SetPoints.
std::map<int, FocusSetPoint> g_points;
// -1 means that no point has been recorded yet; the find-focus display tests for a negative value
// before it looks a point up.
int g_last = -1;

void print_vector(const char* label, const WindowVector& v) {
    std::string text = label;
    char number[64];
    for (int i = 0; i < kWindows; ++i) {
        std::snprintf(number, sizeof number, "%f,", v[i]);
        text += number;
    }
    UTL_iPrintMessage("%s)\n", text.c_str());
}

void wait_for_stage() {
    MotorList& stage = IN_Hardware.stageList;
    QS_iWaitForMotors(stage.motors, stage.count, 0, 0, 0);
}

// Turns the summed virtual Z shift of a hold into stage Z for the reply. The conversion also takes
// an X position, so the first X motor supplies it, or 0 when there is none.
double to_stage_distance(double total) {
    const MotorList& x = IN_Hardware.xList;
    double xpos = x.count > 0 && x.motors[0] ? x.motors[0]->position : 0.0;
    double sx = 0, sy = 0, sz = 0;
    QS_iConvertVirtualToStage(-4, xpos, 0.0, total, &sx, &sy, &sz, 0);
    return sz;
}

}  // namespace

namespace slio {
void reset_set_points() {
    g_points.clear();
    g_last = -1;
}
}  // namespace slio

std::map<int, FocusSetPoint>& SLIO_SetPoints() {
    return g_points;
}

int SLIO_LastSetPoint() {
    return g_last;
}

// Projects the change since the reference onto the recorded gradient and scales it to a distance.
// The gradient belongs to the whole span, so with dz = 2 (span 4) a trace that lies half a
// gradient from the reference gives 0.5 * 4 = 2.
double SLIO_FocusError(const WindowVector& m, const FocusSetPoint& s) {
    double e = s.gradient.dot(m - s.reference) * s.span / s.norm;
    if (SLIO_Config.checkThreshold > 0) {
        int rs = SLIO_PeakRank(s.reference), rm = SLIO_PeakRank(m);
        // A peak two or more ranks from the reference's can overrule the sign of the linear
        // estimate, and a full span the other way is returned. With reference rank 4, rank 6 and a
        // positive e give -span; rank 5 leaves e as it is.
        if (rm > rs + 1 && e > 0) return -s.span;
        if (rm < rs - 1 && e < 0) return s.span;
    }
    return e;
}

// Takes one sample, optionally rescales it, and compares it with the set point. A failed sample
// yields 0.0, so the focus hold computes no shift from it.
double SLIO_MeasureError(const FocusSetPoint& s) {
    WindowVector m;
    std::vector<std::uint16_t> samples;
    if (SLIO_SampleWindows(&m, s.threshold, 30, &samples) < 0) {
        UTL_iPrintError("SEND_TRACE command failed.\n");
        return 0.0;
    }
    if (SLIO_Config.normalizeMeasure) {
        // Scales the trace until its largest window equals the reference's, so a change in overall
        // brightness does not read as drift. With a = 2000 and b = 1000, a window at 500 becomes
        // 1000.
        double a = std::max(0.0, s.reference.largest());
        double b = std::max(0.0, m.largest());
        // A trace without signal stays as it is.
        if (b > 0)
            for (double& v : m.w) v = a * v / b;
    }
    double e = SLIO_FocusError(m, s);
    if (verbosity() >= 1) {
        UTL_iPrintMessage("SLIO measure,%f %s\n", e,
                          SLIO_Config.normalizeMeasure ? "(Normalized)" : "");
        print_vector("  - w = (", m);
    }
    return e;
}

extern "C" {

int SLIO_Set(int n, double dz, int report) {
    const double z0 = SLIO_GetZ();
    FocusSetPoint& s = g_points[n];
    if (!SLIO_IsConfigured()) {
        UTL_iPrintError("SLIO_Set: Steadyline is not currently configured for this system.\n");
        return -1;
    }
    wait_for_stage();
    if (IN_Hardware.zList.count > 0) QS_iReadPositions(IN_Hardware.zList.motors, 1);
    SLIO_StaleTrace();
    WindowVector sum, v, previous;
    std::vector<std::uint16_t> samples;
    double total = 0.0, largest = 0.0;
    // Thirty traces at rest give both the reference, as their mean, and the noise threshold, as
    // the largest change of a window between two consecutive traces. The first trace has no
    // predecessor, which leaves 29 differences and explains the divisor of the printed average.
    for (int i = 0; i < 30; ++i) {
        if (SLIO_SendTrace(&v, &samples) != 0) {
            if (report) fail_printed("SLIO_Set: unable to sample windows (z0).\n");
            return -1;
        }
        sum += v;
        if (i > 0) {
            double m = (v - previous).maxAbs();
            total += m;
            largest = std::max(largest, m);
            if (verbosity() >= 1) UTL_iPrintMessage("SLIO SET Threshold(%d): %5.2f\n", i, m);
        }
        previous = v;
    }
    if (verbosity() >= 1)
        UTL_iPrintMessage("SLIO SET Average: %5.2f, Threshold: %5.2f\n", total / 29.0, largest);
    g_last = n;
    s.reference = sum / 30.0;
    s.threshold = largest;
    s.startZ = z0;
    SLIO_MoveZ(z0 + dz);
    SLIO_StaleTrace();
    if (SLIO_SampleWindows(&s.plus, s.threshold, 30, &samples) < 0) {
        if (report) fail_printed("SLIO_Set: unable to sample windows (dz).\n");
        return -1;
    }
    SLIO_MoveZ(z0 - dz);
    SLIO_StaleTrace();
    if (SLIO_SampleWindows(&s.minus, s.threshold, 30, &samples) < 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "SLIO_SET command failed.\n");
        return -1;
    }
    // The plus and minus traces lie dz on either side of z0, so the gradient spans 2 * dz. It is
    // not divided by that distance here; SLIO_FocusError multiplies by span instead.
    s.span = 2 * dz;
    s.gradient = s.plus - s.minus;
    const double factor = SLIO_Config.curveFactor;
    if (factor > 0) {
        for (int i = 0; i < kWindows; ++i) {
            if (std::fabs(factor * (s.plus[i] - s.minus[i])) >
                s.minus[i] - 2 * s.plus[i] + 2 * s.reference[i]) {
                // A zeroed window drops out of both the projection and the norm, so this filter
                // has to run before the norm is computed. A curveFactor of 0 or less keeps all
                // windows.
                s.gradient[i] = 0.0;
                if (verbosity() >= 1) UTL_iPrintMessage("Curve %d filtered convec curve\n", i);
            }
        }
    }
    // The floor of 1.0 keeps SLIO_FocusError from dividing by zero when the gradient is flat or
    // wholly filtered out.
    s.norm = std::max(s.gradient.dot(s.gradient), 1.0);
    if (verbosity() >= 1) {
        UTL_iPrintMessage("SLIO_Set,%d,%f\n", n, dz);
        UTL_iPrintMessage("  - delta = %f\n", s.span);
        UTL_iPrintMessage("  - threahold = %f\n", s.threshold);
        UTL_iPrintMessage("  - stage z = %f\n", s.startZ);
        print_vector("  - zminus = (", s.minus);
        print_vector("  - z0 = (", s.reference);
        print_vector("  - zplus = (", s.plus);
    }
    SLIO_MoveZ(z0);
    return 0;
}

int SLIO_Maintain(int n, double t, int k, double u, int report) {
    if (!SLIO_IsConfigured()) {
        UTL_iPrintError("SLIO_Maintain: Steadyline is not currently configured for this system.\n");
        return -1;
    }
    auto it = g_points.find(n);
    if (it == g_points.end()) {
        if (report)
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "ERROR: point %d has not been set.  Use the SLIO_SET command.\n", n);
        UTL_iPrintError("SLIO_Maintain: invalid point %d.\n", n);
        return -1;
    }
    if (SLIO_StageMoving()) {
        UTL_iPrintMessage("SLIO_maintainCommand: stage is moving, abort maintain request.\n");
        // A moving stage is not an error: the return is 0, and -1 in the place of the move count
        // tells the client that nothing was tried.
        if (report) std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "0,-1");
        return 0;
    }
    const FocusSetPoint& s = it->second;
    if (verbosity() >= 1) UTL_iPrintMessage("SLIO_maintainCommand: Point %d\n", n);
    double total = 0.0, step = 0.0;
    int moves = 0;
    for (int i = 0; i < k; ++i) {
        step = SLIO_MeasureError(s) * SLIO_Config.damper;
        if (std::fabs(step) >= t) {
            double z = SLIO_GetZ();
            // The limit is tested on the present distance from the recorded Z, before the step is
            // added.
            if (SLIO_Config.moveLimit > std::fabs(s.startZ - z)) {
                // Only a move that was made counts.
                if (SLIO_MoveZ(z - step) == 0) {
                    total -= step;
                    ++moves;
                }
            } else {
                UTL_iPrintMessage("Move Limit Exceeded start %f, position %f, limit %f\n", s.startZ,
                                  z, SLIO_Config.moveLimit);
            }
        }
        UTL_iPrintMessage("%7.2f ", -step);
        if (std::fabs(step) < u) break;
    }
    UTL_iPrintMessage("\n");
    if (report) {
        // With moves made, the reply holds their converted sum and count; without any, it holds
        // the last proposed shift and 0.
        if (moves > 0)
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%f,%d", to_stage_distance(total),
                          moves);
        else
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%f,%d", -step, 0);
    }
    return 0;
}

int SLIO_SetCommand() {
    if (SLIO_NotOpen()) return 0;
    int n = 0;
    double dz = 0;
    if (read_int(0, &n, 1) || read_double(1, &dz, 1))
        return fail_printed("SYNTAX ERROR: use \"SLIO_SET,pointNum,dz\"\n");
    if (SLIO_Set(n, dz, 1) == 0) ack();
    return 0;
}

int SLIO_MaintainCommand() {
    if (SLIO_NotOpen()) return 0;
    int n = 0, iterations = 1;
    double threshold = 0.0;
    if (read_int(0, &n, 1))
        return fail_printed(
            "SYNTAX ERROR: use "
            "\"SLIO_MAINTAIN,pointNum,[moveThreshold],[maxIterations],[iterationThreshold]\"\n");
    if (read_optional_double(1, &threshold))
        return fail_printed("SLIO_MAINTAIN: move threshold %s is not a finite number.\n",
                            COM_Command.args[1]);
    read_int(2, &iterations);
    // Starts from the move threshold, so this must follow the reading of argument 1. When both are
    // left at 0, every finite step is carried out and none ends the loop early.
    double iteration_threshold = threshold;
    if (read_optional_double(3, &iteration_threshold))
        return fail_printed("SLIO_MAINTAIN: iteration threshold %s is not a finite number.\n",
                            COM_Command.args[3]);
    if (SLIO_Maintain(n, threshold, iterations, iteration_threshold, 1) == 0) COM_Reply.status = 0;
    return 0;
}

int SLIO_MeasureCommand() {
    if (SLIO_NotOpen()) return 0;
    int n = 0, count = 0;
    if (read_int(0, &n, 1))
        return fail_printed("SYNTAX ERROR: use \"SLIO_MEASURE,pointNum,[count]\"\n");
    if (COM_Command.argCount == 2) read_int(1, &count);
    auto it = g_points.find(n);
    if (it == g_points.end())
        return fail_printed("ERROR: point %d has not been set.  Use the SLIO_SET command.\n", n);
    if (verbosity() >= 1) UTL_iPrintMessage("SLIO_maintainCommand: Point %d\n", n);
    wait_for_stage();
    if (count <= 0) {
        reply_ok("%f", SLIO_MeasureError(it->second));
        return 0;
    }
    // Running mean and spread (Welford): the client's count sizes no memory.
    double mean = 0.0, squares = 0.0, low = 0.0, high = 0.0;
    for (int i = 0; i < count; ++i) {
        const double v = SLIO_MeasureError(it->second);
        if (i == 0 || v < low) low = v;
        if (i == 0 || v > high) high = v;
        const double delta = v - mean;
        mean += delta / (i + 1);
        // Uses the deviation before and after the mean is updated. Readings 1 and 3 give mean 2
        // and squares 2 * 1 = 2, and dividing by the count of 2 below gives a standard deviation
        // of 1.
        squares += delta * (v - mean);
    }
    reply_ok("avg,%f,min,%f,max,%f,stddev,%f", mean, low, high, std::sqrt(squares / count));
    UTL_iPrintError("%s", COM_Reply.text);
    return 0;
}

int SLIO_SetMoveLimitCommand() {
    double limit = 0.0;
    // One readable argument sets the limit; anything else reports the current one.
    if (COM_Command.argCount == 1 && read_double(0, &limit) == 0) {
        SLIO_Config.moveLimit = limit;
        ack();
        return 0;
    }
    reply_ok("\"SLIO_SET_MOVE_LIMIT,limit (%f)\"\n", SLIO_Config.moveLimit);
    UTL_iPrintMessage("%s", COM_Reply.text);
    return 0;
}

int SLIO_SetNormalizeCommand() {
    int normalize = 0;
    if (COM_Command.argCount == 1 && read_int(0, &normalize) == 0) {
        SLIO_Config.normalizeMeasure = normalize;
        ack();
        return 0;
    }
    return fail_printed("SYNTAX ERROR: use \"SLIO_SET_NORMALIZE,normalize\"\n");
}

}  // extern "C"
