// The illuminator's command words: motor positions and ranges, homing, the
// half-wave plates, TIRF Z, TIRF depth and stops, the beam concentrator,
// capability flags and the motor-limit maintenance command.

#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/fi.h"

namespace {

// Reports whether word n of the command holds a usable value. An index past argCount, an empty
// word, and a word starting with ';' or a backslash all count as absent, so an optional argument
// may be left out or cut off by a terminator.
bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    return c != '\0' && c != ';' && c != '\\';
}
// The third parameter of COM_iGetArgument picks the type: 1 integer, 2 double, 3 text, and the
// matching pointer receives the value. The has_arg test comes first, so an absent word is not
// handed to the parser and yields false.
bool arg_int(int n, int* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, 1, v, nullptr, nullptr, 0) == 0;
}
bool arg_double(int n, double* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, 2, nullptr, v, nullptr, 0) == 0;
}
bool arg_text(int n, char* text) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, 3, nullptr, nullptr, text, 0) == 0;
}

// Writes a failed reply with status -1. The text goes through "%s", so a percent sign in it is not
// read as a format, and snprintf cuts it to the size of the reply buffer.
void error_text(const char* text) {
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

// The format attribute lets the compiler check the arguments of calls against the format string,
// which it cannot do for a plain variadic function.
void reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reply(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    COM_Reply.status = 0;
    std::vsnprintf(COM_Reply.text, sizeof COM_Reply.text, format, ap);
    va_end(ap);
}

// Ends a command whose motor lost its encoder. The 502 reply, the console error and the queued
// event are written before the controller is shut down, so the cause is recorded by the time the
// shutdown begins.
void encoder_shutdown(const char* text) {
    COM_Reply.status = 502;
    COM_Reply.msgClass = 1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
    UTL_iPrintError("%s", text);
    COM_iQueueEvent(502, 1, text, 1);
    IN_iShutdownController(128, 1, nullptr);
}

// Gives null both when FI_Type is 0 and when no unit object exists, so callers need one test for
// the two cases. The shared pointer keeps the unit alive for the length of the command.
std::shared_ptr<FI> present() {
    return FI_Type != 0 ? FI_getCurrent() : nullptr;
}

// Shared body of the absolute and the relative depth command. The hardware test precedes the
// argument test, so a system without the unit answers "0.0" even to a malformed command. The
// return value is 0 on each path; the outcome travels in COM_Reply.
int tirf_depth_move(bool relative, const char* syntax) {
    if (FI_Type == 0) {
        reply("0.0");
        return 0;
    }
    double pos = 0.0;
    if (!arg_double(0, &pos)) {
        error_text(syntax);
        return 0;
    }
    std::shared_ptr<FI> fi = FI_getCurrent();
    if (!fi) {
        reply("0.0");
        return 0;
    }
    try {
        double depth = 0.0;
        fi->getTirfDepth(&depth);
        // A relative request is added to the depth just read: at depth 120.0 an argument of -20
        // moves to 100.0. The depth is read again afterwards, so the reply carries the reached
        // value and not the requested one.
        if (fi->moveTirf(relative ? depth + pos : pos, true) != 0) return 0;
        fi->getTirfDepth(&depth);
        reply("%.3f", depth);
    } catch (const std::exception&) {
        encoder_shutdown("Unable to position FI (TIRF) due to encoder error.\n");
    }
    return 0;
}

}  // namespace

