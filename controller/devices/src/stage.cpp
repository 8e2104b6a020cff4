// The stage commands, the stage's start-up and its retract (see stage.h).

#include "mc770/stage.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/qs.h"

// Caches the real and virtual position and the limits of X, Y and Z for the stage commands.
// STG_iUpdatePosition refreshes it: motors are read, the axis records are copied, and all three
// stage values are converted to virtual ones together. Absolute moves start from these virtual
// positions, convert the target back to stage coordinates and check it against the soft limits in
// the axis records before any motor is commanded. The limits written here stand only until
// refresh_limits copies the records' own. The rest of the code finds the reference position of
// each axis at start-up and retracts the stage.
StageAxisRecord STG_Axes[3] = {
    {0.0, 0.0, -12500.0, 12500.0, 25000.0},
    {0.0, 0.0, -12500.0, 12500.0, 25000.0},
    {0.0, 0.0, -12500.0, 12500.0, 25000.0},
};

namespace {

constexpr int kArgChar = 0;
// The type code and the out pointer of COM_iGetArgument belong together: an integer goes through
// the first pointer and a double through the second, with the other one null.
constexpr int kArgInt = 1;
constexpr int kArgDouble = 2;
// A letter's place in this string is its axis index, used for STG_Axes, axis_list and axis_record
// alike.
constexpr const char kAxisLetters[] = "XYZ";

int g_lmcMode = 0;

HardwareConfig& hw() {
    return IN_Hardware;
}
// Gives the motors that are commanded for an axis, while axis_record gives the record its position
// and limits are read from. An index other than 0 or 1 selects Z, so callers must keep to 0..2.
MotorList& axis_list(int a) {
    return a == 0 ? hw().xList : a == 1 ? hw().yList : hw().zList;
}
MotorInfo* axis_record(int a) {
    return a == 0 ? &hw().x : a == 1 ? &hw().y : &hw().z;
}
MotorList& stage_list() {
    return hw().stageList;
}
bool verbose() {
    return g_controller.verbosity != 0;
}

// ---- arguments ----
bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    // An empty argument, or one that begins with a semicolon or a backslash, counts as missing.
    // The count is tested first, so no argument past the end is looked at.
    return c != '\0' && c != ';' && c != '\\';
}
bool arg_double(int n, double* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgDouble, nullptr, v, nullptr, 0) == 0;
}
bool arg_int(int n, int* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgInt, v, nullptr, nullptr, 0) == 0;
}
// Missing and unreadable both give 0, which the callers take as the option being off.
int optional_int(int n) {
    int v = 0;
    if (!arg_int(n, &v)) v = 0;
    return v;
}
// The axis letter of argument 0: 1 when missing, else 0 with *axis -1 for an
// unknown letter.
int arg_axis(char* letter, int* axis) {
    if (!has_arg(0)) return 1;
    *letter = COM_Command.args[0][0];
    // The search is case-sensitive, so a small x is an unknown axis. strchr also matches the
    // terminating zero, which is why the next line tests the letter as well.
    const char* p = std::strchr(kAxisLetters, *letter);
    *axis = (*letter != '\0' && p) ? static_cast<int>(p - kAxisLetters) : -1;
    return 0;
}

// ---- replies ----
void reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}
// Answers the client only, whereas printed also puts the text on the console; both set status -1.
void refuse(const char* text) {
    reply(-1, text);
}
void printed(const char* text) {
    UTL_iPrintError("%s", text);
    reply(-1, text);
}
void ack() {
    reply(0, "");
    COM_Reply.afterReply = 0;
}
// Like ack, but hands the synchronous-moves setting to afterReply; the commands that start an
// ordinary move use this form.
void ack_sync() {
    reply(0, "");
    COM_Reply.afterReply = QS_iGetSynchronousMoves();
}
// A failed stage move or stop: reported, posted and the controller ends.
void fatal(const char* text) {
    COM_Reply.status = 105;
    COM_Reply.msgClass = 1;
    COM_Reply.afterReply = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    COM_iQueueEvent(105, 1, text, 1);
    // The shutdown comes last, after the reply and the event have been filled in. Callers return 1
    // after a fatal error, while a refused command returns 0.
    IN_iShutdownController(128, 1, nullptr);
}
// When this returns true the refusal has already been written, so the caller only has to return.
bool in_motion(const char* word, bool print) {
    if (!QS_iStageInMotion()) return false;
    char text[64];
    std::snprintf(text, sizeof text, "Stage is in motion (%s).", word);
    if (print)
        printed(text);
    else
        refuse(text);
    return true;
}
// Takes effect only when the hardware has lmcReset set and the client asked for it. Callers pass 4
// for a move of Z alone and 7 for the others.
void set_pending(int use_lmc, int code) {
    if (hw().lmcReset && use_lmc) QS_vSetPendingAxisGroup(code);
}

// ---- coordinates ----
void to_stage(const double* v, double* s, int offsets) {
    QS_iConvertVirtualToStage(1, v[0], v[1], v[2], &s[0], &s[1], &s[2], offsets);
}
void to_virtual(const double* s, double* v) {
    QS_iConvertStageToVirtual(1, s[0], s[1], s[2], &v[0], &v[1], &v[2], 1);
}
void refresh_limits() {
    for (int a = 0; a < 3; ++a) {
        STG_Axes[a].minLimit = axis_record(a)->softMin;
        STG_Axes[a].maxLimit = axis_record(a)->softMax;
        STG_Axes[a].travel = axis_record(a)->fullTravel;
    }
}
void store_virtual(const double* s) {
    double v[3];
    to_virtual(s, v);
    for (int a = 0; a < 3; ++a) STG_Axes[a].virtualPosition = v[a];
}
// Both ends are allowed. NaN fails both comparisons and is therefore refused.
bool inside(int a, double target) {
    const MotorInfo* r = axis_record(a);
    return target >= r->softMin && target <= r->softMax;
}
// Commands all three axes even if one fails; or-ing the results keeps a nonzero code for the
// caller.
int move_absolute(const double* s) {
    int r = 0;
    for (int a = 0; a < 3; ++a)
        r |= QS_iMoveAbsolute(axis_list(a).motors, axis_list(a).count, s[a], 0, 0);
    return r;
}
// Leaves out axes whose distance is 1e-6 or less, so a rounding remnant of the coordinate
// conversion does not start a motor. With all set, axes with zero distance are commanded as well,
// as the timed move requires.
int move_relative(const double* d, bool all) {
    int r = 0;
    for (int a = 0; a < 3; ++a)
        if (all || std::fabs(d[a]) > 1e-6)
            r |= QS_iMoveRelative(axis_list(a).motors, axis_list(a).count, d[a], 0, 0);
    return r;
}

