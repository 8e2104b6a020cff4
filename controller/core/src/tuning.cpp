// Motor tuning and system commands: velocities and accelerations, re-homing,
// reset, verbosity and module debug levels, the system test loop, the keypad
// backlight and the stop tables of the filter wheels.

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ct_platform/console.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/net.h"
#include "mc770/lens.h"
#include "mc770/lvio.h"
#include "mc770/mt.h"
#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/xkd.h"
#include "mc770/qs.h"
#include "mc770/shutter.h"
#include "mc770/stage.h"

namespace {

// These three kinds tell COM_iGetArgument which of its output pointers to fill. The wrappers below
// pass a pointer for the matching kind and null for the other two, so a kind and its pointer must
// be changed together.
constexpr int kArgInt = 1;
constexpr int kArgDouble = 2;
constexpr int kArgWord = 3;

// An argument that begins with ';' or '\' counts as missing, just like an empty one. That is how
// "NAME,;" ends up with one usable argument even though argCount is 2.
bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    return c != '\0' && c != ';' && c != '\\';
}
// Returns true when the argument is present and reads as an integer. Callers that must tell a
// missing argument from an unreadable one have to ask has_arg themselves, since both give false
// here.
bool arg_int(int n, int* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgInt, v, nullptr, nullptr, 0) == 0;
}
bool arg_double(int n, double* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, kArgDouble, nullptr, v, nullptr, 0) == 0;
}
bool arg_word(int n, char* text) {
    return has_arg(n) &&
           COM_iGetArgument(&COM_Command, n, kArgWord, nullptr, nullptr, text, 0) == 0;
}
// Fills status and text and leaves msgClass and afterReply as they were. Handlers that need
// another message class therefore set it after this call. Text longer than the reply buffer is
// cut.
void set_reply(int status, const char* text) {
    COM_Reply.status = status;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}
// An error text: the reply and the console.
int error_reply(const char* text, int status = -1) {
    // The text goes through "%s", so a percent sign in a client's argument is printed as it
    // stands. The fixed result of 1 lets a handler end with "return error_reply(...)".
    UTL_iPrintError("%s", text);
    set_reply(status, text);
    return 1;
}
// Velocities and accelerations a motor can be given: 0 to 10^9 units.
constexpr double kMaxRate = 1e9;
// False, after the error reply, when `value` is no such rate.
bool rate_in_range(const char* word, const char* what, double value) {
    // Written as a test for the good range so that NaN, which fails both comparisons, falls
    // through to the error. Turning it round into "value < 0 || value > kMaxRate" would let NaN
    // reach the motor.
    if (value >= 0.0 && value <= kMaxRate) return true;
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s %.15g is out of range (0,%.7g).\n", word, what, value,
                  kMaxRate);
    error_reply(text);
    return false;
}
// The success counterpart of error_reply: status 0 with an empty text, and afterReply raised.
// RESET and SETMODDBG use set_reply(0, "") instead, which leaves that flag alone.
void success_after_reply() {
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    COM_Reply.afterReply = 1;
}

// The last motor of the all-motors list named `name` (any case).
MotorInfo* find_motor(const char* name) {
    // The loop runs on after a hit, so with two motors of the same name the later one wins. Null
    // slots and unnamed motors are skipped, and the second bound keeps the index inside the array
    // if count exceeds it.
    MotorInfo* found = nullptr;
    const MotorList& all = IN_Hardware.allList;
    for (int i = 0; i < all.count && i < kMaxListMotors; ++i) {
        MotorInfo* m = all.motors[i];
        if (m && m->name[0] && strcasecmp(m->name, name) == 0) found = m;
    }
    return found;
}

void print_vel_accel(const MotorInfo* m) {
    UTL_iPrintMessage("%s Motor Vel/Accel Settings:\n", m->name);
    UTL_iPrintMessage(" BV: %12.3f\n", m->baseVelocity);
    UTL_iPrintMessage("  V: %12.3f %12.3f %12.3f %12.3f\n", m->velocityTable[0],
                      m->velocityTable[1], m->velocityTable[2], m->velocityTable[3]);
    UTL_iPrintMessage("  A: %12.3f %12.3f %12.3f %12.3f\n", m->accelTable[0], m->accelTable[1],
                      m->accelTable[2], m->accelTable[3]);
}

// The command's name and its syntax text travel together, so the shared helpers can word their
// errors for whichever command called them.
struct TuningWord {
    const char* word;
    const char* syntax;
};

