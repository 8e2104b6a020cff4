// The motor system's start-up: open the library, write every motor's
// settings, switch the limit switches off, write the low-level parameters,
// check the EPROM versions and set up the encoders.

#include <cstdio>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

namespace {

// Both bounds are inclusive: versions 3.0 and 10.0 are accepted.
constexpr double kMinEprom = 3.0;
constexpr double kMaxEprom = 10.0;

bool verbose() {
    return g_controller.verbosity != 0;
}

// Gives the start-up steps a single exit: close the library and hand back the failure code 1,
// whatever QS_iClose returns.
int fail_closed() {
    QS_iClose();
    return 1;
}

// Failure of the steps and encoder counts: the message, the hint, close.
int steps_failure(const char* text) {
    UTL_iPrintError("%s", text);
    UTL_iPrintError("       Check configuration for correct motor steps and encoder counts.\n");
    return fail_closed();
}

}  // namespace

extern "C" {

// Writes the stored settings motor by motor and stops at the first failure with 1. Motors handled
// before that keep their new settings, and the library stays open, since closing it is left to the
// caller. An empty list succeeds.
int QS_iApplyMotorSettings(MotorInfo* const* list, int count) {
    int type = IN_Hardware.quietstepSystem;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        // The QS_ calls take a list, so each motor is wrapped in a list of one; this lets an error
        // message name the motor that failed.
        MotorInfo* one[1] = {m};
        int status = 0;
        // System numbers of 101 and above skip this status read and the position read below, but
        // still receive all the writes.
        if (type < 101 && QS_iReadStatus(one, 1, &status) != 0) {
            UTL_iPrintError("ERROR: Unable to read status of %s motor.\n", m->name);
            return 1;
        }
        if (QS_iWriteUnits(one, 1) != 0) {
            UTL_iPrintError("ERROR: Unable to change units of %s motor.\n", m->name);
            return 1;
        }
        if (type < 101 && QS_iReadPositions(one, 1) != 0) {
            UTL_iPrintError("ERROR: Unable to determine position of %s motor.\n", m->name);
            return 1;
        }
        if (QS_iWriteLock(one, 1, m->lockValue) != 0) {
            UTL_iPrintError("ERROR: Unable to change lock value of %s motor.\n", m->name);
            return 1;
        }
        // An lmcEnable other than exactly 1 writes 0.0, so lmcValue has no effect then.
        if (QS_iWriteLmc(one, 1, m->lmcEnable == 1 ? m->lmcValue : 0.0) != 0) {
            UTL_iPrintError("ERROR: Unable to change LMC value of %s motor.\n", m->name);
            return 1;
        }
        if (QS_iWriteBaseVelocity(one, 1, m->baseVelocity) != 0) {
            UTL_iPrintError("ERROR: Unable to change base velocity of %s motor.\n", m->name);
            return 1;
        }
        // The tables count from 0 while the ramp argument counts from 1: accelTable[0] goes to
        // ramp 1 and accelTable[3] to ramp 4.
        for (int r = 0; r < 4; ++r) {
            if (QS_iWriteAcceleration(one, 1, r + 1, m->accelTable[r]) != 0) {
                UTL_iPrintError("ERROR: Unable to change acceleration ramp %d of %s motor.\n", r,
                                m->name);
                return 1;
            }
            if (QS_iWriteVelocity(one, 1, r + 1, m->velocityTable[r]) != 0) {
                UTL_iPrintError("ERROR: Unable to change velocity ramp %d of %s motor.\n", r,
                                m->name);
                return 1;
            }
        }
        if (QS_iWriteSoftLimits(one, 1, m->minPosition, m->maxPosition) != 0) {
            UTL_iPrintError("ERROR: Unable to change boundaries of %s motor.\n", m->name);
            return 1;
        }
    }
    return 0;
}