// ---- absolute moves ----
int abs_one(int axis) {
    static const char* const kWords[] = {"AX", "AY", "AZ"};
    static const char* const kSyntax[] = {"SYNTAX ERROR: use \"AX,dx[,use_lmc]\"\n",
                                          "SYNTAX ERROR: use \"AY,dy[,use_lmc]\"\n",
                                          "SYNTAX ERROR: use \"AZ,dz[,use_lmc]\"\n"};
    if (in_motion(kWords[axis], false)) return 0;
    double value = 0.0;
    if (!arg_double(0, &value)) {
        refuse(kSyntax[axis]);
        return 0;
    }
    int use_lmc = optional_int(1);
    // The two coordinates that are not given come from the cache, so it has to be refreshed before
    // the target is put together.
    STG_iUpdatePosition();
    double v[3] = {STG_Axes[0].virtualPosition, STG_Axes[1].virtualPosition,
                   STG_Axes[2].virtualPosition};
    v[axis] = value;
    double s[3];
    to_stage(v, s, 1);
    // One virtual axis can move several stage axes: every target is checked.
    for (int a = 0; a < 3; ++a)
        if (axis_list(a).count > 0 && !inside(a, s[a])) {
            printed("Unable to move outside of stage boundaries.\n");
            return 0;
        }
    if (move_absolute(s) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Unable to position stage (%s).\n", kWords[axis]);
        fatal(text);
        return 1;
    }
    // This acknowledges the start of the move; nothing here waits for the stage to arrive.
    ack_sync();
    set_pending(use_lmc, axis == 2 ? 4 : 7);
    return 0;
}

int abs_many(int n) {
    const char* word = n == 2 ? "AXY" : "AXYZ";
    if (in_motion(word, n == 2)) return 0;
    double v[3] = {0.0, 0.0, 0.0};
    bool ok = true;
    // Once an argument fails, the remaining ones are not parsed, and one bad value refuses the
    // whole move.
    for (int a = 0; a < n; ++a) ok = ok && arg_double(a, &v[a]);
    if (!ok) {
        printed(n == 2 ? "SYNTAX ERROR: use \"AXY,x,y[,use_lmc]\"\n"
                       : "SYNTAX ERROR: use \"AXYZ,x,y,z[,use_lmc]\"\n");
        return 0;
    }
    int use_lmc = optional_int(n);
    // AXY keeps the present virtual Z as its target. The conversion needs all three coordinates
    // and may still yield a different stage Z.
    if (n == 2) {
        STG_iUpdatePosition();
        v[2] = STG_Axes[2].virtualPosition;
    }
    double s[3];
    to_stage(v, s, 1);
    for (int a = 0; a < 3; ++a)
        if (axis_list(a).count > 0 && !inside(a, s[a])) {
            printed(n == 2 ? "Unable to move outside of XY stage boundaries.\n"
                           : "Unable to move outside of XYZ stage boundaries.\n");
            return 0;
        }
    if (move_absolute(s) != 0) {
        fatal(n == 2 ? "Unable to position stage (AXY).\n" : "Unable to position stage (AXYZ).\n");
        return 1;
    }
    ack_sync();
    set_pending(use_lmc, 7);
    return 0;
}

// ---- relative moves ----
int rel_one(int axis) {
    static const char* const kWords[] = {"RX", "RY", "RZ"};
    static const char* const kSyntax[] = {"SYNTAX ERROR: use \"RX,dx[,use_lmc]\"\n",
                                          "SYNTAX ERROR: use \"RY,dy[,use_lmc]\"\n",
                                          "SYNTAX ERROR: use \"RZ,dz[,use_lmc,use_vcoords]\"\n"};
    if (in_motion(kWords[axis], false)) return 0;
    if (!has_arg(0)) {
        printed(kSyntax[axis]);
        return 0;
    }
    double distance = 0.0;
    if (!arg_double(0, &distance)) {
        refuse("Invalid distance.");
        return 0;
    }
    int use_lmc = optional_int(1);
    if (axis == 2) optional_int(2);  // accepted, no effect
    STG_iUpdatePosition();
    double v[3] = {0.0, 0.0, 0.0}, d[3];
    v[axis] = distance;
    // Offsets are left out because this is a distance; the result can have parts on several stage
    // axes.
    to_stage(v, d, 0);
    MotorList& list = axis_list(axis);
    MotorInfo* record = axis_record(axis);
    bool zero = axis == 0 ? d[0] == 0.0 : distance == 0.0;
    if (zero) {
        // A zero distance is taken as a stop of this axis's motors, with no boundary to check.
        QS_iStopMotors(list.motors, list.count);
    } else {
        // Only the limit in the direction of travel is tested, so an axis that stands outside its
        // range can still be brought back. With a maximum of 100 and a position of 105, -20 is
        // accepted and +1 is refused. A distance that is not finite is refused outright.
        double c = d[axis], p = record->position;
        if (!std::isfinite(c) || (c > 0 && p + c > record->softMax) ||
            (c < 0 && p + c < record->softMin)) {
            char text[96];
            std::snprintf(text, sizeof text, "Unable to move outside of %s axis boundary.\n",
                          record->name);
            printed(text);
            return 0;
        }
    }
    if (move_relative(d, false) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Unable to correctly position %s axis motor.\n",
                      record->name);
        // A failure here is reported to the client and the controller keeps running, unlike a
        // failed absolute or multi-axis move.
        printed(text);
    } else {
        ack_sync();
    }
    set_pending(use_lmc, axis == 2 ? 4 : 7);
    return 0;
}

