// The motor layer over the stage-motor library (see qs.h).

#include "mc770/qs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/shutter.h"
#include "qs32/qs32.h"

namespace {

// Status flags kept beside the configuration's MotorInfo rather than in it. Both start at 0, so a
// motor no function has touched yet counts as idle and without an encoder error.
struct MotorState {
    int busy = 0;
    int encoderError = 0;
};
// Keyed by the address of the MotorInfo, so a copy of a motor would have flags of its own. Writers
// use [] and create the entry on first use; the query functions use find, so asking about a motor
// adds nothing.
std::map<const MotorInfo*, MotorState> g_state;

// Copied into COM_Reply.afterReply by QS_iDumpMoveLog.
int g_synchronous = 1;
// Axis group whose LMC moves are still owed, 0 for none. QS_iWaitForStageAxes clears it once it
// gets past its early return.
int g_pendingGroup = 0;
// Nonzero while the stage motors still need their velocity tables. Only QS_iLoadVelocityTables
// with a null list clears it, apart from the setter.
int g_velocityReload = 0;
int g_stageInMotion = 0;
// Time on the clock of now() at which the latest QS_iWaitForMotors call began waiting for the last
// motor of its list.
double g_lastMotion = 0.0;
int g_joystickInput = 0, g_joystickEnabled = 0;

constexpr double kStatusSilence = 10.0;  // seconds without a status before a wait gives up
// No move of the stage or the wheels takes this long: a wait past it stops the motor.
constexpr double kMoveLimit = 300.0;
// Set when a wait gave up on a silent controller; the next wait then gives up
// at its first failed read instead of waiting out the silence again.
bool g_silent = false;

// Seconds on the steady clock, which a change of the system time can't move. The timeouts below
// rely on this. The value has no calendar meaning, so only differences between two readings are
// useful.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int system_type() {
    return IN_Hardware.quietstepSystem;
}
bool emulation() {
    return IN_Hardware.emulated != 0;
}
bool encoders_enabled() {
    return g_controller.useEncoders != 0;
}
// Either setting is enough to make QS_iCheckMotorStatus poll, so limit switches are also watched
// on a system that runs without encoders.
bool status_checks() {
    return g_controller.useEncoders != 0 || g_controller.motorPolling != 0;
}
int verbosity() {
    return g_controller.verbosity;
}

// The gate in front of most library calls: the motor must exist, not be emulated and have a
// channel other than 0. Functions that test only the channel number do so on purpose of their own
// flow and treat emulated motors separately.
bool physical(const MotorInfo* m) {
    return m && !m->emulated && m->motorNumber != 0;
}
bool has_encoder(const MotorInfo* m) {
    return m->encoderCountsPerRev > 0;
}

struct List {
    MotorInfo* const* motors;
    int count;
};

// nullptr: the default list; anything else as given.
List all_or(MotorInfo* const* list, int count) {
    // Only a null pointer selects the default. A real list with count 0 stays empty, so a caller
    // with nothing to do doesn't end up acting on every motor.
    if (list) return {list, count};
    return {IN_Hardware.allList.motors, IN_Hardware.allList.count};
}
List stage_or(MotorInfo* const* list, int count) {
    if (list) return {list, count};
    return {IN_Hardware.stageList.motors, IN_Hardware.stageList.count};
}

void sleep_seconds(double s) {
    UTL_iSleepSeconds(s);
}

// The LMC integer of a stage value, clamped; sets *clamped when it had to be.
int lmc_code(const MotorInfo* m, double value, bool* clamped) {
    // Limited before the conversion, so that a value beyond the int range
    // keeps its sign; one that is not a number writes 0.
    const double v = std::trunc(value * std::fabs(m->inverseGain) * 0.1);
    // The range test is negated so that a value that is not a number, for which both comparisons
    // are false, also enters the branch. With an inverse gain of 200, a value of 0.06 gives 1.2
    // and is cut to 1, while 0.6 gives 12 and is clamped to 10.
    if (!(v >= -10.0 && v <= 10.0)) {
        *clamped = true;
        return v > 10.0 ? 10 : v < -10.0 ? -10 : 0;
    }
    return static_cast<int>(v);
}

// Common path for the three places that detect an encoder error; the tag tells them apart in the
// message. Formatting reads the position again, so the text holds the latest one available. The
// flag set at the end stays until QS_iResetEncoders clears it, even if the error bit itself goes
// away sooner.
void encoder_error(MotorInfo* m, const char* tag) {
    // Must hold 256 bytes, the limit QS_vFormatEncoderError writes up to.
    char text[256];
    QS_vFormatEncoderError(m, text, tag);
    UTL_iPrintError("%s", text);
    COM_iQueueEvent(502, 1, text, 1);
    g_state[m].encoderError = 1;
}

void shutdown_for_encoder(MotorInfo* m) {
    MotorInfo* one[1] = {m};
    IN_iShutdownController(8, 1, one);
}