// Judges the epromVersion of each motor in two stages. A version of zero or below fails on any
// system; the 3.0 to 10.0 range is enforced only from system 2 up. With five motors of which one
// has version 2.5, valid ends at 4, so system 2 fails while system 1 passes.
int QS_iCheckEproms() {
    MotorList& all = IN_Hardware.allList;
    QS_iCheckEpromVersions(all.motors, all.count);
    int valid = 0;
    for (int i = 0; i < all.count; ++i) {
        MotorInfo* m = all.motors[i];
        if (m->epromVersion <= 0) {
            UTL_iPrintError("ERROR: invalid EPROM version (%.2lf) for %s motor.\n", m->epromVersion,
                            m->name);
            return 1;
        }
        if (m->epromVersion >= kMinEprom && m->epromVersion <= kMaxEprom) ++valid;
    }
    if (IN_Hardware.quietstepSystem >= 2 && valid != all.count) {
        UTL_iPrintError("ERROR: Mismatched EPROMs found in the Quietstep Chassis.\n");
        UTL_iPrintError("       EPROMS detected:\n");
        // Lists every motor, including those in range, so the odd one can be spotted by
        // comparison.
        for (int i = 0; i < all.count; ++i)
            UTL_iPrintError("          %s motor has version %.2lf\n", all.motors[i]->name,
                            all.motors[i]->epromVersion);
        UTL_iPrintError("       Note: Qstep2 EPROMS are between %.2f and %.2f\n", kMinEprom,
                        kMaxEprom);
        return 1;
    }
    return 0;
}