int rel_many(int n) {
    const char* word = n == 2 ? "RXY" : "RXYZ";
    if (in_motion(word, false)) return 0;
    double v[3] = {0.0, 0.0, 0.0};
    bool ok = true;
    for (int a = 0; a < n; ++a) ok = ok && arg_double(a, &v[a]);
    if (!ok) {
        printed(n == 2 ? "SYNTAX ERROR: use \"RXY,dx,dy\"\n"
                       : "SYNTAX ERROR: use \"RXYZ,dx,dy,dz[,use_lmc]\"\n");
        return 0;
    }
    int use_lmc = optional_int(n);
    double d[3];
    to_stage(v, d, 0);
    STG_iUpdatePosition();
    static const char* const kMax[] = {"maximum X.\n", "maximum Y.\n", "maximum Z.\n"};
    static const char* const kMin[] = {"minimum X.\n", "minimum Y.\n", "minimum Z.\n"};
    // Holds the last failed test, so when several axes are out of range only one is named. Both
    // limits are tested whatever the direction: with a maximum of 100 and a position of 105, a
    // move of -2 is refused because 103 is still outside.
    const char* note = "";
    for (int a = 0; a < n; ++a) {
        const MotorInfo* r = axis_record(a);
        // A target that is not a number passes neither test.
        if (!(r->position + d[a] <= r->softMax)) note = kMax[a];
        if (!(r->position + d[a] >= r->softMin)) note = kMin[a];
    }
    if (*note) {
        char text[96];
        std::snprintf(text, sizeof text, "Invalid move beyond %s.\n", note);
        printed(text);
        return 0;
    }
    if (move_relative(d, false) != 0) {
        fatal(n == 2 ? "Unable to position stage (RXY).\n" : "Unable to position stage (RXYZ).\n");
        return 1;
    }
    ack_sync();
    set_pending(use_lmc, 7);
    return 0;
}

// Picks the peak of a four-entry velocity or acceleration table. fmax passes over a NaN entry as
// long as another one is a number.
double largest(const double* t) {
    double m = t[0];
    for (int i = 1; i < 4; ++i) m = std::fmax(m, t[i]);
    return m;
}

// ---- start-up helpers ----
void wait_list(MotorInfo* const* list, int count, int check_encoder = 0) {
    QS_iWaitForMotors(list, count, check_encoder, 0, 0);
}
// Declares the present Z position to be zero without moving. The records and the motors are both
// written so that they agree.
void zero_z() {
    MotorList& z = hw().zList;
    for (int i = 0; i < z.count; ++i) z.motors[i]->position = 0.0;
    QS_iWritePosition(z.motors, z.count, 0.0);
}
// One motor with this bit set is enough to send its whole group through initialization.
bool needs_init(const MotorList& l) {
    for (int i = 0; i < l.count; ++i)
        if (l.motors[i]->motorType & 0x4000) return true;
    return false;
}
// Zero is preferred over the middle when it lies inside the range: -100..300 gives 0, not 100,
// while 5000..70000 gives 37500.
double centre(const MotorInfo* r) {
    if (r->maxPosition > 0 && r->minPosition < 0) return 0.0;
    return (r->maxPosition + r->minPosition) / 2.0;
}
// Starts the motors one by one because each distance depends on its own motor. It does not wait
// for them, and on a failure it stops at once with the earlier motors already started, so the
// caller does the waiting. Each format takes exactly one string, the motor's name.
int move_each(MotorInfo* const* list, int count, double (*distance)(const MotorInfo*),
              const char* verbose_format, const char* error_format) {
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (verbose() && verbose_format) UTL_iPrintMessage(verbose_format, m->name);
        MotorInfo* one[1] = {m};
        if (QS_iMoveRelative(one, 1, distance(m), 0, 0) != 0) {
            UTL_iPrintError(error_format, m->name);
            return 1;
        }
    }
    return 0;
}
int status_of(MotorInfo* m) {
    MotorInfo* one[1] = {m};
    int s = 0;
    QS_iReadStatus(one, 1, &s);
    return s;
}

// Fine fraction of the limit finding, chosen by each motor's status in turn.
double g_fine = 0.01;

}  // namespace