// Waits for one motor to stop; 0, or 1 when its status stayed unreadable or
// it was still moving after the move limit (it is then stopped).
int wait_one(MotorInfo* m, int check_encoder, int display, double* t0_out) {
    // The start time is handed out before the test for a real motor, so a wait over emulated
    // motors also updates the time of the last motion.
    double t0 = now();
    *t0_out = t0;
    int k = 1;
    if (!physical(m)) return 0;
    // Silence is counted from the last good read, or from the start if there has been none. One
    // good read therefore restarts the ten seconds, and scattered read failures don't end the
    // wait.
    double last_ok = t0;
    int word = 0xFFFF;
    while (true) {
        int s = 0;
        bool ok = qs_read_status(m->motorNumber, &s) == 0;
        double t = now();
        if (ok) {
            word = s;
            last_ok = t;
            g_silent = false;
        } else if (g_silent || t - last_ok >= kStatusSilence) {
            // The stop is sent although the status can't be read: the motor may still be moving,
            // and nobody will be watching it after this return.
            qs_stop(m->motorNumber);
            UTL_iPrintError("QS_iWaitForMotors: no status from %s motor for %.0f s.\n", m->name,
                            t - last_ok);
            g_silent = true;
            return 1;
        }
        if (display) COM_iUpdateDisplay(0);
        // Bit 0x0400 is the encoder error. It is looked at only after a successful read in this
        // pass, so an old word can't report the same error again while the controller is silent.
        if (ok && check_encoder && (word & 0x0400) && has_encoder(m)) {
            encoder_error(m, "c");
            // With resetting enabled the wait just goes on. Otherwise the move log is saved before
            // the shutdown, so that the log is read while the channel is still as the error left
            // it.
            if (g_controller.resetEncoders) {
                qs_reset_encoder(m->motorNumber);
            } else {
                char name[32];
                std::snprintf(name, sizeof name, "Channel%02d.csv", m->motorNumber);
                QS_iDumpMoveLog(m->motorNumber, name);
                shutdown_for_encoder(m);
            }
        }
        // One notice per twenty seconds: with k at 1 it appears once 20 s have passed, k becomes
        // 2, and the next one follows after 40 s. Without k each pass after 20 s would print.
        if ((t - t0) / (k * 20.0) > 1.0) {
            ++k;
            UTL_iPrintError("Waiting for %s (%.0f secs)...\n", m->name, t - t0);
        }
        // Bit 0x0001 means moving. This test comes before the move limit, so a motor found at rest
        // counts as finished however long it took.
        if (ok && !(word & 0x0001)) return 0;
        if (t - t0 > kMoveLimit) {
            qs_stop(m->motorNumber);
            UTL_iPrintError("QS_iWaitForMotors: %s motor still moving after %.0f s, stopped.\n",
                            m->name, t - t0);
            return 1;
        }
    }
}

// Waits by the busy flag instead of the full status word, for the short LMC moves. The flag is set
// first so that the loop runs at least once and really asks the controller. A silent controller on
// systems 101 to 103 gets the same ten-second limit and g_silent shortcut as in wait_one.
void wait_busy(MotorInfo* m) {
    g_state[m].busy = 1;
    MotorInfo* one[1] = {m};
    double t0 = now(), last_ok = t0;
    while (g_state[m].busy) {
        int busy = 0;
        // Systems 101 to 103 have a separate busy query. The others derive the flag from the
        // status word in QS_iUpdateBusyFlags.
        if (system_type() >= 101 && system_type() <= 103) {
            if (qs_get_motor_busy(m->motorNumber, &busy) == 0) {
                g_state[m].busy = busy > 0;
                last_ok = now();
                g_silent = false;
                continue;
            }
        } else {
            QS_iUpdateBusyFlags(one, 1);
            last_ok = now();
            continue;
        }
        if (g_silent || now() - last_ok >= kStatusSilence) {
            qs_stop(m->motorNumber);
            UTL_iPrintError("QS_iWaitForMotors: no status from %s motor for %.0f s.\n", m->name,
                            now() - last_ok);
            // Clearing the flag is what ends the loop after giving up; the motor has been told to
            // stop just before.
            g_state[m].busy = 0;
            g_silent = true;
        }
    }
}

// A plain file name: no folder separator, drive colon or "..".
bool plain_file_name(const char* name) {
    // Null and empty names are refused too. "Channel03.csv" passes, "logs/a.csv" and "C:a.csv"
    // don't, and neither does "a..b", since ".." is refused anywhere in the name.
    if (!name || !*name) return false;
    std::string s = name;
    return s.find_first_of("/\\:") == std::string::npos && s.find("..") == std::string::npos;
}

