// Full-step motors over the stage-motor library, and their emulation.

#include "mc770/fullstep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "mc770/cfg.h"
#include "mc770/controller.h"
#include "qs32/qs32.h"

namespace {

int verbosity() {
    return g_controller.verbosity;
}

constexpr double kStatusSilence = 10.0;  // seconds without a status before a wait gives up
// No move of these mechanisms takes this long: a wait past it stops the motor.
constexpr double kMoveLimit = 300.0;
// What the configuration may ask of a motor: steps per revolution, and a
// homing move in its own units.
constexpr int kMaxStepsPerRevolution = 100000;
constexpr double kMaxHomingMove = 100000.0;

// Uses the steady clock, so setting the system time can neither cut short nor stretch the timeouts
// in wait_for_move.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Values that fail their check are reported and the field keeps what it held before the call, so
// reading goes on with the remaining keys.
void FullStepMotorConfig::read(const std::string& section) {
    CFG_Section s(CFG_GetConfigFileName(), section);
    motorNumber = s.read_int("Motor Number", 0);
    // 0 doubles as "key absent". A number found under the older key is moved to the new one in the
    // configuration file itself, so this read can modify that file.
    if (motorNumber == 0) {
        int old = s.read_int("Quietstep Channel Number", -1);
        if (old != -1) {
            motorNumber = old;
            s.remove_key("Quietstep Channel Number");
            s.write_int("Motor Number", old);
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "channel-%02d", motorNumber);
    name = text;
    double distance = s.read_double("Distance Per Revolution", 1.0);
    // A negative distance is accepted: it makes step counts fall as positions rise, and the limit
    // setters swap sides for it.
    if (!std::isfinite(distance) || distance == 0.0)
        UTL_iPrintError(
            "CONFIG ERROR: [%s] \"Distance Per Revolution\" must be a number other "
            "than 0.\n",
            section.c_str());
    else
        distancePerRevolution = distance;
    int steps = 0;
    int rc = CFG_iReadIntInRange(CFG_GetConfigFileName(), section.c_str(), "Steps per Revolution",
                                 &steps, -kMaxStepsPerRevolution, kMaxStepsPerRevolution, 0);
    if (rc == CFG_OUT_OF_RANGE) {
        // reported; the motor keeps its steps
    } else if (steps == 0) {
        UTL_iPrintError("CONFIG ERROR: [%s] \"Steps per Revolution\" must not be 0.\n",
                        section.c_str());
    } else {
        stepsPerRevolution = steps;
    }
    // The defaults depend on distancePerRevolution, so that key has to be handled first. They span
    // 8388608 revolutions each way; from 256 steps per revolution up, that exceeds an int and
    // to_steps saturates.
    minimumPosition = s.read_double("Minimum Position", -8388608.0 * distancePerRevolution);
    maximumPosition = s.read_double("Maximum Position", 8388608.0 * distancePerRevolution);
    homingMove = s.read_double_in("Homing Move", 1.0, -kMaxHomingMove, kMaxHomingMove);
    encoderCountsPerRevolution = s.read_int("Encoder Counts per Revolution", 0);
    homingPosition = s.read_double("Homing Position", 0.0);
    lmcValue = s.read_double("LMC Value", 0.0);
}

// Both divisors, distance and steps, must be nonzero here; FullStepMotorConfig::read turns zeros
// away. The wait can throw MoveError, so construction can fail that way.
FullStepMotor::FullStepMotor(const std::string& name, const FullStepMotorConfig& config)
    : name_(name),
      motorNumber_(config.motorNumber),
      distancePerRevolution_(config.distancePerRevolution),
      stepsPerRevolution_(config.stepsPerRevolution) {
    double scale = stepsPerRevolution_ / distancePerRevolution_;
    double a = config.minimumPosition * scale, b = config.maximumPosition * scale;
    // A negative scale turns the configured minimum into the larger step count. Sorting the pair
    // keeps the range tests in status() and move_steps() valid for either sign.
    emulatedMinimum_ = std::fmin(a, b);
    emulatedMaximum_ = std::fmax(a, b);
    wait_for_move();
    if (emulated()) return;
    qs_write_motor_steps(motorNumber_, stepsPerRevolution_);
    qs_write_system_gain(motorNumber_, static_cast<double>(stepsPerRevolution_));
    double p = 0.0;
    qs_read_position(motorNumber_, &p);
    // Seeds target_ with where the motor really is, because move_to compares the new target with
    // it to find the direction of the first move.
    target_ = static_cast<int>(std::ceil(p));
}

int FullStepMotor::to_steps(double position) const {
    // Saturates: no position converts past the int range (NaN gives 0).
    const double steps = std::ceil(stepsPerRevolution_ * position / distancePerRevolution_);
    if (!(steps == steps)) return 0;
    // Clamping comes before the cast because converting an out-of-range double to int is undefined
    // behaviour.
    return static_cast<int>(std::clamp(steps, -2147483647.0, 2147483647.0));
}

double FullStepMotor::to_position(int steps) const {
    return steps * distancePerRevolution_ / stepsPerRevolution_;
}

// Positive whatever the signs of distance and steps. The homing methods therefore carry their
// direction separately, in d.
double FullStepMotor::step_size() const {
    return std::fabs(to_position(1));
}

void FullStepMotor::DumpStatus() {
    // Labels and bits are paired by index and are not in numeric order at the end (0x100 comes
    // last). A new entry must go at the same place in both tables, and the loop count of 11 must
    // follow.
    static const char* const kLabels[] = {"Left Limit,",      "Right Limit,",  "Emergency stop,",
                                          "Abs Left,",        "Middle Limit,", "Abs Right,",
                                          "Index Switch,",    "Move length,",  "Encoder Error,",
                                          "Reset interlock,", "Motor Parked,"};
    static const int kBits[] = {0x002, 0x004, 0x008, 0x010, 0x020, 0x040,
                                0x080, 0x200, 0x400, 0x800, 0x100};
    UTL_iPrintError("DumpStatus Called channel(%d)\n", motorNumber_);
    int s = status();
    std::string line;
    for (int i = 0; i < 11; ++i)
        if (s & kBits[i]) line += kLabels[i];
    UTL_iPrintError("  status: 0x%x (%s)\n", s, line.c_str());
    // Printed as a raw step count, for emulated and real motors alike, without conversion by
    // to_position.
    double p = emulatedPosition_;
    if (!emulated()) qs_read_position(motorNumber_, &p);
    UTL_iPrintError("  position: %f\n", p);
}

int FullStepMotor::enable_encoder(bool on) {
    if (emulated()) return 0;
    int rc = qs_enable_encoder(motorNumber_, on ? 1 : 0);
    if (rc != 0 && verbosity() >= 1)
        UTL_iPrintError("Failed to %s encoder on %s", on ? "enable" : "disable\n", name_.c_str());
    return rc;
}

int FullStepMotor::set_encoder_counts(int counts_per_revolution) {
    if (emulated()) return 0;
    // The library is given whole counts per step, so a remainder is dropped: 4000 counts over 200
    // steps gives 20, and 500 over 200 gives 2.
    int per_step = stepsPerRevolution_ ? counts_per_revolution / stepsPerRevolution_ : 0;
    int rc = qs_write_encoder_counts(motorNumber_, per_step);
    if (rc != 0 && verbosity() >= 1)
        UTL_iPrintError("Failed to set encoder counts on %s to %d\n", name_.c_str(), per_step);
    return rc;
}

int FullStepMotor::reset_encoder() {
    int result = 1;
    if (!emulated()) {
        // Tries up to six times, until the encoder error bit 0x400 reads clear. The return code is
        // that of the attempt after which it cleared; if it stays set, the result remains 1.
        for (int attempt = 0; attempt < 6; ++attempt) {
            int rc = qs_reset_encoder(motorNumber_);
            int s = 0;
            if (qs_read_status(motorNumber_, &s) != 0) s = 0;
            if (!(s & 0x400)) {
                result = rc;
                break;
            }
            UTL_iPrintError(
                "FullStepMotor::reset_encoder: retry qs_reset_encoder %d status %d,0x%x\n", attempt,
                rc, s);
        }
    }
    if (result != 0 && verbosity() >= 1)
        UTL_iPrintError("Failed to reset encoder on %s\n", name_.c_str());
    // Forgets the outcome of the last move. move_to refuses to start while bit 1 is set, so the
    // homing methods must come through here after running into a stop.
    moveResult_ = 0;
    return result;
}

int FullStepMotor::set_limit_switches(int mask) {
    if (emulated()) {
        // In emulation the mask enables nothing; move_steps uses it to choose which kind of stop
        // to report at the end of the range.
        emulatedLimitMask_ = mask;
        return 0;
    }
    return qs_enable_limit_switches(motorNumber_, mask);
}

int FullStepMotor::status() {
    int s = 0;
    if (emulated()) {
        // An emulated motor reports just its range ends, 4 at the minimum and 2 at the maximum.
        // The moving bit 0x001 is never set, which is what ends the loop in wait_for_move.
        s = emulatedPosition_ <= emulatedMinimum_   ? 4
            : emulatedPosition_ >= emulatedMaximum_ ? 2
                                                    : 0;
    } else if (qs_read_status(motorNumber_, &s) != 0) {
        s = 0;
    }
    if (s != lastStatus_ && verbosity() >= 2)
        UTL_iPrintMessage("Motor %s status changed to 0x%X\n", name_.c_str(), s);
    lastStatus_ = s;
    return s;
}

// Renames the present location without moving the motor. target_ changes too, so the next move_to
// works out its direction in the new coordinates.
int FullStepMotor::set_position(double position) {
    target_ = to_steps(position);
    if (emulated()) {
        emulatedPosition_ = target_;
        return 0;
    }
    return qs_write_position(motorNumber_, target_);
}

int FullStepMotor::set_min_position(double position) {
    int s = to_steps(position);
    // Keeps the limit without the LMC offset, since update_move_state compares it with the
    // position where a move stopped.
    minimumLimit_ = s;
    if (emulated()) return 0;
    // A move may overshoot by lmcOffset_, so the controller's limit is widened when the offset
    // points outward: a minimum of -100 with offset -5 becomes -105, with offset 5 it stays -100.
    // The offset must therefore be set before the limits.
    int o = s + lmcOffset_;
    // With a negative distance the lowest position is the highest step count, so the minimum
    // becomes the right-hand limit.
    if (distancePerRevolution_ >= 0) return qs_write_absleft(motorNumber_, std::min(s, o));
    return qs_write_absright(motorNumber_, std::max(s, o));
}

int FullStepMotor::set_max_position(double position) {
    int s = to_steps(position);
    maximumLimit_ = s;
    if (emulated()) return 0;
    int o = s + lmcOffset_;
    if (distancePerRevolution_ >= 0) return qs_write_absright(motorNumber_, std::max(s, o));
    return qs_write_absleft(motorNumber_, std::min(s, o));
}

// moveResult_ is 0 for a normal end, 1 for an encoder error, 2 for a stop short of the target and
// 4 for a stop exactly on a software limit. errorMask_ picks which of these throw; homing changes
// it from phase to phase.
void FullStepMotor::check() {
    if (errorMask_ & moveResult_) throw MoveError();
}

// Digests one status word: 0x001 means still moving, 0x200 that the move was cut short. Both
// moving_ and moveResult_ are stored before check() may throw, so a caller that catches MoveError
// can still inspect them.
void FullStepMotor::update_move_state(int s) {
    moving_ = (s & 0x001) != 0;
    if (!(s & 0x200)) {
        moveResult_ = 0;
    } else {
        double p = 0.0;
        if (!emulated()) qs_read_position(motorNumber_, &p);
        // The requested target was not reached, so the actual position replaces it; otherwise the
        // next direction test in move_to would start from a place the motor never got to.
        target_ = static_cast<int>(std::ceil(p));
        if (s & 0x400) {
            moveResult_ = 1;
            if (!emulated()) qs_stop(motorNumber_);
        } else {
            moveResult_ = target_ != minimumLimit_ && target_ != maximumLimit_ ? 2 : 4;
        }
    }
    check();
}

// An emulated move completes at once. Past the range it halts at the nearer end and reports 1,
// like a hard stop, when no limit switches are enabled, or 2, like a switch, when some are.
int FullStepMotor::move_steps(int k) {
    if (emulated()) {
        if (k >= emulatedMinimum_ && k <= emulatedMaximum_) {
            emulatedPosition_ = k;
        } else {
            emulatedPosition_ = k < emulatedMinimum_ ? emulatedMinimum_ : emulatedMaximum_;
            target_ = static_cast<int>(emulatedPosition_);
            moveResult_ = emulatedLimitMask_ == 0 ? 1 : 2;
        }
        return 0;
    }
    return qs_move_absolute(motorNumber_, k);
}

// Starts a move and returns without waiting for it. Where an LMC offset applies, this is just the
// first leg; the second is sent from wait_for_move, so the motor rests at the requested position
// after that call.
void FullStepMotor::move_to(double position) {
    wait_for_move();
    // An encoder error not yet cleared by reset_encoder blocks new moves: it throws if errorMask_
    // includes 1, otherwise the request is dropped silently.
    if (moveResult_ & 1) {
        check();
        return;
    }
    int s = to_steps(position);
    // The product is positive when the move runs the same way as the offset. From 100 with offset
    // 5, a move to 150 goes to 155 first and then back to 150, while a move to 60 goes directly.
    // Either way the final approach is against the offset.
    if (lmcOffset_ != 0 && static_cast<long>(s - target_) * lmcOffset_ > 0) {
        lmcPending_ = true;
        if (verbosity() >= 2)
            UTL_iPrintMessage("Adding LMC offset of %f\n", to_position(lmcOffset_));
    }
    target_ = s;
    int k = s + (lmcPending_ ? lmcOffset_ : 0);
    if (verbosity() >= 2) UTL_iPrintMessage("Moving %s to %.3f\n", name_.c_str(), to_position(k));
    if (move_steps(k) != 0) UTL_iPrintError("Error calling qs_move_absolute\n");
    // Status 1 marks the motor as moving and clears the old result. For motor number 0 this is
    // skipped, which preserves the result move_steps has just stored.
    if (motorNumber_ > 0) update_move_state(1);
}

// Runs the inner loop once for the move in progress and, if an LMC leg is pending, once more for
// that leg. Each leg gets its own time limit. Besides the two timeouts, update_move_state may
// throw from here.
void FullStepMotor::wait_for_move() {
    while (true) {
        if (moving_) {
            if (verbosity() >= 2) UTL_iPrintMessage("Waiting for %s\n", name_.c_str());
            double last_ok = now_seconds();
            const double started = last_ok;
            while (moving_) {
                if (now_seconds() - started > kMoveLimit) {
                    if (!emulated()) qs_stop(motorNumber_);
                    // Both flags are cleared before throwing, so a later call neither waits for
                    // this move again nor sends its second leg. This throw does not depend on
                    // errorMask_.
                    moving_ = false;
                    lmcPending_ = false;
                    UTL_iPrintError("FullStepMotor: %s motor still moving after %.0f s, stopped.\n",
                                    name_.c_str(), kMoveLimit);
                    throw MoveError();
                }
                int s = 0;
                if (emulated()) {
                    s = status();
                } else if (qs_read_status(motorNumber_, &s) != 0) {
                    // No status is not "idle": give up only after a silence.
                    double silent = now_seconds() - last_ok;
                    if (silent < kStatusSilence) {
                        usleep(10000);
                        continue;
                    }
                    qs_stop(motorNumber_);
                    moving_ = false;
                    lmcPending_ = false;
                    UTL_iPrintError("FullStepMotor: no status from %s motor for %.0f s.\n",
                                    name_.c_str(), silent);
                    throw MoveError();
                } else {
                    last_ok = now_seconds();
                    if (s != lastStatus_ && verbosity() >= 2)
                        UTL_iPrintMessage("Motor %s status changed to 0x%X\n", name_.c_str(), s);
                    lastStatus_ = s;
                }
                update_move_state(s);
            }
        }
        if (!lmcPending_) return;
        lmcPending_ = false;
        // If the first leg was cut short, target_ is already the place where it stopped, and no
        // second leg is sent.
        if (moveResult_ != 0) return;
        if (verbosity() >= 2)
            UTL_iPrintMessage("LMC move for %s to %f\n", name_.c_str(), to_position(target_));
        move_steps(target_);
        // An emulated move_steps has already arrived, so there is nothing to wait for on the next
        // pass.
        moving_ = !emulated();
    }
}

// Before homing the coordinates mean nothing, so the configured limits could block the search.
// With h = 2 at position 3, the limits become -17 and 23. The homing methods put the configured
// ones back when they succeed.
void FullStepMotor::widen_limits(double h) {
    double p = position();
    set_min_position(p - 10 * std::fabs(h));
    set_max_position(p + 10 * std::fabs(h));
}

// Makes the present location the homing position. Without an encoder a stall cannot be seen, so
// the stop is taken as reached; with one, a missing stall fails the homing unless the motor number
// is 0. The encoder is left off, and callers turn it on again after backing away.
bool FullStepMotor::settle_at_hard_stop(const FullStepMotorConfig& cfg, bool enc, bool stopped,
                                        int steps) {
    if (!enc) {
        if (verbosity() == 1) UTL_iPrintMessage("Assuming hard stop has been reached.\n");
    } else if (!stopped) {
        UTL_iPrintError("Did not find hard stop during 1-step moves while homing %s\n",
                        name_.c_str());
        UTL_iPrintError("    pos=%f status=0x%X\n", position(), lastStatus_);
        if (motorNumber_ != 0) return false;
    } else if (verbosity() == 1) {
        UTL_iPrintMessage("Found hard stop at %7.3f after %d steps\n", position(), steps);
    }
    reset_encoder();
    enable_encoder(false);
    if (verbosity() == 1) UTL_iPrintMessage("Resetting position to %7.3f\n", cfg.homingPosition);
    set_position(cfg.homingPosition);
    return true;
}

// Finds the stop twice: one long move into it, then, after backing off eight steps in two moves,
// single steps until the encoder reports a stall. That second contact defines the homing position.
// Returns 0 on success and 1 on failure, and may also throw MoveError.
int FullStepMotor::home_to_hard_stop(const FullStepMotorConfig& cfg) {
    // d is the direction towards the stop, so subtracting a multiple of d moves away from it. A
    // homing move of 0 counts as negative.
    double h = cfg.homingMove, d = h > 0 ? 1.0 : -1.0;
    bool enc = cfg.encoderCountsPerRevolution > 0;
    // Running into the stop raises an encoder error on purpose, so bit 1 must not throw yet.
    // Ending on a software limit does.
    errorMask_ = 4;
    set_encoder_counts(cfg.encoderCountsPerRevolution);
    enable_encoder(enc);
    reset_encoder();
    widen_limits(h);
    double p0 = position();
    if (verbosity() == 1) {
        UTL_iPrintMessage("Homing %s motor.  Initial position = %7.3f\n", name_.c_str(), p0);
        UTL_iPrintMessage("Moving to %7.3f\n", p0 + h);
    }
    move_to(p0 + h);
    wait_for_move();
    if (verbosity() == 2)
        UTL_iPrintMessage("Move complete: pos=%f status=0x%X\n", position(), lastStatus_);
    if (enc && !(moveResult_ & 1)) {
        UTL_iPrintError("Did not find hard stop when homing %s motor.\n", name_.c_str());
        if (motorNumber_ != 0) return 1;
    }
    reset_encoder();
    enable_encoder(false);
    // The routine backs off eight steps, so the configured travel must hold at least that many.
    // With a step of 0.005, a travel of 0.0325 is 6.5 steps, cut to 6, and is refused.
    if (static_cast<long>(std::fabs((cfg.maximumPosition - cfg.minimumPosition) / step_size())) <
        8) {
        UTL_iPrintError("Move out of range.\n");
        return 1;
    }
    double t = position() - 4 * step_size() * d;
    if (verbosity() == 2) UTL_iPrintMessage("Backing off %d steps to %7.3f.\n", 4, t);
    move_to(t);
    wait_for_move();
    reset_encoder();
    enable_encoder(enc);
    // Moving away from the stop should meet no resistance, so for this move an encoder error is a
    // real failure and throws.
    errorMask_ = 1;
    if (verbosity() == 2)
        UTL_iPrintMessage("Encoder check: moving %d steps away from (%7.3f).\n", 4, position());
    t = position() - 4 * step_size() * d;
    move_to(t);
    wait_for_move();
    reset_encoder();
    errorMask_ = 4;
    if (verbosity() == 2)
        UTL_iPrintMessage("At %7.3f.  Advancing by 1 steps (%7.3f).\n", position(),
                          step_size() * d);
    int steps = 0;
    bool stopped = false;
    // The stop is expected about eight steps ahead, and 32 leaves a margin. Without an encoder the
    // loop runs to its end, pressing the motor against the stop.
    for (; steps < 32; ++steps) {
        t += step_size() * d;
        move_to(t);
        wait_for_move();
        if (moveResult_ & 1) {
            stopped = true;
            break;
        }
    }
    if (!settle_at_hard_stop(cfg, enc, stopped, steps)) return 1;
    if (verbosity() == 2)
        UTL_iPrintMessage("Backing off %d steps away from hard stop to remove torsion.\n", 4);
    move_to(position() - 4 * step_size() * d);
    wait_for_move();
    reset_encoder();
    enable_encoder(enc);
    // The offset goes first because both limit setters add it in.
    set_lmc_offset(cfg.lmcValue);
    set_min_position(cfg.minimumPosition);
    set_max_position(cfg.maximumPosition);
    errorMask_ = 1;
    return 0;
}

// Goes to the stop by single steps from the start, with no long move, then checks the encoder by
// moving away and back.
int FullStepMotor::home_by_single_steps(const FullStepMotorConfig& cfg) {
    double h = cfg.homingMove, d = h > 0 ? 1.0 : -1.0;
    bool enc = cfg.encoderCountsPerRevolution > 0;
    errorMask_ = 4;
    set_encoder_counts(cfg.encoderCountsPerRevolution);
    enable_encoder(enc);
    reset_encoder();
    widen_limits(h);
    double p0 = position();
    if (verbosity() == 1) {
        UTL_iPrintMessage("Homing %s motor.  Initial position = %7.3f\n", name_.c_str(), p0);
        UTL_iPrintMessage("Moving to %7.3f\n", p0 + h);
    }
    // A bound on the search: a homing move of 1.0 with steps of 0.005 gives n = 200, hence at most
    // 199 single moves.
    int n = static_cast<int>(std::fabs(h / step_size()));
    int i = 1;
    bool stopped = false;
    for (; i < n; ++i) {
        // Computed from p0 each time, so rounding errors do not add up over many steps.
        move_to(p0 + i * step_size() * d);
        wait_for_move();
        if (moveResult_ & 1) {
            stopped = true;
            break;
        }
    }
    if (!settle_at_hard_stop(cfg, enc, stopped, i)) return 1;
    if (static_cast<long>(std::fabs((cfg.maximumPosition - cfg.minimumPosition) / step_size())) <
        8) {
        UTL_iPrintError("Move out of range.\n");
        return 1;
    }
    if (verbosity() == 2)
        UTL_iPrintMessage("Backing off %d steps away from hard stop to remove torsion.\n", 4);
    move_to(position() - 4 * step_size() * d);
    wait_for_move();
    reset_encoder();
    enable_encoder(enc);
    errorMask_ = 1;
    double q = position();
    if (verbosity() == 2)
        UTL_iPrintMessage("Encoder check: moving %d steps away from (%7.3f).\n", 4, q);
    // From here an encoder error throws out of move_to or wait_for_move, so reaching the return
    // move means the check succeeded.
    move_to(q - 4 * step_size() * d);
    wait_for_move();
    if (verbosity() == 2)
        UTL_iPrintMessage("Encoder check passed, moving back to HP + %d steps.\n", 4);
    move_to(q);
    wait_for_move();
    set_lmc_offset(cfg.lmcValue);
    set_min_position(cfg.minimumPosition);
    set_max_position(cfg.maximumPosition);
    return 0;
}

// Drives into a limit switch, then steps back until the switch releases; the release point becomes
// the homing position. errorMask_ is used as found, so if it includes 1 an encoder error throws
// before the test after the move.
int FullStepMotor::home_to_limit(const FullStepMotorConfig& cfg, int mask) {
    double h = cfg.homingMove, d = h > 0 ? 1.0 : -1.0;
    bool enc = cfg.encoderCountsPerRevolution != 0;
    if (enc) {
        enable_encoder(true);
        set_encoder_counts(cfg.encoderCountsPerRevolution);
        reset_encoder();
    }
    set_limit_switches(mask);
    widen_limits(h);
    if (verbosity() == 1) UTL_iPrintMessage("Limit set=0x%X, status=0x%X\n", mask, status());
    double p0 = position();
    if (verbosity() == 1) {
        UTL_iPrintMessage("Homing %s motor.  Initial position = %7.3f\n", name_.c_str(), p0);
        UTL_iPrintMessage("Moving to %7.3f\n", p0 + h);
    }
    move_to(p0 + h);
    wait_for_move();
    if (verbosity() == 1)
        UTL_iPrintMessage("Move complete: pos=%f status=0x%X\n", position(), lastStatus_);
    if (enc && (moveResult_ & 1)) {
        UTL_iPrintError("Encoder error encountered while homing %s motor.\n", name_.c_str());
        if (motorNumber_ != 0) return 1;
    } else if ((mask & limits_hit()) == 0) {
        UTL_iPrintError("Limit not found while homing %s motor.\n", name_.c_str());
        return 1;
    } else if (verbosity() == 1) {
        UTL_iPrintMessage("Motor %s has reached limit.\n", name_.c_str());
    }
    // The motor now sits on the switch, which must not stop the moves that back it out.
    set_limit_switches(0);
    if (verbosity() == 1)
        UTL_iPrintMessage("Setting %s Limit set=0x%X, status=0x%X\n", name_.c_str(), 0, status());
    if (verbosity() == 1) {
        UTL_iPrintMessage("Backing out of limit switch by single steps\n");
        UTL_iPrintMessage("At %7.3f.  Retracting by single steps (%7.3f).\n", position(),
                          -step_size() * d);
    }
    double t = position();
    int steps = 0;
    bool out = false;
    for (; steps < 300; ++steps) {
        t -= step_size() * d;
        if (verbosity() == 1) UTL_iPrintMessage("Moving to %7.3f\n", t);
        move_to(t);
        wait_for_move();
        if (moveResult_ & 1) {
            UTL_iPrintError("Encoder error during single-step moves while homing %s motor.\n",
                            name_.c_str());
            return 1;
        }
        // The first step at which none of the switches in mask is active is the homing point, so
        // its precision is one step.
        if ((mask & limits_hit()) == 0) {
            out = true;
            break;
        }
    }
    if (!out) {
        UTL_iPrintError(
            "Did not move out of limit switch after %d steps during single-step moves while homing "
            "%s\n",
            300, name_.c_str());
        UTL_iPrintError("    pos=%f status=0x%X\n", position(), lastStatus_);
        return 1;
    }
    if (verbosity() == 1)
        UTL_iPrintMessage("Found homing position at %7.3f after %d steps\n", position(), steps);
    reset_encoder();
    if (verbosity() == 1) UTL_iPrintMessage("Resetting position to %7.3f\n", cfg.homingPosition);
    set_position(cfg.homingPosition);
    // No wait follows here: the motor may still be travelling to 0 on return, and the next move_to
    // or wait_for_move waits for it.
    move_to(0.0);
    set_lmc_offset(cfg.lmcValue);
    set_min_position(cfg.minimumPosition);
    set_max_position(cfg.maximumPosition);
    // Turns the switches back on, now that the motor has left the one it was homed on.
    set_limit_switches(mask);
    return 0;
}