extern "C" {

// ---------------------------------------------------------------- services

int STG_iUpdatePosition() {
    // The motors are read first because everything after this line works from the position fields
    // of the axis records.
    QS_iReadPositions(stage_list().motors, stage_list().count);
    double s[3];
    for (int a = 0; a < 3; ++a) s[a] = STG_Axes[a].realPosition = axis_record(a)->position;
    store_virtual(s);
    refresh_limits();
    return 0;
}

// Returns 1 for a zero or unknown letter and leaves both outputs untouched, so the caller must
// test the result before using them.
int STG_iGetAxisMotors(char letter, MotorInfo* const** list, int* count) {
    const char* p = letter ? std::strchr(kAxisLetters, letter) : nullptr;
    if (!p) return 1;
    MotorList& l = axis_list(static_cast<int>(p - kAxisLetters));
    *list = l.motors;
    *count = l.count;
    return 0;
}

int STG_iEnableStageLimitSwitches() {
    return QS_iEnableLimitSwitches(stage_list().motors, stage_list().count, 3);
}

// Packs the three flags as X = 1, Y = 2 and Z = 4, so X and Z together give 5. write_lmc_bits
// unpacks a mask in the same order.
int STG_iGetLmcMode() {
    return (hw().x.lmcEnable ? 1 : 0) + (hw().y.lmcEnable ? 2 : 0) + (hw().z.lmcEnable ? 4 : 0);
}

static void write_lmc_bits(int mask) {
    for (int a = 0; a < 3; ++a) {
        int on = (mask >> a) & 1;
        // The flag is kept in the axis record, from which the mode is read back, and in each motor
        // of the axis; both have to change together.
        axis_record(a)->lmcEnable = on;
        MotorList& l = axis_list(a);
        for (int i = 0; i < l.count; ++i) l.motors[i]->lmcEnable = on;
    }
}

int STG_vSetLmcMode(int mask) {
    write_lmc_bits(mask);
    g_lmcMode = mask;
    return mask;
}

// Reads the position once and then stores the virtual Z in each status record, so all of them get
// the same mark. The pending flag is raised after the value it announces.
static int set_mark(bool first) {
    STG_iUpdatePosition();
    for (auto& r : COM_Status) {
        if (first) {
            r.z1Value = STG_Axes[2].virtualPosition;
            r.z1Pending = 1;
        } else {
            r.z2Value = STG_Axes[2].virtualPosition;
            r.z2Pending = 1;
        }
    }
    return 0;
}
int STG_iSetMarkA() {
    return set_mark(true);
}
int STG_iSetMarkB() {
    return set_mark(false);
}

// ---------------------------------------------------------------- commands

int STG_iAbsXCommand() {
    return abs_one(0);
}
int STG_iAbsYCommand() {
    return abs_one(1);
}
int STG_iAbsZCommand() {
    return abs_one(2);
}
// For the multi-axis forms the number passed is both the count of axes and the count of required
// arguments; the option that follows is read from that same index.
int STG_iAbsXYCommand() {
    return abs_many(2);
}
int STG_iAbsXYZCommand() {
    return abs_many(3);
}
int STG_iRelXCommand() {
    return rel_one(0);
}
int STG_iRelYCommand() {
    return rel_one(1);
}
int STG_iRelZCommand() {
    return rel_one(2);
}
int STG_iRelXYCommand() {
    return rel_many(2);
}
int STG_iRelXYZCommand() {
    return rel_many(3);
}

int STG_iRelXYZTCommand() {
    if (in_motion("RXYZT", false)) return 0;
    double v[3], dt = 0.0;
    bool ok =
        arg_double(0, &v[0]) && arg_double(1, &v[1]) && arg_double(2, &v[2]) && arg_double(3, &dt);
    if (!ok) {
        printed("SYNTAX ERROR: use \"RXYZT,dx,dy,dz,dt[,virtual]\"\n");
        return 0;
    }
    // The distances are stage distances unless the fifth argument is nonzero, in which case they
    // are converted from virtual ones.
    double d[3] = {v[0], v[1], v[2]};
    if (optional_int(4)) to_stage(v, d, 0);
    STG_iUpdatePosition();
    static const char* const kMax[] = {" max X\n", " max Y\n", " max Z\n"};
    static const char* const kMin[] = {" min X\n", " min Y\n", " min Z\n"};
    // Collects each failed axis, unlike the other relative moves, which name one. The negated
    // tests also catch a target that is not a number.
    std::string notes;
    for (int a = 0; a < 3; ++a) {
        const MotorInfo* r = axis_record(a);
        if (!(r->position + d[a] <= r->softMax)) notes += kMax[a];
        if (!(r->position + d[a] >= r->softMin)) notes += kMin[a];
    }
    if (!notes.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "Invalid move beyond %s.\n", notes.c_str());
        printed(text);
        return 0;
    }
    // Written as a negation so that NaN is refused along with zero and negative times. It stands
    // before any velocity is written, so a refused command leaves the motors' settings alone.
    if (!(dt > 0)) {
        printed("Timed move must be longer than 0 seconds.\n");
        return 0;
    }
    QS_vSetVelocityReloadPending(1);
    // All four entries are cleared and only entry 1 is then filled, so that the move runs on a
    // single velocity instead of the usual table.
    for (int e = 1; e <= 4; ++e) {
        QS_iWriteVelocity(stage_list().motors, stage_list().count, e, 0.0);
        QS_iWriteAcceleration(stage_list().motors, stage_list().count, e, 0.0);
    }
    for (int a = 0; a < 3; ++a) {
        const MotorInfo* r = axis_record(a);
        double vmax = largest(r->velocityTable), amax = largest(r->accelTable);
        double speed = std::fabs(d[a]) / dt, velocity;
        if (speed > vmax) {
            // An axis that cannot cover its distance in time is cut short, so the duration holds
            // and the target does not. With vmax 1000, a distance of -5000 and dt 2, the required
            // 2500 is too fast, and the axis moves -2000 at 1000.
            d[a] = std::copysign(vmax * dt, d[a]);
            velocity = vmax;
        } else {
            // The velocity is not set below the base velocity, so a very short distance finishes
            // before dt is over.
            velocity = std::fmax(r->baseVelocity, speed);
        }
        QS_iWriteVelocity(axis_list(a).motors, axis_list(a).count, 1, velocity);
        QS_iWriteAcceleration(axis_list(a).motors, axis_list(a).count, 1, amax);
    }
    int r = move_relative(d, true);
    UTL_iSleepSeconds(0.05);
    if (r != 0) {
        fatal("Unable to position stage (RXYZT).\n");
        return 1;
    }
    ack();
    return 0;
}

int STG_iGetPositionCommand() {
    STG_iUpdatePosition();
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.3lf,%.3lf,%.3lf",
                  STG_Axes[0].virtualPosition, STG_Axes[1].virtualPosition,
                  STG_Axes[2].virtualPosition);
    COM_Reply.status = 0;
    return 0;
}

int STG_iReadPositionCommand() {
    char letter = 0;
    int axis = -1;
    if (arg_axis(&letter, &axis) != 0) {
        refuse("SNYTAX ERROR: provide an axis name for the RP command.\n");
        return 0;
    }
    char text[128];
    if (axis < 0) {
        std::snprintf(text, sizeof text, "Invalid axis, '%c', provided for the RP command.\n",
                      letter);
        printed(text);
        return 0;
    }
    MotorList& l = axis_list(axis);
    if (QS_iReadPositions(l.motors, l.count) != 0) {
        std::snprintf(text, sizeof text, "Unable to read %s motor position for the RP command.\n",
                      l.count > 0 ? l.motors[0]->name : axis_record(axis)->name);
        printed(text);
        return 0;
    }
    STG_Axes[axis].realPosition = axis_record(axis)->position;
    // Only the requested axis has been read from its motors; the other two are cached values. The
    // conversion needs all three, so the virtual result is as current as those cached positions.
    double s[3] = {STG_Axes[0].realPosition, STG_Axes[1].realPosition, STG_Axes[2].realPosition};
    store_virtual(s);
    std::snprintf(text, sizeof text, "%c,%.3lf", letter, STG_Axes[axis].virtualPosition);
    reply(0, text);
    return 0;
}