// Brings the system up in a fixed order: optional currents, open, currents again, per-motor
// settings, limit switches off, then the low-level and encoder steps for real hardware. Returns 0
// when all of it worked and 1 at the first step that stops it. Failures from QS_iOpen onward also
// close the library, so a new failure path below that point should return through fail_closed or
// steps_failure.
int QS_iStartMotorSystem() {
    HardwareConfig& h = IN_Hardware;
    MotorInfo* const* all = h.allList.motors;
    int n = h.allList.count;
    int type = h.quietstepSystem;
    UTL_iPrintMessage("Initializing Quietstep %d system...\n", type);
    // Emulation is treated as type 0 from here on, after the message above has shown the
    // configured number. Only this local copy changes; QS_iApplyMotorSettings reads the configured
    // number itself.
    if (h.emulated) type = 0;
    if (g_controller.presetCurrents && type >= 2) {
        if (verbose()) UTL_iPrintMessage("Pre-setting Quietstep motor currents...\n");
        // The library has not been opened yet at this point, so a failure returns plainly instead
        // of through fail_closed.
        if (QS_iWriteSteppingCurrent(all, n) != 0 || QS_iWriteHoldingCurrent(all, n) != 0) return 1;
    }
    if (verbose()) {
        UTL_iPrintMessage("Initializing the Quietstep software library...\n");
        if (g_controller.verbosity == 3) UTL_iPressAnyKey(1);
    }
    if (QS_iOpen() != 0) {
        const char* text =
            "ERROR: unable to initialize the Quietstep system.\nIs the Quietstep "
            "Chassis on?\n";
        UTL_iPrintError("%s", text);
        // The same text is printed and queued as event 501, so the two reports stay identical.
        COM_iQueueEvent(501, 0, text, 0);
        return fail_closed();
    }
    if (type > 1) {
        if (verbose()) UTL_iPrintMessage("Resetting Quietstep motor currents...\n");
        if (QS_iWriteSteppingCurrent(all, n) != 0 || QS_iWriteHoldingCurrent(all, n) != 0)
            return fail_closed();
    }
    if (QS_iApplyMotorSettings(all, n) != 0) {
        UTL_iPrintError("ERROR: unable to set Quietstep motor values.\n");
        return fail_closed();
    }
    if (QS_iEnableLimitSwitches(all, n, 0) != 0) {
        UTL_iPrintError("ERROR: unable to turn off limit switches.\n");
        return fail_closed();
    }
    // Without real hardware, encoders and polling are switched off in the shared controller state
    // and the counts per revolution are cleared, so later readers of these fields see a system
    // without encoders. None of the low-level writes in the other branch are made.
    if (type == 0) {
        g_controller.useEncoders = 0;
        g_controller.motorPolling = 0;
        for (int i = 0; i < n; ++i) all[i]->encoderCountsPerRev = 0;
    } else {
        if (verbose())
            UTL_iPrintMessage(
                "Setting low-level Quietstep parameters (backporch, microsteps, etc)...\n");
        if (QS_iWriteMicrosteps(all, n) != 0 || QS_iEnableBackporch(all, n) != 0 ||
            QS_iEnableExtBackporch(all, n) != 0 || QS_iWriteExtBackporch(all, n) != 0)
            return fail_closed();
        // Runs before motor steps and encoder counts are written, so a chassis with unacceptable
        // versions is turned away before it receives them.
        if (QS_iCheckEproms() != 0) {
            const char* text = "ERROR: unable to initialize Qstepmover system.\n";
            UTL_iPrintError("%s", text);
            QS_iClose();
            COM_iQueueEvent(500, 0, text, 0);
            UTL_iPressAnyKey(1);
            return fail_closed();
        }
        if (QS_iWriteMotorSteps(all, n) != 0)
            return steps_failure("ERROR: unable to set the number of motor steps.\n");
        if (g_controller.useEncoders) {
            // The counts per step are either written from the configuration or determined by the
            // library call; both paths then go through the consistency check in the loop below.
            if (!g_controller.readEncoderCounts) {
                if (QS_iWriteEncoderCounts(all, n) != 0)
                    return steps_failure(
                        "ERROR: unable to set the number of encoder counts per step.\n");
                if (verbose()) UTL_iPressAnyKey(1);
            } else if (QS_iDetermineEncoderCounts(all, n) != 0) {
                return steps_failure(
                    "ERROR: unable to determine the number of encoder counts per step.\n");
            }
            if (QS_iWriteMotorSteps(all, n) != 0)
                return steps_failure("ERROR: unable to set the number of motor steps.\n");
            for (int i = 0; i < n; ++i) {
                MotorInfo* m = all[i];
                MotorInfo* one[1] = {m};
                // Counts per revolution decide each motor's fate: nonzero means check, enable and
                // reset its encoder, zero means disable it.
                if (m->encoderCountsPerRev != 0) {
                    if (g_controller.verbosity == 2)
                        UTL_iPrintMessage(
                            "Checking for consistency between encoder counts and motor steps "
                            "(#%d)...\n",
                            i);
                    // A mismatch or a failed enable is only noted here, so the remaining steps
                    // still run and one start-up can report several problems for this motor. A
                    // failed reset returns at once.
                    bool failed = false;
                    // The division drops any remainder: 4000 counts and 200 steps per revolution
                    // expect 20 counts per step, and so do 4100 counts. A step count of zero or
                    // below gives -1 instead of a division by zero, which no ordinary count can
                    // match.
                    long expected = m->stepsPerRevolution > 0
                                        ? m->encoderCountsPerRev / m->stepsPerRevolution
                                        : -1;
                    if (m->encoderCountsPerStep != expected) {
                        UTL_iPrintError("ERROR: the %s motor's encoder counts (%d) and\n", m->name,
                                        static_cast<int>(m->encoderCountsPerRev));
                        UTL_iPrintError("       motor steps per rev (%d) are inconsistent\n",
                                        m->stepsPerRevolution);
                        UTL_iPrintError(
                            "       with the number of measured encoder counts per step (%d).\n",
                            m->encoderCountsPerStep);
                        failed = true;
                    }
                    if (QS_iEnableEncoders(one, 1, 1) != 0) {
                        UTL_iPrintError("ERROR: unable to enable encoder on %s motor.\n", m->name);
                        failed = true;
                    }
                    if (QS_iResetEncoders(one, 1) != 0) {
                        UTL_iPrintError("ERROR: unable to reset encoder on %s motor.\n", m->name);
                        return fail_closed();
                    }
                    if (failed) return fail_closed();
                } else {
                    // The warning depends on verbosity, but the encoder is disabled either way.
                    if (verbose())
                        UTL_iPrintError(
                            "WARNING: disabling encoder on %s motor. Encoder counts per rev=%d\n",
                            m->name, static_cast<int>(m->encoderCountsPerRev));
                    if (QS_iEnableEncoders(one, 1, 0) != 0) {
                        UTL_iPrintError("ERROR: unable to disable encoders.\n");
                        return fail_closed();
                    }
                }
            }
        }
    }
    if (g_controller.verbosity == 3) {
        UTL_iPrintMessage("Finished with Quietstep chassis initialization...\n");
        UTL_iPressAnyKey(1);
    }
    return 0;
}

}  // extern "C"