extern "C" {

// A motor of 0 means that the ID is the first argument of the command; another value is an ID
// fixed by the caller, and then no argument is read. The reply is position, minimum, maximum.
int FI_getMotorInfoCommand(int motor) {
    std::shared_ptr<FI> fi = present();
    if (!fi) {
        error_text("FI Module not available.\n");
        return 0;
    }
    if (motor == 0 && !arg_int(0, &motor)) {
        error_text("SYNTAX ERROR: use \"FI_MOTOR_INFO,MOTOR\"\n");
        return 0;
    }
    reply("%f,%f,%f", fi->getPosition(motor), fi->getMinValue(motor), fi->getMaxValue(motor));
    return 0;
}

// Moves one motor and replies with the position read back. With motor 0 the command supplies ID
// and position, so "3,1200" moves motor 3 to 1200; with a fixed motor the position is the first
// argument. The ID range 1 to 7 is tested just for IDs taken from the command.
int FI_moveMotorCommand(int motor) {
    std::shared_ptr<FI> fi = present();
    if (!fi) {
        error_text("FI Module not available.\n");
        return 0;
    }
    const char* syntax = "SYNTAX ERROR: use \"MOVE_MOTOR,TYPE ID,POS\"\n";
    int pos_arg = 0;
    if (motor == 0) {
        if (!arg_int(0, &motor)) {
            error_text(syntax);
            return 0;
        }
        if (motor < 1 || motor > 7) {
            COM_Reply.status = -1;
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "MOVE_MOTOR: (%d) is an invalid motor type id.\n", motor);
            return 0;
        }
        // The ID used up argument 0, so the position is looked for one place later.
        pos_arg = 1;
    }
    double pos = 0.0;
    if (!arg_double(pos_arg, &pos)) {
        error_text(syntax);
        return 0;
    }
    try {
        if (fi->moveMotor(motor, pos, true) != 0) return 0;
        reply("%.0f", fi->getPosition(motor));
    } catch (const std::exception&) {
        // The message is composed here because it names the motor; encoder_shutdown takes finished
        // text.
        char text[256];
        std::snprintf(text, sizeof text, "Unable to position Motor (%s) due to encoder error.\n",
                      FI_getMotorName(motor));
        encoder_shutdown(text);
    }
    return 0;
}

int FI_homeMotorCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) return 0;
    int id = 0;
    if (!arg_int(0, &id)) {
        error_text("SYNTAX ERROR: use \"FI_HOME_MOTOR,TYPE ID\"\n");
        return 0;
    }
    if (id < 1 || id > 7) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "FI_HOME_MOTOR: (%d) is an invalid motor type id.\n", id);
        return 0;
    }
    // initMotor returns 0 on success, and the position is read after homing, so the reply shows
    // where the motor came to rest.
    if (fi->initMotor(id) == 0)
        reply("%.0f", fi->getPosition(id));
    else
        UTL_iPrintError("Error homing motor \"%s\".\n", FI_getMotorName(id));
    return 0;
}

// Motors 6 and 7 are the two half-wave plates. Without the unit the reply still has two numbers,
// so the client can parse it the same way.
int FI_getWaveInfoCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) {
        reply("%f,%f", 0.0, 0.0);
        return 0;
    }
    reply("%f,%f", fi->getPosition(6), fi->getPosition(7));
    return 0;
}

// Sets both half-wave plates from one value. They are coupled so that their targets add up to 100:
// an argument of 30 sends motor 6 to 30 and motor 7 to 70.
int FI_setWavePosCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) return 0;
    double pos = 0.0;
    if (!arg_double(0, &pos)) {
        error_text("SYNTAX ERROR: use \"FI_SET_WAVE_POS,POS\"\n");
        return 0;
    }
    try {
        const double values[2] = {pos, 100.0 - pos};
        for (int i = 0; i < 2; ++i) {
            int r = fi->moveMotor(6 + i, values[i], true);
            // Result 2 is a refused target outside the motor's range and gives an ordinary error
            // reply. Result 1 is a failed move; it is thrown so that it ends in the same shutdown
            // as an encoder exception.
            if (r == 2) {
                error_text("Unable to move outside of motor boundaries.\n");
                return 0;
            }
            if (r == 1) throw FIError("Error Moving Tirf Wave Motors");
        }
        reply("%.0f,%.0f", fi->getPosition(6), fi->getPosition(7));
    } catch (const std::exception&) {
        encoder_shutdown("Unable to position Tirf Wave Motors due to encoder error.\n");
    }
    return 0;
}

// Motor 5 is the TIRF Z axis. The zeros sent without a unit keep the three-field layout of
// position, minimum and maximum.
int FI_getTirfZInfoCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) {
        reply("%f,%f,%f", 0.0, 0.0, 0.0);
        return 0;
    }
    reply("%f,%f,%f", fi->getPosition(5), fi->getMinValue(5), fi->getMaxValue(5));
    return 0;
}