int STG_iGetLimitsCommand() {
    double lo[3], hi[3], vlo[3], vhi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = axis_record(a)->softMin;
        hi[a] = axis_record(a)->softMax;
    }
    // Converts the low and the high corner as whole points, then sends them in pairs: low and high
    // of X, then Y, then Z.
    to_virtual(lo, vlo);
    to_virtual(hi, vhi);
    char text[256];
    std::snprintf(text, sizeof text, "%.3lf,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf", vlo[0], vhi[0], vlo[1],
                  vhi[1], vlo[2], vhi[2]);
    reply(0, text);
    return 0;
}

int STG_iReadLimitCommand(int axes) {
    // 0 selects the whole stage and 1 to 3 select X to Z, hence the index less one. The soft
    // limits are set back to the full minimum and maximum positions.
    MotorList& l = axes == 0 ? stage_list() : axis_list(axes - 1);
    for (int i = 0; i < l.count; ++i) {
        l.motors[i]->softMin = l.motors[i]->minPosition;
        l.motors[i]->softMax = l.motors[i]->maxPosition;
    }
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    refresh_limits();
    ack_sync();
    return 0;
}

// Sets one soft limit on each motor of an axis, which is numbered from 1 here.
static int set_boundary(int axis, bool maximum) {
    double value = 0.0;
    if (!arg_double(0, &value)) {
        printed(maximum ? "Provide a maximum position for the MAX command.\n"
                        : "Provide a minimum position for the MIN command.\n");
        return 0;
    }
    UTL_iPrintMessage(maximum
                          ? "WARNING: MAX command not yet implemented in virtual coordinates.\n"
                          : "WARNING: MIN command not yet implemented in virtual coordinates.\n");
    MotorList& l = axis_list(axis - 1);
    for (int i = 0; i < l.count; ++i) {
        MotorInfo* m = l.motors[i];
        // Besides lying in the motor's range, a new limit must stay on its own side of the
        // opposite one, so the minimum remains below the maximum. With softMin at 0, a maximum of
        // 0 is refused.
        bool ok = value >= m->minPosition && value < m->maxPosition &&
                  (maximum ? value > m->softMin : value < m->softMax);
        if (!ok) {
            char text[96];
            std::snprintf(text, sizeof text,
                          maximum ? "Maximum position out of range - %s axis.\n"
                                  : "Minimum position out of range - %s axis.\n",
                          m->name);
            printed(text);
            // Motors earlier in the list may already have their new limit, so the cached limits
            // are refreshed on a refusal too.
            refresh_limits();
            return 0;
        }
        COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
        (maximum ? m->softMax : m->softMin) = value;
    }
    refresh_limits();
    ack_sync();
    return 0;
}

int STG_iMaxCommand(int axis) {
    return set_boundary(axis, true);
}
int STG_iMinCommand(int axis) {
    return set_boundary(axis, false);
}

// Takes the axis letter as argument 0 and the value as argument 1. It changes the axis record
// alone, where set_boundary goes through the axis's motor list.
static int set_limit(bool maximum) {
    const char* word = maximum ? "WLR" : "WLL";
    char letter = 0, text[128];
    int axis = -1;
    if (arg_axis(&letter, &axis) != 0) {
        std::snprintf(text, sizeof text, "SYNTAX ERROR: provide an axis name for the %s command.\n",
                      word);
        refuse(text);
        return 0;
    }
    if (axis < 0) {
        std::snprintf(text, sizeof text, "Invalid axis, '%c', provided for the %s command.\n",
                      letter, word);
        printed(text);
        return 0;
    }
    double value = 0.0;
    if (!arg_double(1, &value)) {
        std::snprintf(text, sizeof text, "Provide a %s position for the %s command.\n",
                      maximum ? "maximum" : "minimum", word);
        printed(text);
        return 0;
    }
    UTL_iPrintMessage("WARNING: %s command not yet implemented in virtual coordinates.\n", word);
    MotorInfo* r = axis_record(axis);
    bool ok = value >= r->minPosition && value < r->maxPosition &&
              (maximum ? value > r->softMin : value < r->softMax);
    if (!ok) {
        std::snprintf(text, sizeof text,
                      maximum ? "%s motor maximum position out of range.\n"
                              : "%s axis minimum position out of range.\n",
                      r->name);
        printed(text);
        return 0;
    }
    (maximum ? r->softMax : r->softMin) = value;
    COM_vRaiseNotice(&COM_StatusRecord::limitsChanged);
    if (verbose())
        UTL_iPrintMessage(maximum ? "%s motor maximum position set to %.3lf.\n"
                                  : "%s axis minimum position set to %.3lf.\n",
                          r->name, value);
    refresh_limits();
    ack_sync();
    return 0;
}

int STG_iSetMinLimitCommand() {
    return set_limit(false);
}
int STG_iSetMaxLimitCommand() {
    return set_limit(true);
}

// Hands the limit on to the motors and applies no range check of its own. The soft limits in the
// axis records and the cache are not written here.
static int write_abs_limit(bool right) {
    const char* word = right ? "WAR" : "WAL";
    char letter = 0, text[128];
    int axis = -1;
    if (arg_axis(&letter, &axis) != 0) {
        std::snprintf(text, sizeof text, "SYNTAX ERROR: provide an axis name for the %s command.\n",
                      word);
        refuse(text);
        return 0;
    }
    if (axis < 0) {
        std::snprintf(text, sizeof text, "Invalid axis, '%c', provided for the %s command.\n",
                      letter, word);
        printed(text);
        return 0;
    }
    double value = 0.0;
    if (!arg_double(1, &value)) {
        std::snprintf(text, sizeof text,
                      "SYNTAX ERROR: provide a %s position for the %s command.\n",
                      right ? "maximum" : "minimum", word);
        refuse(text);
        return 0;
    }
    UTL_iPrintMessage("WARNING: %s command not yet implemented in virtual coordinates.\n", word);
    MotorList& l = axis_list(axis);
    int r = right ? QS_iWriteSoftLimitRight(l.motors, l.count, value)
                  : QS_iWriteSoftLimitLeft(l.motors, l.count, value);
    if (r != 0) {
        std::snprintf(text, sizeof text, "Unable to change %s position of the %c axis.\n",
                      right ? "max" : "min", letter);
        printed(text);
        return 0;
    }
    ack();
    return 0;
}