// Argument 0 as a motor of the all-motors list; replies and returns null
// when it is missing (syntax) or names no motor.
MotorInfo* tuning_motor(const TuningWord& w) {
    // On null the error reply has already been made, so callers just return 1 and must not reply
    // again.
    char name[128] = "";
    if (!arg_word(0, name) || !name[0]) {
        error_reply(w.syntax);
        return nullptr;
    }
    MotorInfo* m = find_motor(name);
    if (!m) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: %s is an invalid axis name.\n", w.word, name);
        error_reply(text);
    }
    return m;
}
// Prints the motor's present settings before the syntax error. A command with an axis name but no
// number thus shows the current values on the console, though its reply is still an error.
int tuning_syntax(const TuningWord& w, const MotorInfo* m) {
    if (m) print_vel_accel(m);
    return error_reply(w.syntax);
}

// SET_ACCELERATION and SET_VELOCITY: four ramps, 2 to 4 optional (0).
int set_ramps(const TuningWord& w, bool velocity) {
    // Works in three stages: read the four numbers, check them, then store and send them. Nothing
    // on the motor changes until the last stage, so a refused command leaves the table and the
    // hardware as they were.
    MotorInfo* m = tuning_motor(w);
    if (!m) return 1;
    double v[4] = {0, 0, 0, 0};
    if (!arg_double(1, &v[0])) return tuning_syntax(w, m);
    // Has to come before the loop below, which turns an optional number that cannot be read into 0
    // and so hides that something was given there.
    if (!COM_bNumbersFinite(w.word, {2, 3, 4})) return 0;
    // Ramp i sits in argument i + 1, because argument 0 is the axis name. Omitted ramps are
    // overwritten with 0 and do not keep their old value: "SET_VELOCITY,X,500" stores 500, 0, 0,
    // 0.
    for (int i = 1; i < 4; ++i)
        if (!arg_double(i + 1, &v[i])) v[i] = 0.0;
    for (double value : v)
        if (!rate_in_range(w.word, velocity ? "velocity" : "acceleration", value)) return 1;
    // The QS write calls take a list of motors and a count, so a single motor is wrapped in a list
    // of one.
    MotorInfo* list[] = {m};
    // The tables count ramps from 0 and the QS calls from 1, hence i + 1. Table and hardware are
    // updated in the same pass, which keeps print_vel_accel and later scaling in step with what
    // was sent.
    for (int i = 0; i < 4; ++i) {
        if (velocity) {
            m->velocityTable[i] = v[i];
            QS_iWriteVelocity(list, 1, i + 1, v[i]);
        } else {
            m->accelTable[i] = v[i];
            QS_iWriteAcceleration(list, 1, i + 1, v[i]);
        }
    }
    print_vel_accel(m);
    success_after_reply();
    return 0;
}

// When the field cannot be read the motor keeps its present home offset, so an incomplete section
// does not move the reference to 0.
void read_home_offset(const char* ini, const std::string& section, MotorInfo* m) {
    char text[256];
    double v = 0.0;
    if (CFG_iReadField(ini, section.c_str(), "Home Position Offset", text, CFG_DOUBLE, nullptr,
                       nullptr, nullptr, &v, 0) == CFG_OK)
        m->homeOffset = v;
}
// Builds the name of the configuration section for a filter wheel. With active = 2 the result is
// the extra name followed by " 2"; with 0 or a negative number it is the plain wheel section.
std::string set_section(const char* extra, const char* plain, int active) {
    if (active > 0) return std::string(extra) + " " + std::to_string(active);
    return plain;
}

}  // namespace