// Starts `move` (the library call) with `value` times each motor's inverse
// gain on every listed motor with a channel, waits when asked, then applies
// `record` to every motor whose controller took the move: a refused move
// leaves the motor's recorded position. 1 when any move was refused.
template <typename Record>
int move_motors(MotorInfo* const* list, int count, double value, int wait, int display,
                int (*move)(int, double), Record record) {
    int r = 0;
    // One entry per list position, so the second loop knows which moves were taken. The lower
    // bound of 0 keeps a negative count from turning into a huge size.
    std::vector<bool> refused(static_cast<size_t>(std::max(count, 0)), false);
    // All moves are started before any wait, so the listed motors run at the same time. A refusal
    // doesn't hold back the others. With an inverse gain of 200, a value of 1.5 goes to the
    // library as 300, while the recorded position stays in the caller's unit.
    for (int i = 0; i < count; ++i)
        if (list[i]->motorNumber != 0 &&
            move(list[i]->motorNumber, value * list[i]->inverseGain) != 0) {
            refused[static_cast<size_t>(i)] = true;
            r = 1;
        }
    // Positions are recorded after the wait, so during it m.position still holds the old value
    // unless an encoder error reads it back.
    if (wait) QS_iWaitForMotors(list, count, encoders_enabled(), display, 0);
    // A motor on channel 0 is never refused, so its recorded position follows the request as if it
    // had moved.
    for (int i = 0; i < count; ++i)
        if (!refused[static_cast<size_t>(i)]) record(*list[i]);
    return r;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- library

int QS_iOpen() {
    // Returns 1 when the library can't be started, and then the coordinate transforms aren't
    // loaded. In emulation qs_init is skipped but the version queries and the transforms still
    // run.
    int type = system_type();
    if (type >= 101) {
        // The port and speed have to be set before qs_init, which opens the connection with them.
        qs_setcomm(IN_Hardware.quietstepPort, static_cast<int>(IN_Hardware.quietstepBaud));
        if (verbosity() >= 3) qs_setdebugcomm(1);
    }
    if (!emulation()) {
        if (verbosity()) UTL_iPrintMessage("Calling qs_init...\n");
        if (qs_init() != 0) {
            if (verbosity()) UTL_iPrintMessage("Failed qs_init...\n");
            return 1;
        }
        if (verbosity()) UTL_iPrintMessage("Successful call of qs_init...\n");
        // Only systems below 101 close their shutters here, and only once qs_init has succeeded.
        if (type < 101) SH_iCloseAll();
    }
    double firmware = qs_get_firmware_ver();
    int version = qs_get_version();
    int build = qs_get_dll_version();
    UTL_vLogPrintf(1, "Opened Quietstep version 0x%4x, build %d, firmware %.4f\n", version, build,
                   firmware);
    QS_iLoadCoordTransforms();
    if (verbosity()) UTL_iPrintMessage("End of QS_iOpen...\n");
    return 0;
}

int QS_iClose() {
    if (verbosity()) UTL_iPrintMessage("Closing the Quietstep system...\n");
    // Mirrors QS_iOpen: emulation never called qs_init, so there is nothing to shut down.
    if (!emulation()) qs_exit();
    return 0;
}

// ---------------------------------------------------------------- moves

int QS_iMoveAbsolute(MotorInfo* const* list, int count, double target, int wait, int display) {
    return move_motors(list, count, target, wait, display, qs_move_absolute,
                       [target](MotorInfo& m) { m.position = target; });
}

int QS_iMoveRelative(MotorInfo* const* list, int count, double distance, int wait, int display) {
    // The distance is added to the recorded position, not to a fresh reading. Call
    // QS_iReadPositions first if the record may be out of date.
    return move_motors(list, count, distance, wait, display, qs_move_relative,
                       [distance](MotorInfo& m) { m.position += distance; });
}

// Waits for each motor in turn and, when lmc is set, follows with a short move out and back for
// the motors that have it enabled. A null list means all motors. Returns 1 if a wait gave up or an
// LMC move was refused; the remaining motors are still waited for.
int QS_iWaitForMotors(MotorInfo* const* in, int in_count, int check_encoder, int display, int lmc) {
    List l = all_or(in, in_count);
    int result = 0;
    double t0 = -1.0;
    // Since the motors move together, the wait on later ones is usually short. Each has its own
    // move limit, counted from when its turn comes.
    for (int i = 0; i < l.count; ++i) result |= wait_one(l.motors[i], check_encoder, display, &t0);
    if (lmc) {
        std::vector<MotorInfo*> movers;
        for (int i = 0; i < l.count; ++i)
            if (physical(l.motors[i]) && l.motors[i]->lmcEnable) movers.push_back(l.motors[i]);
        // Each enabled motor goes out by lmcValue and back by the same amount, so the net travel
        // is 0 and the recorded position needs no change. An lmcValue of 0.01 with an inverse gain
        // of 200 gives +2, then -2. Both legs need their wait, or the return would be sent while
        // the first leg is still running.
        for (MotorInfo* m : movers)
            result |= qs_move_relative(m->motorNumber, m->lmcValue * m->inverseGain) != 0;
        for (MotorInfo* m : movers) wait_busy(m);
        for (MotorInfo* m : movers)
            result |= qs_move_relative(m->motorNumber, -m->lmcValue * m->inverseGain) != 0;
        for (MotorInfo* m : movers) wait_busy(m);
    }
    // With an empty list t0 keeps its -1 and the time of the last motion is left alone.
    if (t0 >= 0.0) g_lastMotion = t0;
    return result;
}

// Waits for the stage and carries out the LMC moves of one axis group when allowed. Returns the
// group when it was dealt with, and 0 when the moves were put off.
int QS_iWaitForStageAxes(int group, int lmc_reset, int force) {
    HardwareConfig& h = IN_Hardware;
    // An open shutter or lmc_reset of 0 allows only the plain wait, unless force is set, because
    // the LMC moves would shift the stage. The pending group is deliberately not cleared on this
    // path, so a later call can still do the work.
    if ((SH_iAnyShutterOpen() || lmc_reset == 0) && force == 0) {
        QS_iWaitForMotors(h.stageList.motors, h.stageList.count, 0, 0, 0);
        return 0;
    }
    // Codes 1 and 2 share the x list, 3 is XY and 4 is Z. Code 7 runs the lists of both 3 and 4,
    // with XY finished before Z begins. Any other code waits for nothing but still clears the
    // pending group.
    switch (group) {
        case 1:
        case 2:
            QS_iWaitForMotors(h.xList.motors, h.xList.count, 0, 0, 1);
            break;
        case 3:
            QS_iWaitForMotors(h.stageXYList.motors, h.stageXYList.count, 0, 0, 1);
            break;
        case 4:
            QS_iWaitForMotors(h.zList.motors, h.zList.count, 0, 0, 1);
            break;
        case 7:
            QS_iWaitForMotors(h.stageXYList.motors, h.stageXYList.count, 0, 0, 1);
            QS_iWaitForMotors(h.zList.motors, h.zList.count, 0, 0, 1);
            break;
        default:
            break;
    }
    g_pendingGroup = 0;
    return group;
}

int QS_iWaitForMotorsWithLmc(MotorInfo* const* list, int count) {
    // The outcome of the wait is not passed on: this function returns 0 even if a motor was
    // stopped for silence.
    QS_iWaitForMotors(list, count, encoders_enabled(), 0, 1);
    return 0;
}

// Refreshes the flags that QS_iIsBusy reports, without waiting. On systems 101 to 103 a motor on
// channel 0 keeps its old flag; on the others a motor that is not physical is set to idle.
int QS_iUpdateBusyFlags(MotorInfo* const* list, int count) {
    int type = system_type();
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (type >= 101 && type <= 103) {
            if (m->motorNumber == 0) continue;
            int busy = 0;
            qs_get_motor_busy(m->motorNumber, &busy);
            g_state[m].busy = busy > 0;
        } else {
            if (!physical(m)) {
                g_state[m].busy = 0;
                continue;
            }
            int s = 0;
            qs_read_status(m->motorNumber, &s);
            g_state[m].busy = (s & 0x0001) != 0;
        }
    }
    return 0;
}

// Reports the flag as last recorded and doesn't ask the controller. Call QS_iUpdateBusyFlags or
// QS_iCheckMotorStatus first for a current answer.
int QS_iIsBusy(const MotorInfo* motor) {
    auto it = g_state.find(motor);
    return it == g_state.end() ? 0 : it->second.busy;
}

void QS_vClearBusyFlags(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) g_state[list[i]].busy = 0;
}

int QS_iStopMotors(MotorInfo* const* in, int in_count) {
    List l = all_or(in, in_count);
    int r = 0;
    // The results are combined without leaving the loop, so one failed stop doesn't keep the
    // remaining motors from being stopped.
    for (int i = 0; i < l.count; ++i)
        if (physical(l.motors[i])) r |= qs_stop(l.motors[i]->motorNumber) != 0;
    return r;
}