int STG_iWriteAbsLeftCommand() {
    return write_abs_limit(false);
}
int STG_iWriteAbsRightCommand() {
    return write_abs_limit(true);
}

int STG_iLmcCommand() {
    if (in_motion("LMC", false)) return 0;
    int mode = 0;
    // Exactly one argument is accepted, because a missing mode read as 0 would turn off all three
    // axes.
    if (COM_Command.argCount != 1 || !arg_int(0, &mode)) {
        printed("SYNTAX ERROR: use \"LMC,new_lmc_mode\"\n");
        return 0;
    }
    write_lmc_bits(mode);
    QS_iWaitForStageAxes(7, hw().lmcReset, 0);
    ack_sync();
    return 0;
}

int STG_iGetLmcModeCommand() {
    char text[16];
    std::snprintf(text, sizeof text, "%1d", STG_iGetLmcMode());
    reply(0, text);
    return 0;
}

int STG_iGetLmcCommand() {
    char text[128];
    std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", hw().x.lmcValue, hw().y.lmcValue,
                  hw().z.lmcValue);
    reply(0, text);
    return 0;
}

int STG_iStopStageCommand() {
    MotorList& s = stage_list();
    // There is no test for motion, since this command has to work while the stage is moving. A
    // failed stop ends the controller, and the busy flags are cleared only after a successful one.
    if (QS_iStopMotors(s.motors, s.count) != 0) {
        fatal("An error occured while stopping the stage.\n");
        return 1;
    }
    QS_vClearBusyFlags(s.motors, s.count);
    ack();
    return 0;
}

// Runs the XY stage through a serpentine and two long diagonal moves per cycle. The sweep has 31 X
// positions from 7500 to 67500 in 12 rows, so a full cycle counts 372 X moves, 12 Y moves and 4
// long moves. A requested count of 0 passes the check and goes straight to the totals.
int STG_iLifeTestCommand() {
    int max_cycles = 100;
    if (!arg_int(0, &max_cycles)) max_cycles = 100;
    if (max_cycles < 0 || max_cycles > UTL_MAX_COMMAND_REPEATS) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "STG_LIFETEST: requested cycle count %d is out of range (0,%d).\n",
                      max_cycles, UTL_MAX_COMMAND_REPEATS);
        printed(text);
        return 0;
    }
    MotorList& s = stage_list();
    MotorList& x = hw().xList;
    MotorList& y = hw().yList;
    auto wait = [&] { QS_iWaitForMotors(s.motors, s.count, g_controller.useEncoders, 1, 0); };
    // Any key at the console ends the test; so does the client's abort byte,
    // which is only read while no key is waiting.
    bool aborted = false;
    auto stop_requested = [&] {
        if (UTL_iKeyPressed()) return true;
        aborted = COM_iCheckAbort() != 0;
        return aborted;
    };
    UTL_iPrintMessage("Stage Life Test (max cycles=%d, press any key to quit)...\n", max_cycles);
    int cycles = 0, xmoves = 0, ymoves = 0, longmoves = 0;
    bool stop = false;
    while (!stop && cycles < max_cycles) {
        if (QS_iMoveAbsolute(x.motors, x.count, 7500, 0, 0) != 0 ||
            QS_iMoveAbsolute(y.motors, y.count, 1500, 0, 0) != 0)
            break;
        bool up = true;
        for (int row = 1500; row <= 23500 && !stop; row += 2000) {
            for (int i = 0; i <= 30 && !stop; ++i) {
                // Odd and even rows run in opposite directions, so each sweep begins at the end
                // where the last one finished: at i = 0 the target is 7500 going up and 67500
                // going down.
                int xpos = up ? 7500 + 2000 * i : 67500 - 2000 * i;
                // Waiting before the move, not after it, lets the key and abort checks run while
                // the stage is still travelling. The first wait of a row also covers the Y move
                // before it.
                wait();
                if (QS_iMoveAbsolute(x.motors, x.count, xpos, 0, 0) != 0) stop = true;
                ++xmoves;
                if (stop_requested()) stop = true;
            }
            up = !up;
            if (stop) break;
            if (QS_iMoveAbsolute(y.motors, y.count, row, 0, 0) != 0) stop = true;
            ++ymoves;
            if (stop_requested()) stop = true;
        }
        if (stop) break;
        wait();
        for (int k = 0; k < 2 && !stop; ++k) {
            // Goes to the low corner and then to the opposite one; X and Y each count as a long
            // move.
            double tx = k == 0 ? 7500 : 67500, ty = k == 0 ? 1500 : 23500;
            if (QS_iMoveAbsolute(x.motors, x.count, tx, 0, 0) != 0 ||
                QS_iMoveAbsolute(y.motors, y.count, ty, 0, 0) != 0)
                stop = true;
            wait();
            longmoves += 2;
            if (stop_requested()) stop = true;
        }
        if (stop) break;
        // Reached only when the whole pattern was finished, so an interrupted cycle is missing
        // from the count although its moves are in the totals.
        ++cycles;
        UTL_iPrintMessage("Cycle %4d: %6d X moves, %6d Y moves, %6d long moves\n", cycles, xmoves,
                          ymoves, longmoves);
    }
    UTL_iPrintMessage("\nLife test finished.\n");
    // Discards the key that ended the test so that it is not taken as later console input.
    UTL_vFlushKeyboard();
    UTL_iPrintMessage("Totals: %d cycles, %6d X moves, %6d Y moves, %6d long moves\n", cycles,
                      xmoves, ymoves, longmoves);
    // The loop can end with a move still under way, so the stage is brought to rest before the
    // command returns.
    wait();
    if (aborted) {
        char text[128];
        std::snprintf(text, sizeof text, "STG_LIFETEST: life test aborted after %d cycles.\n",
                      cycles);
        printed(text);
    }
    return 0;
}

// ---------------------------------------------------------------- start-up and retract