extern "C" {

int QS_iSetAccelerationCommand() {
    return set_ramps({"SET_ACCELERATION",
                      "SYNTAX_ERROR: use \"SET_ACCELERATION,AXIS_NAME,A1[,A2,A3,"
                      "A4]\"\n"},
                     false);
}

int QS_iSetVelocityCommand() {
    return set_ramps(
        {"SET_VELOCITY", "SYNTAX_ERROR: use \"SET_VELOCITY,AXIS_NAME,V1[,V2,V3,V4]\"\n"}, true);
}

// Follows the same order as set_ramps with one value: find the motor, read, check the range,
// store, send, print. An axis name without a number shows the settings and ends as a syntax error.
int QS_iSetBaseVelCommand() {
    const TuningWord w{"SET_BASEVEL", "SYNTAX_ERROR: use \"SET_BASEVEL,AXIS_NAME,V\"\n"};
    MotorInfo* m = tuning_motor(w);
    if (!m) return 1;
    double v = 0.0;
    if (!arg_double(1, &v)) return tuning_syntax(w, m);
    if (!rate_in_range(w.word, "base velocity", v)) return 1;
    m->baseVelocity = v;
    MotorInfo* list[] = {m};
    QS_iWriteBaseVelocity(list, 1, v);
    print_vel_accel(m);
    success_after_reply();
    return 0;
}

// Scales the four velocities and four accelerations by one factor and leaves the base velocity
// alone. The factor applies to the present values, so it accumulates: 1000 scaled by 1.5 twice
// becomes 2250. After a factor of 0 no further factor can bring the ramps back.
int QS_iAdjustMotorSpeedCommand() {
    const TuningWord w{"ADJUST_MOTOR_SPEED",
                       "SYNTAX_ERROR: use \"ADJUST_MOTOR_SPEED,AXIS_NAME,SCALE_FACTOR\"\n"};
    MotorInfo* m = tuning_motor(w);
    if (!m) return 1;
    double scale = 0.0;
    if (!arg_double(1, &scale)) return tuning_syntax(w, m);
    // Every scaled ramp must stay a rate the motor can take.
    for (int i = 0; i < 4; ++i)
        if (!rate_in_range(w.word, "velocity", m->velocityTable[i] * scale) ||
            !rate_in_range(w.word, "acceleration", m->accelTable[i] * scale))
            return 1;
    // Reached once all eight products have passed the range check above, so no motor is left half
    // scaled. For example, 6e8 times 2 gives 1.2e9, which is refused before the first write. A
    // negative factor is refused as soon as one entry is above 0.
    MotorInfo* list[] = {m};
    for (int i = 0; i < 4; ++i) {
        m->velocityTable[i] *= scale;
        m->accelTable[i] *= scale;
        QS_iWriteVelocity(list, 1, i + 1, m->velocityTable[i]);
        QS_iWriteAcceleration(list, 1, i + 1, m->accelTable[i]);
    }
    print_vel_accel(m);
    success_after_reply();
    return 0;
}

// Argument 0 is a bit mask, handled in a fixed order: 32 fluorescence illumination, 1 filter
// wheels, 4 shutters, 8 stage, 16 lens stops. A mask of 9 does the filter wheels and then the
// stage. A failure in one of the first three blocks returns at once, so the mechanisms after it
// are not touched.
int IN_iRehomeCommand() {
    int mechanisms = 0, reload = 0;
    if (!arg_int(0, &mechanisms)) mechanisms = 0;
    if (!arg_int(1, &reload)) reload = 0;
    if (mechanisms <= 0) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "SYNTAX ERROR: use \"REHOME,MECHANISM,RELOADCONFIG\" (%d=stage, "
                      "%d=filters)\n",
                      8, 1);
        UTL_iPrintError("%s", text);
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        return 1;
    }
    char ini[256] = "";
    // The configuration is checked before anything moves, so a file that cannot be opened ends the
    // command with the hardware as it was. The same ini buffer then names the file for the reloads
    // below.
    if (reload) {
        CFG_iReadField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                       0);
        if (CFG_iCheckConfigFile(ini) != 0) {
            set_reply(-1, "Could not open configuration file.\n");
            COM_Reply.msgClass = 3;
            return 1;
        }
    }
    HardwareConfig& h = IN_Hardware;
    if (mechanisms & 32) {
        if (reload) FI_readConfig();
        if (FI_initialize() != 0) {
            set_reply(1400, "Unable to reinitialize fluorescence illumination motor(s).\n");
            COM_Reply.msgClass = 2;
            return 1;
        }
    }
    // The offsets are reloaded before FLT_iPositionOnOpticalAxis is called, so that they are
    // already in place when the wheels are positioned. For excitation and emission the section
    // depends on which filter set is active.
    if (mechanisms & 1) {
        if (reload) {
            read_home_offset(ini,
                             set_section("Extra Excitation Filter Set", "Excitation Filter Wheel",
                                         FLT_iGetActiveExFilterSet()),
                             &h.ex);
            read_home_offset(ini,
                             set_section("Extra Emission Filter Set", "Emission Filter Wheel",
                                         FLT_iGetActiveEmFilterSet()),
                             &h.em);
            read_home_offset(ini, "Neutral Density Filter Wheel", &h.nd);
        }
        if (FLT_iPositionOnOpticalAxis() != 0) {
            set_reply(901, "Unable to reinitialize the filter wheel(s).\n");
            COM_Reply.msgClass = 2;
            return 1;
        }
    }
    if (mechanisms & 4) {
        if (SH_iInitialize() != 0) {
            set_reply(801, "Unable to reinitialize the shutter(s).\n");
            COM_Reply.msgClass = 2;
            return 1;
        }
    }
    if (mechanisms & 8) {
        if (reload) {
            read_home_offset(ini, "X Axis Motor", &h.x);
            read_home_offset(ini, "Y Axis Motor", &h.y);
        }
        if (STG_iCheckStageInitialized() != 0) IN_iShutdownController(128, 1, nullptr);
        if (STG_iEnableStageLimitSwitches() != 0) {
            COM_iQueueEvent(101, 1, "Unable to reinitialize the stage phase (2).", 1);
            IN_iShutdownController(128, 1, nullptr);
        }
        // The reference position: the X and Y axes' home offsets.
        QS_iMoveAbsolute(h.xList.motors, h.xList.count, h.x.homeOffset, 0, 0);
        QS_iMoveAbsolute(h.yList.motors, h.yList.count, h.y.homeOffset, 0, 0);
        QS_iWaitForMotors(h.xList.motors, h.xList.count, 0, 0, 0);
        STG_iUpdatePosition();
    }
    // The lens has no movement here: its bit does something only together with the reload flag,
    // and then it rereads the stop table. Without a lens motor it is passed over silently.
    if ((mechanisms & 16) && reload) {
        if (MotorInfo* lens = LENS_pLensMotor())
            IN_iReadMotorStops(lens, ini, "Lens Motor", STOPLIST_LENS);
    }
    success_after_reply();
    UTL_iPrintMessage("Rehome done.\n");
    return 0;
}