// One polling pass over the motors: encoder errors, limit switches, power loss and the busy flags.
// The result is 1 only for an encoder error; limits and power loss are reported through events and
// a controller shutdown instead. A null list means all motors.
int QS_iCheckMotorStatus(MotorInfo* const* in, int in_count, int reset) {
    if (!status_checks()) return 0;
    List l = all_or(in, in_count);
    int result = 0;
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* m = l.motors[i];
        if (!physical(m)) continue;
        // Cleared first and set again only at the end of the pass, so a motor whose status can't
        // be read, or reads as 0, is left marked idle.
        g_state[m].busy = 0;
        int word = 0;
        if (qs_read_status(m->motorNumber, &word) != 0 || word == 0) continue;
        if ((word & 0x0400) && encoders_enabled() && has_encoder(m)) {
            result = 1;
            encoder_error(m, "b");
            // QS_iResetEncoders also clears the flag that encoder_error has just set; without
            // reset the flag remains and the motor is shut down.
            if (reset) {
                MotorInfo* one[1] = {m};
                QS_iResetEncoders(one, 1);
            } else {
                shutdown_for_encoder(m);
            }
        }
        // Motors with type bit 0x2000 are exempt from the limit checks. For the others, bit 0x0002
        // is the minimum and 0x0004 the maximum limit, and each counts only if the motor is
        // configured to have that switch. If both apply, the minimum is reported.
        if (!(m->motorType & 0x2000)) {
            if ((word & 0x0002) && m->minLimitSwitch) {
                UTL_iPrintError("%s motor stopped at minimum limit.\n", m->name);
                char text[80];
                std::snprintf(text, sizeof text, "%s motor stopped at minimum limit.\n", m->name);
                COM_iQueueEvent(503, 1, text, 1);
                // The whole list is stopped, not just the motor at its limit, and this comes
                // before the shutdown is requested.
                QS_iStopMotors(l.motors, l.count);
                IN_iShutdownController(128, 1, nullptr);
            } else if ((word & 0x0004) && m->maxLimitSwitch) {
                UTL_iPrintError("%s motor stopped at maximum limit.\n", m->name);
                char text[80];
                std::snprintf(text, sizeof text, "%s motor stopped at maximum limit.\n", m->name);
                COM_iQueueEvent(504, 2, text, 1);
                QS_iStopMotors(l.motors, l.count);
                IN_iShutdownController(128, 1, nullptr);
            }
        }
        if (system_type() < 101) {
            MotorInfo* one[1] = {m};
            // A failed position read counts as power loss just like bit 0x0800. The read is
            // skipped when the bit is already set; otherwise it also refreshes the motor's
            // recorded position on each poll.
            if ((word & 0x0800) || QS_iReadPositions(one, 1) != 0) {
                const char* text = "Motion control electronics lost power. Quitting....\n";
                UTL_iPrintError("%s", text);
                COM_iQueueEvent(501, 1, text, 1);
                IN_iShutdownController(2, 1, nullptr);
            }
        }
        if (word & 0x0001) g_state[m].busy = 1;
    }
    return result;
}

int QS_iCheckEncoderErrors(MotorInfo* const* list, int count, int reset) {
    if (!encoders_enabled()) return 0;
    // The motors must be at rest before their error bits are judged. Encoder checking is off in
    // this wait, so that the errors are handled below under this function's own reset rule.
    QS_iWaitForMotors(list, count, 0, 0, 0);
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m) || !has_encoder(m)) continue;
        int word = 0;
        if (qs_read_status(m->motorNumber, &word) != 0 || !(word & 0x0400)) continue;
        encoder_error(m, "a");
        if (reset) {
            // The result is 1 only when an error was found and reset. Without reset the motor is
            // shut down instead and the result stays 0.
            seen = 1;
            MotorInfo* one[1] = {m};
            QS_iResetEncoders(one, 1);
        } else {
            shutdown_for_encoder(m);
        }
    }
    return seen;
}

int QS_iEncoderErrorSeen(const MotorInfo* motor) {
    auto it = g_state.find(motor);
    return it == g_state.end() ? 0 : it->second.encoderError;
}

// ---------------------------------------------------------------- read-back

int QS_iReadPositions(MotorInfo* const* in, int in_count) {
    List l = stage_or(in, in_count);
    int r = 0;
    // On system type 2, when several motors are read in a row, each position is read twice and
    // only the second value is used. A single motor is read once.
    bool twice = l.count > 1 && system_type() == 2;
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* m = l.motors[i];
        if (!physical(m)) continue;
        double p = 0.0;
        if (twice) qs_read_position(m->motorNumber, &p);
        // The result belongs to the last motor read. Callers that act on it, such as the power
        // check, pass one motor at a time.
        r = qs_read_position(m->motorNumber, &p);
        if (r != 0) continue;
        double before = m->position;
        // The gain keeps its sign, so an axis wired in reverse still comes out in stage direction.
        // A reading of 300 with a gain of 0.005 gives 1.5. After a failed read the old position is
        // kept.
        m->position = p * m->gain;
        if (verbosity() >= 3) {
            UTL_iPrintMessage("%s is reading position from %.4f ", m->name, before);
            UTL_iPrintMessage("to %.4f\n", m->position);
        }
    }
    return r;
}

// Combines the words with OR, so a bit in the result means at least one motor has it: 0x0001 from
// one and 0x0400 from another give 0x0401. At the first failed read it returns 1 and leaves
// *status unchanged.
int QS_iReadStatus(MotorInfo* const* list, int count, int* status) {
    int word = 0;
    for (int i = 0; i < count; ++i) {
        if (!physical(list[i])) continue;
        int s = 0;
        if (qs_read_status(list[i]->motorNumber, &s) != 0) return 1;
        word |= s;
    }
    if (status) *status = word;
    return 0;
}

int QS_iReadVelocity(MotorInfo* const* list, int count, int entry, double* value) {
    // Entries count from 1 to 4, while the configuration tables start at index 0.
    if (entry < 1 || entry > 4) return 1;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // An emulated motor answers from its configured table. A motor on channel 0 leaves *value
        // untouched, so the caller should set a starting value. With several motors, the last one
        // answered wins.
        if (m->emulated) {
            *value = m->velocityTable[entry - 1];
            continue;
        }
        if (m->motorNumber == 0) continue;
        double v = 0.0;
        r = qs_read_vel(m->motorNumber, entry, &v);
        *value = v * std::fabs(m->gain);
    }
    return r;
}

