// Support routines of the camera and scan commands: focus measure and
// analysis, read-out control, priming exposure, Z step planning and sweep,
// rotation estimate and the sub-spot clamp.

#include "mc770/cam_support.h"
#include "mc770/zstep.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <numbers>

#include "mc770/cam.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"
#include "mc770/motor.h"
#include "mc770/ps.h"
#include "mc770/qs.h"
#include "ct_platform/timing.hpp"

namespace {

// The last stretch before a sweep step is spun; the time before it is
// slept. A thread that spins through whole steps uses up its share and,
// on a busy machine, waits a whole scheduler tick behind another runnable
// task; a wake-up from a sleep is mostly 0.1 ms late but at times over
// 1 ms, which the spun stretch takes up.
constexpr std::uint64_t kSpinTailUs = 2000;

// Sleeps until kSpinTailUs before `due` seconds after `start_us` on the
// clock of tick_us(); returns at once on the test clock or when less is left.
void sleep_towards(std::uint64_t start_us, double due) {
    if (ct::timing::test_clock_active()) return;
    const std::uint64_t wake = start_us + static_cast<std::uint64_t>(due * 1e6);
    if (ct::timing::tick_us() + kSpinTailUs >= wake) return;
    const std::uint64_t at = wake - kSpinTailUs;
    timespec ts{static_cast<time_t>(at / 1000000u), static_cast<long>(at % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr int kMaxSubSpots = 16;

// Saved clear settings of cameras 1..4; entry 0 is -1 while none is saved.
int g_savedClear[CAM_MAX_CAMERAS][3];
bool g_savedClearInitialised = false;

void init_saved_clear() {
    if (g_savedClearInitialised) return;
    for (auto& s : g_savedClear) s[0] = s[1] = s[2] = -1;
    g_savedClearInitialised = true;
}

void add_term(double d, int e, double* sum, int* terms) {
    *sum += std::fabs(CAM_dIntPower(d, e));
    ++*terms;
}

double wrap_angle(double a) {
    constexpr double pi = std::numbers::pi;
    a = std::remainder(a, 2.0 * pi);  // [-pi, pi]
    if (a <= -pi) a += 2.0 * pi;
    return a;
}

}  // namespace

void CAM_vResetReadoutControl() {
    g_savedClearInitialised = false;
    init_saved_clear();
}

extern "C" {

double CAM_dIntPower(double base, int n) {
    if (n < 2) return base;
    double r = base;
    for (int i = 1; i < n; ++i) r *= base;
    return r;
}

int CAM_iFocusMeasure(const uint16_t* image, int nx, int ny, double threshold, uint16_t max_value,
                      double exponent, int mode, double* measure, int* terms) {
    const int e = static_cast<int>(exponent + 0.5);
    double sum = 0.0;
    int count = 0;
    if (mode != 2) {
        const int t = threshold > 0 ? static_cast<int>(threshold) : 0;
        for (int y = 8; y < ny - 8; ++y) {
            const uint16_t* row = image + static_cast<long>(y) * nx;
            const uint16_t* below = row + nx;
            for (int x = 8; x < nx - 8; ++x) {
                const int p = row[x];
                if (p <= t) continue;
                if (p > row[x + 1]) add_term(p - row[x + 1], e, &sum, &count);
                if (p > below[x]) add_term(p - below[x], e, &sum, &count);
            }
        }
    } else {
        const int m = max_value;
        auto q = [m](int v) { return v < m ? m - v : 0; };
        const int t = m > threshold ? m - static_cast<int>(threshold) : 0;
        for (int y = 8; y < ny - 8; ++y) {
            const uint16_t* row = image + static_cast<long>(y) * nx;
            const uint16_t* below = row + nx;
            for (int x = 8; x < nx - 8; ++x) {
                const int p = row[x];
                if (p >= m) continue;
                const int qp = q(p);
                if (qp <= t) continue;
                const int qr = q(row[x + 1]), qb = q(below[x]);
                if (qp > qr) add_term(qp - qr, e, &sum, &count);
                if (qp > qb) add_term(qp - qb, e, &sum, &count);
            }
        }
    }
    if (measure) *measure = count > 0 ? sum / count : 0.0;
    if (terms) *terms = count;
    return 0;
}

int CAM_iAnalyzeFocus(const double* measures, const double* positions, int n, int minimize,
                      double* best_position, int* best_index, char* direction) {
    if (n < 3) {
        UTL_iPrintError("Insufficient number of points for focus analysis.\n");
        return 1;
    }
    int best = n / 2;
    double extreme = minimize ? kFloatMax : -kFloatMax;
    for (int i = 0; i < n; ++i) {
        if (minimize ? measures[i] < extreme : measures[i] > extreme) {
            extreme = measures[i];
            best = i;
        }
    }
    if (best_position) *best_position = positions[best];
    if (best_index) *best_index = best;
    if (direction) *direction = best == 0 ? '+' : best == n - 1 ? '-' : '|';
    return 0;
}

double CAM_dRaiseFloor(double value, double* floor) {
    if (*floor < 0.03 && value > *floor) *floor = value < 0.03 ? value : 0.03;
    return value;
}

int iCamReadoutControl(int camera, int action, int mode) {
    init_saved_clear();
    if (camera < 1 || camera > CAM_MAX_CAMERAS) {
        UTL_iPrintError("iCamReadoutControl: %d is an invalid camera number...\n", camera);
        return 1;
    }
    if (action < 0 || action > 3) return 1;
    // The camera layer checks no numbers: a camera that is not open is left alone.
    if (!CAM_iCameraUsable(camera)) return 0;
    const int cycles = CAM_Table.camera[camera - 1].clearCycles;
    int* saved = g_savedClear[camera - 1];
    switch (action) {
        case 0:
            LVCamDrvSetClear(camera, 1, cycles, 0);
            LVCamDrvSetReadoutMode(camera, 0);
            break;
        case 1:
            LVCamDrvGetClear(camera, &saved[0], &saved[1], &saved[2]);
            break;
        case 2:
            if (mode == 4) {
                if (IN_Hardware.cameraControlModel == 1 && CAM_Table.cameraControlMode == 2)
                    LVCamDrvSetClear(camera, 2, 1, 0);
                else
                    LVCamDrvSetClear(camera, 0, 0, 0);
            } else if (mode == 2 || mode == 3) {
                LVCamDrvSetClear(camera, 1, 1, 0);
            } else if (mode == 0) {
                LVCamDrvSetClear(camera, 1, cycles, 0);
            } else if (mode == 1) {
                LVCamDrvSetClear(camera, 1, 2, 0);
            }
            LVCamDrvSetReadoutMode(camera, mode);
            break;
        case 3:
            if (saved[0] > -1) LVCamDrvSetClear(camera, saved[0], saved[1], saved[2]);
            break;
    }
    return 0;
}

int CAM_iPrimeExposure(int camera, double exposure, int move_flag) {
    int result = 0;
    if (LVCamDrvExpose(camera, &CAM_Table.frameHandle, 0) != 0) {
        UTL_iPrintError("Error during exposure priming.\n");
        result = 1;
    }
    if (CAM_iWaitForExposure(camera, exposure, 1) != 0) {
        UTL_iPrintError("Camera time-out during exposure priming.\n");
        result = 1;
    }
    float maximum = 0, minimum = 0, mean = 0;
    int saturated = 0;
    if (LVCamDrvRead(camera, &CAM_Table.frameHandle, CAM_Table.imageBuffer, &maximum, &minimum,
                     &mean, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                     CAM_Table.camera[camera - 1].readoutTransform, &saturated, nullptr) != 0) {
        UTL_iPrintError("Error during readout priming.\n");
        result = 1;
    }
    if (move_flag) QS_iMoveRelative(IN_Hardware.zList.motors, IN_Hardware.zList.count, 0.0, 1, 0);
    PS_iReadValue(&CAM_Table.lastPhotosensorValue);
    return result;
}

namespace {

// A plan of no step, for numbers no sweep can be planned from.
int refuse_plan(const char* what, int* steps, double* step_size, double* step_time) {
    UTL_iPrintError("ZXI %s cannot be planned from numbers that are not finite or negative.\n",
                    what);
    *steps = 0;
    *step_size = 0.0;
    *step_time = 0.0;
    return 1;
}

// A step count of `q` (NaN counts as none), at most 10^9.
int step_count(double q) {
    return q >= 0.0 ? static_cast<int>(std::min(q, 1e9)) : 0;
}

}  // namespace

int CAM_iPlanZxiSweep(int selector, double distance, double duration, int* steps, double* step_size,
                      double* step_time) {
    if (!std::isfinite(distance) || !std::isfinite(duration) || duration < 0.0)
        return refuse_plan("sweep", steps, step_size, step_time);
    double ts = 0.0;
    CAM_iGetZStepTime(selector, 0, 0.2, -1, &ts);
    // Steps are timed on the millisecond clock: no step shorter than 1 ms. A
    // table measured as 0 (a focus that moved within one clock tick) floors
    // the step time at 1e-9 s and would otherwise plan ~10^8 steps.
    const int n = std::min(step_count(std::trunc(duration / (ts * 1.8))),
                           step_count(std::trunc(duration / 0.001)));
    if (n > 1) {
        *steps = n;
        *step_size = -distance / n;
        *step_time = duration / n;
    } else {
        *steps = 1;
        *step_size = -distance;
        *step_time = duration;
    }
    return 0;
}

int CAM_iPlanZxiSteps(double step, double aperture, double range, double duration,
                      double min_step_time, int* steps, double* step_size, double* step_time) {
    if (!std::isfinite(step) || !std::isfinite(aperture) || !std::isfinite(range) ||
        !std::isfinite(duration) || !std::isfinite(min_step_time) || range < 0.0 || duration < 0.0)
        return refuse_plan("Z steps", steps, step_size, step_time);
    double base = step;
    if (base < 1e-20) {
        base = aperture * 0.5 / (aperture < 0.86 ? 1.0 : 1.515);
        if (base < 1e-20) base = 1.0;
    }
    double dz = base * 0.5;
    // A depth of more than 10^9 steps is as good as 10^9: the step time
    // floor below brings such plans down to duration / min_step_time steps.
    int n = step_count(range / dz);
    if (n % 2 != 0) ++n;
    if (n < 1) n = 1;
    double dt = duration / n;
    if (min_step_time > dt) {
        dt = min_step_time;
        n = step_count(duration / min_step_time + 0.5);
        if (n % 2 != 0) ++n;
        if (n < 1)
            n = 1;
        else
            dz = range / (n - 1);
    }
    *steps = n;
    *step_size = dz;
    *step_time = dt;
    return 0;
}

int CAM_iRunZxiSweep(int steps, double step_size, double step_time, void (*between)(void*),
                     void* context) {
    // The millisecond clock read to the microsecond: on whole milliseconds a
    // step could start up to 1 ms before its slot.
    const std::uint64_t start_us = ct::timing::tick_us();
    const auto elapsed = [start_us] {
        return static_cast<double>(ct::timing::tick_us() - start_us) / 1e6;
    };
    int waits = 0;
    for (int i = 1; i <= steps; ++i) {
        QS_iMoveRelative(IN_Hardware.zList.motors, IN_Hardware.zList.count, step_size, 0, 0);
        if (between) {
            between(context);
            between = nullptr;
        }
        while (elapsed() < i * step_time) {
            ++waits;
            sleep_towards(start_us, i * step_time);
            ct::timing::spin_turn();
        }
    }
    if (between) between(context);
    UTL_iPrintMessage("ZXI Scan Duration: %.4f\n", elapsed());
    if (waits < steps)
        UTL_iPrintError("ZXI Z scan at Z stage limit (%d loops, %d z steps)\n", waits, steps);
    return 0;
}

int CAM_iEstimateRotation(const double* a, const double* b, int n, double* angle, double* x_scale,
                          double* y_scale) {
    if (n < 2) return 0;
    double sum = 0.0;
    for (int i = 1; i < n; ++i) {
        const double ax = a[3 * i] - a[0], ay = a[3 * i + 1] - a[1];
        const double bx = b[3 * i] - b[0], by = b[3 * i + 1] - b[1];
        sum += wrap_angle(std::atan2(ay, ax) - std::atan2(by, bx));
    }
    const double theta = sum / (n - 1);
    const double c = std::cos(theta), s = std::sin(theta);
    double sx = 0.0, sy = 0.0;
    int nx = 0, ny = 0;
    for (int i = 1; i < n; ++i) {
        const double ax = a[3 * i] - a[0], ay = a[3 * i + 1] - a[1];
        const double bx = b[3 * i] - b[0], by = b[3 * i + 1] - b[1];
        const double u = c * bx - s * by, v = s * bx + c * by;
        if (ax != 0.0) {
            sx += u / ax;
            ++nx;
        }
        if (ay != 0.0) {
            sy += v / ay;
            ++ny;
        }
    }
    *angle = theta;
    *x_scale = nx > 0 ? sx / nx : 1.0;
    *y_scale = ny > 0 ? sy / ny : 1.0;
    return 0;
}

int CAM_iClampSubSpotRois(double* x_starts, double* x_ends, double* y_starts, double* y_ends,
                          int nx, int ny, int count) {
    if (count > kMaxSubSpots) count = kMaxSubSpots;
    auto clamp = [](double* v, double upper) {
        if (*v < 0.001) {
            *v = 0.001;
            return true;
        }
        if (*v > upper) {
            *v = upper;
            return true;
        }
        return false;
    };
    int last = 0;
    for (int k = 1; k <= count; ++k) {
        bool changed = clamp(&x_starts[k - 1], static_cast<double>(nx - 1));
        changed = clamp(&x_ends[k - 1], nx - 1.001) || changed;
        changed = clamp(&y_starts[k - 1], ny - 1.001) || changed;
        changed = clamp(&y_ends[k - 1], ny - 1.001) || changed;
        if (changed) last = k;
    }
    if (last != 0) {
        const char letter[2] = {static_cast<char>('A' + last - 1), '\0'};
        UTL_iPrintError("Invalid sub-spot ROI (%s).\n", letter);
    }
    return last;
}

}  // extern "C"