int FI_setTirfZPosCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) return 0;
    double pos = 0.0;
    if (!arg_double(0, &pos)) {
        error_text("SYNTAX ERROR: use \"FI_SET_WAVE_Z_POS,POS\"\n");
        return 0;
    }
    try {
        // The codes are handled as for the wave plates: 2 leaves the controller running with an
        // error reply, 1 is thrown and shuts it down. Here the exception's own text becomes part
        // of the message.
        int r = fi->moveMotor(5, pos, true);
        if (r == 2) {
            error_text("Unable to move outside of motor boundaries.\n");
            return 0;
        }
        if (r == 1) throw FIError("Error Moving Tirf Z motor");
        reply("%.0f", fi->getPosition(5));
    } catch (const std::exception& e) {
        char text[512];
        std::snprintf(text, sizeof text, "Unable to position Tirf Z Motor: %s.\n", e.what());
        encoder_shutdown(text);
    }
    return 0;
}

// Console dialogue that lets the operator move TIRF Z and then takes the displacement as a new
// offset. It compares integer positions before and after, so a shift that leaves the integer
// position unchanged counts as no change.
int FI_calibrateTirfZCommand() {
    std::shared_ptr<FI> fi = FI_getCurrent();
    if (!fi) {
        UTL_iPrintMessage("FI Module not available.\n");
        return 0;
    }
    int p = fi->getIntPosition(5);
    UTL_vDisplayStatus(1);
    UTL_iPrintMessage("Calibrating TIRF Z default position...\n");
    FI_calibrateMotor(5);
    if (fi->getIntPosition(5) == p) {
        UTL_iPrintMessage("\nNo position offset changes were made.\n");
        UTL_vDisplayStatus(1);
        return 0;
    }
    UTL_iPrintMessage("\nSave the new offset (y/n)? ");
    int key = UTL_iGetKeyEcho();
    UTL_iPrintMessage("\n");
    // The position is read again after the prompt, and this later value is the one compared and
    // saved.
    int now = fi->getIntPosition(5);
    if ((key == 'y' || key == 'Y' || key == '-') && now != p) {
        FullStepMotorConfig& c = *FI_getConfigRecord(5);
        // The limits and the homing position move against the displacement. With p = 1000 and now
        // = 1040 the delta is 40, and a homing position of 500 becomes 460. The reference c
        // changes the live record, so the homing below already uses the new values.
        int delta = now - p;
        c.minimumPosition -= delta;
        c.maximumPosition -= delta;
        c.homingPosition -= delta;
        CFG_Section s(CFG_GetConfigFileName(), FI_getMotorName(5));
        if (s.exists()) s.write_int("Homing Position", static_cast<int>(c.homingPosition));
        s.write_int("Minimum Position", static_cast<int>(c.minimumPosition));
        s.write_int("Maximum Position", static_cast<int>(c.maximumPosition));
    }
    // Runs whether or not the offset was saved, so the motor is homed again after the manual
    // moves.
    fi->initMotor(5);
    UTL_vDisplayStatus(1);
    return 0;
}

int FI_getTbkFiInfoCommand() {
    COM_Reply.status = 0;
    // Capability 0 decides whether the others are reported at all; without it the reply is seven
    // zeros.
    if (!FI_getCapability(0)) {
        reply("0,0,0,0,0,0,0");
        return 0;
    }
    // The fields go out in the order 1, 8, 2, 3, 5, 4, 9. A client identifies them by place, so
    // sorting the arguments would change the meaning of the reply.
    reply("%d,%d,%d,%d,%d,%d,%d", FI_getCapability(1), FI_getCapability(8), FI_getCapability(2),
          FI_getCapability(3), FI_getCapability(5), FI_getCapability(4), FI_getCapability(9));
    return 0;
}

// Reports the state held in FI_Concentrator and does not query the hardware here.
int FI_getLbcPosCommand() {
    COM_Reply.status = 0;
    if (FI_Type == 0)
        reply("0.0");
    else
        reply("%d", FI_Concentrator.state);
    return 0;
}

int FI_setLbcPosCommand() {
    if (FI_Type == 0) {
        reply("0.0");
        return 0;
    }
    int pos = 0;
    if (!arg_int(0, &pos)) {
        error_text("SYNTAX ERROR: use \"FI_SET_LBC_POS,POS\"\n");
        return 0;
    }
    // Any non-zero argument means 1, so both 1 and 5 switch to the same state and are answered
    // with "1".
    FI_setConcentrator(&FI_Concentrator, pos != 0);
    reply("%d", pos != 0 ? 1 : 0);
    return 0;
}