// Input is drained only when the command came over the network port. The stage position is
// refreshed after the encoders are reset, and pending acquire and save requests are dropped in
// each COM_Status entry before the reply is set.
int IN_iResetCommand(int source) {
    if (source == COM_PORT_NETWORK) NET_vDrainInput(1, 0);
    QS_iResetEncoders(IN_Hardware.allList.motors, IN_Hardware.allList.count);
    STG_iUpdatePosition();
    for (auto& r : COM_Status) {
        r.acquireRequest = 0;
        r.saveRequest = 0;
    }
    set_reply(0, "");
    return 0;
}

// Accepts 0 to 3. An out-of-range level is answered in the reply without a console error, and the
// old level stays.
int IN_iVerboseCommand() {
    int level = 0;
    if (!arg_int(0, &level)) return error_reply("SYNTAX ERROR: use \"VERBOSE,LEVEL\"\n");
    if (level > 3 || level < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid verbose level (%d).\n", level);
        set_reply(-1, text);
        return 1;
    }
    // Stored before the final message is printed, and UTL_iPrintMessage logs only at a nonzero
    // verbosity. "VERBOSE,0" is therefore confirmed on the console but not in the log.
    g_controller.verbosity = level;
    XKD_iSetDebugLevel(level);
    LVIO_SetDebugLevel(level);
    success_after_reply();
    UTL_iPrintMessage("Verbose level set to %d\n", level);
    return 0;
}

int IN_iSetModuleDebugCommand() {
    char module[128] = "";
    int level = 0;
    if (!arg_word(0, module) || !arg_int(1, &level))
        return error_reply("SYNTAX_ERROR: use \"SETMODDBG,module<XKD>,verbose_value\"\n");
    if (strcasecmp(module, "XKD") == 0) {
        XKD_iSetDebugLevel(level);
    } else if (strcasecmp(module, "LVIO") == 0) {
        LVIO_SetDebugLevel(level);
    } else {
        return error_reply("Command Error: SETMODDBG does not support requested target.\n");
    }
    set_reply(0, "");
    return 0;
}

// Each round sends the motors to an end of their travel and opens and closes the active shutter,
// until ESC, a client abort or, without an operator, the end of the first pass.
int IN_iSystemTestCommand() {
    const MotorList& all = IN_Hardware.allList;
    // Without an operator nobody can press ESC: one round.
    const bool attended = ct::console::has_operator();
    for (;;) {
        if (!UTL_iKeyPressed()) {
            QS_iCheckMotorStatus(all.motors, all.count, g_controller.resetEncoders);
            for (int i = 0; i < all.count && i < kMaxListMotors; ++i) {
                MotorInfo* m = all.motors[i];
                // A motor that is being moved by joystick is left out of the round, so the test
                // does not send it a competing target.
                if (!m || m->joystickMoving) continue;
                // A motor within 0.0001 of its minimum goes to the maximum, and from anywhere else
                // it goes to the minimum. With a range of 0 to 10 and a start at 3 the targets are
                // 0, then 10, then 0 again.
                double target = std::fabs(m->position - m->minPosition) < 0.0001 ? m->maxPosition
                                                                                 : m->minPosition;
                MotorInfo* one[] = {m};
                QS_iMoveAbsolute(one, 1, target, 0, 0);
            }
            SH_OpenActive(0);
            UTL_vDisplayStatus(0);
            UTL_iSleepSeconds(0.25);
            SH_CloseActive(0);
            UTL_vDisplayStatus(0);
            UTL_iSleepSeconds(0.25);
        } else if (UTL_iGetKey() == 27) {
            // 27 is the ESC code. Another key is read and dropped; that pass makes no moves and
            // the loop goes on.
            break;
        }
        UTL_vDisplayStatus(0);
        if (!attended || COM_iClientAbortRequested()) break;
    }
    SH_CloseActive(0);
    return 0;
}