int QS_iReadAcceleration(MotorInfo* const* list, int count, int entry, double* value) {
    if (entry < 1 || entry > 4) return 1;
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // Unlike the velocity read, this has no answer for emulated motors: *value stays as the
        // caller set it.
        if (!physical(list[i])) continue;
        double v = 0.0;
        r = qs_read_accel(list[i]->motorNumber, entry, &v);
        *value = v * std::fabs(list[i]->gain);
    }
    return r;
}

int QS_iReadBaseVelocity(MotorInfo* const* list, int count, double* value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        if (!physical(list[i])) continue;
        double v = 0.0;
        r = qs_read_bvel(list[i]->motorNumber, &v);
        *value = v * std::fabs(list[i]->gain);
    }
    return r;
}

// The signed gain is used here, while speeds and accelerations use its absolute value: a limit is
// a position and has to keep its sign.
int QS_iReadSoftLimitLeft(MotorInfo* const* list, int count, double* value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        if (!physical(list[i])) continue;
        double v = 0.0;
        r = qs_read_absleft(list[i]->motorNumber, &v);
        *value = v * list[i]->gain;
    }
    return r;
}

int QS_iReadSoftLimitRight(MotorInfo* const* list, int count, double* value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        if (!physical(list[i])) continue;
        double v = 0.0;
        r = qs_read_absright(list[i]->motorNumber, &v);
        *value = v * list[i]->gain;
    }
    return r;
}

int QS_iReadLmc(MotorInfo* const* list, int count, double* value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        if (!physical(list[i])) continue;
        int v = 0;
        r = qs_read_lmc(list[i]->motorNumber, &v);
        *value = static_cast<int>(std::fabs(list[i]->gain) * v * 10);
    }
    return r;
}

// ---------------------------------------------------------------- writers

int QS_iResetEncoders(MotorInfo* const* in, int in_count) {
    List l = all_or(in, in_count);
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* m = l.motors[i];
        // Cleared even for emulated motors or with encoders switched off, since the flag lives
        // only in this program. If a reset fails, the motors after it in the list are not reached.
        g_state[m].encoderError = 0;
        if (encoders_enabled() && physical(m) && qs_reset_encoder(m->motorNumber) != 0) return 1;
    }
    return 0;
}

int QS_iEnableEncoders(MotorInfo* const* list, int count, int on) {
    if (!encoders_enabled()) return 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // Switching on needs a motor with an encoder; switching off is sent to every physical
        // motor in the list.
        if (!physical(m) || (on && !has_encoder(m))) continue;
        if (qs_enable_encoder(m->motorNumber, on) != 0) return 1;
    }
    return 0;
}

int QS_iEnableBackporch(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // A negative setting means the controller is left as it is, 0 switches the feature off and
        // a positive value switches it on.
        if (!physical(m) || m->standardBackporch < 0) continue;
        if (qs_enable_backporch(m->motorNumber, m->standardBackporch != 0) != 0) return 1;
    }
    return 0;
}

int QS_iEnableExtBackporch(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m) || m->extendedBackporch < 0) continue;
        if (qs_enable_ext_backporch(m->motorNumber, m->extendedBackporch != 0) != 0) return 1;
    }
    return 0;
}

// Applies the caller's state to each physical motor and ignores the configured setting, which
// QS_iEnableBackporch follows.
int QS_iSetBackporchState(MotorInfo* const* list, int count, int on) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_enable_backporch(list[i]->motorNumber, on) != 0) return 1;
    return 0;
}

int QS_iSetExtBackporchState(MotorInfo* const* list, int count, int on) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_enable_ext_backporch(list[i]->motorNumber, on) != 0) return 1;
    return 0;
}

int QS_iWriteExtBackporch(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        // Here the configured number itself is written, not just on or off. A negative one is
        // written as 0 instead of being skipped as in QS_iEnableExtBackporch.
        int v = m->extendedBackporch > 0 ? m->extendedBackporch : 0;
        if (qs_write_ext_backporch(m->motorNumber, v) != 0) return 1;
    }
    return 0;
}

int QS_iEnableLimitSwitches(MotorInfo* const* list, int count, int mask) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        // Motors without any limit switch are passed over, unless mask bit 4 is set: that one
        // applies to them as well.
        if (!m->minLimitSwitch && !m->maxLimitSwitch && !(mask & 4)) continue;
        if (qs_enable_limit_switches(m->motorNumber, mask) != 0) {
            UTL_iPrintError("Unable to set limit type %d for %s motor.\n", mask, m->name);
            return 1;
        }
    }
    return 0;
}

int QS_iWriteMotorSteps(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        if (verbosity())
            UTL_iPrintMessage("Setting %s motor steps per rev to %d.\n", m->name,
                              m->stepsPerRevolution);
        if (qs_write_motor_steps(m->motorNumber, m->stepsPerRevolution) != 0) return 1;
    }
    return 0;
}

int QS_iWriteMicrosteps(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        if (verbosity())
            UTL_iPrintMessage("Setting %s motor microsteps to %d\n", m->name, m->microsteps);
        if (qs_write_microsteps(m->motorNumber, m->microsteps) != 0) return 1;
    }
    return 0;
}

// Stops at the first failure, so the motors later in the list keep the current they had.
int QS_iWriteSteppingCurrent(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        if (verbosity() >= 3)
            UTL_iPrintMessage("Setting %s stepping current (%.2lf)...\n", m->name,
                              m->steppingCurrent);
        if (qs_write_stepping_current2(m->motorNumber, m->steppingCurrent) != 0) {
            UTL_iPrintError("ERROR: problem setting %s stepping current.\n", m->name);
            return 1;
        }
    }
    return 0;
}

int QS_iWriteHoldingCurrent(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        if (verbosity() >= 3)
            UTL_iPrintMessage("Setting %s holding current (%.2lf)...\n", m->name,
                              m->holdingCurrent);
        if (qs_write_holding_current2(m->motorNumber, m->holdingCurrent) != 0) {
            UTL_iPrintError("ERROR: problem setting %s holding current.\n", m->name);
            return 1;
        }
    }
    return 0;
}

// Counts per step of the configuration; 0 for a motor without steps.
static int configured_counts(const MotorInfo* m) {
    return m->stepsPerRevolution > 0
               ? static_cast<int>(m->encoderCountsPerRev / m->stepsPerRevolution)
               : 0;
}

static bool counts_qualify(const MotorInfo* m) {
    return physical(m) && has_encoder(m) && encoders_enabled();
}