// Toggles the concentrator until the requested cycles are done, ESC is pressed, the client aborts
// or the counter is full. A count of zero or less sets no limit, so one of the other conditions
// has to end the loop.
int FI_testLbcCommand() {
    if (FI_Type == 0) {
        reply("%s", "");
        UTL_iPrintMessage(" - FI_TEST_LBC: no hardware to test.\n");
        return 0;
    }
    int cycles = 0;
    if (!arg_int(0, &cycles)) {
        error_text("SYNTAX ERROR: use \"FI_TEST_LBC,CYCLES\"\n");
        return 0;
    }
    UTL_iPrintMessage(" - Beginning beam concentrator cycle test (%d).\n", cycles);
    int count = 0;
    while (true) {
        FI_setConcentrator(&FI_Concentrator, FI_Concentrator.state ? 0 : 1);
        // A cycle is counted when the state becomes non-zero, not on each toggle. Starting from
        // state 0, two cycles take three switches: on, off, on.
        if (FI_Concentrator.state) {
            ++count;
            if (count % 25 == 0) UTL_iPrintMessage("   - Beam Concentrator cycle %d.\n", count);
        }
        if (cycles > 0 && count >= cycles) {
            UTL_iPrintMessage("    - requested cycles completed.\n");
            break;
        }
        // The key is fetched only when one is waiting, so the test does not stop for input. 27 is
        // ESC; another key is consumed and ignored.
        if (UTL_iKeyPressed() && UTL_iGetKey() == 27) {
            UTL_iPrintMessage("    - user request to exit test.\n");
            break;
        }
        if (COM_iClientAbortRequested()) {
            UTL_iPrintMessage("    - user request to exit test.\n");
            break;
        }
        // Leaves at the largest 32-bit int, because one more increment would overflow a signed
        // integer, which is undefined.
        if (count == 2147483647) {
            UTL_iPrintMessage("    - maximum cycles completed.\n");
            break;
        }
    }
    UTL_iPrintMessage("   - beam concentrator test completed %d cycles.\n", cycles);
    reply("%s", "");
    return 0;
}

int FI_getTirfInfoCommand() {
    COM_Reply.status = 0;
    std::shared_ptr<FI> fi = FI_getCurrent();
    if (FI_Type > 0 && fi) {
        double depth = 0.0;
        fi->getTirfDepth(&depth);
        reply("%.3f,%.3f,%.3f,%.3f,%.3f", depth, fi->getMinTirfPosition(), fi->getMaxTirfPosition(),
              fi->getMinPosition(), fi->getMaxPosition());
    } else {
        // A depth of -1 marks the missing unit, and the zeros keep the reply at five fields.
        reply("%.3f,%.3f,%.3f,%.3f,%.3f", -1.0, 0.0, 0.0, 0.0, 0.0);
    }
    return 0;
}

int FI_setTirfDepthCommand() {
    return tirf_depth_move(false, "SYNTAX ERROR: use \"SET_TIRF_DEPTH,POS\"\n");
}

int FI_moveTirfDepthRelCommand() {
    return tirf_depth_move(true, "SYNTAX ERROR: use \"MOVE_TIRF_DEPTH_REL,POS\"\n");
}

int FI_setTirfStopCommand() {
    // Puts the formatted text into the reply and repeats it on the console. It returns 0, the
    // handler's own result, so each check can leave with a single return statement.
    auto fail = [](const char* format, auto... args) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, args...);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    };
    std::shared_ptr<FI> fi = present();
    if (!fi)
        return fail("%s",
                    "ERROR: SET_TIRF_STOP: TIRF motor has not been configured for this system.\n");
    int stop = 0;
    double pos = 0.0;
    if (COM_Command.argCount < 2 || !arg_int(0, &stop) || !arg_double(1, &pos))
        return fail("%s", "SYNTAX ERROR: use \"SET_TIRF_STOP,STOP_ID,POS\"\n");
    if (stop < 1 || stop > FI_NUM_TIRF_STOPS)
        return fail("SET_TIRF_STOP: requested stop ID %d is invalid (%d)\n", stop,
                    static_cast<int>(FI_NUM_TIRF_STOPS));
    // Both ends of the range are allowed. The lower bound is the TIRF minimum, the upper one the
    // maximum of the whole axis.
    if (pos < fi->getMinTirfPosition() || pos > fi->getMaxPosition())
        return fail("SET_TIRF_STOP: requested motor position %.2f is invalid (%.2f,%.2f)\n", pos,
                    fi->getMinTirfPosition(), fi->getMaxPosition());
    // Stop IDs count from 1 in the command and from 0 in the unit, so stop 1 is stored at index 0.
    if (fi->setTirfStop(stop - 1, pos) != 0)
        return fail("%s", "SET_TIRF_STOP: unable to set requested stop position.\n");
    reply("%s", "");
    return 0;
}