int STG_iInitStageCoordinates(MotorInfo* const* list, int count, const char* stage_name) {
    // An empty list counts as success. The check is also needed because list[0] is used below to
    // decide about the operator prompt.
    if (count < 1) return 0;
    QS_iEnableEncoders(list, count, 0);
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        QS_iMoveRelative(one, 1, -3.75 * list[i]->gain, 0, 0);
    }
    wait_list(list, count);
    QS_iEnableEncoders(list, count, 1);
    QS_iResetEncoders(list, count);
    QS_iEnableLimitSwitches(list, count, 3);
    // The position counters mean nothing yet, so the soft limits are opened wide; otherwise they
    // could end the search before the limit is reached. The real ones are restored at the end.
    if (QS_iWriteSoftLimits(list, count, -1e8, 1e8) != 0) {
        UTL_iPrintError("ERROR: Unable to change boundaries of %s stage.\n", stage_name);
        return 1;
    }
    UTL_iPrintMessage("Initializing %s stage coordinates...\n", stage_name);
    if (verbose()) {
        UTL_iPrintMessage("Finding %s stage limits...\n", stage_name);
        UTL_iPrintMessage("Coarse move to %s stage limits...\n", stage_name);
    }
    // Such a motor has neither an encoder nor a minimum limit switch to tell it where the end is,
    // so the operator is asked to retract the stage by hand. The first motor of the list decides
    // whether the prompt appears.
    auto blind = [](const MotorInfo* m) {
        return m->encoderCountsPerRev == 0 && m->minLimitSwitch == 0;
    };
    if (blind(list[0])) {
        UTL_iPrintMessage("\n     Retract %s stage motors.\n", stage_name);
        UTL_iPrintMessage("     Press any key to continue.\n");
        UTL_iGetKey();
    }
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        MotorInfo* one[1] = {m};
        // Ten times the full travel reaches the limit from any starting place, and the limit ends
        // the move: a travel of 25000 with direction -1 asks for -250000. A blind motor gets only
        // a short move based on its gain.
        double d =
            blind(m) ? -10.0 * m->gain * m->initDirection : 10.0 * m->fullTravel * m->initDirection;
        if (QS_iMoveRelative(one, 1, d, 0, 0) != 0) {
            UTL_iPrintError("ERROR: unable to move to %s limit (1).\n", m->name);
            return 1;
        }
    }
    wait_list(list, count);
    // Kept outside the function because move_each takes plain function pointers, and a lambda that
    // captures a local variable cannot become one.
    g_fine = 0.01;
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        int s = status_of(m);
        double range = m->maxPosition - m->minPosition;
        if (s & 0x0006) {
            g_fine = 0.1;
        } else if (s & 0x0400) {
            // For ranges between 50 and 4500 the fraction makes the fine approach 50 units long: a
            // range of 1000 gives 0.05. Outside them it is 1 percent of the range.
            g_fine = (range > 50 && range < 4500) ? 50 / range : 0.01;
        } else {
            // A limit that was not found is reported but does not stop the start-up; the fine
            // search goes on with the default fraction.
            UTL_iPrintError("Unable to find %s coarse stage limit. Continuing...\n", m->name);
            g_fine = 0.01;
        }
    }
    QS_iResetEncoders(list, count);
    QS_iEnableEncoders(list, count, 0);
    if (move_each(
            list, count,
            [](const MotorInfo* m) {
                // Backs off by 0.8 of the fine distance, and the approach below covers all of it,
                // so the return overshoots the starting place and meets the limit again. With a
                // range of 100000 and 0.01 that is 800 away and 1000 back.
                return (m->maxPosition - m->minPosition) * (-0.8 * g_fine) * m->initDirection;
            },
            "     - fine move away from the %s limit...\n",
            "ERROR: during small move away from %s limit.\n"))
        return 1;
    wait_list(list, count);
    QS_iEnableEncoders(list, count, 1);
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        // Entry 1 alone carries the speed of the fine approach, and entries 2 to 4 are cleared
        // below. QS_iLoadVelocityTables puts the normal values back once the limit has been dealt
        // with.
        QS_iWriteVelocity(one, 1, 1, 8 * list[i]->baseVelocity);
    }
    for (int e = 2; e <= 4; ++e) {
        QS_iWriteVelocity(list, count, e, 0.0);
        QS_iWriteAcceleration(list, count, e, 0.0);
    }
    if (move_each(
            list, count,
            [](const MotorInfo* m) {
                return (m->maxPosition - m->minPosition) * g_fine * m->initDirection;
            },
            "     - fine move back to %s limit...\n", "ERROR: unable to move to %s limit (2).\n"))
        return 1;
    wait_list(list, count);
    for (int i = 0; i < count; ++i)
        if (!(status_of(list[i]) & 0x0406))
            UTL_iPrintError("ERROR: no %s fine limit found. Continuing...\n", list[i]->name);
    QS_iResetEncoders(list, count);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (verbose())
            UTL_iPrintMessage("     - fine move to the %s standard offset (%.0f um)...\n", m->name,
                              10.0);
        MotorInfo* one[1] = {m};
        // Moves against the search direction, off the limit, before the home offset is measured
        // from there.
        if (QS_iMoveRelative(one, 1, -10.0 * m->initDirection, 0, 0) != 0) {
            UTL_iPrintError("ERROR: during move to %s start location.\n", m->name);
            return 1;
        }
    }
    QS_iLoadVelocityTables(list, count);
    wait_list(list, count);
    QS_iResetEncoders(list, count);
    QS_iEnableEncoders(list, count, 1);
    for (int i = 0; i < count; ++i) {
        MotorInfo* m = list[i];
        if (verbose())
            UTL_iPrintMessage("     - moving to %s stage home position offset (%.2lf)...\n",
                              m->name, m->homeOffset);
        MotorInfo* one[1] = {m};
        // The sign again leads away from the limit: direction -1 with an offset of 500 moves +500.
        QS_iMoveRelative(one, 1, -(m->initDirection * m->homeOffset), 0, 0);
    }
    wait_list(list, count, g_controller.useEncoders);
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        // The motor now stands at its home position, which is defined as the end of the range the
        // search went towards. With direction -1 and a minimum of -12500, the counter is set to
        // -12500.
        QS_iWritePosition(one, 1,
                          list[i]->initDirection < 0 ? list[i]->minPosition : list[i]->maxPosition);
    }
    for (int i = 0; i < count; ++i) {
        MotorInfo* one[1] = {list[i]};
        // Must follow the position write: only now do the counters use the same scale as these
        // limits.
        if (QS_iWriteSoftLimits(one, 1, list[i]->minPosition, list[i]->maxPosition) != 0) {
            UTL_iPrintError("ERROR: Unable to change %s stage boundaries.\n", stage_name);
            return 1;
        }
    }
    return 0;
}