int QS_iWriteEncoderCounts(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // The field is filled in for every listed motor, even an emulated one. Only motors that
        // qualify also have it written to the controller.
        m->encoderCountsPerStep = configured_counts(m);
        if (!counts_qualify(m)) continue;
        if (verbosity())
            UTL_iPrintMessage("Setting encoder counts on %s motor =%d\n", m->name,
                              m->encoderCountsPerStep);
        if (qs_write_encoder_counts(m->motorNumber, m->encoderCountsPerStep) != 0) return 1;
    }
    return 0;
}

// Works in two passes: the first starts the search on each qualifying motor, the second collects
// the results. The searches can thus overlap instead of running one after another. Motors that
// don't qualify get the configured value.
int QS_iDetermineEncoderCounts(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (verbosity())
            UTL_iPrintMessage("Determining encoder counts per step on %s motor, #%d...\n", m->name,
                              i + 1);
        if (counts_qualify(m) && qs__determine_encoder_counts_nowait(m->motorNumber) != 0) {
            UTL_iPrintError("ERROR: unable to search %s motor for encoder counts.\n", m->name);
            return 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!counts_qualify(m)) {
            m->encoderCountsPerStep = configured_counts(m);
            continue;
        }
        // 65535 stands for a search that is still running, so the loop reads until some other
        // number appears. The 60 s limit is counted per motor from the start of its own polling,
        // and on failure its field keeps the previous value.
        int counts = 65535;
        double start = now();
        do {
            if (qs__read_encoder_counts_nowait(m->motorNumber, &counts) != 0 ||
                now() - start > 60.0) {
                UTL_iPrintError("ERROR: unable to determine encoder counts of the %s motor.\n",
                                m->name);
                return 1;
            }
        } while (counts == 65535);
        m->encoderCountsPerStep = counts;
    }
    if (verbosity() >= 1)
        for (int i = 0; i < count; ++i)
            UTL_iPrintMessage("Encoder counts on %s motor =%d\n", list[i]->name,
                              list[i]->encoderCountsPerStep);
    return 0;
}

// A speed has no direction, hence the absolute inverse gain: 5 with an inverse gain of -200 is
// written as 1000. An entry outside 1 to 4 is refused before anything is sent; a failed write
// doesn't stop the others.
int QS_iWriteVelocity(MotorInfo* const* list, int count, int entry, double value) {
    if (entry < 1 || entry > 4) return 1;
    int r = 0;
    for (int i = 0; i < count; ++i)
        if (physical(list[i]))
            r |= qs_write_vel(list[i]->motorNumber, entry,
                              value * std::fabs(list[i]->inverseGain)) != 0;
    return r;
}

int QS_iWriteAcceleration(MotorInfo* const* list, int count, int entry, double value) {
    if (entry < 1 || entry > 4) return 1;
    int r = 0;
    for (int i = 0; i < count; ++i)
        if (physical(list[i]))
            r |= qs_write_accel(list[i]->motorNumber, entry,
                                value * std::fabs(list[i]->inverseGain)) != 0;
    return r;
}

int QS_iWriteBaseVelocity(MotorInfo* const* list, int count, double value) {
    int r = 0;
    for (int i = 0; i < count; ++i)
        if (physical(list[i]))
            r |= qs_write_bvel(list[i]->motorNumber, value * std::fabs(list[i]->inverseGain)) != 0;
    return r;
}

// Sends the four acceleration and velocity entries and the base velocity from the configuration. A
// null list means the stage motors.
int QS_iLoadVelocityTables(MotorInfo* const* in, int in_count) {
    List l = stage_or(in, in_count);
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* one[1] = {l.motors[i]};
        if (one[0]->motorNumber == 0) continue;
        for (int e = 1; e <= 4; ++e) {
            QS_iWriteAcceleration(one, 1, e, one[0]->accelTable[e - 1]);
            QS_iWriteVelocity(one, 1, e, one[0]->velocityTable[e - 1]);
        }
        QS_iWriteBaseVelocity(one, 1, one[0]->baseVelocity);
    }
    // Only the call for the default stage list settles a pending reload. Loading a few named
    // motors leaves the request standing, as the others may still need it.
    if (!in) g_velocityReload = 0;
    return 0;
}

int QS_iWriteSoftLimits(MotorInfo* const* list, int count, double left, double right) {
    // Raised before the writes and whatever their outcome, so anyone following the limits looks at
    // them again.
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        double a = left * m->inverseGain, b = right * m->inverseGain;
        double lo = a, hi = b;
        // A negative inverse gain turns the order round, and the library's left limit must be the
        // lower one. With -200, limits 0 and 10 become 0 and -2000, so -2000 is written left and 0
        // right.
        if (b < a) {
            lo = b;
            hi = a;
        }
        r |= qs_write_absleft(m->motorNumber, lo) != 0;
        r |= qs_write_absright(m->motorNumber, hi) != 0;
    }
    return r;
}

int QS_iWriteSoftLimitLeft(MotorInfo* const* list, int count, double value) {
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // An emulated motor has its limit only in minPosition. One that is not emulated and has
        // channel 0 is skipped altogether.
        if (m->emulated) {
            m->minPosition = value;
        } else if (m->motorNumber != 0) {
            r |= qs_write_absleft(m->motorNumber, value * m->inverseGain) != 0;
            m->minPosition = value;
        }
    }
    return r;
}

int QS_iWriteSoftLimitRight(MotorInfo* const* list, int count, double value) {
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (m->emulated) {
            m->maxPosition = value;
        } else if (m->motorNumber != 0) {
            r |= qs_write_absright(m->motorNumber, value * m->inverseGain) != 0;
            m->maxPosition = value;
        }
    }
    return r;
}

int QS_iWritePosition(MotorInfo* const* list, int count, double value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (m->motorNumber != 0 && !m->emulated)
            r |= qs_write_position(m->motorNumber, value * m->inverseGain) != 0;
        // Set for every listed motor, so emulated ones and those on channel 0 take the new
        // position without a library call.
        m->position = value;
    }
    return r;
}

int QS_iWriteLmc(MotorInfo* const* list, int count, double value) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (!physical(m)) continue;
        bool clamped = false;
        int code = lmc_code(m, value, &clamped);
        r |= qs_write_lmc(m->motorNumber, code) != 0;
        // A clamped value is still written, but the result becomes 1 so the caller learns that the
        // full amount was not applied.
        if (clamped) r |= 1;
    }
    return r;
}