// Adjusts, saves or reloads the limits of one motor. "max" and "min" change the live record and
// the motor, "save" writes the record's limits to the configuration file, and "reload" replaces
// the record from that file. A changed limit is therefore lost unless "save" follows.
int FI_setMotorInfoCommand() {
    std::shared_ptr<FI> fi = present();
    if (!fi) {
        error_text("FI Module not available.\n");
        return 0;
    }
    int motor = 0;
    char action[128] = "";
    if (!arg_int(0, &motor) || !arg_text(1, action)) {
        error_text("SYNTAX ERROR: use \"FI_SET_MOTOR_INFO,MOTOR,[max|min|save|reload],[value]\"\n");
        return 0;
    }
    if (motor < 1 || motor > 7) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "FI_SET_MOTOR_INFO: (%d) is an invalid motor type id.\n", motor);
        return 0;
    }
    FullStepMotorConfig* record = FI_getConfigRecord(motor);
    const char* name = FI_getMotorName(motor);
    // Taken before the action, since "max" and "min" return the motor to this place. It is also
    // the position given in the reply, even after a reload has homed the motor.
    double before = fi->getPosition(motor);
    std::string a = action;
    CFG_Section section(CFG_GetConfigFileName(), name);
    if (a == "save") {
        if (!section.exists()) {
            error_text("Config Section does not exist!\n");
            return 0;
        }
        // The cast drops the fraction, so a limit of 1200.7 is stored as 1200.
        section.write_int("Maximum Position", static_cast<int>(record->maximumPosition));
        section.write_int("Minimum Position", static_cast<int>(record->minimumPosition));
    } else if (a == "reload") {
        if (!section.exists()) {
            error_text("Config Section does not exist!\n");
            return 0;
        }
        // The order matters: the configuration is read first, the motor is rebuilt from the
        // record, and the rebuilt motor is then homed.
        FI_readMotorConfig(motor);
        fi->rebuildMotor(motor, *record);
        fi->initMotor(motor);
    } else if (a == "max" || a == "min") {
        int value = 0;
        // The value is an amount to add, not a new limit: -200 turns a maximum of 5000 into 4800.
        // Without a value the limit stays as it is, yet the limits are still applied and the move
        // is still made.
        if (!arg_int(2, &value)) value = 0;
        // Copy for the way back, needed because limit is a reference into the live record and the
        // addition below changes that record.
        FullStepMotorConfig copy = *record;
        double& limit = a == "max" ? record->maximumPosition : record->minimumPosition;
        UTL_iPrintMessage(a == "max" ? "Resetting %s Max Position from %f to %f\n"
                                     : "Resetting %s Min Position from %f to %f\n",
                          name, limit, limit + value);
        limit += value;
        try {
            fi->setMotorLimits(motor, true);
            UTL_iPrintMessage("Moving back to %f\n", before);
            fi->moveMotor(motor, before, true);
        } catch (const std::runtime_error& e) {
            // The move under the new limit failed. The record is restored first, then the old
            // limits are applied to the motor from it, and the motor is homed.
            record->minimumPosition = copy.minimumPosition;
            record->maximumPosition = copy.maximumPosition;
            COM_Reply.status = -1;
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "Move exception: %s. Reverting back to original limit (%f, %f)\n",
                          e.what(), record->minimumPosition, record->maximumPosition);
            fi->setMotorLimits(motor, true);
            fi->initMotor(motor);
            return 0;
        }
    } else {
        error_text("SYNTAX ERROR: Command must be \"max\",\"min\",\"save\" or \"reload\"\n");
        return 0;
    }
    reply("%f,%f,%f", before, fi->getMinValue(motor), fi->getMaxValue(motor));
    return 0;
}

}  // extern "C"