int STG_iInitXYStage() {
    MotorList& xy = hw().stageXYList;
    if (STG_iInitStageCoordinates(xy.motors, xy.count, "XY") != 0) {
        UTL_iPrintError("ERROR: Unable to find the stage limits.\n");
        return 1;
    }
    // Both axes are started before either is waited for, so they travel to their centres together.
    QS_iMoveAbsolute(hw().xList.motors, hw().xList.count, centre(&hw().x), 0, 0);
    QS_iMoveAbsolute(hw().yList.motors, hw().yList.count, centre(&hw().y), 1, 0);
    wait_list(hw().xList.motors, hw().xList.count);
    wait_list(hw().yList.motors, hw().yList.count);
    return 0;
}

int STG_iInitZStage() {
    MotorList& z = hw().zList;
    if (z.count > 0 && (hw().z.motorType & 0x4000)) {
        if (STG_iInitStageCoordinates(z.motors, z.count, "Z") != 0) {
            UTL_iPrintError("ERROR: Unable to find the Z stage limits.\n");
            return 1;
        }
        // Z goes to zero only if zero lies strictly inside its range; otherwise it stays at its
        // home position.
        if (hw().z.minPosition < 0 && hw().z.maxPosition > 0) {
            if (verbose()) UTL_iPrintMessage("     - positioning the Z stage at zero...\n");
            for (int i = 0; i < z.count; ++i) {
                MotorInfo* one[1] = {z.motors[i]};
                if (QS_iMoveAbsolute(one, 1, 0.0, 1, 0) != 0) {
                    UTL_iPrintError("ERROR: Unable to move the %s motor to its zero location.\n",
                                    z.motors[i]->name);
                    return 1;
                }
            }
        }
        return 0;
    }
    // A Z stage without the initialization bit is not moved; its present position simply becomes
    // zero.
    QS_iWritePosition(z.motors, z.count, 0.0);
    return 0;
}

// An error in one part is printed and the other part still runs. The return value is 0 either way,
// so a caller learns of a failure only from the console.
int STG_iInitializeStage(int xy, int z) {
    if (xy && STG_iInitXYStage() != 0) UTL_iPrintError("ERROR: during XY stage positioning...\n");
    if (z && STG_iInitZStage() != 0) UTL_iPrintError("ERROR: during Z stage positioning...\n");
    wait_list(stage_list().motors, stage_list().count);
    STG_iUpdatePosition();
    return 0;
}

int STG_iCheckStageInitialized() {
    MotorList& s = stage_list();
    QS_iWriteLmc(s.motors, s.count, 0.0);
    if (QS_iEnableEncoders(s.motors, s.count, 1) != 0) {
        UTL_iPrintError("Unable to turn on stage encoders.\n");
        return 1;
    }
    bool xy = needs_init(hw().stageXYList);
    bool z = needs_init(hw().zList);
    // With nothing to find, the stage stays where it is and only Z is declared zero.
    if (!xy && !z) {
        zero_z();
        STG_iUpdatePosition();
        return 0;
    }
    // With this option bit set, start-up goes ahead without asking. Otherwise the operator must
    // agree, and a refusal returns 1 before anything moves; the second prompt gives time to clear
    // the stage.
    if (!(g_controller.optionBits & 4)) {
        UTL_iPrintMessage("\n     The stage requires initialization.\n");
        UTL_iPrintMessage("     OK to initialize the stage now (y/n)? ");
        int key = UTL_iGetKeyEcho();
        UTL_iPrintMessage("\n");
        if (key != 'Y' && key != 'y') {
            UTL_iPrintError("\nUnable to continue without stage initialization.\n");
            return 1;
        }
        UTL_iPrintMessage(
            "\n     Please lower the microscope objective and clear the stage surface.\n");
        UTL_iPrintMessage("     Press any key to continue.\n");
        UTL_iGetKey();
    }
    STG_iInitializeStage(xy, z);
    // An initialized Z already has its position from the limit search, and zeroing it here would
    // throw that away.
    if (!z) zero_z();
    // Needed again after STG_iInitializeStage, because zero_z may have changed the Z position
    // since that call refreshed the cache.
    STG_iUpdatePosition();
    return 0;
}

int STG_iRetractStage() {
    HardwareConfig& h = hw();
    // The question is asked only below system type 2 (the emulated system).
    if (h.stageXYList.count > 0 && !(h.x.minLimitSwitch && h.y.minLimitSwitch) &&
        h.quietstepSystem < 2) {
        COM_iUpdateDisplay(0);
        UTL_iPrintMessage("Retract XY stage motors (y/n)? ");
        int key = UTL_iGetKeyEcho();
        UTL_iPrintMessage("\n");
        if (key == 'Y' || key == 'y') {
            // The sign of the gain picks the end to retract to: the maximum for a negative gain,
            // the minimum otherwise. Y follows the same rule, and both moves are started before
            // the common wait.
            QS_iMoveAbsolute(h.xList.motors, h.xList.count,
                             h.x.gain < 0 ? h.x.maxPosition : h.x.minPosition, 0, 0);
            QS_iMoveAbsolute(h.yList.motors, h.yList.count,
                             h.y.gain < 0 ? h.y.maxPosition : h.y.minPosition, 0, 0);
            QS_iWaitForMotors(h.stageList.motors, h.stageList.count, g_controller.useEncoders, 1,
                              0);
        }
        COM_iUpdateDisplay(0);
    }
    return 0;
}

}  // extern "C"