int QS_iApplyLmcValues(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        // A disabled motor gets an explicit 0, which removes a value written earlier; skipping it
        // would leave that one active.
        QS_iWriteLmc(one, 1, list[i]->lmcEnable ? list[i]->lmcValue : 0.0);
    }
    return 0;
}

int QS_iWriteLock(MotorInfo* const* list, int count, int value) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_write_lock(list[i]->motorNumber, value) != 0) return 1;
    return 0;
}

int QS_iWriteUnits(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_write_units(list[i]->motorNumber, list[i]->units) != 0)
            return 1;
    return 0;
}

int QS_iParkMotors(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_park(list[i]->motorNumber) != 0) return 1;
    return 0;
}

int QS_iUnparkMotors(MotorInfo* const* list, int count) {
    for (int i = 0; i < count; ++i)
        if (physical(list[i]) && qs_unpark(list[i]->motorNumber) != 0) return 1;
    return 0;
}

int QS_iCheckEpromVersions(MotorInfo* const* list, int count) {
    if (verbosity()) UTL_iPrintMessage("Determining motor EPROMS...\n");
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (physical(m)) {
            // -1: a channel the library does not have.
            const int v = qs_get_eprom_version(m->motorNumber);
            // The high byte is the whole number and the low byte the hundredths: 0x0305 gives
            // 3.05. A version of 0 or below is stored as 0.
            m->epromVersion = v > 0 ? ((v >> 8) & 255) + (v & 255) * 0.01 : 0.0;
        } else {
            // Without hardware a distinct made-up version is stored: the third motor in the list
            // gets 2.02, or 3.02 on a system type above 1.
            m->epromVersion = 2.0 + i * 0.01 + (system_type() > 1 ? 1.0 : 0.0);
        }
        if (verbosity() > 0)
            UTL_iPrintMessage("    %s motor (# %d) EPROM is %.2lf\n", m->name, m->motorNumber,
                              m->epromVersion);
    }
    return 0;
}

// Moves the motors out and back with their LMC values active, checking the encoders after each
// leg. If one is already moving, nothing is done; the return value is 0 in that case too.
int QS_iLmcTestMove(MotorInfo* const* list, int count, double distance) {
    for (int i = 0; i < count; ++i) {
        int s = 0;
        MotorInfo* one[1] = {list[i]};
        if (QS_iReadStatus(one, 1, &s) == 0 && (s & 0x0001)) return 0;
    }
    double saved = 0.0;
    QS_iReadLmc(list, count, &saved);
    // The LMC values must be in place before the first leg, and they stay active until both legs
    // have ended.
    QS_iApplyLmcValues(list, count);
    QS_iMoveRelative(list, count, distance, 1, 0);
    // Called without reset, so an encoder error on either leg shuts the motor down. It does
    // nothing when encoders are off.
    QS_iCheckEncoderErrors(list, count, 0);
    QS_iMoveRelative(list, count, -distance, 1, 0);
    QS_iCheckEncoderErrors(list, count, 0);
    QS_iWriteLmc(list, count, saved);
    return 0;
}

// ---------------------------------------------------------------- outputs and helpers

int QS_iSetPowerOutput(int channel, double value) {
    // A channel below 1 counts as an output that isn't there: nothing is written and the call
    // succeeds.
    if (channel < 1) return 0;
    if (qs_write_power(channel, value) != 0) {
        UTL_iPrintError("ERROR: problem setting %d state to %.3f\n", channel, value);
        return 1;
    }
    return 0;
}

int QS_iReadJoystickButtons() {
    if (!g_joystickEnabled || system_type() < 2) return 1;
    int word = 0;
    if (qs_read_qstep_ii_dio(g_joystickInput, &word) != 0) {
        UTL_iPrintError("Unable to read joystick. Check system configuration.\n");
        return 7;
    }
    int buttons = word & 7;
    // All three bits set is returned at once and is the same answer as after a failed read. Any
    // other pattern is held back for 0.2 s, which limits how fast a caller in a loop sees repeated
    // presses.
    if (buttons == 7) return 7;
    sleep_seconds(0.2);
    if (verbosity()) {
        UTL_iPrintMessage("Joystick button status: %d\n", buttons);
        if (verbosity() >= 3) UTL_iGetKey();
    }
    return buttons;
}

// The answer buffer must have room for 256 bytes; a longer reply is cut. Without a reply the
// answer is an empty string. Any library error is returned as -1.
int QS_iSendCommand(const char* command, char* answer) {
    char* reply = nullptr;
    int r = qs_send_command(command, &reply);
    if (answer) {
        std::snprintf(answer, 256, "%s", reply ? reply : "");
    }
    return r == 0 ? 0 : -1;
}

void QS_vSetSynchronousMoves(int flag) {
    g_synchronous = flag;
}

int QS_iGetSynchronousMoves() {
    return g_synchronous;
}

