// The client's laser commands: the laser table and states, the active laser,
// power, shutter pulses, reconnecting and raw commands to the laser module.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/kbw2.h"
#include "mc770/laser.h"

namespace {

// This chassis type accepts raw QT text, the debug toggle and a reconnect, and its lasers go
// dormant at near-zero power. Type 0 is treated as a system without lasers.
constexpr int kLaserModule = 3;
constexpr const char* kNoLasers = "Error: The current system configuration does not support lasers";

// Arguments count from 0 after the command word, so in "LASERSHUT,2,0.5" index 0 is the laser
// number. COM_iGetArgument returns 0 on success, which becomes true here; the code 1 asks for an
// integer.
bool arg_int(int n, int* value) {
    return COM_iGetArgument(&COM_Command, n, 1, value, nullptr, nullptr, 0) == 0;
}

bool arg_double(int n, double* value) {
    return COM_iGetArgument(&COM_Command, n, 2, nullptr, value, nullptr, 0) == 0;
}

// The text goes through "%s" so that a percent sign in a laser name or description is not read as
// a format. Text longer than the reply buffer is cut.
void reply_ok(const char* text) {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

template <typename... Values>
void refuse(const char* format, Values... values) {
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, format, values...);
}

// Formats once into the reply and then prints that buffer, so the error output shows the same,
// possibly cut, text as the reply.
template <typename... Values>
void refuse_printed(const char* format, Values... values) {
    refuse(format, values...);
    UTL_iPrintError("%s", COM_Reply.text);
}

void refuse_no_lasers(const char* word) {
    refuse_printed("%s.\n", kNoLasers);
    UTL_iPrintError("Command was \"%s\"\n", word);
}

void refuse_no_lasers_counted(const char* word) {
    refuse_printed("%s (%d)\n", kNoLasers, LASER_iGetNumLasers());
    UTL_iPrintError("Command was \"%s\"\n", word);
}

void append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters, because vsnprintf cuts the piece to the buffer. The string
// itself may outgrow the reply; that cut comes later, in reply_ok.
void append(std::string* out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *out += buffer;
}

void reply_and_log(const char* heading, const std::string& text) {
    reply_ok(text.c_str());
    UTL_iPrintMessage("%s:\n  %s\n", heading, COM_Reply.text);
}

// One pulse of `laser` (0-based) for LASERSHUT and OLS.
void pulse(const char* word, int laser, double duration) {
    if (LASER_iPulse(laser, duration, 1, 0, 1) != 0) {
        refuse_printed("%s: error encountered during laser operation.\n", word);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%f", UTL_dElapsedSeconds(0));
    reply_ok(text);
}

}  // namespace

extern "C" {

// The parameter is the default format, replaced when the client sends an integer. Like the other
// commands here it returns 0 whatever happens; success or refusal travels in COM_Reply.status.
int LASER_iGetLaserInfoCommand(int format) {
    int given = 0;
    if (arg_int(0, &given)) format = given;
    int count = LASER_iGetNumLasers();
    std::string text;
    // The long form adds ten fields per laser after its three leading ones. With no lasers it is
    // just those three, ending in a count of 0.
    if (format >= 1) {
        append(&text, "%d,%d,%d", 1, LASER_iGetChassisType(), count);
        for (int i = 0; i < count; ++i) {
            const LaserInfo* l = LASER_pGetLaserInfo(i);
            append(&text, ",%s,%d,%.2f,%.3f,%.2f,%.2f,%.2f,%.2f,%.2f,%s", l->name, l->powerMode,
                   l->wavelength, l->bandpass, l->maximumPower, l->minimumPowerPercent,
                   l->maximumPowerPercent, l->pulseRateMinimum, l->pulseRateMaximum,
                   l->description);
        }
    } else if (count > 0) {
        // The short form gives the power state of the first laser alone, whichever laser is
        // active.
        append(&text, "Y,%d,%d", count, LASER_iIsLaserPowered(0));
    } else {
        // Having no lasers is a valid answer to this query, "N,0,0" with status 0, whereas the
        // status command refuses.
        append(&text, "N,%d,%d", 0, 0);
    }
    reply_and_log("Laser Info", text);
    return 0;
}

int LASER_iGetLaserStatusCommand() {
    int count = LASER_iGetNumLasers();
    if (count < 1) {
        refuse_no_lasers_counted("GET_LASER_STATUS");
        return 0;
    }
    // Runs before the remaining times are read for the reply below.
    LASER_iUpdatetimers();
    // The mere presence of an argument selects the long form, even if it is not an integer. An
    // integer then decides for itself, so "GET_LASER_STATUS,0" gives the short form.
    int format = COM_Command.argCount > 0 ? 1 : 0;
    int given = 0;
    if (arg_int(0, &given)) format = given;
    std::string text;
    if (format >= 1) {
        append(&text, "%d,%d,%d", 1, LASER_iGetActiveLaserNumber(), count);
        for (int i = 0; i < count; ++i)
            append(&text, ",%d,%d,%d,%.2f", LASER_iGetLaserStatus(i), LASER_iIsLaserPowered(i),
                   LASER_iIsLaserActive(i), LASER_dGetRemainingTime(i));
    } else {
        int active = LASER_iGetActiveLaserIndex();
        // A negative index means that no laser is active; it must not reach LASER_iIsLaserPowered,
        // so the power state is given as 0.
        append(&text, "Y,%d,%d", count, active >= 0 ? LASER_iIsLaserPowered(active) : 0);
    }
    reply_and_log("Laser Status", text);
    return 0;
}

int LASER_iGetActiveLaserCommand() {
    if (LASER_iGetNumLasers() < 1) {
        refuse_no_lasers_counted("GET_ACTIVE_LASER");
        return 0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d", LASER_iGetActiveLaserNumber());
    reply_ok(text);
    UTL_iPrintMessage("Active laser: %s\n", text);
    return 0;
}

int LASER_iGetLaserNameCommand() {
    UTL_iPrintMessage(
        "GET_LASER_NAME is supported but obsolete.  Use GET_LASER_INFO & GET_LASER_STATUS "
        "instead.\n");
    int number = 0;
    if (!arg_int(0, &number)) {
        refuse("SNYTAX ERROR: use GET_LASER_NAME,LASER_NUM\n");
        return 0;
    }
    int count = LASER_iGetNumLasers();
    // This also covers a system without lasers: with a count of 0 no number passes, and the table
    // is not read.
    if (number < 1 || number > count) {
        refuse("GET_LASER_NAME: %d is an invalid laser number. Valid lasers: 1-%d", number, count);
        return 0;
    }
    const LaserInfo* l = LASER_pGetLaserInfo(number - 1);
    char text[64];
    // The cast drops the fraction, so a wavelength of 532.8 is reported as 532.
    std::snprintf(text, sizeof text, "%d,%d", static_cast<int>(l->wavelength), l->powered);
    reply_ok(text);
    return 0;
}

int LASER_iGetLaserOpticsInfoCommand() {
    if (LASER_iGetNumLasers() < 1) {
        refuse_no_lasers_counted("GET_LASER_OPTICS_INFO");
        return 0;
    }
    LASER_iCheckExpanderPosition();
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d", LASER_iGetExpanderPositionCount(),
                  LASER_iGetBeamExpanderPosition());
    reply_ok(text);
    return 0;
}

int LASER_iSetActiveLaserCommand() {
    if (LASER_iGetChassisType() == 0) {
        refuse_no_lasers("SET_ACTIVE_LASER");
        return 0;
    }
    int number = 0;
    if (!arg_int(0, &number)) {
        refuse("SNYTAX ERROR: use SET_ACTIVE_LASER,active_laser_num\n");
        return 0;
    }
    // Clients number lasers from 1 and the laser table from 0, hence the range test here and the
    // subtraction in the call that follows.
    if (number < 1 || number > LASER_iGetNumLasers()) {
        refuse_printed("SET_ACTIVE_LASER: %d is an invalid laser number.\n", number);
        return 0;
    }
    if (LASER_iSetActiveLaser(number - 1) != 0) return 0;
    char text[32];
    // Reads the number back instead of echoing the argument, so the reply shows what the laser
    // layer now holds as active.
    std::snprintf(text, sizeof text, "%d", LASER_iGetActiveLaserNumber());
    reply_ok(text);
    return 0;
}

int LASER_iSetLaserPowerCommand() {
    int number = 0;
    double percent = -1;
    // Two arguments must be present, but an unreadable power is not refused here; it becomes -1
    // further down.
    if (COM_Command.argCount < 2 || !arg_int(0, &number)) {
        refuse("SYNTAX ERROR: use \"SET_LASER_POWER,laser_num,power_pct\"\n");
        return 0;
    }
    int count = LASER_iGetNumLasers();
    if (number < 1 || number > count) {
        refuse("SET_LASER_POWER: %d is an invalid laser (valid 1-%d)\"\n", number, count);
        return 0;
    }
    // A NaN would fail the "below 0.05" comparison and go on to LASER_iSetPower, so argument 1 is
    // checked before it is used.
    if (!COM_bNumbersFinite("SET_LASER_POWER", {1})) return 0;
    if (!arg_double(1, &percent)) percent = -1;
    int laser = number - 1;
    // On the laser module 0.04 percent makes the laser dormant, while 0.05 is set as a power. The
    // unreadable power of -1 also ends here. This path returns without raising the notice below.
    if (LASER_iGetChassisType() == kLaserModule && percent < 0.05) {
        LASER_vMakeDormant(laser);
        reply_ok("");
        return 0;
    }
    if (LASER_iSetPower(laser, percent) != 0) {
        refuse("SET_LASER_POWER: error setting laser %d power level to %.1f percent.", number,
               percent);
        return 0;
    }
    COM_vRaiseNotice(&COM_StatusRecord::laserChanged);
    reply_ok("");
    return 0;
}

int LASER_iLaserShutterCommand() {
    if (LASER_iGetChassisType() == 0) {
        refuse_no_lasers("LASERSHUT");
        return 0;
    }
    int number = 0;
    double duration = 0;
    if (!arg_int(0, &number) || !arg_double(1, &duration)) {
        refuse("SNYTAX ERROR: use LASERSHUT,LASER_NUM,DURATION\n");
        return 0;
    }
    if (number < 1 || number > LASER_iGetNumLasers()) {
        refuse_printed("LASERSHUT: %d is an invalid laser number.\n", number);
        return 0;
    }
    // The range test must come first, because the number is used as a table index from here on.
    if (!LASER_iLaserReady(number - 1)) {
        refuse_printed("LASERSHUT: laser %d is not ready.\n", number);
        return 0;
    }
    if (duration < 1e-6) {
        refuse_printed("LASERSHUT: open duration too short (%f).\n", duration);
        return 0;
    }
    pulse("LASERSHUT", number - 1, duration);
    return 0;
}

int LASER_iOpenLaserShutterCommand() {
    if (LASER_iGetChassisType() == 0 || LASER_iGetNumLasers() < 0) {
        refuse_no_lasers("OLS");
        return 0;
    }
    double duration = 0;
    // Index 1 is the second argument, so the client must still send a laser number: "OLS,3,0.5"
    // takes the 0.5 and "OLS,0.5" is a syntax error.
    if (!arg_double(1, &duration)) {
        refuse("SNYTAX ERROR: use OLS,LASER_NUM,DURATION\n");
        return 0;
    }
    if (duration < 1e-6) {
        refuse_printed("OLS: open duration too short (%f).\n", duration);
        return 0;
    }
    // The laser number is not read: laser 1 is always the one pulsed.
    pulse("OLS", 0, duration);
    return 0;
}

int LASER_iConnectCommand() {
    // An active laser means the connection is already up, so the command succeeds without
    // initializing again. -1 stands for no active laser.
    if (LASER_iGetActiveLaserNumber() != -1) {
        reply_ok("");
        return 0;
    }
    if (LASER_iGetChassisType() != kLaserModule) {
        refuse_printed(
            "LASER_CONNECT: a supported KBW model has not been configured for this system.\n");
        return 0;
    }
    if (LASER_iInitialize() != 0) {
        refuse_printed("LASER_CONNECT: unable to connect to KBW.\n");
        return 0;
    }
    if (LASER_iGetActiveLaserNumber() == -1) return 0;
    COM_vRaiseNotice(&COM_StatusRecord::laserChanged);
    reply_ok("");
    return 0;
}

int LASER_iModulePassThroughCommand() {
    if (LASER_iGetChassisType() != kLaserModule) {
        refuse_printed("QT: a KBW Q6 chassis has not been configured for this system.\n");
        return 0;
    }
    if (COM_Command.argCount < 1) {
        refuse("SYNTAX ERROR: use \"QT,cmd_string\".\n");
        return 0;
    }
    // The raw text after "QT," without the line's two terminators.
    std::string raw = COM_Command.raw;
    size_t comma = raw.find(',');
    // For "QT,ABC" followed by two terminators, the comma is at 2 and the rest has five
    // characters; the resize leaves "ABC". Searching for the first comma alone keeps later commas
    // in the module's text.
    std::string text = comma == std::string::npos ? "" : raw.substr(comma + 1);
    // The size test keeps the unsigned subtraction from wrapping round when fewer than two
    // characters remain; the text is then empty.
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    if (KBW2_SendControlCommand(text.c_str()) != 0) return 0;
    reply_ok("");
    return 0;
}

// Other chassis types ignore the command, and the reply is left untouched in both cases.
int LASER_iToggleDebugCommand() {
    if (LASER_iGetChassisType() == kLaserModule) KBW2_ToggleDebug();
    return 0;
}

}  // extern "C"