// Without a connected keypad the toggle is skipped and the command still succeeds. A failed toggle
// returns before set_reply and so writes no reply here.
int IN_iBacklightCommand() {
    if (XKD_iIsConnected() && XKD_iToggleBacklight() != 0) return 1;
    set_reply(0, "");
    return 0;
}

int IN_iSetFilterCommand() {
    static const char* const kSyntax =
        "SYNTAX_ERROR: use \"SET_FILTER,Turret,pos,name,val1,val2,val3,[stop]\"\n";
    char turret[128] = "";
    int stop = 0;
    double values[3] = {0, 0, 0};
    // The mirror turret reads the command itself (its values are texts).
    if (arg_word(0, turret) && strcasecmp(turret, "MT") == 0) return MT_iSetTurretFilter();
    // Arguments 1 to 5 are required: stop number, name and three values. The name is only tested
    // for presence, since it is taken as raw text further down. The && chain stops reading at the
    // first argument that fails.
    bool ok = turret[0] && arg_int(1, &stop) && has_arg(2);
    for (int k = 0; k < 3; ++k) ok = ok && arg_double(3 + k, &values[k]);
    if (!ok) return error_reply(kSyntax);
    // Argument 6, the stop position, is optional and is ignored below if it does not read as a
    // number, so it is checked here, before anything in the table changes.
    if (!COM_bNumbersFinite("SET_FILTER", {6})) return 0;
    struct Wheel {
        const char* turret;
        int kind;
        const char* section;
    };
    static const Wheel kWheels[] = {{"EP", FLT_EP, "Eyepiece Filter Wheel"},
                                    {"EX", FLT_EX, "Excitation Filter Wheel"},
                                    {"EM", FLT_EM, "Emission Filter Wheel"},
                                    {"ND", FLT_ND, "Neutral Density Filter Wheel"}};
    const Wheel* wheel = nullptr;
    for (const auto& w : kWheels)
        if (strcasecmp(turret, w.turret) == 0) wheel = &w;
    if (!wheel) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "SYNTAX_ERROR: invalid turret (%s)\"SET_FILTER,Turret,pos,name,val1,val2,"
                      "val3,[stop]\"\n",
                      turret);
        return error_reply(text);
    }
    MotorInfo* m = IN_pFilterWheel(wheel->kind);
    // Valid stops run from 0 to numStops - 1, so a wheel with 8 stops takes 0 to 7. The null tests
    // come first because the wheel may be absent or have no name table.
    if (!m || stop < 0 || stop >= m->numStops || !m->stopNames) {
        char text[128];
        std::snprintf(text, sizeof text, "SYNTAX_ERROR: invalid stop %d max(%d)\n", stop,
                      m ? m->numStops : 0);
        return error_reply(text);
    }
    // Blanks and commas would split the name when the stop table is read back.
    std::string name = COM_Command.args[2];
    // A name such as "Blue 405,nm" is stored as "Blue_405_nm". The cast to unsigned char is needed
    // because isspace is undefined for negative values other than EOF.
    for (char& c : name)
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') c = '_';
    std::snprintf(m->stopNames[stop], sizeof m->stopNames[stop], "%s", name.c_str());
    m->stopValues1[stop] = values[0];
    m->stopValues2[stop] = values[1];
    m->stopValues3[stop] = values[2];
    double position = 0.0;
    // Without argument 6 the stop keeps its present position, so a filter can be renamed or given
    // new values without moving its stop.
    if (arg_double(6, &position)) m->stopPositions[stop] = position;
    if (IN_iWriteMotorStops(m, CFG_GetConfigFileName(), wheel->section, 1) != 0)
        return error_reply("ERROR: Error writing stop values.\n");
    return 0;
}

}  // extern "C"