// Reads the twelve log columns of a channel and writes them as a table into the software root. The
// outcome also goes into the shared COM_Reply, which wait_one therefore overwrites too when it
// saves a log.
int QS_iDumpMoveLog(int channel, const char* file_name) {
    COM_Reply.status = 0;
    COM_Reply.afterReply = g_synchronous;
    // The log is a plain file of the root, written whole and never through a link.
    auto refuse = [](const char* format, const char* name, const char* reason) {
        COM_Reply.status = -1;
        COM_Reply.afterReply = 0;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, name, reason);
        // The message is passed as an argument because it contains the file name, whose percent
        // signs would otherwise be taken as format codes.
        UTL_iPrintError("%s", COM_Reply.text);
        return 1;
    };
    if (!plain_file_name(file_name))
        return refuse("DUMPMOVE: %s is not a plain file name%s.\n", file_name ? file_name : "", "");
    std::string path = std::string(CFG_GetSwRoot()) + "/" + file_name;
    UTL_WholeFile file;
    if (!file.open(path))
        return refuse("DUMPMOVE: unable to write %s: %s.\n", file_name, std::strerror(errno));
    FILE* f = file.stream();
    std::fprintf(f,
                 "# time,clock,vel,accel,pos,hw pos,adc sin,adc cos,dac sin,dac cos,state,sw "
                 "pos,hw-sw\n");
    // The most rows read per column, and the size of each buffer handed to the library.
    const unsigned kRows = 16384;
    std::vector<std::vector<double>> col(12, std::vector<double>(kRows, 0.0));
    unsigned capacity = kRows;
    UTL_iPrintMessage("Reading Column 0\n");
    // The library leaves the number of rows read in the capacity.
    if (qs_read_rtlog(channel, 1, col[0].data(), &capacity) != 0) {
        // The first column sets the row count, so without it there is no table. The file is still
        // kept with just its heading line.
        file.commit();
        return 1;
    }
    // Limited to the buffer size, since the loops below index the columns with this count.
    int rows = static_cast<int>(capacity < kRows ? capacity : kRows);
    // The library counts columns from 1 and the vectors from 0. A later column that can't be read
    // is filled with zeros, which also wipes a partial read, and the rest of the log is still
    // written.
    for (int c = 2; c <= 12; ++c) {
        UTL_iPrintMessage("Reading Column %d\n", c - 1);
        unsigned cap = static_cast<unsigned>(rows);
        if (qs_read_rtlog(channel, c, col[c - 1].data(), &cap) != 0)
            std::fill(col[c - 1].begin(), col[c - 1].end(), 0.0);
    }
    // Running sums of the fourth and third columns. They grow after each row is printed, so the
    // first row shows 0 for both. A time sum of 24000000 prints as 1.0.
    double time = 0.0, clock = 0.0;
    for (int r = 0; r < rows; ++r) {
        // The two dac columns are centred on 2048: code 2048 prints as 0, code 0 as -0.9 and code
        // 4096 would be 0.9. The last value is the difference between the hw and sw positions.
        std::fprintf(f, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\n", time / 2.4e7, clock / 3.84e8,
                     col[0][r], col[1][r], col[4][r], col[5][r], col[6][r] * 3.815e-5,
                     col[7][r] * 3.815e-5, (col[8][r] - 2048) * 0.000439453125,
                     (col[9][r] - 2048) * 0.000439453125, col[10][r], col[11][r],
                     col[5][r] - col[11][r]);
        time += col[3][r];
        clock += col[2][r];
    }
    // The file only counts as written once the commit succeeds, so a failure here is reported like
    // one at opening.
    if (!file.commit())
        return refuse("DUMPMOVE: unable to write %s: %s.\n", file_name, std::strerror(errno));
    return 0;
}

void QS_vFormatEncoderError(MotorInfo* motor, char* text, const char* tag) {
    MotorInfo* one[1] = {motor};
    // Tries to refresh the position first. If the read fails or the motor is emulated, the
    // recorded one is used, which is why the text says last known.
    QS_iReadPositions(one, 1);
    std::snprintf(text, 256, "Encoder error on %s. Last known pos: %.3f (%s)\n", motor->name,
                  motor->position, tag);
}

int QS_iCurrentToCode(double milliamperes) {
    // Limited before rounding: a current that is not a number gives 0.
    const double code = milliamperes * 103.64372469635627;
    // Written as a negated test so that a value that is not a number ends here and never reaches
    // lround. Otherwise 1.0 gives 103.64 and rounds to 104, while 2.5 gives about 259 and is
    // limited to 255.
    if (!(code > 0.0)) return 0;
    return code >= 255.0 ? 255 : static_cast<int>(std::lround(code));
}

int QS_iRampTimeAndDistance(const double* v, const double* a, int n, double* time,
                            double* distance) {
    for (int i = n - 1; i >= 0; --i) {
        double prev = i > 0 ? v[i - 1] : 0.0;
        *time += std::fabs((prev - v[i]) / a[i]);
        *distance += std::fabs((prev * prev - v[i] * v[i]) / (2 * a[i]));
    }
    return 0;
}

int QS_iGetRampTimeAndDistance(MotorInfo* motor, double* time, double* distance) {
    // Zeroed because the read functions leave the value untouched for a motor they skip.
    double v[4] = {}, a[4] = {};
    MotorInfo* one[1] = {motor};
    int n = 0;
    for (int e = 1; e <= 4; ++e) {
        QS_iReadVelocity(one, 1, e, &v[e - 1]);
        QS_iReadAcceleration(one, 1, e, &a[e - 1]);
        // n ends as the highest entry whose velocity and acceleration are both usable. For an
        // emulated motor the accelerations stay 0, so n stays 0 and the function returns 1 with
        // both totals at 0.
        if (v[e - 1] > 1e-5 && a[e - 1] > 1e-5) n = e;
    }
    *time = 0.0;
    *distance = 0.0;
    if (n == 0) return 1;
    return QS_iRampTimeAndDistance(v, a, n, time, distance);
}

// ---------------------------------------------------------------- shared state

int QS_iNumStageMotors() {
    return IN_Hardware.stageList.count;
}

// With nothing pending, 1 is returned without asking the controller, so it is no proof that the
// stage is at rest. Otherwise the busy flags are refreshed first, and one busy motor is enough for
// 0.
int QS_iStageStill() {
    // Only a pending reload or LMC move waits for the answer.
    if (!g_velocityReload && !g_pendingGroup) return 1;
    MotorList& s = IN_Hardware.stageList;
    QS_iUpdateBusyFlags(s.motors, s.count);
    for (int i = 0; i < s.count; ++i)
        if (QS_iIsBusy(s.motors[i])) return 0;
    return 1;
}

int QS_iPendingAxisGroup() {
    return g_pendingGroup;
}
void QS_vSetPendingAxisGroup(int code) {
    g_pendingGroup = code;
}
int QS_iVelocityReloadPending() {
    return g_velocityReload;
}
void QS_vSetVelocityReloadPending(int flag) {
    g_velocityReload = flag;
}
int QS_iStageInMotion() {
    return g_stageInMotion;
}
void QS_vSetStageInMotion(int flag) {
    g_stageInMotion = flag;
}
// Comparable only with other readings of the steady clock, not with the time of day.
double QS_dLastStageMotionTime() {
    return g_lastMotion;
}
// Until this has been called with enabled set, QS_iReadJoystickButtons returns without reading the
// input.
void QS_vSetJoystickInput(int input, int enabled) {
    g_joystickInput = input;
    g_joystickEnabled = enabled;
}

}  // extern "C"
